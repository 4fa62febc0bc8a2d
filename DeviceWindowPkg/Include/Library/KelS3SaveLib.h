// The S3 save library: the shared S3 save table and its private record.
#pragma once

#include "KelS3Lib.h"
#include "uefi/UefiSpec.h"

extern "C" {
extern KelS3LibPrivateData *mKelS3LibPrivateData;
extern EFI_EVENT mKelS3SaveBootScriptLockEvent;
extern EFI_EVENT mKelS3SaveCloseTableEvent;

EFI_STATUS KelS3SaveLibConstructor(VOID);
EFI_STATUS KelS3SaveLibDestructor(VOID);
VOID EFIAPI KelS3SaveBootScriptLockCallBack(EFI_EVENT Event, VOID *Context);
VOID EFIAPI KelS3SaveCloseTableCallBack(EFI_EVENT Event, VOID *Context);
UINT32 KelS3LibValidateTable(VOID);
}
