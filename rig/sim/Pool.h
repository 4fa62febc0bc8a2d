// Pool memory in the arena: every buffer recorded with its pool type, misuse
// answered as the DXE core does and recorded. Freed buffers are never handed
// out again, so a use after free shows, unless reuse is switched on: then a
// freed buffer goes back to a list of its pool type and size class, and the
// next allocation of that type and class gets it, last freed first, as the
// core's pool does.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "uefi/UefiSpec.h"

namespace sim {

class Platform;

struct PoolBlock {
  uint64_t Address;
  uint64_t Size;
  uint32_t Type;
  bool Freed;
  uint64_t Capacity = 0;  // bytes the buffer may grow to when it is handed out again
};

class Pool {
 public:
  explicit Pool(Platform &Owner) : P(Owner) {}

  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS FreePool(VOID *Buffer);
  VOID CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
  VOID SetMem(VOID *Buffer, UINTN Size, UINT8 Value);

  // Makes the n-th allocation (1-based; 0 = every one) of a pool type fail
  // with EFI_OUT_OF_RESOURCES.
  void FailAllocation(uint32_t PoolType, unsigned Nth = 0);
  void SetBudget(uint64_t Bytes) { Budget = Bytes; }
  void SetReuse(bool On) { Reuse = On; }
  const PoolBlock *Find(uint64_t Address) const;
  std::vector<PoolBlock> Blocks() const;

 private:
  Platform &P;
  uint64_t Budget = 64ull << 20;
  uint64_t InUse = 0;
  std::map<uint64_t, PoolBlock> Table;
  std::map<uint32_t, unsigned> AllocationsOfType;
  std::vector<std::pair<uint32_t, unsigned>> Failures;
  bool Reuse = false;
  std::map<std::pair<uint32_t, uint64_t>, std::vector<uint64_t>> FreeLists;  // by type and capacity

  uint64_t Carve(uint64_t Size, uint64_t Capacity);
  bool TakeFreed(uint32_t Type, uint64_t Size, uint64_t Capacity, uint64_t *Address);
};

}  // namespace sim
