// Pieces the scenario parser's files share: where the files a scenario names
// are found, the integer ranges, and readers of values several sections take.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "JsonReader.h"
#include "Numbers.h"
#include "Scenario.h"

namespace dxesim {

inline constexpr uint64_t kU8 = 0xFF, kU16 = 0xFFFF, kU32 = 0xFFFFFFFF;

struct Context {
  std::string BaseDir;
  std::string Resolve(const std::string &Path) const {
    std::filesystem::path P(Path);
    return P.is_absolute() || BaseDir.empty() ? Path : (std::filesystem::path(BaseDir) / P).string();
  }
};

// The numbers an object's keys (or an array's records) name, so that two
// spellings of one (0x10 and 16, a PCD's name and its token) are refused.
class KeysSeen {
 public:
  explicit KeysSeen(std::string What) : What_(std::move(What)) {}
  // Returns Number; At fails when another key named it before.
  uint64_t Once(uint64_t Number, const JsonNode &At) {
    if (!Seen_.insert(Number).second) At.Fail("names the same " + What_ + " (" + Hex(Number) + ") as another key");
    return Number;
  }

 private:
  std::string What_;
  std::set<uint64_t> Seen_;
};

// Hexadecimal bytes; spaces, newlines, ':' and '-' between them are ignored.
std::vector<uint8_t> ParseHex(const JsonNode &Node);
EFI_GUID ParseGuidAt(const JsonNode &Node);
// An EFI status name (with or without EFI_) or a number.
uint64_t ParseStatusAt(const JsonNode &Node);

void ParseGcd(const JsonNode &Node, sim::GcdConfig &Out);
HobSpec ParseHob(const JsonNode &Node, const Context &Ctx);
HobHandoffSpec ParseHobHandoff(const JsonNode &Node);

}  // namespace dxesim
