// Device window publication: entry, window table, GCD reservation, DSDT
// locator, AML patcher and the ready-to-boot notifications.
#pragma once

#include "Library/BaseLib.h"
#include "MmioWindowTable.h"
#include "uefi/Pi/DxeServices.h"
#include "uefi/UefiSpec.h"

// The register path's processors: this signature (under
// PROCESSOR_SIGNATURE_MASK) and these EBX bits.
#define DEVICE_WINDOW_REGISTER_PATH_EAX 0x00660F00u
#define DEVICE_WINDOW_REGISTER_PATH_EBX_MASK 0xF0000000u
#define DEVICE_WINDOW_REGISTER_PATH_EBX 0x20000000u

// Fields of an installed ACPI table, which carries no alignment promise.
inline UINT32 ReadTable32(const VOID *Table, UINTN Offset) {
  return ReadUnaligned32((const UINT32 *)((const UINT8 *)Table + Offset));
}
inline UINT64 ReadTable64(const VOID *Table, UINTN Offset) {
  return ReadUnaligned64((const UINT64 *)((const UINT8 *)Table + Offset));
}

extern "C" {
// Tables recorded by the entry for the driver's own code.
extern EFI_SYSTEM_TABLE *mDeviceWindowSystemTable;
extern EFI_BOOT_SERVICES *mDeviceWindowBootServices;
extern EFI_EVENT mDeviceWindowReadyToBootEvent;

extern MmioWindowEntry mMmioWindowTable[2];
extern UINT64 mMmioWindowCount;
extern DXE_SERVICES *mReserveDxeServices;

EFI_STATUS EFIAPI DeviceWindowEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

EFI_STATUS FillMmioWindowTable(EFI_HANDLE ImageHandle);
BOOLEAN ReadDeviceWindowBase(UINT32 *WindowBase);
EFI_STATUS ReserveMmioWindows(EFI_HANDLE ImageHandle);

EFI_STATUS LocateDsdt(VOID **Dsdt);
EFI_STATUS FindAmlNameObject(const UINT8 *Region, UINTN RegionSize, const CHAR8 *Name, UINT8 **DataObject);
EFI_STATUS PatchAmlNameInteger(UINT8 *Region, UINTN RegionSize, const CHAR8 *Name, UINT64 Value);

// The four window values into a DSDT (TRUE when anything was written), and
// the checksum byte set so that the table's Length bytes sum to zero.
BOOLEAN PublishDsdtWindows(VOID *Dsdt, const UINT32 Values[4]);
VOID UpdateTableChecksum(VOID *Table);

VOID EFIAPI PublishRegisterWindowCallBack(EFI_EVENT Event, VOID *Context);
VOID EFIAPI PublishWindowTableCallBack(EFI_EVENT Event, VOID *Context);
}
