// Insert from the top: the volume chosen, the files checked, the volume
// filled, every layer above it encoded again, and the result read back.
#include <functional>
#include <stdexcept>

#include "FirmwareErrors.h"
#include "FfsWriter.h"
#include "Insert.h"
#include "InsertInternal.h"
#include "Lzma.h"
#include "ParseInternal.h"
#include "Pi.h"

namespace fw {

namespace {

using namespace pi;
using detail::Hex;
using Path = std::vector<const Node *>;

// Walks depth first with Current as the stack of ancestors, and copies it at each match. The
// search goes on inside a matching volume, so nested matches are found as well. The paths hold
// pointers into the tree, which must stay alive and unchanged while they are used.
void FindVolumes(const Node &N, Path &Current, const std::function<bool(const Node &)> &Match, std::vector<Path> &Found) {
  Current.push_back(&N);
  if (N.Kind == NodeKind::Volume && Match(N)) Found.push_back(Current);
  for (const Node &Child : N.Children) FindVolumes(Child, Current, Match, Found);
  Current.pop_back();
}

// Looks at direct children only. A volume that merely encloses the DXE core's volume does not
// match, otherwise the search would find both and be ambiguous.
bool HoldsDxeCore(const Node &V) {
  for (const Node &N : V.Children) {
    if (N.Kind == NodeKind::File && N.File.Type == kFileTypeDxeCore) return true;
  }
  return false;
}

// The path runs from the root of the tree to the chosen volume. More than one match is refused
// rather than settled by order.
Path TargetPath(const Tree &T, const InsertOptions &Options) {
  std::vector<Path> Found;
  Path Current;
  if (Options.Volume) {
    FindVolumes(T.Root, Current, [&](const Node &V) { return V.Volume.Name == Options.Volume; }, Found);
    if (Found.empty()) throw InputError(T.Source + " has no volume named " + Options.Volume->Text());
    if (Found.size() > 1) throw Refusal(T.Source + " has " + std::to_string(Found.size()) + " volumes named " + Options.Volume->Text());
  } else {
    FindVolumes(T.Root, Current, HoldsDxeCore, Found);
    if (Found.empty()) throw Refusal(T.Source + ": no volume holds a DXE core (a file of type DXE_CORE): name the volume with --volume GUID");
    if (Found.size() > 1) throw Refusal(T.Source + ": " + std::to_string(Found.size()) + " volumes hold a DXE core: name one with --volume GUID");
  }
  if (!Found.front().back()->Volume.KnownFileSystem) {
    throw Refusal("a layout this tool does not handle: " + NodeLabel(*Found.front().back()) + " is no FFS2 or FFS3 volume");
  }
  return Found.front();
}

// Parses the input with the same reader as the image, so a file is held to the same checks before
// it is placed.
detail::PlacedFile CheckedInput(const FfsInput &In, const Node &Volume) {
  const Tree File = ReadFirmware(In.Source, In.Data);
  if (File.Kind != InputKind::FfsFile) throw InputError(In.Source + ": not an FFS file");
  const std::vector<std::string> Problems = AllProblems(File);
  if (!Problems.empty()) throw InputError(In.Source + ": not a sound FFS file: " + Problems.front());
  const Node &F = File.Root;
  if ((F.File.State & kFileDataValid) == 0 || (F.File.State & (kFileDeleted | kFileHeaderInvalid)) != 0) {
    throw InputError(In.Source + ": its state " + Hex(F.File.StoredState) + " is not that of a valid file");
  }
  // The large header form, with its extended size field, exists only in FFS3 volumes.
  if (F.HeaderSize == kFileHeader2Size && !Volume.Volume.Ffs3) {
    throw Refusal(In.Source + " is a large file, which " + NodeLabel(Volume) + " (FFS2) cannot hold");
  }
  // Only the file's own size is copied, so bytes after it in the input do not reach the volume.
  return {In.Source, Bytes(In.Data.begin(), In.Data.begin() + static_cast<std::ptrdiff_t>(F.Size)), F.File.State, F.File.Name};
}

std::vector<detail::PlacedFile> CheckedInputs(std::span<const FfsInput> Files, const Node &Volume) {
  std::vector<detail::PlacedFile> Out;
  for (const FfsInput &In : Files) {
    Out.push_back(CheckedInput(In, Volume));
    // Compares the newest file with those before it: the third input is checked against entries 0
    // and 1. This covers the inputs among themselves; files already in the volume are left to
    // AddToVolume.
    for (size_t Earlier = 0; Earlier + 1 < Out.size(); Earlier++) {
      if (Out[Earlier].Name == Out.back().Name) {
        throw InputError(Out[Earlier].Source + " and " + In.Source + " have the same file GUID " + Out.back().Name.Text());
      }
    }
  }
  return Out;
}

// Goes by offset, and ignores free space, which need not stay in place.
bool IsLastChild(const Node &Parent, const Node &Child) {
  for (const Node &N : Parent.Children) {
    if (N.Offset > Child.Offset && N.Kind != NodeKind::FreeSpace) return false;
  }
  return true;
}

// Content must be the bytes that Child.Offset counts from. A child at 0x20 of size 0x100 replaced
// by 0x180 bytes moves what lay at 0x120 to 0x1A0. That is why only a last child may change size:
// siblings after it would be shifted without being laid out again.
Bytes Splice(const Node &Parent, ByteView Content, const Node &Child, const Bytes &NewChild) {
  if (NewChild.size() != Child.Size && !IsLastChild(Parent, Child)) {
    throw Refusal("a layout this tool does not handle: " + NodeLabel(Child) + " changes size, and other sections follow it in " +
                  NodeLabel(Parent));
  }
  Bytes Out(Content.begin(), Content.begin() + static_cast<std::ptrdiff_t>(Child.Offset));
  Out.insert(Out.end(), NewChild.begin(), NewChild.end());
  Out.insert(Out.end(), Content.begin() + static_cast<std::ptrdiff_t>(Child.Offset + Child.Size), Content.end());
  return Out;
}

// The old header is copied first, so the GUID, type, attributes and state carry over. Its form is
// kept too: a file with the 24-bit size field is refused when it outgrows the field, not converted
// to the large form.
Bytes RewrapFile(const Node &F, ByteView Own, const Bytes &Content) {
  Bytes Out(Own.begin(), Own.begin() + static_cast<std::ptrdiff_t>(F.HeaderSize));
  Out.insert(Out.end(), Content.begin(), Content.end());
  if (F.HeaderSize == kFileHeader2Size) {
    PutLe(Out, kFileExtendedSize, 8, Out.size());
  } else if (Out.size() > kFileMaxSize) {
    throw Refusal(NodeLabel(F) + " would grow to " + Hex(Out.size()) + " bytes, past what its 24-bit size field holds");
  } else {
    PutLe(Out, kFileSize, 3, Out.size());
  }
  const bool Summed = (F.File.Attributes & kFileAttribChecksum) != 0;
  Out[kFileDataChecksum] = Summed ? static_cast<uint8_t>(-Sum8(Content)) : kFileFixedChecksum;
  // Comes after the size is set, since the header checksum covers the size field.
  Out[kFileHeaderChecksum] = FileHeaderChecksum(Out, F.HeaderSize);
  return Out;
}

Bytes Encoded(const Node &S, ByteView Own, const Bytes &Content, LzmaEffort Effort) {
  // A section whose contents were not decoded holds its children as they are, so they need no
  // encoding.
  if (!S.Decoded) return Content;
  const bool X86 = S.Section.Definition == kLzmaF86Section;
  return LzmaEncode(Content, Own.subspan(S.HeaderSize), X86, Effort);
}

Bytes RewrapSection(const Node &S, ByteView Own, const Bytes &Content, LzmaEffort Effort) {
  Bytes Out(Own.begin(), Own.begin() + static_cast<std::ptrdiff_t>(S.HeaderSize));
  const Bytes Payload = Encoded(S, Own, Content, Effort);
  // The old size field tells which header form the section has, and that form is kept.
  const bool Extended = Get24(Own, kSectionSize) == kSectionSizeExtended;
  const size_t Common = Extended ? kSectionHeader2Size : kSectionHeaderSize;
  if (S.Section.Type == kSectionGuidDefined && S.Section.Definition == kCrc32Section) {
    // The CRC32 is the last field of this section's header, hence the offset back from HeaderSize.
    // It covers the new payload only.
    PutLe(Out, S.HeaderSize - kGuidedCrc32Size, 4, Crc32(Payload));
  }
  if (S.Section.Type == kSectionCompression) PutLe(Out, Common + kCompressionUncompressedLength, 4, Payload.size());
  Out.insert(Out.end(), Payload.begin(), Payload.end());
  if (Extended) {
    // The 24-bit field keeps its marker value, copied with the old header; only the extended size
    // changes.
    PutLe(Out, kSectionExtendedSize, 4, Out.size());
  } else if (Out.size() >= kSectionSizeExtended) {
    throw Refusal(NodeLabel(S) + " would grow to " + Hex(Out.size()) + " bytes, past what its 24-bit size field holds");
  } else {
    PutLe(Out, kSectionSize, 3, Out.size());
  }
  return Out;
}

// Own is the parent's old bytes, header included, while Child.Offset counts within the parent's
// content. File and section parents are therefore spliced in their content and then given a header
// again; a volume parent has its own routine for replacing a file.
Bytes RebuildParent(const Node &Parent, ByteView Own, const Node &Child, const Bytes &NewChild, LzmaEffort Effort) {
  switch (Parent.Kind) {
    case NodeKind::Volume: return detail::ReplaceFileInVolume(Parent, Own, Child, NewChild);
    case NodeKind::File: return RewrapFile(Parent, Own, Splice(Parent, Parent.Content(Own), Child, NewChild));
    case NodeKind::Section: return RewrapSection(Parent, Own, Splice(Parent, Parent.Content(Own), Child, NewChild), Effort);
    default: return Splice(Parent, Own, Child, NewChild);  // the image: volumes keep their size
  }
}

// The bytes of each node on the path, from the image down.
std::vector<ByteView> PathBytes(const Path &P, ByteView Image) {
  std::vector<ByteView> Out = {Image};
  for (size_t Index = 1; Index < P.size(); Index++) {
    // Offsets are relative to the parent's content, so each view is cut from the one before it.
    // They are views, not copies: the image and the tree must outlive them.
    Out.push_back(P[Index - 1]->Content(Out.back()).subspan(P[Index]->Offset, P[Index]->Size));
  }
  return Out;
}

// Turns the pointers into positions, which can be followed in a newly read tree where the pointers
// mean nothing. The subtraction is valid because FindVolumes took each address from the parent's
// own Children.
std::vector<size_t> ChildIndices(const Path &P) {
  std::vector<size_t> Out;
  for (size_t Index = 1; Index < P.size(); Index++) Out.push_back(static_cast<size_t>(P[Index] - P[Index - 1]->Children.data()));
  return Out;
}

// The written image read back: no problems, the same volume, the files in it.
uint64_t Verify(const Tree &Before, const Bytes &Image, const std::vector<size_t> &Indices,
                const std::vector<detail::PlacedFile> &Files) {
  const Tree After = ReadFirmware(Before.Source + " as written", Image);
  const std::vector<std::string> Problems = AllProblems(After);
  // A logic_error, not a Refusal: by now the input has been accepted, so a failure here is the
  // tool's own.
  if (!Problems.empty()) throw std::logic_error("the image written does not read back cleanly: " + Problems.front());
  const Node *V = &After.Root;
  // Relies on the rebuilding having kept the number and order of the children in every layer above
  // the volume.
  for (size_t Index : Indices) {
    if (Index >= V->Children.size()) throw std::logic_error("the image written lost the volume's place");
    V = &V->Children[Index];
  }
  for (const detail::PlacedFile &F : Files) {
    const auto Found = std::find_if(V->Children.begin(), V->Children.end(),
                                    [&](const Node &N) { return N.Kind == NodeKind::File && N.File.Name == F.Name; });
    if (Found == V->Children.end() || Found->Size != F.Data.size()) throw std::logic_error("the image written lacks " + F.Source);
  }
  // Read from the new image, so the figure reported is measured rather than computed.
  return V->Volume.FreeSpace;
}

}  // namespace

// The checks on the image, the target and the inputs come before any building. Image itself is not
// modified; the result is a separate buffer, returned only after Verify has passed.
InsertResult InsertFiles(const Tree &T, ByteView Image, std::span<const FfsInput> Files, const InsertOptions &Options) {
  const std::vector<std::string> Problems = AllProblems(T);
  if (!Problems.empty()) {
    throw Refusal(T.Source + " has " + std::to_string(Problems.size()) + " problem(s) ('dxesim firmware list' names them), the first: " +
                  Problems.front());
  }
  const Path P = TargetPath(T, Options);
  const std::vector<detail::PlacedFile> Placed = CheckedInputs(Files, *P.back());
  const std::vector<ByteView> Own = PathBytes(P, Image);
  InsertResult R;
  // Filled once and outside the retry below, so a Refusal from here reaches the caller at once.
  const Bytes Volume = detail::AddToVolume(*P.back(), Own.back(), Placed, Options.Replace, R.Replaced);
  // Every layer above the volume rebuilt, its compressed sections encoded
  // with Effort.
  const auto Rebuilt = [&](LzmaEffort Effort) {
    Bytes Current = Volume;
    // Starts at the volume's parent and ends at the image: for a path of five nodes Index goes 3,
    // 2, 1, 0. Each step takes the old bytes of its layer and the new bytes of the layer below.
    for (size_t Index = P.size() - 1; Index-- > 0;) Current = RebuildParent(*P[Index], Own[Index], *P[Index + 1], Current, Effort);
    return Current;
  };
  // The fast encoding where its stream fits, the thorough one where only
  // that does (a small flash whose compressed volume has little room).
  Bytes Current;
  try {
    Current = Rebuilt(LzmaEffort::Fast);
  } catch (const Refusal &) {
    // Any Refusal from the fast pass leads here, whatever its cause; one that the effort does not
    // affect is thrown again and goes to the caller.
    Current = Rebuilt(LzmaEffort::Thorough);
  }
  if (Current.size() != Image.size()) throw std::logic_error("the image changed size");
  // Stops short of the root, so the image itself is not listed.
  for (auto It = P.rbegin(); It != P.rend() - 1; ++It) R.Target.push_back(NodeLabel(**It));
  R.FreeBefore = P.back()->Volume.FreeSpace;
  R.FreeAfter = Verify(T, Current, ChildIndices(P), Placed);
  // Moved only after Verify has read it.
  R.Image = std::move(Current);
  return R;
}

}  // namespace fw
