// ReserveMmioWindows: claims the live entries of the window table in the GCD
// maps as runtime, uncached memory-mapped I/O owned by this image.
#include "DeviceWindow.h"

#include "DeviceWindowGuids.h"
#include "Library/BaseMemoryLib.h"
#include "uefi/Pi/DxeServices.h"

#define RESERVE_MMIO_CAPABILITIES 0x800000000000100Dull
#define RESERVE_FALLBACK_ATTRIBUTES_MASK 0xFFFFFFFFFFFFEFF0ull
#define RESERVE_PAGE_MASK 0xFFFull

extern "C" {
DXE_SERVICES *mReserveDxeServices = NULL;
}

namespace {

// What the add/allocate loop learns about the memory-space entries.
struct ReserveSpan {
  UINT64 MemoryCount;
  UINT64 UncachedCount;
  UINT64 LowestBase;
  UINT64 HighestEnd;
};

bool IsIoSpaceEntry(const MmioWindowEntry *Entry) {
  return Entry->Attributes == MMIO_WINDOW_IO_SPACE_ATTRIBUTES;
}

bool AllUncached(const ReserveSpan &Span) {
  return Span.UncachedCount == Span.MemoryCount;
}

// A GCD type number as a descriptor holds it, widened as the table keeps it.
UINT64 SignExtendType(UINT32 Type) {
  return (UINT64)(INT64)(INT32)Type;
}

EFI_STATUS FindDxeServices(VOID) {
  if (mDeviceWindowSystemTable == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_CONFIGURATION_TABLE *Tables = mDeviceWindowSystemTable->ConfigurationTable;
  mReserveDxeServices = NULL;
  for (UINTN Index = 0; Index < mDeviceWindowSystemTable->NumberOfTableEntries; Index++) {
    if (CompareGuid(&Tables[Index].VendorGuid, &gEfiDxeServicesTableGuid)) {
      mReserveDxeServices = (DXE_SERVICES *)Tables[Index].VendorTable;
      break;
    }
  }
  return mReserveDxeServices == NULL ? EFI_NOT_AVAILABLE_YET : EFI_SUCCESS;
}

// The GCD calls of the memory space and of the I/O space, for the one
// add-and-allocate sequence both follow.
struct MemorySpace {
  typedef EFI_GCD_MEMORY_SPACE_DESCRIPTOR Descriptor;
  static VOID Add(DXE_SERVICES *Dxe, const MmioWindowEntry *Entry) {
    Dxe->AddMemorySpace((EFI_GCD_MEMORY_TYPE)(UINT32)Entry->GcdType, Entry->Base, Entry->Length,
                        RESERVE_MMIO_CAPABILITIES);
  }
  static EFI_STATUS Get(DXE_SERVICES *Dxe, UINT64 Base, Descriptor *Found) {
    return Dxe->GetMemorySpaceDescriptor(Base, Found);
  }
  static UINT32 Type(const Descriptor &Found) { return Found.GcdMemoryType; }
  static EFI_STATUS Allocate(DXE_SERVICES *Dxe, MmioWindowEntry *Entry, EFI_HANDLE ImageHandle) {
    return Dxe->AllocateMemorySpace(EfiGcdAllocateAddress, (EFI_GCD_MEMORY_TYPE)(UINT32)Entry->GcdType, 0,
                                    Entry->Length, &Entry->Base, ImageHandle, NULL);
  }
};

struct IoSpace {
  typedef EFI_GCD_IO_SPACE_DESCRIPTOR Descriptor;
  static VOID Add(DXE_SERVICES *Dxe, const MmioWindowEntry *Entry) {
    Dxe->AddIoSpace((EFI_GCD_IO_TYPE)(UINT32)Entry->GcdType, Entry->Base, Entry->Length);
  }
  static EFI_STATUS Get(DXE_SERVICES *Dxe, UINT64 Base, Descriptor *Found) {
    return Dxe->GetIoSpaceDescriptor(Base, Found);
  }
  static UINT32 Type(const Descriptor &Found) { return Found.GcdIoType; }
  static EFI_STATUS Allocate(DXE_SERVICES *Dxe, MmioWindowEntry *Entry, EFI_HANDLE ImageHandle) {
    return Dxe->AllocateIoSpace(EfiGcdAllocateAddress, (EFI_GCD_IO_TYPE)(UINT32)Entry->GcdType, 0, Entry->Length,
                                &Entry->Base, ImageHandle, NULL);
  }
};

// Adds the entry's range (whatever the add answers: the range may be known
// already), then allocates it unless an image owns it, under the type the map
// records. A failed descriptor query ends the reservation like a failed
// allocation: the unfilled descriptor is never read.
template <typename Space>
EFI_STATUS ReserveEntry(DXE_SERVICES *Dxe, MmioWindowEntry *Entry, EFI_HANDLE ImageHandle, bool *Stop) {
  Space::Add(Dxe, Entry);
  typename Space::Descriptor Descriptor;
  EFI_STATUS Status = Space::Get(Dxe, Entry->Base, &Descriptor);
  if (EFI_ERROR(Status)) {
    *Stop = true;
    return Status;
  }
  if (Descriptor.ImageHandle != NULL) {
    return Status;
  }
  if (SignExtendType(Space::Type(Descriptor)) != Entry->GcdType) {
    Entry->GcdType = SignExtendType(Space::Type(Descriptor));
  }
  Status = Space::Allocate(Dxe, Entry, ImageHandle);
  *Stop = EFI_ERROR(Status);
  return Status;
}

// A memory-space entry also widens the span the attributes are set over.
EFI_STATUS ReserveMemoryEntry(DXE_SERVICES *Dxe, MmioWindowEntry *Entry, EFI_HANDLE ImageHandle, ReserveSpan *Span,
                              bool *Stop) {
  Span->MemoryCount++;
  if ((Entry->Attributes & EFI_MEMORY_UC) != 0) {
    Span->UncachedCount++;
  }
  if (Entry->Base < Span->LowestBase) {
    Span->LowestBase = Entry->Base;
  }
  if (Entry->Base + Entry->Length > Span->HighestEnd) {
    Span->HighestEnd = Entry->Base + Entry->Length;
  }
  return ReserveEntry<MemorySpace>(Dxe, Entry, ImageHandle, Stop);
}

// Makes every descriptor from the 4 KiB-aligned lowest base up to the highest
// end uncached, gaps between the windows included.
EFI_STATUS MakeSpanUncached(DXE_SERVICES *Dxe, const ReserveSpan &Span) {
  EFI_STATUS Status = EFI_SUCCESS;
  UINT64 Cursor = Span.LowestBase & ~RESERVE_PAGE_MASK;
  for (;;) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR Descriptor;
    Status = Dxe->GetMemorySpaceDescriptor(Cursor, &Descriptor);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT64 DescriptorEnd = Descriptor.BaseAddress + Descriptor.Length;
    UINT64 SegmentEnd = DescriptorEnd < Span.HighestEnd ? DescriptorEnd : Span.HighestEnd;
    if ((Descriptor.Attributes & EFI_MEMORY_UC) == 0) {
      Status = Dxe->SetMemorySpaceAttributes(Cursor, SegmentEnd - Cursor, Descriptor.Attributes | EFI_MEMORY_UC);
    }
    if (SegmentEnd >= Span.HighestEnd) {
      return Status;
    }
    Cursor = SegmentEnd;
  }
}

// Sets one memory window's attributes, with a single fallback attempt.
EFI_STATUS SetWindowAttributes(DXE_SERVICES *Dxe, const MmioWindowEntry *Entry, const ReserveSpan &Span) {
  EFI_STATUS Status = Dxe->SetMemorySpaceAttributes(Entry->Base, Entry->Length, Entry->Attributes);
  if (!EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 Fallback = Entry->Attributes & RESERVE_FALLBACK_ATTRIBUTES_MASK;
  if (AllUncached(Span)) {
    Fallback |= EFI_MEMORY_UC;
  }
  return Dxe->SetMemorySpaceAttributes(Entry->Base, Entry->Length, Fallback);
}

}  // namespace

extern "C" EFI_STATUS ReserveMmioWindows(EFI_HANDLE ImageHandle) {
  if (mReserveDxeServices == NULL) {
    EFI_STATUS Found = FindDxeServices();
    if (EFI_ERROR(Found)) {
      return Found;
    }
  }
  DXE_SERVICES *Dxe = mReserveDxeServices;
  ReserveSpan Span = {0, 0, 0xFFFFFFFFFFFFFFFFull, 0};
  EFI_STATUS Status = EFI_SUCCESS;

  for (UINT64 Index = 0; Index < mMmioWindowCount; Index++) {
    MmioWindowEntry *Entry = &mMmioWindowTable[Index];
    bool Stop = false;
    Status = IsIoSpaceEntry(Entry) ? ReserveEntry<IoSpace>(Dxe, Entry, ImageHandle, &Stop)
                                   : ReserveMemoryEntry(Dxe, Entry, ImageHandle, &Span, &Stop);
    if (Stop) {
      return Status;
    }
  }

  if (Span.MemoryCount != 0 && AllUncached(Span)) {
    Status = MakeSpanUncached(Dxe, Span);
  }

  for (UINT64 Index = 0; Index < mMmioWindowCount; Index++) {
    if (!IsIoSpaceEntry(&mMmioWindowTable[Index])) {
      Status = SetWindowAttributes(Dxe, &mMmioWindowTable[Index], Span);
    }
  }
  return Status;
}
