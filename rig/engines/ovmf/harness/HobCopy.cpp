/*
 * Builds a second HOB list in pool memory, the firmware's HOBs first and the scenario's after
 * them, and switches the configuration table between the two lists. PrepareHobCopy has to run
 * first, since it sets the two pointers that publishing and restoring use; while its pointer is
 * null, each of those returns not-ready. The firmware's list is only read, and the copy is kept,
 * so the pair can be repeated for each image.
 */
#include "HobCopy.h"

#include "Console.h"
#include "uefi/Pi/Hob.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace harness {

namespace {

const EFI_GUID kHobListGuid = binding::kHobListGuid;
// 16 MiB: the walk gives up here if no end HOB has turned up.
constexpr UINTN kWalkLimit = 1u << 24;

VOID *mOriginal = nullptr;
UINT8 *mCopy = nullptr;

// Bytes before the end-of-list HOB; 0 when the walk finds no sound end.
UINTN BytesBeforeEnd(const UINT8 *List) {
  UINTN Offset = 0;
  while (Offset < kWalkLimit) {
    EFI_HOB_GENERIC_HEADER Header;
    CopyBytes(&Header, List + Offset, sizeof Header);
    if (Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return Offset;
    // A length of 0 would keep the walk on the same HOB until forever, and one that is no multiple
    // of 8 would break the alignment HOBs must have.
    if (Header.HobLength < sizeof Header || Header.HobLength % 8 != 0) return 0;
    Offset += Header.HobLength;
  }
  return 0;
}

// Whether the list already carries a GUID HOB of this one's name: such a HOB
// of the scenario is the firmware's own, which stands.
bool FirmwareHasGuidHob(const UINT8 *List, UINTN Bytes, const Span &Hob) {
  constexpr UINTN kNameEnd = sizeof(EFI_HOB_GENERIC_HEADER) + sizeof(EFI_GUID);
  EFI_HOB_GENERIC_HEADER Header;
  if (Hob.Length < kNameEnd) return false;
  CopyBytes(&Header, Hob.Data, sizeof Header);
  if (Header.HobType != EFI_HOB_TYPE_GUID_EXTENSION) return false;
  EFI_GUID Name, Other;
  CopyBytes(&Name, Hob.Data + sizeof Header, sizeof Name);
  // Bytes is the result of BytesBeforeEnd, which has checked each length on the way, so every step
  // moves forward and the loop stops right at the end HOB.
  for (UINTN Offset = 0; Offset < Bytes; Offset += Header.HobLength) {
    CopyBytes(&Header, List + Offset, sizeof Header);
    if (Header.HobType != EFI_HOB_TYPE_GUID_EXTENSION || Header.HobLength < kNameEnd) continue;
    CopyBytes(&Other, List + Offset + sizeof Header, sizeof Other);
    if (SameGuid(Name, Other)) return true;
  }
  return false;
}

}  // namespace

const char *PrepareHobCopy(const Input &In) {
  mOriginal = FindConfigurationTable(kHobListGuid);
  if (mOriginal == nullptr) return "the firmware publishes no HOB list";
  const UINTN Before = BytesBeforeEnd(static_cast<const UINT8 *>(mOriginal));
  if (Before == 0) return "the firmware's HOB list has no sound end";
  const auto *Original = static_cast<const UINT8 *>(mOriginal);
  UINTN Added = 0, Skipped = 0;
  // Counts the HOBs that may be skipped below too, so the sum is an upper bound: with HOBs of 48
  // and 32 bytes and the first skipped, 80 bytes are reserved and 32 used.
  for (UINTN Index = 0; Index < In.HobCount; Index++) Added += In.Hobs[Index].Length;
  mCopy = static_cast<UINT8 *>(AllocateZeroed(Before + Added + sizeof(EFI_HOB_GENERIC_HEADER)));
  if (mCopy == nullptr) return "no pool for the HOB list copy";
  CopyBytes(mCopy, mOriginal, Before);
  UINTN Offset = Before;
  for (UINTN Index = 0; Index < In.HobCount; Index++) {
    // Compared with the firmware's HOBs only, so two scenario HOBs of the same name are both
    // added.
    if (FirmwareHasGuidHob(Original, Before, In.Hobs[Index])) {
      Skipped++;
      continue;
    }
    CopyBytes(mCopy + Offset, In.Hobs[Index].Data, In.Hobs[Index].Length);
    Offset += In.Hobs[Index].Length;
  }
  // Before excludes the firmware's end HOB, so the copy needs its own after the last HOB added.
  const EFI_HOB_GENERIC_HEADER End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  CopyBytes(mCopy + Offset, &End, sizeof End);
  Emit(out::HobCopy{reinterpret_cast<UINT64>(mOriginal), reinterpret_cast<UINT64>(mCopy), Before, Offset - Before,
                    Skipped});
  return nullptr;
}

EFI_STATUS PublishHobCopy() {
  return mCopy != nullptr ? gBs->InstallConfigurationTable(&kHobListGuid, mCopy) : status::kNotReady;
}

EFI_STATUS RestoreHobList() {
  return mOriginal != nullptr ? gBs->InstallConfigurationTable(&kHobListGuid, mOriginal) : status::kNotReady;
}

}  // namespace harness
