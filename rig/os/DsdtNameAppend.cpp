/*
 * Copies a DSDT and appends a zero integer object for each listed name it lacks.
 * DsdtNameAppendLength validates the table and names and adds up the space; DsdtNameAppend calls
 * it first, then writes the objects. Both passes ask NeedsName about the unchanged source table,
 * so the bytes written match the length computed.
 */
#include "DsdtNameAppend.h"

#include "Library/AmlPatchLib.h"
#include "Library/BaseLib.h"
#include "uefi/IndustryStandard/Acpi.h"
#include "uefi/IndustryStandard/AcpiAml.h"
#include "binding/Contract.h"
#include "binding/Status.h"

namespace {

constexpr UINTN kLengthOffset = offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length);
constexpr UINTN kChecksumOffset = offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum);

UINT32 ReadLength(const UINT8 *Table) { return ReadUnaligned32((const UINT32 *)(Table + kLengthOffset)); }

// Stops at the first NUL, so a shorter string is not read past its end. Only the length is
// checked, not which characters the name uses.
bool IsFourCharacterName(const CHAR8 *Name) {
  if (Name == NULL) {
    return false;
  }
  for (UINTN Index = 0; Index < AML_NAME_SEG_SIZE; Index++) {
    if (Name[Index] == '\0') {
      return false;
    }
  }
  return Name[AML_NAME_SEG_SIZE] == '\0';
}

bool SameName(const CHAR8 *A, const CHAR8 *B) {
  for (UINTN Index = 0; Index < AML_NAME_SEG_SIZE; Index++) {
    if (A[Index] != B[Index]) {
      return false;
    }
  }
  return true;
}

bool IsDsdt(const UINT8 *Table, UINTN TableSize) {
  // The size test must precede the reads of the signature and Length, which lie inside the header.
  if (Table == NULL || TableSize < binding::kAcpiHeaderSize) {
    return false;
  }
  if (ReadUnaligned32((const UINT32 *)Table) != EFI_ACPI_1_0_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE) {
    return false;
  }
  UINT32 Length = ReadLength(Table);
  return Length >= binding::kAcpiHeaderSize && Length <= TableSize;
}

// A name is appended when the driver's search finds no declaration of it and
// no earlier name of the list is the same.
bool NeedsName(const UINT8 *Table, const CHAR8 *const *Names, UINTN Index) {
  // A name listed twice counts once, so it adds 10 bytes, not 20.
  for (UINTN Earlier = 0; Earlier < Index; Earlier++) {
    if (SameName(Names[Earlier], Names[Index])) {
      return false;
    }
  }
  UINT8 *DataObject = NULL;
  // Only a "not found" result makes a name missing; with any other status nothing is appended for
  // it.
  return FindAmlNameObject(Table + binding::kAcpiHeaderSize, ReadLength(Table) - binding::kAcpiHeaderSize, Names[Index],
                           &DataObject) == status::kNotFound;
}

}  // namespace

EFI_STATUS DsdtNameAppendLength(const UINT8 *Table, UINTN TableSize, const CHAR8 *const *Names, UINTN NameCount,
                                UINTN *NewLength) {
  if (!IsDsdt(Table, TableSize) || NewLength == NULL || (Names == NULL && NameCount != 0)) {
    return status::kInvalidParameter;
  }
  for (UINTN Index = 0; Index < NameCount; Index++) {
    if (!IsFourCharacterName(Names[Index])) {
      return status::kInvalidParameter;
    }
  }
  // Summed in 64 bits so that a total too large for the table's 32-bit Length field is noticed
  // below instead of wrapping. A 256-byte table lacking two names gives 276.
  UINT64 Length = ReadLength(Table);
  for (UINTN Index = 0; Index < NameCount; Index++) {
    if (NeedsName(Table, Names, Index)) {
      Length += DSDT_NAME_APPEND_OBJECT_SIZE;
    }
  }
  if (Length > 0xFFFFFFFFull) {
    return status::kInvalidParameter;
  }
  *NewLength = (UINTN)Length;
  return status::kSuccess;
}

EFI_STATUS DsdtNameAppend(const UINT8 *Table, UINTN TableSize, const CHAR8 *const *Names, UINTN NameCount,
                          UINT8 *Out, UINTN OutSize, UINTN *OutLength) {
  UINTN NewLength = 0;
  EFI_STATUS Status = DsdtNameAppendLength(Table, TableSize, Names, NameCount, &NewLength);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Out == NULL || OutLength == NULL) {
    return status::kInvalidParameter;
  }
  if (OutSize < NewLength) {
    return status::kBufferTooSmall;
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
    // Must write exactly DSDT_NAME_APPEND_OBJECT_SIZE bytes, as the length pass assumed. "ABCD"
    // becomes 08 41 42 43 44 0C 00 00 00 00.
    Out[At++] = AML_NAME_OP;
    for (UINTN Char = 0; Char < AML_NAME_SEG_SIZE; Char++) {
      Out[At++] = (UINT8)Names[Index][Char];
    }
    Out[At++] = AML_DWORD_PREFIX;
    for (UINTN Byte = 0; Byte < 4; Byte++) {
      Out[At++] = 0;
    }
  }
  WriteUnaligned32((UINT32 *)(Out + kLengthOffset), (UINT32)NewLength);
  // The sum covers the checksum byte itself, so the old value is cleared first, and the new Length
  // must already be in place. If the other bytes sum to F0 modulo 256, the checksum is 10 hex.
  Out[kChecksumOffset] = 0;
  Out[kChecksumOffset] = CalculateCheckSum8(Out, NewLength);
  *OutLength = NewLength;
  return status::kSuccess;
}
