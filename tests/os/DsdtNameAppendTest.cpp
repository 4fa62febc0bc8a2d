// The DSDT name appender on real tables: QEMU's q35 DSDT as OVMF installs it
// and the ASL fixtures. The result must be a sound table (Length, checksum),
// keep every original byte, be found and patched by the driver's patcher,
// and disassemble with the names declared in the root scope.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "Library/AmlPatchLib.h"
#include "os/DsdtNameAppend.h"
#include "IaslDisassembly.h"
#include "support/Pattern.h"
#include "binding/Status.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The order here is the order in which missing names are expected at the end of the table.
const CHAR8 *const kNames[] = {"XMWA", "LENA", "XMWB", "LENB"};

Bytes ReadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

// Reads the table's own Length field at offset 4, so the vector must hold at least 8 bytes. The
// tests compare it with the number of bytes really present.
uint32_t Length(const Bytes &T) {
  uint32_t L;
  std::memcpy(&L, T.data() + 4, 4);
  return L;
}

// Goes through the two calls in their order: the first gives the size to allocate, the second
// fills the buffer. Both must agree on the length, or Written differs from NewLength. The literal
// 4 is the number of entries in kNames and has to change with it.
Bytes Append(const Bytes &Table) {
  UINTN NewLength = 0;
  EXPECT_EQ(DsdtNameAppendLength(Table.data(), Table.size(), kNames, 4, &NewLength), status::kSuccess);
  Bytes Out(NewLength);
  UINTN Written = 0;
  EXPECT_EQ(DsdtNameAppend(Table.data(), Table.size(), kNames, 4, Out.data(), Out.size(), &Written), status::kSuccess);
  EXPECT_EQ(Written, NewLength);
  return Out;
}

// Appended lists just the names the table does not declare yet, so an empty list means that the
// result must keep the original's length.
struct AppendCase {
  const char *Table;  // relative to the source tree, or an ASL fixture's name
  bool Fixture;
  std::vector<std::string> Appended;  // in order
};

const AppendCase kCases[] = {
    {"fixtures/os/ovmf-q35-dsdt.aml", false, {"XMWA", "LENA", "XMWB", "LENB"}},
    {"windows-absent", true, {"XMWB", "LENB"}},  // XMWA and LENA are declared in \_SB
    {"windows-dword", true, {}},
};

TEST(DsdtNameAppendTest, AppendsTheMissingNamesAsPatchableRootScopeIntegers) {
  for (const AppendCase &Case : kCases) {
    SCOPED_TRACE(Case.Table);
    const Bytes Original = ReadFile(Case.Fixture ? fs::path(DWDXE_AML_DIR) / (std::string(Case.Table) + ".aml")
                                                 : fs::path(DWDXE_SOURCE_DIR) / Case.Table);
    // A fixture that cannot be opened reads as empty, and this stops the test there. 36 bytes is
    // the ACPI table header, which the offsets below rely on.
    ASSERT_GE(Original.size(), 36u);
    Bytes Result = Append(Original);

    // Each appended object takes 10 bytes, so two names add 20. This is an ASSERT because the
    // loops below index Result by the original's size.
    ASSERT_EQ(Result.size(), Original.size() + 10 * Case.Appended.size());
    EXPECT_EQ(Length(Result), Result.size());
    // ACPI wants all bytes of a table, the checksum byte included, to add up to 0 modulo 256.
    EXPECT_EQ(std::accumulate(Result.begin(), Result.end(), 0u) % 256, 0u) << "checksum";
    for (size_t I = 0; I < Original.size(); I++) {
      // Bytes 4 and 5 are the low half of Length and byte 9 is the checksum. The upper half of
      // Length, bytes 6 and 7, is compared too, so a table whose growth crosses a 64 KiB boundary
      // would not fit this check.
      if (I != 4 && I != 5 && I != 9) EXPECT_EQ(Result[I], Original[I]) << "byte " << I;
    }
    for (size_t I = 0; I < Case.Appended.size(); I++) {
      const auto Object = Result.begin() + static_cast<long>(Original.size() + 10 * I);
      // The AML of Name (XXXX, 0) with a four-byte integer: NameOp 0x08, four name characters,
      // DWordPrefix 0x0C, then the value. That is 1 + 4 + 1 + 4 = 10 bytes. The full-width form
      // matters because the patcher later needs room for 0xFC000000 in place.
      Bytes Expected = {0x08, 0, 0, 0, 0, 0x0C, 0, 0, 0, 0};
      std::copy(Case.Appended[I].begin(), Case.Appended[I].end(), Expected.begin() + 1);
      EXPECT_EQ(Bytes(Object, Object + 10), Expected) << Case.Appended[I];
    }
    // Every name must be patchable, whether it was appended or declared in the original. Patching
    // changes value bytes in Result, so it has to follow the checksum and byte comparisons above,
    // and come before the disassembly that looks for the new value.
    for (const CHAR8 *Name : kNames) {
      EXPECT_EQ(PatchAmlNameInteger(Result.data() + 36, Result.size() - 36, Name, 0xFC000000), status::kSuccess)
          << Name;
    }

    const dwtest::IaslDisassembly Iasl = dwtest::DisassembleWithIasl(Result);
    EXPECT_EQ(Iasl.Status, 0) << Iasl.Log;
    const std::string &Dsl = Iasl.Dsl;
    // The pattern asks for exactly four spaces after the line break, one level of indentation, so
    // a name declared inside a nested scope would not match.
    for (const std::string &Name : Case.Appended) {
      // At the end of the definition block, outside every scope.
      const support::Pattern Declared("\n    Name \\(" + Name + ", 0xFC000000\\)\n");
      EXPECT_TRUE(Declared.Finds(Dsl)) << Name << " in\n" << Dsl.substr(Dsl.size() > 600 ? Dsl.size() - 600 : 0);
    }
  }
}

// TableLength is what the header claims and Size is what the vector holds. Passing them separately
// lets a case make them disagree. Size must be at least 8 for the two copies.
Bytes Header(const char *Signature, uint32_t TableLength, size_t Size) {
  Bytes T(Size, 0);
  std::memcpy(T.data(), Signature, 4);
  std::memcpy(T.data() + 4, &TableLength, 4);
  return T;
}

TEST(DsdtNameAppendTest, RefusesWhatIsNotASoundDsdtOrName) {
  struct Refusal {
    const char *What;
    Bytes Table;
    std::vector<const CHAR8 *> Names;
    EFI_STATUS Status;
  };
  // Each case breaks a single condition. The length cases sit one byte off the limit: 35 bytes
  // where a header needs 36, a Length of 37 over 36 bytes, and a Length of 35 that ends inside the
  // header.
  const Refusal kRefusals[] = {
      {"short of a header", Header("DSDT", 36, 35), {"XMWA"}, status::kInvalidParameter},
      {"another signature", Header("SSDT", 36, 36), {"XMWA"}, status::kInvalidParameter},
      {"Length beyond the bytes", Header("DSDT", 37, 36), {"XMWA"}, status::kInvalidParameter},
      {"Length inside the header", Header("DSDT", 35, 36), {"XMWA"}, status::kInvalidParameter},
      {"three-character name", Header("DSDT", 36, 36), {"XMW"}, status::kInvalidParameter},
      {"five-character name", Header("DSDT", 36, 36), {"XMWAB"}, status::kInvalidParameter},
  };
  for (const Refusal &R : kRefusals) {
    SCOPED_TRACE(R.What);
    // 7 is a marker: a refused call must leave the output length as it was.
    UINTN NewLength = 7;
    EXPECT_EQ(DsdtNameAppendLength(R.Table.data(), R.Table.size(), R.Names.data(), R.Names.size(), &NewLength),
              R.Status);
    EXPECT_EQ(NewLength, 7u);
  }
}

// A bare 36-byte header plus one 10-byte object needs 46 bytes. A buffer of 45 is one short and
// must keep its 0xAA fill throughout. At 46 the call succeeds although XMWA is passed twice;
// appending it twice would need 56.
TEST(DsdtNameAppendTest, WritesNothingIntoTooSmallABufferAndAppendsARepeatedNameOnce) {
  const Bytes Table = Header("DSDT", 36, 36);
  const CHAR8 *const Names[] = {"XMWA", "XMWA"};
  Bytes Out(45, 0xAA);
  UINTN Written = 0;
  EXPECT_EQ(DsdtNameAppend(Table.data(), Table.size(), Names, 2, Out.data(), Out.size(), &Written),
            status::kBufferTooSmall);
  EXPECT_EQ(Out, Bytes(45, 0xAA));
  Out.assign(46, 0xAA);
  EXPECT_EQ(DsdtNameAppend(Table.data(), Table.size(), Names, 2, Out.data(), Out.size(), &Written), status::kSuccess);
  EXPECT_EQ(Written, 46u);
}

}  // namespace
