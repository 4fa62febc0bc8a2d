// The ready-to-boot notifications that publish the device windows in the
// DSDT's named integers XMWA, LENA, XMWB and LENB, once per boot.
#include "DeviceWindow.h"

#define PUBLISH_REGISTER_WINDOW_LENGTH 0x100000u
#define PUBLISH_DSDT_SIGNATURE 0x54445344u  // "DSDT"
#define PUBLISH_TABLE_HEADER_SIZE 36u

namespace {

const CHAR8 kWindowNames[4][5] = {"XMWA", "LENA", "XMWB", "LENB"};

UINT32 ReadTable32(const VOID *Table, UINTN Offset) {
  UINT32 Field;
  __builtin_memcpy(&Field, (const UINT8 *)Table + Offset, sizeof(Field));
  return Field;
}

// Writes the four values, in name order, into the body behind the table
// header. A name is patched only while the table still reads "DSDT"; the
// patcher's status is not looked at.
VOID PublishWindows(VOID *Dsdt, const UINT32 Values[4]) {
  for (UINTN Index = 0; Index < 4; Index++) {
    if (ReadTable32(Dsdt, 0) != PUBLISH_DSDT_SIGNATURE) {
      continue;
    }
    UINT32 Length = ReadTable32(Dsdt, 4);
    UINTN BodySize = Length > PUBLISH_TABLE_HEADER_SIZE ? Length - PUBLISH_TABLE_HEADER_SIZE : 0;
    PatchAmlNameInteger((UINT8 *)Dsdt + PUBLISH_TABLE_HEADER_SIZE, BodySize, kWindowNames[Index], Values[Index]);
  }
}

VOID PublishAndClose(EFI_EVENT Event, const UINT32 Values[4]) {
  VOID *Dsdt = NULL;
  if (!EFI_ERROR(LocateDsdt(&Dsdt))) {
    PublishWindows(Dsdt, Values);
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
  const UINT32 Values[4] = {(UINT32)mMmioWindowTable[0].Base, (UINT32)mMmioWindowTable[0].Length,
                            (UINT32)mMmioWindowTable[1].Base, (UINT32)mMmioWindowTable[1].Length};
  PublishAndClose(Event, Values);
}
