// DeviceWindowPkg's EDK II files against the build and the contract: the DEC
// declares the GUIDs with the values the code uses and the PCDs with the token
// numbers the images pass to PCD_PROTOCOL; each image compiles exactly the
// sources its INF and the DSC's library instances list, links the INF's
// ENTRY_POINT, and includes only the library classes its INFs name.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "FlashTestSupport.h"
#include "firmware/KnownGuids.h"
#include "firmware/MetaFile.h"
#include "support/Files.h"

namespace flashtest {
namespace {

const fs::path kPackage = kSource / "DeviceWindowPkg";

// "{ 0xd97d161a, 0x16cd, 0x4ada, { 0xb9, ... } }" as a GUID.
std::optional<fw::Guid> CStructGuid(const std::string &Text) {
  // Collects the hex numbers in order and ignores braces, commas and blanks. A GUID has eleven:
  // one of 32 bits, two of 16 bits and eight single bytes; with any other count there is no value.
  std::vector<uint64_t> Numbers;
  const std::regex Hex("0x[0-9A-Fa-f]+");
  for (auto M = std::sregex_iterator(Text.begin(), Text.end(), Hex); M != std::sregex_iterator(); ++M) {
    Numbers.push_back(std::stoull(M->str(), nullptr, 16));
  }
  if (Numbers.size() != 11) return std::nullopt;
  fw::Guid G;
  // The first three fields are stored little-endian, so 0xd97d161a becomes the bytes 1A 16 7D D9.
  // The last eight numbers are single bytes and keep their written order.
  fw::PutLe(G.Bytes, 0, 4, Numbers[0]);
  fw::PutLe(G.Bytes, 4, 2, Numbers[1]);
  fw::PutLe(G.Bytes, 6, 2, Numbers[2]);
  for (size_t Index = 0; Index < 8; Index++) G.Bytes[8 + Index] = static_cast<uint8_t>(Numbers[3 + Index]);
  return G;
}

// Merges both sections into one map by name, so a name declared twice keeps the value read last.
std::map<std::string, fw::Guid> DeclaredGuids(const fw::MetaFile &Dec) {
  std::map<std::string, fw::Guid> Out;
  for (const char *Section : {"Guids", "Protocols"}) {
    for (const fw::MetaEntry &E : Dec.Entries(Section)) {
      const std::string Name = E.Text.substr(0, E.Text.find_first_of(" ="));
      // The search for numbers starts at the equals sign, so nothing in the name can be taken for
      // part of the value.
      const std::optional<fw::Guid> Value = CStructGuid(E.Text.substr(E.Text.find('=')));
      // A value that cannot be read is reported with its place in the DEC and left out, and the
      // remaining entries are still checked.
      EXPECT_TRUE(Value) << Dec.Where(E.Line);
      if (Value) Out[Name] = *Value;
    }
  }
  return Out;
}

TEST(PackageDec, DeclaresTheGuidsTheCodeUses) {
  const fw::MetaFile Dec = fw::ReadMetaFile((kPackage / "DeviceWindowPkg.dec").string());
  EXPECT_EQ(Dec.Define("PACKAGE_NAME"), "DeviceWindowPkg");
  EXPECT_TRUE(Dec.Define("PACKAGE_GUID") && fw::Guid::Parse(*Dec.Define("PACKAGE_GUID")));
  const std::map<std::string, fw::Guid> Declared = DeclaredGuids(Dec);
  const std::vector<std::pair<const char *, const char *>> Expected = {
      {"gHeapBufferListProtocolGuid", "AF62673D-DEDA-43AE-8F03-9C2D89FD78DA"},
      {"gDebugPrintProtocolGuid", "669ED5B1-49A3-4C59-9D2D-0432AD6CDB61"},
      {"gFirmwareHeapHobGuid", "D97D161A-16CD-4ADA-B9F6-AEC3F9FCCC2C"},
      {"gKelS3SaveSmmHandlerGuid", "5C4061F0-D051-4F43-BC23-5E5E89B3CEC0"},
  };
  for (const auto &[Name, Value] : Expected) {
    // Must come before the at() calls below, which would throw for a missing name.
    ASSERT_TRUE(Declared.count(Name)) << Name;
    EXPECT_EQ(Declared.at(Name).Text(), Value) << Name;
    // Ties the DEC to the value the firmware library knows under the same name, so changing a GUID
    // in one place alone fails here.
    EXPECT_EQ(fw::GuidByName(Name), Declared.at(Name)) << Name << ": the DEC and the headers the code is built from";
  }
  EXPECT_TRUE(Declared.count("gDeviceWindowPkgTokenSpaceGuid"));
}

TEST(PackageDec, DeclaresTheFourDynamicPcdsWithTheTokenNumbersTheImagesUse) {
  const fw::MetaFile Dec = fw::ReadMetaFile((kPackage / "DeviceWindowPkg.dec").string());
  std::map<std::string, std::string> Pcds;
  for (const char *Section : {"PcdsDynamic", "PcdsDynamicEx"}) {
    // The section is part of the key because each PCD is expected in both sections; keyed by name
    // alone, the second would replace the first. A key reads "PcdsDynamic
    // gDeviceWindowPkgTokenSpaceGuid.PcdKelS3LibTableSize".
    for (const fw::MetaEntry &E : Dec.Entries(Section)) Pcds[std::string(Section) + " " + E.Text.substr(0, E.Text.find('|'))] = E.Text;
  }
  const std::vector<std::pair<const char *, uint64_t>> Expected = {
      {"PcdKelS3LibPrivateDataPtr", 762}, {"PcdKelS3LibTablePtr", 648},
      {"PcdKelS3LibTableSize", 702}, {"PcdKelS3SaveSmmCommBufferPtr", 715}};
  for (const char *Section : {"PcdsDynamic", "PcdsDynamicEx"}) {
    for (const auto &[Name, Token] : Expected) {
      const std::string Key = std::string(Section) + " gDeviceWindowPkgTokenSpaceGuid." + Name;
      ASSERT_TRUE(Pcds.count(Key)) << Key;
      std::stringstream Fields(Pcds.at(Key));
      std::string Field;
      std::vector<std::string> Parts;
      while (std::getline(Fields, Field, '|')) Parts.push_back(Field);
      // The four fields are name, default value, type and token number. The count is asserted
      // first because the next checks index into them.
      ASSERT_EQ(Parts.size(), 4u) << Key;
      // Fields are split at the bar without trimming, so a blank beside the type would fail this
      // comparison.
      EXPECT_EQ(Parts[2], "UINT64") << Key;
      // Base 0 takes the token in decimal or hex: 762 and 0x2FA both pass.
      EXPECT_EQ(std::stoull(Parts[3], nullptr, 0), Token) << Key;
    }
  }
}

struct ImageInputs {
  std::string Entry;
  std::set<std::string> Sources;
};

ImageInputs ReadInputs(const fs::path &Path) {
  ImageInputs In;
  std::stringstream Lines(support::ReadText(Path));
  // The list is read as pairs of words, a kind and its value, so a path with a blank in it would
  // put the pairs out of step. Kinds other than entry and source are passed over.
  for (std::string Kind, Value; Lines >> Kind >> Value;) {
    if (Kind == "entry") In.Entry = Value;
    if (Kind == "source") In.Sources.insert(Value);
  }
  return In;
}

// The files an INF's [Sources] (and [Sources.X64]) name, relative to the tree.
std::vector<std::string> InfSources(const fs::path &Inf) {
  std::vector<std::string> Out;
  for (const fw::MetaEntry &E : fw::ReadMetaFile(Inf.string()).Entries("Sources")) {
    // Drops whatever follows a bar after the file name, so that only the path is left.
    const std::string File = E.Text.substr(0, E.Text.find('|'));
    // Made relative to the source tree, with any ".." resolved, because the result is compared as
    // text with the paths in the build's lists.
    Out.push_back(fs::relative(Inf.parent_path() / File, kSource).string());
  }
  return Out;
}

std::vector<std::string> Entries(const fs::path &Inf, const char *Section) {
  std::vector<std::string> Out;
  for (const fw::MetaEntry &E : fw::ReadMetaFile(Inf.string()).Entries(Section)) Out.push_back(E.Text);
  return Out;
}

// What the DSC maps each library class to, and its NULL instances.
struct Instances {
  // Holds one instance for each class; a later DSC line for the same class replaces the earlier
  // one.
  std::map<std::string, fs::path> ByClass;
  std::vector<fs::path> Null;
};

Instances DscInstances() {
  Instances I;
  for (const std::string &Entry : Entries(kPackage / "DeviceWindowPkg.dsc", "LibraryClasses")) {
    const std::string Class = Entry.substr(0, Entry.find('|'));
    const fs::path Inf = kSource / Entry.substr(Entry.find('|') + 1);
    if (Class == "NULL") {
      // NULL instances answer to no class name, so no INF can ask for them. They are kept apart
      // and ModuleSources adds them to every module.
      I.Null.push_back(Inf);
    } else {
      I.ByClass[Class] = Inf;
    }
  }
  return I;
}

// The module's sources and those of every library instance it needs, headers
// included (the build's lists name them as the INFs do).
std::set<std::string> ModuleSources(const fs::path &ModuleInf) {
  const Instances I = DscInstances();
  // Pending is a worklist: taking an INF off it adds its sources and queues the instances of the
  // classes it lists, until nothing new turns up. The NULL instances start on it beside the
  // module.
  std::vector<fs::path> Pending = I.Null;
  Pending.push_back(ModuleInf);
  std::set<fs::path> Seen;
  std::set<std::string> Sources;
  while (!Pending.empty()) {
    const fs::path Inf = Pending.back();
    Pending.pop_back();
    // Two libraries may need the same class, or need each other. An INF already seen is skipped,
    // which also makes the loop end.
    if (!Seen.insert(Inf).second) continue;
    for (const std::string &File : InfSources(Inf)) Sources.insert(File);
    for (const std::string &Class : Entries(Inf, "LibraryClasses")) {
      EXPECT_TRUE(I.ByClass.count(Class)) << Inf << " needs " << Class << ", which the DSC does not map";
      // An unmapped class has just been reported. Skipping it keeps at() from throwing, so the
      // remaining sources are still collected.
      if (I.ByClass.count(Class)) Pending.push_back(I.ByClass.at(Class));
    }
  }
  return Sources;
}

std::string Listed(const std::set<std::string> &Files) {
  std::string Out;
  for (const std::string &F : Files) Out += "\n  " + F;
  return Out.empty() ? " (none)" : Out;
}

struct Module {
  const char *Image;
  const char *Inf;
};

// gtest finds this by argument-dependent lookup and prints the image's name for the parameter
// instead of its raw bytes.
void PrintTo(const Module &Case, std::ostream *Out) { *Out << Case.Image; }

class ModuleBuild : public ::testing::TestWithParam<Module> {};

TEST_P(ModuleBuild, TheImageCompilesWhatItsInfListsAndLinksItsEntryPoint) {
  const fs::path Inf = kPackage / GetParam().Inf;
  // The build's record of one image, for example DeviceWindowDxe.efi.inputs.
  const ImageInputs Built = ReadInputs(kBuild / (std::string(GetParam().Image) + ".efi.inputs"));
  // This local hides the function of the same name, which is why the messages below call
  // flashtest::Listed.
  std::set<std::string> Listed = ModuleSources(Inf);
  // The GUID definitions an EDK II build generates from the INFs (AutoGen).
  Listed.insert("DeviceWindowPkg/AutoGen/Guids.cpp");
  std::set<std::string> OnlyBuilt, OnlyListed;
  // set_difference needs both ranges sorted, which std::set guarantees. It runs once in each
  // direction, so a file compiled but not listed and a file listed but not compiled are told
  // apart.
  std::set_difference(Built.Sources.begin(), Built.Sources.end(), Listed.begin(), Listed.end(),
                      std::inserter(OnlyBuilt, OnlyBuilt.end()));
  std::set_difference(Listed.begin(), Listed.end(), Built.Sources.begin(), Built.Sources.end(),
                      std::inserter(OnlyListed, OnlyListed.end()));
  EXPECT_TRUE(OnlyBuilt.empty()) << "compiled, but in no [Sources] the INF resolves to:" << flashtest::Listed(OnlyBuilt);
  EXPECT_TRUE(OnlyListed.empty()) << "in [Sources], but not compiled:" << flashtest::Listed(OnlyListed);
  const fw::MetaFile Module = fw::ReadMetaFile(Inf.string());
  // An INF that lacks the define gives an empty optional, which equals no string, so the check
  // fails.
  EXPECT_EQ(Module.Define("ENTRY_POINT"), Built.Entry);
  EXPECT_EQ(Module.Define("BASE_NAME"), GetParam().Image);
}

INSTANTIATE_TEST_SUITE_P(Package, ModuleBuild,
                         ::testing::Values(Module{"DeviceWindowDxe", "DeviceWindowDxe/DeviceWindowDxe.inf"},
                                           Module{"KelS3SaveLibImage", "KelS3SaveLibImage/KelS3SaveLibImage.inf"}),
                         [](const auto &Info) { return std::string(Info.param.Image); });

// Every "Library/X.h" a source or header of an INF includes is a class the
// INF lists (or its own).
TEST(PackageInf, EachSourceIncludesOnlyTheLibraryClassesItsInfLists) {
  // Matches only the quoted form and captures the class: #include "Library/DebugLib.h" gives
  // DebugLib. An include in angle brackets is not looked at.
  const std::regex Include("#include \"Library/([A-Za-z0-9]+)\\.h\"");
  size_t Infs = 0;
  for (const auto &Entry : fs::recursive_directory_iterator(kPackage)) {
    if (Entry.path().extension() != ".inf") continue;
    Infs++;
    std::vector<std::string> Classes = Entries(Entry.path(), "LibraryClasses");
    // A library's own sources may include the header of the class it provides, which its INF names
    // in LIBRARY_CLASS and not among the classes it needs.
    if (std::optional<std::string> Own = fw::ReadMetaFile(Entry.path().string()).Define("LIBRARY_CLASS")) Classes.push_back(*Own);
    for (const std::string &File : InfSources(Entry.path())) {
      // Text must outlive the loop below, because the regex iterator and its matches point into
      // it.
      const std::string Text = support::ReadText(kSource / File);
      for (auto M = std::sregex_iterator(Text.begin(), Text.end(), Include); M != std::sregex_iterator(); ++M) {
        EXPECT_NE(std::find(Classes.begin(), Classes.end(), (*M)[1].str()), Classes.end())
            << File << " includes " << M->str() << ", a class " << Entry.path().filename() << " does not list";
      }
    }
  }
  // Keeps the test from passing on an empty walk: the two modules' INFs at least must have been
  // found.
  EXPECT_GE(Infs, 2u);
}

}  // namespace
}  // namespace flashtest
