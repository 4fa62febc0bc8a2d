// The platform's debug print service (gDebugPrintProtocolGuid): one function
// printing a format with its argument list at an error level.
#pragma once

#include "DeviceWindowGuids.h"
#include "uefi/UefiBaseType.h"

struct DebugPrintProtocol {
  UINTN(EFIAPI *Print)(UINT64 ErrorLevel, const CHAR8 *Format, VA_LIST Marker);
};
static_assert(sizeof(DebugPrintProtocol) == 8, "DebugPrintProtocol");
