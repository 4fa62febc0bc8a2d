// GUIDs this driver defines or consumes beyond the UEFI and PI ones.
#pragma once

#include "uefi/UefiBaseType.h"

// Pairs brace initialisers for GUID values with extern declarations of constants. The macros can
// only initialise an EFI_GUID; code that needs an address, as a LocateProtocol call does, uses the
// constants.
#define HEAP_BUFFER_LIST_PROTOCOL_GUID {0xaf62673d, 0xdeda, 0x43ae, {0x8f, 0x03, 0x9c, 0x2d, 0x89, 0xfd, 0x78, 0xda}}
#define FIRMWARE_HEAP_HOB_GUID {0xd97d161a, 0x16cd, 0x4ada, {0xb9, 0xf6, 0xae, 0xc3, 0xf9, 0xfc, 0xcc, 0x2c}}
#define DEBUG_PRINT_PROTOCOL_GUID {0x669ed5b1, 0x49a3, 0x4c59, {0x9d, 0x2d, 0x04, 0x32, 0xad, 0x6c, 0xdb, 0x61}}
#define KEL_S3_SAVE_SMM_HANDLER_GUID {0x5c4061f0, 0xd051, 0x4f43, {0xbc, 0x23, 0x5e, 0x5e, 0x89, 0xb3, 0xce, 0xc0}}
// No constant is declared below for this value, so a user has to initialise an EFI_GUID of its own
// from it.
#define SMM_CALL_PROXY_HEADER_GUID {0x28932a0f, 0x3784, 0x4791, {0xb3, 0x35, 0x33, 0x43, 0x49, 0xaf, 0xca, 0x1c}}

extern "C" {
extern const EFI_GUID gHeapBufferListProtocolGuid;
extern const EFI_GUID gFirmwareHeapHobGuid;
extern const EFI_GUID gDebugPrintProtocolGuid;
extern const EFI_GUID gKelS3SaveSmmHandlerGuid;
extern const EFI_GUID gEfiHobListGuid;
extern const EFI_GUID gEfiDxeServicesTableGuid;
extern const EFI_GUID gEfiAcpiSdtProtocolGuid;
extern const EFI_GUID gPcdProtocolGuid;
extern const EFI_GUID gEfiSmmCommunicationProtocolGuid;
extern const EFI_GUID gEfiDxeSmmReadyToLockProtocolGuid;
// CreateEventEx takes this as the event group whose signal runs the publication callback.
extern const EFI_GUID gEfiEventReadyToBootGuid;
}
