// The ACPI system description table service: the GetAcpiTable walk, each
// table's header, the FADT's DSDT fields.
#include "Library/UefiBootServicesTableLib.h"
#include "Probe.h"
#include "uefi/Protocol/AcpiSdt.h"
#include "binding/Contract.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace probe {
namespace {

// Ends the walk even if the service keeps answering with success.
constexpr UINTN kMaxTables = 64;

EFI_ACPI_SDT_PROTOCOL *Sdt() {
  VOID *Interface = NULL;
  return gBS->LocateProtocol(&binding::kAcpiSdtProtocolGuid, NULL, &Interface) == status::kSuccess
             ? static_cast<EFI_ACPI_SDT_PROTOCOL *>(Interface)
             : NULL;
}

// The first character is in the lowest byte: 0x50434146 yields 'F', 'A', 'C', 'P'.
void Signature(Text &T, UINT32 Signature) {
  char S[5] = {static_cast<char>(Signature), static_cast<char>(Signature >> 8), static_cast<char>(Signature >> 16),
               static_cast<char>(Signature >> 24), '\0'};
  T.Add(S);
}

// A table is valid when all its bytes, the checksum included, add up to 0 modulo 256; 0xF0 + 0x10
// wraps to 0. Length is taken from the table itself.
bool ChecksumValid(const EFI_ACPI_SDT_HEADER *Table) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Table);
  UINT8 Sum = 0;
  for (UINT32 I = 0; I < Table->Length; I++) Sum = static_cast<UINT8>(Sum + Bytes[I]);
  return Sum == 0;
}

// Zero is tested first: when the walk listed no DSDT, Dsdt is 0 too, and an empty field would
// otherwise count as a match.
const char *PointsAt(UINT64 Value, UINT64 Dsdt) {
  if (Value == 0) return "zero";
  return Value == Dsdt ? "listed-dsdt" : "other";
}

void Walk() {
  EFI_ACPI_SDT_PROTOCOL *Service = Sdt();
  if (Service == NULL) {
    Emit("acpi.sdt", "absent");
    return;
  }
  HexFact("platform.acpi.sdt.version", Service->AcpiVersion);
  const EFI_ACPI_SDT_HEADER *Fadt = NULL;
  UINT64 Dsdt = 0;
  bool KeysSet = true, Checksums = true, RootListed = false;
  EFI_STATUS Status = status::kSuccess;
  UINTN Index = 0;
  for (; Index < kMaxTables; Index++) {
    EFI_ACPI_SDT_HEADER *Table = NULL;
    EFI_ACPI_TABLE_VERSION Version = 0;
    UINTN Key = 0;
    Status = Service->GetAcpiTable(Index, &Table, &Version, &Key);
    // The first failure ends the list, and its status is reported below as the answer for the
    // index past the last table. If the cap ends the loop instead, that status is still success.
    if (Status != status::kSuccess) break;
    Text Value;
    Signature(Value, Table->Signature);
    Value.Add(" rev=").Dec(Table->Revision).Add(" len=").Dec(Table->Length).Add(" version=").Hex(Version);
    Emit(Text().Add("platform.acpi.table").Index(Index), Value);
    KeysSet = KeysSet && Key != 0;
    // The FACS has no checksum field, so it is left out of the sum test.
    const bool Facs = Table->Signature == EFI_ACPI_1_0_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE;
    if (!Facs) Checksums = Checksums && ChecksumValid(Table);
    if (Table->Signature == 0x50434146u) Fadt = Table;  // "FACP"
    if (Table->Signature == EFI_ACPI_1_0_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE) {
      Dsdt = reinterpret_cast<UINT64>(Table);
    }
    RootListed = RootListed || Table->Signature == 0x54445352u || Table->Signature == 0x54445358u;  // RSDT, XSDT
  }
  StatusFact("acpi.walk.past_last", Status);
  YesNoFact("acpi.walk.keys_nonzero", KeysSet);
  YesNoFact("acpi.walk.checksums_valid", Checksums);
  YesNoFact("acpi.walk.lists_rsdt_or_xsdt", RootListed);
  if (Fadt == NULL) return;
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Fadt);
  UINT32 Dsdt32 = 0;
  UINT64 XDsdt = 0;
  // Assembled from the highest byte down, which needs no alignment: bytes 00 10 E0 7F give
  // 0x7FE01000.
  for (int I = 3; I >= 0; I--) Dsdt32 = (Dsdt32 << 8) | Bytes[binding::kFadtDsdtOffset + I];
  // An older, shorter FADT ends before the 64-bit field. XDsdt then stays 0 and is reported as
  // "zero" without reading past the table.
  if (Fadt->Length >= binding::kFadtXDsdtOffset + 8) {
    for (int I = 7; I >= 0; I--) XDsdt = (XDsdt << 8) | Bytes[binding::kFadtXDsdtOffset + I];
  }
  Emit("platform.acpi.fadt.dsdt", PointsAt(Dsdt32, Dsdt));
  Emit("platform.acpi.fadt.x_dsdt", PointsAt(XDsdt, Dsdt));
}

const ProbeCase kCases[] = {
    {"walk", Walk},
};

}  // namespace

PROBE_AREA(kAcpiArea, "acpi", kCases);

}  // namespace probe
