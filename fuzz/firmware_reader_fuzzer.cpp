// The firmware reader on arbitrary bytes: it refuses them as no firmware or
// gives a tree in which every node lies inside the content of the node that
// holds it, after the node before it. Where the tree has no problem, inserting
// a small file into each named FFS volume either is refused or gives an image
// of the same size that reads back without a problem (the library checks the
// last; a failure there throws std::logic_error, which ends the run).
#include <cstdio>
#include <cstdlib>

#include "firmware/FfsWriter.h"
#include "firmware/FirmwareErrors.h"
#include "firmware/Insert.h"
#include "firmware/Tree.h"

namespace {

[[noreturn]] void Fail(const char *What, const fw::Node &N) {
  std::fprintf(stderr, "firmware reader: %s: %s at 0x%llX, size 0x%llX\n", What, fw::NodeLabel(N).c_str(),
               static_cast<unsigned long long>(N.Offset), static_cast<unsigned long long>(N.Size));
  std::abort();
}

void CheckNode(const fw::Node &N) {
  if (N.HeaderSize > N.Size && !N.Decoded) Fail("header larger than the node", N);
  const uint64_t Content = N.Decoded ? N.Decoded->size() : N.Size - N.HeaderSize;
  uint64_t End = 0;
  for (const fw::Node &Child : N.Children) {
    if (Child.Offset < End) Fail("a node before the end of the one before it", Child);
    if (Child.Offset + Child.Size > Content) Fail("a node past the end of its container's content", Child);
    End = Child.Offset + Child.Size;
    CheckNode(Child);
  }
}

fw::Bytes SmallDriverFile() {
  fw::DriverFile F;
  F.Name = *fw::Guid::Parse("C0FFEE00-1234-4567-89AB-CDEF01234567");
  F.Depex = {0x06, 0x08};
  F.Pe32 = {'M', 'Z', 0, 0};
  F.UiName = "Fuzz";
  return fw::MakeDriverFile(F);
}

void CollectNamedVolumes(const fw::Node &N, std::vector<fw::Guid> &Out) {
  if (N.Kind == fw::NodeKind::Volume && N.Volume.Name && N.Volume.KnownFileSystem) Out.push_back(*N.Volume.Name);
  for (const fw::Node &Child : N.Children) CollectNamedVolumes(Child, Out);
}

void TryInserts(const fw::Tree &T, fw::ByteView Data) {
  std::vector<fw::Guid> Names;
  CollectNamedVolumes(T.Root, Names);
  const std::vector<fw::FfsInput> Files = {{"fuzz.ffs", SmallDriverFile()}};
  for (const fw::Guid &Name : Names) {
    try {
      const fw::InsertResult R = fw::InsertFiles(T, Data, Files, {Name, false});
      if (R.Image.size() != Data.size()) Fail("the image changed size", T.Root);
    } catch (const fw::Refusal &) {
    } catch (const fw::InputError &) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const fw::ByteView Bytes(Data, Size);
  fw::Tree T;
  try {
    T = fw::ReadFirmware("fuzz input", Bytes);
  } catch (const fw::InputError &) {
    return 0;
  }
  CheckNode(T.Root);
  if (fw::AllProblems(T).empty()) TryInserts(T, Bytes);
  return 0;
}
