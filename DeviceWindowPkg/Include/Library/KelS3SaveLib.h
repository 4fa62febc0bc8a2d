// The S3 save library: the shared S3 save table and its private record.
#pragma once

#include "KelS3Lib.h"
#include "uefi/UefiSpec.h"

extern "C" {
extern KelS3LibPrivateData *mKelS3LibPrivateData;
extern EFI_EVENT mKelS3SaveBootScriptLockEvent;
extern EFI_EVENT mKelS3SaveCloseTableEvent;

/**
  Joins the S3 record another image published, or creates and publishes it
  with its BootScriptLock and CloseTable events; then creates and publishes
  the table unless one is published. Stops the machine when the configuration
  space window is disabled or a record or event cannot be made.

  @retval EFI_SUCCESS           The record (and table) are published.
  @retval EFI_OUT_OF_RESOURCES  The record or the table could not be allocated.
  @retval EFI_UNSUPPORTED       An event could not be created.
**/
EFI_STATUS KelS3SaveLibConstructor(VOID);

/**
  Closes the library's events that are still open; a failed close stops the
  machine.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS KelS3SaveLibDestructor(VOID);

/**
  DxeSmmReadyToLock notification: marks the record locked and closes its event
  once the protocol is installed and a record exists.

  @param[in] Event    The notification's event.
  @param[in] Context  Not used.
**/
VOID EFIAPI KelS3SaveBootScriptLockCallBack(EFI_EVENT Event, VOID *Context);

/**
  Ready-to-boot notification: closes its event; validates the table, writes
  its end marker, hands it to SMM, marks the record closed and frees the
  table, once per record.

  @param[in] Event    The notification's event.
  @param[in] Context  Not used.
**/
VOID EFIAPI KelS3SaveCloseTableCallBack(EFI_EVENT Event, VOID *Context);

/**
  Tests the published table's signature and boundary marker; a
  failed test stops the machine, and where the stop is taken over the test is
  made once more.

  @retval KEL_S3_VALIDATE_OK    The table passed.
  @retval KEL_S3_VALIDATE_FAIL  A test failed twice.
**/
UINT32 KelS3LibValidateTable(VOID);
}
