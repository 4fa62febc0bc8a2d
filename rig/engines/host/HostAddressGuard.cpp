#include "HostAddressGuard.h"

#include <sys/mman.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/Arena.h"

namespace host {

namespace {

constexpr uint64_t kFloor = 0x10000;  // below it the kernel maps nothing (mmap_min_addr)
constexpr uint64_t kCeiling = 1ull << 32;

std::vector<std::pair<uint64_t, uint64_t>> MappedRanges() {
  std::vector<std::pair<uint64_t, uint64_t>> Ranges;
  std::ifstream Maps("/proc/self/maps");
  std::string Line;
  while (std::getline(Maps, Line)) {
    const size_t Dash = Line.find('-');
    if (Dash == std::string::npos) continue;
    Ranges.emplace_back(std::stoull(Line.substr(0, Dash), nullptr, 16), std::stoull(Line.substr(Dash + 1), nullptr, 16));
  }
  Ranges.emplace_back(sim::Arena::kBase, sim::Arena::kBase + sim::Arena::kSize);
  std::sort(Ranges.begin(), Ranges.end());
  return Ranges;
}

uint64_t Reserve(uint64_t Begin, uint64_t End) {
  if (End <= Begin) return 0;
  void *Want = reinterpret_cast<void *>(Begin);
  void *Got = mmap(Want, End - Begin, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (Got == MAP_FAILED) return 0;
  if (Got != Want) {
    munmap(Got, End - Begin);  // a kernel without MAP_FIXED_NOREPLACE took it as a hint
    return 0;
  }
  return End - Begin;
}

uint64_t GuardOnce() {
  uint64_t Reserved = 0, Next = kFloor;
  for (const auto &[Begin, End] : MappedRanges()) {
    if (Begin >= kCeiling) break;
    Reserved += Reserve(Next, std::min(Begin, kCeiling));
    Next = std::max(Next, End);
  }
  return Reserved + Reserve(Next, kCeiling);
}

}  // namespace

uint64_t GuardLowAddressSpace() {
  static const uint64_t Reserved = GuardOnce();
  return Reserved;
}

}  // namespace host
