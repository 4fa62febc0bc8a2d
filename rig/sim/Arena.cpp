/*
 * Maps one fixed address range and hands it out from two regions, each with a pointer that only
 * moves up until Reset. Single blocks are never given back. Beside the memory it keeps a map of
 * poisoned ranges, which Poison and Unpoison keep free of overlaps so that FirstPoisoned needs to
 * look only at the neighbours of an address.
 */
#include "Arena.h"

#include <sys/mman.h>

#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

#include "AsanPoison.h"

namespace sim {

namespace {
// Align must be a power of two for the mask to work: 0x40000011 aligned to 16 gives 0x40000020.
uint64_t AlignUp(uint64_t Value, uint64_t Align) { return (Value + Align - 1) & ~(Align - 1); }
}  // namespace

Arena::Arena() {
  void *Mapped = mmap(reinterpret_cast<void *>(kBase), kSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  // A kernel that does not know MAP_FIXED_NOREPLACE treats the address as a hint and may map
  // elsewhere, so the result is compared too.
  if (Mapped == MAP_FAILED || reinterpret_cast<uint64_t>(Mapped) != kBase) {
    throw std::runtime_error("cannot map the platform arena at 0x" + std::to_string(kBase) + ": " +
                             std::strerror(errno));
  }
}

Arena &Arena::Instance() {
  static Arena Mapping;
  return Mapping;
}

void Arena::Reset() {
  // Dropping the pages gives zero-filled memory on the next touch.
  madvise(reinterpret_cast<void *>(kBase), kSize, MADV_DONTNEED);
  // The pool poisons red zones and freed buffers; a new platform starts clean.
  UnpoisonArena(kBase, kSize);
  Shadow.clear();
  PlatformNext = kBase;
  EngineNext = kEngineBase;
}

uint64_t Arena::CarvePlatform(uint64_t Size, uint64_t Align) {
  uint64_t Start = AlignUp(PlatformNext, Align);
  // Comparing with the room left, not with Start + Size, keeps a huge Size from wrapping around.
  if (Size > kEngineBase - Start) {
    throw ArenaExhausted("the platform's memory is exhausted (its region of the arena holds " +
                         std::to_string(kPlatformSize >> 20) + " MiB)");
  }
  PlatformNext = Start + Size;
  return Start;
}

bool Arena::CanCarvePlatform(uint64_t Size, uint64_t Align) const {
  return Size <= kEngineBase - AlignUp(PlatformNext, Align);
}

uint64_t Arena::CarveEngine(uint64_t Size, uint64_t Align) {
  uint64_t Start = AlignUp(EngineNext, Align);
  if (Size > kBase + kSize - Start) {
    throw ArenaExhausted("the engine's memory for images and stacks is exhausted (its region of the arena holds " +
                         std::to_string((kSize - kPlatformSize) >> 20) + " MiB)");
  }
  EngineNext = Start + Size;
  return Start;
}

bool Arena::Contains(uint64_t Address, uint64_t Length) const {
  // Subtracting on both sides avoids overflow: 8 bytes starting 4 before the end fail, as kSize -
  // 4 exceeds kSize - 8.
  return Address >= kBase && Length <= kSize && Address - kBase <= kSize - Length;
}

void Arena::Poison(uint64_t Address, uint64_t Size, const char *What) {
  if (Size == 0) return;
  // Older ranges are cut away first, so the map stays free of overlaps and the newest label wins.
  Unpoison(Address, Size);
  Shadow[Address] = {Address + Size, What};
  PoisonArena(Address, Size);
}

void Arena::Unpoison(uint64_t Address, uint64_t Size) {
  if (Size == 0) return;
  const uint64_t End = Address + Size;
  auto It = Shadow.lower_bound(Address);
  // The range before may start below Address and still reach into the span.
  if (It != Shadow.begin() && std::prev(It)->second.End > Address) --It;
  while (It != Shadow.end() && It->first < End) {
    const uint64_t Begin = It->first;
    const ShadowRange Range = It->second;
    It = Shadow.erase(It);
    // What sticks out on either side keeps its label: clearing 0x140 to 0x180 in a range 0x100 to
    // 0x200 leaves 0x100 to 0x140 and 0x180 to 0x200.
    if (Begin < Address) Shadow[Begin] = {Address, Range.What};
    if (Range.End > End) It = Shadow.emplace(End, ShadowRange{Range.End, Range.What}).first;
  }
  UnpoisonArena(Address, Size);
}

std::optional<Arena::Poisoned> Arena::FirstPoisoned(uint64_t Address, uint64_t Size) const {
  if (Size == 0 || Shadow.empty()) return std::nullopt;
  auto It = Shadow.upper_bound(Address);
  // A range that already covers Address is reported at Address, not at its own start.
  if (It != Shadow.begin() && std::prev(It)->second.End > Address) return Poisoned{Address, std::prev(It)->second.What};
  if (It != Shadow.end() && It->first - Address < Size) return Poisoned{It->first, It->second.What};
  return std::nullopt;
}

}  // namespace sim
