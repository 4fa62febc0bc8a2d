/*
 * Models the DXE core's global coherency domain: one map of memory space and one of I/O space,
 * each a list of ranges with type and owner. Requests are checked against the map first, and the
 * map is updated only once every check has passed, so a refused request leaves it as it was.
 * Allocation and the copying of maps are templates shared by both spaces. Changes of memory
 * attributes also go through a model of the CPU architectural protocol, which can refuse them by
 * configuration and records the requests it answers.
 */
#include "Gcd.h"

#include <string>
#include <type_traits>
#include "binding/Status.h"

namespace sim {
namespace {

// Offset bits within a 4 KiB page. Testing them on (base | length) checks both values at once.
constexpr uint64_t kPageMask = 0xFFF;

// The search of an allocation request: which addresses may be chosen, from
// which end, and what the chosen range must be made of.
template <class Fields>
struct AllocationSearch {
  // Held by reference, so the search must not outlive the map.
  const RangeMap<Fields> &Map;
  uint32_t Type;
  // The low address bits that must be zero: 0xFFF for 4 KiB alignment, 0 for none.
  uint64_t AlignMask;
  uint64_t Length;
  uint64_t MaxAddress;  // last address the range may include

  // True when the whole range has the wanted type and no owner, even if it spans several
  // neighbouring map entries. Covers comes first, so the sum for the last address is formed only
  // for a range the map accepts.
  bool Free(uint64_t Base) const {
    if (!Map.Covers(Base, Length) || Base + (Length - 1) > MaxAddress) return false;
    return Map.AllOf(Base, Length, [&](const Fields &F) {
      return static_cast<uint32_t>(F.Type) == Type && F.ImageHandle == nullptr;
    });
  }

  // Tries one candidate per free range, its lowest aligned address. With a base of 0x1800 and a
  // mask of 0xFFF, the sum 0x27FF is cut to 0x2000.
  bool BottomUp(uint64_t *Found) const {
    for (const auto &R : Map.Ranges()) {
      if (static_cast<uint32_t>(R.Fields.Type) != Type || R.Fields.ImageHandle != nullptr) continue;
      const uint64_t Candidate = (R.Base + AlignMask) & ~AlignMask;
      if (Candidate < R.Base || Candidate >= R.End()) continue;  // wrapped, or no aligned address here
      // The ranges are walked upwards, so all later candidates would lie even higher.
      if (Candidate > MaxAddress) break;
      if (Free(Candidate)) {
        *Found = Candidate;
        return true;
      }
    }
    return false;
  }

  // Tries one candidate per free range, as high as the limit allows, and rounds it down. With Top
  // 0x10000, Length 0x1800 and a mask of 0xFFF, 0xE800 becomes 0xE000. The candidate may start
  // below this range's own base; Free then decides whether the neighbours fit as well.
  bool TopDown(uint64_t *Found) const {
    const auto &Ranges = Map.Ranges();
    for (auto It = Ranges.rbegin(); It != Ranges.rend(); ++It) {
      if (static_cast<uint32_t>(It->Fields.Type) != Type || It->Fields.ImageHandle != nullptr) continue;
      if (It->Base > MaxAddress) continue;
      // The limit is inclusive and Top exclusive, hence the + 1 when the limit cuts the range
      // short.
      const uint64_t Top = It->End() - 1 < MaxAddress ? It->End() : MaxAddress + 1;  // exclusive
      // Without this test, Top - Length would wrap to a huge address.
      if (Top < Length) continue;
      const uint64_t Candidate = (Top - Length) & ~AlignMask;
      if (Free(Candidate)) {
        *Found = Candidate;
        return true;
      }
    }
    return false;
  }
};

// EfiGcdAllocateAddress and the four searches, shared by memory and I/O space.
template <class Fields>
EFI_STATUS AllocateSpace(RangeMap<Fields> &Map, EFI_GCD_ALLOCATE_TYPE AllocateType, uint32_t Type,
                         uint32_t TypeLimit, UINTN Alignment, UINT64 Length, EFI_PHYSICAL_ADDRESS *BaseAddress,
                         EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle) {
  // A null ImageHandle has to be refused because a null owner is what marks a range as free; the
  // allocated range would still look available.
  if (static_cast<uint32_t>(AllocateType) >= EfiGcdMaxAllocateType || Type >= TypeLimit ||
      BaseAddress == nullptr || ImageHandle == nullptr || Length == 0) {
    return status::kInvalidParameter;
  }
  // Alignment is a power of two given as its exponent, so 12 means 4 KiB. Shifting a 64-bit value
  // by 64 or more is undefined, so such requests end here.
  if (Alignment >= 64) return status::kNotFound;
  const uint64_t AlignMask = (uint64_t{1} << Alignment) - 1;
  const bool WithMax =
      AllocateType == EfiGcdAllocateMaxAddressSearchBottomUp || AllocateType == EfiGcdAllocateMaxAddressSearchTopDown;
  const uint64_t Last = Map.Limit() - 1;
  // For the two max-address types, *BaseAddress is an input that holds the highest usable address,
  // cut to the end of the map. The other types may search up to the end.
  AllocationSearch<Fields> Search{Map, Type, AlignMask, Length, WithMax && *BaseAddress < Last ? *BaseAddress : Last};

  uint64_t Base = *BaseAddress;
  bool Found = false;
  switch (AllocateType) {
    // A fixed address is taken as given or not at all; a misaligned one is not rounded but answers
    // kNotFound.
    case EfiGcdAllocateAddress:
      Found = (Base & AlignMask) == 0 && Search.Free(Base);
      break;
    case EfiGcdAllocateAnySearchBottomUp:
    case EfiGcdAllocateMaxAddressSearchBottomUp:
      Found = Search.BottomUp(&Base);
      break;
    // The range check above leaves only the two top-down types for this branch.
    default:
      Found = Search.TopDown(&Base);
      break;
  }
  if (!Found) return status::kNotFound;
  // Only the owners change; type, capabilities and attributes stay. The caller's address is
  // written after this, so a failed request leaves it alone.
  Map.Update(Base, Length, [&](Fields F) {
    F.ImageHandle = ImageHandle;
    F.DeviceHandle = DeviceHandle;
    return F;
  });
  *BaseAddress = Base;
  return status::kSuccess;
}

// Copies a map into a buffer from the allocator, as the map services return it.
template <class Descriptor, class Fields, class Fill>
EFI_STATUS CopyMap(const RangeMap<Fields> &Map, const Gcd::Allocator &Allocate, UINTN *Count, Descriptor **Out,
                   Fill ToDescriptor) {
  // Once both pointers are known to be good, the outputs are cleared, so any later failure leaves
  // a count of zero and a null map.
  if (Count == nullptr || Out == nullptr) return status::kInvalidParameter;
  *Count = 0;
  *Out = nullptr;
  if (!Allocate) return status::kUnsupported;
  const auto &Ranges = Map.Ranges();
  auto *Buffer = static_cast<Descriptor *>(Allocate(Ranges.size() * sizeof(Descriptor)));
  if (Buffer == nullptr) return status::kOutOfResources;
  // The buffer comes without known contents; the fill functions reset each descriptor before
  // setting its fields.
  for (size_t I = 0; I < Ranges.size(); ++I) ToDescriptor(Ranges[I], &Buffer[I]);
  *Count = Ranges.size();
  *Out = Buffer;
  return status::kSuccess;
}

void FillMemoryDescriptor(const GcdMemoryMap::Range &R, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *D) {
  *D = {};
  D->BaseAddress = R.Base;
  D->Length = R.Length;
  D->Capabilities = R.Fields.Capabilities;
  D->Attributes = R.Fields.Attributes;
  D->GcdMemoryType = R.Fields.Type;
  D->ImageHandle = R.Fields.ImageHandle;
  D->DeviceHandle = R.Fields.DeviceHandle;
}

void FillIoDescriptor(const GcdIoMap::Range &R, EFI_GCD_IO_SPACE_DESCRIPTOR *D) {
  *D = {};
  D->BaseAddress = R.Base;
  D->Length = R.Length;
  D->GcdIoType = R.Fields.Type;
  D->ImageHandle = R.Fields.ImageHandle;
  D->DeviceHandle = R.Fields.DeviceHandle;
}

// Applies configured ranges in order, so a later range overrides an earlier one where they
// overlap. Bad configuration throws instead of returning a status, which ends the construction of
// the Gcd.
template <class Map, class Range>
void ApplyInitial(Map &M, const std::vector<Range> &Ranges, uint32_t TypeLimit, const char *What,
                  EFI_HANDLE CoreImage = nullptr) {
  for (const auto &R : Ranges) {
    if (!M.Covers(R.Base, R.Length)) {
      throw std::invalid_argument(std::string("initial GCD ") + What + " range at " + std::to_string(R.Base) +
                                  " with length " + std::to_string(R.Length) + " is empty or outside the map");
    }
    if (static_cast<uint32_t>(R.Fields.Type) >= TypeLimit) {
      throw std::invalid_argument(std::string("initial GCD ") + What + " range has an invalid type " +
                                  std::to_string(static_cast<uint32_t>(R.Fields.Type)));
    }
    auto Fields = R.Fields;
    // Only the memory ranges have CoreOwned. The compile-time test keeps this access out of the
    // I/O version, which would not compile with it.
    if constexpr (std::is_same_v<Range, GcdInitialMemoryRange>) {
      if (R.CoreOwned) Fields.ImageHandle = CoreImage;
    }
    // Replaces the old fields completely, unlike the service calls, which change selected fields.
    M.Update(R.Base, R.Length, [&](const auto &) { return Fields; });
  }
}

// A refusal of length 0 applies everywhere. Otherwise both ranges are half-open, so a refusal at
// 0x1000 of length 0x1000 does not touch a request that starts at 0x2000.
bool Touches(uint64_t Base, uint64_t Length, const CpuArchRefusal &Refusal) {
  if (Refusal.Length == 0) return true;
  return Base < Refusal.Base + Refusal.Length && Refusal.Base < Base + Length;
}

// What the CPU architectural protocol answers to a request it is given.
EFI_STATUS CpuArchAnswer(const std::vector<CpuArchRefusal> &Refusals, uint64_t Base, uint64_t Length,
                         uint64_t Attributes) {
  // The processor's page tables and MTRRs work on whole pages.
  if (((Base | Length) & kPageMask) != 0) return status::kUnsupported;
  // The first matching refusal decides. The cache bits must equal its CacheType exactly, so a
  // request for access bits alone does not match a refusal of a cache type.
  for (const auto &Refusal : Refusals) {
    if ((Attributes & EFI_CACHE_ATTRIBUTE_MASK) == Refusal.CacheType && Touches(Base, Length, Refusal)) {
      return Refusal.Status;
    }
  }
  return status::kSuccess;
}

}  // namespace

// Four cache types are refused only where the request touches the uncached hole. EFI_MEMORY_UCE is
// refused at any address, through the length of 0.
std::vector<CpuArchRefusal> DefaultCpuArchRefusals() {
  std::vector<CpuArchRefusal> Refusals;
  for (uint64_t Cache : {EFI_MEMORY_WC, EFI_MEMORY_WT, EFI_MEMORY_WB, EFI_MEMORY_WP}) {
    Refusals.push_back({Cache, status::kOutOfResources, kUncachedHoleBase, kUncachedHoleLength});
  }
  Refusals.push_back({EFI_MEMORY_UCE, status::kInvalidParameter, 0, 0});
  return Refusals;
}

// Both maps start with default fields, and the configured ranges are laid over them. Only memory
// gets the core's handle, for ranges marked CoreOwned.
Gcd::Gcd(const GcdConfig &Config, EFI_HANDLE CoreImage)
    : Config_(Config),
      CoreImage_(CoreImage),
      Memory_(Config.MemoryWidth, GcdMemoryFields{}),
      Io_(Config.IoWidth, GcdIoFields{}) {
  ApplyInitial(Memory_, Config.InitialMemory, kGcdMemoryTypeLimit, "memory", CoreImage);
  ApplyInitial(Io_, Config.InitialIo, EfiGcdIoTypeMaximum, "I/O");
}

EFI_STATUS Gcd::AddMemorySpace(EFI_GCD_MEMORY_TYPE GcdMemoryType, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                               UINT64 Capabilities) {
  // The order of the checks fixes the answer: a bad type or zero length is invalid, a range
  // outside the map is unsupported, and a range that already exists in any part is denied.
  if (GcdMemoryType == EfiGcdMemoryTypeNonExistent || static_cast<uint32_t>(GcdMemoryType) >= kGcdMemoryTypeLimit) {
    return status::kInvalidParameter;
  }
  if (Length == 0) return status::kInvalidParameter;
  if (!Memory_.Covers(BaseAddress, Length)) return status::kUnsupported;
  if (!Memory_.AllOf(BaseAddress, Length,
                     [](const GcdMemoryFields &F) { return F.Type == EfiGcdMemoryTypeNonExistent; })) {
    return status::kAccessDenied;
  }
  // Runtime is added to the capabilities whatever the caller passed, so a later request to set
  // that attribute is not refused for lack of it.
  uint64_t Stored = Capabilities | EFI_MEMORY_RUNTIME;
  if (GcdMemoryType == EfiGcdMemoryTypeMemoryMappedIo) Stored |= kGcdMemoryPortIo;
  // Memory the core hands out itself becomes the core's at once.
  const bool CoreTakes =
      GcdMemoryType == EfiGcdMemoryTypeSystemMemory || GcdMemoryType == EfiGcdMemoryTypeMoreReliable;
  Memory_.Update(BaseAddress, Length, [&](GcdMemoryFields F) {
    F.Type = GcdMemoryType;
    F.Capabilities = Stored;
    // With an owner set, AllocateMemorySpace no longer sees this memory as free.
    if (CoreTakes) F.ImageHandle = CoreImage_;
    return F;
  });
  return status::kSuccess;
}

EFI_STATUS Gcd::AllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_MEMORY_TYPE GcdMemoryType,
                                    UINTN Alignment, UINT64 Length, EFI_PHYSICAL_ADDRESS *BaseAddress,
                                    EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle) {
  return AllocateSpace(Memory_, GcdAllocateType, GcdMemoryType, kGcdMemoryTypeLimit, Alignment, Length,
                       BaseAddress, ImageHandle, DeviceHandle);
}

EFI_STATUS Gcd::GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress,
                                         EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) return status::kInvalidParameter;
  // The answer describes the whole map range around the address, so its base may be lower than the
  // address asked for.
  const auto *R = Memory_.Find(BaseAddress);
  if (R == nullptr) return status::kNotFound;
  FillMemoryDescriptor(*R, Descriptor);
  return status::kSuccess;
}

EFI_STATUS Gcd::SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Attributes) {
  if (Length == 0) return status::kInvalidParameter;
  if (!Memory_.Covers(BaseAddress, Length)) return status::kUnsupported;
  if ((Attributes & EFI_MEMORY_RUNTIME) != 0 && ((BaseAddress | Length) & kPageMask) != 0) {
    return Config_.UnalignedRuntimeStatus;
  }
  // Every requested bit must be a capability of every range touched; one range that lacks one bit
  // fails the whole request.
  if (!Memory_.AllOf(BaseAddress, Length,
                     [&](const GcdMemoryFields &F) { return (F.Capabilities & Attributes) == Attributes; })) {
    return status::kUnsupported;
  }
  // Only cache and access bits concern the CPU. A request for the runtime bit alone skips it and
  // so succeeds even where the CPU protocol is absent.
  const uint64_t CpuBits = Attributes & kGcdCpuArchAttributes;
  if (CpuBits != 0) {
    const EFI_STATUS Status = CpuArchSetMemoryAttributes(BaseAddress, Length, CpuBits);
    // Leaving here keeps the map in step with the CPU when it refuses.
    if (EFI_ERROR(Status)) return Status;
  }
  // The map changes by whole pages: a request on part of a page that the CPU
  // was not asked about succeeds and changes nothing.
  if (((BaseAddress | Length) & kPageMask) != 0) return status::kSuccess;
  // With CPU bits present, the request replaces all attributes. Setting WB on a range that has WB
  // and RUNTIME drops RUNTIME, while setting RUNTIME alone on a WB range keeps WB.
  Memory_.Update(BaseAddress, Length, [&](GcdMemoryFields F) {
    // A request without cache or access bits keeps the ones in place.
    F.Attributes = CpuBits != 0 ? Attributes : Attributes | (F.Attributes & kGcdCpuArchAttributes);
    return F;
  });
  return status::kSuccess;
}

EFI_STATUS Gcd::GetMemorySpaceMap(UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap) {
  return CopyMap(Memory_, Allocate_, NumberOfDescriptors, MemorySpaceMap, FillMemoryDescriptor);
}

EFI_STATUS Gcd::AddIoSpace(EFI_GCD_IO_TYPE GcdIoType, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length) {
  if (GcdIoType != EfiGcdIoTypeReserved && GcdIoType != EfiGcdIoTypeIo) return status::kInvalidParameter;
  if (Length == 0) return status::kInvalidParameter;
  if (!Io_.Covers(BaseAddress, Length)) return status::kUnsupported;
  // Space can be added only where nothing exists yet; a single existing part denies the whole
  // request.
  if (!Io_.AllOf(BaseAddress, Length, [](const GcdIoFields &F) { return F.Type == EfiGcdIoTypeNonExistent; })) {
    return status::kAccessDenied;
  }
  Io_.Update(BaseAddress, Length, [&](GcdIoFields F) {
    F.Type = GcdIoType;
    return F;
  });
  return status::kSuccess;
}

EFI_STATUS Gcd::AllocateIoSpace(EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_IO_TYPE GcdIoType, UINTN Alignment,
                                UINT64 Length, EFI_PHYSICAL_ADDRESS *BaseAddress, EFI_HANDLE ImageHandle,
                                EFI_HANDLE DeviceHandle) {
  return AllocateSpace(Io_, GcdAllocateType, GcdIoType, EfiGcdIoTypeMaximum, Alignment, Length, BaseAddress,
                       ImageHandle, DeviceHandle);
}

EFI_STATUS Gcd::GetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) return status::kInvalidParameter;
  const auto *R = Io_.Find(BaseAddress);
  if (R == nullptr) return status::kNotFound;
  FillIoDescriptor(*R, Descriptor);
  return status::kSuccess;
}

EFI_STATUS Gcd::GetIoSpaceMap(UINTN *NumberOfDescriptors, EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap) {
  return CopyMap(Io_, Allocate_, NumberOfDescriptors, IoSpaceMap, FillIoDescriptor);
}

// The entry for direct calls to the CPU protocol. It gets the same answers and is recorded alike,
// but leaves the memory space map untouched.
EFI_STATUS Gcd::CpuSetMemoryAttributes(VOID *, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Attributes) {
  return CpuArchSetMemoryAttributes(BaseAddress, Length, Attributes);
}

EFI_STATUS Gcd::CpuArchSetMemoryAttributes(uint64_t Base, uint64_t Length, uint64_t Attributes) {
  // Returns before recording, so CpuCalls_ holds only requests that a present protocol answered,
  // refusals included.
  if (!Config_.CpuArchPresent) return status::kNotAvailableYet;
  const EFI_STATUS Status = CpuArchAnswer(Config_.CpuArchRefusals, Base, Length, Attributes);
  CpuCalls_.push_back({Base, Length, Attributes, Status});
  return Status;
}

}  // namespace sim
