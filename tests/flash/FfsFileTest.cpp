// The FFS files the build writes, byte by byte against the layout of PI
// Volume 3 (offsets and values as literals), and read by UEFIExtract.
#include <gtest/gtest.h>

#include <numeric>

#include "FlashTestSupport.h"

namespace flashtest {
namespace {

// Both GUIDs are spelled out in stored byte order instead of being taken from the library, so a
// mistake in its GUID conversion cannot hide in the expected values.
const std::vector<uint8_t> kPcdProtocol = {0x06, 0x40, 0xB3, 0x11, 0x5B, 0xD8, 0x0A, 0x4D,
                                           0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7};
const std::vector<uint8_t> kCpuArchProtocol = {0xB1, 0xCC, 0xBA, 0x26, 0x42, 0x6F, 0xD4, 0x11,
                                               0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81};

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Out;
  for (const auto &P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

// Widens each character with a zero high byte and ends with a two-byte terminator: "1.0" gives 31
// 00 2E 00 30 00 00 00. This is right for ASCII text only.
std::vector<uint8_t> Ucs2(const std::string &Text) {
  std::vector<uint8_t> Out;
  for (char C : Text) Out.insert(Out.end(), {static_cast<uint8_t>(C), 0});
  Out.insert(Out.end(), {0, 0});
  return Out;
}

struct ShippedFile {
  const char *Name;
  fs::path Ffs;
  fs::path Efi;
  const char *Guid;
  std::vector<uint8_t> Depex;
};

// gtest finds this by its name and prints the case as its file name instead of dumping the bytes
// of the struct.
void PrintTo(const ShippedFile &Case, std::ostream *Out) { *Out << Case.Name; }

// One list serves both the parameterized test and the UEFIExtract test. The driver's expression
// pushes two protocols and joins them with AND (0x03); the other file pushes one and ends.
const std::vector<ShippedFile> &Shipped() {
  static const std::vector<ShippedFile> kFiles = {
      {"DeviceWindowDxe", kDriverFfs, kDriverEfi, "2FC3CE8E-7D96-46C2-BB4B-7C359934FAC8",
       Concat({{0x02}, kPcdProtocol, {0x02}, kCpuArchProtocol, {0x03, 0x08}})},
      {"KelS3SaveLibImage", kS3Ffs, kS3Efi, "0702E676-BCCB-4788-8979-E5FDD1EDC959", Concat({{0x02}, kPcdProtocol, {0x08}})},
  };
  return kFiles;
}

// Adds up in unsigned and cuts the total to eight bits at the end, which gives the sum modulo 256
// that FFS checksums use. To is exclusive.
uint8_t Sum(const std::vector<uint8_t> &Bytes, size_t From, size_t To) {
  return static_cast<uint8_t>(std::accumulate(Bytes.begin() + From, Bytes.begin() + To, 0u));
}

struct Section {
  uint8_t Type;
  std::vector<uint8_t> Payload;
};

// The sections from offset 24 on, each 4-byte aligned, ending at the file's end.
std::vector<Section> Sections(const std::vector<uint8_t> &File) {
  std::vector<Section> Out;
  size_t At = 24;
  while (At < File.size()) {
    EXPECT_EQ(At % 4, 0u) << "section at " << At;
    // The 24-bit little-endian size counts the 4-byte section header too, so the payload is Size -
    // 4 bytes long.
    const size_t Size = File[At] | File[At + 1] << 8 | File[At + 2] << 16;
    EXPECT_GE(Size, 4u);
    EXPECT_LE(At + Size, File.size());
    // The EXPECTs above do not stop the walk. Without this break a size of 0 would loop forever,
    // and a size past the end would copy from outside the file.
    if (Size < 4 || At + Size > File.size()) break;
    Out.push_back({File[At + 3], std::vector<uint8_t>(File.begin() + At + 4, File.begin() + At + Size)});
    At += Size;
    // A section of 31 bytes at 24 ends at 55, and the next begins at 56. The end of the last
    // section is not rounded, because the file must stop there without padding.
    if (At < File.size()) At = (At + 3) & ~size_t{3};
  }
  EXPECT_EQ(At, File.size()) << "the last section ends the file";
  return Out;
}

class ShippedFfs : public ::testing::TestWithParam<ShippedFile> {};

TEST_P(ShippedFfs, HeaderSectionsAndChecksumsAreThoseOfADriverFile) {
  const ShippedFile &S = GetParam();
  const std::vector<uint8_t> File = ReadBytes(S.Ffs), Efi = ReadBytes(S.Efi);
  ASSERT_GE(File.size(), 24u);
  EXPECT_EQ(fw::Guid::At(File, 0).Text(), S.Guid);
  EXPECT_EQ(File[18], 0x07) << "type DRIVER";
  EXPECT_EQ(File[19], 0x40) << "FFS_ATTRIB_CHECKSUM only";
  EXPECT_EQ(size_t(File[20] | File[21] << 8 | File[22] << 16), File.size());
  EXPECT_EQ(File[23], 0x07) << "header construction, header valid, data valid";
  std::vector<uint8_t> Header(File.begin(), File.begin() + 24);
  // The header checksum is defined with these two bytes taken as zero. Byte 16, the checksum
  // itself, stays in, which is why the total must be 0.
  Header[17] = Header[23] = 0;
  EXPECT_EQ(Sum(Header, 0, 24), 0) << "the header sums to zero without State and the data checksum";
  // The cast is needed because the addition is done in int: a data sum of 0x30 with a checksum of
  // 0xD0 gives 0x100, which is zero only in eight bits.
  EXPECT_EQ(static_cast<uint8_t>(Sum(File, 24, File.size()) + File[17]), 0) << "the data checksum";
  const std::vector<Section> Found = Sections(File);
  ASSERT_EQ(Found.size(), 4u);
  EXPECT_EQ(Found[0].Type, 0x13);
  EXPECT_EQ(Found[0].Payload, S.Depex);
  EXPECT_EQ(Found[1].Type, 0x10);
  // Compared inside EXPECT_TRUE so that a mismatch does not print the bytes of two whole images.
  EXPECT_TRUE(Found[1].Payload == Efi) << "PE32 holds the shipped image byte for byte";
  EXPECT_EQ(Found[2].Type, 0x15);
  EXPECT_EQ(Found[2].Payload, Ucs2(S.Name));
  EXPECT_EQ(Found[3].Type, 0x14);
  // A version section starts with a 16-bit build number, here 0, ahead of its string.
  EXPECT_EQ(Found[3].Payload, Concat({{0x00, 0x00}, Ucs2("1.0")}));
  EXPECT_EQ(ReadBytes(fs::path(S.Ffs).replace_extension(".depex")), S.Depex) << "the .depex beside it";
}

INSTANTIATE_TEST_SUITE_P(Build, ShippedFfs, ::testing::ValuesIn(Shipped()),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// UEFIExtract reads no bare FFS file: both go into a volume of the library's.
TEST(ShippedFfsInUefiExtract, BothFilesReadWithoutComplaintAndThePe32IsTheImage) {
  SKIP_WITHOUT_UEFIEXTRACT();
  support::ScratchDir Dir("dwdxe-ffs-test");
  const fs::path Volume = Dir.Path() / "volume.fv";
  WriteBytes(Volume, VolumeWith(0x10000, {ReadBytes(kDriverFfs), ReadBytes(kS3Ffs)}));
  const Report R = ReadReport(Volume);
  ASSERT_TRUE(R.Ran);
  EXPECT_TRUE(Complaints(R).empty()) << Complaints(R).front();
  for (const ShippedFile &S : Shipped()) {
    const auto Entry = std::find_if(R.Entries.begin(), R.Entries.end(), [&](const ReportEntry &E) { return E.Name == S.Guid; });
    ASSERT_NE(Entry, R.Entries.end()) << S.Name;
    EXPECT_EQ(Entry->Subtype, "DXE driver");
    EXPECT_EQ(Entry->Text, S.Name);
    EXPECT_EQ(Entry->Size, ReadBytes(S.Ffs).size());
    std::vector<std::string> Kinds;
    // The report is a flat list in tree order, so the sections of a file are the deeper entries
    // that follow it, up to the first one at the file's own depth or above.
    for (auto E = Entry + 1; E != R.Entries.end() && E->Depth > Entry->Depth; ++E) Kinds.push_back(E->Subtype);
    EXPECT_EQ(Kinds, (std::vector<std::string>{"DXE dependency", "PE32 image", "UI", "Version"}));
    EXPECT_TRUE(SectionBody(Volume, S.Guid, 0x10) == ReadBytes(S.Efi)) << S.Name;
  }
}

TEST(FfsWriter, AFileThatWouldPassTheSizeFieldIsRefused) {
  const fw::Bytes Big(0x1000000, 0);
  // The payload alone is one byte more than 24 bits can count. The section then takes an 8-byte
  // header, with FFFFFF in the short size field and the real size after it. MakeFile has to refuse
  // the result by throwing.
  const std::vector<fw::Bytes> Sections = {fw::MakeSection(0x19, Big)};
  EXPECT_EQ(Sections.front().size(), 0x1000008u) << "an extended section header";
  EXPECT_EQ(Sections.front()[0] | Sections.front()[1] << 8 | Sections.front()[2] << 16, 0xFFFFFF);
  EXPECT_THROW(fw::MakeFile(kTestVolume, 0x07, Sections), std::runtime_error);
}

}  // namespace
}  // namespace flashtest
