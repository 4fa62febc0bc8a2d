/*
 * Turns a scenario's JSON text into the typed Scenario that later code puts on a platform.
 * ParseScenario sets the defaults first, then hands the top-level sections to parsers that write
 * into the same structure, so a section left out keeps its default. The parsers check ranges and
 * cross-references as they go and count on JsonNode's Fail not returning. ACPI table files are
 * read here, while a DSDT source stays a path and a builtin table a name until the scenario is
 * prepared.
 */
#include "Scenario.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "AmlFile.h"
#include "Errors.h"
#include "JsonReader.h"
#include "ScenarioParse.h"
#include "Numbers.h"
#include "engines/Engines.h"
#include "sim/GuidUtil.h"
#include "sim/HobList.h"
#include "sim/Services.h"
#include "uefi/IndustryStandard/Acpi.h"
#include "binding/Contract.h"

namespace dxesim {

namespace {

namespace fs = std::filesystem;

// CPUID leaves by number: what EAX, EBX, ECX and EDX answer (0 where not given).
void ParseCpuidLeaves(const JsonNode &Node, ProcessorSpec &Out) {
  // Duplicates are judged on the parsed number, not on the key's text, so two spellings of one
  // leaf cannot both pass.
  KeysSeen Seen("CPUID leaf");
  for (const auto &[Key, Value] : Node.Members()) {
    const uint32_t Leaf = static_cast<uint32_t>(Seen.Once(KeyInteger(Value, Key, kU32), Value));
    // This leaf and the next have keys of their own in the processor section; taking them here
    // would give one answer two sources.
    if (Leaf == 0x80000001u) Value.Fail("leaf 0x80000001 is the processor signature: give it as cpuid_80000001");
    if (Leaf == 0xBACCD00Bu) Value.Fail("leaf 0xBACCD00B is the halt probe: give its answer as halt_answer");
    Value.ExpectObject({"eax", "ebx", "ecx", "edx"});
    // The entry is made even for an empty object, so such a leaf answers 0 in all four registers.
    sim::CpuidLeaf &L = Out.CpuidLeaves[Leaf];
    L.Eax = static_cast<uint32_t>(Value.IntegerOr("eax", 0, 0, kU32));
    L.Ebx = static_cast<uint32_t>(Value.IntegerOr("ebx", 0, 0, kU32));
    L.Ecx = static_cast<uint32_t>(Value.IntegerOr("ecx", 0, 0, kU32));
    L.Edx = static_cast<uint32_t>(Value.IntegerOr("edx", 0, 0, kU32));
  }
}

void ParseProcessor(const JsonNode &Node, ProcessorSpec &Out) {
  Node.ExpectObject({"cpuid_80000001", "cpuid", "msrs", "pci_config", "halt_answer", "display_step_limit"});
  if (auto Cpuid = Node.Member("cpuid_80000001")) {
    Cpuid->ExpectObject({"eax", "ebx", "ecx", "edx"});
    // Unlike the leaves above, a register left out here keeps the default signature ParseScenario
    // has set: with only eax given, EBX stays 0x20000000.
    Out.SignatureEax = static_cast<uint32_t>(Cpuid->IntegerOr("eax", Out.SignatureEax, 0, kU32));
    Out.SignatureEbx = static_cast<uint32_t>(Cpuid->IntegerOr("ebx", Out.SignatureEbx, 0, kU32));
    Out.SignatureEcx = static_cast<uint32_t>(Cpuid->IntegerOr("ecx", Out.SignatureEcx, 0, kU32));
    Out.SignatureEdx = static_cast<uint32_t>(Cpuid->IntegerOr("edx", Out.SignatureEdx, 0, kU32));
  }
  if (auto Leaves = Node.Member("cpuid")) ParseCpuidLeaves(*Leaves, Out);
  if (auto Msrs = Node.Member("msrs")) {
    KeysSeen Seen("MSR");
    for (const auto &[Key, Value] : Msrs->Members()) {
      Out.Msrs[static_cast<uint32_t>(Seen.Once(KeyInteger(Value, Key, kU32), Value))] = Value.Integer();
    }
  }
  if (auto Pci = Node.Member("pci_config")) {
    KeysSeen Seen("PCI configuration address");
    for (const auto &[Key, Value] : Pci->Members()) {
      Out.PciConfig[static_cast<uint32_t>(Seen.Once(KeyInteger(Value, Key, kU32), Value))] =
          static_cast<uint32_t>(Value.Integer(0, kU32));
    }
  }
  Out.HaltAnswer = static_cast<uint16_t>(Node.IntegerOr("halt_answer", Out.HaltAnswer, 0, kU16));
  Out.DisplayStepLimit = static_cast<unsigned>(Node.IntegerOr("display_step_limit", Out.DisplayStepLimit, 1, 10000));
}

// An address field: a number, "dsdt" (the scenario's DSDT) or, where Target
// names it, "facs" (the FACS the table list holds).
AddressRef ParseAddressRef(const JsonNode &Node, bool FacsAllowed = false) {
  AddressRef Ref;
  // A quoted number is not a Word: it goes to Integer with the plain numbers, and any other string
  // must be one of the names. "facs" counts as a name just where the caller allows it.
  const bool Word = Node.Raw().is_string() && !ParseUnsigned(Node.Raw().get<std::string>());
  if (Word && Node.Raw().get<std::string>() == "dsdt") {
    Ref.ToDsdt = true;
  } else if (Word && FacsAllowed && Node.Raw().get<std::string>() == "facs") {
    Ref.ToFacs = true;
  } else if (Word) {
    Node.Fail(std::string("expected \"dsdt\" (the scenario's DSDT)") + (FacsAllowed ? ", \"facs\"" : "") +
              " or an address, found the string \"" + Node.Raw().get<std::string>() + "\"");
  } else {
    Ref.Value = Node.Integer();
  }
  return Ref;
}

// The FADT fields a scenario may set (offsets of the ACPI 2.0 layout); the
// 32-bit ones take no address above 4 GiB.
struct FadtField {
  std::string_view Name;
  size_t Offset;
  unsigned Width;
  bool Facs;
};
// The last column says whether the field takes the word "facs". Offset plus Width is the length a
// table needs to hold the field: 44 bytes for dsdt, 148 for x_dsdt.
constexpr FadtField kFadtFields[] = {{"firmware_ctrl", 36, 4, true},
                                     {"dsdt", 40, 4, false},
                                     {"x_firmware_ctrl", 132, 8, true},
                                     {"x_dsdt", 140, 8, false}};

// Settles how long the table is, then holds the fields one by one against that length. A field
// becomes either an input of the generated table (Dsdt, XDsdt) or a patch written over the
// finished bytes; references in both are filled in once the tables have addresses.
void ParseFadt(const JsonNode &Node, const Context &Ctx, AcpiTableSpec &Table) {
  Node.ExpectObject(
      {"type", "version", "layout", "aml", "builtin", "dsdt", "x_dsdt", "firmware_ctrl", "x_firmware_ctrl"});
  Table.Type = AcpiTableSpec::Kind::Fadt;
  uint32_t Length = EFI_ACPI_2_0_FADT_SIZE;
  // Has answers true or false, so the sum is the number of sources given. None at all is fine and
  // means a generated 2.0 table.
  if (Node.Has("layout") + Node.Has("aml") + Node.Has("builtin") > 1) {
    Node.Fail("give one of layout (a generated FADT), aml (the FADT's own bytes) and builtin");
  }
  const bool FromBytes = Node.Has("aml") || Node.Has("builtin");
  if (auto Builtin = Node.Member("builtin")) {
    // Just the name is kept; Prepare fetches the bytes. Length stays at the 2.0 size, which the
    // field checks below then use.
    Table.Builtin = Builtin->Word({kBuiltinFadt});  // an ACPI 2.0 FADT of 244 bytes
  } else if (auto File = Node.Member("aml")) {
    Table.Path = Ctx.Resolve(File->String());
    const AcpiTableImage Image = CheckAcpiTable(Table.Path, ReadFileBytes(Table.Path, "FADT named at " + File->Path()));
    if (std::memcmp(Image.Bytes.data(), "FACP", 4) != 0) File->Fail("the table's signature is not FACP");
    Table.Bytes = Image.Bytes;
    Length = Image.Length;
  } else if (auto Layout = Node.Member("layout")) {
    Table.Layout10B = Layout->Word({"1.0b", "2.0"}) == "1.0b";
    if (Table.Layout10B) Length = EFI_ACPI_1_0_FADT_SIZE;
  }
  for (const FadtField &Field : kFadtFields) {
    auto Value = Node.Member(Field.Name);
    if (!Value) continue;
    // In a file of 116 bytes, dsdt ends at 40 + 4 = 44 and is taken, while x_dsdt ends at 140 + 8
    // = 148 and fails. Without this the patch would be written beyond the table.
    if (Field.Offset + Field.Width > Length) {
      Value->Fail("a FADT of " + std::to_string(Length) + " bytes has no " + std::string(Field.Name) + " field");
    }
    const AddressRef Ref = ParseAddressRef(*Value, Field.Facs);
    // A patch copies just Width bytes, so a larger number would lose its upper half unnoticed.
    // References pass, as their addresses are not known until the tables are installed.
    if (Field.Width == 4 && !Ref.ToDsdt && !Ref.ToFacs && Ref.Value > kU32) {
      Value->Fail("the FADT's " + std::string(Field.Name) + " field holds 32 bits");
    }
    // A generated table takes its DSDT addresses as contents. One made from bytes has no such
    // input, so there the same fields are patches; the two FACS fields are patches in either case.
    if (Field.Name == "dsdt" && !FromBytes) {
      Table.Dsdt = Ref;
    } else if (Field.Name == "x_dsdt" && !FromBytes) {
      Table.XDsdt = Ref;
    } else {
      Table.Patches.push_back({Field.Offset, Field.Width, Ref});
    }
  }
}

// The type decides which other keys are allowed, so it is read first. The version is common to the
// three kinds and is read once at the end, over the default 0x3E.
AcpiTableSpec ParseAcpiTable(const JsonNode &Node, const Context &Ctx) {
  AcpiTableSpec Table;
  const std::string Type = Node.Required("type").Word({"dsdt", "fadt", "file"});
  if (Type == "dsdt") {
    Node.ExpectObject({"type", "version"});
    Table.Type = AcpiTableSpec::Kind::Dsdt;
  } else if (Type == "fadt") {
    ParseFadt(Node, Ctx, Table);
  } else {
    Node.ExpectObject({"type", "version", "aml", "builtin"});
    Table.Type = AcpiTableSpec::Kind::File;
    if (Node.Has("aml") == Node.Has("builtin")) Node.Fail("give one of aml (a file) and builtin (a table the runner carries)");
    if (auto Builtin = Node.Member("builtin")) {
      // The names are listed by index, so an entry added to kBuiltinAcpiTables has to be added
      // here as well. The builtin FADT is not among them: it is asked for with type fadt.
      Table.Builtin = Builtin->Word({kBuiltinAcpiTables[0], kBuiltinAcpiTables[1], kBuiltinAcpiTables[2],
                                     kBuiltinAcpiTables[3], kBuiltinAcpiTables[4], kBuiltinAcpiTables[5]});
    } else {
      const JsonNode File = Node.Required("aml");
      Table.Path = Ctx.Resolve(File.String());
      Table.Bytes = CheckAcpiTable(Table.Path, ReadFileBytes(Table.Path, "ACPI table named at " + File.Path())).Bytes;
    }
  }
  Table.Version = static_cast<uint32_t>(Node.IntegerOr("version", Table.Version, 0, kU32));
  return Table;
}

// A builtin table still has no bytes at this point, so it is known by its name; a table from a
// file is known by its signature. The empty check keeps memcmp off a table without data.
bool IsFacs(const AcpiTableSpec &Table) {
  if (Table.Type != AcpiTableSpec::Kind::File) return false;
  return Table.Builtin == "q35-facs" || (!Table.Bytes.empty() && std::memcmp(Table.Bytes.data(), "FACS", 4) == 0);
}

// The dsdt key must be handled before tables, because the list's entries are checked against
// Out.Dsdt.
void ParseAcpi(const JsonNode &Node, const Context &Ctx, AcpiSpec &Out) {
  Node.ExpectObject({"dsdt", "tables", "protocol_version"});
  if (auto Dsdt = Node.Member("dsdt")) {
    Dsdt->ExpectObject({"builtin", "aml", "asl", "add_window_names", "firmware_on_ovmf"});
    DsdtSpec Spec;
    // Each source found raises the count. A later one overwrites From and Path, but a count other
    // than 1 fails below, so a mix never gets out: aml with asl gives 2.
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
    Spec.FirmwareOnOvmf = Dsdt->BooleanOr("firmware_on_ovmf", false);
    Out.Dsdt = Spec;
  }
  if (auto Tables = Node.Member("tables")) {
    Out.Tables.clear();
    bool DsdtListed = false;
    // The items are held in a local vector because FacsUser still points into it after the loop
    // has ended.
    const std::vector<JsonNode> Items = Tables->Items();
    const JsonNode *FacsUser = nullptr;
    for (const JsonNode &Table : Items) {
      Out.Tables.push_back(ParseAcpiTable(Table, Ctx));
      if (Out.Tables.back().Type == AcpiTableSpec::Kind::Dsdt) {
        if (DsdtListed) Table.Fail("the DSDT is listed twice");
        if (!Out.Dsdt) Table.Fail("a DSDT is listed but /acpi/dsdt names none");
        DsdtListed = true;
      }
      const AcpiTableSpec &Last = Out.Tables.back();
      // A reference to the DSDT can sit in the generated contents or in a patch, so both places
      // are searched. The FACS can be named only in the firmware_ctrl fields, which are always
      // patches.
      bool ToDsdt = Last.Dsdt.ToDsdt || Last.XDsdt.ToDsdt, ToFacs = false;
      for (const auto &Patch : Last.Patches) {
        ToDsdt = ToDsdt || Patch.Value.ToDsdt;
        ToFacs = ToFacs || Patch.Value.ToFacs;
      }
      if (ToDsdt && !Out.Dsdt) Table.Fail("refers to the DSDT but /acpi/dsdt names none");
      // The FACS may be listed after the FADT that names it, so the check waits until the list is
      // complete.
      if (ToFacs) FacsUser = &Table;
    }
    if (FacsUser != nullptr && std::none_of(Out.Tables.begin(), Out.Tables.end(), IsFacs)) {
      FacsUser->Fail("refers to the FACS but /acpi/tables lists none");
    }
  }
  Out.ProtocolVersion = static_cast<uint32_t>(Node.IntegerOr("protocol_version", Out.ProtocolVersion, 0, kU32));
}

void ParsePcds(const JsonNode &Node, std::map<uint32_t, uint64_t> &Out) {
  KeysSeen Seen("PCD token");
  for (const auto &[Key, Value] : Node.Members()) {
    auto Named = PcdTokens().find(Key);
    // A known name wins, and any other key must be a number. Both end as a token, so a PCD given
    // once by name and once by number is caught as a duplicate.
    const uint64_t Token = Named != PcdTokens().end() ? Named->second : KeyInteger(Value, Key, kU32);
    Out[static_cast<uint32_t>(Seen.Once(Token, Value))] = Value.Integer();
  }
}

void ParseServices(const JsonNode &Node, ServicesSpec &Out) {
  Node.ExpectObject({"debug_print", "acpi_sdt", "dxe_services", "hob_list", "pcd", "smm_communication",
                     "smm_comm_buffer", "cpu_arch"});
  // ServicesSpec starts with all of these on, so a scenario names just the ones it takes away.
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
    // Id only checks the name and decides between status and value; the Scenario keeps the name as
    // text.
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
  // The default timeline is already in Out and must go, or the scenario's steps would run after
  // it. An empty list leaves a timeline without steps.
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
      {"PcdKelS3LibPrivateDataPtr", binding::kPcdKelS3LibPrivateDataPtr},
      {"PcdKelS3LibTablePtr", binding::kPcdKelS3LibTablePtr},
      {"PcdKelS3LibTableSize", binding::kPcdKelS3LibTableSize},
      {"PcdKelS3SaveSmmCommBufferPtr", binding::kPcdKelS3SaveSmmCommBufferPtr},
  };
  return kTokens;
}

void ParseOs(const JsonNode &Node, const Context &Ctx, OsSpec &Out) {
  Node.ExpectObject({"boot", "kernel"});
  // OsSpec has Boot off, but naming the section is enough to turn it on: an empty os object boots,
  // and "boot": false keeps a kernel choice without booting.
  Out.Boot = Node.BooleanOr("boot", true);
  if (auto Kernel = Node.Member("kernel")) Out.Kernel = Ctx.Resolve(Kernel->String());
}

Scenario ParseScenario(const std::string &Text, const std::string &File, const std::string &BaseDir) {
  JsonDocument Document(File, Text);
  const JsonNode Root = Document.Root();
  Root.ExpectObject({"description", "engine", "processor", "device_registers", "hobs", "hob_handoff", "acpi", "gcd",
                     "pcds", "services", "failures", "timeline", "os", "reuse_freed_memory"});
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
  if (auto Engine = Root.Member("engine")) S.Engine = engines::FindEngine(Engine->Word(engines::ScenarioEngineNames()))->Id;
  if (auto Processor = Root.Member("processor")) ParseProcessor(*Processor, S.Processor);
  if (auto Registers = Root.Member("device_registers")) {
    KeysSeen Seen("device register");
    for (const auto &[Key, Value] : Registers->Members()) {
      S.DeviceRegisters[static_cast<uint32_t>(Seen.Once(KeyInteger(Value, Key, kU32), Value))] =
          static_cast<uint32_t>(Value.Integer(0, kU32));
    }
  }
  if (auto Hobs = Root.Member("hobs")) {
    for (const JsonNode &Hob : Hobs->Items()) S.Hobs.push_back(ParseHob(Hob, Ctx));
  }
  if (auto Handoff = Root.Member("hob_handoff")) S.HobHandoff = ParseHobHandoff(*Handoff);
  S.ReuseFreedMemory = Root.BooleanOr("reuse_freed_memory", false);
  if (auto Acpi = Root.Member("acpi")) ParseAcpi(*Acpi, Ctx, S.Acpi);
  // The test is for the key, not for an empty list: "tables": [] means that no table is listed,
  // and InstallAcpi then places the DSDT unlisted.
  if (S.Acpi.Dsdt && (!Root.Has("acpi") || !Root.Required("acpi").Has("tables"))) {
    // A DSDT with no table list: listed behind an FADT that points at it.
    AcpiTableSpec Fadt;
    Fadt.Type = AcpiTableSpec::Kind::Fadt;
    Fadt.Dsdt.ToDsdt = Fadt.XDsdt.ToDsdt = true;
    // A default AcpiTableSpec is of kind Dsdt, so the second entry lists the DSDT itself.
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
  // Path serves as the name in messages, while its directory resolves the files named inside. The
  // text is built from a byte range, so a zero byte would not cut it short.
  return ParseScenario(std::string(Bytes.begin(), Bytes.end()), Path, Base);
}

}  // namespace dxesim
