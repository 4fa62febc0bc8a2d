// The AML named-integer patcher: finds the first Name declaration of a four
// character name in a block of AML bytes and rewrites its integer in the
// encoding the table already uses (a byte scan, not an AML parser); and the
// same applied to a DSDT's names, with the table's checksum set again.
#pragma once

#include "uefi/UefiBaseType.h"

// A name as the patcher takes it: up to four characters and their NUL.
#define AML_NAME_TEXT_SIZE 5

extern "C" {
/**
  Finds the first declaration Name (NameOp, an optional root or parent prefix,
  the four-character name) in Region. May read two bytes before Region.

  @param[in]  Region      The bytes to search (a DSDT's body).
  @param[in]  RegionSize  Their number.
  @param[in]  Name        One to four characters, padded with '_'.
  @param[out] DataObject  The byte after the name: the declared object.

  @retval EFI_SUCCESS    *DataObject is set (it may lie at Region + RegionSize).
  @retval EFI_NOT_FOUND  No declaration of Name.
**/
EFI_STATUS FindAmlNameObject(const UINT8 *Region, UINTN RegionSize, const CHAR8 *Name, UINT8 **DataObject);

/**
  Writes Value into the integer that the first declaration of Name holds, in
  its own encoding: a ZeroOp or OneOp takes 0 or 1, a Byte, Word, DWord or
  QWord takes Value's low bytes (a wider value is cut).

  @param[in,out] Region      The bytes to patch (a DSDT's body).
  @param[in]     RegionSize  Their number.
  @param[in]     Name        The name to patch.
  @param[in]     Value       The value to write.

  @retval EFI_SUCCESS            The integer holds the value (or its low bytes).
  @retval EFI_NOT_FOUND          No declaration of Name.
  @retval EFI_INVALID_PARAMETER  The declared object is not an integer, runs past
                                 the region, or is a ZeroOp/OneOp and Value > 1;
                                 nothing is written.
**/
EFI_STATUS PatchAmlNameInteger(UINT8 *Region, UINTN RegionSize, const CHAR8 *Name, UINT64 Value);

/**
  Writes Values[i] into the integer of Names[i] in the body of a DSDT, in
  order, each while the table still reads "DSDT"; a name not found or
  refused keeps its value and the others are still written.

  @param[in,out] Dsdt    The DSDT.
  @param[in]     Names   The names, each of one to four characters.
  @param[in]     Values  Their values.
  @param[in]     Count   The number of names.

  @retval TRUE   At least one name was written.
  @retval FALSE  Nothing was written.
**/
BOOLEAN PatchDsdtNameIntegers(VOID *Dsdt, const CHAR8 Names[][AML_NAME_TEXT_SIZE], const UINT32 *Values,
                              UINTN Count);

/**
  Sets an ACPI table's checksum byte so that its Length bytes sum to zero.

  @param[in,out] Table  The table.
**/
VOID UpdateTableChecksum(VOID *Table);
}
