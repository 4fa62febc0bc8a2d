// Host memory below 2 GiB whose host address is also its guest address, so
// the platform model and the emulated CPU see the same bytes at the same
// pointer (the CPU's stack, the service stubs, test images).
#pragma once

#include <cstddef>
#include <cstdint>

namespace image {

class IdentityMemory {
 public:
  // `Size` is rounded up to whole pages; the memory starts zeroed.
  explicit IdentityMemory(size_t Size);
  ~IdentityMemory();
  IdentityMemory(const IdentityMemory &) = delete;
  IdentityMemory &operator=(const IdentityMemory &) = delete;
  IdentityMemory(IdentityMemory &&Other) noexcept;
  IdentityMemory &operator=(IdentityMemory &&Other) noexcept;

  uint64_t Address() const { return reinterpret_cast<uint64_t>(Base); }
  uint8_t *Data() const { return static_cast<uint8_t *>(Base); }
  size_t Size() const { return Length; }

 private:
  void *Base = nullptr;
  size_t Length = 0;
};

inline constexpr uint64_t PageSize = 0x1000;
inline constexpr uint64_t PageRoundUp(uint64_t Value) { return (Value + PageSize - 1) & ~(PageSize - 1); }

}  // namespace image
