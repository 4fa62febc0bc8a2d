// An FFS file: its header (size, state, both checksums) and its sections.
#include <algorithm>

#include "FfsWriter.h"
#include "ParseInternal.h"
#include "Pi.h"

namespace fw::detail {

namespace {

using namespace pi;

// Own must be exactly the file's bytes and F.HeaderSize final, since the data sum starts where the
// header ends. A mismatch is only recorded; the sections are still read.
void CheckChecksums(Node &F, ByteView Own) {
  const uint8_t Header = FileHeaderChecksum(Own, F.HeaderSize);
  if (Own[kFileHeaderChecksum] != Header) {
    F.Problems.push_back("header checksum " + Hex(Own[kFileHeaderChecksum]) + ", should be " + Hex(Header));
  }
  const bool Summed = (F.File.Attributes & kFileAttribChecksum) != 0;
  // The stored byte brings the sum of the data to zero modulo 256: data summing to 0x30 needs
  // 0xD0.
  const uint8_t Data = Summed ? static_cast<uint8_t>(-Sum8(Own.subspan(F.HeaderSize))) : kFileFixedChecksum;
  if (Own[kFileDataChecksum] != Data) {
    F.Problems.push_back("data checksum " + Hex(Own[kFileDataChecksum]) + ", should be " + Hex(Data) +
                         (Summed ? "" : " (the file has no checksum attribute)"));
  }
}

// The size from the header; 0 when a large file's header is cut off.
uint64_t DeclaredSize(Node &F, ByteView Rest, const VolumeInfo &Info) {
  const bool Large = (F.File.Attributes & kFileAttribLargeFile) != 0;
  if (Large && !Info.Ffs3) F.Problems.push_back("the large-file attribute is set in a volume that is not FFS3");
  if (!Large || !Info.Ffs3) return Get24(Rest, kFileSize);
  // Raised before the length test, so that the 0 returned for a cut-off header fails ReadFile's
  // check against HeaderSize.
  F.HeaderSize = kFileHeader2Size;
  return Rest.size() < kFileHeader2Size ? 0 : Get64(Rest, kFileExtendedSize);
}

// Inside the file's sections, not inside the volumes they may hold.
const std::string *FirstUiName(const std::vector<Node> &Sections) {
  for (const Node &S : Sections) {
    // Skipping volume nodes keeps the name of a driver in a nested volume from being taken for
    // this file's own.
    if (S.Kind != NodeKind::Section) continue;
    if (S.Section.Type == kSectionUserInterface) return &S.Section.Text;
    if (const std::string *Inner = FirstUiName(S.Children)) return Inner;
  }
  return nullptr;
}

}  // namespace

Node ReadFile(ByteView Volume, uint64_t Offset, const VolumeInfo &Info, Where W) {
  // At least kFileHeaderSize bytes must follow Offset, because the header fields are read
  // unchecked; ReadFiles and LooksLikeFile test this beforehand.
  const ByteView Rest = Volume.subspan(Offset);
  Node F;
  F.Kind = NodeKind::File;
  F.Offset = Offset;
  F.FlashOffset = W.At(Offset);
  F.HeaderSize = kFileHeaderSize;
  F.File.Name = Guid::At(Rest, kFileName);
  F.File.Type = Rest[kFileType];
  F.File.Attributes = Rest[kFileAttributes];
  F.File.StoredState = Rest[kFileState];
  // With erase polarity 1, a stored 0xF8 becomes 0x07, which is kFileStateValid.
  F.File.State = Info.ErasePolarity ? static_cast<uint8_t>(~F.File.StoredState) : F.File.StoredState;
  F.Size = DeclaredSize(F, Rest, Info);
  if (F.Size < F.HeaderSize) {
    // Fewer bytes than the 32-byte header may be left, hence the minimum.
    Untrusted(F, std::min<uint64_t>(F.HeaderSize, Rest.size()), "size " + Hex(F.Size) + " is smaller than its header");
    return F;
  }
  if (F.Size > Rest.size()) {
    Untrusted(F, Rest.size(), "size " + Hex(F.Size) + " runs past the end of the volume (" + Hex(Rest.size()) + " bytes left)");
    return F;
  }
  const ByteView Own = Rest.first(F.Size);
  CheckChecksums(F, Own);
  if (FileTypeHoldsSections(F.File.Type)) ReadSections(F, F.Content(Own), W.Inside(F));
  if (const std::string *Ui = FirstUiName(F.Children)) F.File.UiName = *Ui;
  return F;
}

void Untrusted(Node &N, uint64_t Available, std::string Problem) {
  N.Problems.push_back(std::move(Problem));
  N.Size = Available;
  // Content() skips HeaderSize bytes, so the header must not be longer than the clamped node.
  // SizeTrusted then stops the loops in ReadFiles and ReadSections.
  N.HeaderSize = std::min(N.HeaderSize, Available);
  N.SizeTrusted = false;
}

}  // namespace fw::detail
