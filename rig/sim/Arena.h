// The identity-mapped arena: one mapping below 4 GiB at a fixed host address,
// so that 32-bit table fields hold real addresses, the platform dereferences
// driver pointers directly, and the emulator maps the same bytes at the same
// guest addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>

namespace sim {

// The arena cannot hand out what was asked: the platform (or the engine) has
// used up its region. what() names the region and its size.
class ArenaExhausted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Arena {
 public:
  static constexpr uint64_t kBase = 0x40000000ull;
  static constexpr uint64_t kSize = 0x10000000ull;  // 256 MiB
  // The platform region holds tables, handles, events and pool; the engine
  // region holds what an engine needs for itself (images, stacks, stubs), so
  // platform addresses do not depend on the engine.
  static constexpr uint64_t kPlatformSize = 0xC000000ull;
  static constexpr uint64_t kEngineBase = kBase + kPlatformSize;

  // The process-wide mapping; only one platform uses it at a time.
  static Arena &Instance();

  // Zeroes everything handed out and starts again from the bottom.
  void Reset();
  uint64_t CarvePlatform(uint64_t Size, uint64_t Align = 16);
  // Whether CarvePlatform can hand out that much now.
  bool CanCarvePlatform(uint64_t Size, uint64_t Align = 16) const;
  uint64_t CarveEngine(uint64_t Size, uint64_t Align = 16);
  bool Contains(uint64_t Address, uint64_t Length = 1) const;
  uint64_t PlatformUsed() const { return PlatformNext - kBase; }

  // The arena's shadow: bytes the driver must not touch (pool headers and
  // red zones, freed pool, the guard after the HOB list), each with what it
  // is. The image engine checks the image's accesses against it; under
  // AddressSanitizer they are poisoned for the host engine's native code too.
  struct Poisoned {
    uint64_t Address;  // the first poisoned byte
    const char *What;  // "freed pool", ...
  };
  void Poison(uint64_t Address, uint64_t Size, const char *What);
  void Unpoison(uint64_t Address, uint64_t Size);
  std::optional<Poisoned> FirstPoisoned(uint64_t Address, uint64_t Size) const;
  bool HasPoison() const { return !Shadow.empty(); }

  template <typename T>
  static T *At(uint64_t Address) {
    return reinterpret_cast<T *>(static_cast<uintptr_t>(Address));
  }
  template <typename T>
  static uint64_t AddressOf(const T *Pointer) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Pointer));
  }

 private:
  Arena();
  uint64_t PlatformNext = kBase;
  uint64_t EngineNext = kEngineBase;
  struct ShadowRange {
    uint64_t End;
    const char *What;
  };
  std::map<uint64_t, ShadowRange> Shadow;  // by first byte; never overlapping
};

}  // namespace sim
