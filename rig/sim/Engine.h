// An engine runs driver code for the platform: the host engine calls a
// host-built module of the driver directly; the image engine executes the
// shipped PE32+ image in an emulated CPU. Both call the same platform services.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "Services.h"

namespace sim {

enum class ImageKind {
  Driver,         // the whole driver
  S3SaveLibOnly,  // another image that carries only the S3 save library
};

struct LoadedImage {
  uint64_t Entry = 0;  // entry point (EFI_IMAGE_ENTRY_POINT)
  uint64_t Base = 0;   // where the image's code and data live
  uint64_t Size = 0;
  std::string Path;
  // The link map that lists the image's symbols (a PE image's, beside it);
  // empty for a host module, which carries its own.
  std::string SymbolMap;
  bool Unloaded = false;  // the core freed it: its entry returned an error
};

class Engine {
 public:
  virtual ~Engine() = default;
  // The value a service table slot holds for `Id`: a host function address on
  // the host engine, a trap stub address on the image engine.
  virtual uint64_t ServiceSlot(ServiceId Id) = 0;
  // Loads a fresh instance of the image (fresh module data every time).
  virtual LoadedImage Load(ImageKind Kind) = 0;
  // Frees a loaded image as the core frees an image whose entry failed:
  // nothing of it may be read, written or run afterwards.
  virtual void Unload(const LoadedImage &Image) = 0;
  // Calls a function of a loaded image with the MS x64 convention and returns RAX.
  virtual uint64_t Call(uint64_t Function, std::initializer_list<uint64_t> Args) = 0;
  // Instructions executed by image code since the last call (0 where not counted).
  virtual uint64_t TakeInstructionCount() { return 0; }
};

class Platform;
// Makes the engine that runs driver code for a platform (rig/engines).
using EngineFactory = std::function<std::unique_ptr<Engine>(Platform &)>;

}  // namespace sim
