// The PE32+ loader: the shipped image passes its checks and relocates; a
// tiny hand-built driver image, mutated one field at a time, is refused with
// the message that names what is wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/PeImage.h"

#ifndef DWDXE_EFI_IMAGE_PATH
// Lets the file compile; the path is used only where DWDXE_S3LIB_EFI_IMAGE_PATH is defined as
// well.
#define DWDXE_EFI_IMAGE_PATH ""  // configured without the image build
#endif

namespace {

using support::ParsePeImage;
using support::PeImage;
using support::PlacePeImage;

// The preferred base. The pointer in .data is stored relative to it, so loading anywhere else
// needs the fix-up.
constexpr uint64_t TinyBase = 0x10000000;
constexpr size_t Lfanew = 0x40;
constexpr size_t Coff = Lfanew + 4;
// 0x40 + 4 + 20 gives 0x58: the optional header follows the four signature bytes and the 20-byte
// COFF header.
constexpr size_t Optional = Coff + 20;
// 112 fixed bytes plus 16 directories of 8 bytes make 240; the directory count written by
// TinyDriver has to agree with this.
constexpr size_t OptionalSize = 112 + 16 * 8;
// Comes to 0x148. Three headers of 40 bytes end at 0x1C0, which still fits below the first
// section's data at 0x200.
constexpr size_t SectionTable = Optional + OptionalSize;
// These are positions in the section table, so they follow the order of the headers and not that
// of the addresses a test may change.
constexpr size_t Text = 0, Data = 1, Reloc = 2;  // section indexes

// Copies the value in host byte order, which must be little-endian to match the format, and works
// at unaligned offsets. The caller names T to fix the width of the field: a plain int would write
// four bytes over a two-byte field. Nothing checks the range, so Offset + sizeof(T) must stay
// within F.
template <class T>
void Put(std::vector<uint8_t> &F, size_t Offset, T Value) {
  std::memcpy(F.data() + Offset, &Value, sizeof Value);
}

// SectionField(Data, 12) is 0x148 + 40 + 12 = 0x17C, the virtual address of .data.
size_t SectionField(size_t Index, size_t Field) { return SectionTable + Index * 40 + Field; }
// Directory(5) is 0x58 + 112 + 40 = 0xF0; the address lies there and the size four bytes later.
size_t Directory(size_t Index) { return Optional + 112 + Index * 8; }

// Name may be at most eight characters, since a longer one would run into the virtual size at
// offset 8. It is copied without its terminator; the zeroed file supplies the padding.
void PutSection(std::vector<uint8_t> &F, size_t Index, const char *Name, uint32_t Va,
                uint32_t VSize, uint32_t Raw, uint32_t Characteristics) {
  std::memcpy(F.data() + SectionField(Index, 0), Name, std::strlen(Name));
  Put<uint32_t>(F, SectionField(Index, 8), VSize);
  Put<uint32_t>(F, SectionField(Index, 12), Va);
  // The raw size is the same for each section, so the raw offsets passed in must lie at least
  // 0x200 apart.
  Put<uint32_t>(F, SectionField(Index, 16), 0x200);
  Put<uint32_t>(F, SectionField(Index, 20), Raw);
  Put<uint32_t>(F, SectionField(Index, 36), Characteristics);
}

// A boot service driver with .text (ret), .data (one pointer into .text) and
// .reloc (one DIR64 fix-up for that pointer, then a padding entry).
std::vector<uint8_t> TinyDriver() {
  // 0x200 bytes of headers and three sections of 0x200 fill the file exactly. It starts zeroed, so
  // only fields with another value need writing.
  std::vector<uint8_t> F(0x800, 0);
  Put<uint16_t>(F, 0, 0x5A4D);
  Put<uint32_t>(F, 0x3C, Lfanew);
  Put<uint32_t>(F, Lfanew, 0x00004550);
  Put<uint16_t>(F, Coff + 0, 0x8664);
  Put<uint16_t>(F, Coff + 2, 3);
  Put<uint16_t>(F, Coff + 16, OptionalSize);
  Put<uint16_t>(F, Coff + 18, 0x0022);  // executable, large address aware
  Put<uint16_t>(F, Optional + 0, 0x20B);
  Put<uint32_t>(F, Optional + 16, 0x1000);  // entry
  Put<uint64_t>(F, Optional + 24, TinyBase);
  Put<uint32_t>(F, Optional + 32, 0x1000);
  Put<uint32_t>(F, Optional + 36, 0x200);
  Put<uint32_t>(F, Optional + 56, 0x4000);  // SizeOfImage
  Put<uint32_t>(F, Optional + 60, 0x200);   // SizeOfHeaders
  Put<uint16_t>(F, Optional + 68, 11);
  Put<uint16_t>(F, Optional + 70, 0x0040);  // dynamic base
  Put<uint32_t>(F, Optional + 108, 16);
  Put<uint32_t>(F, Directory(5), 0x3000);
  // One block of 12 bytes: an 8-byte block header and two 2-byte entries. The block size at 0x604
  // and the virtual size of .reloc say the same, and several malformed cases work by making one of
  // them disagree.
  Put<uint32_t>(F, Directory(5) + 4, 12);
  PutSection(F, Text, ".text", 0x1000, 0x10, 0x200, 0x60000020);
  PutSection(F, Data, ".data", 0x2000, 0x10, 0x400, 0xC0000040);
  PutSection(F, Reloc, ".reloc", 0x3000, 0x0C, 0x600, 0x42000040);
  F[0x200] = 0xC3;
  // An absolute address, 0x10001000, as a linker would leave it for the preferred base.
  Put<uint64_t>(F, 0x400, TinyBase + 0x1000);
  Put<uint32_t>(F, 0x600, 0x2000);  // page
  Put<uint32_t>(F, 0x604, 12);      // block size
  // The top four bits hold the type, 10 for DIR64, and the low twelve the offset in the page, so
  // the target is 0x2000 + 0.
  Put<uint16_t>(F, 0x608, 0xA000);  // DIR64 at +0
  Put<uint16_t>(F, 0x60A, 0x0000);  // padding
  return F;
}

// A file that cannot be opened comes back as an empty vector, not as an error, so a caller has to
// check for that or let the parser refuse it.
std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

TEST(PeImage, TinyDriverParsesAndRelocates) {
  auto File = TinyDriver();
  auto Image = ParsePeImage(File);
  ASSERT_TRUE(Image) << Image.Message();
  EXPECT_EQ(Image->Sections.size(), 3u);
  EXPECT_EQ(Image->Dir64Fixups, std::vector<uint32_t>{0x2000});

  // The 0xEE filling makes untouched bytes visible, and the 16 extra bytes show a write past the
  // end of the image.
  std::vector<uint8_t> Memory(Image->SizeOfImage + 16, 0xEE);
  // Differs from TinyBase by 0x6F000000, so the stored 0x10001000 has to become 0x7F001000.
  uint64_t Load = 0x7F000000;
  auto Placed = PlacePeImage(*Image, File, Memory, Load);
  ASSERT_TRUE(Placed) << Placed.Message();
  EXPECT_EQ(Placed->Entry, Load + 0x1000);
  ASSERT_EQ(Placed->Code.size(), 1u);
  EXPECT_EQ(Placed->Code[0].Begin, Load + 0x1000);
  // The code range ends after the virtual size of 0x10, not after the 0x200 bytes of raw data.
  EXPECT_EQ(Placed->Code[0].End, Load + 0x1010);
  uint64_t Pointer;
  std::memcpy(&Pointer, Memory.data() + 0x2000, 8);
  EXPECT_EQ(Pointer, Load + 0x1000);
  EXPECT_EQ(Memory[0x1000], 0xC3);
  EXPECT_EQ(Memory[0x2008], 0) << "the rest of a section is zero-filled";
  EXPECT_EQ(Memory[0x4000], 0xEE) << "nothing written past SizeOfImage";
  EXPECT_EQ(std::memcmp(Memory.data(), File.data(), 0x200), 0) << "headers copied";
}

TEST(PeImage, AcceptsImagesWithoutRelocations) {
  auto Empty = TinyDriver();
  // One 64-bit write clears both the address and the size of the directory.
  Put<uint64_t>(Empty, Directory(5), 0);  // no base relocation directory entry
  auto Absent = TinyDriver();
  // The entry for directory 5 still has its bytes in the file; the count alone must make the
  // parser treat it as absent.
  Put<uint32_t>(Absent, Optional + 108, 5);  // directories 0..4 only
  for (auto *File : {&Empty, &Absent}) {
    auto Image = ParsePeImage(*File);
    ASSERT_TRUE(Image) << Image.Message();
    EXPECT_TRUE(Image->Dir64Fixups.empty());
    std::vector<uint8_t> Memory(Image->SizeOfImage);
    // The load address is not the preferred one. Having no fix-ups is no reason to refuse a move
    // as long as the image is not marked as stripped.
    EXPECT_TRUE(PlacePeImage(*Image, *File, Memory, 0x20000000));
  }
}

TEST(PeImage, PlacementRefusals) {
  auto File = TinyDriver();
  // Bit 0 is added to the 0x0022 that TinyDriver writes. The fix-up data stays in the file, so the
  // refusal below rests on the flag.
  Put<uint16_t>(File, Coff + 18, 0x0023);  // relocations stripped
  auto Image = ParsePeImage(File);
  // Parsing has to succeed: whether a stripped image is usable depends on the load address, which
  // only PlacePeImage knows.
  ASSERT_TRUE(Image);
  std::vector<uint8_t> Memory(Image->SizeOfImage);
  auto Moved = PlacePeImage(*Image, File, Memory, TinyBase + 0x10000);
  EXPECT_FALSE(Moved);
  EXPECT_NE(Moved.Message().find("relocations stripped"), std::string::npos) << Moved.Message();
  EXPECT_TRUE(PlacePeImage(*Image, File, Memory, TinyBase)) << "at its own base it needs none";
  // One byte short is the closest size that must be refused.
  std::vector<uint8_t> Small(Image->SizeOfImage - 1);
  auto Short = PlacePeImage(*Image, File, Small, TinyBase);
  EXPECT_NE(Short.Message().find("do not hold an image"), std::string::npos) << Short.Message();
}

struct Malformed {
  const char *Case;
  // Receives a fresh TinyDriver by reference and may shorten it as well as overwrite fields.
  std::function<void(std::vector<uint8_t> &)> Mutate;
  const char *Message;
};

TEST(PeImage, MalformedImagesAreRefused) {
  // Some rows need their exact numbers. A directory of 16 bytes leaves 4 after the 12-byte block,
  // too few for a block header at 0x300C; .reloc grows to 0x10 so that the directory still lies
  // inside it. For the last row, page 0x3000 plus offset 0xFF9 is 0x3FF9, and the eight bytes
  // there end at 0x4001, one past SizeOfImage.
  const Malformed Cases[] = {
      {"truncated below a DOS header", [](auto &F) { F.resize(40); }, "file too small for a DOS header"},
      {"truncated inside a section", [](auto &F) { F.resize(0x500); }, "section .data lies beyond the file"},
      {"no MZ", [](auto &F) { Put<uint16_t>(F, 0, 0x4D5A); }, "no MZ signature"},
      {"PE offset past the end", [](auto &F) { Put<uint32_t>(F, 0x3C, 0xFFFFFFF0); }, "PE header offset 0xFFFFFFF0 lies beyond the file"},
      {"no PE signature", [](auto &F) { F[Lfanew + 1] = 'X'; }, "no PE signature"},
      {"PE32 magic", [](auto &F) { Put<uint16_t>(F, Optional, 0x10B); }, "not PE32+ (optional header magic 0x10B)"},
      {"machine i386", [](auto &F) { Put<uint16_t>(F, Coff, 0x14C); }, "machine 0x14C is not AMD64"},
      {"application subsystem", [](auto &F) { Put<uint16_t>(F, Optional + 68, 10); }, "subsystem 10 is not EFI_BOOT_SERVICE_DRIVER (11)"},
      {"import directory", [](auto &F) { Put<uint32_t>(F, Directory(1), 0x2000); Put<uint32_t>(F, Directory(1) + 4, 20); }, "imports present (import directory)"},
      {"delay-load imports", [](auto &F) { Put<uint32_t>(F, Directory(13), 0x2000); }, "imports present (delay-load import directory)"},
      {"too many directories", [](auto &F) { Put<uint32_t>(F, Optional + 108, 17); }, "17 data directories do not fit"},
      {"optional header too small", [](auto &F) { Put<uint16_t>(F, Coff + 16, 100); }, "optional header truncated"},
      {"section table past the end", [](auto &F) { Put<uint16_t>(F, Coff + 2, 0xFFFF); }, "section table lies beyond the file"},
      {"overlapping sections", [](auto &F) { Put<uint32_t>(F, SectionField(Data, 12), 0x1008); }, "sections .text and .data overlap"},
      {"section raw data beyond the file", [](auto &F) { Put<uint32_t>(F, SectionField(Text, 20), 0x10000); }, "section .text lies beyond the file"},
      {"section beyond the image", [](auto &F) { Put<uint32_t>(F, SectionField(Reloc, 12), 0x5000); }, "section .reloc lies outside the image"},
      {"section over the headers", [](auto &F) { Put<uint32_t>(F, SectionField(Text, 12), 0x100); }, "section .text lies outside the image"},
      {"entry outside code", [](auto &F) { Put<uint32_t>(F, Optional + 16, 0x2000); }, "entry point 0x2000 is not in a code section"},
      {"relocation directory outside sections", [](auto &F) { Put<uint32_t>(F, Directory(5), 0x3F00); }, "relocation directory is not inside a section's data"},
      {"relocation block size too small", [](auto &F) { Put<uint32_t>(F, 0x604, 6); }, "relocation block at 0x3000 has a bad size 6"},
      {"relocation block size odd", [](auto &F) { Put<uint32_t>(F, 0x604, 11); }, "has a bad size 11"},
      {"relocation block past the directory", [](auto &F) { Put<uint32_t>(F, 0x604, 16); }, "has a bad size 16"},
      {"relocation directory truncated", [](auto &F) { Put<uint32_t>(F, Directory(5) + 4, 16); Put<uint32_t>(F, SectionField(Reloc, 8), 0x10); }, "relocation block at 0x300C truncated"},
      {"HIGHLOW relocation", [](auto &F) { Put<uint16_t>(F, 0x608, 0x3000); }, "relocation type 3 at 0x2000 is not DIR64"},
      {"relocation target beyond the image", [](auto &F) { Put<uint32_t>(F, 0x600, 0x3FF9 & ~0xFFFu); Put<uint16_t>(F, 0x608, 0xAFF9); }, "relocation target 0x3FF9 lies outside the image"},
  };
  for (const Malformed &C : Cases) {
    // Built anew for each case, so that one mutation cannot hide or cause the error of the next.
    auto File = TinyDriver();
    C.Mutate(File);
    auto Image = ParsePeImage(File);
    ASSERT_FALSE(Image) << C.Case;
    EXPECT_EQ(Image.Message().rfind("PE image: ", 0), 0u) << C.Case;
    // A substring is enough, so a row may give just the telling part, such as "has a bad size 11".
    EXPECT_NE(Image.Message().find(C.Message), std::string::npos)
        << C.Case << ": got \"" << Image.Message() << "\"";
  }
}

// Every prefix of the file and every header byte set to 0xFF: refused or
// accepted, never read out of bounds (the sanitizer build checks the reads).
TEST(PeImage, NeverReadsOutsideTheFile) {
  const auto Whole = TinyDriver();
  // Each shorter length must be refused, even one byte less than the whole, because the data of
  // .reloc ends exactly at the end of the file.
  for (size_t Length = 0; Length < Whole.size(); ++Length) {
    std::vector<uint8_t> Prefix(Whole.begin(), Whole.begin() + Length);
    EXPECT_FALSE(ParsePeImage(Prefix)) << Length;
  }
  for (size_t At = 0; At < 0x200; ++At) {
    auto File = Whole;
    File[At] = 0xFF;
    auto Image = ParsePeImage(File);
    // A 0xFF in an upper byte of SizeOfImage asks for up to about 4 GiB; such images are parsed
    // but not placed.
    if (!Image || Image->SizeOfImage > (1u << 20)) continue;
    std::vector<uint8_t> Memory(Image->SizeOfImage);
    // A changed byte can set the stripped flag, and then the image may be placed only at its own
    // base, whatever that now is.
    uint64_t Load = Image->RelocsStripped() ? Image->ImageBase : 0x30000000;
    // What the parser accepts must also be placeable, given enough memory and a permitted base.
    EXPECT_TRUE(PlacePeImage(*Image, File, Memory, Load)) << At;
  }
}

// The images that ship: PE32+ boot service drivers for x86-64 with no
// imports that a loader may place at any base (DYNAMIC_BASE, relocations not
// stripped), and that need no fix-up there: the code is position-independent,
// there is no base relocation, and copies placed at two bases are identical.
// The shipped images' files; empty when the build makes none.
std::vector<std::string> ShippedImages() {
#ifdef DWDXE_S3LIB_EFI_IMAGE_PATH
  // Both paths are returned together, and the second macro alone decides whether there are any.
  return {DWDXE_EFI_IMAGE_PATH, DWDXE_S3LIB_EFI_IMAGE_PATH};
#else
  return {};
#endif
}

TEST(ShippedImage, IsAPositionIndependentBootServiceDriverThatNeedsNoFixups) {
  // Without this the loop would run over nothing and the test would pass without having checked an
  // image.
  if (ShippedImages().empty()) GTEST_SKIP() << "configured without the image build";
  for (const std::string &Path : ShippedImages()) {
    SCOPED_TRACE(Path);
    auto File = ReadFile(Path);
    ASSERT_FALSE(File.empty()) << "cannot read " << Path;
    auto Image = ParsePeImage(File);
    ASSERT_TRUE(Image) << Image.Message();
    EXPECT_EQ(Image->Machine, support::pe::MachineAmd64);
    EXPECT_EQ(Image->Subsystem, support::pe::SubsystemEfiBootServiceDriver);
    EXPECT_FALSE(Image->HasDirectory(support::pe::DirectoryImport));
    EXPECT_FALSE(Image->RelocsStripped());
    EXPECT_TRUE(Image->DllCharacteristics & support::pe::DllDynamicBase);
    EXPECT_TRUE(Image->FileCharacteristics & support::pe::FileExecutableImage);
    bool HasCode = false;
    for (const auto &S : Image->Sections) {
      EXPECT_EQ(S.VirtualAddress % Image->SectionAlignment, 0u) << S.Name;
      EXPECT_EQ(S.RawOffset % Image->FileAlignment, 0u) << S.Name;
      HasCode |= S.IsCode();
    }
    EXPECT_TRUE(HasCode);
    EXPECT_FALSE(Image->HasDirectory(support::pe::DirectoryBaseReloc));
    EXPECT_EQ(Image->RelocationBlocks, 0u);
    // Checked besides the block count because a block can consist of padding entries alone and
    // yield no fix-up.
    EXPECT_TRUE(Image->Dir64Fixups.empty());

    std::vector<uint8_t> A(Image->SizeOfImage), B(Image->SizeOfImage);
    ASSERT_TRUE(PlacePeImage(*Image, File, A, 0x40000000));
    // The second base is 0x123000 higher, so any absolute address adjusted while placing would
    // differ between the copies.
    ASSERT_TRUE(PlacePeImage(*Image, File, B, 0x40000000 + 0x123000));
    EXPECT_TRUE(A == B) << "the copies placed at two bases differ";
  }
}

}  // namespace

// Beside each shipped image, its debug copy (IMAGE.efi.debug, with the PDB
// that names a fault's source) links the same objects with a CodeView entry
// in its debug directory: every section sits at the same address, and every
// byte before the debug directory (which /Brepro gives the shipped image too,
// for its build hash) is the same.
TEST(ShippedImage, TheDebugCopyHoldsTheSameCodeAtTheSameAddresses) {
  if (ShippedImages().empty()) GTEST_SKIP() << "configured without the image build";
  constexpr unsigned kDebugDirectory = 6;
  for (const std::string &Path : ShippedImages()) {
    SCOPED_TRACE(Path);
    const auto File = ReadFile(Path), DebugFile = ReadFile(Path + ".debug");
    auto Image = ParsePeImage(File), Debug = ParsePeImage(DebugFile);
    ASSERT_TRUE(Image && Debug);
    ASSERT_TRUE(Image->HasDirectory(kDebugDirectory) && Debug->HasDirectory(kDebugDirectory));
    // The comparison below stops here. The next check requires the debug copy to have its
    // directory at the same address, so that one limit serves both.
    const uint32_t DebugAt = Image->Directories[kDebugDirectory].VirtualAddress;
    EXPECT_EQ(Debug->Directories[kDebugDirectory].VirtualAddress, DebugAt);
    // A debug directory entry takes 28 bytes, so 28 means one entry and 56 means two.
    EXPECT_EQ(Image->Directories[kDebugDirectory].Size, 28u) << "one entry, the build hash";
    EXPECT_EQ(Debug->Directories[kDebugDirectory].Size, 56u) << "the build hash and the PDB";
    EXPECT_EQ(Debug->EntryRva, Image->EntryRva);
    // Must hold before the loop, which uses one index for both section lists.
    ASSERT_EQ(Debug->Sections.size(), Image->Sections.size());
    for (size_t I = 0; I < Image->Sections.size(); I++) {
      const support::PeSection &S = Image->Sections[I], &D = Debug->Sections[I];
      SCOPED_TRACE(S.Name);
      EXPECT_EQ(D.VirtualAddress, S.VirtualAddress);
      // Limits the comparison to bytes that are both loaded and present in the file; file padding
      // and zero-filled memory are left out.
      uint32_t Same = std::min(S.LoadedSize(), S.RawSize);
      // In the section that holds the debug directory only the part before it counts: with the
      // section at 0x2000 and the directory at 0x2300, 0x300 bytes are compared.
      if (DebugAt >= S.VirtualAddress && DebugAt < S.VirtualAddress + Same) Same = DebugAt - S.VirtualAddress;
      // std::equal checks no bounds, so both ranges have to be known to lie within their files
      // first.
      ASSERT_LE(S.RawOffset + Same, File.size());
      ASSERT_LE(D.RawOffset + Same, DebugFile.size());
      EXPECT_TRUE(
          std::equal(File.begin() + S.RawOffset, File.begin() + S.RawOffset + Same, DebugFile.begin() + D.RawOffset));
    }
  }
}
