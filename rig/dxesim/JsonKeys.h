// A key given twice in one object of a scenario is bad input: the parser
// would keep the last and drop the other without a word.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace dxesim {

// A parser callback that throws InputError naming the file and the JSON
// pointer of the second occurrence of a key within one object.
nlohmann::json::parser_callback_t RejectDuplicateKeys(const std::string &File);

}  // namespace dxesim
