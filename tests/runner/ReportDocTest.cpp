// docs/scenario.md's report table and the JSON serializer cannot drift apart:
// every member the serializer writes, at any depth, is named there, and each
// top-level member has its own row. The records below take every branch the
// serializer has (each ending, each optional fact given, each kind of OS
// section), so a new member fails here until it is documented.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "report/ReportJson.h"

namespace {

using namespace report;

// Cuts off what precedes the heading, so a name mentioned only earlier in the document does not
// count. If the file or the heading is missing, the expectation fails and substr then throws, so
// the test cannot go on with empty docs.
std::string ReportDocs() {
  std::ifstream In(std::filesystem::path(DWDXE_SOURCE_DIR) / "docs/scenario.md");
  const std::string Doc(std::istreambuf_iterator<char>(In), {});
  const size_t From = Doc.find("## The report");
  EXPECT_NE(From, std::string::npos);
  return Doc.substr(From);
}

// The values here and in the builders below are arbitrary. Only the member names that the
// serializer writes for them matter to the test.
DriverFaultFacts Fault() { return {"read", Address{1}, Address{2}, "F (load 1)", "a.cpp:3", "F+0x4", "entry of F", "d"}; }

// Gives the optional facts a value, because an optional left empty might keep its member out of
// the JSON and so out of the check.
DsdtTableFacts FullDsdt() {
  DsdtTableFacts D;
  D.Names = {{"XMWA", NameObject{1, "DWordConst", 2}, std::nullopt, true}};
  D.Warnings = {"w"};
  D.Firmware = FirmwareDsdtFacts{{1}, 2, true, true};
  D.Note = "n";
  D.PublishedWarnings = std::vector<std::string>{"p"};
  return D;
}

// Puts the record in pool and the table in pages, so both kinds of memory are serialized.
// PoolChecked goes into the receipt and is passed as true and as false by the test.
S3Facts FullS3(bool PoolChecked) {
  S3Facts S;
  S.Pcds = {{"PcdKelS3LibTablePtr", 1}};
  S.Record = S3RecordFacts{{1}, 1, 0, {2}, memory::Pool{false, 6, 0x10}};
  S.Table = S3TableFacts{{2}, memory::Pages{6}, S3TableHeaderFacts{1, 1, 2, 3, 4, 5}};
  S.Messages = {{{1}, 0x28, {0}, SmmMessageBody{EFI_GUID{}, true, 0x10, 1, {2}}}};
  s3receiver::CloseReceipt Found;
  Found.PrivateDataLive = Found.TableLive = 1;
  Found.EndMarker = record::Maybe<UINT16>::Of(0xFFFF);
  S.Receipts = {{Found, PoolChecked}};
  return S;
}

OsSeenFacts SeenOs(bool DsdtRead) {
  OsSeenFacts Os;
  // The DSDT is either a table or the text of a problem, never both, so it takes two records to
  // cover it.
  if (DsdtRead) Os.Dsdt = OsDsdtTable{36, true, true}; else Os.Dsdt = std::string("no table");
  Os.ChecksumWarning = "c";
  Os.Names = {{"XMWA", 1, 1, true}};
  Os.ReservedWindows = {{1, 2, "reserved in the GCD", true, {"m"}, {"e"}, {"i"}, {"r"}}};
  // Leaves empty the two optionals that the reserved window above has filled.
  Os.PublishedWindowsNotReserved = {{1, 2, std::nullopt, std::nullopt, {}, {}, {}, {}}};
  Os.Disagreements = {"d"};
  return Os;
}

// --dispatch dxe: one file dispatched, the other not.
DispatchFacts FullDispatch() {
  DispatchFacts D{"core", "volume"};
  D.Driver = {"F", "f.ffs", "TRUE END", true, "FvFile(F)", "Fv(V)", {1}, "image 1", true, Status{0}};
  // The driver's file is dispatched and has a status; this one is not, and carries the reason and
  // the failed terms instead.
  D.S3LibraryOnly = DispatchedFileFacts{"S", "s.ffs", "PUSH G END", false};
  D.S3LibraryOnly->Why = "never held";
  D.S3LibraryOnly->FailedTerms = {"PUSH G"};
  D.Lock = {"boot manager", true, {{1, true}}, true};
  D.Boot = {"boot manager", {"Boot0001 (disk)"}, true};
  D.FirmwareOrder = {StepAction::LoadDriver};
  D.OutsideTheTimeline = {StepAction::SignalReadyToBoot};
  return D;
}

// A record with every fact given; How and Os choose the variant alternatives.
BootRecord Full(Ending How, OsFacts Os, bool PoolChecked) {
  StepFacts Step{StepAction::LoadDriver, true, StepLoad{Status{0}, true, {1}}, Status{2}, "note", 3, 4, true, "why"};
  HeapBufferListFacts Heap{true, 1, Address{1}, 1, {{1, 2, 8, 1, true, {3}, {4}, 6}}, "e"};
  // One live table and one that is gone, to take both alternatives within a single record.
  std::vector<WindowTableFacts> Tables{{1, LiveWindowTable{1, {{1, 2, 3, 4}}}}, {2, NotShown{"gone"}}};
  DescriptorFacts Descriptor{1, 2, 3, 4, 5, Owner{Owner::Kind::Driver, 1, {}}};
  TraceCallFacts Call{1, 0, "LocateProtocol", {{1, EFI_GUID{}}, {2, std::nullopt}}, {TraceResult::Kind::Status, 0}, true, true,
                      "DeviceWindowDxe.efi+0x1A2B", "entry of load 1"};
  RealFirmwareFacts Firmware{"OVMF.fd", 1.5, 2, true, false, {{"gcd.memory", "r"}}, {"f"}, "gave up", {"p"}, FullDispatch()};
  Firmware.MachineStart = {true, "2026-12-25T16:30:00Z", true, "n"};
  return BootRecord{
      .Scenario = {"s.json", "d", "ovmf"},
      .Outcome = {How, {{1, Status{0}}, {2, std::nullopt}}},
      .Path = PathFacts{true, "r", 1, 2, true, true},
      .ReadyToBootNotify = std::vector<std::string>{"PublishWindowTableCallBack"},
      .Timeline = {Step},
      .HeapBufferList = Heap,
      .WindowTable = Tables,
      .GcdWindows = std::vector<GcdWindowFacts>{{1, 2, {Descriptor}, {Descriptor}}},
      .Dsdt = DsdtFacts(FullDsdt()),
      .S3 = FullS3(PoolChecked),
      .Events = std::vector<EventFacts>{{{1}, 2, 8, "n", false, EFI_GUID{}}},
      .DebugMessages = {{1, "t", StepAction::LoadDriver}},
      .PostCodes = {{0x80, 8, 1, "m"}},
      .MachineFaults = {{"rdmsr", "m"}},
      .ServiceFaults = PlatformFaults{{{"FreePool", "m"}}, {{"GetTime", "m"}}},
      .Instructions = InstructionFacts{true, {{"entry of F", 1}}, 1, {{"a.efi", 1}}},
      .Trace = TraceFacts(std::vector<TraceCallFacts>{Call}),
      .RealFirmware = Firmware,
      .OperatingSystem = Os,
      .NotFilled = {{"events", "r"}},
  };
}

// Gathers keys at every depth without their path: {"outcome": {"completed": true}} gives "outcome"
// and "completed". Array elements add no name themselves but are searched for objects; other
// values end the descent. A key found in several places is kept once and needs one mention in the
// docs.
void CollectMembers(const nlohmann::ordered_json &Value, std::set<std::string> &Members) {
  if (Value.is_object()) {
    for (const auto &[Key, Member] : Value.items()) {
      Members.insert(Key);
      CollectMembers(Member, Members);
    }
  } else if (Value.is_array()) {
    for (const nlohmann::ordered_json &Element : Value) CollectMembers(Element, Members);
  }
}

TEST(ReportDoc, EveryMemberTheSerializerWritesIsDocumented) {
  // Alternatives that exclude one another need separate records. Together these three cover three
  // endings, an OS section with its DSDT read, unread and unavailable, and both values of
  // PoolChecked.
  const BootRecord Records[] = {
      Full(ending::MachineStopped{0xA0876}, SeenOs(true), true),
      Full(ending::DriverFaulted{Fault()}, SeenOs(false), false),
      Full(ending::TimedOut{"the engine timed out"}, OsUnavailable{"none"}, true),
  };
  std::set<std::string> Members, TopLevel;
  for (const BootRecord &R : Records) {
    const nlohmann::ordered_json Report = ReportJson(R);
    for (const auto &[Key, Value] : Report.items()) TopLevel.insert(Key);
    CollectMembers(Report, Members);
  }
  const std::string Docs = ReportDocs();
  for (const std::string &Member : Members) {
    // The backticks make the match exact: a member named "d" is not satisfied by a word that
    // contains the letter. The check does not stop at the first miss, so one run lists every
    // undocumented member.
    EXPECT_NE(Docs.find("`" + Member + "`"), std::string::npos) << Member << " is not in docs/scenario.md's report table";
  }
  for (const std::string &Section : TopLevel) {
    // Stricter than the check above: the name must fill a table cell by itself, so a mention in
    // another member's description is not enough.
    EXPECT_NE(Docs.find("| `" + Section + "` |"), std::string::npos) << Section << " has no row of its own";
  }
}

}  // namespace
