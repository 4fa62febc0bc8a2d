// DeviceWindowEntryPoint: the image entry and its fixed start-up sequence.
#include "DeviceWindow.h"

#include "Library/HeapBufferListLib.h"
#include "DeviceWindowGuids.h"
#include "Library/BaseLib.h"
#include "Library/HobLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/KelS3SaveLib.h"

extern "C" {

EFI_SYSTEM_TABLE *mDeviceWindowSystemTable = NULL;
EFI_BOOT_SERVICES *mDeviceWindowBootServices = NULL;
EFI_EVENT mDeviceWindowReadyToBootEvent = NULL;

}  // extern "C"

// Library start-up: the libraries the driver carries, in their fixed order.
// Nothing here is acted on: failures end in the libraries' own stops.
static VOID StartLibraries(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  KelS3SaveLibConstructor();
  GetHobList();
  InitHeapBufferList();
}

// The register path is taken on processors whose signature matches both rows
// of the test; every other processor takes the table path.
static BOOLEAN IsRegisterPathProcessor(VOID) {
  return IsProcessorSignature(DEVICE_WINDOW_REGISTER_PATH_EAX, DEVICE_WINDOW_REGISTER_PATH_EBX_MASK,
                              DEVICE_WINDOW_REGISTER_PATH_EBX);
}

extern "C" EFI_STATUS EFIAPI DeviceWindowEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  StartLibraries(ImageHandle, SystemTable);

  mDeviceWindowSystemTable = SystemTable;
  mDeviceWindowBootServices = SystemTable->BootServices;

  EFI_EVENT_NOTIFY Publish = PublishRegisterWindowCallBack;
  if (!IsRegisterPathProcessor()) {
    Publish = PublishWindowTableCallBack;
    // A failed reservation does not keep the windows from being published:
    // the operating system learns them either way.
    FillMmioWindowTable(ImageHandle);
  }

  EFI_STATUS Status = mDeviceWindowBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Publish, NULL,
                                                               &gEfiEventReadyToBootGuid,
                                                               &mDeviceWindowReadyToBootEvent);
  if (EFI_ERROR(Status)) {
    KelS3SaveLibDestructor();
    // The core unloads an image whose entry fails: no interface of ours may
    // be left pointing into it.
    UninstallHeapBufferList();
  }
  return Status;
}
