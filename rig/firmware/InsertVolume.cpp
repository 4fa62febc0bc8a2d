/*
 * Edits a copy of a firmware volume's bytes to add files after its last one or to swap a file
 * within its slot, and builds new volumes that hold only a name. Adding first picks the live files
 * with clashing GUIDs, then takes them out, then places each new file at the end offset the
 * previous step returned. Replacing leaves later files at their offsets and covers the leftover
 * with a pad file. Node offsets index straight into the copy, so the bytes passed in must be those
 * the nodes were parsed from. A refusal leaves the caller's volume bytes unchanged.
 */
#include <algorithm>

#include "FirmwareErrors.h"
#include "FfsWriter.h"
#include "Insert.h"
#include "InsertInternal.h"
#include "ParseInternal.h"
#include "Pi.h"

namespace fw {

namespace {

using namespace pi;
using detail::Hex;

uint8_t Erased(const VolumeInfo &V) { return V.ErasePolarity ? 0xFF : 0x00; }
// Converts set bits to the stored form: where erased bits are 1, a state is written inverted, so
// 0x07 becomes 0xF8.
uint8_t Stored(uint8_t State, const VolumeInfo &V) { return V.ErasePolarity ? static_cast<uint8_t>(~State) : State; }

// The range is half open and is not checked here; callers keep To within the volume.
void Erase(Bytes &Volume, uint64_t From, uint64_t To, const VolumeInfo &V) {
  std::fill(Volume.begin() + static_cast<std::ptrdiff_t>(From), Volume.begin() + static_cast<std::ptrdiff_t>(To), Erased(V));
}

// A pad file of Size bytes (at least a header) at At: no name, no checksum,
// its body erased.
void WritePad(Bytes &Volume, uint64_t At, uint64_t Size, const VolumeInfo &V) {
  Erase(Volume, At, At + Size, V);
  const std::span<uint8_t> Header(Volume.data() + At, kFileHeaderSize);
  std::fill(Header.begin(), Header.begin() + 16, 0xFF);
  Header[kFileType] = kFileTypePad;
  Header[kFileAttributes] = 0;
  PutLe(Header, kFileSize, 3, Size);
  Header[kFileState] = Stored(kFileStateValid, V);
  Header[kFileDataChecksum] = kFileFixedChecksum;
  // Comes after the type, attributes and size are written, because the checksum covers them.
  Header[kFileHeaderChecksum] = FileHeaderChecksum(Header, kFileHeaderSize);
}

// Only files with valid data that are neither deleted nor broken can clash with a new GUID; pad
// files never do.
bool Live(const Node &N) {
  return N.Kind == NodeKind::File && N.File.Type != kFileTypePad && (N.File.State & kFileDataValid) != 0 &&
         (N.File.State & (kFileDeleted | kFileHeaderInvalid)) == 0;
}

// The pointers lead into V.Children, which must stay unchanged while they are used; TakeOut
// recognises files by these addresses.
std::vector<const Node *> FilesToTakeOut(const Node &V, std::span<const detail::PlacedFile> Files, bool Replace) {
  std::vector<const Node *> Out;
  for (const detail::PlacedFile &F : Files) {
    for (const Node &Existing : V.Children) {
      if (!Live(Existing) || !(Existing.File.Name == F.Name)) continue;
      if (!Replace) {
        throw Refusal(NodeLabel(V) + " already holds " + NodeLabel(Existing) + ": " + F.Source +
                      " has the same file GUID (--replace puts it in that file's place)");
      }
      Out.push_back(&Existing);
    }
  }
  return Out;
}

// Takes the files out; returns where the files now end.
uint64_t TakeOut(Bytes &Out, const Node &V, const std::vector<const Node *> &Taken) {
  // Stays at the start of the file area when no file is left, so new files then begin there.
  uint64_t End = V.Volume.FilesStart;
  // True while every file met so far, walking from the back, is being taken out. Of files A, B and
  // C, taking B and C erases both and returns A's end; taking only B makes it a pad file and
  // returns C's end.
  bool Tail = true;
  for (auto File = V.Children.rbegin(); File != V.Children.rend(); ++File) {
    if (File->Kind != NodeKind::File) continue;
    const bool Gone = std::find(Taken.begin(), Taken.end(), &*File) != Taken.end();
    if (Gone && Tail) {
      Erase(Out, File->Offset, File->Offset + File->Size, V.Volume);
    } else if (Gone) {
      // A reader gets from one file to the next by size, so a pad of the same size keeps the files
      // behind it reachable.
      WritePad(Out, File->Offset, File->Size, V.Volume);
    } else if (Tail) {
      End = File->Offset + File->Size;
      Tail = false;
    }
  }
  // This is the exact end of the last remaining file, not rounded up; Place does the aligning.
  return End;
}

// The three index bits select from the table, or with the second attribute shift 128 KiB: index 2
// means 128 bytes, or 512 KiB with that attribute.
uint64_t DataAlignment(uint8_t Attributes) {
  static const uint64_t kAlignments[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  const unsigned Index = (Attributes & kFileAttribDataAlignment) >> 3;
  return (Attributes & kFileAttribDataAlignment2) != 0 ? uint64_t{128 * 1024} << Index : kAlignments[Index];
}

// Where a file of this header size may start at or after End so that its
// data is aligned; a gap before it must hold a pad file.
uint64_t StartFor(uint64_t End, uint64_t HeaderSize, uint64_t Alignment) {
  const uint64_t First = AlignUp(End, kFileAlignment);
  // Aligns the data, not the header, then moves on by whole alignments until the gap is empty or
  // fits a pad header. With End 0x1000, a 0x18-byte header and alignment 16, the first try is
  // 0x1008; its gap of 8 is too small, so the file starts at 0x1018 and its data at 0x1030.
  uint64_t Start = AlignUp(First + HeaderSize, Alignment) - HeaderSize;
  while (Start != First && Start - First < kFileHeaderSize) Start += Alignment;
  return Start;
}

uint64_t Place(Bytes &Out, const Node &V, uint64_t End, const detail::PlacedFile &F) {
  // A large file has a longer header, which shifts where its data begins.
  const uint64_t HeaderSize = (F.Data[kFileAttributes] & kFileAttribLargeFile) ? kFileHeader2Size : kFileHeaderSize;
  const uint64_t Start = StartFor(End, HeaderSize, DataAlignment(F.Data[kFileAttributes]));
  if (Start + F.Data.size() > V.Size) {
    // Clamped to zero, since the unsigned subtraction would wrap when the aligned end passes the
    // volume's end.
    const uint64_t Free = V.Size > AlignUp(End, kFileAlignment) ? V.Size - AlignUp(End, kFileAlignment) : 0;
    throw Refusal("no room in " + NodeLabel(V) + " for " + F.Source + ": it needs " + Hex(F.Data.size()) +
                  " bytes, the volume has " + Hex(Free) + " bytes free after its last file");
  }
  const uint64_t First = AlignUp(End, kFileAlignment);
  // Also clears the few alignment bytes between End and First. It must precede the pad file, which
  // it would otherwise wipe.
  Erase(Out, End, Start, V.Volume);
  if (Start > First) WritePad(Out, First, Start - First, V.Volume);
  std::copy(F.Data.begin(), F.Data.end(), Out.begin() + static_cast<std::ptrdiff_t>(Start));
  // Overwrites the state byte copied with the data, so that it follows this volume's polarity.
  Out[Start + kFileState] = Stored(F.State, V.Volume);
  return Start + F.Data.size();
}

}  // namespace

namespace detail {

Bytes AddToVolume(const Node &V, ByteView Own, std::span<const PlacedFile> Files, bool Replace,
                  std::vector<std::string> &Replaced) {
  Bytes Out(Own.begin(), Own.end());
  // Runs before any byte changes, as it may refuse.
  const std::vector<const Node *> Taken = FilesToTakeOut(V, Files, Replace);
  for (const Node *File : Taken) Replaced.push_back(NodeLabel(*File));
  uint64_t End = TakeOut(Out, V, Taken);
  for (const PlacedFile &F : Files) End = Place(Out, V, End, F);
  return Out;
}

Bytes ReplaceFileInVolume(const Node &V, ByteView Own, const Node &File, ByteView NewFile) {
  Bytes Out(Own.begin(), Own.end());
  // Finds the nearest following file only because Children are in offset order. Pad files count as
  // files here.
  auto Next = std::find_if(V.Children.begin(), V.Children.end(),
                           [&](const Node &N) { return N.Kind == NodeKind::File && N.Offset > File.Offset; });
  const uint64_t Slot = (Next == V.Children.end() ? V.Size : Next->Offset) - File.Offset;
  // A following pad or file must start aligned, so the size is rounded up unless this is the last
  // file. In a slot of 0x100, a file of 0xE5 bytes uses 0xE8 and leaves 0x18, just a pad header;
  // one of 0xE9 uses 0xF0 and is refused, as 0x10 is too little.
  const uint64_t Used = Next == V.Children.end() ? NewFile.size() : AlignUp(NewFile.size(), kFileAlignment);
  if (Used > Slot) {
    throw Refusal(Next == V.Children.end()
                      ? "no room in " + NodeLabel(V) + ": " + NodeLabel(File) + " grows to " + Hex(NewFile.size()) +
                            " bytes, the volume has " + Hex(Slot) + " bytes from its start"
                      : "a layout this tool does not handle: " + NodeLabel(File) + " grows to " + Hex(NewFile.size()) +
                            " bytes, and the files after it in " + NodeLabel(V) + " would have to move");
  }
  if (Used != Slot && Slot - Used < kFileHeaderSize && Next != V.Children.end()) {
    throw Refusal("a layout this tool does not handle: the " + Hex(Slot - Used) + " bytes " + NodeLabel(File) +
                  " leaves before the next file in " + NodeLabel(V) + " cannot hold a pad file");
  }
  Erase(Out, File.Offset, File.Offset + Slot, V.Volume);
  // The state byte is copied as it stands, unlike in Place, so NewFile must already carry it in
  // this volume's polarity.
  std::copy(NewFile.begin(), NewFile.end(), Out.begin() + static_cast<std::ptrdiff_t>(File.Offset));
  // After the last file no pad is needed: the rest of the slot stays erased as free space.
  if (Used != Slot && Next != V.Children.end()) WritePad(Out, File.Offset + Used, Slot - Used, V.Volume);
  return Out;
}

}  // namespace detail

// Lays out a 0x48-byte header, then a pad file whose body is the extended header with the volume's
// name, then erased space.
Bytes MakeVolume(const Guid &Name, uint64_t Size) {
  constexpr uint64_t kBlock = 0x1000, kHeaderLength = 0x48, kPadAt = 0x48;
  constexpr uint32_t kDxeVolumeAttributes = 0x0004FEFF;
  // The block count goes into a 4-byte field, hence the upper bound.
  if (Size < kBlock || Size % kBlock != 0 || Size / kBlock > UINT32_MAX) {
    throw InputError("a volume of " + Hex(Size) + " bytes: the size must be a multiple of 4 KiB");
  }
  Bytes V(Size, 0xFF);
  std::fill(V.begin(), V.begin() + kHeaderLength, 0);
  std::copy(kFfs2FileSystem.Bytes.begin(), kFfs2FileSystem.Bytes.end(), V.begin() + kFvFileSystemGuid);
  PutLe(V, kFvLength, 8, Size);
  PutLe(V, kFvSignature, 4, kFvSignatureValue);
  PutLe(V, kFvAttributes, 4, kDxeVolumeAttributes);
  PutLe(V, kFvHeaderLength, 2, kHeaderLength);
  // Counted from the volume's start: 0x48 + 0x18 = 0x60, the first byte of the pad file's body.
  PutLe(V, kFvExtHeaderOffset, 2, kPadAt + kFileHeaderSize);
  V[kFvRevision] = kFvRevisionValue;
  // One map entry covers the whole volume; the zeros left after it by the fill end the map.
  PutLe(V, kFvBlockMap, 4, Size / kBlock);
  PutLe(V, kFvBlockMap + 4, 4, kBlock);
  // Computed last, while its own field is still zero, so that the header's 16-bit words add up to
  // zero.
  PutLe(V, kFvChecksum, 2, static_cast<uint16_t>(-Sum16(ByteView(V).first(kHeaderLength))));
  const VolumeInfo Info{.ErasePolarity = true};
  WritePad(V, kPadAt, kFileHeaderSize + kFvExtHeaderSize, Info);
  // Must follow WritePad, which erases the body. The pad's fixed data checksum does not depend on
  // the body, so it stays valid.
  std::copy(Name.Bytes.begin(), Name.Bytes.end(), V.begin() + kPadAt + kFileHeaderSize + kFvExtName);
  PutLe(V, kPadAt + kFileHeaderSize + kFvExtSize, 4, kFvExtHeaderSize);
  return V;
}

}  // namespace fw
