// Function names as both engines' symbol tables give them, reduced to the
// same plain form: the qualified name without parameters, return type or
// anonymous namespace ("PublishAndClose" from either
// "(anonymous namespace)::PublishAndClose(void*, unsigned int const*)" or
// "?PublishAndClose@?A0xF994D7D9@@YAXPEAXQEBI@Z"), and from names a
// debugger already demangled ("`anonymous namespace'::PublishAndClose").
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace dxesim {

std::string PlainFunctionName(const std::string &Symbol);

// The function symbols of an ELF file's symbol table: address -> name.
std::map<uint64_t, std::string> ReadElfFunctions(const std::string &Path);

}  // namespace dxesim
