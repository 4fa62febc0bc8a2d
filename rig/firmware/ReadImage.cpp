// The top of a tree: a flash image (the volumes in it and the data between
// them), a single volume, or a single FFS file.
#include <cstring>

#include "FirmwareErrors.h"
#include "FfsWriter.h"
#include "ParseInternal.h"
#include "Pi.h"

namespace fw {

namespace {

using namespace pi;
using detail::Hex;

// The next offset from From on where a volume header with a plausible
// length stands, or the end of Data.
uint64_t FindVolume(ByteView Data, uint64_t From) {
  static const uint8_t kSignature[] = {'_', 'F', 'V', 'H'};
  for (uint64_t At = From + kFvSignature; At + sizeof kSignature <= Data.size(); At++) {
    if (std::memcmp(Data.data() + At, kSignature, sizeof kSignature) != 0) continue;
    const uint64_t Start = At - kFvSignature;
    if (detail::LooksLikeVolume(Data, Start) && Get64(Data, Start + kFvLength) >= kFvBlockMap) return Start;
  }
  return Data.size();
}

Node Gap(uint64_t Offset, uint64_t Size) {
  Node G;
  G.Kind = NodeKind::Gap;
  G.Offset = Offset;
  G.Size = Size;
  G.FlashOffset = Offset;
  return G;
}

Node ReadImage(ByteView Data) {
  Node Image;
  Image.Size = Data.size();
  Image.FlashOffset = 0;
  uint64_t At = 0;
  while (At < Data.size()) {
    const uint64_t Next = FindVolume(Data, At);
    if (Next > At) Image.Children.push_back(Gap(At, Next - At));
    if (Next >= Data.size()) break;
    Image.Children.push_back(detail::ReadVolume(Data, Next, {0, 0}));
    At = Next + Image.Children.back().Size;
  }
  return Image;
}

// A standalone file: its header checksum holds and its size fits the data.
bool LooksLikeFile(ByteView Data) {
  if (Data.size() < kFileHeaderSize) return false;
  const uint64_t Size = Get24(Data, kFileSize);
  return Size >= kFileHeaderSize && Size <= Data.size() &&
         Data[kFileHeaderChecksum] == FileHeaderChecksum(Data, kFileHeaderSize);
}

Node ReadStandaloneFile(ByteView Data) {
  VolumeInfo Assumed;
  // The two unused state bits tell the polarity the state was written for.
  Assumed.ErasePolarity = (Data[kFileState] & 0x80) != 0;
  Node File = detail::ReadFile(Data, 0, Assumed, {0, 0});
  const uint64_t Padded = AlignUp(File.Size, kFileAlignment);
  if (Data.size() > Padded) File.Problems.push_back(Hex(Data.size() - File.Size) + " bytes follow the file");
  return File;
}

std::string Label(const Node &N) {
  switch (N.Kind) {
    case NodeKind::Image: return "image";
    case NodeKind::Volume: return "volume " + (N.Volume.Name ? *N.Volume.Name : N.Volume.FileSystem).Text();
    case NodeKind::File: return "file " + N.File.Name.Text() + (N.File.UiName.empty() ? "" : " (" + N.File.UiName + ")");
    case NodeKind::Section: return SectionTypeName(N.Section.Type) + " section";
    case NodeKind::FreeSpace: return "free space";
    case NodeKind::Gap: return "data between volumes";
  }
  return "";
}

void CollectProblems(const Node &N, const std::string &Around, std::vector<std::string> &Out) {
  const std::string Place = N.FlashOffset ? NodeLabel(N) + " at " + Hex(*N.FlashOffset)
                                          : NodeLabel(N) + " at " + Hex(N.Offset) + " of " + Around;
  for (const std::string &Problem : N.Problems) Out.push_back(Place + ": " + Problem);
  for (const Node &Child : N.Children) CollectProblems(Child, Place, Out);
}

}  // namespace

std::string NodeLabel(const Node &N) { return Label(N); }

Tree ReadFirmware(std::string Source, ByteView Data) {
  Tree T;
  T.Source = std::move(Source);
  if (FindVolume(Data, 0) < Data.size()) {
    T.Root = ReadImage(Data);
    const bool Single = T.Root.Children.size() == 1 && T.Root.Children.front().Kind == NodeKind::Volume;
    T.Kind = Single ? InputKind::Volume : InputKind::FlashImage;
  } else if (LooksLikeFile(Data)) {
    T.Kind = InputKind::FfsFile;
    T.Root = ReadStandaloneFile(Data);
  } else {
    throw InputError(T.Source + ": neither a flash image, a firmware volume nor an FFS file (no volume signature "
                     "\"_FVH\" in it, and its first bytes are no FFS file header with a valid checksum)");
  }
  return T;
}

std::vector<std::string> AllProblems(const Tree &T) {
  std::vector<std::string> Out;
  CollectProblems(T.Root, T.Source, Out);
  return Out;
}

}  // namespace fw
