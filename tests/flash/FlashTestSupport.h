// What the firmware tests share: the files the build wrote, the runner, a
// scratch folder, and small images made with the firmware library.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/Bytes.h"
#include "firmware/FfsWriter.h"
#include "firmware/Guid.h"
#include "firmware/Insert.h"
#include "LoudSkip.h"
#include "RunProgram.h"
#include "firmware/Tree.h"
#include "UefiExtract.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace flashtest {

namespace fs = std::filesystem;

inline const fs::path kBuild = DWDXE_BINARY_DIR;
inline const fs::path kSource = DWDXE_SOURCE_DIR;
inline const fs::path kDriverEfi = kBuild / "DeviceWindowDxe.efi";
inline const fs::path kDriverFfs = kBuild / "DeviceWindowDxe.ffs";
inline const fs::path kS3Efi = kBuild / "KelS3SaveLibImage.efi";
inline const fs::path kS3Ffs = kBuild / "KelS3SaveLibImage.ffs";
// A test-only driver file whose depex never holds (tests/CMakeLists.txt).
inline const fs::path kNeverFfs = DWDXE_DEPEX_NEVER_HOLDS_FFS;
// An application that prints a line on the debug console and ends the machine (tests/qemu).
inline const fs::path kDebugExitApp = DWDXE_DEBUGEXITAPP_EFI;
inline const fs::path kOvmf4M = "/usr/share/OVMF/OVMF_CODE_4M.fd";
inline const fs::path kOvmf2M = "/usr/share/OVMF/OVMF_CODE.fd";

inline fw::Bytes ReadBytes(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return fw::Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path &Path, const fw::Bytes &Data) {
  if (!support::WriteFileBytes(Path, Data)) throw std::runtime_error(Path.string() + ": cannot be written");
}

inline dwtest::ProgramRun Dxesim(std::vector<std::string> Args) {
  Args.insert(Args.begin(), DXESIM_PATH);
  return dwtest::RunProgram(Args, std::chrono::seconds(300));
}

inline fw::Guid G(const char *Text) { return *fw::Guid::Parse(Text); }

// The name of the small volumes the tests make.
inline const fw::Guid kTestVolume = G("5B5A7A35-3E53-4C1B-9E2A-7C4A4F0E3D21");

// A volume of Size bytes named kTestVolume holding Files (FFS files).
inline fw::Bytes VolumeWith(uint64_t Size, const std::vector<fw::Bytes> &Files) {
  const fw::Bytes Empty = fw::MakeVolume(kTestVolume, Size);
  std::vector<fw::FfsInput> Inputs;
  for (const fw::Bytes &F : Files) Inputs.push_back({"file " + std::to_string(Inputs.size()), F});
  if (Inputs.empty()) return Empty;
  const fw::Tree T = fw::ReadFirmware("test volume", Empty);
  return fw::InsertFiles(T, Empty, Inputs, {kTestVolume, false}).Image;
}

// The checksums of the file at FileAt set again after a test changed it (the
// data checksum only while its size fits the data).
inline void FixFileChecksums(fw::Bytes &V, size_t FileAt) {
  const size_t Size = fw::Get24(V, FileAt + 20);
  if (FileAt + Size <= V.size()) {
    V[FileAt + 17] = static_cast<uint8_t>(-fw::Sum8(fw::ByteView(V).subspan(FileAt + 24, Size - 24)));
  }
  V[FileAt + 16] = fw::FileHeaderChecksum(fw::ByteView(V).subspan(FileAt), 24);
}

// The header checksum of the volume at 0 (a 0x48-byte header) set again.
inline void FixVolumeChecksum(fw::Bytes &V) {
  fw::PutLe(V, 50, 2, 0);
  fw::PutLe(V, 50, 2, static_cast<uint16_t>(-fw::Sum16(fw::ByteView(V).first(0x48))));
}

#define SKIP_WITHOUT_UEFIEXTRACT()                                                   \
  do {                                                                               \
    if (!flashtest::HaveUefiExtract()) DWDXE_SKIP_LOUDLY("UEFIExtract (uefitool-cli) is not installed"); \
  } while (0)

#define SKIP_WITHOUT_FILE(Path)                                                     \
  do {                                                                              \
    if (!std::filesystem::exists(Path)) DWDXE_SKIP_LOUDLY(std::string(Path) + " is not here"); \
  } while (0)

}  // namespace flashtest
