// dxesim firmware insert: the shipped FFS files put into Debian's OVMF images
// and into small images of the tests' own, read back by UEFIExtract; each
// refusal with its message and no output file.
#include <gtest/gtest.h>

#include "firmware/FfsWriter.h"
#include "FlashTestSupport.h"
#include "firmware/Lzma.h"
#include "TreeCompare.h"

namespace flashtest {
namespace {

using Json = nlohmann::json;

const char *const kDriverGuid = "2FC3CE8E-7D96-46C2-BB4B-7C359934FAC8";
const char *const kS3Guid = "0702E676-BCCB-4788-8979-E5FDD1EDC959";

// The exit status is not looked at here. Output that is not JSON makes parse throw, which fails
// the calling test.
Json ListJson(const fs::path &File) { return Json::parse(Dxesim({"firmware", "list", File.string(), "--json"}).Out); }

// The GUIDs of the files in the volume of the report that holds the DXE core.
std::vector<std::string> DxeVolumeFiles(const Report &R) {
  const auto Core = std::find_if(R.Entries.begin(), R.Entries.end(), [](const ReportEntry &E) { return E.Subtype == "DXE core"; });
  if (Core == R.Entries.end()) return {};
  // Walks back from the core to the nearest entry of smaller depth, its parent volume. With the
  // core at depth 4, sections at 5 and sibling files at 4 are passed until an entry at 3 or less
  // turns up.
  auto Start = Core;
  while (Start != R.Entries.begin() && Start->Depth >= Core->Depth) --Start;
  std::vector<std::string> Files;
  for (auto E = Start + 1; E != R.Entries.end() && E->Depth >= Core->Depth; ++E) {
    // Sections lie deeper than the core and are left out by the depth test; the type test drops
    // entries beside the files that are not files. The loop ends at the first entry shallower than
    // the core.
    if (E->Depth == Core->Depth && E->Type == "File") Files.push_back(E->Name);
  }
  return Files;
}

class IntoDebianOvmf : public ::testing::TestWithParam<fs::path> {};

TEST_P(IntoDebianOvmf, TheFilesLandInTheDxeVolumeAndUefiExtractReadsTheImageCleanly) {
  SKIP_WITHOUT_UEFIEXTRACT();
  SKIP_WITHOUT_FILE(GetParam());
  support::ScratchDir Dir("dwdxe-insert-test");
  const fs::path Out = Dir.Path() / "out.fd";
  // No --volume is given, so the tool has to find the volume itself; the GUID it prints below
  // shows which one it took.
  const dwtest::ProgramRun Run = Dxesim({"firmware", "insert", GetParam().string(), kDriverFfs.string(), kS3Ffs.string(), "-o", Out.string()});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_NE(Run.Out.find("into volume 7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1"), std::string::npos) << Run.Out;
  const fw::Bytes Image = ReadBytes(Out);
  EXPECT_EQ(Image.size(), fs::file_size(GetParam()));
  // FVMAIN_COMPACT's one file holds the LZMA section at 0x90; its stream starts 0x18 later.
  EXPECT_EQ(fw::Bytes(Image.begin() + 0xA8, Image.begin() + 0xAD), (fw::Bytes{0x5D, 0x00, 0x00, 0x00, 0x01}));
  // The stream opens with five property bytes, so the 64-bit size stands at 0xA8 + 5 = 0xAD. The
  // LZMA format also allows all ones there for an unknown size, which this check would not accept.
  EXPECT_EQ(fw::Get64(Image, 0xAD), 0xCE0090u) << "the real uncompressed size";
  const Report Before = ReadReport(GetParam()), After = ReadReport(Out);
  ASSERT_TRUE(After.Ran);
  EXPECT_TRUE(After.Messages.empty()) << After.Messages.front();
  std::vector<std::string> Expected = DxeVolumeFiles(Before);
  // The new files must come after all the old ones and in command-line order, as the two vectors
  // are compared element by element.
  Expected.insert(Expected.end(), {kDriverGuid, kS3Guid});
  EXPECT_EQ(DxeVolumeFiles(After), Expected);
  EXPECT_TRUE(SectionBody(Out, kDriverGuid, 0x10) == ReadBytes(kDriverEfi));
  EXPECT_TRUE(SectionBody(Out, kS3Guid, 0x10) == ReadBytes(kS3Efi));
  // The tool's own listing is held against UEFIExtract's reading of the same image; an empty
  // string means that no entry differs.
  EXPECT_EQ(FirstDifference(ListedEntries(ListJson(Out)), After.Entries), "");
}

INSTANTIATE_TEST_SUITE_P(Files, IntoDebianOvmf, ::testing::Values(kOvmf4M, kOvmf2M),
                         [](const auto &Info) { return Info.param.stem().string(); });

// Differs from kTestVolume, the name of the outer volume, so that --volume can pick either one in
// a nested image.
const fw::Guid kInnerVolume = G("0E7F1A2B-93C4-4D5E-8F60-718293A4B5C6");

const char *const kLzma = "EE4E5898-3914-4259-9D6E-DC7BD79403CF";
const char *const kLzmaF86 = "D42AE6BD-1352-4BFB-909A-CA72A6EAE889";  // LZMA with the x86 branch converter

// A flash image of one volume whose first file (type FIRMWARE_VOLUME_IMAGE)
// holds an LZMA (or LZMA F86) GUIDed section around a volume image section
// around an empty volume named kInnerVolume; Following files come after it,
// Leading ones before it.
fw::Bytes NestedImage(const std::vector<fw::Bytes> &Following, const char *Definition = kLzma,
                      const std::vector<fw::Bytes> &Leading = {}) {
  const fw::Bytes Inner = fw::MakeSection(0x17, fw::MakeVolume(kInnerVolume, 0x10000));
  // The x86 converter changes the data before it is compressed, so it must be on exactly when the
  // section carries the F86 GUID. Otherwise a reader undoes a step that was not done, or misses
  // one that was.
  const bool X86 = std::string(Definition) == kLzmaF86;
  const fw::Bytes Stream = fw::LzmaEncode(Inner, fw::Bytes{0x5D, 0x00, 0x00, 0x00, 0x01}, X86);
  fw::Bytes Guided(0x18);  // common header, the definition GUID, DataOffset 0x18, attributes PROCESSING_REQUIRED
  const fw::Guid Lzma = G(Definition);
  // The common header takes 4 bytes and the GUID 16, which puts DataOffset at 0x14, the attributes
  // at 0x16 and the stream at 0x18.
  std::copy(Lzma.Bytes.begin(), Lzma.Bytes.end(), Guided.begin() + 4);
  fw::PutLe(Guided, 0x14, 2, 0x18);
  fw::PutLe(Guided, 0x16, 2, 0x01);
  Guided.insert(Guided.end(), Stream.begin(), Stream.end());
  // Written only once the stream is appended, because the size covers the header and the stream
  // together.
  fw::PutLe(Guided, 0, 3, Guided.size());
  Guided[3] = 0x02;
  std::vector<fw::Bytes> Files = Leading;
  Files.push_back(fw::MakeFile(G("6D2C3B4A-5E6F-4071-8293-A4B5C6D7E8F9"), 0x0B, std::vector<fw::Bytes>{Guided}));
  Files.insert(Files.end(), Following.begin(), Following.end());
  return VolumeWith(0x40000, Files);
}

// The instances run under the name Encodings/InsertNested, apart from the plain InsertNested test
// further down; a test filter has to allow for both.
class InsertNested : public ::testing::TestWithParam<const char *> {};

// The new file changes the inner volume, so the section around it, the LZMA stream, the GUIDed
// section, the outer file and the checksums must all be made anew. Finding the driver's PE32
// unchanged through UEFIExtract shows that the layers still open.
TEST_P(InsertNested, IntoAVolumeInsideAnLzmaSectionEveryLayerIsEncodedAgain) {
  SKIP_WITHOUT_UEFIEXTRACT();
  support::ScratchDir Dir("dwdxe-insert-test");
  WriteBytes(Dir.Path() / "nested.fd", NestedImage({}, GetParam()));
  const fs::path Out = Dir.Path() / "out.fd";
  const dwtest::ProgramRun Run = Dxesim({"firmware", "insert", (Dir.Path() / "nested.fd").string(), kDriverFfs.string(),
                                         "--volume", kInnerVolume.Text(), "-o", Out.string()});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  const Report R = ReadReport(Out);
  EXPECT_TRUE(Complaints(R).empty()) << Complaints(R).front();
  EXPECT_TRUE(SectionBody(Out, kDriverGuid, 0x10) == ReadBytes(kDriverEfi));
  EXPECT_EQ(FirstDifference(ListedEntries(ListJson(Out)), R.Entries), "");
}

INSTANTIATE_TEST_SUITE_P(Encodings, InsertNested, ::testing::Values(kLzma, kLzmaF86),
                         [](const auto &Info) { return std::string(Info.param) == kLzma ? "Lzma" : "LzmaF86"; });

// The outer volume's last file: the one holding the LZMA section.
const fw::Node &CompressedFile(const fw::Tree &T) {
  // Searches from the back, past nodes that are not files. The volume must hold at least one file,
  // and nothing may follow the compressed one. The result points into T, so callers keep the tree
  // alive for as long as they use the node.
  const std::vector<fw::Node> &Files = T.Root.Children.at(0).Children;
  const auto Last = std::find_if(Files.rbegin(), Files.rend(), [](const fw::Node &N) { return N.Kind == fw::NodeKind::File; });
  return *Last;
}

// Calls the library directly instead of the program, so the caller gets the new image as bytes and
// can measure its nodes.
fw::Bytes InsertDriver(const fw::Bytes &Image) {
  const fw::Tree T = fw::ReadFirmware("nested image", Image);
  const std::vector<fw::FfsInput> Driver = {{kDriverFfs.string(), ReadBytes(kDriverFfs)}};
  return fw::InsertFiles(T, Image, Driver, {kInnerVolume, false}).Image;
}

// A compressed volume re-encoded is encoded fast where that fits; where only
// the thorough encoding fits, it is used instead of refusing.
TEST(InsertNested, TheThoroughEncodingIsUsedWhereOnlyItFits) {
  // A first insertion with plenty of room, used to measure what the fast encoding produces.
  const fw::Bytes Roomy = InsertDriver(NestedImage({}));
  const fw::Tree RoomyTree = fw::ReadFirmware("roomy", Roomy);
  const fw::Node &Fast = CompressedFile(RoomyTree);
  const fw::Node &Section = Fast.Children.at(0);
  const fw::ByteView Stream = fw::ByteView(Roomy).subspan(*Section.FlashOffset + Section.HeaderSize, Section.Size - Section.HeaderSize);
  // Encodes the same decoded data again to learn the thorough size. The stream is passed where
  // NestedImage passes the five property bytes, since it begins with them.
  const size_t Thorough = fw::LzmaEncode(*Section.Decoded, Stream, false, fw::LzmaEffort::Thorough).size();
  // The tight image below may leave up to 7 bytes spare through rounding. A gap of more than 16
  // bytes ensures that the fast stream cannot slip into that slack.
  ASSERT_GT(Stream.size(), Thorough + 16) << "the data does not tell the encodings apart";
  // Only the stream differs between the two encodings, so the file shrinks by the bytes saved: a
  // stream of 0x2F00 instead of 0x3000 makes it 0x100 smaller.
  const uint64_t ThoroughFile = Fast.Size - (Stream.size() - Thorough);
  // A leading file that leaves room for the file as the thorough encoding
  // makes it and no more (files begin 8-byte aligned; 0x28 bytes of headers).
  const uint64_t At = (0x40000 - ThoroughFile) & ~uint64_t{7};
  // The filler takes the place where the compressed file began and must end exactly at At. Its
  // file header of 0x18 and section header of 4 make the 0x1C. With a start of 0x78 and At at
  // 0x3D000, the payload is 0x3CF6C bytes and the file 0x3CF88, which ends at 0x3D000.
  const fw::Bytes Filler = fw::MakeFile(G("3F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0"), 0x01,
                                        std::vector<fw::Bytes>{fw::MakeSection(0x19, fw::Bytes(At - Fast.Offset - 0x1C, 0x5A))});
  const fw::Bytes Tight = NestedImage({}, kLzma, {Filler});
  // Proves the filler arithmetic before the result is relied on. The unnamed tree lives until the
  // comparison is done, which is long enough to read Offset.
  ASSERT_EQ(CompressedFile(fw::ReadFirmware("tight", Tight)).Offset, At);
  const fw::Bytes Out = InsertDriver(Tight);
  const fw::Tree OutTree = fw::ReadFirmware("tight, inserted", Out);
  EXPECT_TRUE(fw::AllProblems(OutTree).empty());
  // The exact size shows which encoding was chosen, as the fast one would have made the file more
  // than 16 bytes longer.
  EXPECT_EQ(CompressedFile(OutTree).Size, ThoroughFile);
}

struct RefusalCase {
  const char *Name;
  std::vector<std::string> Args;  // after "firmware insert"; "@" stands for the scratch folder
  int Status;
  std::string Message;
};

// In these cases status 4 means that the image cannot take the file as asked, and status 2 that
// the arguments or the input files are wrong in themselves.
TEST(InsertRefusals, EachNamesWhyAndWritesNothing) {
  support::ScratchDir Dir("dwdxe-insert-test");
  const std::string D = Dir.Path().string() + "/", Driver = kDriverFfs.string(), V = kTestVolume.Text();
  WriteBytes(D + "holds.fv", VolumeWith(0x8000, {ReadBytes(kDriverFfs)}));
  // A volume header of 0x78 leaves 0xF88 of the 0x1000 bytes, too little for the driver's 0x2276.
  // The case with one GUID twice uses this volume too and must fail on the GUIDs, although its
  // files would not fit either.
  WriteBytes(D + "small.fv", VolumeWith(0x1000, {}));
  fw::Bytes Strange = ReadBytes(D + "holds.fv"), Damaged = Strange;
  Strange[16] ^= 0xFF;  // the file system GUID's first byte
  // With the header checksum made right again, the unknown file system GUID is the only thing left
  // to refuse. The damaged image gets no such repair, because there the bad checksum is the point.
  FixVolumeChecksum(Strange);
  Damaged[0x78 + 16] ^= 0x01;  // the first file's header checksum
  WriteBytes(D + "strange.fv", Strange);
  WriteBytes(D + "damaged.fv", Damaged);
  // The file after the compressed one is what makes this case fail: the compressed file grows with
  // the driver inside it, and its neighbour would have to move.
  WriteBytes(D + "nested.fd", NestedImage({ReadBytes(kS3Ffs)}));
  const std::vector<RefusalCase> Cases = {
      {"the GUID is there", {D + "holds.fv", Driver, "--volume", V}, 4,
       "volume " + V + " already holds file " + kDriverGuid + " (DeviceWindowDxe): " + Driver +
           " has the same file GUID (--replace puts it in that file's place)"},
      {"no room", {D + "small.fv", Driver, "--volume", V}, 4,
       "no room in volume " + V + " for " + Driver + ": it needs 0x2276 bytes, the volume has 0xF88 bytes free after its last file"},
      {"no FFS volume", {D + "strange.fv", Driver, "--volume", V}, 4, "volume " + V + " is no FFS2 or FFS3 volume"},
      {"a damaged image", {D + "damaged.fv", Driver, "--volume", V}, 4, "has 1 problem(s)"},
      {"no DXE core", {D + "holds.fv", kS3Ffs.string()}, 4, "no volume holds a DXE core (a file of type DXE_CORE)"},
      {"the files after it would move", {D + "nested.fd", Driver, "--volume", kInnerVolume.Text()}, 4,
       "and the files after it in volume " + V + " would have to move"},
      {"output is input", {D + "holds.fv", kS3Ffs.string(), "--volume", V, "-o", D + "holds.fv"}, 2, "is the input image"},
      {"not an FFS file", {D + "holds.fv", kDriverEfi.string(), "--volume", V}, 2,
       "DeviceWindowDxe.efi: neither a flash image, a firmware volume nor an FFS file"},
      {"one GUID twice", {D + "small.fv", kS3Ffs.string(), kS3Ffs.string(), "--volume", V}, 2, "have the same file GUID " + std::string(kS3Guid)},
      {"no such volume", {D + "holds.fv", Driver, "--volume", kInnerVolume.Text()}, 2, "has no volume named " + kInnerVolume.Text()},
      {"a volume that is no GUID", {D + "holds.fv", Driver, "--volume", "DXEFV"}, 2, "--volume 'DXEFV' is not a registry-format GUID"},
  };
  for (const RefusalCase &C : Cases) {
    std::vector<std::string> Args = {"firmware", "insert"};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    // A case with its own -o keeps it, as the one that names its input as output must. The others
    // share out.fd, which may not exist after any of them.
    if (std::find(C.Args.begin(), C.Args.end(), "-o") == C.Args.end()) Args.insert(Args.end(), {"-o", D + "out.fd"});
    const dwtest::ProgramRun Run = Dxesim(Args);
    EXPECT_EQ(Run.Status, C.Status) << C.Name << ": " << Run.Err;
    EXPECT_NE(Run.Err.find(C.Message), std::string::npos) << C.Name << ": " << Run.Err;
    // The .partial name is checked as well, so a half-written output left behind also counts as a
    // failure.
    EXPECT_FALSE(fs::exists(D + "out.fd") || fs::exists(D + "out.fd.partial")) << C.Name;
    EXPECT_EQ(Run.Out, "") << C.Name;
  }
  EXPECT_EQ(ReadBytes(D + "holds.fv"), VolumeWith(0x8000, {ReadBytes(kDriverFfs)})) << "the input is untouched";
}

TEST(InsertReplace, TheLastFileGivesItsSpaceBackAnotherBecomesAPadFile) {
  SKIP_WITHOUT_UEFIEXTRACT();
  support::ScratchDir Dir("dwdxe-insert-test");
  const std::string D = Dir.Path().string() + "/", V = kTestVolume.Text();
  // The same two files in both orders: the driver to be replaced is the last file in one volume
  // and has a file after it in the other.
  WriteBytes(D + "last.fv", VolumeWith(0x8000, {ReadBytes(kS3Ffs), ReadBytes(kDriverFfs)}));
  WriteBytes(D + "first.fv", VolumeWith(0x8000, {ReadBytes(kDriverFfs), ReadBytes(kS3Ffs)}));
  for (const char *Name : {"last", "first"}) {
    const dwtest::ProgramRun Run = Dxesim({"firmware", "insert", D + Name + ".fv", kDriverFfs.string(), "--volume", V,
                                           "--replace", "-o", D + Name + "-out.fv"});
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    EXPECT_NE(Run.Out.find(std::string("taken out: file ") + kDriverGuid + " (DeviceWindowDxe)"), std::string::npos) << Run.Out;
    EXPECT_TRUE(Complaints(ReadReport(D + Name + "-out.fv")).empty()) << Name;
  }
  auto Files = [&](const std::string &File) {
    std::vector<std::string> Out;
    // Kept in a named variable because the loop below runs over a part of it; a temporary would be
    // gone before the first pass.
    const Json List = ListJson(File);
    for (const Json &F : List["root"]["children"][0]["children"]) {
      if (F["kind"] == "file") Out.push_back(F["type_name"].get<std::string>() + " " + F["size"].get<std::string>());
    }
    return Out;
  };
  EXPECT_EQ(Files(D + "last-out.fv"), (std::vector<std::string>{"DRIVER 0x106A", "DRIVER 0x2276"}));
  // Old and new driver have the same size, so the free space must come out equal if the old file's
  // bytes were really given back.
  EXPECT_EQ(ListJson(D + "last-out.fv")["root"]["children"][0]["free_space"], ListJson(D + "last.fv")["root"]["children"][0]["free_space"]);
  // The old driver's place becomes a pad file of the same 0x2276 bytes, which keeps the file
  // behind it where it was. The new driver then goes after the last file.
  EXPECT_EQ(Files(D + "first-out.fv"), (std::vector<std::string>{"PAD 0x2276", "DRIVER 0x106A", "DRIVER 0x2276"}));
}

}  // namespace
}  // namespace flashtest
