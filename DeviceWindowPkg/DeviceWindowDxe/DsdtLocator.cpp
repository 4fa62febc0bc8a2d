// LocateDsdt: walks the installed ACPI tables through the ACPI SDT service
// and takes the DSDT address from the FADT, preferring the 64-bit field.
#include "DeviceWindow.h"

#include "DeviceWindowGuids.h"
#include "Library/BaseLib.h"
#include "uefi/IndustryStandard/Acpi.h"
#include "uefi/Protocol/AcpiSdt.h"

namespace {

constexpr EFI_ACPI_TABLE_VERSION kVersion1_0B = EFI_ACPI_TABLE_VERSION_1_0B;
constexpr EFI_ACPI_TABLE_VERSION kVersion2_0To4_0 =
    EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0 | EFI_ACPI_TABLE_VERSION_4_0;

// A field the table's own Length does not reach is not part of the table.
bool TableHasField(const EFI_ACPI_SDT_HEADER *Table, UINTN Offset, UINTN Size) {
  return ReadTable32(Table, offsetof(EFI_ACPI_SDT_HEADER, Length)) >= Offset + Size;
}

struct DsdtCandidates {
  UINT64 Dsdt32;
  UINT64 Dsdt64;
};

// An FADT sets the candidate of each kind its reported version stands for.
void TakeFadtCandidates(const EFI_ACPI_SDT_HEADER *Table, EFI_ACPI_TABLE_VERSION Version,
                        DsdtCandidates *Candidates) {
  if (ReadTable32(Table, 0) != EFI_ACPI_1_0_FIXED_ACPI_DESCRIPTION_TABLE_SIGNATURE) {
    return;
  }
  if (Version == kVersion1_0B && TableHasField(Table, EFI_ACPI_FADT_DSDT_OFFSET, sizeof(UINT32))) {
    Candidates->Dsdt32 = ReadTable32(Table, EFI_ACPI_FADT_DSDT_OFFSET);
  }
  if ((Version & kVersion2_0To4_0) != 0 && TableHasField(Table, EFI_ACPI_FADT_X_DSDT_OFFSET, sizeof(UINT64))) {
    Candidates->Dsdt64 = ReadTable64(Table, EFI_ACPI_FADT_X_DSDT_OFFSET);
  }
}

}  // namespace

extern "C" EFI_STATUS LocateDsdt(VOID **Dsdt) {
  EFI_ACPI_SDT_PROTOCOL *AcpiSdt = NULL;
  EFI_STATUS Status = mDeviceWindowBootServices->LocateProtocol(&gEfiAcpiSdtProtocolGuid, NULL, (VOID **)&AcpiSdt);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_AVAILABLE_YET;
  }

  DsdtCandidates Candidates = {0, 0};
  EFI_ACPI_SDT_HEADER *Table = NULL;
  EFI_ACPI_TABLE_VERSION Version = 0;
  UINTN TableKey = 0;
  for (UINTN Index = 0;; Index++) {
    Status = AcpiSdt->GetAcpiTable(Index, &Table, &Version, &TableKey);
    if (EFI_ERROR(Status)) {
      break;
    }
    TakeFadtCandidates(Table, Version, &Candidates);
    if (Candidates.Dsdt32 != 0 && Candidates.Dsdt64 != 0) {
      *Dsdt = (VOID *)(UINTN)Candidates.Dsdt64;
      return EFI_SUCCESS;
    }
  }

  if (Candidates.Dsdt64 != 0) {
    *Dsdt = (VOID *)(UINTN)Candidates.Dsdt64;
    return EFI_SUCCESS;
  }
  if (Candidates.Dsdt32 != 0) {
    *Dsdt = (VOID *)(UINTN)Candidates.Dsdt32;
    return EFI_SUCCESS;
  }
  return Status;
}
