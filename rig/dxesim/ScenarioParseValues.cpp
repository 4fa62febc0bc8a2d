/*
 * Readers for values that several scenario sections share: byte strings, GUIDs and status codes.
 * Each turns one JSON node into its value and reports bad input through that node's Fail, so the
 * error carries the place in the scenario.
 */
#include <cctype>
#include <optional>

#include "Numbers.h"
#include "ScenarioParse.h"
#include "sim/GuidUtil.h"

namespace dxesim {

std::vector<uint8_t> ParseHex(const JsonNode &Node) {
  const std::string Text = Node.String();
  std::vector<uint8_t> Bytes;
  int High = -1;
  for (size_t Index = 0; Index < Text.size(); Index++) {
    const char C = Text[Index];
    // Separators are skipped anywhere, even inside a byte: "1 F" and "1F" both give 0x1F.
    if (C == ' ' || C == '\n' || C == '\t' || C == ':' || C == '-') continue;
    // The digit test comes first because stoi would throw its own exception, without the node's
    // position.
    int Digit = std::isxdigit(static_cast<unsigned char>(C)) ? std::stoi(std::string(1, C), nullptr, 16) : -1;
    if (Digit < 0) Node.Fail("expected hexadecimal bytes, found '" + std::string(1, C) + "' at character " +
                             std::to_string(Index));
    if (High < 0) {
      High = Digit;
    } else {
      // High holds the first digit until its partner arrives: "1F" stores 1, then pushes 1 * 16 +
      // 15 = 31.
      Bytes.push_back(static_cast<uint8_t>(High * 16 + Digit));
      High = -1;
    }
  }
  if (High >= 0) Node.Fail("expected hexadecimal bytes, found an odd number of digits");
  return Bytes;
}

EFI_GUID ParseGuidAt(const JsonNode &Node) {
  std::optional<EFI_GUID> Guid = sim::ParseGuid(Node.String());
  if (!Guid) Node.Fail("expected a GUID such as D97D161A-16CD-4ADA-B9F6-AEC3F9FCCC2C");
  return *Guid;
}

uint64_t ParseStatusAt(const JsonNode &Node) {
  std::optional<uint64_t> Status;
  if (Node.Raw().is_string()) Status = ParseStatus(Node.Raw().get<std::string>());
  else return Node.Integer();
  if (!Status) Node.Fail("expected an EFI status such as EFI_OUT_OF_RESOURCES or a number");
  return *Status;
}

}  // namespace dxesim
