// dxesim firmware list: Debian's OVMF images read as UEFIExtract reads them,
// and damaged inputs reported, each fault where it is, instead of trusted.
#include <gtest/gtest.h>

#include "firmware/FfsWriter.h"
#include "FlashTestSupport.h"
#include "TreeCompare.h"

namespace flashtest {
namespace {

using Json = nlohmann::json;

// One run of the lister. Tree stays null when the program printed nothing, so a test can tell a
// refusal from an empty tree.
struct Listing {
  int Status;
  Json Tree;
  std::string Err;
};

Listing List(const fs::path &File) {
  const dwtest::ProgramRun Run = Dxesim({"firmware", "list", File.string(), "--json"});
  Listing L{Run.Status, nullptr, Run.Err};
  // Output that is not JSON makes parse throw, which fails the calling test.
  if (!Run.Out.empty()) L.Tree = Json::parse(Run.Out);
  return L;
}

class DebianOvmf : public ::testing::TestWithParam<fs::path> {};

TEST_P(DebianOvmf, ListShowsTheTreeUefiExtractReads) {
  SKIP_WITHOUT_UEFIEXTRACT();
  SKIP_WITHOUT_FILE(GetParam());
  const Listing L = List(GetParam());
  ASSERT_EQ(L.Status, 0) << L.Err;
  EXPECT_TRUE(L.Tree["problems"].empty());
  const Report R = ReadReport(GetParam());
  ASSERT_TRUE(R.Ran);
  // The streamed text is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(R.Messages.empty()) << R.Messages.front();
  EXPECT_EQ(FirstDifference(ListedEntries(L.Tree), R.Entries), "");
}

// The stems OVMF_CODE_4M and OVMF_CODE hold only letters, digits and underscores, as a gtest
// parameter name must.
INSTANTIATE_TEST_SUITE_P(Files, DebianOvmf, ::testing::Values(kOvmf4M, kOvmf2M),
                         [](const auto &Info) { return Info.param.stem().string(); });

// The small volume of the damage cases: the driver's file at 0x78, its
// header's checksum at 0x88, its data checksum at 0x89, its size at 0x8C, its
// first section (the depex, 0x28 bytes) at 0x90.
constexpr size_t kFile = 0x78;

struct Damage {
  const char *Name;
  std::function<void(fw::Bytes &)> Apply;
  std::vector<std::string> Problems;  // each found in its own problem, in order
};

TEST(FirmwareList, DamageIsReportedWhereItIsAndNotTrusted) {
  const std::vector<Damage> Cases = {
      {"file header checksum", [](fw::Bytes &V) { V[kFile + 16] ^= 0x01; }, {"header checksum"}},
      {"both file checksums",
       [](fw::Bytes &V) {
         V[kFile + 16] ^= 0x01;
         // Byte 0x178 lies in the file's body, so this breaks the data checksum, while the line
         // above breaks only the header's.
         V[kFile + 0x100] ^= 0x01;
       },
       {"header checksum", "data checksum"}},
      {"file size past the volume's end",
       [](fw::Bytes &V) {
         // 0x78 + 0x5000 is past the 0x4000 bytes of the volume. FixFileChecksums then renews the
         // header checksum alone, which leaves the size as the one fault to report.
         fw::PutLe(V, kFile + 20, 3, 0x5000);
         FixFileChecksums(V, kFile);
       },
       {"size 0x5000 runs past the end of the volume"}},
      {"section size past the file's end",
       [](fw::Bytes &V) {
         // The depex section's own three-byte size at 0x90. It is part of the file's data, so the
         // data checksum has to be renewed for the size to be the only problem.
         fw::PutLe(V, kFile + 24, 3, 0x3000);
         FixFileChecksums(V, kFile);
       },
       {"size 0x3000 runs past the end of its container"}},
      {"depex without END",
       [](fw::Bytes &V) {
         // 0x78 + 24 + 0x27 = 0xB7, the last byte of the 0x28-byte section that starts at 0x90.
         V[kFile + 24 + 0x27] = 0x06;  // TRUE in place of END
         FixFileChecksums(V, kFile);
       },
       {"dependency expression: no END opcode"}},
      {"volume header checksum", [](fw::Bytes &V) { V[40 + 4] ^= 0x10; }, {"header checksum"}},
      {"volume length past the image's end",
       [](fw::Bytes &V) {
         fw::PutLe(V, 32, 8, 0x8000);
         // The block count changes along with the length, and the header checksum after both, so
         // that the overlong length is the one problem expected.
         fw::PutLe(V, 56, 4, 8);
         FixVolumeChecksum(V);
       },
       {"its length 0x8000 runs past the end of the data (0x4000 bytes there)"}},
  };
  support::ScratchDir Dir("dwdxe-list-test");
  const fw::Bytes Sound = VolumeWith(0x4000, {ReadBytes(kDriverFfs)});
  for (const Damage &D : Cases) {
    // Each case damages a fresh copy, so faults do not add up from case to case.
    fw::Bytes V = Sound;
    D.Apply(V);
    WriteBytes(Dir.Path() / "damaged.fv", V);
    const Listing L = List(Dir.Path() / "damaged.fv");
    EXPECT_EQ(L.Status, 4) << D.Name << ": " << L.Err;
    // Damage gives status 4 but still a tree. Without this check, subscripting a null tree would
    // throw and the case's name would be lost.
    ASSERT_FALSE(L.Tree.is_null()) << D.Name;
    // The count must match exactly: a follow-on problem caused by the same damage fails the case
    // too. It also keeps the indexing below in range.
    ASSERT_EQ(L.Tree["problems"].size(), D.Problems.size()) << D.Name << ": " << L.Tree["problems"].dump();
    for (size_t Index = 0; Index < D.Problems.size(); Index++) {
      EXPECT_NE(L.Tree["problems"][Index].get<std::string>().find(D.Problems[Index]), std::string::npos)
          << D.Name << ": " << L.Tree["problems"][Index];
    }
  }
}

TEST(FirmwareList, AFileWhoseSizeCannotBeTrustedEndsTheWalkOfItsVolume) {
  support::ScratchDir Dir("dwdxe-list-test");
  fw::Bytes V = VolumeWith(0x8000, {ReadBytes(kDriverFfs), ReadBytes(kS3Ffs)});
  // 0x9000 exceeds the whole 0x8000-byte volume. The header checksum is made right again, so the
  // size itself has to stop the walk, with a second file lying behind it.
  fw::PutLe(V, kFile + 20, 3, 0x9000);
  FixFileChecksums(V, kFile);
  WriteBytes(Dir.Path() / "damaged.fv", V);
  const Listing L = List(Dir.Path() / "damaged.fv");
  const Json &Files = L.Tree["root"]["children"][0]["children"];
  ASSERT_EQ(Files.size(), 1u) << "neither the next file nor free space is read after it";
  EXPECT_TRUE(Files[0]["children"].empty()) << "nor its sections";
}

TEST(FirmwareList, AnLzmaStreamThatEndsBeforeItsDeclaredSizeIsReported) {
  SKIP_WITHOUT_FILE(kOvmf4M);
  support::ScratchDir Dir("dwdxe-list-test");
  fw::Bytes Image = ReadBytes(kOvmf4M);
  const size_t Stream = 0x90 + 0x18;  // the GUIDed section's data in FVMAIN_COMPACT's one file
  // Makes sure the offset really holds the declared size, 0xCE0090, before it is overwritten. An
  // image laid out differently stops here instead of being damaged somewhere else.
  ASSERT_EQ(fw::Get64(Image, Stream + 5), 0xCE0090u);
  // Declares 0x1000 bytes more than the stream yields. The eight-byte size follows five bytes of
  // LZMA properties.
  fw::PutLe(Image, Stream + 5, 8, 0xCE1090);
  WriteBytes(Dir.Path() / "damaged.fd", Image);
  const Listing L = List(Dir.Path() / "damaged.fd");
  EXPECT_EQ(L.Status, 4);
  ASSERT_EQ(L.Tree["problems"].size(), 1u) << L.Tree["problems"].dump();
  EXPECT_NE(L.Tree["problems"][0].get<std::string>().find("GUID_DEFINED section at 0x90: the LZMA stream cannot be decoded"),
            std::string::npos) << L.Tree["problems"][0];
}

TEST(FirmwareList, AFileThatIsNoFirmwareIsBadInput) {
  // Run without --json and not through List, since the test looks at the raw output: the message
  // goes to the error stream and nothing to standard output.
  const dwtest::ProgramRun Run = Dxesim({"firmware", "list", (kSource / "README.md").string()});
  EXPECT_EQ(Run.Status, 2);
  EXPECT_NE(Run.Err.find("neither a flash image, a firmware volume nor an FFS file"), std::string::npos) << Run.Err;
  EXPECT_EQ(Run.Out, "");
}

}  // namespace
}  // namespace flashtest
