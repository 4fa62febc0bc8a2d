#include "DsdtNameAppend.h"

#include "DeviceWindowDxe/DeviceWindow.h"

namespace {

constexpr UINTN kHeaderSize = 36;
constexpr UINTN kLengthOffset = 4;
constexpr UINTN kChecksumOffset = 9;
constexpr UINTN kNameSize = 4;
constexpr UINT8 kNameOp = 0x08;
constexpr UINT8 kDWordPrefix = 0x0C;

UINT32 ReadLength(const UINT8 *Table) {
  return (UINT32)Table[kLengthOffset] | (UINT32)Table[kLengthOffset + 1] << 8 |
         (UINT32)Table[kLengthOffset + 2] << 16 | (UINT32)Table[kLengthOffset + 3] << 24;
}

void WriteLength(UINT8 *Table, UINT32 Length) {
  for (UINTN Index = 0; Index < 4; Index++) {
    Table[kLengthOffset + Index] = (UINT8)(Length >> (8 * Index));
  }
}

bool IsFourCharacterName(const CHAR8 *Name) {
  if (Name == NULL) {
    return false;
  }
  for (UINTN Index = 0; Index < kNameSize; Index++) {
    if (Name[Index] == '\0') {
      return false;
    }
  }
  return Name[kNameSize] == '\0';
}

bool SameName(const CHAR8 *A, const CHAR8 *B) {
  for (UINTN Index = 0; Index < kNameSize; Index++) {
    if (A[Index] != B[Index]) {
      return false;
    }
  }
  return true;
}

bool IsDsdt(const UINT8 *Table, UINTN TableSize) {
  if (Table == NULL || TableSize < kHeaderSize) {
    return false;
  }
  if (Table[0] != 'D' || Table[1] != 'S' || Table[2] != 'D' || Table[3] != 'T') {
    return false;
  }
  UINT32 Length = ReadLength(Table);
  return Length >= kHeaderSize && Length <= TableSize;
}

// A name is appended when the driver's search finds no declaration of it and
// no earlier name of the list is the same.
bool NeedsName(const UINT8 *Table, const CHAR8 *const *Names, UINTN Index) {
  for (UINTN Earlier = 0; Earlier < Index; Earlier++) {
    if (SameName(Names[Earlier], Names[Index])) {
      return false;
    }
  }
  UINT8 *DataObject = NULL;
  return FindAmlNameObject(Table + kHeaderSize, ReadLength(Table) - kHeaderSize, Names[Index], &DataObject) ==
         EFI_NOT_FOUND;
}

UINT8 Checksum(const UINT8 *Table, UINTN Length) {
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Sum = (UINT8)(Sum + Table[Index]);
  }
  return (UINT8)(0 - Sum);
}

}  // namespace

EFI_STATUS DsdtNameAppendLength(const UINT8 *Table, UINTN TableSize, const CHAR8 *const *Names, UINTN NameCount,
                                UINTN *NewLength) {
  if (!IsDsdt(Table, TableSize) || NewLength == NULL || (Names == NULL && NameCount != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < NameCount; Index++) {
    if (!IsFourCharacterName(Names[Index])) {
      return EFI_INVALID_PARAMETER;
    }
  }
  UINT64 Length = ReadLength(Table);
  for (UINTN Index = 0; Index < NameCount; Index++) {
    if (NeedsName(Table, Names, Index)) {
      Length += DSDT_NAME_APPEND_OBJECT_SIZE;
    }
  }
  if (Length > 0xFFFFFFFFull) {
    return EFI_INVALID_PARAMETER;
  }
  *NewLength = (UINTN)Length;
  return EFI_SUCCESS;
}

EFI_STATUS DsdtNameAppend(const UINT8 *Table, UINTN TableSize, const CHAR8 *const *Names, UINTN NameCount,
                          UINT8 *Out, UINTN OutSize, UINTN *OutLength) {
  UINTN NewLength = 0;
  EFI_STATUS Status = DsdtNameAppendLength(Table, TableSize, Names, NameCount, &NewLength);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Out == NULL || OutLength == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (OutSize < NewLength) {
    return EFI_BUFFER_TOO_SMALL;
  }
  const UINTN OldLength = ReadLength(Table);
  for (UINTN Index = 0; Index < OldLength; Index++) {
    Out[Index] = Table[Index];
  }
  UINTN At = OldLength;
  for (UINTN Index = 0; Index < NameCount; Index++) {
    if (!NeedsName(Table, Names, Index)) {
      continue;
    }
    Out[At++] = kNameOp;
    for (UINTN Char = 0; Char < kNameSize; Char++) {
      Out[At++] = (UINT8)Names[Index][Char];
    }
    Out[At++] = kDWordPrefix;
    for (UINTN Byte = 0; Byte < 4; Byte++) {
      Out[At++] = 0;
    }
  }
  WriteLength(Out, (UINT32)NewLength);
  Out[kChecksumOffset] = 0;
  Out[kChecksumOffset] = Checksum(Out, NewLength);
  *OutLength = NewLength;
  return EFI_SUCCESS;
}
