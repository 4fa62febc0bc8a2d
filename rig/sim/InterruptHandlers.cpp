/*
 * Keeps one slot per vector, with 0 meaning free: a handler goes only into a free slot and NULL
 * only into a used one, so replacing a handler takes two calls.
 */
#include "InterruptHandlers.h"

#include "binding/Status.h"

namespace sim {

EFI_STATUS InterruptHandlers::RegisterInterruptHandler(VOID *, INTN InterruptType, UINT64 InterruptHandler) {
  if (InterruptType < 0 || static_cast<uint64_t>(InterruptType) >= kVectors) return status::kUnsupported;
  uint64_t &Slot = Handlers[static_cast<size_t>(InterruptType)];
  if (InterruptHandler == 0 && Slot == 0) return status::kInvalidParameter;
  if (InterruptHandler != 0 && Slot != 0) return status::kAlreadyStarted;
  Slot = InterruptHandler;
  return status::kSuccess;
}

}  // namespace sim
