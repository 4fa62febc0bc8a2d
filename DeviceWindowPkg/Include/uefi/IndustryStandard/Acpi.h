// ACPI description header and the FADT fields that locate the DSDT.
#pragma once

#include "uefi/UefiBaseType.h"

#pragma pack(push, 1)
struct EFI_ACPI_DESCRIPTION_HEADER {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
#pragma pack(pop)
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36 && offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length) == 4 &&
                  offsetof(EFI_ACPI_DESCRIPTION_HEADER, Revision) == 8 &&
                  offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9 &&
                  offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemId) == 10 &&
                  offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16 &&
                  offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemRevision) == 24 &&
                  offsetof(EFI_ACPI_DESCRIPTION_HEADER, CreatorId) == 28 &&
                  offsetof(EFI_ACPI_DESCRIPTION_HEADER, CreatorRevision) == 32,
              "EFI_ACPI_DESCRIPTION_HEADER");

#define EFI_ACPI_1_0_FIXED_ACPI_DESCRIPTION_TABLE_SIGNATURE 0x50434146u            // "FACP"
#define EFI_ACPI_1_0_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE 0x54445344u // "DSDT"
#define EFI_ACPI_1_0_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE 0x53434146u         // "FACS"

// Byte offsets inside the FADT (the structure is packed and grows with each
// ACPI revision; these two fields sit at the same place in all of them).
#define EFI_ACPI_FADT_DSDT_OFFSET 40
#define EFI_ACPI_FADT_X_DSDT_OFFSET 140
#define EFI_ACPI_1_0_FADT_SIZE 116
#define EFI_ACPI_2_0_FADT_SIZE 244
#define EFI_ACPI_HEADER_SIZE 36
