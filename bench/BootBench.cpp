// A whole boot of the driver on each engine: platform construction, the
// entry, ready-to-lock and ready-to-boot, with a DSDT that declares the four
// window names. Reports the emulated image's instructions per boot and the
// image's size in bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "engines/image/ImageEngine.h"
#include "engines/host/HostEngine.h"
#include "sim/Platform.h"
#include "binding/Guids.h"

namespace {

// A DSDT whose body is Name (XMWA, 0xFFFFFFFF) ... for the four names.
std::vector<uint8_t> WindowDsdt() {
  std::vector<uint8_t> Table = sim::BuildAcpiTable("DSDT", 36, 2);
  for (const char *Name : {"XMWA", "LENA", "XMWB", "LENB"}) {
    Table.push_back(0x08);
    Table.insert(Table.end(), Name, Name + 4);
    Table.push_back(0x0C);
    Table.insert(Table.end(), 4, 0xFF);
  }
  uint32_t Length = static_cast<uint32_t>(Table.size());
  std::memcpy(&Table[4], &Length, sizeof Length);
  sim::SetAcpiChecksum(Table);
  return Table;
}

void Boot(benchmark::State &State, sim::EngineFactory Factory) {
  const std::vector<uint8_t> Dsdt = WindowDsdt();
  uint64_t Instructions = 0;
  for (auto _ : State) {
    sim::Platform P({}, Factory);
    uint64_t Address = P.GetAcpi().Install(Dsdt, sim::kAcpiDefaultVersionMask);
    P.GetAcpi().InstallFadt({sim::FadtLayout::Acpi20, static_cast<uint32_t>(Address), Address},
                            sim::kAcpiDefaultVersionMask);
    P.LoadImage();
    P.InstallProtocol(binding::kDxeSmmReadyToLockProtocolGuid);
    P.SignalReadyToBoot();
    Instructions = 0;
    for (const sim::PhaseCount &Phase : P.Phases()) Instructions += Phase.Instructions;
    benchmark::DoNotOptimize(Instructions);
  }
  State.counters["image_instructions"] = static_cast<double>(Instructions);
}

// The image engine's boot also shows the size of the image it ran.
void ImageBytes(benchmark::State &State) {
  const std::string Image = sim::ImagePaths::Shipped().Driver;
  if (Image.empty()) return State.SkipWithError("configured without the image build");
  State.counters["image_bytes"] = static_cast<double>(std::filesystem::file_size(Image));
}

void BM_BootHost(benchmark::State &State) { Boot(State, host::HostEngineFactory()); }
void BM_BootImage(benchmark::State &State) {
  Boot(State, image::ImageEngineFactory());
  ImageBytes(State);
}

BENCHMARK(BM_BootHost)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BootImage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
