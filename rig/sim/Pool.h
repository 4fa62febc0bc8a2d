// Pool memory in the arena: every buffer recorded with its pool type, freed
// buffers never reused, misuse answered as the DXE core does and recorded.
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
  const PoolBlock *Find(uint64_t Address) const;
  std::vector<PoolBlock> Blocks() const;

 private:
  Platform &P;
  uint64_t Budget = 64ull << 20;
  uint64_t InUse = 0;
  std::map<uint64_t, PoolBlock> Table;
  std::map<uint32_t, unsigned> AllocationsOfType;
  std::vector<std::pair<uint32_t, unsigned>> Failures;
};

}  // namespace sim
