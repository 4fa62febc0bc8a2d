/*
 * Reads one whole file from the volume that holds the running harness, through the firmware's file
 * system protocol. ReadBootFile has FileSize read the file once to learn its length, then
 * allocates a buffer and reads it again. Status carries the first failure past the remaining
 * steps, so the handles that were opened still get closed.
 */
#include "BootFiles.h"
#include "binding/Status.h"

namespace harness {

namespace {

const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID kFileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;

EFI_STATUS OpenBootVolume(EFI_FILE_PROTOCOL **Root) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBs->HandleProtocol(gHarnessImage, &kLoadedImageGuid, &Interface);
  if (EFI_ERROR(Status)) return Status;
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  // The loaded image protocol names the device the harness came from, and the file system is
  // looked up on that same handle.
  Status = gBs->HandleProtocol(Loaded->DeviceHandle, &kFileSystemGuid, &Interface);
  if (EFI_ERROR(Status)) return Status;
  return static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface)->OpenVolume(
      static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface), Root);
}

// The file's size, by reading it through once; then back to its start.
EFI_STATUS FileSize(EFI_FILE_PROTOCOL *File, UINTN MaxSize, UINTN *Size) {
  UINT8 Chunk[512];
  UINTN Total = 0;
  for (;;) {
    UINTN Got = sizeof Chunk;
    EFI_STATUS Status = File->Read(File, &Got, Chunk);
    if (EFI_ERROR(Status)) return Status;
    // Read reports the end of the file as success with 0 bytes.
    if (Got == 0) break;
    Total += Got;
    // With MaxSize 1000, a file of 1024 bytes is refused after the second chunk; one of exactly
    // 1000 passes.
    if (Total > MaxSize) return status::kBadBufferSize;
  }
  *Size = Total;
  return File->SetPosition(File, 0);
}

}  // namespace

EFI_STATUS ReadBootFile(const CHAR16 *Path, UINTN MaxSize, FileBytes *Out) {
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = OpenBootVolume(&Root);
  if (EFI_ERROR(Status)) return Status;
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(Status)) {
    UINTN Size = 0;
    Status = FileSize(File, MaxSize, &Size);
    // The extra byte stays zero after the data and keeps the request above 0 for an empty file;
    // Out->Size leaves it out. On success the caller owns the buffer.
    UINT8 *Data = EFI_ERROR(Status) ? nullptr : static_cast<UINT8 *>(AllocateZeroed(Size + 1));
    if (!EFI_ERROR(Status) && Data == nullptr) Status = status::kOutOfResources;
    UINTN Got = Size;
    if (!EFI_ERROR(Status)) Status = File->Read(File, &Got, Data);
    if (!EFI_ERROR(Status) && Got != Size) Status = status::kDeviceError;
    if (!EFI_ERROR(Status)) {
      Out->Data = Data;
      Out->Size = Size;
    } else if (Data != nullptr) {
      gBs->FreePool(Data);
    }
    File->Close(File);
  }
  Root->Close(Root);
  return Status;
}

}  // namespace harness
