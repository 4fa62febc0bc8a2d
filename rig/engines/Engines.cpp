/*
 * Keeps one constant row per engine and answers the lookups over it: by id, by name, the default,
 * and the name lists for messages and scenarios. Build switches choose the functions that go into
 * the rows, so an engine left out of the build still has its row, with Built and Ready returning
 * false and null where its boot would be. Callers have to ask Built or Ready before they call
 * through Boot, and test PlatformEngine for null.
 */
#include "Engines.h"

#include <filesystem>

#include "engines/host/HostEngine.h"
#ifdef DXESIM_HAVE_IMAGE_ENGINE
#include "engines/image/ImageEngine.h"
#endif

namespace engines {

namespace {

using PlatformEngineFn = sim::EngineFactory (*)(const std::optional<std::string> &);
using BootFn = BootResult (*)(const EngineInfo &, const BootRequest &);

bool Yes() { return true; }
// With both optional engines built, no row refers to this function, hence the attribute against
// the unused warning.
[[maybe_unused]] bool No() { return false; }

// The driver argument has no name because it is ignored here; the host row says so with
// LoadsOtherDrivers = false.
sim::EngineFactory HostModules(const std::optional<std::string> &) { return host::HostEngineFactory(); }

// What this build has of the engines that need more than the host.
#ifdef DXESIM_HAVE_IMAGE_ENGINE
bool ImagesBuilt() {
  // The files are looked up on each call, so the answer can change while the process runs, for
  // instance once the images have been built.
  const image::ImagePaths Paths = image::ImagePaths::Default();
  return std::filesystem::is_regular_file(Paths.Driver) && std::filesystem::is_regular_file(Paths.S3SaveLibOnly);
}

sim::EngineFactory ShippedImages(const std::optional<std::string> &Driver) {
  image::ImagePaths Paths = image::ImagePaths::Default();
  // Only the driver's path is replaced; the S3SaveLibOnly image stays the default one. The flag
  // goes with the replacement alone, so the default driver is loaded without it.
  if (Driver) {
    Paths.Driver = *Driver;
    Paths.DriverMayBeApplication = true;
  }
  return image::ImageEngineFactory(Paths);
}

constexpr bool (*kImageBuilt)() = Yes;
constexpr bool (*kImageReady)() = ImagesBuilt;
constexpr PlatformEngineFn kImageEngine = ShippedImages;
constexpr BootFn kImageBoot = BootOnPlatform;
#else
constexpr bool (*kImageBuilt)() = No;
constexpr bool (*kImageReady)() = No;
constexpr PlatformEngineFn kImageEngine = nullptr;
constexpr BootFn kImageBoot = nullptr;
#endif
#ifdef DXESIM_HAVE_OVMF_ENGINE
constexpr bool (*kOvmfBuilt)() = Yes;
constexpr BootFn kOvmfBoot = BootOnOvmfEngine;
#else
constexpr bool (*kOvmfBuilt)() = No;
constexpr BootFn kOvmfBoot = nullptr;
#endif

constexpr EngineInfo kEngines[] = {
    {.Id = EngineId::Host,
     .Name = "host",
     .Label = "Host",
     .ScenarioNames = true,
     .Built = Yes,
     .Ready = Yes,
     .CountsInstructions = false,
     .NoTrace = nullptr,
     .BootsOs = false,
     .LoadsOtherDrivers = false,
     .PlatformEngine = HostModules,
     .Boot = BootOnPlatform},
    {.Id = EngineId::Image,
     .Name = "image",
     .Label = "Image",
     .ScenarioNames = true,
     .Built = kImageBuilt,
     .Ready = kImageReady,
     .CountsInstructions = true,
     .NoTrace = nullptr,
     .BootsOs = false,
     .LoadsOtherDrivers = true,
     .PlatformEngine = kImageEngine,
     .Boot = kImageBoot},
    {.Id = EngineId::Ovmf,
     .Name = "ovmf",
     .Label = "Ovmf",
     .ScenarioNames = false,
     .Built = kOvmfBuilt,
     .Ready = kOvmfBuilt,
     .CountsInstructions = false,
     .NoTrace = nullptr,
     .BootsOs = true,
     .LoadsOtherDrivers = false,
     .PlatformEngine = nullptr,
     .Boot = kOvmfBoot},
};

// EngineFor uses the id as an index, so row N must hold the id with value N. The count is tied to
// Ovmf as the last id (2 + 1 = 3 rows); an id added after it has to take its place here.
constexpr bool OneRowPerEngineInIdOrder() {
  for (size_t Index = 0; Index < std::size(kEngines); Index++) {
    if (static_cast<size_t>(kEngines[Index].Id) != Index) return false;
  }
  return std::size(kEngines) == static_cast<size_t>(EngineId::Ovmf) + 1;
}
static_assert(OneRowPerEngineInIdOrder(), "the table has one row per EngineId, in its order");

}  // namespace

std::span<const EngineInfo> AllEngines() { return kEngines; }

const EngineInfo &EngineFor(EngineId Id) { return kEngines[static_cast<size_t>(Id)]; }

// The match is exact and case-sensitive. An unknown name gives null, which the caller has to
// handle.
const EngineInfo *FindEngine(std::string_view Name) {
  for (const EngineInfo &Engine : kEngines) {
    if (Name == Engine.Name) return &Engine;
  }
  return nullptr;
}

// The host row's Ready is Yes, so the fallback needs no check of its own.
const EngineInfo &DefaultEngine() {
  const EngineInfo &Image = EngineFor(EngineId::Image);
  return Image.Ready() ? Image : EngineFor(EngineId::Host);
}

std::string EngineNamesInWords() {
  std::string Words;
  for (size_t Index = 0; Index < std::size(kEngines); Index++) {
    // With three rows, index 1 is preceded by a comma and index 2, the last, by the word "or";
    // index 0 gets no separator.
    if (Index > 0) Words += Index + 1 == std::size(kEngines) ? " or " : ", ";
    Words += std::string("'") + kEngines[Index].Name + "'";
  }
  return Words;
}

// The views point at string literals in the table, so they stay valid after the call.
std::vector<std::string_view> ScenarioEngineNames() {
  std::vector<std::string_view> Names;
  for (const EngineInfo &Engine : kEngines) {
    if (Engine.ScenarioNames) Names.push_back(Engine.Name);
  }
  return Names;
}

}  // namespace engines
