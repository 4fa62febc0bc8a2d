// The harness's input as the rig writes it and the harness reads it: every
// record comes back; malformed files are refused with what is wrong.
#include <gtest/gtest.h>

#include <cstring>

#include "engines/ovmf/harness/Input.h"
#include "engines/ovmf/HarnessInputWriter.h"

namespace harness {
// The harness's own copy routine, for its parser built on the host.
void CopyBytes(VOID *Destination, const VOID *Source, UINTN Length) { std::memcpy(Destination, Source, Length); }
}  // namespace harness

namespace {

using harness::InputTag;

// Only the signature is real; the 0xA5 filler makes no valid ACPI header, so these tests rely on
// the parser judging a table by its length. Length must be at least 4 for the copy.
std::vector<uint8_t> Dsdt(size_t Length) {
  std::vector<uint8_t> Table(Length, 0xA5);
  std::memcpy(Table.data(), "DSDT", 4);
  return Table;
}

// The length is passed on its own because one case holds a NUL inside the names, where strlen
// would stop short.
void AddNames(ovmf::HarnessInputWriter &W, const char *Names, size_t Length) {
  W.Add(InputTag::WindowNames, reinterpret_cast<const uint8_t *>(Names), Length);
}

// Returns nullptr when the file is accepted, otherwise the text of what is wrong with it.
const char *Parse(const std::vector<uint8_t> &Bytes, harness::Input *Out) {
  return harness::ParseInput(Bytes.data(), Bytes.size(), Out);
}

TEST(HarnessInput, WindowNamesForTheFirmwaresDsdtComeBackOneByOne) {
  ovmf::HarnessInputWriter W;
  // Names are stored back to back without separators: 16 bytes are four names of four characters.
  // They come back as terminated strings, which the STREQ checks below depend on.
  AddNames(W, "XMWALENAXMWBLENB", 16);
  const std::vector<uint8_t> Bytes = W.Finish();
  static harness::Input In;
  ASSERT_EQ(Parse(Bytes, &In), nullptr);
  ASSERT_EQ(In.WindowNameCount, 4u);
  EXPECT_STREQ(In.WindowNames[0], "XMWA");
  EXPECT_STREQ(In.WindowNames[3], "LENB");
  EXPECT_EQ(In.Dsdt.Data, nullptr);
}

TEST(HarnessInput, EveryRecordComesBackAsWritten) {
  ovmf::HarnessInputWriter W;
  W.Add(InputTag::Services, harness::ServicesRecord{1, 0, 1, 1, {}});
  W.Add(InputTag::ModuleSymbols, harness::SymbolsRecord{0x5000, 0x5040});
  W.Add(InputTag::Pcd, harness::PcdRecord{715, 0, 0x1234});
  // Bytes 2 and 3 are the HOB's own length, 13 in little-endian order, and agree with the vector's
  // size.
  const std::vector<uint8_t> Hob = {4, 0, 13, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5};  // an odd length is padded
  W.Add(InputTag::Hob, Hob.data(), Hob.size());
  // One byte more than the 36 of an ACPI table header, so this length is odd as well.
  const std::vector<uint8_t> Table = Dsdt(37);
  W.Add(InputTag::Dsdt, Table.data(), Table.size());
  W.Add(InputTag::Step, harness::StepRecord{static_cast<uint32_t>(harness::StepKind::SignalReadyToBoot), 2});
  const std::vector<uint8_t> Bytes = W.Finish();
  static harness::Input In;
  ASSERT_EQ(Parse(Bytes, &In), nullptr);
  EXPECT_EQ(In.Services.SmmCommunication, 0);
  EXPECT_EQ(In.Services.WaitForDebugger, 1);
  EXPECT_EQ(In.Symbols.WindowCountRva, 0x5040u);
  ASSERT_EQ(In.PcdCount, 1u);
  EXPECT_EQ(In.Pcds[0].Token, 715u);
  EXPECT_EQ(In.Pcds[0].Value, 0x1234u);
  ASSERT_EQ(In.HobCount, 1u);
  // Compares exactly Length bytes, so padding counted into the record's length would show up here
  // as extra bytes.
  EXPECT_EQ(std::vector<uint8_t>(In.Hobs[0].Data, In.Hobs[0].Data + In.Hobs[0].Length), Hob);
  EXPECT_EQ(std::vector<uint8_t>(In.Dsdt.Data, In.Dsdt.Data + In.Dsdt.Length), Table);
  ASSERT_EQ(In.StepCount, 1u);
  EXPECT_EQ(In.Steps[0].Count, 2u);
}

// Each case breaks one thing and expects the exact message, so a file refused for another reason
// fails too. The edited offsets belong to a file with a single record: 8 lies in the size field,
// 12 in the record count, 16 in the record's tag and 20 in its length. A count of 2 therefore
// looks for a second header past the end, while a count of 0 leaves the one record as trailing
// bytes.
TEST(HarnessInput, MalformedFilesAreRefusedWithWhatIsWrong) {
  ovmf::HarnessInputWriter Good;
  Good.Add(InputTag::Step, harness::StepRecord{1, 1});
  const std::vector<uint8_t> Valid = Good.Finish();
  // Edits a copy, so every case starts again from the valid file.
  const auto Edited = [&](auto Edit) {
    std::vector<uint8_t> B = Valid;
    Edit(B);
    return B;
  };
  // For files whose framing is right and whose content is wrong: the writer sets count, sizes and
  // tags itself, so the parser gets as far as the record's own checks.
  const auto Written = [](auto Fill) {
    ovmf::HarnessInputWriter W;
    Fill(W);
    return W.Finish();
  };
  // 20 bytes fall short of the 36-byte table header; 36 just reach it, so in the cases that mix a
  // table with window names the mixture is the only error.
  const std::vector<uint8_t> ShortDsdt = Dsdt(20), Table = Dsdt(36);
  const struct {
    const char *Name;
    std::vector<uint8_t> Bytes;
    const char *Error;
  } Cases[] = {
      {"empty", {}, "shorter than its header"},
      {"bad magic", Edited([](auto &B) { B[0] ^= 1; }), "not a harness input of this version"},
      {"size field", Edited([](auto &B) { B[8] += 8; }), "its size field disagrees with the file"},
      {"more records than there are", Edited([](auto &B) { B[12] = 2; }), "a record header beyond the end"},
      {"record beyond the end", Edited([](auto &B) { B[20] = 64; }), "a record beyond the end"},
      {"unknown tag", Edited([](auto &B) { B[16] = 99; }), "a record of an unknown tag"},
      {"step of the wrong size", Edited([](auto &B) { B[20] = 4; }), "a step record of the wrong size"},
      {"trailing bytes", Edited([](auto &B) { B[12] = 0; }), "bytes after the last record"},
      {"PCD of the wrong size",
       Written([](auto &W) { W.Add(InputTag::Pcd, harness::StepRecord{1, 1}); }), "a PCD record of the wrong size"},
      {"DSDT shorter than a header",
       Written([&](auto &W) { W.Add(InputTag::Dsdt, ShortDsdt.data(), ShortDsdt.size()); }), "a DSDT shorter than its header"},
      {"window names of a partial name", Written([](auto &W) { AddNames(W, "XMWALE", 6); }),
       "a window names record of the wrong size"},
      {"window names with a NUL", Written([](auto &W) { AddNames(W, "XMWA\0ENA", 8); }),
       "a window name with a NUL byte"},
      {"window names after a DSDT", Written([&](auto &W) {
         // Both orders are tried because the record that comes second is the one refused, and each
         // order has its own message.
         W.Add(InputTag::Dsdt, Table.data(), Table.size());
         AddNames(W, "XMWA", 4);
       }), "window names for the firmware's DSDT beside a DSDT of the scenario"},
      {"a DSDT after window names", Written([&](auto &W) {
         AddNames(W, "XMWA", 4);
         W.Add(InputTag::Dsdt, Table.data(), Table.size());
       }), "a DSDT of the scenario beside window names for the firmware's DSDT"},
      {"too many PCDs", Written([](auto &W) {
         // The bound is inclusive on purpose: T runs from 0 to the limit, which writes one record
         // more than fits.
         for (uint32_t T = 0; T <= harness::kMaxPcdRecords; T++) W.Add(InputTag::Pcd, harness::PcdRecord{T, 0, 0});
       }), "too many PCD records"},
  };
  for (const auto &C : Cases) {
    static harness::Input In;
    // In is static and outlives the round, so it is emptied here; otherwise a DSDT or names kept
    // from one case could decide the next.
    In = harness::Input{};
    const char *Error = Parse(C.Bytes, &In);
    // An accepted file ends the whole test here, and the cases after it do not run.
    ASSERT_NE(Error, nullptr) << C.Name;
    EXPECT_STREQ(Error, C.Error) << C.Name;
  }
}

}  // namespace
