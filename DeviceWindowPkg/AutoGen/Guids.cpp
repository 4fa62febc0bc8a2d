// GUID values used by the driver and the libraries it carries.
#include "DeviceWindowGuids.h"
#include "uefi/Guids.h"

extern "C" {
// Gives storage to the GUIDs that DeviceWindowGuids.h declares, so code can pass their addresses
// to boot services and GUID comparisons. A namespace-scope const is local to its file in C++, even
// inside extern "C" braces; the included extern declarations make these visible to other files.
const EFI_GUID gHeapBufferListProtocolGuid = HEAP_BUFFER_LIST_PROTOCOL_GUID;
const EFI_GUID gFirmwareHeapHobGuid = FIRMWARE_HEAP_HOB_GUID;
const EFI_GUID gDebugPrintProtocolGuid = DEBUG_PRINT_PROTOCOL_GUID;
const EFI_GUID gKelS3SaveSmmHandlerGuid = KEL_S3_SAVE_SMM_HANDLER_GUID;
const EFI_GUID gEfiHobListGuid = EFI_HOB_LIST_GUID;
const EFI_GUID gEfiDxeServicesTableGuid = DXE_SERVICES_TABLE_GUID;
const EFI_GUID gEfiAcpiSdtProtocolGuid = EFI_ACPI_SDT_PROTOCOL_GUID;
const EFI_GUID gPcdProtocolGuid = PCD_PROTOCOL_GUID;
const EFI_GUID gEfiSmmCommunicationProtocolGuid = EFI_SMM_COMMUNICATION_PROTOCOL_GUID;
const EFI_GUID gEfiDxeSmmReadyToLockProtocolGuid = EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID;
const EFI_GUID gEfiEventReadyToBootGuid = EFI_EVENT_GROUP_READY_TO_BOOT;
}
