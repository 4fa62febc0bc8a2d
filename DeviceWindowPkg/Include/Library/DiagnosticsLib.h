// Debug print through the platform's print service, and the fatal stop.
#pragma once

#include "uefi/UefiBaseType.h"

extern "C" {
EFI_STATUS EFIAPI DebugPrint(UINT64 ErrorLevel, const CHAR8 *Format, ...);
BOOLEAN FatalHalt(UINT32 StopCode);
UINT16 QueryHaltIntercept(UINT32 StopCode);
UINT64 GetCoreClockFrequency(VOID);
}
