// What the driver's own patcher does with one named integer of a table: the
// accepted declaration, its encoding and value, what a 32-bit window value
// would become, and what a firmware engineer needs to be warned about. Uses
// the driver's FindAmlNameObject and PatchAmlNameInteger on a copy, so it can
// never disagree with a boot.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dxesim {

// The names the driver publishes, in the order it patches them.
inline const std::vector<std::string> kWindowNames = {"XMWA", "LENA", "XMWB", "LENB"};

struct NameInspection {
  std::string Name;
  bool Found = false;
  uint64_t DataObjectOffset = 0;  // table offset of the accepted declaration's data object
  uint8_t EncodingByte = 0;
  std::string Encoding;           // "DWordPrefix", "ZeroOp", ... or "not an integer (0x..)"
  bool Integer = false;           // the patcher accepts the encoding
  unsigned ValueBits = 0;         // width of the value: 1 for ZeroOp/OneOp
  uint64_t MaxValue = 0;          // largest value the encoding can take
  std::optional<uint64_t> Value;  // the integer it holds now
  uint64_t ProbeStatus = 0;       // the patcher's status for a 32-bit value (0xFFFFFFFF), on a copy
  std::vector<uint64_t> LaterDeclarations;  // data object offsets of further declarations (never patched)
  unsigned RejectedOccurrences = 0;         // the name's bytes elsewhere, not behind a NameOp
  // Name declarations the patcher never accepts: a dotted path (\_SB.XMWA) or
  // more than one parent prefix (^^XMWA); table offsets of their NameOp.
  std::vector<uint64_t> PathDeclarations;
  std::vector<std::string> Warnings;
};

// Table: the whole table; Length: its header's Length (>= 36, <= size).
NameInspection InspectName(std::span<const uint8_t> Table, uint32_t Length, const std::string &Name);

// What a boot does to an accepted declaration with a 32-bit window value:
// "written", "cut" (a narrower encoding keeps its low bits), or "refused
// (EFI_...)".
std::string WindowValueOutcome(const NameInspection &N);

// The value bytes of an accepted declaration, decoded (nullopt when cut off or not an integer).
std::optional<uint64_t> ReadNameValue(std::span<const uint8_t> Table, uint32_t Length, const std::string &Name);

}  // namespace dxesim
