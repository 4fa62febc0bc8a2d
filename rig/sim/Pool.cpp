#include "Pool.h"

#include <cstring>

#include "Arena.h"
#include "Platform.h"

namespace sim {

namespace {
constexpr uint64_t kRedZone = 32;  // poisoned bytes behind every buffer
constexpr uint64_t kPoolHeader = 8;  // the bytes before a buffer, also poisoned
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
  unsigned Count = ++AllocationsOfType[Type];
  for (const auto &[FailType, Nth] : Failures) {
    if (FailType == Type && (Nth == 0 || Nth == Count)) return EFI_OUT_OF_RESOURCES;
  }
  if (Size > kMaxPoolSize || InUse > Budget || Size > Budget - InUse ||
      !P.GetArena().CanCarvePlatform(kPoolHeader + Size + kRedZone, 16)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The core's pool header puts buffers 8 bytes past a 16-byte boundary: a
  // driver that needs more than the 8-byte alignment it is promised shows.
  uint64_t Address = P.GetArena().CarvePlatform(kPoolHeader + Size + kRedZone, 16) + kPoolHeader;
  P.GetArena().Poison(Address - kPoolHeader, kPoolHeader, "a pool header");
  P.GetArena().Poison(Address + Size, kRedZone, "a pool red zone");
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
  P.GetArena().Poison(Address, It->second.Size, "freed pool");
  return EFI_SUCCESS;
}

// The core copies and fills what it is handed; NULL would fault it. The model
// refuses NULL with a fault of the caller rather than fault itself.
VOID Pool::CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  if (Length != 0 && (Destination == nullptr || Source == nullptr)) {
    P.Log().AddFault("CopyMem", "copy through a NULL pointer");
    return;
  }
  std::memmove(Destination, Source, Length);
}

VOID Pool::SetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  if (Size != 0 && Buffer == nullptr) {
    P.Log().AddFault("SetMem", "fill through a NULL pointer");
    return;
  }
  std::memset(Buffer, Value, Size);
}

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
