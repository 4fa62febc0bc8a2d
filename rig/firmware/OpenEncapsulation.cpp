// Encapsulation sections opened: GUIDed sections (LZMA, LZMA with x86
// conversion, CRC32, and any other whose data needs no processing),
// compression sections that are not compressed, and volume image sections.
#include "Lzma.h"
#include "ParseInternal.h"
#include "Pi.h"

namespace fw::detail {

namespace {

using namespace pi;

// When true, the problem is already recorded and the caller just returns, leaving the section in
// the tree without children.
bool TooDeep(Node &S, Where W) {
  if (W.Depth < kMaxDepth) return false;
  S.Problems.push_back("nested deeper than " + std::to_string(kMaxDepth) + " levels: not opened");
  return true;
}

void OpenLzma(Node &S, ByteView Data, Where W, bool X86) {
  S.Section.Encoding = X86 ? "LZMA with x86 conversion" : "LZMA";
  LzmaDecoded Decoded = LzmaDecode(Data, X86);
  if (!Decoded.Data) return S.Problems.push_back("the LZMA stream cannot be decoded: " + Decoded.Problem);
  // Must be set before W.Inside(S) below: a node with decoded data gives its content no input file
  // offset, since those bytes do not lie in the file.
  S.Decoded = std::make_shared<const Bytes>(std::move(*Decoded.Data));
  S.Section.DecodedSize = S.Decoded->size();
  S.Section.Opened = true;
  ReadSections(S, *S.Decoded, W.Inside(S));
}

void OpenCrc32(Node &S, ByteView Own, Where W) {
  S.Section.Encoding = "CRC32";
  // The CRC32 is the last field before the data, and HeaderSize already includes it. With a 4-byte
  // section header and a 20-byte GUIDed header, data at 28 puts the value at 24.
  const size_t ValueAt = S.HeaderSize - kGuidedCrc32Size;
  if (ValueAt < kSectionHeaderSize + kGuidedHeaderSize) return S.Problems.push_back("its data offset leaves no room for the CRC32");
  const uint32_t Stored = Get32(Own, ValueAt), Actual = Crc32(Own.subspan(S.HeaderSize));
  // A mismatch is only noted; the sections are still read.
  if (Stored != Actual) S.Problems.push_back("CRC32 " + Hex(Stored) + ", the data's is " + Hex(Actual));
  S.Section.Opened = true;
  ReadSections(S, Own.subspan(S.HeaderSize), W.Inside(S));
}

}  // namespace

// On entry HeaderSize covers only the common section header; it grows to the data offset once that
// has been checked.
void OpenGuided(Node &S, ByteView Own, Where W) {
  const size_t At = S.HeaderSize;
  if (Own.size() < At + kGuidedHeaderSize) return S.Problems.push_back("too short for a GUIDed section header");
  const Guid Definition = Guid::At(Own, At + kGuidedDefinition);
  const uint16_t DataOffset = Get16(Own, At + kGuidedDataOffset);
  S.Section.Definition = Definition;
  S.Section.GuidedAttributes = Get16(Own, At + kGuidedAttributes);
  // The offset counts from the section's start, so it must clear both headers. An offset equal to
  // the section's size is accepted and means no data.
  if (DataOffset < At + kGuidedHeaderSize || DataOffset > Own.size()) {
    return S.Problems.push_back("its data offset " + Hex(DataOffset) + " lies outside the section");
  }
  // Set before any opener runs, because OpenCrc32 finds its value from it and Inside uses it to
  // locate the content in the input file.
  S.HeaderSize = DataOffset;
  if (TooDeep(S, W)) return;
  if (Definition == kLzmaSection || Definition == kLzmaF86Section) {
    return OpenLzma(S, Own.subspan(DataOffset), W, Definition == kLzmaF86Section);
  }
  if (Definition == kCrc32Section) return OpenCrc32(S, Own, W);
  // An unknown GUID is no obstacle by itself: the data is read as plain sections unless this
  // attribute says it must be processed first.
  if ((S.Section.GuidedAttributes & kGuidedProcessingRequired) != 0) {
    S.Section.Encoding = "an encoding this tool does not know: not opened";
    return;
  }
  S.Section.Opened = true;
  ReadSections(S, Own.subspan(DataOffset), W.Inside(S));
}

// Only type 0 is opened. For the others the header is still accounted for and the declared size
// kept, so the node can be described.
void OpenCompression(Node &S, ByteView Own, Where W) {
  const size_t At = S.HeaderSize;
  if (Own.size() < At + kCompressionHeaderSize) return S.Problems.push_back("too short for a compression section header");
  const uint32_t Declared = Get32(Own, At + kCompressionUncompressedLength);
  const uint8_t Type = Own[At + kCompressionType];
  S.HeaderSize = At + kCompressionHeaderSize;
  S.Section.DecodedSize = Declared;
  if (Type == kCompressionStandard) {
    S.Section.Encoding = "EFI compression: not opened";
    return;
  }
  if (Type != kCompressionNone) return S.Problems.push_back("compression type " + Hex(Type) + " is neither 0 (none) nor 1 (EFI compression)");
  S.Section.Encoding = "not compressed";
  // A wrong length is noted, and the sections are then read from the bytes actually held, not from
  // the declared count.
  if (Declared != Own.size() - S.HeaderSize) {
    S.Problems.push_back("declares " + Hex(Declared) + " bytes, holds " + Hex(Own.size() - S.HeaderSize));
  }
  if (TooDeep(S, W)) return;
  S.Section.Opened = true;
  ReadSections(S, Own.subspan(S.HeaderSize), W.Inside(S));
}

void OpenVolumeImage(Node &S, ByteView Own, Where W) {
  const ByteView Content = Own.subspan(S.HeaderSize);
  if (!LooksLikeVolume(Content, 0)) return S.Problems.push_back("holds no firmware volume (no \"_FVH\" signature)");
  if (TooDeep(S, W)) return;
  // The volume is read at offset 0 of the content, and Inside supplies the section's header size
  // for its place in the input file.
  S.Children.push_back(ReadVolume(Content, 0, W.Inside(S)));
  S.Section.Opened = true;
  // The volume is kept even when its size differs from the section's content; the difference is
  // only reported.
  if (S.Children.front().Size != Content.size()) {
    S.Problems.push_back("holds " + Hex(Content.size()) + " bytes, its volume is " + Hex(S.Children.front().Size));
  }
}

}  // namespace fw::detail
