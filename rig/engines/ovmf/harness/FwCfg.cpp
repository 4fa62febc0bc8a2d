/*
 * Finds a file by reading fw_cfg's directory from the start, then selects the file's key and reads
 * its bytes. The device keeps one selected item and one read position, so each select and the
 * reads after it must not be interleaved with other fw_cfg use. Looking up and comparing need only
 * port I/O; reading a whole file also needs gBs set.
 */
#include "FwCfg.h"

#include "binding/Status.h"

namespace harness {

namespace {

constexpr UINT16 kSelectorPort = 0x510;
constexpr UINT16 kDataPort = 0x511;
constexpr UINT16 kFileDirectory = 0x19;
constexpr UINTN kNameSize = 56;

void Select(UINT16 Key) { __asm__ __volatile__("outw %w0, %w1" : : "a"(Key), "Nd"(kSelectorPort) : "memory"); }

// The next Length bytes of the selected item, one string instruction.
void Read(UINT8 *Out, UINTN Length) {
  __asm__ __volatile__("rep insb" : "+D"(Out), "+c"(Length) : "d"(kDataPort) : "memory");
}

// Width is at most 4, the size of Bytes. The first byte ends up highest: 00 00 01 2C gives 0x12C,
// or 300.
UINT32 ReadBigEndian(UINTN Width) {
  UINT8 Bytes[4];
  Read(Bytes, Width);
  UINT32 Value = 0;
  for (UINTN Index = 0; Index < Width; Index++) Value = Value << 8 | Bytes[Index];
  return Value;
}

bool SameName(const UINT8 *Entry, const char *Name) {
  UINTN Index = 0;
  for (; Index < kNameSize && Name[Index] != '\0'; Index++) {
    if (Entry[Index] != static_cast<UINT8>(Name[Index])) return false;
  }
  // The entry's name must end where Name does, so a mere prefix does not match.
  return Index < kNameSize && Entry[Index] == 0;
}

// The directory entry of Name: its size and selector key.
bool FindFile(const char *Name, UINT32 *Size, UINT16 *Key) {
  Select(kFileDirectory);
  const UINT32 Count = ReadBigEndian(4);
  for (UINT32 Index = 0; Index < Count; Index++) {
    *Size = ReadBigEndian(4);
    *Key = static_cast<UINT16>(ReadBigEndian(2));
    // Skips the reserved field. An entry is 4 + 2 + 2 + 56 = 64 bytes, and all must be consumed to
    // reach the next one.
    ReadBigEndian(2);
    UINT8 Entry[kNameSize];
    Read(Entry, sizeof Entry);
    if (SameName(Entry, Name)) return true;
  }
  return false;
}

}  // namespace

EFI_STATUS ReadFwCfgFile(const char *Name, UINTN MaxSize, FileBytes *Out) {
  UINT32 Size = 0;
  UINT16 Key = 0;
  if (!FindFile(Name, &Size, &Key)) return status::kNotFound;
  if (Size > MaxSize) return status::kBadBufferSize;
  VOID *Buffer = nullptr;
  // An empty file still gets one byte, so Data is not NULL on success.
  const EFI_STATUS Status = gBs->AllocatePool(EfiBootServicesData, Size == 0 ? 1 : Size, &Buffer);
  if (EFI_ERROR(Status)) return Status;
  Select(Key);
  Read(static_cast<UINT8 *>(Buffer), Size);
  Out->Data = static_cast<UINT8 *>(Buffer);
  Out->Size = Size;
  return status::kSuccess;
}

bool FwCfgFileBegins(const char *Name, const VOID *Prefix, UINTN Length) {
  UINT32 Size = 0;
  UINT16 Key = 0;
  if (!FindFile(Name, &Size, &Key) || Size < Length) return false;
  // Selecting a key also rewinds the item to its first byte.
  Select(Key);
  const auto *Expected = static_cast<const UINT8 *>(Prefix);
  for (UINTN Index = 0; Index < Length; Index++) {
    UINT8 Byte;
    Read(&Byte, 1);
    if (Byte != Expected[Index]) return false;
  }
  return true;
}

}  // namespace harness
