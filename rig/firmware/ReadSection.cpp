// Sections: their headers and sizes, and what the leaf sections say (user
// interface and version strings, dependency expressions).
#include "ParseInternal.h"
#include "Pi.h"

#include <cstdio>

namespace fw::detail {

namespace {

using namespace pi;

// A NUL-terminated UCS-2 string of ASCII text, as firmware names itself.
std::string Ucs2Text(ByteView Data, Node &S) {
  std::string Text;
  // Stops before an odd last byte. Data without a zero unit, empty data included, keeps the text
  // read so far and gets a problem.
  for (size_t At = 0; At + 1 < Data.size(); At += 2) {
    const uint16_t Unit = Get16(Data, At);
    if (Unit == 0) return Text;
    Text += Unit < 0x80 ? static_cast<char>(Unit) : '?';
  }
  S.Problems.push_back("its string has no terminating NUL");
  return Text;
}

void ReadLeaf(Node &S, ByteView Own) {
  // ReadSection has checked that Own covers the header. Types without a case here, such as PE32 or
  // RAW, keep just their header fields.
  const ByteView Data = Own.subspan(S.HeaderSize);
  switch (S.Section.Type) {
    case kSectionUserInterface:
      S.Section.Text = Ucs2Text(Data, S);
      break;
    case kSectionVersion:
      if (Data.size() < kVersionString) return S.Problems.push_back("too short for a build number");
      S.Section.BuildNumber = Get16(Data, kVersionBuildNumber);
      S.Section.Text = Ucs2Text(Data.subspan(kVersionString), S);
      break;
    case kSectionDxeDepex:
    case kSectionPeiDepex:
    case kSectionMmDepex: {
      DecodedDepex Depex = DecodeDepex(Data);
      // The decoded opcodes are kept even when the expression has problems.
      S.Section.Depex = std::move(Depex.Ops);
      for (std::string &Problem : Depex.Problems) S.Problems.push_back("dependency expression: " + Problem);
      break;
    }
    case kSectionFreeformSubtypeGuid:
      if (Data.size() < 16) return S.Problems.push_back("too short for its subtype GUID");
      S.Section.Definition = Guid::At(Data, 0);
      break;
  }
}

Node ReadSection(ByteView Content, uint64_t Offset, Where W) {
  // ReadSections guarantees four bytes at Offset, enough for the common header but not for the
  // extended one.
  const ByteView Rest = Content.subspan(Offset);
  Node S;
  S.Kind = NodeKind::Section;
  S.Offset = Offset;
  S.FlashOffset = W.At(Offset);
  S.Section.Type = Rest[kSectionType];
  // A 24-bit size of 0xFFFFFF is a marker: the real size is the 32-bit field after the common
  // header, which makes the header 8 bytes long. The length test below must come before that field
  // is read.
  const bool Extended = Get24(Rest, kSectionSize) == kSectionSizeExtended;
  S.HeaderSize = Extended ? kSectionHeader2Size : kSectionHeaderSize;
  if (Rest.size() < S.HeaderSize) {
    Untrusted(S, Rest.size(), "its extended header is cut off");
    return S;
  }
  S.Size = Extended ? Get32(Rest, kSectionExtendedSize) : Get24(Rest, kSectionSize);
  if (S.Size < S.HeaderSize) {
    Untrusted(S, Rest.size(), "size " + Hex(S.Size) + " is smaller than its header");
  } else if (S.Size > Rest.size()) {
    Untrusted(S, Rest.size(), "size " + Hex(S.Size) + " runs past the end of its container (" + Hex(Rest.size()) + " bytes left)");
  } else if (S.Section.Type == kSectionGuidDefined) {
    // Each reader gets the section's own bytes, header included, without the padding or the
    // sections after it.
    OpenGuided(S, Rest.first(S.Size), W);
  } else if (S.Section.Type == kSectionCompression) {
    OpenCompression(S, Rest.first(S.Size), W);
  } else if (S.Section.Type == kSectionFirmwareVolumeImage) {
    OpenVolumeImage(S, Rest.first(S.Size), W);
  } else {
    ReadLeaf(S, Rest.first(S.Size));
  }
  return S;
}

}  // namespace

std::string Hex(uint64_t Value) {
  // The longest result is "0x", 16 digits and the NUL, 19 bytes.
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// Appends the sections of Content to Parent in order. Offsets and alignment count from the start
// of Content, not from the flash image.
void ReadSections(Node &Parent, ByteView Content, Where W) {
  uint64_t At = 0;
  while (At < Content.size()) {
    if (Content.size() - At < kSectionHeaderSize) {
      Parent.Problems.push_back(Hex(Content.size() - At) + " byte(s) after the last section");
      return;
    }
    Parent.Children.push_back(ReadSection(Content, At, W));
    // Without a reliable size the start of the next section is unknown; the bad section itself
    // stays in the tree.
    if (!Parent.Children.back().SizeTrusted) return;
    // A section of 0x1D bytes at 0 puts the next one at 0x20. Alignment may step past the end,
    // which ends the loop.
    At = AlignUp(At + Parent.Children.back().Size, kSectionAlignment);
  }
}

}  // namespace fw::detail
