/*
 * Boots the kernel with the firmware's own image services. The loaded image protocol of the
 * calling application names the device it came from; a device path for the kernel file on that
 * device is built and handed to LoadImage. The command line is then written into the new image's
 * load options, which has to happen between LoadImage and StartImage. Each step needs the result
 * of the one before, so the first failing status is returned at once.
 */
#include "OsStart.h"

#include "efi/UefiApplication.h"
#include "os/OsBoot.h"
#include "binding/Status.h"

namespace dwos {

namespace {

using LoadedImage = EFI_LOADED_IMAGE_PROTOCOL;

using efi::DevicePathNode;
using efi::NodeLength;
// Bounds the walk in PrefixLength, so a path without an end node cannot lead it on through memory.
constexpr UINTN kMaxDevicePath = 4096;

const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// Counts the terminator too: a name of two characters takes 6 bytes.
UINTN TextBytes(const CHAR16 *Text) {
  UINTN Count = 0;
  while (Text[Count] != 0) Count++;
  return (Count + 1) * sizeof(CHAR16);
}

// Works byte by byte because a node may start at an odd offset in the path. The two regions must
// not overlap.
void Copy(UINT8 *To, const VOID *From, UINTN Size) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(From);
  for (UINTN Index = 0; Index < Size; Index++) To[Index] = Bytes[Index];
}

// Bytes of a device path before its end node; 0 for a path without a sound
// end within kMaxDevicePath.
UINTN PrefixLength(const DevicePathNode *Path) {
  UINTN Offset = 0;
  for (;;) {
    const DevicePathNode *Node =
        reinterpret_cast<const DevicePathNode *>(reinterpret_cast<const UINT8 *>(Path) + Offset);
    // Just the end of the entire path stops the walk; a node that ends one instance of a
    // multi-instance path is stepped over like the others.
    if (Node->Type == efi::kEndDevicePath && Node->SubType == efi::kEndEntireDevicePath) return Offset;
    const UINTN Length = NodeLength(Node);
    // A length below the 4-byte header is malformed, and a length of 0 would keep the loop on the
    // same node forever.
    if (Length < sizeof(DevicePathNode) || Offset + Length > kMaxDevicePath) return 0;
    Offset += Length;
  }
}

// The device's path, a file path node naming File, and the end node.
EFI_STATUS FileDevicePath(EFI_BOOT_SERVICES *Bs, const DevicePathNode *Device, const CHAR16 *File, VOID **Out) {
  const UINTN Prefix = PrefixLength(Device);
  const UINTN FileNode = sizeof(DevicePathNode) + TextBytes(File);
  // A node stores its length in 16 bits, hence the limit. A path that is nothing but an end node
  // also has prefix 0 and is refused.
  if (Prefix == 0 || FileNode > 0xFFFF) return status::kInvalidParameter;
  UINT8 *Path = nullptr;
  // The caller owns the buffer and releases it with FreePool.
  EFI_STATUS Status = Bs->AllocatePool(EfiBootServicesData, Prefix + FileNode + sizeof(DevicePathNode),
                                       reinterpret_cast<VOID **>(&Path));
  if (EFI_ERROR(Status)) return Status;
  Copy(Path, Device, Prefix);
  // The length is stored low byte first and covers header and text: 300 (0x12C) becomes 0x2C,
  // 0x01.
  const DevicePathNode Node = {efi::kMediaDevicePath, efi::kMediaFilePath, {(UINT8)FileNode, (UINT8)(FileNode >> 8)}};
  Copy(Path + Prefix, &Node, sizeof Node);
  Copy(Path + Prefix + sizeof Node, File, TextBytes(File));
  const DevicePathNode End = {efi::kEndDevicePath, efi::kEndEntireDevicePath, {sizeof(DevicePathNode), 0}};
  Copy(Path + Prefix + FileNode, &End, sizeof End);
  *Out = Path;
  return status::kSuccess;
}

}  // namespace

EFI_STATUS StartOperatingSystem(EFI_HANDLE ParentImage, EFI_BOOT_SERVICES *Bs) {
  LoadedImage *Parent = nullptr;
  EFI_STATUS Status = Bs->HandleProtocol(ParentImage, &kLoadedImageGuid, reinterpret_cast<VOID **>(&Parent));
  if (EFI_ERROR(Status)) return Status;
  DevicePathNode *Device = nullptr;
  Status = Bs->HandleProtocol(Parent->DeviceHandle, &kDevicePathGuid, reinterpret_cast<VOID **>(&Device));
  if (EFI_ERROR(Status)) return Status;
  VOID *KernelPath = nullptr;
  Status = FileDevicePath(Bs, Device, DWOS_KERNEL_FILE, &KernelPath);
  if (EFI_ERROR(Status)) return Status;
  EFI_HANDLE Kernel = nullptr;
  // With no source buffer given, the firmware reads the file that the path names.
  Status = efi::LoadImage(Bs)(FALSE, ParentImage, KernelPath, nullptr, 0, &Kernel);
  // Freed before the status is checked, so the path is released on failure as well.
  Bs->FreePool(KernelPath);
  if (EFI_ERROR(Status)) return Status;
  LoadedImage *Image = nullptr;
  Status = Bs->HandleProtocol(Kernel, &kLoadedImageGuid, reinterpret_cast<VOID **>(&Image));
  if (EFI_ERROR(Status)) return Status;
  static CHAR16 CommandLine[] = DWOS_COMMAND_LINE;
  Image->LoadOptions = CommandLine;
  // The size is in bytes and includes the terminating NUL.
  Image->LoadOptionsSize = (UINT32)sizeof(CommandLine);
  return efi::StartImage(Bs)(Kernel, nullptr, nullptr);
}

}  // namespace dwos
