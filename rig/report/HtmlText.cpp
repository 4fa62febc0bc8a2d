/*
 * Makes text fit to stand in HTML and writes sizes for people. Escape walks the input one UTF-8
 * sequence at a time: Utf8Length judges the sequence, then the byte is written as \xNN, replaced
 * by an entity, or copied with the rest of its sequence. Neither Escape nor SizeText keeps state
 * between calls.
 */
#include "HtmlText.h"

#include "support/Hex.h"

namespace report::html {

namespace {

// The length of the valid UTF-8 sequence at Text[At], 0 when it is not one.
size_t Utf8Length(std::string_view Text, size_t At) {
  const auto Byte = [&](size_t I) { return static_cast<unsigned char>(Text[I]); };
  const unsigned char Lead = Byte(At);
  const size_t Length = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : (Lead >> 3) == 0x1E ? 4 : 0;
  if (Length == 0 || At + Length > Text.size()) return 0;
  uint32_t Code = Length == 1 ? Lead : Lead & (0x7F >> Length);
  for (size_t I = 1; I < Length; I++) {
    if ((Byte(At + I) & 0xC0) != 0x80) return 0;
    Code = (Code << 6) | (Byte(At + I) & 0x3F);
  }
  // The least code point each length may carry, which rejects overlong forms: C0 AF decodes to
  // 0x2F, below 0x80, and so comes out of Escape as \xC0\xAF.
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (Code < kLeast[Length] || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
  return Length;
}

const char *Entity(char C) {
  switch (C) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return nullptr;
  }
}

std::string ByteEscape(unsigned char B) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string("\\x") + kDigits[B >> 4] + kDigits[B & 0xF];
}

}  // namespace

std::string Escape(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t At = 0; At < Text.size();) {
    const char C = Text[At];
    const size_t Length = Utf8Length(Text, At);
    const bool Control = Length == 1 && (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) && C != '\n' && C != '\t';
    if (Length == 0 || Control) {
      Out += ByteEscape(static_cast<unsigned char>(C));
      // One byte only, so that valid text right after a bad byte is still read as text.
      At++;
    } else if (const char *E = Entity(C)) {
      Out += E;
      At++;
    } else {
      Out.append(Text.substr(At, Length));
      At += Length;
    }
  }
  return Out;
}

std::string SizeText(unsigned __int128 Size) {
  static const char *kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  unsigned Unit = 0;
  unsigned __int128 Value = Size;
  // Divides only while nothing is lost: 1.5 MiB stops at 1536 KiB, and 0x1234 never divides and is
  // shown in hex.
  while (Value >= 1024 && Value % 1024 == 0 && Unit + 1 < std::size(kUnits)) {
    Value /= 1024;
    Unit++;
  }
  if (Unit == 0 && Size >= 1024) return support::Hex(static_cast<uint64_t>(Size)) + " bytes";
  return std::to_string(static_cast<uint64_t>(Value)) + " " + kUnits[Unit];
}

}  // namespace report::html
