/*
 * Hands out pool buffers carved from the platform's arena and judges each free. A request passes
 * the type check, the planned failures and the budget before its block is entered in Table under
 * its address. A free marks the entry and keeps it, so a second free can be told from a pointer
 * that was never a buffer. InUse sums the unfreed sizes, red zones left out.
 */
#include "Pool.h"

#include <cstring>

#include "Arena.h"
#include "AsanPoison.h"
#include "Platform.h"

namespace sim {

namespace {
constexpr uint64_t kRedZone = 32;  // poisoned bytes behind every buffer
// The largest size let through, 2^64 - 47, plus the red zone gives 2^64 - 15, so the sum passed to
// the arena cannot wrap.
constexpr uint64_t kMaxPoolSize = ~0ull - 46;

bool IsValidPoolType(uint32_t Type) {
  if (Type >= 0x10 && Type <= 0x6FFFFFFF) return false;
  return Type != EfiConventionalMemory && Type != EfiPersistentMemory && Type != EfiUnacceptedMemoryType;
}
}  // namespace

void Pool::FailAllocation(uint32_t PoolType, unsigned Nth) { Failures.emplace_back(PoolType, Nth); }

EFI_STATUS Pool::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  uint32_t Type = static_cast<uint32_t>(PoolType);
  if (!IsValidPoolType(Type) || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // Counted before any refusal below, so failed requests use up a number too; Nth 0 fails every
  // request of the type.
  unsigned Count = ++AllocationsOfType[Type];
  for (const auto &[FailType, Nth] : Failures) {
    if (FailType == Type && (Nth == 0 || Nth == Count)) return EFI_OUT_OF_RESOURCES;
  }
  if (Size > kMaxPoolSize || Size > Budget - InUse) return EFI_OUT_OF_RESOURCES;
  uint64_t Address = P.GetArena().CarvePlatform(Size + kRedZone, 16);
  PoisonArena(Address + Size, kRedZone);
  InUse += Size;
  Table[Address] = {Address, Size, Type, false};
  *Buffer = Arena::At<void>(Address);
  return EFI_SUCCESS;
}

EFI_STATUS Pool::FreePool(VOID *Buffer) {
  uint64_t Address = Arena::AddressOf(Buffer);
  auto It = Table.find(Address);
  if (Buffer == nullptr || It == Table.end() || It->second.Freed) {
    const char *What = Buffer == nullptr                ? "free of NULL"
                       : It == Table.end()              ? "free of a pointer that is no pool buffer"
                                                        : "buffer freed twice";
    P.Log().AddFault("FreePool", What);
    return EFI_INVALID_PARAMETER;
  }
  It->second.Freed = true;
  InUse -= It->second.Size;
  PoisonArena(Address, It->second.Size);
  return EFI_SUCCESS;
}

VOID Pool::CopyMem(VOID *Destination, const VOID *Source, UINTN Length) { std::memmove(Destination, Source, Length); }

VOID Pool::SetMem(VOID *Buffer, UINTN Size, UINT8 Value) { std::memset(Buffer, Value, Size); }

// Steps back from the first block above Address. A block at 0x1000 of 0x20 bytes holds 0x101F but
// not 0x1020; an empty one answers to its own address, and freed blocks are still found.
const PoolBlock *Pool::Find(uint64_t Address) const {
  auto It = Table.upper_bound(Address);
  if (It == Table.begin()) return nullptr;
  --It;
  const PoolBlock &Block = It->second;
  return Address - Block.Address < (Block.Size == 0 ? 1 : Block.Size) ? &Block : nullptr;
}

std::vector<PoolBlock> Pool::Blocks() const {
  std::vector<PoolBlock> Result;
  for (const auto &[Address, Block] : Table) Result.push_back(Block);
  return Result;
}

}  // namespace sim
