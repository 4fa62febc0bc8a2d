/*
 * Scans a link map line by line and turns absolute symbol addresses into offsets from the
 * preferred load address. That address and the publics heading must both have been seen before a
 * symbol line counts.
 */
#include "LinkMap.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace support {

Result<std::map<std::string, uint32_t>> ReadLinkMap(const std::string &Path) {
  std::ifstream In(Path);
  if (!In) return Error{"no link map at " + Path};
  std::optional<uint64_t> Preferred;
  bool InPublics = false;
  std::map<std::string, uint32_t> Symbols;
  for (std::string Line; std::getline(In, Line);) {
    constexpr std::string_view Marker = "Preferred load address is ";
    if (auto At = Line.find(Marker); At != std::string::npos) {
      Preferred = std::stoull(Line.substr(At + Marker.size()), nullptr, 16);
      continue;
    }
    if (Line.find("Publics by Value") != std::string::npos) {
      InPublics = true;
      continue;
    }
    std::istringstream Fields(Line);
    std::string Section, Name, Address;
    if (!InPublics || !Preferred || !(Fields >> Section >> Name >> Address)) continue;
    // Symbol lines start with a section:offset pair and carry a 16-digit address; headings and
    // other text fail one of these tests.
    if (Section.find(':') == std::string::npos || Address.size() != 16) continue;
    uint64_t Value = std::stoull(Address, nullptr, 16);
    if (Value < *Preferred || Value - *Preferred > UINT32_MAX) continue;
    // With a preferred base of 0x140000000, address 0000000140001000 gives 0x1000. A name seen
    // again keeps its first value.
    Symbols.emplace(Name, static_cast<uint32_t>(Value - *Preferred));
  }
  if (!Preferred) return Error{Path + " is not a link map (no preferred load address)"};
  return Symbols;
}

}  // namespace support
