// The debug print service the driver's messages go to: each message is
// formatted as the platform's print service formats it and written to the
// debug console as "DXH msg <level> <text>".
#pragma once

#include "HarnessEfi.h"

namespace harness {

EFI_STATUS InstallDebugPrintService();

// Formats Format with the MS x64 argument list into Out (always terminated;
// cut at Size - 1 characters); returns the length written.
UINTN FormatMessage(const CHAR8 *Format, VA_LIST Marker, CHAR8 *Out, UINTN Size);

}  // namespace harness
