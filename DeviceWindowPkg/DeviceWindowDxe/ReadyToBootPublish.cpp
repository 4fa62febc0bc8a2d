// The ready-to-boot notifications that publish the device windows in the
// DSDT's named integers XMWA, LENA, XMWB and LENB, once per boot.
#include "DeviceWindow.h"

#include "Library/BaseLib.h"
#include "uefi/IndustryStandard/Acpi.h"

#define PUBLISH_REGISTER_WINDOW_LENGTH 0x100000u

namespace {

const CHAR8 kWindowNames[4][5] = {"XMWA", "LENA", "XMWB", "LENB"};

VOID PublishAndClose(EFI_EVENT Event, const UINT32 Values[4]) {
  VOID *Dsdt = NULL;
  if (!EFI_ERROR(LocateDsdt(&Dsdt)) && PublishDsdtWindows(Dsdt, Values)) {
    UpdateTableChecksum(Dsdt);
  }
  mDeviceWindowBootServices->CloseEvent(Event);
}

}  // namespace

// Writes the four values, in name order, into the body behind the table
// header. A name is patched only while the table still reads "DSDT"; a name
// the patcher does not find or refuses keeps its value, and the others are
// still patched. TRUE when at least one patch wrote the table.
extern "C" BOOLEAN PublishDsdtWindows(VOID *Dsdt, const UINT32 Values[4]) {
  BOOLEAN Patched = FALSE;
  for (UINTN Index = 0; Index < 4; Index++) {
    if (ReadTable32(Dsdt, offsetof(EFI_ACPI_DESCRIPTION_HEADER, Signature)) !=
        EFI_ACPI_1_0_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE) {
      continue;
    }
    UINT32 Length = ReadTable32(Dsdt, offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length));
    UINTN BodySize = Length > EFI_ACPI_HEADER_SIZE ? Length - EFI_ACPI_HEADER_SIZE : 0;
    if (PatchAmlNameInteger((UINT8 *)Dsdt + EFI_ACPI_HEADER_SIZE, BodySize, kWindowNames[Index], Values[Index]) ==
        EFI_SUCCESS) {
      Patched = TRUE;
    }
  }
  return Patched;
}

// The checksum byte counts in the table's sum, so adding the complement of
// the sum to it makes the Length bytes sum to zero and leaves every other
// byte as it was.
extern "C" VOID UpdateTableChecksum(VOID *Table) {
  UINT8 *Checksum = (UINT8 *)Table + offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum);
  *Checksum = (UINT8)(*Checksum + CalculateCheckSum8((const UINT8 *)Table, ReadTable32(Table, offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length))));
}

extern "C" VOID EFIAPI PublishRegisterWindowCallBack(EFI_EVENT Event, VOID *Context) {
  (VOID)Context;
  UINT32 Base = 0;
  if (!ReadDeviceWindowBase(&Base)) {
    mDeviceWindowBootServices->CloseEvent(Event);
    return;
  }
  const UINT32 Values[4] = {Base, PUBLISH_REGISTER_WINDOW_LENGTH, 0, 0};
  PublishAndClose(Event, Values);
}

extern "C" VOID EFIAPI PublishWindowTableCallBack(EFI_EVENT Event, VOID *Context) {
  (VOID)Context;
  const UINT32 Values[4] = {(UINT32)mMmioWindowTable[0].Base, (UINT32)mMmioWindowTable[0].Length,
                            (UINT32)mMmioWindowTable[1].Base, (UINT32)mMmioWindowTable[1].Length};
  PublishAndClose(Event, Values);
}
