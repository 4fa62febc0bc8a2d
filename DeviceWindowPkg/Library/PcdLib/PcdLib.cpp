// PcdLib: dynamic PCDs through PCD_PROTOCOL, located on first use and kept.
#include "Library/PcdLib.h"
#include "DeviceWindowGuids.h"
#include "Library/UefiBootServicesTableLib.h"
#include "uefi/Protocol/PcdProtocol.h"

static PCD_PROTOCOL *mPcd = NULL;

// Without a PCD database every setting reads as 0 and no write lands.
static PCD_PROTOCOL *GetPcdProtocol(VOID) {
  if (mPcd == NULL) {
    VOID *Interface = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&gPcdProtocolGuid, NULL, &Interface))) {
      mPcd = (PCD_PROTOCOL *)Interface;
    }
  }
  return mPcd;
}

extern "C" {

UINT64 LibPcdGet64(UINTN TokenNumber) {
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  return Pcd != NULL ? Pcd->Get64(TokenNumber) : 0;
}

EFI_STATUS LibPcdSet64S(UINTN TokenNumber, UINT64 Value) {
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  return Pcd != NULL ? Pcd->Set64(TokenNumber, Value) : EFI_NOT_FOUND;
}

}  // extern "C"
