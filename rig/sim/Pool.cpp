#include "Pool.h"

#include <algorithm>
#include <cstring>

#include "Arena.h"
#include "Platform.h"
#include "binding/Status.h"

namespace sim {

namespace {
constexpr uint64_t kRedZone = 32;  // poisoned bytes behind every buffer
constexpr uint64_t kPoolHeader = 8;  // the bytes before a buffer, also poisoned
constexpr uint64_t kMaxPoolSize = ~0ull - 46;

// Every UEFI memory type up to EfiUnacceptedMemoryType and the OEM and OS
// reserved ranges (0x70000000 and up), except free memory: conventional and
// persistent memory are no pool.
// The core's pool size classes: a buffer with its 32 bytes of header and tail
// takes the smallest class that holds it. Larger buffers take pages of their own.
constexpr uint64_t kPoolOverhead = 32;
constexpr uint64_t kSizeClasses[] = {128, 256, 384, 640, 1024, 1664, 2688, 4352};

// The bytes a buffer of Size may use when reuse is on; 0 when it has no class.
uint64_t CapacityFor(uint64_t Size) {
  for (uint64_t Class : kSizeClasses) {
    if (Size <= Class - kPoolOverhead) return Class - kPoolOverhead;
  }
  return 0;
}

bool IsValidPoolType(uint32_t Type) {
  if (Type > EfiUnacceptedMemoryType && Type < 0x70000000) return false;
  return Type != EfiConventionalMemory && Type != EfiPersistentMemory;
}
}  // namespace

void Pool::FailAllocation(uint32_t PoolType, unsigned Nth) { Failures.emplace_back(PoolType, Nth); }

EFI_STATUS Pool::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  uint32_t Type = static_cast<uint32_t>(PoolType);
  if (!IsValidPoolType(Type) || Buffer == nullptr) return status::kInvalidParameter;
  unsigned Count = ++AllocationsOfType[Type];
  for (const auto &[FailType, Nth] : Failures) {
    if (FailType == Type && (Nth == 0 || Nth == Count)) return status::kOutOfResources;
  }
  if (Size > kMaxPoolSize || InUse > Budget || Size > Budget - InUse) return status::kOutOfResources;
  const uint64_t Capacity = Reuse ? CapacityFor(Size) : 0;
  uint64_t Address = 0;
  if (!TakeFreed(Type, Size, Capacity, &Address)) {
    if (!P.GetArena().CanCarvePlatform(kPoolHeader + std::max(Size, Capacity) + kRedZone, 16)) {
      return status::kOutOfResources;
    }
    Address = Carve(Size, Capacity);
  }
  InUse += Size;
  Table[Address] = {Address, Size, Type, false, Capacity};
  *Buffer = Arena::At<void>(Address);
  return status::kSuccess;
}

uint64_t Pool::Carve(uint64_t Size, uint64_t Capacity) {
  // The core's pool header puts buffers 8 bytes past a 16-byte boundary: a
  // driver that needs more than the 8-byte alignment it is promised shows.
  const uint64_t Room = std::max(Size, Capacity);
  const uint64_t Address = P.GetArena().CarvePlatform(kPoolHeader + Room + kRedZone, 16) + kPoolHeader;
  P.GetArena().Poison(Address - kPoolHeader, kPoolHeader, "a pool header");
  P.GetArena().Poison(Address + Size, Room - Size + kRedZone, "a pool red zone");
  return Address;
}

// A freed buffer of the type and class, the last one freed; its bytes past
// Size stay poisoned.
bool Pool::TakeFreed(uint32_t Type, uint64_t Size, uint64_t Capacity, uint64_t *Address) {
  if (Capacity == 0) return false;
  auto It = FreeLists.find({Type, Capacity});
  if (It == FreeLists.end() || It->second.empty()) return false;
  *Address = It->second.back();
  It->second.pop_back();
  P.GetArena().Unpoison(*Address, Size);
  P.GetArena().Poison(*Address + Size, Capacity - Size + kRedZone, "a pool red zone");
  return true;
}

EFI_STATUS Pool::FreePool(VOID *Buffer) {
  uint64_t Address = Arena::AddressOf(Buffer);
  auto It = Table.find(Address);
  if (Buffer == nullptr || It == Table.end() || It->second.Freed) {
    const char *What = Buffer == nullptr                ? "free of NULL"
                       : It == Table.end()              ? "free of a pointer that is no pool buffer"
                                                        : "buffer freed twice";
    P.Log().AddFault("FreePool", What);
    return status::kInvalidParameter;
  }
  It->second.Freed = true;
  InUse -= It->second.Size;
  P.GetArena().Poison(Address, It->second.Size, "freed pool");
  if (It->second.Capacity != 0) FreeLists[{It->second.Type, It->second.Capacity}].push_back(Address);
  return status::kSuccess;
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
