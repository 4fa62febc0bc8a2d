// Reading what the inspection system reported on the serial console: the
// report lines among firmware and kernel output, the DSDT's bytes with their
// checks, the memory map the kernel received (not its runtime listing), and
// the e820 and /proc/iomem entries.
#include <gtest/gtest.h>

#include <string>

#include "os/SerialReport.h"

namespace {

// Neighbouring literals without a line break between them form one log line, such as the checksum
// warning. "dwos: begin" follows terminal escapes on its line, so the tag cannot be expected in
// the first column. The dsdt offsets are decimal: the first line carries 32 bytes, the next starts
// at 0000032 with 12 more, 44 together, as dsdt-size says.
const char kLog[] =
    "\x1b[2J\x1b[01;01HBdsDxe: starting Boot0001\r\n"
    "\x1b[2J\x1b[01;01Hdwos: begin\r\n"
    "dwos: kernel 6.1.0-59-cloud-amd64\r\n"
    "dwos: acpi [    0.000000] ACPI: DSDT 0x000000001F779000 00002C (v01 BOCHS  BXPC     00000001 BXPC 00000001)\r\n"
    "dwos: acpi [    0.004000] ACPI BIOS Warning (bug): Incorrect checksum in table [DSDT] - 0x6C, should be 0xE2 "
    "(20220331/tbprint-174)\r\n"
    "[    2.000000] a kernel message on the console\r\n"
    "dwos: efi [    0.000000] efi: mem00: [Conventional|   |  |  |  |  |  |  |  |  |  |   |WB|WT|WC|UC] "
    "range=[0x0000000000000000-0x000000000009ffff] (0MB)\r\n"
    "dwos: efi [    0.000000] efi: mem01: [MMIO        |RUN|  |  |  |  |  |  |  |  |  |   |  |  |  |UC] "
    "range=[0x00000000fc000000-0x00000000fd7fffff] (24MB)\r\n"
    "dwos: efi [    0.615572] efi: mem00: [MMIO        |RUN|  |  |  |  |  |  |  |  |  |   |  |  |  |UC] "
    "range=[0x00000000fc000000-0x00000000fd7fffff] (24MB)\r\n"
    "dwos: e820 [    0.000000] BIOS-e820: [mem 0x00000000fc000000-0x00000000fd7fffff] reserved\r\n"
    "dwos: pci-root [    1.204225] pci_bus 0000:00: root bus resource [mem 0xc0000000-0xfebfffff window]\r\n"
    "dwos: dsdt-size 44\r\n"
    "dwos: dsdt 0000000 44 53 44 54 2c 00 00 00 01 c6 42 4f 43 48 53 20 42 58 50 43 20 20 20 20 01 00 00 00 42 58 50 43\r\n"
    "dwos: dsdt 0000032 01 00 00 00 08 58 4d 57 41 0c 00 00\r\n"
    "dwos: evaluation unavailable: the kernel has no interface that evaluates a named object\r\n"
    "dwos: iomem c0000000-febfffff : PCI Bus 0000:00\r\n"
    "dwos: iomem   fc000000-fd7fffff : Reserved\r\n"
    "dwos: end\r\n"
    "dwos: iomem 0-fff : after the end\r\n";

TEST(OsSerialReportTest, ReadsTheReportAmongFirmwareAndKernelOutput) {
  const dwos::OsReport R = dwos::ParseSerialLog(kLog);
  EXPECT_TRUE(R.Began);
  EXPECT_TRUE(R.Ended);
  // The message after << is evaluated only on failure, when Problems has an element, so front() is
  // not called on an empty vector.
  EXPECT_TRUE(R.Problems.empty()) << R.Problems.front();
  EXPECT_EQ(R.Kernel, "6.1.0-59-cloud-amd64");
  ASSERT_EQ(R.AcpiLines.size(), 2u);
  // The kernel's timestamp in brackets is taken off, while the double spaces inside the text stay.
  EXPECT_EQ(R.AcpiLines[0], "ACPI: DSDT 0x000000001F779000 00002C (v01 BOCHS  BXPC     00000001 BXPC 00000001)");
  EXPECT_EQ(dwos::DsdtChecksumWarning(R), R.AcpiLines[1]);
  EXPECT_EQ(R.Evaluation, "unavailable: the kernel has no interface that evaluates a named object");

  ASSERT_TRUE(R.Dsdt.has_value()) << R.DsdtProblem;
  ASSERT_EQ(R.Dsdt->size(), 44u);
  EXPECT_EQ((*R.Dsdt)[0], 'D');
  // Byte 37 is the sixth of the second dsdt line (32 + 5), so this shows that the lines were
  // joined at the right offset.
  EXPECT_EQ((*R.Dsdt)[37], 'X');

  // The log has three efi lines. The third numbers from mem00 again with a later timestamp, and
  // must neither be added nor replace the first entry.
  ASSERT_EQ(R.MemoryMap.size(), 2u) << "the runtime listing is not the map received";
  const dwos::EfiMemoryEntry &Mmio = R.MemoryMap[1];
  EXPECT_EQ(Mmio.Type, "MMIO");
  EXPECT_TRUE(Mmio.Has("RUN"));
  EXPECT_TRUE(Mmio.Has("UC"));
  EXPECT_FALSE(Mmio.Has("WB"));
  // The range's end, 0xFD7FFFFF, is inclusive. From 0xFD000000 there are 0x800000 bytes up to and
  // including it, so that length is covered and one byte more is not.
  EXPECT_TRUE(Mmio.Range.Covers(0xFC000000, 0x1000000));
  EXPECT_TRUE(Mmio.Range.Covers(0xFD000000, 0x800000));
  EXPECT_FALSE(Mmio.Range.Covers(0xFD000000, 0x800001));
  EXPECT_EQ(R.MemoryMap[0].Type, "Conventional");
  EXPECT_FALSE(R.MemoryMap[0].Has("RUN"));

  ASSERT_EQ(R.E820.size(), 1u);
  EXPECT_EQ(R.E820[0].Type, "reserved");
  ASSERT_EQ(R.RootBus.size(), 1u);
  // The window c0000000-febfffff contains the whole 24 MiB from FC000000, whose last byte is
  // FD7FFFFF.
  EXPECT_TRUE(R.RootBus[0].Range.Covers(0xFC000000, 0x1800000));
  EXPECT_EQ(R.RootBus[0].Line, "pci_bus 0000:00: root bus resource [mem 0xc0000000-0xfebfffff window]");
  // The third iomem line comes after "dwos: end" and must be ignored.
  ASSERT_EQ(R.Iomem.size(), 2u) << "nothing after the end";
  // Depth comes from indentation: this line has two spaces more than the one above it, which makes
  // one level.
  EXPECT_EQ(R.Iomem[1].Depth, 1u);
  EXPECT_EQ(R.Iomem[1].Name, "Reserved");
  EXPECT_EQ(R.Iomem[1].Range.Start, 0xFC000000u);
}

TEST(OsSerialReportTest, AnIncompleteOrGarbledDsdtIsNotTaken) {
  // The cases are a missing byte, a line that starts at 2 where 0 is due, a pair that is hex only
  // in its first digit, bytes without a size, a reported absence, and a negative size, which must
  // not wrap to a huge unsigned number. A partial table is never returned; DsdtProblem tells why.
  const std::pair<const char *, const char *> kCases[] = {
      {"dwos: dsdt-size 4\ndwos: dsdt 0000000 44 53 44\n", "the OS reported 3 of the DSDT's 4 bytes"},
      {"dwos: dsdt-size 4\ndwos: dsdt 0000002 44 53\n", "bytes at offset 0000002 out of order"},
      {"dwos: dsdt-size 2\ndwos: dsdt 0000000 44 5g\n", "\"5g\" at offset 0000000 is not a byte"},
      {"dwos: dsdt 0000000 44 53\n", "the OS did not report the DSDT"},
      {"dwos: dsdt-size none\n", "the OS has no /sys/firmware/acpi/tables/DSDT"},
      {"dwos: dsdt-size -1\n", "size \"-1\" is not a number"},
  };
  for (const auto &[Log, Problem] : kCases) {
    const dwos::OsReport R = dwos::ParseSerialLog(Log);
    EXPECT_FALSE(R.Dsdt.has_value()) << Log;
    EXPECT_EQ(R.DsdtProblem, Problem) << Log;
  }
}

TEST(OsSerialReportTest, LinesItCannotReadAreProblemsNotEntries) {
  // The first line breaks off inside its range and the second has a start but no end. None of the
  // three follows a "dwos: begin", yet they are still read and reported.
  const dwos::OsReport R = dwos::ParseSerialLog(
      "dwos: efi efi: mem00: [MMIO] range=[0xfc-\n"
      "dwos: iomem fc000000 : Reserved\n"
      "dwos: colour blue\n");
  EXPECT_TRUE(R.MemoryMap.empty());
  EXPECT_TRUE(R.Iomem.empty());
  EXPECT_FALSE(R.Began);
  // Problems keep the order of the log. The two malformed lines are quoted in full after their
  // tag, while an unknown one is named by its first word only.
  EXPECT_EQ(R.Problems, (std::vector<std::string>{"memory map line not understood: efi: mem00: [MMIO] range=[0xfc-",
                                                  "iomem line not understood: fc000000 : Reserved",
                                                  "unknown report line: colour"}));
}

}  // namespace
