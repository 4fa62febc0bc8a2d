// What every part of the stand-ins shares, in the harness application and in
// the rig's platform driver alike: the firmware's tables, set once by the
// image's entry, and small helpers over them; the firmware interfaces beyond
// the driver's are efi/UefiApplication.h.
#pragma once

#include "efi/UefiApplication.h"
#include "uefi/UefiSpec.h"
#include "uefi/Pi/DxeServices.h"
#include "uefi/Protocol/AcpiSdt.h"
#include "uefi/Protocol/PcdProtocol.h"

namespace harness {

// The tables every part uses, set once by the entry; gHarnessImage is the
// image that runs the stand-ins (the harness application or the platform driver).
extern EFI_SYSTEM_TABLE *gSt;
extern EFI_BOOT_SERVICES *gBs;
extern EFI_HANDLE gHarnessImage;

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);
// The configuration table entry under Guid (NULL when there is none).
VOID *FindConfigurationTable(const EFI_GUID &Guid);
// Pool of the boot-services data type; NULL when the firmware has none left.
VOID *AllocateZeroed(UINTN Size);
void CopyBytes(VOID *Destination, const VOID *Source, UINTN Length);

}  // namespace harness
