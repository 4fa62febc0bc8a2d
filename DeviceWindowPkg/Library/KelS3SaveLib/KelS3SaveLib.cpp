// The S3 save library's life in an image: the constructor that creates or
// joins the shared record and table, the BootScriptLock and CloseTable
// notifications, and the destructor.
#include "Library/KelS3SaveLib.h"

#include "Library/DiagnosticsLib.h"
#include "DeviceWindowGuids.h"
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/PcdLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiLib.h"
#include "StopCodes.h"
#include "uefi/Protocol/SmmCommunication.h"
#include "KelS3LibTable.h"

#define MSR_MMIO_CONFIG_BASE 0xC0010058u
#define MSR_MMIO_CONFIG_BASE_ENABLE 0x1ull
#define KEL_S3_SMM_MESSAGE_LENGTH sizeof(KelS3SaveSmmMessage)

extern "C" {

KelS3LibPrivateData *mKelS3LibPrivateData = NULL;
EFI_EVENT mKelS3SaveBootScriptLockEvent = NULL;
EFI_EVENT mKelS3SaveCloseTableEvent = NULL;

}  // extern "C"

// The record this image created. The BootScriptLock notification first runs
// while the constructor is still creating its event, before
// mKelS3LibPrivateData is set; it marks this record then.
static KelS3LibPrivateData *mKelS3CreatedPrivateData = NULL;

// Set once the BootScriptLock notification has closed its own event, so that
// the destructor does not close it again.
static BOOLEAN mKelS3SaveBootScriptLockEventClosed = FALSE;

static VOID CheckConfigSpaceWindow(VOID) {
  if ((AsmReadMsr64(MSR_MMIO_CONFIG_BASE) & MSR_MMIO_CONFIG_BASE_ENABLE) == 0) {
    FatalHalt(STOP_S3_MMCFG_DISABLED);
  }
}

static EFI_STATUS CreatePrivateData(KelS3LibPrivateData **Record) {
  DebugPrint(DEBUG_LEVEL_DEVICE_WINDOW, "KelS3LibPrivateData allocation\n");
  KelS3LibPrivateData *Created = (KelS3LibPrivateData *)AllocateRuntimeZeroPool(sizeof(KelS3LibPrivateData));
  if (Created == NULL) {
    // FatalHalt returns only where the stop is taken over: report and fail.
    FatalHalt(STOP_S3_PRIVATE_DATA_ALLOC);
    DebugPrint(DEBUG_LEVEL_DEVICE_WINDOW, "KelS3LibPrivateData allocate fail\n");
    return EFI_OUT_OF_RESOURCES;
  }
  *(volatile UINT16 *)&Created->Locked = 0;  // Locked and Closed in one store
  Created->Table = 0;
  PcdSet64S(PcdKelS3LibPrivateDataPtr, (UINT64)(UINTN)Created);
  mKelS3CreatedPrivateData = Created;
  *Record = Created;
  return EFI_SUCCESS;
}

static EFI_STATUS CreateEvents(VOID) {
  VOID *Registration = NULL;
  mKelS3SaveBootScriptLockEvent = EfiCreateProtocolNotifyEvent(
      &gEfiDxeSmmReadyToLockProtocolGuid, TPL_CALLBACK, KelS3SaveBootScriptLockCallBack, NULL, &Registration);
  if (mKelS3SaveBootScriptLockEvent == NULL) {
    FatalHalt(STOP_S3_LOCK_EVENT);
    DebugPrint(DEBUG_LEVEL_DEVICE_WINDOW, "KelS3SaveLib create BootScriptLock Event fail\n");
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, KelS3SaveCloseTableCallBack, NULL,
                                         &gEfiEventReadyToBootGuid, &mKelS3SaveCloseTableEvent);
  // Any status but EFI_SUCCESS stops; where the stop is taken over, only an
  // error fails the constructor (a warning still created the event).
  if (Status != EFI_SUCCESS) {
    FatalHalt(STOP_S3_CLOSE_EVENT);
    if (EFI_ERROR(Status)) {
      DebugPrint(DEBUG_LEVEL_DEVICE_WINDOW, "KelS3SaveLib create CloseTable Event fail\n");
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

// A request whose buffer size does not fit in 64 bits is refused like a
// failed allocation: nothing is published and the record keeps Table = 0.
static EFI_STATUS CreateTable(KelS3LibPrivateData *Record) {
  UINT64 Requested = PcdGet64(PcdKelS3LibTableSize);
  DebugPrint(DEBUG_LEVEL_DEVICE_WINDOW, "KelS3LibTableHeader buffer size = 0x%x\n", KelS3LibTableBytes(Requested));
  UINT64 BufferSize = 0;
  KelS3LibTableHeader *Table = NULL;
  if (KelS3LibTableBufferSize(Requested, &BufferSize)) {
    Table = (KelS3LibTableHeader *)AllocateRuntimeZeroPool((UINTN)BufferSize);
  }
  if (Table == NULL) {
    DebugPrint(DEBUG_LEVEL_DEVICE_WINDOW, "KelS3LibTableHeader allocate fail\n");
    return EFI_OUT_OF_RESOURCES;
  }
  PcdSet64S(PcdKelS3LibTablePtr, (UINT64)(UINTN)Table);
  Record->Table = (UINT64)(UINTN)Table;
  KelS3LibInitTableHeader(Table);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS KelS3SaveLibConstructor(VOID) {
  KelS3LibPrivateData *Record = (KelS3LibPrivateData *)(UINTN)PcdGet64(PcdKelS3LibPrivateDataPtr);
  CheckConfigSpaceWindow();
  if (Record == NULL) {
    EFI_STATUS Status = CreatePrivateData(&Record);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = CreateEvents();
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  mKelS3LibPrivateData = Record;
  if (PcdGet64(PcdKelS3LibTablePtr) != 0) {
    return EFI_SUCCESS;
  }
  return CreateTable(Record);
}

extern "C" VOID EFIAPI KelS3SaveBootScriptLockCallBack(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  VOID *Interface = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiDxeSmmReadyToLockProtocolGuid, NULL, &Interface))) {
    return;
  }
  KelS3LibPrivateData *Record = mKelS3LibPrivateData != NULL ? mKelS3LibPrivateData : mKelS3CreatedPrivateData;
  if (Record == NULL) {
    return;  // nothing to mark yet: keep the event for a later installation
  }
  if (Event != NULL) {
    gBS->CloseEvent(Event);
    mKelS3SaveBootScriptLockEventClosed = TRUE;
  }
  Record->Locked = TRUE;
}

static VOID BuildCloseMessage(KelS3SaveSmmCommBuffer *Message) {
  ZeroMem(Message, sizeof(KelS3SaveSmmCommBuffer));
  CopyMem(&Message->HeaderGuid, &gKelS3SaveSmmHandlerGuid, sizeof(EFI_GUID));
  Message->MessageLength = KEL_S3_SMM_MESSAGE_LENGTH;
  Message->Message.Command = KEL_S3_SMM_COMMAND_CLOSE;
  Message->Message.PrivateData = (UINT64)(UINTN)mKelS3LibPrivateData;
}

// Hands the closed table to the SMM receiver; FALSE when it could not.
static BOOLEAN HandOffTable(VOID) {
  KelS3SaveSmmCommBuffer *Message = (KelS3SaveSmmCommBuffer *)(UINTN)PcdGet64(PcdKelS3SaveSmmCommBufferPtr);
  if (Message == NULL) {
    FatalHalt(STOP_S3_NO_COMM_BUFFER);
    return FALSE;
  }
  BuildCloseMessage(Message);
  EFI_SMM_COMMUNICATION_PROTOCOL *Communication = NULL;
  if (gBS->LocateProtocol(&gEfiSmmCommunicationProtocolGuid, NULL, (VOID **)&Communication) != EFI_SUCCESS) {
    FatalHalt(STOP_S3_NO_SMM_COMMUNICATION);
  }
  // Where the stop is taken over, a locate that failed but filled the
  // interface still hands the table off; only a NULL interface cannot.
  if (Communication == NULL) {
    DebugPrint(DEBUG_LEVEL_DEVICE_WINDOW, "KelS3SaveLib locate SmmCommunicationProtocol fail \n");
    return FALSE;
  }
  // The receiver's answer is not looked at: the hand-off is made once per
  // record, and the caller frees the table after it whatever the answer.
  UINTN Size = sizeof(KelS3SaveSmmCommBuffer);
  Communication->Communicate(Communication, Message, &Size);
  return TRUE;
}

extern "C" VOID EFIAPI KelS3SaveCloseTableCallBack(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  if (Event != NULL) {
    gBS->CloseEvent(Event);
  }
  DebugPrint(DEBUG_LEVEL_DEVICE_WINDOW, "KelS3SaveCloseTableCallBack\n");
  if (mKelS3LibPrivateData == NULL || mKelS3LibPrivateData->Table == 0) {
    DebugPrint(DEBUG_LEVEL_DEVICE_WINDOW, "mKelS3LibPrivateData is NULL\n");
    return;
  }
  // The event stays open when its close failed, and a further ready-to-boot
  // signal runs this again: the table of a closed record has been handed off
  // and freed already.
  if (mKelS3LibPrivateData->Closed) {
    return;
  }
  if (KelS3LibValidateTable() != KEL_S3_VALIDATE_OK) {
    return;
  }
  if (!KelS3LibWriteEndMarker() || !HandOffTable()) {
    return;
  }
  mKelS3LibPrivateData->Closed = TRUE;
  FreePool((VOID *)(UINTN)mKelS3LibPrivateData->Table);
}

extern "C" EFI_STATUS KelS3SaveLibDestructor(VOID) {
  if (mKelS3SaveBootScriptLockEvent != NULL && !mKelS3SaveBootScriptLockEventClosed) {
    if (gBS->CloseEvent(mKelS3SaveBootScriptLockEvent) != EFI_SUCCESS) {
      FatalHalt(STOP_S3_LOCK_EVENT_CLOSE);
    }
  }
  if (mKelS3SaveCloseTableEvent != NULL) {
    if (gBS->CloseEvent(mKelS3SaveCloseTableEvent) != EFI_SUCCESS) {
      FatalHalt(STOP_S3_CLOSE_EVENT_CLOSE);
    }
  }
  return EFI_SUCCESS;
}
