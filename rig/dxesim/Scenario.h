// A scenario: everything a platform gives the driver, and the order in which
// the platform acts. Read from a JSON file (docs/scenario.md) with every error
// naming the JSON path; files it names are read relative to the scenario.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "engines/EngineId.h"
#include "sim/Gcd.h"
#include "sim/Machine.h"
#include "uefi/UefiBaseType.h"

namespace dxesim {

struct ProcessorSpec {
  uint32_t SignatureEax = 0;
  uint32_t SignatureEbx = 0;
  uint32_t SignatureEcx = 0, SignatureEdx = 0;
  std::map<uint32_t, sim::CpuidLeaf> CpuidLeaves;  // every other leaf a scenario answers
  std::map<uint32_t, uint64_t> Msrs;
  std::map<uint32_t, uint32_t> PciConfig;  // by CF8 address
  uint16_t HaltAnswer = 0;
  unsigned DisplayStepLimit = 12;
};

struct HobSpec {
  enum class Kind { HeapBuffer, Guid, Raw, Typed };
  Kind Type = Kind::HeapBuffer;
  uint16_t HobType = 0;  // Typed: the HOB type, Data its body after the generic header
  // Heap buffer.
  uint32_t Handle = 0;
  uint8_t Lifetime = 0;
  uint8_t Active = 1;
  uint32_t Signature = 0x50414548;  // "HEAP"
  std::optional<uint32_t> Size;     // header Size when it differs from the payload
  std::optional<EFI_GUID> Name;     // HOB name when not the firmware heap GUID
  std::vector<uint8_t> Payload;
  // Guid HOB (Name) data, or raw bytes.
  std::vector<uint8_t> Data;
};

// The hand-off HOB's fields a scenario sets; the rest describe the arena.
struct HobHandoffSpec {
  uint32_t BootMode = 0;
  std::optional<uint64_t> EndOfHobList;  // none: the list's own end-of-list HOB
};

struct AddressRef {
  bool ToDsdt = false;  // the address of the scenario's DSDT
  bool ToFacs = false;  // the address of the listed FACS
  uint64_t Value = 0;
};

struct AcpiTableSpec {
  enum class Kind { Dsdt, Fadt, File };
  Kind Type = Kind::Dsdt;
  uint32_t Version = 0x3E;
  // FADT: generated in a layout with its DSDT fields, or the bytes of a file
  // (Bytes); either way with the Patches written over it.
  bool Layout10B = false;
  AddressRef Dsdt, XDsdt;
  struct FieldPatch {
    size_t Offset = 0;
    unsigned Width = 0;  // bytes: 4 or 8
    AddressRef Value;
  };
  std::vector<FieldPatch> Patches;
  // Another table from a file, or one the runner carries (Builtin, read when
  // the scenario is prepared).
  std::string Path;
  std::string Builtin;
  std::vector<uint8_t> Bytes;
};

struct DsdtSpec {
  enum class Source { Builtin, Aml, Asl };
  Source From = Source::Builtin;
  std::string Path;  // resolved against the scenario's directory
  bool AddWindowNames = false;  // the window names the table lacks appended as root-scope integers
  // The table is a copy of the firmware's own: on the ovmf engine the live
  // firmware's DSDT (with the names, when added) takes its place.
  bool FirmwareOnOvmf = false;
};

struct AcpiSpec {
  std::optional<DsdtSpec> Dsdt;
  std::vector<AcpiTableSpec> Tables;  // in the order GetAcpiTable lists them
  uint32_t ProtocolVersion = 0x3E;
};

struct ServicesSpec {
  bool DebugPrint = true;
  bool AcpiSdt = true;
  bool DxeServices = true;
  bool HobList = true;
  bool Pcd = true;
  bool SmmCommunication = true;
  bool SmmCommBuffer = true;  // the platform provides the SMM message buffer behind its PCD
  bool CpuArch = true;
};

struct FailureSpec {
  std::string Service;  // "CreateEventEx" or "BootServices.CreateEventEx"
  unsigned Nth = 0;     // 1-based; 0 = every call
  // What the failing call answers: a status, or the value of a service that
  // has no status (PcdProtocol.Get64).
  uint64_t Answer = 0;
};

struct PoolFailureSpec {
  uint32_t PoolType = 0;
  unsigned Nth = 0;
};

struct TimelineStep {
  enum class Kind { LoadDriver, LoadS3LibraryOnly, InstallReadyToLock, SignalReadyToBoot };
  Kind Action = Kind::LoadDriver;
  unsigned Count = 1;
};

// An operating system booted after the timeline (the ovmf engine only).
struct OsSpec {
  bool Boot = false;
  std::optional<std::string> Kernel;  // none: Debian's cloud kernel as scripts/setup.sh installs it
};

struct Scenario {
  std::string Source;  // file name, or "built-in default"
  std::string Description;
  std::optional<engines::EngineId> Engine;  // one the table lets a scenario name; none: the runner chooses
  ProcessorSpec Processor;
  std::map<uint32_t, uint32_t> DeviceRegisters;
  std::vector<HobSpec> Hobs;
  HobHandoffSpec HobHandoff;
  AcpiSpec Acpi;
  sim::GcdConfig Gcd;
  std::map<uint32_t, uint64_t> Pcds;  // by token number
  ServicesSpec Services;
  std::vector<FailureSpec> Failures;
  std::vector<PoolFailureSpec> PoolFailures;
  std::vector<TimelineStep> Timeline;
  OsSpec Os;
  bool ReuseFreedMemory = false;  // the core hands freed pool and closed events' memory out again
};

// Parses scenario text; File names it in messages, BaseDir resolves the files it names.
Scenario ParseScenario(const std::string &Text, const std::string &File, const std::string &BaseDir);
// Reads and parses a scenario file.
Scenario LoadScenario(const std::string &Path);
// The built-in default platform, as its scenario text and parsed.
const std::string &DefaultScenarioText();
Scenario DefaultScenario();

// The tables the runner carries: "q35-facs", "q35-facp" (an FADT), "q35-apic",
// "q35-hpet", "q35-mcfg", "q35-waet", "q35-bgrt"; empty for another name.
std::span<const uint8_t> BuiltinAcpiTable(std::string_view Name);
inline constexpr std::string_view kBuiltinAcpiTables[] = {"q35-facs", "q35-apic", "q35-hpet", "q35-mcfg",
                                                          "q35-waet", "q35-bgrt"};
inline constexpr std::string_view kBuiltinFadt = "q35-facp";

// Names of the four S3 save library PCDs, by token number.
const std::map<std::string, uint32_t> &PcdTokens();

}  // namespace dxesim
