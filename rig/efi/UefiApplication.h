// The firmware interfaces our EFI images (the OVMF engine's harness and
// platform driver, the operating-system start) use beyond the ones the driver
// knows: the image services, device path nodes, the loaded-image and
// file-system protocols, and the ACPI table protocol. Boot-service slots the
// driver's table leaves untyped are reached through typed accessors.
// Freestanding.
#pragma once

#include "uefi/UefiSpec.h"

namespace efi {

using LoadImageFn = EFI_STATUS(EFIAPI *)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, VOID *DevicePath,
                                         VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle);
using StartImageFn = EFI_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
using ReinstallProtocolInterfaceFn = EFI_STATUS(EFIAPI *)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                          VOID *OldInterface, VOID *NewInterface);
using LocateHandleBufferFn = EFI_STATUS(EFIAPI *)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                                  VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);

// The cast changes only the type through which the slot is called, so the compiler cannot check it
// against the firmware. LoadImageFn has to match the real parameter list and keep EFIAPI, or the
// call would compile and pass its arguments in the wrong places.
inline LoadImageFn LoadImage(EFI_BOOT_SERVICES *Bs) { return reinterpret_cast<LoadImageFn>(Bs->LoadImage); }
inline StartImageFn StartImage(EFI_BOOT_SERVICES *Bs) { return reinterpret_cast<StartImageFn>(Bs->StartImage); }
inline ReinstallProtocolInterfaceFn ReinstallProtocolInterface(EFI_BOOT_SERVICES *Bs) {
  return reinterpret_cast<ReinstallProtocolInterfaceFn>(Bs->ReinstallProtocolInterface);
}
inline LocateHandleBufferFn LocateHandleBuffer(EFI_BOOT_SERVICES *Bs) {
  return reinterpret_cast<LocateHandleBufferFn>(Bs->LocateHandleBuffer);
}

// A device path node's header; nodes follow one another by their length.
struct DevicePathNode {
  // Every member is a byte or a byte array, which gives the struct an alignment of 1. A node may
  // therefore start at any address, as it must when the node before it has an odd length.
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
static_assert(sizeof(DevicePathNode) == 4, "EFI_DEVICE_PATH_PROTOCOL");

// A subtype has meaning only together with its type. kMediaDevicePath and kMediaFilePath are both
// 0x04, so a test for a file path node has to compare Type and SubType, not one of them.
inline constexpr UINT8 kMediaDevicePath = 0x04;
inline constexpr UINT8 kMediaFilePath = 0x04;          // a file path: CHAR16 text
inline constexpr UINT8 kMediaPiwgFirmwareFile = 0x06;  // FvFile(<file GUID>)
// The whole path ends only at a node with this type and the subtype below. A walk that goes on
// past that node reads memory that is not part of the path.
inline constexpr UINT8 kEndDevicePath = 0x7F;
inline constexpr UINT8 kEndEntireDevicePath = 0xFF;

// Joins the two length bytes, low byte first: {0x14, 0x00} gives 20 and {0x04, 0x01} gives 4 | 256
// = 260. The length covers the header too, so a valid node has at least 4. The value is returned
// unchecked, and a walk that steps by a length of 0 would never advance.
inline UINTN NodeLength(const DevicePathNode *Node) { return UINTN{Node->Length[0]} | UINTN{Node->Length[1]} << 8; }

}  // namespace efi

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  VOID *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  VOID *Unload;
};
// These offsets hold for 8-byte pointers: Revision is padded to 8 bytes, the three pointers before
// DeviceHandle's end put it at 24, and LoadOptionsSize at 48 is padded again so that ImageBase
// lands on 64.
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24 &&
                  offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64 &&
                  offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 72 && sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96,
              "EFI_LOADED_IMAGE_PROTOCOL");

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *Open)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                           UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS(EFIAPI *Close)(EFI_FILE_PROTOCOL *This);
  // Members typed VOID * are not called through this declaration but hold their 8-byte place.
  // Removing Delete would move Read from offset 32 to 24, and a call to Read would then reach
  // another function.
  VOID *Delete;
  EFI_STATUS(EFIAPI *Read)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  VOID *Write;
  VOID *GetPosition;
  EFI_STATUS(EFIAPI *SetPosition)(EFI_FILE_PROTOCOL *This, UINT64 Position);
};
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 32 && offsetof(EFI_FILE_PROTOCOL, SetPosition) == 56,
              "EFI_FILE_PROTOCOL");
#define EFI_FILE_MODE_READ 0x0000000000000001ULL

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
};

// This protocol has no Revision member, so InstallAcpiTable sits at offset 0. The key it stores in
// TableKey is what UninstallAcpiTable takes to name the same table.
struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_STATUS(EFIAPI *InstallAcpiTable)(EFI_ACPI_TABLE_PROTOCOL *This, const VOID *AcpiTableBuffer,
                                       UINTN AcpiTableBufferSize, UINTN *TableKey);
  EFI_STATUS(EFIAPI *UninstallAcpiTable)(EFI_ACPI_TABLE_PROTOCOL *This, UINTN TableKey);
};

#define EFI_DEVICE_PATH_PROTOCOL_GUID {0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}}
#define EFI_LOADED_IMAGE_PROTOCOL_GUID {0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}}
#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID \
  {0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}}
#define EFI_ACPI_TABLE_PROTOCOL_GUID {0xffe06bdd, 0x6107, 0x46a6, {0x7b, 0xb2, 0x5a, 0x9c, 0x7e, 0xc5, 0x27, 0x5c}}
