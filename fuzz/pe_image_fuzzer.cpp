// The PE32+ loader on arbitrary bytes: parsing never crashes; an accepted
// image describes itself consistently (sections inside the image and apart,
// the entry in code, every fix-up inside the image), and placing it into a
// buffer of exactly its reported size succeeds, stays in bounds and gives
// the bytes a reference placement written here gives, at its own base and
// at a second address.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "support/PeImage.h"

namespace {

// Images above this size are parsed and checked but not placed.
constexpr uint32_t kMaxPlacedSize = 16u << 20;
constexpr uint64_t kSecondBase = 0x7F000000;

[[noreturn]] void Fail(const char *What, unsigned long long A = 0, unsigned long long B = 0) {
  std::fprintf(stderr, "pe image: %s (0x%llX, 0x%llX)\n", What, A, B);
  std::abort();
}

void CheckDescription(const support::PeImage &Image) {
  if (Image.SizeOfImage == 0 || Image.SizeOfHeaders > Image.SizeOfImage) Fail("sizes", Image.SizeOfHeaders, Image.SizeOfImage);
  bool EntryInCode = false;
  for (size_t I = 0; I < Image.Sections.size(); I++) {
    const support::PeSection &S = Image.Sections[I];
    const uint64_t End = uint64_t{S.VirtualAddress} + S.LoadedSize();
    if (S.VirtualAddress < Image.SizeOfHeaders || End > Image.SizeOfImage) Fail("section outside the image", S.VirtualAddress, End);
    for (size_t J = 0; J < I; J++) {
      const support::PeSection &T = Image.Sections[J];
      const uint64_t TEnd = uint64_t{T.VirtualAddress} + T.LoadedSize();
      if (S.VirtualAddress < TEnd && T.VirtualAddress < End) Fail("sections overlap", S.VirtualAddress, T.VirtualAddress);
    }
    EntryInCode |= S.IsCode() && Image.EntryRva >= S.VirtualAddress && Image.EntryRva < End;
  }
  if (!EntryInCode) Fail("entry outside code", Image.EntryRva);
  for (uint32_t Rva : Image.Dir64Fixups) {
    if (Rva < Image.SizeOfHeaders || uint64_t{Rva} + 8 > Image.SizeOfImage) Fail("fix-up outside the image", Rva);
  }
}

// Headers, then each section's file bytes (as many as it has and holds),
// zeros elsewhere, then each DIR64 fix-up adds the distance, in file order.
std::vector<uint8_t> ReferencePlacement(const support::PeImage &Image, std::span<const uint8_t> File, uint64_t Load) {
  std::vector<uint8_t> Out(Image.SizeOfImage, 0);
  std::memcpy(Out.data(), File.data(), Image.SizeOfHeaders);
  for (const support::PeSection &S : Image.Sections) {
    const uint32_t Count = S.RawSize < S.LoadedSize() ? S.RawSize : S.LoadedSize();
    for (uint32_t I = 0; I < Count; I++) Out[S.VirtualAddress + I] = File[S.RawOffset + I];
  }
  for (uint32_t Rva : Image.Dir64Fixups) {
    uint64_t Value = 0;
    for (int I = 7; I >= 0; I--) Value = (Value << 8) | Out[Rva + I];
    Value += Load - Image.ImageBase;
    for (int I = 0; I < 8; I++) Out[Rva + I] = static_cast<uint8_t>(Value >> (8 * I));
  }
  return Out;
}

void CheckPlacement(const support::PeImage &Image, std::span<const uint8_t> File, uint64_t Load) {
  // Exactly SizeOfImage bytes on the heap: a write past it is caught.
  auto Memory = std::make_unique<uint8_t[]>(Image.SizeOfImage);
  std::memset(Memory.get(), 0xA5, Image.SizeOfImage);
  auto Placed = support::PlacePeImage(Image, File, std::span<uint8_t>(Memory.get(), Image.SizeOfImage), Load);
  if (!Placed) {
    std::fprintf(stderr, "pe image: refused to place an accepted image: %s\n", Placed.Message().c_str());
    std::abort();
  }
  if (Placed->Base != Load || Placed->Size != Image.SizeOfImage || Placed->Entry != Load + Image.EntryRva) {
    Fail("placed base, size or entry", Placed->Base, Placed->Entry);
  }
  size_t Code = 0;
  for (const support::PeSection &S : Image.Sections) {
    if (!S.IsCode()) continue;
    if (Code >= Placed->Code.size() || Placed->Code[Code].Begin != Load + S.VirtualAddress ||
        Placed->Code[Code].End != Load + S.VirtualAddress + S.LoadedSize()) {
      Fail("code range", Load + S.VirtualAddress, Code);
    }
    Code++;
  }
  if (Code != Placed->Code.size()) Fail("code range count", Placed->Code.size(), Code);
  const std::vector<uint8_t> Want = ReferencePlacement(Image, File, Load);
  for (size_t I = 0; I < Want.size(); I++) {
    if (Memory[I] != Want[I]) Fail("placed byte differs from the reference at RVA", I, Memory[I]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::span<const uint8_t> File(Data, Size);
  auto Image = support::ParsePeImage(File);
  if (!Image) {
    if (Image.Message().empty()) Fail("refused without a message");
    return 0;
  }
  CheckDescription(*Image);
  if (Image->SizeOfImage > kMaxPlacedSize) return 0;
  CheckPlacement(*Image, File, Image->ImageBase);
  if (!Image->RelocsStripped()) CheckPlacement(*Image, File, kSecondBase);
  return 0;
}
