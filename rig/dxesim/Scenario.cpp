#include "Scenario.h"

#include <cstring>
#include <filesystem>

#include "AmlFile.h"
#include "Errors.h"
#include "JsonReader.h"
#include "Numbers.h"
#include "KelS3Lib.h"
#include "MmioWindowTable.h"
#include "sim/GuidUtil.h"
#include "sim/HobList.h"
#include "sim/Services.h"

namespace dxesim {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kU8 = 0xFF, kU16 = 0xFFFF, kU32 = 0xFFFFFFFF;
// An "owned" initial GCD range belongs to this stand-in image handle.
constexpr uint64_t kOtherImageHandle = 0x0BADC0DE;

struct Context {
  std::string BaseDir;
  std::string Resolve(const std::string &Path) const {
    fs::path P(Path);
    return P.is_absolute() || BaseDir.empty() ? Path : (fs::path(BaseDir) / P).string();
  }
};

std::vector<uint8_t> ParseHex(const JsonNode &Node) {
  const std::string Text = Node.String();
  std::vector<uint8_t> Bytes;
  int High = -1;
  for (size_t Index = 0; Index < Text.size(); Index++) {
    const char C = Text[Index];
    if (C == ' ' || C == '\n' || C == '\t' || C == ':' || C == '-') continue;
    int Digit = std::isxdigit(static_cast<unsigned char>(C)) ? std::stoi(std::string(1, C), nullptr, 16) : -1;
    if (Digit < 0) Node.Fail("expected hexadecimal bytes, found '" + std::string(1, C) + "' at character " +
                             std::to_string(Index));
    if (High < 0) {
      High = Digit;
    } else {
      Bytes.push_back(static_cast<uint8_t>(High * 16 + Digit));
      High = -1;
    }
  }
  if (High >= 0) Node.Fail("expected hexadecimal bytes, found an odd number of digits");
  return Bytes;
}

EFI_GUID ParseGuidAt(const JsonNode &Node) {
  std::optional<EFI_GUID> Guid = sim::ParseGuid(Node.String());
  if (!Guid) Node.Fail("expected a GUID such as D97D161A-16CD-4ADA-B9F6-AEC3F9FCCC2C");
  return *Guid;
}

void ParseProcessor(const JsonNode &Node, ProcessorSpec &Out) {
  Node.ExpectObject({"cpuid_80000001", "msrs", "pci_config", "halt_answer", "display_step_limit"});
  if (auto Cpuid = Node.Member("cpuid_80000001")) {
    Cpuid->ExpectObject({"eax", "ebx"});
    Out.SignatureEax = static_cast<uint32_t>(Cpuid->IntegerOr("eax", Out.SignatureEax, 0, kU32));
    Out.SignatureEbx = static_cast<uint32_t>(Cpuid->IntegerOr("ebx", Out.SignatureEbx, 0, kU32));
  }
  if (auto Msrs = Node.Member("msrs")) {
    for (const auto &[Key, Value] : Msrs->Members()) {
      Out.Msrs[static_cast<uint32_t>(KeyInteger(Value, Key, kU32))] = Value.Integer();
    }
  }
  if (auto Pci = Node.Member("pci_config")) {
    for (const auto &[Key, Value] : Pci->Members()) {
      Out.PciConfig[static_cast<uint32_t>(KeyInteger(Value, Key, kU32))] =
          static_cast<uint32_t>(Value.Integer(0, kU32));
    }
  }
  Out.HaltAnswer = static_cast<uint16_t>(Node.IntegerOr("halt_answer", Out.HaltAnswer, 0, kU16));
  Out.DisplayStepLimit = static_cast<unsigned>(Node.IntegerOr("display_step_limit", Out.DisplayStepLimit, 1, 10000));
}

// The window source buffer (heap buffer 0xA029) written as fields.
std::vector<uint8_t> ParseWindowSource(const JsonNode &Node) {
  Node.ExpectObject({"size", "records", "second_window_enable", "second_window_select"});
  const uint64_t Size = Node.IntegerOr("size", MMIO_WINDOW_SOURCE_MIN_SIZE, 0, 0x100000);
  std::vector<uint8_t> Payload(Size, 0);
  auto Put = [&](const JsonNode &At, uint64_t Offset, uint64_t Value, size_t Width) {
    if (Offset + Width > Size) At.Fail("lies at offset " + Hex(Offset) + ", beyond the payload size " + Hex(Size));
    std::memcpy(Payload.data() + Offset, &Value, Width);
  };
  if (auto Records = Node.Member("records")) {
    for (const JsonNode &Record : Records->Items()) {
      Record.ExpectObject({"index", "base", "length"});
      const uint64_t Index = Record.Required("index").Integer(0, MMIO_WINDOW_SOURCE_RECORD_COUNT - 1);
      const uint64_t Offset = MMIO_WINDOW_SOURCE_RECORDS_OFFSET + Index * MMIO_WINDOW_SOURCE_RECORD_SIZE;
      Put(Record, Offset, Record.IntegerOr("base", 0), 8);
      Put(Record, Offset + 8, Record.IntegerOr("length", 0), 8);
    }
  }
  if (auto Enable = Node.Member("second_window_enable")) Put(*Enable, MMIO_WINDOW_SOURCE_ENABLE_OFFSET, Enable->Integer(0, kU8), 1);
  if (auto Select = Node.Member("second_window_select")) Put(*Select, MMIO_WINDOW_SOURCE_SELECT_OFFSET, Select->Integer(0, kU8), 1);
  return Payload;
}

// What one HOB can carry behind its GUID HOB header (and heap buffer header).
constexpr size_t kMaxGuidHobData = sim::kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE);
constexpr size_t kMaxHeapPayload = sim::kMaxHobLength - HEAP_BUFFER_HOB_PAYLOAD_OFFSET;

HobSpec ParseHob(const JsonNode &Node, const Context &Ctx) {
  HobSpec Hob;
  const std::string Type = Node.Required("type").Word({"heap_buffer", "guid", "raw"});
  if (Type == "raw") {
    Node.ExpectObject({"type", "hex"});
    Hob.Type = HobSpec::Kind::Raw;
    Hob.Data = ParseHex(Node.Required("hex"));
    return Hob;
  }
  if (Type == "guid") {
    Node.ExpectObject({"type", "name", "data_hex"});
    Hob.Type = HobSpec::Kind::Guid;
    Hob.Name = ParseGuidAt(Node.Required("name"));
    if (auto Data = Node.Member("data_hex")) Hob.Data = ParseHex(*Data);
    if (Hob.Data.size() > kMaxGuidHobData) {
      Node.Fail("the data does not fit in one HOB (at most " + std::to_string(kMaxGuidHobData) + " bytes)");
    }
    return Hob;
  }
  Node.ExpectObject({"type", "handle", "lifetime", "active", "signature", "size", "name", "window_source",
                     "payload_hex", "payload_file"});
  Hob.Handle = static_cast<uint32_t>(Node.Required("handle").Integer(0, kU32));
  Hob.Lifetime = static_cast<uint8_t>(Node.IntegerOr("lifetime", Hob.Lifetime, 0, kU8));
  Hob.Active = static_cast<uint8_t>(Node.IntegerOr("active", Hob.Active, 0, kU8));
  Hob.Signature = static_cast<uint32_t>(Node.IntegerOr("signature", Hob.Signature, 0, kU32));
  if (auto Size = Node.Member("size")) Hob.Size = static_cast<uint32_t>(Size->Integer(0, kU32));
  if (auto Name = Node.Member("name")) Hob.Name = ParseGuidAt(*Name);
  int Sources = 0;
  if (auto Source = Node.Member("window_source")) {
    Hob.Payload = ParseWindowSource(*Source);
    Sources++;
  }
  if (auto Hex = Node.Member("payload_hex")) {
    Hob.Payload = ParseHex(*Hex);
    Sources++;
  }
  if (auto File = Node.Member("payload_file")) {
    Hob.Payload = ReadFileBytes(Ctx.Resolve(File->String()), "payload file named at " + File->Path());
    Sources++;
  }
  if (Sources > 1) Node.Fail("give at most one of window_source, payload_hex and payload_file");
  if (Hob.Payload.size() > kMaxHeapPayload) {
    Node.Fail("the payload does not fit in one HOB (at most " + std::to_string(kMaxHeapPayload) + " bytes)");
  }
  return Hob;
}

AddressRef ParseAddressRef(const JsonNode &Node) {
  AddressRef Ref;
  if (Node.Raw().is_string() && Node.Raw().get<std::string>() == "dsdt") {
    Ref.ToDsdt = true;
  } else if (Node.Raw().is_string() && !ParseUnsigned(Node.Raw().get<std::string>())) {
    Node.Fail("expected \"dsdt\" (the scenario's DSDT) or an address, found the string \"" +
              Node.Raw().get<std::string>() + "\"");
  } else {
    Ref.Value = Node.Integer();
  }
  return Ref;
}

AcpiTableSpec ParseAcpiTable(const JsonNode &Node, const Context &Ctx) {
  AcpiTableSpec Table;
  const std::string Type = Node.Required("type").Word({"dsdt", "fadt", "file"});
  if (Type == "dsdt") {
    Node.ExpectObject({"type", "version"});
    Table.Type = AcpiTableSpec::Kind::Dsdt;
  } else if (Type == "fadt") {
    Node.ExpectObject({"type", "version", "layout", "dsdt", "x_dsdt"});
    Table.Type = AcpiTableSpec::Kind::Fadt;
    if (auto Layout = Node.Member("layout")) Table.Layout10B = Layout->Word({"1.0b", "2.0"}) == "1.0b";
    if (auto Dsdt = Node.Member("dsdt")) {
      Table.Dsdt = ParseAddressRef(*Dsdt);
      if (!Table.Dsdt.ToDsdt && Table.Dsdt.Value > kU32) Dsdt->Fail("the FADT's Dsdt field holds 32 bits");
    }
    if (auto XDsdt = Node.Member("x_dsdt")) {
      if (Table.Layout10B) XDsdt->Fail("a 1.0b FADT (116 bytes) has no X_Dsdt field");
      Table.XDsdt = ParseAddressRef(*XDsdt);
    }
  } else {
    Node.ExpectObject({"type", "version", "aml"});
    Table.Type = AcpiTableSpec::Kind::File;
    const JsonNode File = Node.Required("aml");
    Table.Path = Ctx.Resolve(File.String());
    Table.Bytes = CheckAcpiTable(Table.Path, ReadFileBytes(Table.Path, "ACPI table named at " + File.Path())).Bytes;
  }
  Table.Version = static_cast<uint32_t>(Node.IntegerOr("version", Table.Version, 0, kU32));
  return Table;
}

void ParseAcpi(const JsonNode &Node, const Context &Ctx, AcpiSpec &Out) {
  Node.ExpectObject({"dsdt", "tables", "protocol_version"});
  if (auto Dsdt = Node.Member("dsdt")) {
    Dsdt->ExpectObject({"builtin", "aml", "asl", "add_window_names"});
    DsdtSpec Spec;
    int Sources = 0;
    if (auto Builtin = Dsdt->Member("builtin")) {
      Builtin->Word({"default"});
      Sources++;
    }
    if (auto Aml = Dsdt->Member("aml")) {
      Spec.From = DsdtSpec::Source::Aml;
      Spec.Path = Ctx.Resolve(Aml->String());
      Sources++;
    }
    if (auto Asl = Dsdt->Member("asl")) {
      Spec.From = DsdtSpec::Source::Asl;
      Spec.Path = Ctx.Resolve(Asl->String());
      Sources++;
    }
    if (Sources != 1) Dsdt->Fail("give exactly one of builtin, aml and asl");
    Spec.AddWindowNames = Dsdt->BooleanOr("add_window_names", false);
    Out.Dsdt = Spec;
  }
  if (auto Tables = Node.Member("tables")) {
    Out.Tables.clear();
    bool DsdtListed = false;
    for (const JsonNode &Table : Tables->Items()) {
      Out.Tables.push_back(ParseAcpiTable(Table, Ctx));
      if (Out.Tables.back().Type == AcpiTableSpec::Kind::Dsdt) {
        if (DsdtListed) Table.Fail("the DSDT is listed twice");
        if (!Out.Dsdt) Table.Fail("a DSDT is listed but /acpi/dsdt names none");
        DsdtListed = true;
      }
      const AcpiTableSpec &Last = Out.Tables.back();
      if ((Last.Dsdt.ToDsdt || Last.XDsdt.ToDsdt) && !Out.Dsdt) Table.Fail("refers to the DSDT but /acpi/dsdt names none");
    }
  }
  Out.ProtocolVersion = static_cast<uint32_t>(Node.IntegerOr("protocol_version", Out.ProtocolVersion, 0, kU32));
}

EFI_GCD_MEMORY_TYPE ParseGcdType(const JsonNode &Node) {
  if (Node.Raw().is_string() && !ParseUnsigned(Node.Raw().get<std::string>())) {
    const std::string Word =
        Node.Word({"nonexistent", "reserved", "system_memory", "mmio", "persistent", "more_reliable", "unaccepted"});
    const char *Words[] = {"nonexistent", "reserved", "system_memory", "mmio", "persistent", "more_reliable", "unaccepted"};
    for (int Index = 0; Index < 7; Index++) {
      if (Word == Words[Index]) return static_cast<EFI_GCD_MEMORY_TYPE>(Index);
    }
  }
  return static_cast<EFI_GCD_MEMORY_TYPE>(Node.Integer(0, EfiGcdMemoryTypeMaximum - 1));
}

uint64_t ParseCacheType(const JsonNode &Node) {
  if (Node.Raw().is_string() && !ParseUnsigned(Node.Raw().get<std::string>())) {
    const std::string Word = Node.Word({"uc", "wc", "wt", "wb", "uce", "wp"});
    if (Word == "uc") return EFI_MEMORY_UC;
    if (Word == "wc") return EFI_MEMORY_WC;
    if (Word == "wt") return EFI_MEMORY_WT;
    if (Word == "wb") return EFI_MEMORY_WB;
    if (Word == "uce") return EFI_MEMORY_UCE;
    return EFI_MEMORY_WP;
  }
  return Node.Integer();
}

uint64_t ParseStatusAt(const JsonNode &Node) {
  std::optional<uint64_t> Status;
  if (Node.Raw().is_string()) Status = ParseStatus(Node.Raw().get<std::string>());
  else return Node.Integer();
  if (!Status) Node.Fail("expected an EFI status such as EFI_OUT_OF_RESOURCES or a number");
  return *Status;
}

void ParseGcd(const JsonNode &Node, sim::GcdConfig &Out) {
  Node.ExpectObject({"memory_width", "io_width", "memory", "cpu_arch_refusals", "unaligned_runtime_status"});
  Out.MemoryWidth = static_cast<unsigned>(Node.IntegerOr("memory_width", Out.MemoryWidth, 32, sim::GcdMemoryMap::kMaxWidth));
  Out.IoWidth = static_cast<unsigned>(Node.IntegerOr("io_width", Out.IoWidth, 16, 32));
  if (auto Memory = Node.Member("memory")) {
    Out.InitialMemory.clear();
    for (const JsonNode &Range : Memory->Items()) {
      Range.ExpectObject({"base", "length", "type", "capabilities", "attributes", "owned"});
      sim::GcdInitialMemoryRange R;
      R.Base = Range.Required("base").Integer();
      R.Length = Range.Required("length").Integer(1);
      if (R.Base + R.Length < R.Base || (Out.MemoryWidth < 64 && R.Base + R.Length > (1ull << Out.MemoryWidth))) {
        Range.Fail("the range lies beyond the " + std::to_string(Out.MemoryWidth) + "-bit memory space");
      }
      R.Fields.Type = ParseGcdType(Range.Required("type"));
      R.Fields.Capabilities = Range.IntegerOr("capabilities", 0);
      R.Fields.Attributes = Range.IntegerOr("attributes", 0);
      if (Range.BooleanOr("owned", false)) R.Fields.ImageHandle = reinterpret_cast<EFI_HANDLE>(kOtherImageHandle);
      Out.InitialMemory.push_back(R);
    }
  }
  if (auto Refusals = Node.Member("cpu_arch_refusals")) {
    Out.CpuArchRefusals.clear();
    for (const JsonNode &Refusal : Refusals->Items()) {
      Refusal.ExpectObject({"cache", "status"});
      sim::CpuArchRefusal R;
      R.CacheType = ParseCacheType(Refusal.Required("cache"));
      if (auto Status = Refusal.Member("status")) R.Status = ParseStatusAt(*Status);
      Out.CpuArchRefusals.push_back(R);
    }
  }
  if (auto Status = Node.Member("unaligned_runtime_status")) Out.UnalignedRuntimeStatus = ParseStatusAt(*Status);
}

void ParsePcds(const JsonNode &Node, std::map<uint32_t, uint64_t> &Out) {
  for (const auto &[Key, Value] : Node.Members()) {
    auto Named = PcdTokens().find(Key);
    const uint32_t Token =
        Named != PcdTokens().end() ? Named->second : static_cast<uint32_t>(KeyInteger(Value, Key, kU32));
    Out[Token] = Value.Integer();
  }
}

void ParseServices(const JsonNode &Node, ServicesSpec &Out) {
  Node.ExpectObject({"debug_print", "acpi_sdt", "dxe_services", "hob_list", "pcd", "smm_communication",
                     "smm_comm_buffer", "cpu_arch"});
  Out.DebugPrint = Node.BooleanOr("debug_print", Out.DebugPrint);
  Out.AcpiSdt = Node.BooleanOr("acpi_sdt", Out.AcpiSdt);
  Out.DxeServices = Node.BooleanOr("dxe_services", Out.DxeServices);
  Out.HobList = Node.BooleanOr("hob_list", Out.HobList);
  Out.Pcd = Node.BooleanOr("pcd", Out.Pcd);
  Out.SmmCommunication = Node.BooleanOr("smm_communication", Out.SmmCommunication);
  Out.SmmCommBuffer = Node.BooleanOr("smm_comm_buffer", Out.SmmCommBuffer);
  Out.CpuArch = Node.BooleanOr("cpu_arch", Out.CpuArch);
}

// A failing call answers a status; a service without one (PcdProtocol.Get64)
// answers the value given, 0 by default.
uint64_t ParseAnswer(const JsonNode &Failure, sim::ServiceId Id, const std::string &Service) {
  if (sim::AnswersStatus(Id)) {
    if (Failure.Has("value")) Failure.Fail(Service + " answers a status, not a value: give status");
    return ParseStatusAt(Failure.Required("status"));
  }
  if (Failure.Has("status")) Failure.Fail(Service + " has no status: give the value it answers (value, default 0)");
  return Failure.IntegerOr("value", 0);
}

void ParseFailures(const JsonNode &Node, Scenario &Out) {
  for (const JsonNode &Failure : Node.Items()) {
    Failure.ExpectObject({"service", "pool_type", "nth", "status", "value"});
    const unsigned Nth = static_cast<unsigned>(Failure.IntegerOr("nth", 0, 0, 1000000));
    if (auto PoolType = Failure.Member("pool_type")) {
      if (Failure.Has("service") || Failure.Has("status") || Failure.Has("value")) {
        Failure.Fail("a pool failure names pool_type and nth only (it fails with EFI_OUT_OF_RESOURCES)");
      }
      Out.PoolFailures.push_back({static_cast<uint32_t>(PoolType->Integer(0, 15)), Nth});
      continue;
    }
    FailureSpec Spec;
    const JsonNode Service = Failure.Required("service");
    Spec.Service = Service.String();
    const sim::ServiceId Id = sim::FindService(Spec.Service);
    if (Id == sim::ServiceId::Count) {
      Service.Fail("no platform service is named \"" + Spec.Service + "\" (e.g. CreateEventEx, BootServices.AllocatePool)");
    }
    Spec.Nth = Nth;
    Spec.Answer = ParseAnswer(Failure, Id, Spec.Service);
    Out.Failures.push_back(Spec);
  }
}

void ParseTimeline(const JsonNode &Node, std::vector<TimelineStep> &Out) {
  Out.clear();
  for (const JsonNode &Step : Node.Items()) {
    Step.ExpectObject({"load", "install", "signal", "count"});
    int Actions = Step.Has("load") + Step.Has("install") + Step.Has("signal");
    if (Actions != 1) Step.Fail("each step has exactly one of load, install and signal");
    TimelineStep S;
    if (auto Load = Step.Member("load")) {
      S.Action = Load->Word({"driver", "s3_library_only"}) == "driver" ? TimelineStep::Kind::LoadDriver
                                                                        : TimelineStep::Kind::LoadS3LibraryOnly;
    } else if (auto Install = Step.Member("install")) {
      Install->Word({"ready_to_lock"});
      S.Action = TimelineStep::Kind::InstallReadyToLock;
    } else {
      Step.Required("signal").Word({"ready_to_boot"});
      S.Action = TimelineStep::Kind::SignalReadyToBoot;
    }
    S.Count = static_cast<unsigned>(Step.IntegerOr("count", 1, 1, 64));
    Out.push_back(S);
  }
}

}  // namespace

const std::map<std::string, uint32_t> &PcdTokens() {
  static const std::map<std::string, uint32_t> kTokens = {
      {"PcdKelS3LibPrivateDataPtr", _PCD_TOKEN_PcdKelS3LibPrivateDataPtr},
      {"PcdKelS3LibTablePtr", _PCD_TOKEN_PcdKelS3LibTablePtr},
      {"PcdKelS3LibTableSize", _PCD_TOKEN_PcdKelS3LibTableSize},
      {"PcdKelS3SaveSmmCommBufferPtr", _PCD_TOKEN_PcdKelS3SaveSmmCommBufferPtr},
  };
  return kTokens;
}

void ParseOs(const JsonNode &Node, const Context &Ctx, OsSpec &Out) {
  Node.ExpectObject({"boot", "kernel"});
  Out.Boot = Node.BooleanOr("boot", true);
  if (auto Kernel = Node.Member("kernel")) Out.Kernel = Ctx.Resolve(Kernel->String());
}

Scenario ParseScenario(const std::string &Text, const std::string &File, const std::string &BaseDir) {
  JsonDocument Document(File, Text);
  const JsonNode Root = Document.Root();
  Root.ExpectObject({"description", "engine", "processor", "device_registers", "hobs", "acpi", "gcd", "pcds",
                     "services", "failures", "timeline", "os"});
  Context Ctx{BaseDir};
  Scenario S;
  S.Source = File;
  // What a scenario leaves out is what the platform model does by default.
  S.Processor.SignatureEax = 0x00A20F12;
  S.Processor.SignatureEbx = 0x20000000;
  S.Timeline = {{TimelineStep::Kind::LoadDriver, 1},
                {TimelineStep::Kind::InstallReadyToLock, 1},
                {TimelineStep::Kind::SignalReadyToBoot, 1}};
  if (auto Description = Root.Member("description")) S.Description = Description->String();
  if (auto Engine = Root.Member("engine")) S.Engine = Engine->Word({"host", "image"});
  if (auto Processor = Root.Member("processor")) ParseProcessor(*Processor, S.Processor);
  if (auto Registers = Root.Member("device_registers")) {
    for (const auto &[Key, Value] : Registers->Members()) {
      S.DeviceRegisters[static_cast<uint32_t>(KeyInteger(Value, Key, kU32))] =
          static_cast<uint32_t>(Value.Integer(0, kU32));
    }
  }
  if (auto Hobs = Root.Member("hobs")) {
    for (const JsonNode &Hob : Hobs->Items()) S.Hobs.push_back(ParseHob(Hob, Ctx));
  }
  if (auto Acpi = Root.Member("acpi")) ParseAcpi(*Acpi, Ctx, S.Acpi);
  if (S.Acpi.Dsdt && (!Root.Has("acpi") || !Root.Required("acpi").Has("tables"))) {
    // A DSDT with no table list: listed behind an FADT that points at it.
    AcpiTableSpec Fadt;
    Fadt.Type = AcpiTableSpec::Kind::Fadt;
    Fadt.Dsdt.ToDsdt = Fadt.XDsdt.ToDsdt = true;
    S.Acpi.Tables = {Fadt, AcpiTableSpec{}};
  }
  if (auto Gcd = Root.Member("gcd")) ParseGcd(*Gcd, S.Gcd);
  if (auto Pcds = Root.Member("pcds")) ParsePcds(*Pcds, S.Pcds);
  if (auto Services = Root.Member("services")) ParseServices(*Services, S.Services);
  if (auto Os = Root.Member("os")) ParseOs(*Os, Ctx, S.Os);
  if (auto Failures = Root.Member("failures")) ParseFailures(*Failures, S);
  if (auto Timeline = Root.Member("timeline")) ParseTimeline(*Timeline, S.Timeline);
  return S;
}

Scenario LoadScenario(const std::string &Path) {
  const std::vector<uint8_t> Bytes = ReadFileBytes(Path, "scenario file");
  const std::string Base = fs::path(Path).parent_path().string();
  return ParseScenario(std::string(Bytes.begin(), Bytes.end()), Path, Base);
}

}  // namespace dxesim
