/*
 * Swaps the machine's DSDT through two firmware protocols: the SDT walk yields the old table and
 * its key, and the ACPI table protocol uninstalls by that key and installs the replacement. The
 * replacement is the input's table or one built from the firmware's own bytes, so the build has to
 * come before the uninstall. The FADT is looked up afresh after the swap, so the addresses
 * reported are those then in force. Reports of the current DSDT read the FADT the same way.
 */
#include "DsdtSwap.h"

#include "Console.h"
#include "os/DsdtNameAppend.h"
#include "binding/Contract.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace harness {

namespace {

const EFI_GUID kSdtGuid = binding::kAcpiSdtProtocolGuid;
const EFI_GUID kAcpiTableGuid = EFI_ACPI_TABLE_PROTOCOL_GUID;

struct Listed {
  EFI_ACPI_SDT_HEADER *Table = nullptr;
  // UninstallAcpiTable names a table by this key, not by its address.
  UINTN Key = 0;
};

// The first table of the signature in the SDT walk.
EFI_STATUS FindListed(UINT32 Signature, Listed *Out) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBs->LocateProtocol(&kSdtGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) return Status;
  auto *Sdt = static_cast<EFI_ACPI_SDT_PROTOCOL *>(Interface);
  // The loop has no bound of its own: it ends when GetAcpiTable refuses an index past the last
  // table, and that error becomes the answer for a signature not found.
  for (UINTN Index = 0;; Index++) {
    EFI_ACPI_SDT_HEADER *Table = nullptr;
    EFI_ACPI_TABLE_VERSION Version = 0;
    UINTN Key = 0;
    Status = Sdt->GetAcpiTable(Index, &Table, &Version, &Key);
    if (EFI_ERROR(Status)) return Status;
    if (Table->Signature == Signature) {
      *Out = Listed{Table, Key};
      return status::kSuccess;
    }
  }
}

// An FADT too short for the field reads as 0, just like an empty field. Value starts at 0 and is
// filled from its low byte up, so a 4-byte address is widened with zeros: bytes 00 10 E0 7F give
// 0x7FE01000.
UINT64 FadtField(const EFI_ACPI_SDT_HEADER *Fadt, UINTN Offset, UINTN Width) {
  UINT64 Value = 0;
  if (Fadt->Length >= Offset + Width) CopyBytes(&Value, reinterpret_cast<const UINT8 *>(Fadt) + Offset, Width);
  return Value;
}

// The firmware's own DSDT with the window names it lacks appended, in pool
// the caller frees; reported as "DXH dsdt firmware <address> <bytes>" first.
EFI_STATUS WithWindowNames(const Input &In, const EFI_ACPI_SDT_HEADER *Firmware, UINT8 **Out, UINTN *Length) {
  Emit(out::Dsdt{out::DsdtPhase::Firmware, reinterpret_cast<UINT64>(Firmware), {Firmware, Firmware->Length}});
  // Holds 8 pointers, so WindowNameCount must not exceed kMaxWindowNames.
  const CHAR8 *Names[kMaxWindowNames];
  for (UINTN Index = 0; Index < In.WindowNameCount; Index++) Names[Index] = In.WindowNames[Index];
  const UINT8 *Table = reinterpret_cast<const UINT8 *>(Firmware);
  UINTN Size = 0;
  EFI_STATUS Status = DsdtNameAppendLength(Table, Firmware->Length, Names, In.WindowNameCount, &Size);
  VOID *Buffer = nullptr;
  if (!EFI_ERROR(Status)) Status = gBs->AllocatePool(EfiBootServicesData, Size, &Buffer);
  if (EFI_ERROR(Status)) return Status;
  *Out = static_cast<UINT8 *>(Buffer);
  Status = DsdtNameAppend(Table, Firmware->Length, Names, In.WindowNameCount, *Out, Size, Length);
  if (EFI_ERROR(Status)) gBs->FreePool(Buffer);
  return Status;
}

}  // namespace

EFI_STATUS SwapDsdt(const Input &In) {
  if (In.Dsdt.Data == nullptr && In.WindowNameCount == 0) return status::kSuccess;
  Listed Old;
  EFI_STATUS Status = FindListed(EFI_ACPI_1_0_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE, &Old);
  VOID *Interface = nullptr;
  if (!EFI_ERROR(Status)) Status = gBs->LocateProtocol(&kAcpiTableGuid, nullptr, &Interface);
  auto *Tables = static_cast<EFI_ACPI_TABLE_PROTOCOL *>(Interface);
  // Each step runs only if the one before succeeded. When no DSDT is listed, for example, the
  // record carries the walk's error in Uninstalled, and Installed stays kNotStarted.
  EFI_STATUS Uninstalled = Status, Installed = status::kNotStarted;
  UINTN NewKey = 0;
  // Built from the firmware's table before that is uninstalled and freed.
  const UINT8 *Table = In.Dsdt.Data;
  UINTN Length = In.Dsdt.Length;
  UINT8 *Built = nullptr;
  if (!EFI_ERROR(Status) && In.WindowNameCount != 0) Uninstalled = WithWindowNames(In, Old.Table, &Built, &Length);
  if (Built != nullptr) Table = Built;
  if (!EFI_ERROR(Uninstalled)) Uninstalled = Tables->UninstallAcpiTable(Tables, Old.Key);
  if (!EFI_ERROR(Uninstalled)) Installed = Tables->InstallAcpiTable(Tables, Table, Length, &NewKey);
  if (Built != nullptr) gBs->FreePool(Built);
  Listed Fadt;
  const bool HaveFadt = !EFI_ERROR(FindListed(EFI_ACPI_1_0_FIXED_ACPI_DESCRIPTION_TABLE_SIGNATURE, &Fadt));
  // Old.Table is only reported as a number here; after an uninstall it must not be read through.
  out::DsdtSwap Swap{Uninstalled, Installed, reinterpret_cast<UINT64>(Old.Table), {}, {}};
  if (HaveFadt) {
    Swap.FadtDsdt = out::Maybe<UINT64>::Of(FadtField(Fadt.Table, binding::kFadtDsdtOffset, 4));
    Swap.FadtXDsdt = out::Maybe<UINT64>::Of(FadtField(Fadt.Table, binding::kFadtXDsdtOffset, 8));
  }
  Emit(Swap);
  return EFI_ERROR(Uninstalled) ? Uninstalled : Installed;
}

const EFI_ACPI_DESCRIPTION_HEADER *CurrentDsdt() {
  Listed Fadt;
  if (EFI_ERROR(FindListed(EFI_ACPI_1_0_FIXED_ACPI_DESCRIPTION_TABLE_SIGNATURE, &Fadt))) return nullptr;
  UINT64 Address = FadtField(Fadt.Table, binding::kFadtXDsdtOffset, 8);
  // A 0 also means an FADT too short to hold X_Dsdt, as an ACPI 1.0 one is, so the 32-bit field is
  // tried next. If that is 0 too, the caller gets NULL.
  if (Address == 0) Address = FadtField(Fadt.Table, binding::kFadtDsdtOffset, 4);
  return reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER *>(Address);
}

void ReportDsdt(out::DsdtPhase Phase) {
  const EFI_ACPI_DESCRIPTION_HEADER *Dsdt = CurrentDsdt();
  Emit(out::Dsdt{Phase, reinterpret_cast<UINT64>(Dsdt), {Dsdt, Dsdt != nullptr ? Dsdt->Length : 0}});
}

}  // namespace harness
