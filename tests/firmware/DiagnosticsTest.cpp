// Debug print, the fatal stop's port sequence and display timing, and the
// core clock frequency on both paths.
#include <gtest/gtest.h>

#include "hostlib/InProcessDriver.h"
#include "ContractValues.h"
#include "StopDisplay.h"
#include "Library/DiagnosticsLib.h"
#include "binding/Status.h"

namespace {

using sim::AccessKind;
using sim::MachineAccess;

// Keeps the order of the writes but drops their widths, so a test that cares about the width has
// to look at the accesses themselves.
std::vector<uint32_t> PortValues(const sim::Machine &M, uint16_t Port) {
  std::vector<uint32_t> Values;
  for (const MachineAccess &A : M.PortWrites(Port)) Values.push_back(static_cast<uint32_t>(A.Value));
  return Values;
}

using dwtest::kPStateBase;

// An answer of 0 keeps FatalHalt in its display loop, and the step limit makes the machine throw
// MachineHalted to get out of it. The log can be read afterwards because the machine belongs to D,
// which outlives the call.
TEST(FatalHalt, ScrollsTheRingUntilTheMachineEndsTheBoot) {
  sim::MachineConfig Config;
  Config.HaltAnswer = 0;
  Config.DisplayStepLimit = 12;
  Config.Msrs[kPStateBase] = (1ull << 63) | (8ull << 8) | 0x78;  // 3 GHz
  InProcessDriver D(Config);
  EXPECT_THROW(FatalHalt(0xA0706), sim::MachineHalted);
  EXPECT_EQ(PortValues(D.P.GetMachine(), 0xE0), std::vector<uint32_t>{0xDEAD});
  EXPECT_EQ(PortValues(D.P.GetMachine(), 0x80), StopA0706PortWrites());
  for (const sim::MachineAccess &A : D.P.GetMachine().Accesses()) {
    // The marker on port 0xE0 is the only 16-bit write; the stop code and the display values all
    // go out as 32 bits.
    if (A.Kind == AccessKind::IoWrite) EXPECT_EQ(A.Width, A.Address == 0xE0 ? 16u : 32u) << std::hex << A.Address;
  }
  EXPECT_EQ(D.P.HaltStopCode(), 0xA0706u);
}

TEST(FatalHalt, EachDisplayStepWaitsTwoAndAHalfSecondsOfTicks) {
  sim::MachineConfig Config;
  Config.HaltAnswer = 0;
  Config.DisplayStepLimit = 4;
  // A coarse step keeps the number of reads small: 2.5 s at 3 GHz are 7.5e9 ticks, or 75 steps of
  // 1e8. The 75th read after the start only equals the limit, so a 76th is needed to exceed it,
  // which makes 77 with the start read.
  Config.TscStep = 100000000;
  Config.Msrs[kPStateBase] = (1ull << 63) | (8ull << 8) | 0x78;  // 3 GHz: 7.5e9 ticks a step
  InProcessDriver D(Config);
  EXPECT_THROW(FatalHalt(0x80302), sim::MachineHalted);
  // Three waits completed before the fourth display value ended the boot; each
  // reads the start tick, then 76 more until one exceeds start + 7.5e9, with
  // a pause between two reads.
  EXPECT_EQ(D.P.GetMachine().TscReads(), 3u * 77u);
  EXPECT_EQ(D.P.GetMachine().Pauses(), 3u * 75u);
}

TEST(FatalHalt, AnAnsweredProbeReturnsAfterTwoPortWrites) {
  // 0x0100 has a zero low byte, so a test of the answer's low 8 bits alone would take it for no
  // answer and go on to the display.
  for (uint16_t Answer : {uint16_t{1}, uint16_t{0x0100}}) {
    sim::MachineConfig Config;
    Config.HaltAnswer = Answer;
    InProcessDriver D(Config);
    EXPECT_EQ(FatalHalt(0xA0876), FALSE);
    const auto &Log = D.P.GetMachine().Accesses();
    // ASSERT, because the entries are indexed below. The three are the marker, the stop code and
    // the probe, in this order: both ports are written before anyone is asked.
    ASSERT_EQ(Log.size(), 3u) << "answer " << Answer;
    EXPECT_EQ(Log[0].Kind, AccessKind::IoWrite);
    EXPECT_EQ(Log[0].Address, 0xE0u);
    EXPECT_EQ(Log[0].Width, 16u) << "the marker is one 16-bit write";
    EXPECT_EQ(Log[0].Value, 0xDEADu);
    EXPECT_EQ(Log[1].Kind, AccessKind::IoWrite);
    EXPECT_EQ(Log[1].Address, 0x80u);
    EXPECT_EQ(Log[1].Width, 32u) << "the stop code is one 32-bit write";
    EXPECT_EQ(Log[1].Value, 0xA0876u);
    EXPECT_EQ(Log[2].Kind, AccessKind::CpuidProbe);
    EXPECT_EQ(Log[2].Address, 0xA0876u);
    // No tick was read, so the call returned without entering the timed display.
    EXPECT_EQ(D.P.GetMachine().TscReads(), 0u);
    EXPECT_FALSE(D.P.Halted());
  }
}

// SignatureEax selects the path, Msrs holds the registers that are defined, and PStateOffsetConfig
// is the PCI configuration value that the first path adds to the state number.
struct ClockCase {
  const char *Name;
  uint32_t SignatureEax;
  std::map<uint32_t, uint64_t> Msrs;
  uint32_t PStateOffsetConfig;
  uint64_t Hz;
};

TEST(GetCoreClockFrequency, BothPathsAsTabulated) {
  constexpr uint32_t Path1 = 0x00660F00, Path2 = 0x00A20F10;
  const uint64_t En = 1ull << 63;
  // On path 1, 0x4C has 12 in its low six bits and 1 above them: (12 + 16) * 100 / 2 = 1400 MHz.
  // 0xC5 gives 21 * 100 / 8 = 262.5, cut to 262. The register is chosen by a sum: state 2 and
  // offset 1 read the base + 3, while 6 + 5 stops at + 7. On path 2, 0x78 with divisor 9 gives 120
  // * 200 / 9 = 2666 MHz after the cut. The divisors 7 and 61 give the same result as 8, divisor 0
  // gives 0, and a register without bit 63 is passed over.
  const ClockCase Cases[] = {
      {"path1 0x10", Path1, {{0xC0010063, 0}, {kPStateBase, 0x10}}, 0, 3200000000ull},
      {"path1 0x4C", Path1, {{0xC0010063, 0}, {kPStateBase, 0x4C}}, 0, 1400000000ull},
      {"path1 0xC5 truncates MHz", Path1, {{0xC0010063, 0}, {kPStateBase, 0xC5}}, 0, 262000000ull},
      {"path1 S=2 offset 1 reads +3", Path1, {{0xC0010063, 2}, {kPStateBase + 3, 0x10}}, 1 << 2, 3200000000ull},
      {"path1 sum above 7 takes the last", Path1, {{0xC0010063, 6}, {kPStateBase + 7, 0x4C}}, 5 << 2, 1400000000ull},
      {"path2 D8", Path2, {{kPStateBase, En | (8 << 8) | 0x78}}, 0, 3000000000ull},
      {"path2 D9 truncates", Path2, {{kPStateBase, En | (9 << 8) | 0x78}}, 0, 2666000000ull},
      {"path2 D60", Path2, {{kPStateBase, En | (60ull << 8) | 0x78}}, 0, 400000000ull},
      {"path2 D61", Path2, {{kPStateBase, En | (61ull << 8) | 0x78}}, 0, 3000000000ull},
      {"path2 D7", Path2, {{kPStateBase, En | (7 << 8) | 0x78}}, 0, 3000000000ull},
      {"path2 D0", Path2, {{kPStateBase, En | 0x78}}, 0, 0},
      {"path2 none enabled", Path2, {}, 0, 256},
      {"path2 third enabled", Path2, {{kPStateBase, 0x1FF}, {kPStateBase + 2, En | (8 << 8) | 0x28}}, 0,
       1000000000ull},
  };
  for (const ClockCase &C : Cases) {
    sim::MachineConfig Config;
    Config.SignatureEax = C.SignatureEax;
    Config.Msrs = C.Msrs;
    // Defined for every case, so that reading it does not count as an undefined read in the check
    // below.
    Config.Msrs[0xC001001F] = 0;
    Config.PciConfig[0x8100C45C] = C.PStateOffsetConfig;
    InProcessDriver D(Config);
    EXPECT_EQ(GetCoreClockFrequency(), C.Hz) << C.Name;
    // Cases leave some state registers undefined on purpose, and the search may read those eight.
    // Any other undefined register means the code reads something the case did not describe.
    for (uint32_t Msr : D.P.GetMachine().UndefinedMsrReads()) {
      EXPECT_TRUE(Msr >= kPStateBase && Msr < kPStateBase + 8) << C.Name << " read MSR " << std::hex << Msr;
    }
  }
}

// Runs with bit 46 clear and set at the start. In both runs the register must end with its
// original value, other bits included.
TEST(GetCoreClockFrequency, Path1SetsBit46AroundTheConfigurationRead) {
  for (bool AlreadySet : {false, true}) {
    sim::MachineConfig Config;
    Config.SignatureEax = 0x00660F00;
    uint64_t Hwcr = 0x1234 | (AlreadySet ? (1ull << 46) : 0);
    Config.Msrs = {{0xC001001F, Hwcr}, {0xC0010063, 0}, {kPStateBase, 0x10}};
    InProcessDriver D(Config);
    GetCoreClockFrequency();
    std::vector<uint64_t> Writes;
    bool ConfigReadBeforeRestore = false;
    for (const MachineAccess &A : D.P.GetMachine().Accesses()) {
      if (A.Kind == AccessKind::MsrWrite && A.Address == 0xC001001F) Writes.push_back(A.Value);
      // Ties the read of port 0xCFC to the writes so far: one if the bit had to be set first, none
      // if it was set already. A restore that came too early would raise the count.
      if (A.Kind == AccessKind::IoRead && A.Address == 0xCFC) ConfigReadBeforeRestore = Writes.size() == (AlreadySet ? 0u : 1u);
    }
    // With the bit already set there is no write before the read, but the original value is still
    // written back once afterwards.
    std::vector<uint64_t> Expected = AlreadySet ? std::vector<uint64_t>{Hwcr}
                                                : std::vector<uint64_t>{Hwcr | (1ull << 46), Hwcr};
    EXPECT_EQ(Writes, Expected);
    EXPECT_TRUE(ConfigReadBeforeRestore);
  }
}

TEST(DebugPrint, WithoutAServiceReturnsTheLocateError) {
  InProcessDriver D;
  D.P.GetDebugPrint().Present = false;
  // Comes after the change to Present, so that what is published reflects it.
  D.P.Publish();
  EXPECT_EQ(DebugPrint(0x4000000000000ull, "text\n"), status::kNotFound);
  EXPECT_TRUE(D.P.GetDebugPrint().Messages().empty());
  EXPECT_EQ(D.P.Log().CountOf("Print"), 0u);
}

TEST(DebugPrint, HandsLevelFormatAndArgumentsOnAndReturnsWhatPrintReturns) {
  InProcessDriver D;
  // A value unlike the usual status codes, to show that DebugPrint passes the service's result on
  // and does not replace it with success.
  D.P.GetDebugPrint().Result = 0x55;
  D.P.Publish();
  // The argument is explicitly 64 bits wide, since a variadic call does no conversion to the type
  // the callee reads.
  EXPECT_EQ(DebugPrint(0x4000000000000ull, "KelS3LibTableHeader buffer size = 0x%x\n", UINT64{0x8000}), 0x55u);
  ASSERT_EQ(D.P.GetDebugPrint().Messages().size(), 1u);
  const sim::DebugMessage &M = D.P.GetDebugPrint().Messages()[0];
  EXPECT_EQ(M.Level, 0x4000000000000ull);
  // Format must arrive unexpanded: the service does the formatting, and Text shows that the
  // argument reached it.
  EXPECT_EQ(M.Format, "KelS3LibTableHeader buffer size = 0x%x\n");
  EXPECT_EQ(M.Text, "KelS3LibTableHeader buffer size = 0x8000\n");
}

}  // namespace
