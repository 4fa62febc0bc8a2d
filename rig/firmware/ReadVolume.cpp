// A firmware volume: its header (length, checksum, block map, extended
// header) and the files from the first one to the free space.
#include "ParseInternal.h"
#include "Pi.h"

namespace fw::detail {

namespace {

using namespace pi;

// An empty view counts as erased.
bool IsErased(ByteView Data, uint8_t Erased) {
  for (uint8_t Byte : Data) {
    if (Byte != Erased) return false;
  }
  return true;
}

void CheckBlockMap(Node &V, ByteView Own) {
  // Adds up blocks times length for each entry until a pair of zeros: 0x10 blocks of 0x1000 bytes
  // cover 0x10000. The factors are 64 bits wide so that their product cannot overflow.
  uint64_t Covered = 0;
  size_t At = kFvBlockMap;
  for (; At + kFvBlockMapEntry <= V.Volume.HeaderLength; At += kFvBlockMapEntry) {
    const uint64_t Blocks = Get32(Own, At), Length = Get32(Own, At + 4);
    if (Blocks == 0 && Length == 0) break;
    Covered += Blocks * Length;
  }
  // True only when the loop ran out of header; after the break the terminating entry still lies
  // inside it.
  if (At + kFvBlockMapEntry > V.Volume.HeaderLength) {
    // Compared below with the stored length, not V.Size, which ReadVolume may have cut to the
    // available data.
    V.Problems.push_back("the block map has no terminating entry inside the header");
  } else if (Covered != Get64(Own, kFvLength)) {
    V.Problems.push_back("the block map covers " + Hex(Covered) + " bytes, the header says " + Hex(Get64(Own, kFvLength)));
  }
}

void ReadExtHeader(Node &V, ByteView Own) {
  VolumeInfo &Info = V.Volume;
  const uint64_t At = Get16(Own, kFvExtHeaderOffset);
  // Set before the checks, so that a missing or bad extended header still leaves a start for the
  // files.
  Info.FilesStart = AlignUp(Info.HeaderLength, kFileAlignment);
  if (At == 0) return;
  if (At + kFvExtHeaderSize > Own.size()) {
    V.Problems.push_back("the extended header at " + Hex(At) + " lies past the end of the volume");
    return;
  }
  const uint64_t Size = Get32(Own, At + kFvExtSize);
  if (Size < kFvExtHeaderSize || At + Size > Own.size()) {
    V.Problems.push_back("the extended header's size " + Hex(Size) + " does not fit the volume");
    return;
  }
  Info.ExtHeaderOffset = At;
  Info.Name = Guid::At(Own, At + kFvExtName);
  // The files follow the extended header: one at 0x60 of 0x14 bytes ends at 0x74, so they start at
  // 0x78.
  Info.FilesStart = AlignUp(At + Size, kFileAlignment);
}

// False when the header cannot be used to find the files.
bool ReadHeader(Node &V, ByteView Own) {
  VolumeInfo &Info = V.Volume;
  Info.HeaderLength = Get16(Own, kFvHeaderLength);
  // The least is 72 bytes: the fixed 56, one block map entry and the terminating one. This must
  // precede the reads below, which rely on the length, and an even length lets the header be
  // summed in 16-bit words.
  if (Info.HeaderLength < kFvBlockMap + 2 * kFvBlockMapEntry || Info.HeaderLength > Own.size() || Info.HeaderLength % 2) {
    V.Problems.push_back("header length " + Hex(Info.HeaderLength) + " is impossible for a volume of " + Hex(Own.size()) + " bytes");
    return false;
  }
  Info.FileSystem = Guid::At(Own, kFvFileSystemGuid);
  Info.Attributes = Get32(Own, kFvAttributes);
  Info.Revision = Own[kFvRevision];
  Info.ErasePolarity = (Info.Attributes & kFvbErasePolarity) != 0;
  Info.Ffs3 = Info.FileSystem == kFfs3FileSystem;
  Info.KnownFileSystem = Info.Ffs3 || Info.FileSystem == kFfs2FileSystem;
  // The sum includes the stored checksum, so a good header gives 0. A stored 0x1234 with a sum of
  // 4 should have been 0x1230. A bad sum does not stop the reading.
  const uint16_t Sum = Sum16(Own.first(Info.HeaderLength));
  if (Sum != 0) {
    V.Problems.push_back("header checksum " + Hex(Get16(Own, kFvChecksum)) + ", should be " +
                         Hex(static_cast<uint16_t>(Get16(Own, kFvChecksum) - Sum)));
  }
  CheckBlockMap(V, Own);
  ReadExtHeader(V, Own);
  return true;
}

void ReadFreeSpace(Node &V, ByteView Own, uint64_t From) {
  // Aligning the end of the last file can move From past the volume.
  if (From >= Own.size()) return;
  const uint8_t Erased = V.Volume.ErasePolarity ? 0xFF : 0x00;
  if (!IsErased(Own.subspan(From), Erased)) {
    V.Problems.push_back(Hex(Own.size() - From) + " bytes at " + Hex(From) + " after the last file are neither a file nor erased");
  }
  Node Free;
  // The node is added even when the bytes are not erased, so FreeSpace counts those too.
  Free.Kind = NodeKind::FreeSpace;
  Free.Offset = From;
  Free.Size = Own.size() - From;
  Free.FlashOffset = V.FlashOffset ? std::optional<uint64_t>(*V.FlashOffset + From) : std::nullopt;
  V.Volume.FreeSpace = Free.Size;
  V.Children.push_back(Free);
}

void ReadFiles(Node &V, ByteView Own, Where W) {
  const uint8_t Erased = V.Volume.ErasePolarity ? 0xFF : 0x00;
  uint64_t At = V.Volume.FilesStart;
  // A volume without files thus has FilesEnd equal to FilesStart.
  V.Volume.FilesEnd = At;
  // An erased header marks the end of the files. A tail shorter than a header also ends the loop
  // and goes to ReadFreeSpace.
  while (At + kFileHeaderSize <= Own.size() && !IsErased(Own.subspan(At, kFileHeaderSize), Erased)) {
    V.Children.push_back(ReadFile(Own, At, V.Volume, W));
    const Node &File = V.Children.back();
    // Excludes the padding: a file of 0x1D bytes at 0x48 ends at 0x65 and the next starts at 0x68.
    V.Volume.FilesEnd = At + File.Size;
    if (!File.SizeTrusted) return;
    At = AlignUp(At + File.Size, kFileAlignment);
  }
  ReadFreeSpace(V, Own, At);
}

}  // namespace

bool LooksLikeVolume(ByteView Content, uint64_t Offset) {
  // Asks for the 72 bytes that ReadVolume takes for granted at Offset.
  return Content.size() >= Offset + kFvBlockMap + 2 * kFvBlockMapEntry &&
         Get32(Content, Offset + kFvSignature) == kFvSignatureValue;
}

Node ReadVolume(ByteView Content, uint64_t Offset, Where W) {
  Node V;
  V.Kind = NodeKind::Volume;
  V.Offset = Offset;
  V.FlashOffset = W.At(Offset);
  const uint64_t Available = Content.size() - Offset;
  constexpr uint64_t kSmallest = kFvBlockMap + 2 * kFvBlockMapEntry;
  V.Size = Get64(Content, Offset + kFvLength);
  if (V.Size < kSmallest) {
    // ReadImage continues its search after these 72 bytes. FindVolume lets lengths from 56 on
    // through, so 56 to 71 end here.
    Untrusted(V, kSmallest, "its length " + Hex(V.Size) + " is smaller than a volume header");
    return V;
  }
  if (V.Size > Available) {
    // Unlike a length that is too small, this one still lets the files in the available bytes be
    // read.
    V.Problems.push_back("its length " + Hex(V.Size) + " runs past the end of the data (" + Hex(Available) + " bytes there)");
    V.Size = Available;
    V.SizeTrusted = false;
  }
  const ByteView Own = Content.subspan(Offset, V.Size);
  // HeaderSize stays 0 for a volume, so file offsets count from its first byte, header included.
  // With an unknown file system the volume gets no children.
  if (ReadHeader(V, Own) && V.Volume.KnownFileSystem) ReadFiles(V, Own, W.Inside(V));
  return V;
}

}  // namespace fw::detail
