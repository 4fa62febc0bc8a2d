// The global coherency domain of the simulated DXE core: the memory-space and
// I/O-space maps and the DXE services that work on them, with the part of the
// CPU architectural protocol that sets cache and access attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "RangeMap.h"
#include "uefi/Pi/DxeServices.h"
#include "binding/Status.h"

namespace sim {

struct GcdMemoryFields {
  uint64_t Capabilities = 0;
  uint64_t Attributes = 0;
  EFI_GCD_MEMORY_TYPE Type = EfiGcdMemoryTypeNonExistent;
  EFI_HANDLE ImageHandle = nullptr;
  EFI_HANDLE DeviceHandle = nullptr;
  bool operator==(const GcdMemoryFields &) const = default;
};

struct GcdIoFields {
  EFI_GCD_IO_TYPE Type = EfiGcdIoTypeNonExistent;
  EFI_HANDLE ImageHandle = nullptr;
  EFI_HANDLE DeviceHandle = nullptr;
  bool operator==(const GcdIoFields &) const = default;
};

using GcdMemoryMap = RangeMap<GcdMemoryFields>;
using GcdIoMap = RangeMap<GcdIoFields>;

// Capability bit that the core adds to every memory-mapped I/O range.
inline constexpr uint64_t kGcdMemoryPortIo = 0x4000000000000000ull;
// Attribute bits that the CPU architectural protocol applies.
inline constexpr uint64_t kGcdCpuArchAttributes = EFI_CACHE_ATTRIBUTE_MASK | EFI_MEMORY_ACCESS_MASK;
// The memory types AddMemorySpace and AllocateMemorySpace take: the running
// core accepts every type below 8, one more than the PI list names.
inline constexpr uint32_t kGcdMemoryTypeLimit = 8;

// A cache type the CPU architectural protocol refuses: a request whose cache
// bits (EFI_CACHE_ATTRIBUTE_MASK) equal CacheType and that touches
// [Base, Base + Length) fails with Status; Length 0 refuses it everywhere.
struct CpuArchRefusal {
  uint64_t CacheType = 0;
  EFI_STATUS Status = status::kOutOfResources;
  uint64_t Base = 0;
  uint64_t Length = 0;
};

// The running reference firmware's MTRRs make 0x80000000..0xFFFFFFFF
// uncacheable with one variable range: a cache type other than UC there
// would need more ranges than the processor has. UCE is no cache type its
// CPU protocol sets at all.
inline constexpr uint64_t kUncachedHoleBase = 0x80000000ull;
inline constexpr uint64_t kUncachedHoleLength = 0x80000000ull;
std::vector<CpuArchRefusal> DefaultCpuArchRefusals();

// A range of the initial map, set as given (any type, owner and attributes).
struct GcdInitialMemoryRange {
  uint64_t Base = 0;
  uint64_t Length = 0;
  GcdMemoryFields Fields;
  bool CoreOwned = false;  // owned by the DXE core's image (Fields.ImageHandle is ignored)
};
struct GcdInitialIoRange {
  uint64_t Base = 0;
  uint64_t Length = 0;
  GcdIoFields Fields;
};

struct GcdConfig {
  unsigned MemoryWidth = 40;
  unsigned IoWidth = 16;
  bool CpuArchPresent = true;
  std::vector<CpuArchRefusal> CpuArchRefusals = DefaultCpuArchRefusals();
  // Answer to a RUNTIME request whose base or length is not 4 KiB aligned
  // (EFI_UNSUPPORTED in some older cores).
  EFI_STATUS UnalignedRuntimeStatus = status::kInvalidParameter;
  // Applied in order over an all-NonExistent map; later ranges win.
  std::vector<GcdInitialMemoryRange> InitialMemory;
  std::vector<GcdInitialIoRange> InitialIo;
};

// One request that reached the CPU architectural protocol.
struct CpuArchCall {
  uint64_t Base = 0;
  uint64_t Length = 0;
  uint64_t Attributes = 0;
  EFI_STATUS Status = status::kSuccess;
};

class Gcd {
 public:
  // Source of the buffers that GetMemorySpaceMap and GetIoSpaceMap return
  // (the platform's pool); nullptr when it cannot allocate.
  using Allocator = std::function<void *(size_t Size)>;

  // Throws std::invalid_argument on a bad configuration (width out of range,
  // an initial range outside the map or empty, an invalid type). CoreImage is
  // the DXE core's image handle: the owner of core-owned initial ranges and
  // of system memory added later.
  explicit Gcd(const GcdConfig &Config = {}, EFI_HANDLE CoreImage = nullptr);
  EFI_HANDLE CoreImageHandle() const { return CoreImage_; }
  const GcdConfig &Settings() const { return Config_; }

  void SetAllocator(Allocator A) { Allocate_ = std::move(A); }
  void SetCpuArchPresent(bool Present) { Config_.CpuArchPresent = Present; }

  EFI_STATUS AddMemorySpace(EFI_GCD_MEMORY_TYPE GcdMemoryType, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                            UINT64 Capabilities);
  EFI_STATUS AllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_MEMORY_TYPE GcdMemoryType,
                                 UINTN Alignment, UINT64 Length, EFI_PHYSICAL_ADDRESS *BaseAddress,
                                 EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
  EFI_STATUS GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor);
  EFI_STATUS SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Attributes);
  EFI_STATUS GetMemorySpaceMap(UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap);
  EFI_STATUS AddIoSpace(EFI_GCD_IO_TYPE GcdIoType, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS AllocateIoSpace(EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_IO_TYPE GcdIoType, UINTN Alignment,
                             UINT64 Length, EFI_PHYSICAL_ADDRESS *BaseAddress, EFI_HANDLE ImageHandle,
                             EFI_HANDLE DeviceHandle);
  EFI_STATUS GetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor);
  EFI_STATUS GetIoSpaceMap(UINTN *NumberOfDescriptors, EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap);

  // EFI_CPU_ARCH_PROTOCOL.SetMemoryAttributes, as the protocol instance in
  // the database serves it: what the GCD's own requests reach.
  EFI_STATUS CpuSetMemoryAttributes(VOID *This, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Attributes);

  const GcdMemoryMap &Memory() const { return Memory_; }
  const GcdIoMap &Io() const { return Io_; }
  const std::vector<CpuArchCall> &CpuArchCalls() const { return CpuCalls_; }

 private:
  EFI_STATUS CpuArchSetMemoryAttributes(uint64_t Base, uint64_t Length, uint64_t Attributes);

  GcdConfig Config_;
  EFI_HANDLE CoreImage_;
  GcdMemoryMap Memory_;
  GcdIoMap Io_;
  Allocator Allocate_;
  std::vector<CpuArchCall> CpuCalls_;
};

}  // namespace sim
