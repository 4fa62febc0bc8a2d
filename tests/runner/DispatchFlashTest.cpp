// The flash images of --dispatch dxe kept in the folder of saved states: the
// same firmware and files find the image an earlier boot built, whole; other
// files, or a kept image that is not whole, build it again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "engines/ovmf/DispatchFlash.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

// DXESIM_STATE_DIR set to a folder of the test's own while it lives.
class OwnStateFolder {
 public:
  OwnStateFolder() : Dir("dwdxe-flash-cache-test"), Old(std::getenv("DXESIM_STATE_DIR")) {
    setenv("DXESIM_STATE_DIR", Dir.Path().c_str(), 1);
  }
  ~OwnStateFolder() { Old.empty() ? unsetenv("DXESIM_STATE_DIR") : setenv("DXESIM_STATE_DIR", Old.c_str(), 1); }
  fs::path Kept() const { return Dir.Path() / "dispatch-flash"; }

 private:
  support::ScratchDir Dir;
  std::string Old;
};

TEST(DispatchFlash, AKeptImageServesTheSameInputsOnlyAndOnlyWhole) {
  const OwnStateFolder Folder;
  const std::vector<uint8_t> Firmware(4096, 0xFF);
  std::vector<fw::FfsInput> Files = {{"a.ffs", {1, 2, 3}}};
  unsigned Builds = 0;
  const auto Build = [&] {
    Builds++;
    return dxesim::BuiltFlash{std::vector<uint8_t>(4096, static_cast<uint8_t>(Builds)), {"volume X", "file Y"}};
  };
  const dxesim::BuiltFlash First = dxesim::FlashWithFiles(Firmware, Files, Build);
  const dxesim::BuiltFlash Again = dxesim::FlashWithFiles(Firmware, Files, Build);
  EXPECT_EQ(Builds, 1u);
  EXPECT_EQ(Again.Image, First.Image);
  EXPECT_EQ(Again.Volume, (std::vector<std::string>{"volume X", "file Y"}));

  Files[0].Data[0] = 9;  // another driver build
  EXPECT_EQ(dxesim::FlashWithFiles(Firmware, Files, Build).Image[0], 2);
  EXPECT_EQ(Builds, 2u);

  for (const fs::directory_entry &E : fs::directory_iterator(Folder.Kept())) {
    if (E.path().extension() == ".fd") std::fstream(E.path(), std::ios::in | std::ios::out | std::ios::binary).put('\x7F');
  }
  EXPECT_EQ(dxesim::FlashWithFiles(Firmware, Files, Build).Image[0], 3) << "a damaged image is built again";
  EXPECT_EQ(dxesim::FlashWithFiles(Firmware, Files, Build).Image[0], 3) << "and kept whole";
  EXPECT_EQ(Builds, 3u);
}

}  // namespace
