// Adds named integers to a DSDT that lacks them: each missing name becomes a
// Name object in the root scope, appended behind the table's own AML, holding
// a 32-bit zero (DWordPrefix) that a patcher can later overwrite in place.
// Length and checksum are set for the new table; the original is untouched.
// Freestanding: the harness uses it on the firmware's DSDT, the rig on files.
#pragma once

#include "uefi/UefiBaseType.h"

#define DSDT_NAME_APPEND_OBJECT_SIZE 10u  // NameOp, four name bytes, DWordPrefix, four value bytes

// Length the table will have: its Length plus one object per name the
// driver's search does not find in it. EFI_INVALID_PARAMETER for a table that
// is not a DSDT with a Length in [36, TableSize], or names not four bytes long.
EFI_STATUS DsdtNameAppendLength(const UINT8 *Table, UINTN TableSize, const CHAR8 *const *Names, UINTN NameCount,
                                UINTN *NewLength);

// Writes the new table into Out (OutSize bytes, at least the length above;
// EFI_BUFFER_TOO_SMALL otherwise, nothing written). Out must not overlap Table.
EFI_STATUS DsdtNameAppend(const UINT8 *Table, UINTN TableSize, const CHAR8 *const *Names, UINTN NameCount,
                          UINT8 *Out, UINTN OutSize, UINTN *OutLength);
