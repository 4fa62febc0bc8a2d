/*
 * Puts a parsed scenario on a simulated platform in two steps. Prepare needs no platform: it gets
 * the bytes of the DSDT and the builtin tables and checks them. ApplyScenario then sets the
 * service switches, lays HOBs and tables into memory, arms the failures and hands back the table
 * addresses. What a platform takes as configuration rather than by calls is gathered by
 * PlatformConfigFor. An FADT may be installed before the tables it points at have addresses, so
 * its pointers are written last.
 */
#include "ScenarioApply.h"

#include <cstring>
#include <filesystem>

#include "AmlInspect.h"
#include "AslCompiler.h"
#include "Errors.h"
#include "ScenarioHobs.h"
#include "os/DsdtNameAppend.h"
#include "support/PeImage.h"
#include "uefi/IndustryStandard/Acpi.h"
#include "binding/Contract.h"
#include "binding/Status.h"

namespace dxesim {

extern const std::span<const uint8_t> kEmbeddedDefaultDsdt;

namespace {

void InstallHobs(const Scenario &Spec, sim::HobList &Hobs) {
  Hobs.SetPresent(Spec.Services.HobList);
  Hobs.SetHandoff(Spec.HobHandoff.BootMode, Spec.HobHandoff.EndOfHobList);
  for (const HobSpec &Hob : Spec.Hobs) LayHob(Hob, Hobs);
}

// Copies raw bytes with no bound of its own; callers keep Offset + Width inside the table, as
// ParseFadt has checked for patches.
void Put(uint64_t Address, size_t Offset, const void *Value, size_t Width) {
  std::memcpy(sim::Arena::At<uint8_t>(Address) + Offset, Value, Width);
}

uint64_t InstallFadt(const AcpiTableSpec &Table, sim::Acpi &Acpi) {
  // A table made from bytes goes in as it is. In a generated one a reference still has Value 0
  // here, and CompleteFadt writes the address later. The cast below loses nothing, as ParseFadt
  // refuses a dsdt number above 32 bits.
  if (!Table.Bytes.empty()) return Acpi.Install(Table.Bytes, Table.Version);
  sim::FadtContents Contents;
  Contents.Layout = Table.Layout10B ? sim::FadtLayout::Acpi10B : sim::FadtLayout::Acpi20;
  Contents.Dsdt = static_cast<uint32_t>(Table.Dsdt.Value);
  Contents.XDsdt = Table.XDsdt.Value;
  return Acpi.InstallFadt(Contents, Table.Version);
}

uint64_t Resolve(const AddressRef &Ref, const InstalledTables &Out) {
  return Ref.ToDsdt ? Out.DsdtAddress : Ref.ToFacs ? Out.FacsAddress : Ref.Value;
}

// Writes the FADT fields that name other tables, then its checksum.
void CompleteFadt(uint64_t Address, const AcpiTableSpec &Table, const InstalledTables &Out) {
  const uint32_t Dsdt32 = static_cast<uint32_t>(Out.DsdtAddress);
  if (Table.Dsdt.ToDsdt) Put(Address, binding::kFadtDsdtOffset, &Dsdt32, 4);
  if (Table.XDsdt.ToDsdt) Put(Address, binding::kFadtXDsdtOffset, &Out.DsdtAddress, 8);
  for (const auto &Patch : Table.Patches) {
    const uint64_t Value = Resolve(Patch.Value, Out);
    // A 4-byte patch copies the low half of Value on a little-endian host: 0x7F001000 goes in as
    // 00 10 00 7F.
    Put(Address, Patch.Offset, &Value, Patch.Width);
  }
  // The length is the header field at offset 4. The checksum covers the table's bytes, so it must
  // come after the last patch.
  uint32_t Length = 0;
  std::memcpy(&Length, sim::Arena::At<uint8_t>(Address) + 4, 4);
  sim::SetAcpiChecksum(std::span<uint8_t>(sim::Arena::At<uint8_t>(Address), Length));
}

InstalledTables InstallAcpi(const PreparedScenario &Prepared, sim::Platform &P) {
  const AcpiSpec &Spec = Prepared.Spec.Acpi;
  sim::Acpi &Acpi = P.GetAcpi();
  Acpi.Present = Prepared.Spec.Services.AcpiSdt;
  Acpi.ProtocolVersion = Spec.ProtocolVersion;
  InstalledTables Out;
  std::vector<std::pair<uint64_t, const AcpiTableSpec *>> Fadts;
  for (const AcpiTableSpec &Table : Spec.Tables) {
    uint64_t Address = 0;
    switch (Table.Type) {
      case AcpiTableSpec::Kind::Dsdt:
        // Prepared.Dsdt is set here because ParseAcpi refuses a listed DSDT that has no source.
        Address = Acpi.Install(Prepared.Dsdt->Bytes, Table.Version);
        Out.DsdtAddress = Address;
        break;
      case AcpiTableSpec::Kind::Fadt:
        Address = InstallFadt(Table, Acpi);
        Fadts.emplace_back(Address, &Table);
        break;
      case AcpiTableSpec::Kind::File:
        Address = Acpi.Install(Table.Bytes, Table.Version);
        // The first FACS listed is the one references resolve to; later ones are installed but not
        // pointed at.
        if (Out.FacsAddress == 0 && std::memcmp(Table.Bytes.data(), "FACS", 4) == 0) Out.FacsAddress = Address;
        break;
    }
    Out.Listed.push_back(Address);
  }
  if (Prepared.Dsdt && Out.DsdtAddress == 0) {
    // A DSDT that GetAcpiTable does not list: reached only through an FADT.
    const std::vector<uint8_t> &Bytes = Prepared.Dsdt->Bytes;
    Out.DsdtAddress = P.GetArena().CarvePlatform(Bytes.size(), 16);
    Put(Out.DsdtAddress, 0, Bytes.data(), Bytes.size());
  }
  if (Prepared.Dsdt) Out.DsdtLength = Prepared.Dsdt->Length;
  // In the default list the FADT comes first and the DSDT second, so the address is known only
  // after the loop. Doing this inside it would write 0.
  for (const auto &[Address, Table] : Fadts) CompleteFadt(Address, *Table, Out);
  return Out;
}

// The table with the window names it lacks appended, as the OS boot's
// firmware-like DSDTs need them.
AcpiTableImage WithWindowNames(const AcpiTableImage &Table) {
  // Bytes beyond Length are left out so that the names follow the table's end directly.
  std::optional<std::vector<uint8_t>> Out =
      WithWindowNamesAppended(std::vector<uint8_t>(Table.Bytes.begin(), Table.Bytes.begin() + Table.Length));
  if (!Out) throw InputError(Table.Source + ": the window names cannot be added: not a DSDT");
  return CheckAcpiTable(Table.Source + " with the window names it lacks", std::move(*Out));
}

}  // namespace

std::optional<std::vector<uint8_t>> WithWindowNamesAppended(const std::vector<uint8_t> &Table) {
  std::vector<const CHAR8 *> Names;
  for (const std::string &Name : kWindowNames) Names.push_back(Name.c_str());
  UINTN Length = 0;
  // The first call just measures; the second writes into a buffer of that size. A refused table
  // gives an empty optional, which WithWindowNames turns into an input error.
  if (DsdtNameAppendLength(Table.data(), Table.size(), Names.data(), Names.size(), &Length) != status::kSuccess)
    return {};
  std::vector<uint8_t> Out(Length);
  DsdtNameAppend(Table.data(), Table.size(), Names.data(), Names.size(), Out.data(), Out.size(), &Length);
  return Out;
}

PreparedScenario Prepare(Scenario Spec) {
  PreparedScenario Prepared;
  if (Spec.Acpi.Dsdt) {
    const DsdtSpec &Dsdt = *Spec.Acpi.Dsdt;
    switch (Dsdt.From) {
      case DsdtSpec::Source::Builtin:
        Prepared.Dsdt = CheckAcpiTable("built-in default DSDT",
                                       std::vector<uint8_t>(kEmbeddedDefaultDsdt.begin(), kEmbeddedDefaultDsdt.end()));
        break;
      case DsdtSpec::Source::Aml:
        Prepared.Dsdt = LoadAcpiTable(Dsdt.Path);
        break;
      case DsdtSpec::Source::Asl:
        Prepared.Dsdt = CheckAcpiTable(Dsdt.Path + " (compiled)", CompileAsl(Dsdt.Path));
        break;
    }
    if (Dsdt.AddWindowNames) Prepared.Dsdt = WithWindowNames(*Prepared.Dsdt);
  }
  // Tables from files already have bytes. Builtin ones, the FADT included, get theirs here, and
  // InstallFadt relies on that to tell them from generated tables.
  for (AcpiTableSpec &Table : Spec.Acpi.Tables) {
    if (Table.Builtin.empty()) continue;
    const std::span<const uint8_t> Bytes = BuiltinAcpiTable(Table.Builtin);
    Table.Bytes = CheckAcpiTable("built-in table " + Table.Builtin, std::vector<uint8_t>(Bytes.begin(), Bytes.end())).Bytes;
  }
  Prepared.Spec = std::move(Spec);
  return Prepared;
}

sim::PlatformConfig PlatformConfigFor(const Scenario &Spec) {
  sim::PlatformConfig Config;
  Config.Machine.SignatureEax = Spec.Processor.SignatureEax;
  Config.Machine.SignatureEbx = Spec.Processor.SignatureEbx;
  Config.Machine.SignatureEcx = Spec.Processor.SignatureEcx;
  Config.Machine.SignatureEdx = Spec.Processor.SignatureEdx;
  Config.Machine.ExtraLeaves = Spec.Processor.CpuidLeaves;
  // MSRs are merged one by one, so entries the configuration starts with survive; the CPUID leaves
  // and PCI values replace the whole map.
  for (const auto &[Index, Value] : Spec.Processor.Msrs) Config.Machine.Msrs[Index] = Value;
  Config.Machine.PciConfig = Spec.Processor.PciConfig;
  Config.Machine.HaltAnswer = Spec.Processor.HaltAnswer;
  Config.Machine.DisplayStepLimit = Spec.Processor.DisplayStepLimit;
  Config.Gcd = Spec.Gcd;
  // Must follow the copy of Spec.Gcd, which would overwrite it.
  Config.Gcd.CpuArchPresent = Spec.Services.CpuArch;
  Config.DxeServicesTable = Spec.Services.DxeServices;
  Config.DeviceRegisters = Spec.DeviceRegisters;
  Config.ReuseFreedMemory = Spec.ReuseFreedMemory;
  return Config;
}

void CheckReplacementDriver(const std::string &Path) {
  const std::vector<uint8_t> Bytes = ReadFileBytes(Path, "EFI image (--driver)");
  // The parsed image is dropped: the call is made for its error, so that an unusable file is
  // reported with its path.
  auto Parsed = support::ParsePeImage(Bytes, true);
  if (!Parsed) throw InputError(Path + ": cannot load it in place of the driver: " + Parsed.Message());
}

InstalledTables ApplyScenario(const PreparedScenario &Prepared, sim::Platform &P) {
  const Scenario &Spec = Prepared.Spec;
  P.GetDebugPrint().Present = Spec.Services.DebugPrint;
  P.GetPcds().Present = Spec.Services.Pcd;
  P.GetPcds().CommBuffer = Spec.Services.SmmCommBuffer;
  for (const auto &[Token, Value] : Spec.Pcds) P.GetPcds().Define(Token, Value);
  P.GetSmmCommunication().Present = Spec.Services.SmmCommunication;
  InstallHobs(Spec, P.GetHobList());
  InstalledTables Tables = InstallAcpi(Prepared, P);
  // Failures come last, so that none of the setup above can meet one.
  for (const FailureSpec &Failure : Spec.Failures) P.Failures().Fail(Failure.Service, Failure.Nth, Failure.Answer);
  for (const PoolFailureSpec &Failure : Spec.PoolFailures) P.GetPool().FailAllocation(Failure.PoolType, Failure.Nth);
  return Tables;
}

}  // namespace dxesim
