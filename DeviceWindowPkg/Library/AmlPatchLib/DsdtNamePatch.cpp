// The patcher applied to a DSDT: its names in the body behind the table
// header, and the checksum set again after a change.
#include "Library/AmlPatchLib.h"

#include "Library/BaseLib.h"
#include "uefi/IndustryStandard/Acpi.h"

// A 32-bit field of the table header. A macro, not a function of this file:
// a fault report names the routine that reads the table, whatever the
// compiler inlines.
#define TABLE_FIELD32(Table, Offset) ReadUnaligned32((const UINT32 *)((const UINT8 *)(Table) + (Offset)))

// A name is patched only while the table still reads "DSDT"; a name the
// patcher does not find or refuses keeps its value, and the others are still
// patched. TRUE when at least one patch wrote the table.
extern "C" BOOLEAN PatchDsdtNameIntegers(VOID *Dsdt, const CHAR8 Names[][AML_NAME_TEXT_SIZE], const UINT32 *Values,
                                         UINTN Count) {
  BOOLEAN Patched = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (TABLE_FIELD32(Dsdt, offsetof(EFI_ACPI_DESCRIPTION_HEADER, Signature)) !=
        EFI_ACPI_1_0_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE) {
      continue;
    }
    UINT32 Length = TABLE_FIELD32(Dsdt, offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length));
    UINTN BodySize = Length > EFI_ACPI_HEADER_SIZE ? Length - EFI_ACPI_HEADER_SIZE : 0;
    if (PatchAmlNameInteger((UINT8 *)Dsdt + EFI_ACPI_HEADER_SIZE, BodySize, Names[Index], Values[Index]) ==
        EFI_SUCCESS) {
      Patched = TRUE;
    }
  }
  return Patched;
}

// The checksum byte counts in the table's sum, so adding the complement of
// the sum to it makes the Length bytes sum to zero and leaves every other
// byte as it was.
extern "C" VOID UpdateTableChecksum(VOID *Table) {
  UINT8 *Checksum = (UINT8 *)Table + offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum);
  *Checksum = (UINT8)(*Checksum + CalculateCheckSum8((const UINT8 *)Table,
                                                     TABLE_FIELD32(Table, offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length))));
}
