// Marks arena bytes the driver must not touch (pool red zones, freed
// buffers, guards behind tables) when built with AddressSanitizer.
#pragma once

#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DWDXE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define DWDXE_ASAN 1
#endif
#ifdef DWDXE_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace sim {

inline void PoisonArena(uint64_t Address, uint64_t Size) {
#ifdef DWDXE_ASAN
  __asan_poison_memory_region(reinterpret_cast<void *>(static_cast<uintptr_t>(Address)), Size);
#else
  (void)Address;
  (void)Size;
#endif
}

inline void UnpoisonArena(uint64_t Address, uint64_t Size) {
#ifdef DWDXE_ASAN
  __asan_unpoison_memory_region(reinterpret_cast<void *>(static_cast<uintptr_t>(Address)), Size);
#else
  (void)Address;
  (void)Size;
#endif
}

}  // namespace sim
