/*
 * Reserves the unmapped gaps between 64 KiB and 4 GiB with inaccessible mappings. The first guard
 * reads the process's map and fills the gaps; later guards only raise a count, and the last one to
 * go unmaps what was recorded. Count and list are shared by the whole process, and each access to
 * them takes the same mutex.
 */
#include "HostAddressGuard.h"

#include <sys/mman.h>

#include <algorithm>
#include <fstream>
#include <mutex>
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
  // The arena is listed whether or not it is mapped yet, so its range is never reserved. It is
  // appended last, which is why the sort must follow.
  Ranges.emplace_back(sim::Arena::kBase, sim::Arena::kBase + sim::Arena::kSize);
  std::sort(Ranges.begin(), Ranges.end());
  return Ranges;
}

// The process's guards: how many live, and the ranges the first one reserved.
struct Guards {
  std::mutex Lock;
  unsigned Holders = 0;
  std::vector<std::pair<uint64_t, uint64_t>> Reservations;  // begin, end
  uint64_t Reserved = 0;
};

Guards &TheGuards() {
  static Guards Instance;
  return Instance;
}

void Reserve(uint64_t Begin, uint64_t End, Guards &G) {
  if (End <= Begin) return;
  void *Want = reinterpret_cast<void *>(Begin);
  // PROT_NONE makes each access fault, and MAP_NORESERVE keeps gigabytes of reservation from
  // counting as committed memory. A range that cannot be had is skipped and stays out of Reserved.
  void *Got = mmap(Want, End - Begin, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (Got == MAP_FAILED) return;
  if (Got != Want) {
    munmap(Got, End - Begin);  // a kernel without MAP_FIXED_NOREPLACE took it as a hint
    return;
  }
  G.Reservations.emplace_back(Begin, End);
  G.Reserved += End - Begin;
}

void ReserveFreeLowMemory(Guards &G) {
  uint64_t Next = kFloor;
  for (const auto &[Begin, End] : MappedRanges()) {
    if (Begin >= kCeiling) break;
    Reserve(Next, std::min(Begin, kCeiling), G);
    // Ranges can overlap, as the arena's may with the map's own entries, so Next must not move
    // back. With one range 0x400000 to 0x500000, the gaps are 0x10000 to 0x400000 and 0x500000 to
    // the ceiling.
    Next = std::max(Next, End);
  }
  Reserve(Next, kCeiling, G);
}

}  // namespace

LowAddressGuard::LowAddressGuard() {
  Guards &G = TheGuards();
  const std::lock_guard<std::mutex> Hold(G.Lock);
  if (G.Holders++ == 0) ReserveFreeLowMemory(G);
}

LowAddressGuard::~LowAddressGuard() {
  Guards &G = TheGuards();
  const std::lock_guard<std::mutex> Hold(G.Lock);
  if (--G.Holders != 0) return;
  for (const auto &[Begin, End] : G.Reservations) munmap(reinterpret_cast<void *>(Begin), End - Begin);
  G.Reservations.clear();
  G.Reserved = 0;
}

uint64_t LowAddressGuard::Reserved() const {
  Guards &G = TheGuards();
  const std::lock_guard<std::mutex> Hold(G.Lock);
  return G.Reserved;
}

}  // namespace host
