// The harness's record read back from a debug console it shares with the
// firmware: the firmware's lines are passed over, each record lands where it
// belongs, a line still being written waits, and a line that does not parse
// is a problem named, never a guess.
#include <gtest/gtest.h>

#include "engines/ovmf/HarnessLog.h"

namespace {

// Numbers are hexadecimal without a prefix, and text escapes blanks and line ends as \x and two
// digits, so blanks can separate fields. The last line has no newline on purpose.
const char kConsole[] =
    "Loading driver at 0x000DE7E000 EntryPoint=0x000DE7F3C0\n"
    "DXH begin de7f3c0\n"
    "DXH service debug-print 0\n"
    "DXH comm-buffer e541b98\n"
    "DXH gcd-map before 0 1\n"
    "DXH gcd before fc000000 2c00000 0 0 0 0\n"
    "DXH dsdt firmware f779000 4453\n"
    "DXH dsdt before f77b000 44534454\n"
    "DXH timeline-begin\n"
    "DXH step 0 0 1\n"
    "InstallProtocolInterface: 5B1B31A1-9562-11D2-8E3F-00A0C969723B DE95040\n"
    "DXH load 1 driver dfba000 6000 e5e5818 dfcc1f8\n"
    "DXH msg 4000000000000 KelS3LibTableHeader\\x20buffer\\x20size\\x20=\\x200x4000\\x0a\n"
    "DXH entry 1 0 0 0\n"
    "DXH step 1 0 4\n"
    "DXH smm 0 e541b98 28 f061405c\n"
    "DXH smm-receipt 1 f51ce18 1 1 0 f517018 1 54335341 4000 30 ffff 1558844\n"
    "DXH ready-to-boot 0\n"
    "DXH timeline-end\n"
    "DXH gcd after fc000000 1800000 c00000000000100d 8000000000000001 3 e5e5818\n"
    "DXH heap-list 0 1 de94048\n"
    "DXH heap-buffer f51c098 4642484d01000000200000000101aaaa 6\n"
    "DXH pcd 2fa f51ce18\n"
    "DXH done\n"
    "DXH msg 4000000000000 cut";  // still being written

TEST(HarnessLog, RecordsLandWhereTheyBelong) {
  const ovmf::HarnessLog Log = ovmf::ParseHarnessLog(kConsole);
  EXPECT_TRUE(Log.Began && Log.TimelineBegan && Log.TimelineEnded && Log.Done);
  EXPECT_EQ(Log.Services.at(harness::out::Service::DebugPrint), 0u);
  EXPECT_EQ(Log.CommBuffer, 0xE541B98u);
  ASSERT_EQ(Log.GcdBefore.size(), 1u);
  EXPECT_EQ(Log.GcdBefore[0].Length, 0x2C00000u);
  ASSERT_EQ(Log.GcdAfter.size(), 1u);
  EXPECT_EQ(Log.GcdAfter[0].Owner, 0xE5E5818u);
  // Byte strings are read two digits at a time in the order written: 44534454 is D, S, D, T.
  EXPECT_EQ(Log.DsdtBefore->Bytes, (std::vector<uint8_t>{'D', 'S', 'D', 'T'}));
  EXPECT_EQ(Log.DsdtFirmware->Address, 0xF779000u);
  EXPECT_EQ(Log.DsdtFirmware->Bytes, (std::vector<uint8_t>{'D', 'S'}));
  EXPECT_FALSE(Log.DsdtAfter.has_value());
  ASSERT_EQ(Log.Loads.size(), 1u);
  EXPECT_TRUE(Log.Loads[0].Driver);
  EXPECT_EQ(Log.Loads[0].ReleaseFlag, 0xDFCC1F8u);
  // The status comes from the later entry line, which names its load by the number 1, while Loads
  // is indexed from 0.
  EXPECT_EQ(Log.Loads[0].EntryStatus, 0u);
  ASSERT_EQ(Log.Steps.size(), 2u);
  EXPECT_EQ(Log.Steps[0].Load, 0u);
  // The ready-to-boot line carries no step number; its status goes to the step opened last before
  // it.
  EXPECT_EQ(Log.Steps[1].Status, 0u);
  ASSERT_EQ(Log.Messages.size(), 1u);  // the cut line waits
  // An escape takes exactly two digits, so \x200x4000 is a blank followed by 0x4000.
  EXPECT_EQ(Log.Messages[0].Text, "KelS3LibTableHeader buffer size = 0x4000\n");
  // Each step owns the messages from FirstMessage up to, but not including, EndMessage. The only
  // message came during step 0, giving 0 to 1, and step 1 starts at 1.
  EXPECT_EQ(Log.Steps[0].FirstMessage, 0u);
  EXPECT_EQ(Log.Steps[0].EndMessage, 1u);
  EXPECT_EQ(Log.Steps[1].FirstMessage, 1u);
  ASSERT_EQ(Log.SmmCalls.size(), 1u);
  EXPECT_EQ(Log.SmmCalls[0].Size, 0x28u);
  EXPECT_EQ(Log.SmmCalls[0].Bytes, (std::vector<uint8_t>{0xF0, 0x61, 0x40, 0x5C}));
  ASSERT_EQ(Log.Receipts.size(), 1u);
  EXPECT_EQ(Log.Receipts[0].Table, 0xF517018u);
  EXPECT_EQ(Log.Receipts[0].NextOffset, 0x30u);
  EXPECT_EQ(Log.Receipts[0].EndMarker, 0xFFFFu);
  EXPECT_EQ(Log.Receipts[0].BoundaryMarker, 0x01558844u);
  ASSERT_EQ(Log.HeapBuffers.size(), 1u);
  // The header is a memory image, unlike the number fields: its bytes 01000000 and 20000000 are
  // little-endian and mean 1 and 0x20.
  EXPECT_EQ(Log.HeapBuffers[0].Header.Value.Handle, 1u);
  EXPECT_EQ(Log.HeapBuffers[0].Header.Value.Size, 0x20u);
  EXPECT_EQ(Log.HeapBuffers[0].MemoryType, 6u);
  // Tokens are hexadecimal on the line: 2fa is 762.
  EXPECT_EQ(Log.Pcds.at(762), 0xF51CE18u);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(Log.Problems.empty()) << Log.Problems.front();
}

// Each line must give exactly one problem. Several sit just past a limit: 17 digits for a 64-bit
// number, 100000000 (2^32) for a 32-bit one. The lone dash stands for no bytes, hence 0 given
// where 16 are needed.
TEST(HarnessLog, LinesThatDoNotParseAreProblems) {
  const struct {
    const char *Line, *Problem;
  } Cases[] = {
      {"DXH frobnicate 1", "an unknown record"},
      {"DXH comm-buffer xyz", "not a hexadecimal digit"},
      {"DXH comm-buffer", "a field is missing"},
      {"DXH comm-buffer 11112222333344445", "not a 64-bit number"},
      {"DXH entry 7 0 0 0", "an entry of a load never announced"},
      {"DXH ready-to-boot 0", "a timeline record outside any step"},
      {"DXH msg 1 bad\\x4", "a cut escape"},
      {"DXH msg 1 bad\\y41", "an unknown escape"},
      {"DXH dsdt before f77b000 abc", "an odd number of hexadecimal digits"},
      {"DXH heap-buffer f51c098 - 6", "a structure of 16 bytes given in 0"},
      {"DXH comm-buffer 1 2", "more fields than the record has"},
      {"DXH pcd 100000000 0", "not a 32-bit number"},
      {"DXH gcd-map during 0 0", "not one of before, after"},
      {"DXH  begin 0", "a record without its kind"},
  };
  for (const auto &C : Cases) {
    // The newline matters: without it the line would count as still being written and no problem
    // would be reported.
    const ovmf::HarnessLog Log = ovmf::ParseHarnessLog(std::string(C.Line) + "\n");
    ASSERT_EQ(Log.Problems.size(), 1u) << C.Line;
    // rfind from position 0 tests for a prefix, so the reader may add details after the expected
    // words.
    EXPECT_EQ(Log.Problems[0].rfind(C.Problem, 0), 0u) << C.Line << ": " << Log.Problems[0];
  }
}

// Reads a growing console in steps, with Next as the place to resume. The first piece is cut
// inside the last number, where dfc alone would pass for a valid but wrong address, so Next must
// stay at the start of that line.
TEST(HarnessLog, LoadsAreAnnouncedOnceTheirLineIsComplete) {
  std::string Console = "DXH begin\nDXH load 1 driver dfba000 6000 e5e5818 dfc";
  size_t Next = 0;
  EXPECT_TRUE(ovmf::LoadsAnnounced(Console, 0, &Next).empty());
  EXPECT_EQ(Next, Console.find("DXH load"));
  // Completes the number to dfcc1f8. The failed load after it is passed over: Next moves beyond
  // it, yet one load is announced.
  Console += "c1f8\nDXH load-failed 2 800000000000000e\n";
  const std::vector<ovmf::HarnessLoad> Loads = ovmf::LoadsAnnounced(Console, Next, &Next);
  ASSERT_EQ(Loads.size(), 1u);
  EXPECT_EQ(Loads[0].ReleaseFlag, 0xDFCC1F8u);
  EXPECT_EQ(Next, Console.size());
  // Resuming at the end announces nothing, so a caller that polls does not get the same load
  // twice.
  EXPECT_TRUE(ovmf::LoadsAnnounced(Console, Next, &Next).empty());
}

}  // namespace
