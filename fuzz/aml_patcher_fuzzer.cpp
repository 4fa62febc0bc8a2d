// The AML named-integer patcher against a byte-by-byte reference written
// here from the patcher's rules: the same search result, the same status,
// and after a patch the same bytes, for random regions, names and values.
//
// Input: [0] name length (mod 5), [1..4] name characters, [5..12] value
// (little-endian), [13..14] the two bytes in front of the region, the rest
// the region. The region sits at offset 2 of a buffer of exactly 2 + size
// bytes, so any read or write past either end is caught.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Library/AmlPatchLib.h"
#include "binding/Status.h"

namespace {

constexpr size_t kFront = 2;  // readable bytes in front of the region
constexpr size_t kHeader = 13;

struct Input {
  char Name[5] = {};
  uint64_t Value = 0;
  const uint8_t *Buffer = nullptr;  // kFront bytes, then the region
  size_t RegionSize = 0;
};

struct Reference {
  EFI_STATUS Status = status::kNotFound;
  size_t DataObject = 0;  // offset in the region when found
};

// The key: "____" with the name's characters (up to its NUL) over its start.
void Key(const char *Name, uint8_t Out[4]) {
  std::memset(Out, '_', 4);
  for (size_t I = 0; I < 4 && Name[I] != '\0'; I++) Out[I] = static_cast<uint8_t>(Name[I]);
}

// Candidates at offsets 0..size-4, one at a time; a hit counts behind a
// NameOp, itself in front of one optional root or parent prefix; after a
// rejected hit at P the search resumes at P + 4.
Reference Find(const uint8_t *Region, size_t Size, const char *Name) {
  uint8_t K[4];
  Key(Name, K);
  size_t P = 0;
  while (Size >= 4 && P <= Size - 4) {
    if (std::memcmp(Region + P, K, 4) != 0) {
      P++;
      continue;
    }
    // Offsets relative to the region; -1 and -2 lie in the front bytes.
    const long Start = (Region[static_cast<long>(P) - 1] == 0x5C || Region[static_cast<long>(P) - 1] == 0x5E)
                           ? static_cast<long>(P) - 1
                           : static_cast<long>(P);
    if (Region[Start - 1] == 0x08) return {status::kSuccess, P + 4};
    P += 4;
  }
  return {status::kNotFound, 0};
}

// Applies the patch to Region (of Size bytes) the way the rules say.
EFI_STATUS Patch(uint8_t *Region, size_t Size, const char *Name, uint64_t Value) {
  const Reference Hit = Find(Region, Size, Name);
  if (Hit.Status != status::kSuccess) return Hit.Status;
  if (Hit.DataObject >= Size) return status::kInvalidParameter;
  const uint8_t Encoding = Region[Hit.DataObject];
  size_t Width;
  switch (Encoding) {
    case 0x00:
    case 0x01:
      if (Value > 1) return status::kInvalidParameter;
      Region[Hit.DataObject] = static_cast<uint8_t>(Value);
      return status::kSuccess;
    case 0x0A: Width = 1; break;
    case 0x0B: Width = 2; break;
    case 0x0C: Width = 4; break;
    case 0x0E: Width = 8; break;
    default: return status::kInvalidParameter;
  }
  if (Hit.DataObject + 1 + Width > Size) return status::kInvalidParameter;
  for (size_t I = 0; I < Width; I++) Region[Hit.DataObject + 1 + I] = static_cast<uint8_t>(Value >> (8 * I));
  return status::kSuccess;
}

[[noreturn]] void Mismatch(const char *What, const Input &In, unsigned long long Got, unsigned long long Want) {
  std::fprintf(stderr, "aml patcher: %s: got 0x%llX, the rules give 0x%llX (name \"%s\", value 0x%llX, region %zu bytes)\n",
               What, Got, Want, In.Name, static_cast<unsigned long long>(In.Value), In.RegionSize);
  std::abort();
}

std::unique_ptr<uint8_t[]> Copy(const Input &In) {
  auto Buffer = std::make_unique<uint8_t[]>(kFront + In.RegionSize);
  std::memcpy(Buffer.get(), In.Buffer, kFront + In.RegionSize);
  return Buffer;
}

void CheckFind(const Input &In) {
  auto Buffer = Copy(In);
  uint8_t *Region = Buffer.get() + kFront;
  const Reference Want = Find(In.Buffer + kFront, In.RegionSize, In.Name);
  UINT8 *DataObject = nullptr;
  const EFI_STATUS Got = FindAmlNameObject(Region, In.RegionSize, In.Name, &DataObject);
  if (Got != Want.Status) Mismatch("FindAmlNameObject status", In, Got, Want.Status);
  if (Got == status::kSuccess && DataObject != Region + Want.DataObject) {
    Mismatch("data object offset", In, static_cast<unsigned long long>(DataObject - Region), Want.DataObject);
  }
  if (std::memcmp(Buffer.get(), In.Buffer, kFront + In.RegionSize) != 0) Mismatch("the search wrote", In, 1, 0);
}

void CheckPatch(const Input &In) {
  auto Buffer = Copy(In);
  auto Expected = Copy(In);
  const EFI_STATUS Want = Patch(Expected.get() + kFront, In.RegionSize, In.Name, In.Value);
  const EFI_STATUS Got = PatchAmlNameInteger(Buffer.get() + kFront, In.RegionSize, In.Name, In.Value);
  if (Got != Want) Mismatch("PatchAmlNameInteger status", In, Got, Want);
  for (size_t I = 0; I < kFront + In.RegionSize; I++) {
    if (Buffer[I] != Expected[I]) {
      Mismatch("byte after the patch", In, Buffer[I], Expected[I]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < kHeader + kFront) return 0;
  Input In;
  const size_t Length = Data[0] % 5;
  std::memcpy(In.Name, Data + 1, Length);
  std::memcpy(&In.Value, Data + 5, sizeof In.Value);
  In.Buffer = Data + kHeader;
  In.RegionSize = Size - kHeader - kFront;
  CheckFind(In);
  CheckPatch(In);
  // The values a caller passes most often: 0 and 1 (ZeroOp/OneOp), a 32-bit window.
  for (uint64_t Value : {uint64_t{0}, uint64_t{1}, uint64_t{0xFD800000}}) {
    In.Value = Value;
    CheckPatch(In);
  }
  return 0;
}
