// PI DXE services table and the GCD memory- and I/O-space descriptors.
#pragma once

#include "uefi/UefiSpec.h"

// Declares the DXE core's service table for the global coherency domain, the map of which memory
// and I/O addresses exist and who owns them. A range is added with a type, then allocated to an
// image, and must be freed before it can be removed; the descriptor and map calls read back its
// present state. Memory and I/O space have parallel calls, but only memory ranges carry
// capabilities and attributes. The enums are fixed at 32 bits and the layouts asserted because the
// core that fills the table is built separately from its callers.
enum EFI_GCD_MEMORY_TYPE : UINT32 {
  EfiGcdMemoryTypeNonExistent = 0,
  EfiGcdMemoryTypeReserved = 1,
  EfiGcdMemoryTypeSystemMemory = 2,
  EfiGcdMemoryTypeMemoryMappedIo = 3,
  EfiGcdMemoryTypePersistent = 4,
  EfiGcdMemoryTypeMoreReliable = 5,
  EfiGcdMemoryTypeUnaccepted = 6,
  EfiGcdMemoryTypeMaximum = 7
};

// Numbered apart from the memory types: 2 is I/O here but system memory there, so a value of one
// enum must not be passed for the other.
enum EFI_GCD_IO_TYPE : UINT32 {
  EfiGcdIoTypeNonExistent = 0,
  EfiGcdIoTypeReserved = 1,
  EfiGcdIoTypeIo = 2,
  EfiGcdIoTypeMaximum = 3
};

// Decides how the allocate calls read *BaseAddress on input: not used for the any-address
// searches, an upper limit for the max-address searches, the exact start for
// EfiGcdAllocateAddress.
enum EFI_GCD_ALLOCATE_TYPE : UINT32 {
  EfiGcdAllocateAnySearchBottomUp = 0,
  EfiGcdAllocateMaxAddressSearchBottomUp = 1,
  EfiGcdAllocateAddress = 2,
  EfiGcdAllocateAnySearchTopDown = 3,
  EfiGcdAllocateMaxAddressSearchTopDown = 4,
  EfiGcdMaxAllocateType = 5
};

struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT64 Capabilities;
  // The attributes in force now, whereas Capabilities holds those the range may be given.
  UINT64 Attributes;
  // Four bytes of padding follow this 32-bit field, which puts ImageHandle at offset 40.
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  // The owner of the range; NULL while it is not allocated.
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
static_assert(sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 56 &&
                  offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, Length) == 8 &&
                  offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, Capabilities) == 16 &&
                  offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, Attributes) == 24 &&
                  offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, GcdMemoryType) == 32 &&
                  offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, ImageHandle) == 40 &&
                  offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, DeviceHandle) == 48,
              "EFI_GCD_MEMORY_SPACE_DESCRIPTOR");

struct EFI_GCD_IO_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  // Padded like its memory counterpart: the type ends at offset 20 and ImageHandle starts at 24.
  EFI_GCD_IO_TYPE GcdIoType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
static_assert(sizeof(EFI_GCD_IO_SPACE_DESCRIPTOR) == 40 && offsetof(EFI_GCD_IO_SPACE_DESCRIPTOR, Length) == 8 &&
                  offsetof(EFI_GCD_IO_SPACE_DESCRIPTOR, GcdIoType) == 16 &&
                  offsetof(EFI_GCD_IO_SPACE_DESCRIPTOR, ImageHandle) == 24 &&
                  offsetof(EFI_GCD_IO_SPACE_DESCRIPTOR, DeviceHandle) == 32,
              "EFI_GCD_IO_SPACE_DESCRIPTOR");

// After the 24-byte header come 18 pointers, 24 + 18 * 8 = 168 bytes. Callers reach a service by
// its offset alone, so a slot inserted, dropped or moved would send later calls to the wrong
// function.
struct DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_STATUS(EFIAPI *AddMemorySpace)(EFI_GCD_MEMORY_TYPE GcdMemoryType, EFI_PHYSICAL_ADDRESS BaseAddress,
                                     UINT64 Length, UINT64 Capabilities);
  // Alignment is a power-of-two exponent, not a byte count: 12 asks for a 4 KiB boundary. On
  // success *BaseAddress holds the start of the range.
  EFI_STATUS(EFIAPI *AllocateMemorySpace)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_MEMORY_TYPE GcdMemoryType,
                                          UINTN Alignment, UINT64 Length, EFI_PHYSICAL_ADDRESS *BaseAddress,
                                          EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
  // Ends the ownership but leaves the range in the map with its type; RemoveMemorySpace is what
  // makes it nonexistent again.
  EFI_STATUS(EFIAPI *FreeMemorySpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI *RemoveMemorySpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI *GetMemorySpaceDescriptor)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                               EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor);
  // Attributes must lie within the range's Capabilities, and cache attributes take effect through
  // the CPU architectural protocol, so that must be installed first.
  EFI_STATUS(EFIAPI *SetMemorySpaceAttributes)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Attributes);
  // The core allocates the map from pool, and the caller has to free it.
  EFI_STATUS(EFIAPI *GetMemorySpaceMap)(UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap);
  EFI_STATUS(EFIAPI *AddIoSpace)(EFI_GCD_IO_TYPE GcdIoType, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI *AllocateIoSpace)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_IO_TYPE GcdIoType,
                                      UINTN Alignment, UINT64 Length, EFI_PHYSICAL_ADDRESS *BaseAddress,
                                      EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
  EFI_STATUS(EFIAPI *FreeIoSpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI *RemoveIoSpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI *GetIoSpaceDescriptor)(EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor);
  EFI_STATUS(EFIAPI *GetIoSpaceMap)(UINTN *NumberOfDescriptors, EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap);
  // This slot and the next three are untyped and only hold their places; a call through one needs
  // a cast to the right function type.
  VOID *Dispatch;
  VOID *Schedule;
  VOID *Trust;
  VOID *ProcessFirmwareVolume;
  EFI_STATUS(EFIAPI *SetMemorySpaceCapabilities)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                                 UINT64 Capabilities);
};
static_assert(sizeof(DXE_SERVICES) == 168 && offsetof(DXE_SERVICES, AddMemorySpace) == 24 &&
                  offsetof(DXE_SERVICES, AllocateMemorySpace) == 32 && offsetof(DXE_SERVICES, FreeMemorySpace) == 40 &&
                  offsetof(DXE_SERVICES, RemoveMemorySpace) == 48 &&
                  offsetof(DXE_SERVICES, GetMemorySpaceDescriptor) == 56 &&
                  offsetof(DXE_SERVICES, SetMemorySpaceAttributes) == 64 &&
                  offsetof(DXE_SERVICES, GetMemorySpaceMap) == 72 && offsetof(DXE_SERVICES, AddIoSpace) == 80 &&
                  offsetof(DXE_SERVICES, AllocateIoSpace) == 88 && offsetof(DXE_SERVICES, FreeIoSpace) == 96 &&
                  offsetof(DXE_SERVICES, RemoveIoSpace) == 104 && offsetof(DXE_SERVICES, GetIoSpaceDescriptor) == 112 &&
                  offsetof(DXE_SERVICES, GetIoSpaceMap) == 120 && offsetof(DXE_SERVICES, Dispatch) == 128 &&
                  offsetof(DXE_SERVICES, Schedule) == 136 && offsetof(DXE_SERVICES, Trust) == 144 &&
                  offsetof(DXE_SERVICES, ProcessFirmwareVolume) == 152 &&
                  offsetof(DXE_SERVICES, SetMemorySpaceCapabilities) == 160,
              "DXE_SERVICES");

#define DXE_SERVICES_SIGNATURE 0x565245535f455844ULL
#define DXE_SERVICES_REVISION 0x00010050u
