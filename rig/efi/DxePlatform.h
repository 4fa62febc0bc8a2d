// The firmware interfaces the rig's platform driver (rig/engines/ovmf/
// platformdxe) uses beyond the driver's and our applications': handles by
// protocol notification, the boot manager's variables, the event groups the
// DXE phase and the boot manager signal, and the device path nodes of images
// loaded from a firmware volume.
// Layouts as the UEFI and PI specifications give them. Freestanding.
#pragma once

#include "efi/UefiApplication.h"

namespace efi {

using LocateHandleFn = EFI_STATUS(EFIAPI *)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                            VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
inline LocateHandleFn LocateHandle(EFI_BOOT_SERVICES *Bs) { return reinterpret_cast<LocateHandleFn>(Bs->LocateHandle); }

using GetVariableFn = EFI_STATUS(EFIAPI *)(const CHAR16 *Name, const EFI_GUID *Vendor, UINT32 *Attributes,
                                           UINTN *DataSize, VOID *Data);
inline GetVariableFn GetVariable(EFI_RUNTIME_SERVICES *Rt) { return reinterpret_cast<GetVariableFn>(Rt->GetVariable); }

inline constexpr EFI_TPL kTplCallback = 8;
inline constexpr EFI_TPL kTplNotify = 16;

inline constexpr UINT8 kMediaPiwgFirmwareVolume = 0x07;  // Fv(<volume GUID>)

// A PIWG firmware file or volume node: the header and the name.
struct PiwgNode {
  DevicePathNode Header;
  EFI_GUID Name;
};
static_assert(sizeof(PiwgNode) == 20, "MEDIA_FW_VOL_FILEPATH_DEVICE_PATH");

}  // namespace efi

// The boot manager's variables: BootCurrent, Boot####.
#define EFI_GLOBAL_VARIABLE_GUID {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}}
// Signalled by the platform's boot manager before it runs code it did not build.
#define EFI_END_OF_DXE_EVENT_GROUP_GUID {0x02ce967a, 0xdd7e, 0x4ffc, {0x9e, 0xe7, 0x81, 0x0c, 0xf0, 0x47, 0x08, 0x80}}
