// The CPU architectural protocol's interrupt and exception handlers, as
// OVMF's CPU driver keeps them: one handler per vector of the 256 the
// processor has, registered and unregistered by RegisterInterruptHandler. The
// image engine delivers a processor exception of the image to the handler of
// its vector; the host engine delivers none (docs/architecture.md).
#pragma once

#include <array>
#include <cstdint>

#include "uefi/UefiBaseType.h"

namespace sim {

class InterruptHandlers {
 public:
  static constexpr unsigned kVectors = 256;

  // EFI_SUCCESS: registered, or unregistered with a NULL handler;
  // EFI_ALREADY_STARTED: the vector has one already; EFI_INVALID_PARAMETER:
  // NULL for a vector that has none; EFI_UNSUPPORTED: no such vector.
  EFI_STATUS RegisterInterruptHandler(VOID *This, INTN InterruptType, UINT64 InterruptHandler);
  // The handler of a vector, 0 when it has none.
  uint64_t HandlerFor(uint64_t Vector) const { return Vector < kVectors ? Handlers[Vector] : 0; }

 private:
  std::array<uint64_t, kVectors> Handlers{};
};

}  // namespace sim
