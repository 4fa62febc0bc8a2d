// DebugPrint: hands a message to the platform's debug print service, located
// anew on every call so that a service installed later is used from then on.
#include "Library/DiagnosticsLib.h"

#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/DebugPrint.h"

extern "C" EFI_STATUS EFIAPI DebugPrint(UINT64 ErrorLevel, const CHAR8 *Format, ...) {
  VOID *Interface = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gDebugPrintProtocolGuid, NULL, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  Status = ((DebugPrintProtocol *)Interface)->Print(ErrorLevel, Format, Marker);
  VA_END(Marker);
  return Status;
}
