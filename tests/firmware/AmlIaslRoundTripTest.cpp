// The patcher against real AML: DSDTs compiled from the ASL fixtures by iasl
// are patched and their checksum set as the publication does, then
// disassembled by iasl; the disassembly must show exactly the new values and
// a correct checksum, and no byte but the patched value bytes and the
// checksum byte may differ.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Library/AmlPatchLib.h"
#include "IaslDisassembly.h"
#include "support/Pattern.h"
#include "binding/Status.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Size of the ACPI table header. The patcher gets only the AML behind it, so offsets in the body
// and in the table differ by 36.
constexpr size_t kHeaderSize = 36;

// One call of the patcher and what must come of it: Status is its return value, while Disassembled
// is compared only after all patches of the fixture have run. A name the fixture lacks has an
// empty list.
struct NamePatch {
  const char *Name;
  uint64_t Value;
  EFI_STATUS Status;
  // The value of every Name declaration of the name, in byte order, as the
  // disassembler prints it after all patches.
  std::vector<std::string> Disassembled;
};

struct RoundTripCase {
  const char *Fixture;
  std::vector<NamePatch> Patches;
};

// The expected texts follow the width of the existing encoding: 0x12345678 put into a word prints
// as 0x5678, and 0x00800080 put into a byte as 0x80. A Zero or One object has no value bytes, so
// it can take only 0 or 1 and refuses 0xFD800000. Where a name is declared twice, just one
// declaration changes and the other must keep its value.
const RoundTripCase kRoundTripCases[] = {
    {"windows-dword",
     {{"XMWA", 0xFE000000, status::kSuccess, {"0xFE000000"}},
      {"LENA", 0x00400000, status::kSuccess, {"0x00400000"}},
      {"XMWB", 0xE0000000, status::kSuccess, {"0xE0000000"}},
      {"LENB", 0x00100000, status::kSuccess, {"0x00100000"}}}},
    {"windows-mixed",
     {{"XMWA", 0xFE000000, status::kSuccess, {"0x12345678", "0xFE000000"}},
      {"LENA", 0x4000, status::kSuccess, {"0x4000"}},
      {"XMWB", 0xE0000000, status::kSuccess, {"0x00000000E0000000"}},
      {"LENB", 0x40, status::kSuccess, {"0x40"}}}},
    {"windows-narrow",
     {{"XMWA", 0xFD800000, status::kSuccess, {"0x00"}},
      {"LENA", 0x00800080, status::kSuccess, {"0x80"}},
      {"XMWB", 0x1234, status::kSuccess, {"0x1234"}},
      {"LENB", 0x12345678, status::kSuccess, {"0x5678"}}}},
    {"windows-placeholder",
     {{"XMWA", 0xFD800000, status::kInvalidParameter, {"Zero"}},
      {"LENA", 1, status::kSuccess, {"One"}},
      {"XMWB", 0, status::kSuccess, {"Zero"}},
      {"LENB", 0, status::kSuccess, {"Zero"}}}},
    {"windows-duplicates",
     {{"XMWA", 0xFE000000, status::kSuccess, {"0xFE000000", "0xFC000000"}},
      {"LENA", 0x00200000, status::kSuccess, {"0x00200000", "0x00400000"}},
      {"XMWB", 0, status::kSuccess, {"0x00000000", "0xFFFFFFFE"}},
      {"LENB", 0, status::kSuccess, {"0x00000000", "0xFFFFFFFE"}}}},
    {"windows-absent",
     {{"XMWA", 0xFE000000, status::kSuccess, {"0xFE000000"}},
      {"LENA", 0x00400000, status::kSuccess, {"0x00400000"}},
      {"XMWB", 0xE0000000, status::kNotFound, {}},
      {"LENB", 0x00100000, status::kNotFound, {}}}},
};

// A file that cannot be opened gives an empty vector, which the size check in the test turns into
// a failure.
Bytes ReadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

// Reads the 32-bit length at offset 4 of the header. memcpy avoids an unaligned access; the table
// must hold at least eight bytes.
uint32_t TableLength(const Bytes &Table) {
  uint32_t Length = 0;
  std::memcpy(&Length, Table.data() + 4, sizeof(Length));
  return Length;
}

// Bytes an integer object's patch may change: the value bytes behind a
// prefix, or the ZeroOp/OneOp byte itself.
std::set<size_t> ValueBytes(size_t DataObject, uint8_t Encoding) {
  // The prefixes 0x0A, 0x0B, 0x0C and 0x0E announce 1, 2, 4 and 8 value bytes. A word object at
  // offset 100 gives {101, 102}: the prefix itself must stay, as a patch may not change the
  // encoding.
  switch (Encoding) {
    case 0x00:
    case 0x01:
      return {DataObject};
    case 0x0A:
      return {DataObject + 1};
    case 0x0B:
      return {DataObject + 1, DataObject + 2};
    case 0x0C:
      return {DataObject + 1, DataObject + 2, DataObject + 3, DataObject + 4};
    case 0x0E: {
      std::set<size_t> All;
      for (size_t Index = 1; Index <= 8; Index++) All.insert(DataObject + Index);
      return All;
    }
    default:
      // No byte is allowed for any other object, so a write to one shows up as a change outside
      // the permitted set.
      return {};
  }
}

// "Name (XMWA, 0x...)", "Name (\XMWA, ...)", "Name (^XMWA, ...)" and
// "Name (\_SB.XMWA, ...)": the printed values, in order.
std::vector<std::string> DisassembledValues(const std::string &Dsl, const std::string &Name) {
  // The comma right after the name keeps a longer name from matching. The group takes the text up
  // to the closing parenthesis, so "Name (\_SB.XMWA, 0xFE000000)" gives "0xFE000000", with the
  // leading zeros that show the object's width.
  const support::Pattern Declaration("Name \\([\\\\^]*(?:[A-Z0-9_]{1,4}\\.)*" + Name + ", ([^)]+)\\)");
  std::vector<std::string> Values;
  for (const support::Pattern::Groups &Found : Declaration.FindAll(Dsl)) Values.push_back(Found[1]);
  return Values;
}

std::string Disassemble(const Bytes &Table, const std::string &Stem) {
  const dwtest::IaslDisassembly Iasl = dwtest::DisassembleWithIasl(Table, Stem);
  // EXPECT, since the ASSERT macros need a function returning void. The caller stops later if the
  // text holds no DefinitionBlock.
  EXPECT_EQ(Iasl.Status, 0) << DWDXE_IASL << " -d " << Stem << ".aml\n" << Iasl.Log;
  return Iasl.Dsl;
}

TEST(AmlIaslRoundTripTest, PatchedFixturesDisassembleWithTheNewValues) {
  for (const RoundTripCase &Case : kRoundTripCases) {
    SCOPED_TRACE(Case.Fixture);
    const Bytes Original = ReadFile(fs::path(DWDXE_AML_DIR) / (std::string(Case.Fixture) + ".aml"));
    // Must come first: a file of fewer than 36 bytes would make the body size below wrap around.
    ASSERT_GT(Original.size(), kHeaderSize);
    ASSERT_EQ(std::memcmp(Original.data(), "DSDT", 4), 0);
    ASSERT_EQ(TableLength(Original), Original.size());

    Bytes Patched = Original;
    std::set<size_t> Allowed;
    for (const NamePatch &Patch : Case.Patches) {
      SCOPED_TRACE(Patch.Name);
      UINT8 *Body = Patched.data() + kHeaderSize;
      const UINTN BodySize = Patched.size() - kHeaderSize;
      UINT8 *DataObject = nullptr;
      // The object is located before the patch, because the byte at DataObject decides which bytes
      // may change, and a patch of a Zero or One object rewrites that very byte.
      if (FindAmlNameObject(Body, BodySize, Patch.Name, &DataObject) == status::kSuccess) {
        // Counted from the start of the table, not of the body, to match the offsets in the
        // comparison below.
        const std::set<size_t> Bytes = ValueBytes(DataObject - Patched.data(), *DataObject);
        Allowed.insert(Bytes.begin(), Bytes.end());
      }
      EXPECT_EQ(PatchAmlNameInteger(Body, BodySize, Patch.Name, Patch.Value), Patch.Status);
    }

    for (size_t Offset = 0; Offset < Original.size(); Offset++) {
      if (Original[Offset] != Patched[Offset]) {
        EXPECT_TRUE(Allowed.count(Offset)) << "byte " << Offset << " changed outside a patched value";
      }
    }
    // Offset 9 is the checksum in the ACPI header, in front of the body the patcher was given. It
    // is checked before UpdateTableChecksum, which is meant to change it.
    EXPECT_EQ(Patched[9], Original[9]) << "the patcher wrote the checksum byte";
    // A second snapshot separates the two writers: the loop above holds the patcher to the value
    // bytes, the one below holds the checksum update to byte 9.
    const Bytes ValuesOnly = Patched;
    UpdateTableChecksum(Patched.data());
    for (size_t Offset = 0; Offset < Original.size(); Offset++) {
      if (Offset != 9) EXPECT_EQ(Patched[Offset], ValuesOnly[Offset]) << "the checksum update wrote byte " << Offset;
    }

    const std::string Dsl = Disassemble(Patched, Case.Fixture);
    ASSERT_NE(Dsl.find("DefinitionBlock"), std::string::npos) << "iasl -d produced no disassembly";
    EXPECT_NE(Dsl.find(" *     Checksum "), std::string::npos) << "iasl -d shows no checksum";
    EXPECT_EQ(Dsl.find("Incorrect checksum"), std::string::npos) << Dsl.substr(0, 800);
    for (const NamePatch &Patch : Case.Patches) {
      // Compares the whole list, so a second declaration that was changed too, or one that
      // vanished, fails as well.
      EXPECT_EQ(DisassembledValues(Dsl, Patch.Name), Patch.Disassembled) << Patch.Name;
    }
  }
}

}  // namespace
