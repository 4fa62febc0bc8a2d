// The image engine: runs the shipped PE32+ images in the emulated CPU against
// the simulated platform. Every table slot is a trap stub that enters
// Platform::Dispatch; callbacks from the platform re-enter the CPU; the
// machine's instructions and device registers go to the platform's Machine.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/Engine.h"
#include "sim/Platform.h"
#include "EmuCpu.h"
#include "sim/ImagePaths.h"
#include "MachineBridge.h"
#include "support/PeImage.h"

namespace image {

// DeviceWindowDxe.efi and KelS3SaveLibImage.efi.
struct ImagePaths : sim::ImagePaths {
  // The driver given in its place may also be an EFI application.
  bool DriverMayBeApplication = false;
  // The images of this build; DWDXE_IMAGE_DIR names another directory.
  static ImagePaths Default();
};

// The device register page the image reaches through the MMIO bus.
inline constexpr uint64_t kDevicePage = 0xF0000000ull;
inline constexpr uint64_t kDevicePageSize = 0x1000;

class ImageEngine final : public sim::Engine {
 public:
  ImageEngine(sim::Platform &Owner, ImagePaths Images);

  uint64_t ServiceSlot(sim::ServiceId Id) override;
  sim::LoadedImage Load(sim::ImageKind Kind) override;
  void Unload(const sim::LoadedImage &Image) override;
  uint64_t Call(uint64_t Function, std::initializer_list<uint64_t> Args) override;
  uint64_t TakeInstructionCount() override;

  // The CPU itself, for tests that run their own code beside the image's.
  EmuCpu &Cpu() { return Processor; }

 private:
  struct ImageFile {
    std::string Path;
    std::vector<uint8_t> Bytes;
    support::PeImage Headers;
  };
  static CpuOptions Options(sim::Platform &Owner);
  static sim::DriverFault AsDriverFault(const CpuFault &Fault);
  const ImageFile &FileFor(sim::ImageKind Kind);

  sim::Platform &P;
  ImagePaths Paths;
  MachineBridge Bridge;
  EmuCpu Processor;
  std::map<sim::ImageKind, ImageFile> Files;
};

std::unique_ptr<sim::Engine> MakeImageEngine(sim::Platform &P, ImagePaths Paths = ImagePaths::Default());
sim::EngineFactory ImageEngineFactory(ImagePaths Paths = ImagePaths::Default());

}  // namespace image
