/*
 * Helpers the GCD cases share: a GUID search of the system configuration table for the DXE
 * services, a device handle made on first use, and the text forms of owners and descriptors.
 * HandleClass can report "probe-device" only once ProbeDeviceHandle has made that handle.
 */
#include "GcdCases.h"

#include "Library/BaseMemoryLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "binding/Guids.h"

namespace probe {

namespace {
const EFI_GUID kDeviceMarker = {0x2f5c8e11, 0x4a7d, 0x4c3b, {0x92, 0x6e, 0x0b, 0x1f, 0x83, 0x5a, 0x7c, 0x10}};
EFI_HANDLE mDevice = NULL;
}  // namespace

DXE_SERVICES *DxeServices() {
  for (UINTN I = 0; I < gST->NumberOfTableEntries; I++) {
    if (CompareGuid(&gST->ConfigurationTable[I].VendorGuid, &binding::kDxeServicesTableGuid)) {
      return static_cast<DXE_SERVICES *>(gST->ConfigurationTable[I].VendorTable);
    }
  }
  return NULL;
}

EFI_HANDLE ProbeDeviceHandle() {
  // A NULL handle going in makes the boot service create a new one; later calls return the stored
  // handle.
  if (mDevice == NULL) gBS->InstallProtocolInterface(&mDevice, &kDeviceMarker, EFI_NATIVE_INTERFACE, NULL);
  return mDevice;
}

const char *HandleClass(EFI_HANDLE Handle) {
  if (Handle == NULL) return "null";
  if (Handle == gImageHandle) return "probe";
  if (Handle == mDevice) return "probe-device";
  return "other";
}

Text &Relative(Text &T, UINT64 Base, UINT64 DescriptorBase, UINT64 Length) {
  if (DescriptorBase >= Base) {
    T.Add("+").Hex(DescriptorBase - Base);
  } else {
    T.Add("-").Hex(Base - DescriptorBase);
  }
  return T.Add(" ").Hex(Length);
}

}  // namespace probe
