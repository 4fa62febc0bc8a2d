// The runner as its users run it: the built executable, its reports, its
// exit statuses and its messages for bad input.
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Acpiexec.h"
#include "DxesimFixture.h"
#include "Processes.h"
#include "RunProgram.h"

#include "sim/AsanPoison.h"
#include "support/Pattern.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using dwtest::DxesimTest;
using dwtest::Quote;
using dwtest::ReadText;
using dwtest::Result;

// The result points into Report, or at a static null when no entry has the name, so Report must
// outlive it. Reading a key of that constant null throws in nlohmann::json, so a name the report
// lacks fails the calling test instead of comparing equal by accident. If a name were listed
// twice, the first entry would win.
const Json &NameIn(const Json &Report, const std::string &Name) {
  for (const Json &N : Report["dsdt"]["names"]) {
    if (N["name"] == Name) return N;
  }
  static const Json kNone;
  return kNone;
}

// The FADT element of a scenario's table list.
Json &FadtOf(Json &Scenario) {
  Json &Tables = Scenario["acpi"]["tables"];
  // The search result is dereferenced as it is, so the scenario must list a table of type "fadt",
  // and every element before it must have a "type". The reference lets callers change the scenario
  // in place.
  return *std::find_if(Tables.begin(), Tables.end(), [](const Json &T) { return T["type"] == "fadt"; });
}

// The text report is checked first, from a boot without --engine. The JSON reports of both engines
// then have to agree with one set of expected values, so a difference between the engines shows as
// a failure under the engine's trace.
TEST_F(DxesimTest, DefaultBootReportsEveryEffectOfTheDriver) {
  Result Text = Run({"boot"});
  ASSERT_EQ(Text.Status, 0) << Text.Err;
  // The numbers hang together. The free range 0xFC000000 +0x2C00000 ends at 0xFEC00000 and has
  // room for both windows. The two data offsets, 0x31 and 0x4F, are 30 bytes apart, which is three
  // Name objects of 10 bytes: the opcode, four name characters, the prefix and four value bytes.
  for (const char *Line : {"boot completed; driver entry returned EFI_SUCCESS", "table path: CPUID 0x80000001 EAX 0x00060FB1", "0xFC000000 +0x2C00000  nonexistent",
                           "handle 0xA029  size 0x593  lifetime 8  EfiRuntimeServicesData",
                           "XMWA  before 0xFFFFFFFF (DWordPrefix at 0x31)  ->  after 0xFC000000",
                           "LENB  before 0xFFFFFFFF (DWordPrefix at 0x4F)  ->  after 0x800000",
                           "[load driver] KelS3LibPrivateData allocation",
                           "[signal ready_to_boot] KelS3SaveCloseTableCallBack", "Command 1",
                           "checksum valid before, valid after\n"}) {
    EXPECT_NE(Text.Out.find(Line), std::string::npos) << Line << "\n" << Text.Out;
  }

  // The same boot on both engines, read back from JSON.
  for (const char *Engine : {"host", "image"}) {
    SCOPED_TRACE(Engine);
    const Json R = BootJson({"--engine", Engine});
    EXPECT_EQ(R["scenario"]["engine"], Engine);
    EXPECT_EQ(R["outcome"]["completed"], true);
    EXPECT_EQ(R["outcome"]["entry_status"], "EFI_SUCCESS");
    EXPECT_EQ(R["path"]["path"], "table");
    // This has to be an ASSERT, as do the size checks below: R is const, and indexing a const JSON
    // array past its end is undefined. A wrong count must leave the test before element 0 is read.
    ASSERT_EQ(R["heap_buffer_list"]["buffers"].size(), 1u);
    EXPECT_EQ(R["heap_buffer_list"]["buffers"][0]["handle"], "0xA029");
    // The two windows adjoin: 0xFC000000 + 0x1000000 is 0xFD000000, where the second begins, and
    // that one ends at 0xFD800000. A swapped base or length would therefore show up as a wrong
    // value under its own name.
    const std::pair<const char *, const char *> Published[] = {
        {"XMWA", "0xFC000000"}, {"LENA", "0x1000000"}, {"XMWB", "0xFD000000"}, {"LENB", "0x800000"}};
    for (const auto &[Name, Value] : Published) EXPECT_EQ(NameIn(R, Name)["after"]["value"], Value) << Name;
    EXPECT_EQ(R["dsdt"]["checksum_ok_before"], true);
    EXPECT_EQ(R["dsdt"]["checksum_ok_after"], true);
    ASSERT_EQ(R["gcd_windows"].size(), 2u);
    for (const Json &W : R["gcd_windows"]) {
      // A single descriptor per window means that the whole range has one type, one set of
      // attributes and one owner. A partly reserved window would come back as several pieces.
      ASSERT_EQ(W["after"].size(), 1u);
      EXPECT_EQ(W["after"][0]["type"], "mmio");
      EXPECT_EQ(W["after"][0]["attributes_text"], "RUNTIME|UC");
      EXPECT_EQ(W["after"][0]["owner"], "the driver (load 1)");
    }
    EXPECT_EQ(R["s3"]["record"]["locked"], 1);
    EXPECT_EQ(R["s3"]["record"]["closed"], 1);
    ASSERT_EQ(R["s3"]["smm_messages"].size(), 1u);
    EXPECT_EQ(R["s3"]["smm_messages"][0]["header_guid_is_s3_handler"], true);
    EXPECT_EQ(R["s3"]["smm_receipts"][0]["end_marker"], "0xFFFF");
    EXPECT_EQ(R["post_codes"].size(), 0u);
    EXPECT_EQ(R["faults"].size(), 0u);
  }
  // The image engine counts the image's instructions and names the file it ran with its size.
  const Json Image = BootJson({"--engine", "image"});
  EXPECT_GT(Image["instructions"]["total"].get<uint64_t>(), 0u);
  ASSERT_EQ(Image["instructions"]["images"].size(), 1u);
  // The path comes from the report itself, so the size is compared with the file that was run,
  // wherever the build or the environment put it.
  const std::string ImagePath = Image["instructions"]["images"][0]["path"];
  EXPECT_EQ(fs::path(ImagePath).filename(), "DeviceWindowDxe.efi");
  EXPECT_EQ(Image["instructions"]["images"][0]["bytes"], fs::file_size(ImagePath));
  // Text came from the boot without --engine, so finding the image line in it also holds the
  // default to the image engine and to the same file as the explicit run.
  EXPECT_NE(Text.Out.find("  image " + ImagePath + ": " + std::to_string(fs::file_size(ImagePath)) + " bytes\n"),
            std::string::npos);
  // Only the host engine shows the module data itself; --trace adds every call.
  const Json Host = BootJson({"--engine", "host", "--trace"});
  // The flag gathers over the whole trace, because the driver may create other events too. The
  // call name is tested first, and short-circuiting then keeps args[1] and args[4] from being read
  // on calls with fewer arguments. In CreateEventEx those two are the notify TPL, 0x10 being
  // TPL_NOTIFY, and the event group.
  bool ReadyToBootEvent = false;
  for (const Json &Call : Host["trace"]) {
    ReadyToBootEvent = ReadyToBootEvent || (Call["call"] == "BootServices.CreateEventEx" && Call["args"][1] == "0x10" &&
                                            Call["args"][4] == "&gEfiEventReadyToBootGuid");
  }
  EXPECT_TRUE(ReadyToBootEvent);
  EXPECT_EQ(Host["window_table"][0]["count"], 2);
  EXPECT_EQ(Host["window_table"][0]["entries"][0]["base"], "0xFC000000");
  EXPECT_EQ(Host["path"]["ready_to_boot_notify"][0], "PublishWindowTableCallBack");
}

// What the runner prints must be a complete scenario that it can read back. Only the patched names
// and the reserved windows are compared, not the whole reports.
TEST_F(DxesimTest, PrintedDefaultScenarioBootsLikeTheBuiltInOne) {
  Result Printed = Run({"scenario", "--default"});
  ASSERT_EQ(Printed.Status, 0);
  const std::string File = Write("default.json", Printed.Out);
  Json FromFile = BootJson({File, "--engine", "host"});
  Json BuiltIn = BootJson({"--engine", "host"});
  EXPECT_EQ(FromFile["dsdt"]["names"], BuiltIn["dsdt"]["names"]);
  EXPECT_EQ(FromFile["gcd_windows"], BuiltIn["gcd_windows"]);
}

// A window base or length above 32 bits reaches the DSDT as its low 32 bits:
// the report warns, on both engines, and says whether the window itself was
// reserved (window A's range is taken by memory, so its reservation fails).
TEST_F(DxesimTest, PublishedValuesThatAreNotTheWindowAreWarnedAbout) {
  // The test edits the printed default rather than a scenario of its own, so everything but the
  // two oversized values and the memory map stays as in an ordinary boot. The unedited copy is
  // written first, before any change to Platform, and serves as the case without warnings.
  Json Platform = Json::parse(Run({"scenario", "--default"}).Out);
  const std::string Default = Write("default.json", Platform.dump());
  Json &Records = Platform["hobs"][0]["window_source"]["records"];
  ASSERT_EQ(Records.size(), 2u);
  // 0x10FC000000 is 0x10 times 4 GiB plus 0xFC000000, so its low half is the very base the default
  // publishes. The published value looks right, and only the warning tells that it is not the
  // window.
  Records[1]["base"] = "0x10FC000000";    // window A
  // 0x100800000 is 4 GiB plus 0x800000. Cut to 32 bits it gives the default's length again, while
  // the real window runs from 0xFD000000 to 0x1FD800000.
  Records[0]["length"] = "0x100800000";   // window B
  // This memory spans 0x1000000000 up to 0x2000000000 and so covers window A at 0x10FC000000. That
  // conflict is what makes A's reservation fail, and with it the first warning's last clause.
  Platform["gcd"]["memory"].push_back({{"base", "0x1000000000"}, {"length", "0x1000000000"}, {"type", "system_memory"},
                                       {"capabilities", "0x800000000000100F"}, {"attributes", "0x8"}});
  // Window B runs from 0xFD000000 past 4 GiB: the q35 devices there (I/O APIC,
  // HPET, local APIC, flash) leave the default's map so that it can be reserved.
  Json &Memory = Platform["gcd"]["memory"];
  for (size_t I = Memory.size(); I-- > 0;) {
    const uint64_t Base = std::stoull(Memory[I]["base"].get<std::string>(), nullptr, 16);
    // The upper bound is exclusive, so the memory range pushed above at 0x1000000000 survives and
    // goes on blocking window A.
    if (Base >= 0xFEC00000 && Base < 0x100000000) Memory.erase(I);
  }
  const std::string Wide = Write("wide.json", Platform.dump());
  const struct {
    std::string File;
    std::vector<std::string> Warnings;  // in order
  } Cases[] = {
      {Default, {}},
      {Wide,
       {"window A base 0x10FC000000 does not fit in 32 bits: the driver publishes its low 32 bits (0xFC000000), so XMWA "
        "holds 0xFC000000, which is not the window's base; the window is not reserved in the GCD map",
        "window B length 0x100800000 does not fit in 32 bits: the driver publishes its low 32 bits (0x800000), so LENB "
        "holds 0x800000, which is not the window's length; the window itself is reserved in the GCD map"}},
  };
  for (const auto &C : Cases) {
    for (const char *Engine : {"host", "image"}) {
      SCOPED_TRACE(C.File + " on " + Engine);
      const Json R = BootJson({C.File, "--engine", Engine});
      const Json &Warnings = R["dsdt"]["published_warnings"];
      // The default file expects no warnings at all, which guards against a warning on values that
      // do fit. The exact count also has to hold before the loop below may index both lists
      // together.
      ASSERT_EQ(Warnings.size(), C.Warnings.size()) << Warnings;
      for (size_t I = 0; I < C.Warnings.size(); I++) EXPECT_EQ(Warnings[I], C.Warnings[I]);
      // The text report comes from a second run, since BootJson adds --json. Each warning must
      // appear there word for word, indented and on its own line.
      const std::string Text = Run({"boot", C.File, "--engine", Engine}).Out;
      for (const std::string &W : C.Warnings) EXPECT_NE(Text.find("  warning: " + W + "\n"), std::string::npos) << Text;
    }
  }
}

TEST_F(DxesimTest, ScenarioPerPath) {
  // The register path fills only the first window: XMWB and LENB are written as 0, not left at
  // their old values. Together with the empty window list, this is what tells this path from the
  // table path in a report.
  const Json Register = BootJson({Scenario("register-path.json")});
  EXPECT_EQ(Register["path"]["path"], "register");
  EXPECT_EQ(Register["gcd_windows"].size(), 0u) << "the register path reserves nothing";
  EXPECT_EQ(NameIn(Register, "XMWA")["after"]["value"], "0xFE800000") << "the register's low 20 bits are dropped";
  EXPECT_EQ(NameIn(Register, "LENA")["after"]["value"], "0x100000");
  EXPECT_EQ(NameIn(Register, "XMWB")["after"]["value"], "0x0");
  EXPECT_EQ(NameIn(Register, "LENB")["after"]["value"], "0x0");

  // The boot writes its patched DSDT to this file, which is then read back by a separate command.
  // The path is in the test's own folder, so it goes away with it.
  const std::string Out = (Dir / "patched.aml").string();
  const Json Table = BootJson({Scenario("table-path.json"), "--out-dsdt", Out});
  EXPECT_EQ(Table["path"]["path"], "table");
  EXPECT_EQ(NameIn(Table, "XMWA")["after"]["value"], "0xD0000000") << "the highest record with a length wins";
  EXPECT_EQ(NameIn(Table, "XMWB")["after"]["value"], "0xE0000000") << "select 0x03 names record 3";
  EXPECT_EQ(Table["timeline"].size(), 4u);
  EXPECT_EQ(Table["heap_buffer_list"]["buffers"].size(), 2u);
  EXPECT_EQ(Table["heap_buffer_list"]["buffers"][0]["pool_type"], "EfiBootServicesData");
  // The written DSDT is what the report read.
  Result Check = Run({"aml", "check", "--json", Out});
  // Here the value comes from the bytes on disk, not from the boot's own report. The same
  // 0xD0000000 in both places shows that the file holds the table after patching, not before it.
  const Json Checked = Json::parse(Check.Out);
  EXPECT_EQ(Checked["names"][0]["value"], "0xD0000000");

  // The register path forced from the command line on the table-path scenario.
  const Json Forced = BootJson({Scenario("table-path.json"), "--register-path"});
  EXPECT_EQ(Forced["path"]["path"], "register");
  // After is compared with before, rather than with a constant, so the check holds whatever
  // placeholder value the scenario's DSDT declares.
  EXPECT_EQ(NameIn(Forced, "XMWA")["after"]["value"], NameIn(Forced, "XMWA")["before"]["value"])
      << "no device register set: zero base, nothing published";
}

TEST_F(DxesimTest, AStoppedMachineHasItsOwnExitStatusAndNamedStopCodes) {
  // Status 3 is for a stopped machine. It differs from 2 for bad input and 5 for a driver fault,
  // so a script can tell them apart without parsing the report.
  const Json R = BootJson({Scenario("mmcfg-disabled-stop.json")}, 3);
  EXPECT_EQ(R["outcome"]["completed"], false);
  EXPECT_EQ(R["outcome"]["stop_code"], "0x000A0876");
  // At least three codes are asked for, not exactly three: the checks cover the marker, the code
  // that names the MSR and the first display step, and leave open how many steps follow.
  ASSERT_GE(R["post_codes"].size(), 3u);
  EXPECT_EQ(R["post_codes"][0]["value"], "0xDEAD");
  EXPECT_NE(R["post_codes"][1]["meaning"].get<std::string>().find("MSR 0xC0010058"), std::string::npos);
  EXPECT_EQ(R["post_codes"][2]["meaning"], "display step 1 of stop 0x000A0876");
  EXPECT_EQ(R["timeline"][1]["ran"], false);
}

// A getter has no status: its planned failure answers the scenario's value,
// which the driver then uses as the setting.
TEST_F(DxesimTest, PlannedFailureOfAGetterAnswersItsValue) {
  // Failure is the text of one JSON object, pasted into the scenario below. An empty TableAddress
  // or StopCode means that the case makes no claim about it. The first case makes the second Get64
  // answer 0x5000 and the boot still completes. The second gives no value, so the fourth Get64
  // answers the default 0 and the machine stops.
  struct Case {
    std::string Failure;
    int Exit;
    std::string TableAddress, LastMessage, StopCode;
  } Cases[] = {
      {R"({"service": "PcdProtocol.Get64", "nth": 2, "value": "0x5000"})", 0, "0x0",
       "mKelS3LibPrivateData is NULL\n", ""},
      {R"({"service": "Get64", "nth": 4})", 3, "", "KelS3SaveCloseTableCallBack\n", "0x000A0826"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Failure);
    // The two cases also name the service in both accepted spellings, with and without its
    // protocol in front.
    const Json R = BootJson(
        {Write("getter.json", R"({"acpi": {"dsdt": {"builtin": "default"}},
                                  "processor": {"msrs": {"0xC0010064": "0x8000000000000878"}},
                                  "failures": [)" + C.Failure + "]}")},
        C.Exit);
    if (!C.TableAddress.empty()) EXPECT_EQ(R["s3"]["record"]["table"], C.TableAddress);
    EXPECT_EQ(R["debug_messages"].back()["text"], C.LastMessage);
    if (!C.StopCode.empty()) EXPECT_EQ(R["outcome"]["stop_code"], C.StopCode);
    // A getter's planned answer is ordinary data to the driver: even where the machine stops
    // because of it, no fault may be recorded.
    EXPECT_TRUE(R["faults"].empty()) << R["faults"].dump();
  }
}

// Without the PCD protocol every PCD reads 0: the entry succeeds, the windows
// are published, and the S3 close at ready-to-boot finds no SMM
// communication buffer and stops the machine.
TEST_F(DxesimTest, WithoutThePcdProtocolTheBootStopsAtReadyToBoot) {
  // Only the one service is switched off. Anything that differs from a default boot, which ends
  // with status 0, therefore comes from the absent protocol.
  Json Platform = Json::parse(Run({"scenario", "--default"}).Out);
  Platform["services"]["pcd"] = false;
  const std::string File = Write("no-pcd.json", Platform.dump());
  for (const char *Engine : {"host", "image"}) {
    SCOPED_TRACE(Engine);
    const Json R = BootJson({File, "--engine", Engine}, 3);
    EXPECT_EQ(R["outcome"]["entry_status"], "EFI_SUCCESS");
    EXPECT_EQ(R["outcome"]["stop_code"], "0x000A0826");
    // The steps must be counted before the last one is read. That step carries the stop code
    // itself, which ties the stop to ready-to-boot and not to the driver's load.
    ASSERT_EQ(R["timeline"].size(), 3u);
    EXPECT_EQ(R["timeline"][2]["action"], "signal ready_to_boot");
    EXPECT_EQ(R["timeline"][2]["machine_stopped"], "0x000A0826");
    EXPECT_EQ(NameIn(R, "XMWA")["after"]["value"], "0xFC000000") << "published before the S3 close";
    // The missing record appears as a JSON null, not as an empty object, so readers of the report
    // can tell "no record" from a record of zeros.
    EXPECT_TRUE(R["s3"]["record"].is_null()) << "no record reached a PCD";
  }
}

TEST_F(DxesimTest, OvmfQ35ScenarioStopsWhereQemuStops) {
  // QEMU answers MSR 0xC0010058 with 0: the S3 save library's constructor stops.
  const Json R = BootJson({Scenario("ovmf-q35.json")}, 3);
  EXPECT_EQ(R["outcome"]["stop_code"], "0x000A0876");
  EXPECT_EQ(R["path"]["path"], "table") << "QEMU's processor signature";
  ASSERT_EQ(R["timeline"].size(), 3u);
  EXPECT_EQ(R["timeline"][0]["ran"], true) << "ready-to-lock comes before the driver, as on OVMF";
  EXPECT_EQ(R["timeline"][2]["ran"], false);
  // Comparing the first name's encoding with the last one's, and then reading the value
  // 0xFFFFFFFE, which needs all four bytes, is enough to show DWord placeholders without spelling
  // the encoding out.
  EXPECT_EQ(NameIn(R, "XMWA")["before"]["encoding"], NameIn(R, "LENB")["before"]["encoding"]);
  EXPECT_EQ(NameIn(R, "XMWA")["before"]["value"], "0xFFFFFFFE") << "the four names are DWord placeholders";

  // With the configuration window on, the driver finds the window source behind
  // OVMF's HOBs although the hand-off HOB's end of list lies below the list, and
  // stops at ready-to-boot, where OVMF offers no SMM communication protocol.
  std::ifstream In(Scenario("ovmf-q35.json"));
  Json Enabled = Json::parse(In);
  // This one answer is all that changes in the platform. The boot gets past the first stop code,
  // 0x000A0876, and must end at a later one, 0x000A0840.
  Enabled["processor"]["msrs"]["0xC0010058"] = "0xE0000021";
  for (Json &Table : Enabled["acpi"]["tables"]) {
    // The edited scenario is written to the test's folder, and relative file names in a scenario
    // would be looked up from there. Both kinds of reference, table files here and the ASL source
    // below, are made absolute to keep them pointing at the originals. Tables without a file are
    // left alone.
    if (Table.contains("aml")) Table["aml"] = DXESIM_SCENARIO_DIR "/" + Table["aml"].get<std::string>();
  }
  Enabled["acpi"]["dsdt"]["asl"] = DXESIM_SCENARIO_DIR "/" + Enabled["acpi"]["dsdt"]["asl"].get<std::string>();
  // The machine stops again with status 3, but by now the driver has done its work: the handle was
  // found and XMWA holds the window base. The stop alone would not show that.
  const Json On = BootJson({Write("q35-on.json", Enabled.dump())}, 3);
  EXPECT_EQ(On["outcome"]["stop_code"], "0x000A0840");
  ASSERT_EQ(On["heap_buffer_list"]["buffers"].size(), 1u);
  EXPECT_EQ(On["heap_buffer_list"]["buffers"][0]["handle"], "0xA029");
  EXPECT_EQ(NameIn(On, "XMWA")["after"]["value"], "0xFC000000");
}

TEST_F(DxesimTest, OsScenariosGetTheirDsdtWithTheNamesAppendedOnEveryEngine) {
  // QEMU's q35 DSDT declares none of the names: appended, they are what the
  // driver patches; an engine without an OS says so in the section.
  struct Case {
    const char *Scenario;
    std::vector<std::string> After;
  };
  // After lists the values in the order XMWA, LENA, XMWB, LENB, the order in which the report
  // names them. The table path publishes two windows. The register path publishes one and writes
  // zeros for the second.
  const Case kCases[] = {{"ovmf-q35-os-table.json", {"0xFC000000", "0x1000000", "0xFD000000", "0x800000"}},
                         {"ovmf-q35-os-register.json", {"0xFE800000", "0x100000", "0x0", "0x0"}}};
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Scenario);
    const Json R = BootJson({Scenario(C.Scenario)});
    // 0x20C1 is 8385, which is 8345 + 4 * 10. A name appended twice, or with a shorter encoding,
    // would change this sum.
    EXPECT_EQ(R["dsdt"]["length"], "0x20C1") << "8345 bytes of QEMU's table and four 10-byte Name objects";
    EXPECT_EQ(R["dsdt"]["source"], Scenario("../os/ovmf-q35-dsdt.aml") + " with the window names it lacks")
        << "without firmware, the recorded copy stands for OVMF's own DSDT";
    EXPECT_EQ(R["dsdt"]["checksum_ok_before"], true);
    for (size_t I = 0; I < 4; I++) {
      EXPECT_EQ(R["dsdt"]["names"][I]["before"]["encoding"], "DWordPrefix");
      EXPECT_EQ(R["dsdt"]["names"][I]["after"]["value"], C.After[I]);
    }
    EXPECT_EQ(R["operating_system"]["booted"], false);
    // The engine's name is taken from the report, so the sentence is checked whichever engine the
    // scenario or the build chose.
    EXPECT_EQ(R["operating_system"]["reason"],
              "the " + R["scenario"]["engine"].get<std::string>() + " engine boots no operating system (the ovmf engine does)");
  }
  EXPECT_EQ(Run({"boot", "--kernel", "vmlinuz"}).Status, 2) << "--kernel without --os";
}

// HOBs that together need more than the platform's memory.
std::string ManyLargeHobs() {
  Json Hobs = Json::array();
  // 3200 HOBs with 65000 bytes of payload make 208,000,000 bytes, more than the 201,326,592 of a
  // 192 MiB region. Each payload stays below the 65488 that one HOB may carry, so the scenario is
  // refused for its total and not for a single entry.
  for (int Handle = 1; Handle <= 3200; Handle++) {
    Hobs.push_back({{"type", "heap_buffer"}, {"handle", Handle}, {"window_source", {{"size", 65000}}}});
  }
  return Json{{"hobs", Hobs}}.dump();
}

// windows-dword.aml (or its header alone, without the names) with Padding
// bytes of ZeroOp after it, its Length and checksum set.
std::string PaddedDsdt(size_t Padding, bool Names = true) {
  std::ifstream In(std::string(DWDXE_AML_DIR) + "/windows-dword.aml", std::ios::binary);
  std::string T((std::istreambuf_iterator<char>(In)), {});
  // An ACPI table header is 36 bytes long. What is left is a table with no body, so the padding
  // added next becomes the whole of it.
  if (!Names) T.resize(36);
  T.resize(T.size() + Padding, '\0');
  const auto Length = static_cast<uint32_t>(T.size());
  // Length is a little-endian 32-bit field at offset 4 and counts the header too. A bare header
  // with 15 MiB of padding is 0xF00024 bytes long, stored as 24 00 F0 00. It has to be written
  // before the sum is taken, because the checksum covers it.
  for (int I = 0; I < 4; I++) T[4 + I] = static_cast<char>(Length >> (8 * I));
  // The checksum byte is part of the table it covers. It is cleared first, or the old value would
  // be counted in the new sum.
  T[9] = 0;
  uint8_t Sum = 0;
  for (char C : T) Sum = static_cast<uint8_t>(Sum + static_cast<uint8_t>(C));
  // The byte is chosen so that all bytes add up to 0 modulo 256. A sum of 0x30 gives 0xD0, and
  // 0x30 + 0xD0 is 0x100, whose low byte is 0.
  T[9] = static_cast<char>(0 - Sum);
  return T;
}

// The driver looks through a 15 MiB DSDT without the names in about 14
// instructions a byte, beyond the image engine's fixed runaway limit of 200 M:
// the limit grows with the tables (64 a byte), so both engines complete.
TEST_F(DxesimTest, TheEnginesAgreeOnALargeDsdt) {
  // 15 MiB at about 14 instructions a byte comes to some 220 million, just above the fixed 200
  // million. A much smaller table would pass even if the limit did not grow. Without the names the
  // search has to run to the table's end.
  const std::string Dsdt = Write("big.aml", PaddedDsdt(15u << 20, false));
  const Json Host = BootJson({"--dsdt", Dsdt, "--engine", "host"});
  const Json Image = BootJson({"--dsdt", Dsdt, "--engine", "image"});
  EXPECT_EQ(Host["outcome"]["completed"], true);
  // The outcome is compared as a whole object, so a stop code, a fault or another entry status on
  // one engine alone fails here, not just a boot that did not complete.
  EXPECT_EQ(Image["outcome"], Host["outcome"]);
  EXPECT_EQ(Image["dsdt"]["names"], Host["dsdt"]["names"]);
}

TEST_F(DxesimTest, BadInputIsOneMessageAndExitStatusTwo) {
  // Makes a file of a given size without writing its contents. On file systems with sparse files
  // this lets the 4 GiB kernel case run without taking 4 GiB of disk.
  const auto Sparse = [&](const std::string &Name, uint64_t Size) {
    const std::string Path = Write(Name, "");
    fs::resize_file(Path, Size);
    return Path;
  };
  const std::string Dword = Aml("windows-dword");
  std::ifstream In(Dword, std::ios::binary);
  const std::string Bytes((std::istreambuf_iterator<char>(In)), {});
  // The files of all cases are written while this array is built, before the first run, and they
  // share one folder. Every case therefore needs a file name of its own, or a later Write would
  // replace an earlier input. Strings with a NUL in them need std::string's length argument, as a
  // plain literal would end at the NUL.
  struct Case {
    std::string Name;
    std::vector<std::string> Args;
    std::string Message;  // a regular expression the one stderr line must match
  } Cases[] = {
      {"malformed JSON", {"boot", Write("bad.json", "{\"hobs\": [1,\n {\"type\": }]}")},
       ".*bad\\.json: malformed JSON at byte offset 23 \\(line 2, column 11\\): .*"},
      {"wrong type at a path",
       {"boot", Write("type.json", R"({"hobs": [{"type": "raw", "hex": "00"}, {"type": "raw", "hex": "00"},
                                      {"type": "heap_buffer", "handle": 1, "lifetime": 300}]})")},
       ".*type\\.json: /hobs/2/lifetime: expected an integer 0\\.\\.255, found 300"},
      {"unknown field", {"boot", Write("field.json", R"({"processor": {"cpu_id": {}}})")},
       ".*field\\.json: /processor/cpu_id: unknown field \\(known here: .*\\)"},
      {"signature leaf among the leaves",
       {"boot", Write("leaf.json", R"({"processor": {"cpuid": {"0x80000001": {"eax": 1}}}})")},
       ".*leaf\\.json: /processor/cpuid/0x80000001: leaf 0x80000001 is the processor signature: .*"},
      {"FADT naming a FACS the list lacks",
       {"boot", Write("facs.json", R"({"acpi": {"tables": [{"type": "fadt", "firmware_ctrl": "facs"}]}})")},
       ".*facs\\.json: /acpi/tables/0: refers to the FACS but /acpi/tables lists none"},
      {"field beyond a 1.0b FADT",
       {"boot", Write("x.json", R"({"acpi": {"tables": [{"type": "fadt", "layout": "1.0b", "x_firmware_ctrl": 0}]}})")},
       ".*x\\.json: /acpi/tables/0/x_firmware_ctrl: a FADT of 116 bytes has no x_firmware_ctrl field"},
      {"refusal with a base only",
       {"boot", Write("refusal.json", R"({"gcd": {"cpu_arch_refusals": [{"cache": "wb", "base": 0}]}})")},
       ".*refusal\\.json: /gcd/cpu_arch_refusals/0: give both base and length, or neither"},
      {"I/O range of a memory type",
       {"boot", Write("io.json", R"({"gcd": {"io": [{"base": 0, "length": 16, "type": 3}]}})")},
       ".*io\\.json: /gcd/io/0/type: expected an integer 0\\.\\.2, found 3"},
      {"unknown built-in table",
       {"boot", Write("builtin.json", R"({"acpi": {"tables": [{"type": "file", "builtin": "q35-dsdt"}]}})")},
       ".*builtin\\.json: /acpi/tables/0/builtin: expected one of \"q35-facs\", .*"},
      {"memory type 8", {"boot", Write("type8.json", R"({"gcd": {"memory": [{"base": 0, "length": 16, "type": 8}]}})")},
       ".*type8\\.json: /gcd/memory/0/type: expected an integer 0\\.\\.7, found 8"},
      {"memory pool HOB of an odd length",
       {"boot", Write("pool.json", R"({"hobs": [{"type": "memory_pool", "length": 12}]})")},
       ".*pool\\.json: /hobs/0/length: a HOB's length is a multiple of 8"},
      {"hand-off end that is no address",
       {"boot", Write("end.json", R"({"hob_handoff": {"end_of_hob_list": "stale"}})")},
       ".*end\\.json: /hob_handoff/end_of_hob_list: expected \"end\" \\(the list's own end-of-list HOB\\) or an address, found the string \"stale\""},
      {"missing scenario file", {"boot", (Dir / "absent.json").string()}, ".*absent\\.json: cannot open scenario file: .*"},
      {"missing DSDT named by a scenario", {"boot", Write("dsdt.json", R"({"acpi": {"dsdt": {"aml": "gone.aml"}}})")},
       ".*gone\\.aml: cannot open AML file: .*"},
      {"truncated header", {"aml", "check", Write("short.aml", Bytes.substr(0, 20))},
       ".*short\\.aml: truncated ACPI table: the file ends at offset 0x14, inside the 36-byte table header"},
      {"Length beyond the file", {"boot", "--dsdt", Write("cut.aml", Bytes.substr(0, 100))},
       ".*cut\\.aml: truncated ACPI table: Length \\(offset 0x4\\) is 0x152 but the file ends at offset 0x64"},
      {"number no double holds", {"boot", Write("huge.json", R"({"processor": {"halt_answer": 1e999}})")},
       ".*huge\\.json: malformed JSON at byte offset 30 \\(line 1, column 31\\): number overflow parsing '1e999'"},
      {"payload longer than one HOB holds",
       {"boot", Write("long.json", R"({"hobs": [{"type": "heap_buffer", "handle": 1, "window_source": {"size": 65489}}]})")},
       ".*long\\.json: /hobs/0/window_source/size: expected an integer 0\\.\\.65488, found 65489"},
      {"device named as a payload file",
       {"boot", Write("dev.json", R"({"hobs": [{"type": "heap_buffer", "handle": 1, "payload_file": "/dev/zero"}]})")},
       "/dev/zero: payload file named at /hobs/0/payload_file is not a regular file"},
      {"status for a getter",
       {"boot", Write("get.json", R"({"failures": [{"service": "Get64", "status": "EFI_NOT_FOUND"}]})")},
       ".*get\\.json: /failures/0: Get64 has no status: give the value it answers \\(value, default 0\\)"},
      {"value for a service with a status",
       {"boot", Write("val.json", R"({"failures": [{"service": "CreateEventEx", "value": 1}]})")},
       ".*val\\.json: /failures/0: CreateEventEx answers a status, not a value: give status"},
      {"unknown option", {"boot", "--frobnicate"}, "boot: unknown option '--frobnicate' \\(see 'dxesim --help'\\)"},
      {"an option given twice in two spellings", {"aml", "patch", "XMWA=1", Dword, "-o", "a.aml", "--output=b.aml"},
       "aml patch: option '--output' is given twice.*"},
      {"a boot option given twice", {"boot", "--engine", "host", "--engine=image"},
       "boot: option '--engine' is given twice.*"},
      {"a name patched twice", {"aml", "patch", "XMWA=1", "XMWA=2", "-o", "a.aml", Dword},
       "aml patch: 'XMWA' is given twice.*"},
      {"option without its value", {"aml", "patch", "XMWA=1", Dword, "-o"}, "aml patch: option '-o' needs a value.*"},
      {"bad patch value", {"aml", "patch", "XMWA=0xZZ", "-o", "x.aml", Dword}, "aml patch: 'XMWA=0xZZ': the value .*"},
      {"firmware without the ovmf engine", {"boot", "--firmware", Dword},
       "boot: --firmware goes with --engine ovmf \\(see 'dxesim --help'\\)"},
      {"vars without their code", {"boot", "--engine", "ovmf", "--firmware-vars", Dword},
       "boot: --firmware-vars goes with --firmware \\(the code half\\).*"},
      {"memory without the ovmf engine", {"boot", "--memory", "512M"}, "boot: --memory goes with --engine ovmf.*"},
      {"memory without a unit", {"boot", "--engine", "ovmf", "--memory", "512"},
       "boot: --memory takes a size in MiB or GiB \\(256M, 2G\\), not '512'.*"},
      {"memory of no size", {"boot", "--engine", "ovmf", "--memory", "0G"}, "boot: --memory takes a size .*, not '0G'.*"},
      {"QEMU's processor without the ovmf engine", {"boot", "--qemu-processor"},
       "boot: --qemu-processor goes with --engine ovmf.*"},
      {"missing firmware file", {"boot", "--engine", "ovmf", "--firmware", (Dir / "absent.fd").string()},
       ".*absent\\.fd: no such firmware file"},
      {"a directory as the firmware", {"boot", "--engine", "ovmf", "--firmware", Dir.string()},
       ".*: a directory, not a firmware file"},
      {"a directory as the kernel", {"boot", "--engine", "ovmf", "--os", "--kernel", Dir.string()},
       ".*: a directory, not a kernel file"},
      {"a kernel no FAT file holds", {"boot", "--engine", "ovmf", "--os", "--kernel", Sparse("huge.efi", 1ull << 32)},
       ".*huge\\.efi: larger than a FAT file on the ESP can be \\(4 GiB less one byte\\): the kernel"},
      {"more loads than the OVMF harness holds",
       {"boot", "--engine", "ovmf",
        Write("loads.json", R"({"timeline": [{"load": "driver", "count": 60}, {"load": "s3_library_only", "count": 5}]})")},
       "the OVMF engine's harness takes at most 64 image loads \\(the counts of the timeline's load steps\\); the "
       "scenario has 65"},
      {"a harness input over its limit", {"boot", "--engine", "ovmf", "--dsdt", Write("17m.aml", PaddedDsdt(17u << 20))},
       "the OVMF engine's harness reads an input of at most 16 MiB; the scenario's is [0-9]+ bytes, of which the DSDT "
       "is 17826130"},
      {"timeout without the ovmf engine", {"boot", "--timeout", "5"}, "boot: --timeout goes with --engine ovmf.*"},
      {"timeout of no time", {"boot", "--engine", "ovmf", "--timeout", "0"},
       "boot: --timeout takes whole seconds, 1 to 3600, not '0'.*"},
      {"dispatch without the ovmf engine", {"boot", "--dispatch", "dxe"}, "boot: --dispatch goes with --engine ovmf.*"},
      {"dispatch of no kind", {"boot", "--engine", "ovmf", "--dispatch", "pei"},
       "boot: --dispatch takes harness or dxe, not 'pei'.*"},
      {"driver FFS without the dispatcher", {"boot", "--engine", "ovmf", "--driver-ffs", Dword},
       "boot: --driver-ffs goes with --dispatch dxe.*"},
      {"a second load for the dispatcher",
       {"boot", "--engine", "ovmf", "--dispatch", "dxe",
        Write("twice-load.json", R"({"timeline": [{"load": "driver"}, {"install": "ready_to_lock"}, {"load": "driver"},
                                                  {"signal": "ready_to_boot"}]})")},
       "timeline step 3 \\(load driver\\): with --dispatch dxe OVMF's dispatcher and boot manager do it once; .*"},
      {"ready-to-boot twice for the boot manager",
       {"boot", "--engine", "ovmf", "--dispatch", "dxe",
        Write("twice-rtb.json", R"({"timeline": [{"load": "driver"}, {"install": "ready_to_lock"},
                                                 {"signal": "ready_to_boot", "count": 2}]})")},
       "timeline step 3 \\(signal ready_to_boot\\): .*"},
      {"no ready-to-boot for the boot manager",
       {"boot", "--engine", "ovmf", "--dispatch", "dxe",
        Write("no-rtb.json", R"({"timeline": [{"load": "driver"}, {"install": "ready_to_lock"}]})")},
       "the timeline has no 'signal ready_to_boot' step: with --dispatch dxe OVMF's boot manager does it on every boot"},
      {"driver FFS that is no FFS file", {"boot", "--engine", "ovmf", "--dispatch", "dxe", "--driver-ffs", Dword},
       ".*windows-dword\\.aml: .*"},
      {"driver FFS of another image",
       {"boot", "--engine", "ovmf", "--dispatch", "dxe", "--driver-ffs", DWDXE_BINARY_DIR "/KelS3SaveLibImage.ffs"},
       ".*KelS3SaveLibImage\\.ffs: its PE32 section is not .*DeviceWindowDxe\\.efi \\(the rig answers the processor "
       "from that image's link map\\)"},
      {"unknown command", {"bot"}, "unknown command 'bot' .*"},
      {"replacement driver on the host engine", {"boot", "--driver", Dword, "--engine", "host"},
       "--driver: only the image engine loads an image in place of the driver \\(not --engine host\\)"},
      {"replacement driver that is no image", {"boot", "--driver", Dword},
       ".*windows-dword\\.aml: cannot load it in place of the driver: .*"},
      {"missing replacement driver", {"boot", "--driver", (Dir / "absent.efi").string()}, ".*absent\\.efi: .*"},
      {"a key twice in one object",
       {"boot", Write("twice.json", R"({"hobs": [{"type": "raw", "hex": "00"},
                                      {"type": "heap_buffer", "handle": 1, "lifetime": 3, "lifetime": 4}]})")},
       ".*twice\\.json: /hobs/1/lifetime: the key appears more than once in this object"},
      {"a NUL in a file name", {"boot", Write("nul.json", R"({"acpi": {"dsdt": {"aml": "a\u0000-rest"}}})")},
       ".*nul\\.json: /acpi/dsdt/aml: the string \"a\\\\u0000-rest\" holds a NUL character"},
      {"a NUL in a key", {"boot", Write("nulkey.json", R"({"processor": {"ha\u0000lt": 1}})")},
       ".*nulkey\\.json: /processor/ha\\\\u0000lt: unknown field \\(known here: .*\\)"},
      {"a NUL byte after the document", {"boot", Write("nulend.json", std::string("{}\0{\"x\":", 7))},
       ".*nulend\\.json: malformed JSON at byte offset 2 \\(line 1, column 3\\): a NUL byte .*"},
      {"an MSR in two spellings", {"boot", Write("msr.json", R"({"processor": {"msrs": {"0xC0010058": 1, "3221291096": 2}}})")},
       ".*msr\\.json: /processor/msrs/3221291096: names the same MSR \\(0xC0010058\\) as another key"},
      {"a PCD by name and by token",
       {"boot", Write("pcd.json", R"({"pcds": {"PcdKelS3LibTableSize": 1, "0x2BE": 2}})")},
       ".*pcd\\.json: /pcds/[0-9A-Za-z]+: names the same PCD token \\(0x2BE\\) as another key"},
      {"two window records of one index",
       {"boot", Write("rec.json", R"({"hobs": [{"type": "heap_buffer", "handle": 1, "window_source": {"records":
                                      [{"index": 0, "base": 1}, {"index": 0, "length": 2}]}}]})")},
       ".*rec\\.json: /hobs/0/window_source/records/1/index: names the same window record \\(0x0\\) as another key"},
      {"a section twice", {"boot", Write("twice2.json", R"({"processor": {"halt_answer": 1}, "processor": {}})")},
       ".*twice2\\.json: /processor: the key appears more than once in this object"},
      {"ASL that does not compile",
       {"boot", Write("broken.json", R"({"acpi": {"dsdt": {"asl": ")" +
                                         Write("broken.asl", "DefinitionBlock (\"\", \"DSDT\", 2, \"OEM\", \"X\", 1)\n{\n"
                                                             "  Name (XMWA, 0xFFFFFFFF)\n  Name (LENA 1)\n  Foo (\n}\n") +
                                         R"("}}})")},
       ".*broken\\.asl:4: does not compile: error 6126 - syntax error \\(iasl found 2 errors\\)"},
      {"more memory than the platform has", {"boot", Write("huge-hobs.json", ManyLargeHobs())},
       ".*huge-hobs\\.json: the scenario needs more memory than the platform has: the platform's memory is exhausted "
       "\\(its region of the arena holds 192 MiB\\)"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Result R = Run(C.Args);
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Out, "") << "nothing else runs";
    // Paths in the messages depend on the scratch folder, so most patterns begin with a wildcard.
    // The program's prefix and the closing newline are added here and are the same for every case.
    EXPECT_TRUE(support::Pattern("dxesim: " + C.Message + "\n").Matches(R.Err)) << R.Err;
  }
  // A relative name is resolved against the working folder, not Dir. The bad patch value above
  // asked for x.aml as its output, and a refused command must not have created it.
  EXPECT_FALSE(fs::exists("x.aml"));
}

// Every command answers --help and -h the same way: the usage on stdout,
// status 0, nothing run, whatever else the line holds; after "--" it is an
// operand like any other.
// A DWDXE_IMAGE_DIR without the images is named, not passed over for the
// host engine.
TEST_F(DxesimTest, AnImageDirectoryWithoutTheImagesIsNamed) {
  // Dir exists but holds nothing yet, so the error is about the missing image and not about a
  // missing folder.
  const Result R = Run({"boot"}, {"DWDXE_IMAGE_DIR=" + Dir.string()});
  EXPECT_EQ(R.Status, 2);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, "dxesim: DWDXE_IMAGE_DIR names " + Dir.string() + ", which holds no DeviceWindowDxe.efi\n");
}

TEST_F(DxesimTest, HelpIsTheSameForEveryCommand) {
  // Most of these lines hold something that would be an error by itself: an unknown option, a
  // value that is no number, or a final -o without its argument. Help must win over each of them.
  // After --dsdt, the -h is taken as the request for help and not as a file name. No arguments at
  // all counts as asking too.
  const std::vector<std::vector<std::string>> Asks = {
      {},
      {"help"},
      {"--help"},
      {"boot", "--help"},
      {"boot", "--frobnicate", "-h"},
      {"boot", "--dsdt", "-h"},
      {"scenario", "-h"},
      {"aml", "--help"},
      {"aml", "check", "--json", "--help"},
      {"aml", "patch", "XMWA=0xZZ", "-h", "-o"},
  };
  for (const std::vector<std::string> &Args : Asks) {
    SCOPED_TRACE(testing::PrintToString(Args));
    Result R = Run(Args);
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Err, "");
    // rfind with position 0 can match only at the start of the text, so this is a test for a
    // prefix: the usage must be the first thing printed.
    EXPECT_EQ(R.Out.rfind("usage:\n", 0), 0u) << R.Out;
  }
  Result AfterEnd = Run({"boot", "--", "--help"});
  EXPECT_EQ(AfterEnd.Status, 2);
  // The error proves that --help reached the scenario loader as a file name.
  EXPECT_NE(AfterEnd.Err.find("--help: cannot open scenario file"), std::string::npos) << AfterEnd.Err;
}

TEST_F(DxesimTest, AmlCheckWarnsWhatTheBootWouldDoWrong) {
  struct Case {
    // Status 0 goes with a table that has no warnings and 4 with any that has one. The lists are
    // in the order of the report's names and, within a name, in the order of its warnings.
    const char *Fixture;
    int Status;
    std::vector<std::string> Warnings;  // substrings, one per warning, in order
  } Cases[] = {
      {"windows-dword", 0, {}},
      {"windows-placeholder", 4,
       {"XMWA is declared with ZeroOp (a 0 or 1 placeholder): a 32-bit window value is refused",
        "LENA is declared with ZeroOp", "XMWB is declared with ZeroOp", "LENB is declared with OneOp"}},
      {"windows-narrow", 4,
       {"XMWA is declared with BytePrefix: a 32-bit window value is silently cut to its low 8 bits",
        "LENA is declared with BytePrefix", "XMWB is declared with WordPrefix: a 32-bit window value is silently cut to its low 16 bits",
        "LENB is declared with WordPrefix"}},
      {"windows-duplicates", 4,
       {"XMWA is declared 2 times: only the first in byte order (data object at 0x31) is patched",
        "LENA is declared 2 times", "XMWB is declared 2 times", "LENB is declared 2 times"}},
      {"windows-absent", 4, {"XMWB is absent", "LENB is absent"}},
      {"windows-mixed", 4,
       {"XMWA is also declared at 0x24 through a path", "LENA is declared with WordPrefix",
        "LENB is declared with BytePrefix"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Fixture);
    Result R = Run({"aml", "check", "--json", Aml(C.Fixture)});
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    const Json Report = Json::parse(R.Out);
    std::vector<std::string> Warnings;
    // The warnings sit under their names in the report. They are joined into one list here so that
    // a case can state them flat, and a warning under a name that should have none changes the
    // count below.
    for (const Json &N : Report["names"]) {
      for (const Json &W : N["warnings"]) Warnings.push_back(W);
    }
    ASSERT_EQ(Warnings.size(), C.Warnings.size());
    for (size_t I = 0; I < Warnings.size(); I++) EXPECT_NE(Warnings[I].find(C.Warnings[I]), std::string::npos) << Warnings[I];
  }
  // The checksum before and after a boot's patches: set where a boot writes a
  // name, left as it was where every window value is refused.
  struct ChecksumCase {
    // The three cases separate the two rules. A written name leads to a new checksum, so a wrong
    // one comes out right in windows-dword. In windows-placeholder each window value is refused,
    // nothing is written, and the wrong checksum stays wrong.
    const char *Fixture;
    bool Corrupt, Before, After;
  } ChecksumCases[] = {{"windows-dword", false, true, true},
                       {"windows-dword", true, false, true},
                       {"windows-placeholder", true, false, false}};
  for (const ChecksumCase &C : ChecksumCases) {
    SCOPED_TRACE(std::string(C.Fixture) + (C.Corrupt ? ", checksum byte wrong" : ""));
    std::string Bytes = ReadText(Aml(C.Fixture));
    // Offset 9 is the checksum byte of the table header. XOR with a value other than 0 changes any
    // byte, so the sum is off whatever the fixture's checksum was.
    if (C.Corrupt) Bytes[9] = static_cast<char>(Bytes[9] ^ 0x5A);
    const std::string File = Write("checksum.aml", Bytes);
    const Json Report = Json::parse(Run({"aml", "check", "--json", File}).Out);
    EXPECT_EQ(Report["checksum_ok_before"], C.Before);
    EXPECT_EQ(Report["checksum_ok_after"], C.After);
    const std::string Text = Run({"aml", "check", File}).Out;
    // The text form must tell the same as the JSON one. The closing words matter: nothing is
    // patched by this command, so the second state is what a boot would leave behind.
    EXPECT_NE(Text.find(std::string("checksum ") + (C.Before ? "valid" : "not valid") + " before, " +
                        (C.After ? "valid" : "not valid") + " after a boot's patches"),
              std::string::npos)
        << Text;
  }
  // Names given on the command line, and the accepted hit's facts.
  Result Named = Run({"aml", "check", "--json", "LENA", Aml("windows-mixed")});
  // Naming LENA replaces the default set of names, hence a single entry. A WordPrefix object holds
  // two bytes, so the largest value it takes is 0xFFFF.
  const Json N = Json::parse(Named.Out)["names"];
  ASSERT_EQ(N.size(), 1u);
  EXPECT_EQ(N[0]["encoding"], "WordPrefix");
  EXPECT_EQ(N[0]["max_value"], "0xFFFF");
  EXPECT_EQ(N[0]["value"], "0x8000");
}

TEST_F(DxesimTest, AmlPatchRewritesOnlyTheValuesAndIaslReadsThemBack) {
  const std::string Out = (Dir / "patched.aml").string();
  // LENB is left out on purpose, so that the disassembly below can show a name that was not asked
  // for keeping its 0xFFFFFFFF.
  Result R = Run({"aml", "patch", "XMWA=0xFE000000", "LENA=0x400000", "XMWB=0", "-o", Out, Aml("windows-dword")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("XMWA = 0xFE000000: EFI_SUCCESS (0xFD800000 -> 0xFE000000)"), std::string::npos) << R.Out;

  std::ifstream A(Aml("windows-dword"), std::ios::binary), B(Out, std::ios::binary);
  const std::string Before((std::istreambuf_iterator<char>(A)), {}), After((std::istreambuf_iterator<char>(B)), {});
  // A patch may not move anything, as the values are overwritten where they stand. The equal size
  // is also what allows the loop below to index After by Before's length.
  ASSERT_EQ(Before.size(), After.size());
  size_t Differing = 0;
  // The checksum byte is sure to be among the changed ones: the new values lower the sum of the
  // bytes by 0x7F + 0x40 + 0x3FC = 0x4BB, so that byte has to go up by 0xBB modulo 256.
  for (size_t I = 0; I < Before.size(); I++) Differing += Before[I] != After[I];
  // 0xFD800000 -> 0xFE000000 changes 2 bytes, 0x00800000 -> 0x00400000 one, 0xFFFFFFFF -> 0 four,
  // and the checksum byte, set as a boot sets it.
  EXPECT_EQ(Differing, 8u) << "only the value bytes and the checksum change";
  EXPECT_NE(R.Out.find("checksum valid before, valid after"), std::string::npos) << R.Out;

  // iasl's -d disassembles into a file beside the input with the ending .dsl, which is why
  // patched.dsl is read next. This gives a second reader of the table, independent of the
  // project's own AML code.
  const dwtest::ProgramRun Iasl = dwtest::RunProgram({DWDXE_IASL, "-d", Out});
  ASSERT_EQ(Iasl.Status, 0) << Iasl.Out << Iasl.Err;
  const std::string Dsl = ReadText(Dir / "patched.dsl");
  EXPECT_NE(Dsl.find("Name (XMWA, 0xFE000000)"), std::string::npos) << Dsl;
  EXPECT_NE(Dsl.find("Name (LENA, 0x00400000)"), std::string::npos);
  EXPECT_NE(Dsl.find("Name (XMWB, 0x00000000)"), std::string::npos);
  EXPECT_NE(Dsl.find("Name (LENB, 0xFFFFFFFF)"), std::string::npos);
  EXPECT_EQ(Dsl.find("Incorrect checksum"), std::string::npos) << Dsl;
  // ACPICA's interpreter loads the patched table without a word and reads the new values.
  if (dwtest::AcpiexecAvailable()) {
    // This check runs only where acpiexec was found, so a pass on another machine rests on iasl
    // alone. The map has to match exactly: a name that could not be evaluated is as much a failure
    // as a wrong value.
    const std::string Patched = ReadText(Out);
    const dwtest::AcpiexecRun Loaded =
        dwtest::RunAcpiexec(std::vector<uint8_t>(Patched.begin(), Patched.end()), {"\\_SB.XMWA", "\\_SB.LENA", "\\_SB.XMWB"});
    EXPECT_TRUE(Loaded.Complaints.empty()) << Loaded.Output;
    EXPECT_EQ(Loaded.Integers, (std::map<std::string, uint64_t>{
                                   {"\\_SB.XMWA", 0xFE000000}, {"\\_SB.LENA", 0x400000}, {"\\_SB.XMWB", 0}}))
        << Loaded.Output;
  }

  // A refused and a cut value: reported, exit status 4, the other bytes kept.
  Result Refused = Run({"aml", "patch", "XMWA=0xFD800000", "LENB=1", "-o", Out, Aml("windows-placeholder")});
  // ZeroOp and OneOp carry their value in the opcode and have no data bytes, so a 32-bit value
  // cannot be put there, while LENB=1 still fits. The status is 4 although one of the two patches
  // succeeded.
  EXPECT_EQ(Refused.Status, 4);
  EXPECT_NE(Refused.Out.find("XMWA = 0xFD800000: EFI_INVALID_PARAMETER"), std::string::npos) << Refused.Out;
  EXPECT_NE(Refused.Out.find("LENB = 0x1: EFI_SUCCESS"), std::string::npos) << Refused.Out;
  Result Cut = Run({"aml", "patch", "--json", "XMWB=0x12345678", "-o", Out, Aml("windows-narrow")});
  EXPECT_EQ(Cut.Status, 4);
  // XMWB has two data bytes in this fixture, so 0x12345678 keeps only its low 16 bits. The patch
  // itself goes through. The exit status is what reports the loss.
  EXPECT_EQ(Json::parse(Cut.Out)["patches"][0]["after"], "0x5678");
}

}  // namespace

// Output that cannot be written (a full disk, a closed standard output) is an
// error with its own message and a failing status, never a silent success.
TEST_F(DxesimTest, OutputThatCannotBeWrittenFails) {
  // Writes to /dev/full fail with "No space left on device", which stands in for a full disk. The
  // shell's >&- starts the program with no standard output at all. The two need different messages
  // because in the second case there is no failed write with a reason to quote.
  const std::pair<const char *, const char *> Cases[] = {
      {"> /dev/full", "dxesim: cannot write the output to standard output: No space left on device\n"},
      {">&-", "dxesim: standard output is closed: nothing could be reported\n"},
  };
  for (const auto &[Redirect, Message] : Cases) {
    for (const char *Command : {"boot", "scenario --default"}) {
      SCOPED_TRACE(std::string(Command) + " " + Redirect);
      // A shell is needed for the redirections. Both paths go through Quote, as either may hold
      // characters special to the shell. The 2> truncates the file on every run, so it holds this
      // run's message alone.
      const std::string Line = Quote(DXESIM_PATH) + " " + Command + " " + Redirect + " 2>" + Quote((Dir / "err").string());
      EXPECT_EQ(dwtest::RunProgram({"/bin/sh", "-c", Line}).Status, 1);
      EXPECT_EQ(ReadText(Dir / "err"), Message);
    }
  }
  // A file the runner writes: exit status 1 too, and a file named both as the
  // input and the output keeps its bytes when the write fails (here no file
  // may grow past 512 bytes: ulimit -f 1).
  const std::string Bytes = PaddedDsdt(4096);
  // The padded table is 4096 + 338 bytes, well over the 512 allowed below, so rewriting it cannot
  // succeed by being small.
  const std::string Input = Write("in.aml", Bytes);
  // Ignoring XFSZ is needed in the last case. The signal sent for growing past the limit would
  // otherwise end the program, while an ignored signal stays ignored across exec and the write
  // returns an error that can be reported.
  const std::pair<std::string, std::string> Files[] = {
      {Quote(DXESIM_PATH) + " boot --out-dsdt /dev/full", "dxesim: /dev/full: cannot write the DSDT (--out-dsdt)\n"},
      {Quote(DXESIM_PATH) + " aml patch XMWA=1 -o /dev/full " + Quote(Input), "dxesim: /dev/full: cannot write the output file\n"},
      {"trap '' XFSZ; ulimit -f 1; " + Quote(DXESIM_PATH) + " aml patch XMWA=1 -o " + Quote(Input) + " " + Quote(Input),
       "dxesim: " + Input + ": cannot write the output file\n"},
  };
  for (const auto &[Line, Message] : Files) {
    SCOPED_TRACE(Line);
    // The parentheses put the trap, the limit and the command in one subshell, so a single pair of
    // redirections catches the output of all of it.
    EXPECT_EQ(dwtest::RunProgram({"/bin/sh", "-c", "(" + Line + ") >/dev/null 2>" + Quote((Dir / "err").string())}).Status, 1);
    EXPECT_EQ(ReadText(Dir / "err"), Message);
  }
  EXPECT_EQ(ReadText(Input), Bytes);
  // The two entries are in.aml and err. A temporary file left over from the failed write would be
  // a third.
  EXPECT_EQ(dwtest::FolderEntries(Dir).size(), 2u) << "no partial file left beside it";
}

// A wild pointer the driver follows ends the boot on either engine: the same
// report of the fault (access, address, where in the driver, the phase) and
// an exit status of its own. Under the sanitizer the host sees the fault in
// its shadow check, which does not tell a read from a write.
TEST_F(DxesimTest, ADriverFaultEndsTheBootWithItsReportOnBothEngines) {
  const Json Default = Json::parse(Run({"scenario", "--default"}).Out);
  // Edit plants the bad pointer in a copy of the default scenario, and the other members say what
  // must be reported. Address is where the access happened, not always the pointer itself: with
  // the private data at 0xDEAD0000, the first write is to a field 8 bytes in, at 0xDEAD0008.
  struct Case {
    const char *Name;
    std::function<void(Json &)> Edit;
    const char *Access, *Address, *Phase, *Function;
  } Cases[] = {
      {"X_Dsdt above 4 GiB", [](Json &S) { FadtOf(S)["x_dsdt"] = "0x100000000"; }, "read", "0x100000000",
       "notify PublishWindowTableCallBack", "PatchDsdtNameIntegers"},
      {"X_Dsdt at the top", [](Json &S) { FadtOf(S)["x_dsdt"] = "0xFFFFFFFFFFFFFFF0"; }, "read", "0xFFFFFFFFFFFFFFF0",
       "notify PublishWindowTableCallBack", "PatchDsdtNameIntegers"},
      {"X_Dsdt not canonical", [](Json &S) { FadtOf(S)["x_dsdt"] = "0x8000000000000000"; }, "read",
       "0x8000000000000000", "notify PublishWindowTableCallBack", "PatchDsdtNameIntegers"},
      {"Dsdt in the first page",
       [](Json &S) {
         Json &Fadt = FadtOf(S);
         Fadt["version"] = "0x02";
         // The wide pointer is cleared so that the driver falls back to the 32-bit field. The
         // reported address, 0x1000, shows that it did.
         Fadt["x_dsdt"] = 0;
         Fadt["dsdt"] = "0x1000";
       },
       "read", "0x1000", "notify PublishWindowTableCallBack", "PatchDsdtNameIntegers"},
      {"S3 private data pointer", [](Json &S) { S["pcds"]["PcdKelS3LibPrivateDataPtr"] = "0xDEAD0000"; }, "write",
       "0xDEAD0008", "entry of DeviceWindowEntryPoint", "CreateTable"},
      {"SMM message buffer pointer", [](Json &S) { S["pcds"]["PcdKelS3SaveSmmCommBufferPtr"] = "0xDEAD0000"; }, "write",
       "0xDEAD0000", "notify KelS3SaveCloseTableCallBack", "ZeroMem"},
  };
  for (const Case &C : Cases) {
    // Every case starts from a fresh copy, or the bad pointers of earlier cases would pile up and
    // an earlier fault would hide the one under test.
    Json Spec = Default;
    C.Edit(Spec);
    const std::string File = Write("fault.json", Spec.dump());
    for (const char *Engine : {"host", "image"}) {
      SCOPED_TRACE(std::string(C.Name) + " on " + Engine);
      const Json R = BootJson({File, "--engine", Engine}, 5);
      EXPECT_EQ(R["outcome"]["completed"], false);
      const Json &F = R["outcome"]["driver_fault"];
#ifdef DWDXE_ASAN
      // Only the host engine in a sanitizer build reports the access without its kind. The address
      // 0x1000 is the exception, where a plain read is still expected. The members are C strings,
      // so they are wrapped in std::string to compare their text and not their pointers.
      const bool Shadowed = std::string(Engine) == "host" && std::string(C.Address) != "0x1000";
#else
      const bool Shadowed = false;
#endif
      EXPECT_EQ(F["access"], Shadowed ? "read or write" : C.Access);
      EXPECT_EQ(F["address"], C.Address);
      EXPECT_EQ(F["phase"], C.Phase);
      // The source function, whatever the host compiler inlined; the source
      // line and the compiled code are the build's own.
      EXPECT_EQ(F["where"], std::string(C.Function) + " (load 1)");
      EXPECT_TRUE(support::Pattern("[A-Za-z0-9_:]+\\+0x[0-9A-F]+").Matches(F["code"].get<std::string>())) << F;
      // The file must be one of the driver's or of the host library's sources. The line number is
      // left open, so that an edit to those sources does not break the test.
      EXPECT_TRUE(support::Pattern("(DeviceWindowPkg|rig/hostlib)/.+\\.cpp:[0-9]+").Matches(F["source"].get<std::string>()))
          << F;
      // A step whose entry point faulted did not run to its end and is marked as not run. Where
      // the fault came in a notify function, the step that signalled the event still counts as
      // run.
      EXPECT_EQ(R["timeline"].back()["ran"], C.Phase == std::string("entry of DeviceWindowEntryPoint") ? false : true);
    }
  }
  Json Top = Default;
  // One fault is enough for the text form: the JSON checks above cover the variety, and this one
  // covers the wording and the status without --json.
  FadtOf(Top)["x_dsdt"] = "0x100000000";
  const Result Text = Run({"boot", Write("text.json", Top.dump())});
  EXPECT_EQ(Text.Status, 5);
  EXPECT_NE(Text.Out.find("the driver FAULTED: read of 0x100000000 at PatchDsdtNameIntegers (load 1) in the notify "),
            std::string::npos)
      << Text.Out;
  EXPECT_NE(Text.Out.find("\n  source DeviceWindowPkg/Library/AmlPatchLib/DsdtNamePatch.cpp:"), std::string::npos)
      << Text.Out;
}
