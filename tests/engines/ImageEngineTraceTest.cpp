// The shipped image in the emulator against the host build of the same
// sources: for each scenario, the platform calls, the machine accesses, the
// debug messages and the outcome must be the same on both engines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engines/image/ImageEngine.h"
#include "engines/image/ImageSymbols.h"
#include "DeviceWindowScenario.h"
#include "uefi/IndustryStandard/Acpi.h"
#include "engines/host/HostEngine.h"
#include "sim/Platform.h"
#include "support/Hex.h"
#include "binding/Contract.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace {

using support::Hex;

using sim::Platform;

// Everything an engine-independent observer sees of one boot, one line each.
std::vector<std::string> Observe(Platform &P) {
  std::vector<std::string> Lines;
  for (const sim::CallRecord &C : P.Log().Calls()) {
    // One space per level of depth, so a call at depth 2 starts with two spaces and a change in
    // nesting alone makes the lines differ.
    std::string Line = std::string(C.Depth, ' ') + C.Name() + "(";
    for (size_t I = 0; I < C.Args.size(); ++I) Line += (I ? ", " : "") + P.DescribeAddress(C.Args[I]);
    Line += ")";
    // A call that never completed gets no result, which keeps it distinct from one that returned
    // zero.
    if (C.Completed) Line += " = " + Hex(C.Result);
    Lines.push_back(Line);
  }
  // Each kind of record is appended as its own group. Order is compared within a group but not
  // between groups: a machine access that moved across a platform call would leave these lines
  // unchanged.
  for (const sim::Fault &F : P.Log().Faults()) Lines.push_back("fault " + F.Service + ": " + F.Message);
  for (const sim::MachineAccess &A : P.GetMachine().Accesses())
    Lines.push_back("machine " + std::to_string(static_cast<int>(A.Kind)) + " " + Hex(A.Address) + "/" +
                    std::to_string(A.Width) + " " + Hex(A.Value));
  // Only the totals are compared here, not where the reads and pauses happened.
  Lines.push_back("tsc reads " + std::to_string(P.GetMachine().TscReads()) + ", pauses " +
                  std::to_string(P.GetMachine().Pauses()));
  for (const sim::DebugMessage &M : P.GetDebugPrint().Messages())
    Lines.push_back("debug " + Hex(M.Level) + " " + M.Text);
  for (const sim::EntryResult &E : P.Entries())
    Lines.push_back("entry " + std::string(E.Returned ? "returned " + Hex(E.Status) : "stopped"));
  Lines.push_back("halted " + (P.HaltStopCode() ? Hex(*P.HaltStopCode()) : std::string("no")));
  return Lines;
}

// Configure edits the configuration before the platform is built from it; Run then drives the
// finished platform. Injected failures and installed protocols need a live platform, so they
// belong in Run.
struct Scenario {
  const char *Name;
  std::function<void(sim::PlatformConfig &)> Configure;
  std::function<void(Platform &)> Run;
};

void BootAndSignal(Platform &P) {
  P.LoadImage(sim::ImageKind::Driver);
  P.SignalReadyToBoot();
}

const Scenario kScenarios[] = {
    {"default boot", [](auto &) {}, BootAndSignal},
    {"register path processor",
     [](auto &C) {
       C.Machine.SignatureEax = binding::kRegisterPathEax;
       C.Machine.SignatureEbx = binding::kRegisterPathEbx;
     },
     BootAndSignal},
    {"CreateEventEx fails", [](auto &) {},
     [](Platform &P) {
       // Set before the image loads, so that the driver's entry already runs with the failure in
       // place.
       P.Failures().Fail("CreateEventEx", 1, status::kOutOfResources);
       BootAndSignal(P);
     }},
    {"no DXE services table", [](auto &C) { C.DxeServicesTable = false; }, BootAndSignal},
    {"every pool allocation fails", [](auto &) {},
     [](Platform &P) {
       P.Failures().Fail("AllocatePool", 0, status::kOutOfResources);
       BootAndSignal(P);
     }},
    {"ready-to-lock before the driver, ready-to-boot twice", [](auto &) {},
     [](Platform &P) {
       // Installed before LoadImage, so the protocol is already present when the driver's entry
       // runs.
       P.InstallProtocol(binding::kDxeSmmReadyToLockProtocolGuid);
       BootAndSignal(P);
       P.SignalReadyToBoot();
     }},
    {"stop taken over by the halt probe",
     [](auto &C) {
       // This scenario and the next set the same MSR to 0 and differ only in HaltAnswer, 1 here
       // and 0 there.
       C.Machine.Msrs[0xC0010058] = 0;
       C.Machine.HaltAnswer = 1;
     },
     BootAndSignal},
    {"stop that ends the boot",
     [](auto &C) {
       C.Machine.Msrs[0xC0010058] = 0;
       C.Machine.HaltAnswer = 0;
     },
     BootAndSignal},
    {"two images in one boot", [](auto &) {},
     [](Platform &P) {
       P.LoadImage(sim::ImageKind::Driver);
       P.LoadImage(sim::ImageKind::S3SaveLibOnly);
       P.SignalReadyToBoot();
     }},
};

// Builds a fresh configuration and platform for each run, so nothing carries over between engines
// or scenarios. The result holds plain strings and outlives the platform.
std::vector<std::string> RunOn(const Scenario &S, sim::EngineFactory Factory) {
  sim::PlatformConfig Config;
  S.Configure(Config);
  Platform P(Config, std::move(Factory));
  S.Run(P);
  return Observe(P);
}

TEST(ImageEngineTrace, EveryScenarioMatchesTheHostEngine) {
  for (const Scenario &S : kScenarios) {
    auto Host = RunOn(S, host::HostEngineFactory());
    auto Image = RunOn(S, image::ImageEngineFactory());
    // A boot of one image yields three lines even if nothing was recorded: the TSC and pause
    // totals, the entry and the halt state. More than three means there was some activity to
    // compare.
    EXPECT_GT(Host.size(), 3u) << S.Name;
    size_t Common = std::min(Host.size(), Image.size());
    for (size_t I = 0; I < Common; ++I)
      if (Host[I] != Image[I]) {
        ADD_FAILURE() << S.Name << ": first difference at line " << I << "\n  host:  " << Host[I]
                      << "\n  image: " << Image[I];
        // Only the first difference is reported, as later lines often differ just because of it.
        break;
      }
    // Catches a trace that is merely a prefix of the other: with 10 and 12 lines, the loop above
    // compares 10 and finds nothing wrong.
    EXPECT_EQ(Host.size(), Image.size()) << S.Name;
  }
}

// The counts belong to their phases: a boot run twice counts the same in
// every phase, and a DSDT with more bytes ahead of the names costs more only
// in the ready-to-boot phase that scans it.
TEST(ImageEngineTrace, InstructionsAreCountedPerPhase) {
  using Counts = std::vector<std::pair<std::string, uint64_t>>;
  auto Boot = [](size_t Padding) {
    dwtest::Bytes Table = dwtest::ReadAml("windows-dword");
    // The zero bytes go right behind the ACPI header, which keeps its place while the rest of the
    // table moves back by Padding.
    Table.insert(Table.begin() + binding::kAcpiHeaderSize, Padding, 0);
    const uint32_t Length = static_cast<uint32_t>(Table.size());
    // The header's length must grow with the table: 256 bytes of padding raise it by 256. memcpy
    // writes the field into the byte buffer without needing alignment.
    std::memcpy(&Table[offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length)], &Length, sizeof Length);
    Platform P({}, image::ImageEngineFactory());
    dwtest::InstallDsdt(P, Table);
    BootAndSignal(P);
    // Looked up in the loaded image so that the address can be matched with Phase.Function below.
    // If the symbol is missing, the phase keeps its own label and the final count of scans fails
    // too.
    auto Publish = image::FindImageSymbol(P.Entries().at(0).Image, "PublishWindowTableCallBack");
    EXPECT_TRUE(Publish) << Publish.Message();
    Counts Out;
    for (const sim::PhaseCount &Phase : P.Phases())
      Out.emplace_back(Publish && Phase.Function == *Publish ? "publish" : Phase.Label, Phase.Instructions);
    return Out;
  };
  const Counts Plain = Boot(0);
  ASSERT_FALSE(Plain.empty());
  EXPECT_EQ(Plain[0].first, "entry");
  for (const auto &[Label, Instructions] : Plain) EXPECT_GT(Instructions, 0u) << Label;
  // A repeated boot must give identical counts; otherwise a difference in the padded run could not
  // be put down to the padding.
  EXPECT_EQ(Boot(0), Plain);

  const std::string Scan = "publish";
  const Counts Padded = Boot(256);
  // Fatal on a mismatch, because the loop indexes both lists by the same position.
  ASSERT_EQ(Padded.size(), Plain.size());
  size_t Scans = 0;
  for (size_t Index = 0; Index < Plain.size(); Index++) {
    SCOPED_TRACE(Plain[Index].first);
    EXPECT_EQ(Padded[Index].first, Plain[Index].first);
    if (Plain[Index].first == Scan) {
      Scans++;
      EXPECT_GT(Padded[Index].second, Plain[Index].second);
    } else {
      EXPECT_EQ(Padded[Index].second, Plain[Index].second);
    }
  }
  // Without this check the loop would also pass when no phase was labelled "publish" and all the
  // counts were equal.
  EXPECT_EQ(Scans, 1u);
}

}  // namespace
