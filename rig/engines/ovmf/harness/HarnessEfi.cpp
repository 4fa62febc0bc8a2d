/*
 * Holds the firmware table pointers the harness shares, and helpers over them. The pointers start
 * out NULL, so the entry must set gSt before a configuration table is looked up and gBs before
 * pool is allocated.
 */
#include "HarnessEfi.h"

namespace harness {

EFI_SYSTEM_TABLE *gSt = nullptr;
EFI_BOOT_SERVICES *gBs = nullptr;
EFI_HANDLE gHarnessImage = nullptr;

// Compares all 16 bytes, so padding or field order plays no part.
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  const auto *X = reinterpret_cast<const UINT8 *>(&A);
  const auto *Y = reinterpret_cast<const UINT8 *>(&B);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (X[Index] != Y[Index]) return false;
  }
  return true;
}

VOID *FindConfigurationTable(const EFI_GUID &Guid) {
  for (UINTN Index = 0; Index < gSt->NumberOfTableEntries; Index++) {
    if (SameGuid(gSt->ConfigurationTable[Index].VendorGuid, Guid)) return gSt->ConfigurationTable[Index].VendorTable;
  }
  return nullptr;
}

VOID *AllocateZeroed(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBs->AllocatePool(EfiBootServicesData, Size, &Buffer))) return nullptr;
  gBs->SetMem(Buffer, Size, 0);
  return Buffer;
}

// Copies from the lowest byte up, so where the ranges overlap, Destination must not lie above
// Source.
void CopyBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  auto *D = static_cast<UINT8 *>(Destination);
  const auto *S = static_cast<const UINT8 *>(Source);
  for (UINTN Index = 0; Index < Length; Index++) D[Index] = S[Index];
}

}  // namespace harness
