/*
 * Loads PE images into the platform's arena and runs them on the emulated CPU. Load takes the
 * parsed file from a cache, places a copy at a freshly carved base and declares its code ranges to
 * the CPU; after that Call can enter it. Service calls of the image come back through the stubs
 * into Platform::Dispatch, and a CpuFault leaves Call as a sim::DriverFault. Unload poisons the
 * image's range but leaves it mapped, so a late access is reported with its cause.
 */
#include "ImageEngine.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "support/Files.h"
#include "support/LinkMap.h"

namespace image {
namespace {

constexpr size_t kStackSize = 1 << 20;
constexpr uint8_t kFreedPageFill = 0xAF;

std::vector<uint8_t> ReadBytes(const std::string &Path) {
  if (Path.empty()) throw std::runtime_error("image engine: this build has no image to load");
  std::optional<std::vector<uint8_t>> Bytes = support::ReadFileBytes(Path);
  if (!Bytes) throw std::runtime_error("image engine: cannot read " + Path);
  return std::move(*Bytes);
}

}  // namespace

// Members are built in declaration order, so Bridge exists before Processor binds to it. The
// engine and the callbacks in Options keep references to Owner, which must outlive the engine.
ImageEngine::ImageEngine(sim::Platform &Owner, ImagePaths Images)
    : P(Owner),
      Paths(std::move(Images)),
      Bridge(Owner.GetMachine()),
      Processor(Bridge, [this](uint32_t Id, const uint64_t *Args) { return P.Dispatch(static_cast<sim::ServiceId>(Id), Args); },
                Options(Owner)) {
  // One mapping serves the image copies and also the CPU's stack and stubs, because Options carves
  // those from the same arena.
  Processor.MapIdentity(sim::Arena::kBase, sim::Arena::kSize);
  Processor.MapMmio(kDevicePage, kDevicePageSize);
}

uint64_t ImageEngine::ServiceSlot(sim::ServiceId Id) { return Processor.ServiceStub(static_cast<uint32_t>(Id)); }

sim::LoadedImage ImageEngine::Load(sim::ImageKind Kind) {
  const ImageFile &File = FileFor(Kind);
  uint64_t Base = P.GetArena().CarveEngine(File.Headers.SizeOfImage, PageSize);
  std::span<uint8_t> Memory(sim::Arena::At<uint8_t>(Base), File.Headers.SizeOfImage);
  // The copy is placed for the address it already has in host memory, since guest and host
  // addresses are the same.
  auto Placed = support::PlacePeImage(File.Headers, File.Bytes, Memory, Base);
  if (!Placed) throw std::runtime_error("image engine: " + File.Path + ": " + Placed.Message());
  // Execution outside declared code is a fault, so without this step the first call into the image
  // would end at once.
  for (const support::AddressRange &Code : Placed->Code) Processor.AddCode(Code);
  return {Placed->Entry, Placed->Base, Placed->Size, File.Path, support::LinkMapOf(File.Path)};
}

// The core clears freed pages (0xAF, as a debug build of the core does), so a
// pointer left into the image reads garbage, as it would on a real machine;
// the shadow makes every later access to them a fault.
void ImageEngine::Unload(const sim::LoadedImage &Image) {
  std::memset(sim::Arena::At<void>(Image.Base), kFreedPageFill, Image.Size);
  P.GetArena().Poison(Image.Base, Image.Size, "an unloaded image");
  // The standing shadow window set in Options ends at kEngineBase; this adds the image's own range
  // to the checked accesses.
  Processor.WatchShadow(Image.Base, Image.Size);
}

uint64_t ImageEngine::Call(uint64_t Function, std::initializer_list<uint64_t> Args) {
  try {
    return Processor.Call(Function, std::span<const uint64_t>(Args.begin(), Args.size()));
  } catch (const CpuFault &Fault) {
    // Only CPU faults are translated; other exceptions, such as one thrown by a service handler,
    // are not caught here.
    throw AsDriverFault(Fault);
  }
}

sim::DriverFault ImageEngine::AsDriverFault(const CpuFault &Fault) {
  sim::DriverFault Out;
  Out.Rip = Fault.Rip;
  Out.Detail = Fault.what();
  switch (Fault.Access) {
    case CpuAccess::Read: Out.Access = sim::FaultAccess::Read; break;
    case CpuAccess::Write: Out.Access = sim::FaultAccess::Write; break;
    case CpuAccess::Fetch: Out.Access = sim::FaultAccess::Fetch; break;
    case CpuAccess::None: Out.Access = sim::FaultAccess::Instruction; break;
  }
  // An instruction fault touched no memory, so Address keeps its default and Rip alone tells the
  // place.
  if (Fault.Access != CpuAccess::None) Out.Address = Fault.Address;
  return Out;
}

uint64_t ImageEngine::TakeInstructionCount() { return Processor.TakeInstructionCount(); }

CpuOptions ImageEngine::Options(sim::Platform &Owner) {
  CpuOptions O;
  O.Carve = [&Owner](uint64_t Size) { return Owner.GetArena().CarveEngine(Size, PageSize); };
  O.ServiceCount = static_cast<uint32_t>(sim::kServiceCount);
  O.ServiceArguments = sim::kMaxServiceArgs;
  O.StackSize = kStackSize;
  // Asked about accesses in the shadow window: null lets the access pass, a name ends the run and
  // says what the bytes were.
  O.Shadow = [&Owner](uint64_t Address, uint64_t Size) -> const char * {
    auto Poisoned = Owner.GetArena().FirstPoisoned(Address, Size);
    return Poisoned ? Poisoned->What : nullptr;
  };
  O.ShadowBegin = sim::Arena::kBase;
  O.ShadowEnd = sim::Arena::kEngineBase;
  O.ExceptionHandler = [&Owner](uint64_t Vector) { return Owner.GetInterruptHandlers().HandlerFor(Vector); };
  // The installed tables' total length raises the instruction limit. With the default 64
  // instructions per byte, 100,000 bytes of tables add 6,400,000 to the base of 200,000,000.
  O.DataBytes = [&Owner] {
    uint64_t Bytes = 0;
    for (const sim::InstalledAcpiTable &Table : Owner.GetAcpi().Tables()) Bytes += Table.Length;
    return Bytes;
  };
  return O;
}

// Each file is read and checked once; every load places a fresh copy.
const ImageEngine::ImageFile &ImageEngine::FileFor(sim::ImageKind Kind) {
  auto It = Files.find(Kind);
  if (It != Files.end()) return It->second;
  std::string Path = Kind == sim::ImageKind::Driver ? Paths.Driver : Paths.S3SaveLibOnly;
  std::vector<uint8_t> Bytes = ReadBytes(Path);
  // An application is accepted only in the driver's place and only when the paths allow it; the
  // other image kind never gets this leave.
  auto Parsed = support::ParsePeImage(Bytes, Kind == sim::ImageKind::Driver && Paths.DriverMayBeApplication);
  if (!Parsed) throw std::runtime_error("image engine: " + Path + ": " + Parsed.Message());
  // A file enters the map only after it was read and parsed, so a failed attempt is tried again on
  // the next load. References into a std::map survive later insertions, so the returned one stays
  // valid.
  return Files.emplace(Kind, ImageFile{Path, std::move(Bytes), std::move(Parsed).Value()}).first->second;
}

ImagePaths ImagePaths::Default() { return {sim::ImagePaths::Shipped()}; }

std::unique_ptr<sim::Engine> MakeImageEngine(sim::Platform &P, ImagePaths Paths) {
  return std::make_unique<ImageEngine>(P, std::move(Paths));
}

sim::EngineFactory ImageEngineFactory(ImagePaths Paths) {
  // The paths are captured by value, so the factory can outlive its argument and make several
  // engines.
  return [Paths](sim::Platform &P) { return MakeImageEngine(P, Paths); };
}

}  // namespace image
