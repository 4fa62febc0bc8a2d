// The ready-to-boot notifications that publish the device windows in the
// DSDT's named integers XMWA, LENA, XMWB and LENB, once per boot.
#include "DeviceWindow.h"

#include "Library/AmlPatchLib.h"

// Both callbacks build four values, base and length of window A then of B in the order of the
// names, and pass them to one routine that patches the DSDT. The entry registers just one
// callback, chosen by processor signature.
#define PUBLISH_REGISTER_WINDOW_LENGTH 0x100000u

namespace {

const CHAR8 kWindowNames[4][AML_NAME_TEXT_SIZE] = {"XMWA", "LENA", "XMWB", "LENB"};

VOID PublishAndClose(EFI_EVENT Event, const UINT32 Values[4]) {
  VOID *Dsdt = NULL;
  // The checksum is set again only if a name was written; a failure still reaches CloseEvent, so
  // nothing is retried.
  if (!EFI_ERROR(LocateDsdt(&Dsdt)) && PatchDsdtNameIntegers(Dsdt, kWindowNames, Values, 4)) {
    UpdateTableChecksum(Dsdt);
  }
  mDeviceWindowBootServices->CloseEvent(Event);
}

}  // namespace

extern "C" VOID EFIAPI PublishRegisterWindowCallBack(EFI_EVENT Event, VOID *Context) {
  (VOID)Context;
  UINT32 Base = 0;
  if (!ReadDeviceWindowBase(&Base)) {
    mDeviceWindowBootServices->CloseEvent(Event);
    return;
  }
  const UINT32 Values[4] = {Base, PUBLISH_REGISTER_WINDOW_LENGTH, 0, 0};
  PublishAndClose(Event, Values);
}

extern "C" VOID EFIAPI PublishWindowTableCallBack(EFI_EVENT Event, VOID *Context) {
  (VOID)Context;
  // The casts keep the low 32 bits; a window B left unfilled gives 0 and 0.
  const UINT32 Values[4] = {(UINT32)mMmioWindowTable[0].Base, (UINT32)mMmioWindowTable[0].Length,
                            (UINT32)mMmioWindowTable[1].Base, (UINT32)mMmioWindowTable[1].Length};
  PublishAndClose(Event, Values);
}
