// The device window table, its fill from the window source buffer (table
// path), and the device register that gives window A's base (register path).
#include "DeviceWindow.h"

#include "Library/HeapBufferListLib.h"
#include "Library/BaseLib.h"
#include "Library/IoLib.h"
#include "uefi/Pi/DxeServices.h"

#define DEVICE_WINDOW_INDEX_REGISTER 0xF00000B8u
#define DEVICE_WINDOW_DATA_REGISTER 0xF00000BCu
#define DEVICE_WINDOW_BASE_MASK 0xFFF00000u
#define DEVICE_WINDOW_REGISTER_OFFSET 0x2E0u
#define DEVICE_WINDOW_REGISTER_BLOCK_A 0x13E10000u
#define DEVICE_WINDOW_REGISTER_BLOCK_B 0x13B10000u
#define MMIO_WINDOW_RUNTIME_UC 0x8000000000000001ull
#define MMIO_WINDOW_SLOTS_PER_GROUP 4u

extern "C" {

MmioWindowEntry mMmioWindowTable[2] = {
    {0xFD800000ull, 0x800000ull, EfiGcdMemoryTypeMemoryMappedIo, MMIO_WINDOW_RUNTIME_UC},
    {0, 0, EfiGcdMemoryTypeMemoryMappedIo, MMIO_WINDOW_RUNTIME_UC},
};
UINT64 mMmioWindowCount = 2;

}  // extern "C"

namespace {

// Processors whose device register sits in the first register block.
const UINT32 kRegisterBlockASignatures[] = {0x00870F00u, 0x00830F00u, 0x00A20F00u};

struct WindowRecord {
  UINT64 Base;
  UINT64 Length;
};

// The buffer promises no alignment.
WindowRecord ReadRecord(const UINT8 *Source, UINTN Index) {
  const UINT8 *At = Source + MMIO_WINDOW_SOURCE_RECORDS_OFFSET + Index * MMIO_WINDOW_SOURCE_RECORD_SIZE;
  return {ReadUnaligned64((const UINT64 *)(At + offsetof(WindowSourceRecord, Base))),
          ReadUnaligned64((const UINT64 *)(At + offsetof(WindowSourceRecord, Length)))};
}

void TakeRecord(MmioWindowEntry *Entry, const WindowRecord &Record) {
  Entry->Base = Record.Base;
  Entry->Length = Record.Length;
}

// Window A: the highest-numbered record with a length.
void FillWindowA(const UINT8 *Source) {
  for (UINTN Index = 0; Index < MMIO_WINDOW_SOURCE_RECORD_COUNT; Index++) {
    WindowRecord Record = ReadRecord(Source, Index);
    if (Record.Length != 0) {
      TakeRecord(&mMmioWindowTable[0], Record);
    }
  }
}

// Window B: the record the selector names (high nibble group, low nibble
// slot), when enabled. A selector beyond the eight records names nothing.
void FillWindowB(const UINT8 *Source) {
  if (Source[MMIO_WINDOW_SOURCE_ENABLE_OFFSET] == 0) {
    return;
  }
  UINT8 Select = Source[MMIO_WINDOW_SOURCE_SELECT_OFFSET];
  UINTN Index = (UINTN)(Select >> 4) * MMIO_WINDOW_SLOTS_PER_GROUP + (Select & 0x0Fu);
  if (Index >= MMIO_WINDOW_SOURCE_RECORD_COUNT) {
    return;
  }
  WindowRecord Record = ReadRecord(Source, Index);
  if (Record.Length != 0) {
    TakeRecord(&mMmioWindowTable[1], Record);
  }
}

// The window source buffer, or NULL when it is absent or too short to hold
// every field read from it.
const UINT8 *FindWindowSource(VOID) {
  HeapBufferRequest Request = {MMIO_WINDOW_SOURCE_HANDLE, 0, NULL};
  FindHeapBuffer(&Request);
  if (Request.Data == NULL || Request.Size < MMIO_WINDOW_SOURCE_MIN_SIZE) {
    return NULL;
  }
  return (const UINT8 *)Request.Data;
}

}  // namespace

extern "C" EFI_STATUS FillMmioWindowTable(EFI_HANDLE ImageHandle) {
  const UINT8 *Source = FindWindowSource();
  if (Source != NULL) {
    FillWindowA(Source);
    FillWindowB(Source);
  }
  if (mMmioWindowTable[1].Length == 0) {
    mMmioWindowCount--;
  }
  return ReserveMmioWindows(ImageHandle);
}

static UINT32 DeviceWindowRegisterAddress(VOID) {
  for (UINTN Index = 0; Index < sizeof(kRegisterBlockASignatures) / sizeof(kRegisterBlockASignatures[0]); Index++) {
    if (IsProcessorSignature(kRegisterBlockASignatures[Index], 0, 0)) {
      return DEVICE_WINDOW_REGISTER_BLOCK_A + DEVICE_WINDOW_REGISTER_OFFSET;
    }
  }
  return DEVICE_WINDOW_REGISTER_BLOCK_B + DEVICE_WINDOW_REGISTER_OFFSET;
}

extern "C" BOOLEAN ReadDeviceWindowBase(UINT32 *WindowBase) {
  *WindowBase = 0;
  MmioWrite32(DEVICE_WINDOW_INDEX_REGISTER, DeviceWindowRegisterAddress());
  UINT32 Base = MmioRead32(DEVICE_WINDOW_DATA_REGISTER) & DEVICE_WINDOW_BASE_MASK;
  if (Base == 0) {
    return FALSE;
  }
  *WindowBase = Base;
  return TRUE;
}
