// PI ACPI system description table protocol.
#pragma once

#include "uefi/UefiSpec.h"
#include "uefi/IndustryStandard/Acpi.h"

// Gives access to the installed ACPI tables, as raw bytes or as parsed AML objects. GetAcpiTable
// lists the tables and yields a key for each; OpenSdt turns a key into a handle, from which the
// child, path and option calls reach the objects inside, and Close releases a handle.
typedef UINT32 EFI_ACPI_TABLE_VERSION;
typedef VOID *EFI_ACPI_HANDLE;

// Single bits, so that one mask can name several revisions: 0x04 | 0x08 = 0x0C covers 2.0 and 3.0.
#define EFI_ACPI_TABLE_VERSION_NONE 0x01u
#define EFI_ACPI_TABLE_VERSION_1_0B 0x02u
#define EFI_ACPI_TABLE_VERSION_2_0 0x04u
#define EFI_ACPI_TABLE_VERSION_3_0 0x08u
#define EFI_ACPI_TABLE_VERSION_4_0 0x10u
#define EFI_ACPI_TABLE_VERSION_5_0 0x20u

typedef EFI_ACPI_DESCRIPTION_HEADER EFI_ACPI_SDT_HEADER;

struct EFI_ACPI_SDT_PROTOCOL {
  EFI_ACPI_TABLE_VERSION AcpiVersion;
  // Index counts from 0, and a caller raises it until EFI_NOT_FOUND comes back. *Table points at
  // the installed table, not at a copy, so an edit made through it also needs the header's
  // checksum recomputed.
  EFI_STATUS(EFIAPI *GetAcpiTable)(UINTN Index, EFI_ACPI_SDT_HEADER **Table, EFI_ACPI_TABLE_VERSION *Version,
                                   UINTN *TableKey);
  EFI_STATUS(EFIAPI *RegisterNotify)(BOOLEAN Register, VOID *Notification);
  EFI_STATUS(EFIAPI *Open)(VOID *Buffer, EFI_ACPI_HANDLE *Handle);
  EFI_STATUS(EFIAPI *OpenSdt)(UINTN TableKey, EFI_ACPI_HANDLE *Handle);
  EFI_STATUS(EFIAPI *Close)(EFI_ACPI_HANDLE Handle);
  EFI_STATUS(EFIAPI *GetChild)(EFI_ACPI_HANDLE ParentHandle, EFI_ACPI_HANDLE *Handle);
  EFI_STATUS(EFIAPI *GetOption)(EFI_ACPI_HANDLE Handle, UINTN Index, UINT32 *DataType, const VOID **Data,
                                UINTN *DataSize);
  EFI_STATUS(EFIAPI *SetOption)(EFI_ACPI_HANDLE Handle, UINTN Index, const VOID *Data, UINTN DataSize);
  EFI_STATUS(EFIAPI *FindPath)(EFI_ACPI_HANDLE HandleIn, VOID *AcpiPath, EFI_ACPI_HANDLE *HandleOut);
};
static_assert(sizeof(EFI_ACPI_SDT_PROTOCOL) == 80 && offsetof(EFI_ACPI_SDT_PROTOCOL, GetAcpiTable) == 8 &&
                  offsetof(EFI_ACPI_SDT_PROTOCOL, RegisterNotify) == 16 && offsetof(EFI_ACPI_SDT_PROTOCOL, Open) == 24 &&
                  offsetof(EFI_ACPI_SDT_PROTOCOL, OpenSdt) == 32 && offsetof(EFI_ACPI_SDT_PROTOCOL, Close) == 40 &&
                  offsetof(EFI_ACPI_SDT_PROTOCOL, GetChild) == 48 && offsetof(EFI_ACPI_SDT_PROTOCOL, GetOption) == 56 &&
                  offsetof(EFI_ACPI_SDT_PROTOCOL, SetOption) == 64 && offsetof(EFI_ACPI_SDT_PROTOCOL, FindPath) == 72,
              "EFI_ACPI_SDT_PROTOCOL");
