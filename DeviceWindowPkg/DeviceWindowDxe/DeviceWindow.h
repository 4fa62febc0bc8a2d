// Device window publication: entry, window table, GCD reservation, DSDT
// locator and the ready-to-boot notifications (the AML patcher is
// AmlPatchLib's).
#pragma once

#include "Library/BaseLib.h"
#include "MmioWindowTable.h"
#include "RegisterPath.h"
#include "uefi/Pi/DxeServices.h"
#include "uefi/UefiSpec.h"

// Fields of an installed ACPI table, which carries no alignment promise.
DW_HELPER UINT32 ReadTable32(const VOID *Table, UINTN Offset) {
  return ReadUnaligned32((const UINT32 *)((const UINT8 *)Table + Offset));
}
DW_HELPER UINT64 ReadTable64(const VOID *Table, UINTN Offset) {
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

/**
  The image entry: starts the libraries, takes the register path or fills and
  reserves the window table (table path), and registers the path's
  ready-to-boot publication.

  @param[in] ImageHandle  This image's handle, the owner of the reserved windows.
  @param[in] SystemTable  The system table.

  @retval EFI_SUCCESS  The publication is registered (whatever the reservation answered).
  @return              The status of a failed CreateEventEx; the S3 save library's
                       destructor has run.
**/
EFI_STATUS EFIAPI DeviceWindowEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/**
  Fills window A and window B from the window source buffer (when present and
  long enough), drops window B when it has no length, and reserves the windows.

  @param[in] ImageHandle  The owner of the reserved windows.

  @return  The status of ReserveMmioWindows.
**/
EFI_STATUS FillMmioWindowTable(EFI_HANDLE ImageHandle);

/**
  Reads window A's base from the device register of the processor's register
  block, masked to 1 MiB.

  @param[out] WindowBase  The base; 0 when the register holds none.

  @retval TRUE   The register holds a base.
  @retval FALSE  The masked register is 0.
**/
BOOLEAN ReadDeviceWindowBase(UINT32 *WindowBase);

/**
  Adds and allocates the live entries of the window table in the GCD memory or
  I/O map, owned by ImageHandle, makes the memory span uncached where every
  memory window asks for it, and sets each memory window's attributes (one
  fallback attempt). The DXE services table is found once and kept.

  @param[in] ImageHandle  The owner of the allocations.

  @retval EFI_SUCCESS            Every step succeeded.
  @retval EFI_INVALID_PARAMETER  No system table has been recorded.
  @retval EFI_NOT_AVAILABLE_YET  The configuration table holds no DXE services table.
  @return                        The status of the descriptor query or allocation
                                 that ended the reservation, or of the last
                                 attribute setting.
**/
EFI_STATUS ReserveMmioWindows(EFI_HANDLE ImageHandle);

/**
  Finds the DSDT through the ACPI SDT service: the FADT's 64-bit X_DSDT where
  a 2.0-4.0 FADT gives one, else the 32-bit DSDT of a 1.0B FADT.

  @param[out] Dsdt  The DSDT's address; untouched on failure.

  @retval EFI_SUCCESS            *Dsdt is set.
  @retval EFI_NOT_AVAILABLE_YET  No ACPI SDT service is installed.
  @return                        The status that ended the table walk (EFI_NOT_FOUND
                                 from the service) when no FADT names a DSDT.
**/
EFI_STATUS LocateDsdt(VOID **Dsdt);

/**
  Ready-to-boot notification of the register path: publishes window A from the
  device register with a length of 1 MiB (window B empty), or nothing when the
  register holds no base, and closes its event.

  @param[in] Event    The notification's event, closed here.
  @param[in] Context  Not used.
**/
VOID EFIAPI PublishRegisterWindowCallBack(EFI_EVENT Event, VOID *Context);

/**
  Ready-to-boot notification of the table path: publishes the window table's
  two windows and closes its event.

  @param[in] Event    The notification's event, closed here.
  @param[in] Context  Not used.
**/
VOID EFIAPI PublishWindowTableCallBack(EFI_EVENT Event, VOID *Context);
}
