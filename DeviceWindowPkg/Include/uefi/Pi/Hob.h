// PI hand-off block (HOB) headers.
#pragma once

#include "uefi/UefiSpec.h"

// Describes the hand-off block list, through which the PEI phase passes memory, firmware and
// processor facts to DXE. Each block starts with the generic header, whose type tells which
// structure to read it as and whose length leads to the next block. A walk starts at the hand-off
// block, steps over types it does not know by their length, and stops at type 0xFFFF.
#define EFI_HOB_TYPE_HANDOFF 0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION 0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_FV 0x0005
#define EFI_HOB_TYPE_CPU 0x0006
#define EFI_HOB_TYPE_MEMORY_POOL 0x0007
#define EFI_HOB_TYPE_FV2 0x0009
// Marks a block voided in place; its length still counts, so a walk can pass over it.
#define EFI_HOB_TYPE_UNUSED 0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF
#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  // Counts the whole block, header included, so the next block lies at this one's address plus
  // HobLength. A walk must reject values under 8: with 0 it would stay on the same block for ever.
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8 && offsetof(EFI_HOB_GENERIC_HEADER, HobLength) == 2 &&
                  offsetof(EFI_HOB_GENERIC_HEADER, Reserved) == 4,
              "EFI_HOB_GENERIC_HEADER");

struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  // Address of the end-of-list block itself, not of the byte after it. It is absolute, so a copy
  // of the list elsewhere leaves it stale unless it is updated.
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56 && offsetof(EFI_HOB_HANDOFF_INFO_TABLE, Version) == 8 &&
                  offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12 &&
                  offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop) == 16 &&
                  offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryBottom) == 24 &&
                  offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryTop) == 32 &&
                  offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryBottom) == 40 &&
                  offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48,
              "EFI_HOB_HANDOFF_INFO_TABLE");

// The payload follows Name directly: a HobLength of 40 leaves 40 - 24 = 16 bytes, which may
// include padding to a multiple of 8.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24 && offsetof(EFI_HOB_GUID_TYPE, Name) == 8, "EFI_HOB_GUID_TYPE");

struct EFI_HOB_MEMORY_ALLOCATION_HEADER {
  EFI_GUID Name;
  EFI_PHYSICAL_ADDRESS MemoryBaseAddress;
  UINT64 MemoryLength;
  EFI_MEMORY_TYPE MemoryType;
  // Fills the structure up to 40 bytes, so that the block with its header is 48, a multiple of 8.
  UINT8 Reserved[4];
};
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_HEADER) == 40 &&
                  offsetof(EFI_HOB_MEMORY_ALLOCATION_HEADER, MemoryBaseAddress) == 16 &&
                  offsetof(EFI_HOB_MEMORY_ALLOCATION_HEADER, MemoryLength) == 24 &&
                  offsetof(EFI_HOB_MEMORY_ALLOCATION_HEADER, MemoryType) == 32 &&
                  offsetof(EFI_HOB_MEMORY_ALLOCATION_HEADER, Reserved) == 36,
              "EFI_HOB_MEMORY_ALLOCATION_HEADER");

struct EFI_HOB_MEMORY_ALLOCATION {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
};
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION) == 48 && offsetof(EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor) == 8,
              "EFI_HOB_MEMORY_ALLOCATION");

struct EFI_HOB_RESOURCE_DESCRIPTOR {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  UINT32 ResourceType;
  UINT32 ResourceAttribute;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  // In bytes; the range ends just before PhysicalStart + ResourceLength.
  UINT64 ResourceLength;
};
static_assert(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48 && offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, Owner) == 8 &&
                  offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceType) == 24 &&
                  offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceAttribute) == 28 &&
                  offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart) == 32 &&
                  offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceLength) == 40,
              "EFI_HOB_RESOURCE_DESCRIPTOR");

struct EFI_HOB_CPU {
  EFI_HOB_GENERIC_HEADER Header;
  // A number of address bits, not of bytes: 36 means 2^36 bytes, or 64 GiB.
  UINT8 SizeOfMemorySpace;
  UINT8 SizeOfIoSpace;
  UINT8 Reserved[6];
};
static_assert(sizeof(EFI_HOB_CPU) == 16 && offsetof(EFI_HOB_CPU, SizeOfMemorySpace) == 8 &&
                  offsetof(EFI_HOB_CPU, SizeOfIoSpace) == 9 && offsetof(EFI_HOB_CPU, Reserved) == 10,
              "EFI_HOB_CPU");
