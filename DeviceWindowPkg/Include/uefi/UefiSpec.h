// UEFI system table, boot services, runtime services and configuration table.
#pragma once

#include "UefiBaseType.h"

// Mirrors the tables through which UEFI firmware and a driver meet. An image's entry point
// receives the system table, which leads to the boot services, the runtime services and the list
// of GUID-tagged configuration tables. Each service table opens with the same 24-byte header and
// continues with 8-byte slots whose position is the contract, so the asserts pin offsets as well
// as sizes. The enums have a fixed 32-bit base to match the width the firmware expects in
// arguments.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
  EfiUnacceptedMemoryType = 15,
  // A bound for range checks or array sizes, not a memory type; it has to stay one above the last
  // listed type.
  EfiMaxMemoryType = 16
};

enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE = 0 };
enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles = 0, ByRegisterNotify = 1, ByProtocol = 2 };
// The choice decides whether AllocatePages reads *Memory on entry: AllocateAnyPages ignores it,
// AllocateMaxAddress takes it as an upper limit and AllocateAddress as the exact address.
enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages = 0, AllocateMaxAddress = 1, AllocateAddress = 2 };

#define EVT_TIMER 0x80000000u
#define EVT_RUNTIME 0x40000000u
#define EVT_NOTIFY_WAIT 0x00000100u
#define EVT_NOTIFY_SIGNAL 0x00000200u
// This value is EVT_NOTIFY_SIGNAL plus 1, so it already includes the notify bit and is passed as a
// whole event type.
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201u
// Combines EVT_RUNTIME, EVT_RUNTIME_CONTEXT and EVT_NOTIFY_SIGNAL with the number 2: 0x40000000 +
// 0x20000000 + 0x200 + 2.
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202u
#define EVT_RUNTIME_CONTEXT 0x20000000u

#define EFI_MEMORY_UC 0x0000000000000001ULL
#define EFI_MEMORY_WC 0x0000000000000002ULL
#define EFI_MEMORY_WT 0x0000000000000004ULL
#define EFI_MEMORY_WB 0x0000000000000008ULL
#define EFI_MEMORY_UCE 0x0000000000000010ULL
#define EFI_MEMORY_WP 0x0000000000001000ULL
#define EFI_MEMORY_RP 0x0000000000002000ULL
#define EFI_MEMORY_XP 0x0000000000004000ULL
#define EFI_MEMORY_NV 0x0000000000008000ULL
#define EFI_MEMORY_MORE_RELIABLE 0x0000000000010000ULL
#define EFI_MEMORY_RO 0x0000000000020000ULL
#define EFI_MEMORY_SP 0x0000000000040000ULL
#define EFI_MEMORY_CPU_CRYPTO 0x0000000000080000ULL
#define EFI_MEMORY_RUNTIME 0x8000000000000000ULL
#define EFI_MEMORY_ISA_VALID 0x4000000000000000ULL
// Union of the cacheability bits UC, WC, WT, WB and UCE (0x1F) with WP (0x1000); a new cache bit
// has to be added here too.
#define EFI_CACHE_ATTRIBUTE_MASK 0x000000000000101FULL
// Union of RP (0x2000), XP (0x4000) and RO (0x20000). WP is absent because it is counted among the
// cache attributes above.
#define EFI_MEMORY_ACCESS_MASK 0x0000000000026000ULL

typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

// Common prefix of the system, boot services and runtime services tables. HeaderSize covers the
// whole table, not just these 24 bytes, and CRC32 is computed over that size with the CRC32 field
// itself taken as zero.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER");
static_assert(offsetof(EFI_TABLE_HEADER, Revision) == 8 && offsetof(EFI_TABLE_HEADER, HeaderSize) == 12 &&
                  offsetof(EFI_TABLE_HEADER, CRC32) == 16 && offsetof(EFI_TABLE_HEADER, Reserved) == 20,
              "EFI_TABLE_HEADER layout");

// One entry of the map that GetMemoryMap returns. Firmware may use entries larger than this
// struct, so walk the map in steps of the returned DescriptorSize, not with array indexing.
// NumberOfPages counts 4 KiB pages: 3 pages span 0x3000 bytes.
struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
};
// Type takes 4 bytes and the compiler adds 4 of padding to align PhysicalStart at 8, which gives 8
// + 4 * 8 = 40.
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40 && offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8 &&
                  offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32,
              "EFI_MEMORY_DESCRIPTOR");

// Members this driver never calls keep their slot with a generic type; the
// layout is what matters to the firmware that fills the table.
typedef VOID *EFI_UNUSED_SERVICE;

// Boot services as the firmware lays them out, usable only until ExitBootServices succeeds. To
// call a slot typed EFI_UNUSED_SERVICE, replace its type with the real EFIAPI signature in place;
// adding, removing or moving a slot shifts every later one and sends calls to the wrong service.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // Returns the previous level, which the caller keeps and hands to RestoreTPL; pairs nest in
  // last-in, first-out order.
  EFI_TPL(EFIAPI *RaiseTPL)(EFI_TPL NewTpl);
  VOID(EFIAPI *RestoreTPL)(EFI_TPL OldTpl);
  EFI_STATUS(EFIAPI *AllocatePages)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS *Memory);
  // Takes the page count again, so the owner has to remember it; FreePool needs only the pointer.
  EFI_STATUS(EFIAPI *FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  // With too small a buffer the call returns EFI_BUFFER_TOO_SMALL and writes the needed size to
  // *MemoryMapSize. Allocating the larger buffer can itself add entries, so leave spare room and
  // ask again.
  EFI_STATUS(EFIAPI *GetMemoryMap)(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                   UINTN *DescriptorSize, UINT32 *DescriptorVersion);
  EFI_STATUS(EFIAPI *AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS(EFIAPI *FreePool)(VOID *Buffer);
  EFI_STATUS(EFIAPI *CreateEvent)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                  VOID *NotifyContext, EFI_EVENT *Event);
  EFI_UNUSED_SERVICE SetTimer;
  EFI_UNUSED_SERVICE WaitForEvent;
  EFI_STATUS(EFIAPI *SignalEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CloseEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CheckEvent)(EFI_EVENT Event);
  // Handle is in and out: a NULL *Handle makes the firmware create a new handle and store it
  // there, so initialise the variable before the call.
  EFI_STATUS(EFIAPI *InstallProtocolInterface)(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                               EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
  EFI_UNUSED_SERVICE ReinstallProtocolInterface;
  EFI_STATUS(EFIAPI *UninstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface);
  EFI_STATUS(EFIAPI *HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  // Holds offset 160; without it RegisterProtocolNotify and all later slots would move down by 8.
  VOID *Reserved;
  // The value stored in *Registration can be passed to LocateProtocol to fetch instances that
  // arrived since the last notification.
  EFI_STATUS(EFIAPI *RegisterProtocolNotify)(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  EFI_UNUSED_SERVICE LocateHandle;
  EFI_UNUSED_SERVICE LocateDevicePath;
  EFI_STATUS(EFIAPI *InstallConfigurationTable)(const EFI_GUID *Guid, VOID *Table);
  EFI_UNUSED_SERVICE LoadImage;
  EFI_UNUSED_SERVICE StartImage;
  EFI_UNUSED_SERVICE Exit;
  EFI_UNUSED_SERVICE UnloadImage;
  EFI_UNUSED_SERVICE ExitBootServices;
  EFI_UNUSED_SERVICE GetNextMonotonicCount;
  EFI_UNUSED_SERVICE Stall;
  EFI_UNUSED_SERVICE SetWatchdogTimer;
  EFI_UNUSED_SERVICE ConnectController;
  EFI_UNUSED_SERVICE DisconnectController;
  EFI_UNUSED_SERVICE OpenProtocol;
  EFI_UNUSED_SERVICE CloseProtocol;
  EFI_UNUSED_SERVICE OpenProtocolInformation;
  EFI_UNUSED_SERVICE ProtocolsPerHandle;
  EFI_UNUSED_SERVICE LocateHandleBuffer;
  EFI_STATUS(EFIAPI *LocateProtocol)(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  EFI_UNUSED_SERVICE InstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE UninstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE CalculateCrc32;
  // Accepts overlapping buffers, as memmove does.
  VOID(EFIAPI *CopyMem)(VOID *Destination, const VOID *Source, UINTN Length);
  // Size comes before Value, the reverse of memset; swapped arguments still compile because both
  // are integers.
  VOID(EFIAPI *SetMem)(VOID *Buffer, UINTN Size, UINT8 Value);
  EFI_STATUS(EFIAPI *CreateEventEx)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event);
};
// 24 header bytes and 44 slots of 8 bytes: 24 + 352 = 376.
static_assert(sizeof(EFI_BOOT_SERVICES) == 376, "EFI_BOOT_SERVICES");
// Every slot is pinned, so two exchanged members fail here although the total size stays the same.
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24 && offsetof(EFI_BOOT_SERVICES, RestoreTPL) == 32 &&
                  offsetof(EFI_BOOT_SERVICES, AllocatePages) == 40 && offsetof(EFI_BOOT_SERVICES, FreePages) == 48 &&
                  offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 56 && offsetof(EFI_BOOT_SERVICES, AllocatePool) == 64 &&
                  offsetof(EFI_BOOT_SERVICES, FreePool) == 72 && offsetof(EFI_BOOT_SERVICES, CreateEvent) == 80 &&
                  offsetof(EFI_BOOT_SERVICES, SetTimer) == 88 && offsetof(EFI_BOOT_SERVICES, WaitForEvent) == 96 &&
                  offsetof(EFI_BOOT_SERVICES, SignalEvent) == 104 && offsetof(EFI_BOOT_SERVICES, CloseEvent) == 112 &&
                  offsetof(EFI_BOOT_SERVICES, CheckEvent) == 120 &&
                  offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 128 &&
                  offsetof(EFI_BOOT_SERVICES, ReinstallProtocolInterface) == 136 &&
                  offsetof(EFI_BOOT_SERVICES, UninstallProtocolInterface) == 144 &&
                  offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 152 && offsetof(EFI_BOOT_SERVICES, Reserved) == 160 &&
                  offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 168 &&
                  offsetof(EFI_BOOT_SERVICES, LocateHandle) == 176 &&
                  offsetof(EFI_BOOT_SERVICES, LocateDevicePath) == 184 &&
                  offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 192 &&
                  offsetof(EFI_BOOT_SERVICES, LoadImage) == 200 && offsetof(EFI_BOOT_SERVICES, StartImage) == 208 &&
                  offsetof(EFI_BOOT_SERVICES, Exit) == 216 && offsetof(EFI_BOOT_SERVICES, UnloadImage) == 224 &&
                  offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 232 &&
                  offsetof(EFI_BOOT_SERVICES, GetNextMonotonicCount) == 240 &&
                  offsetof(EFI_BOOT_SERVICES, Stall) == 248 && offsetof(EFI_BOOT_SERVICES, SetWatchdogTimer) == 256 &&
                  offsetof(EFI_BOOT_SERVICES, ConnectController) == 264 &&
                  offsetof(EFI_BOOT_SERVICES, DisconnectController) == 272 &&
                  offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 280 && offsetof(EFI_BOOT_SERVICES, CloseProtocol) == 288 &&
                  offsetof(EFI_BOOT_SERVICES, OpenProtocolInformation) == 296 &&
                  offsetof(EFI_BOOT_SERVICES, ProtocolsPerHandle) == 304 &&
                  offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 312 &&
                  offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320 &&
                  offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces) == 328 &&
                  offsetof(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces) == 336 &&
                  offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 344 && offsetof(EFI_BOOT_SERVICES, CopyMem) == 352 &&
                  offsetof(EFI_BOOT_SERVICES, SetMem) == 360 && offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 368,
              "EFI_BOOT_SERVICES layout");

// Every service here is an opaque pointer that keeps its slot; 24 + 14 * 8 = 136 bytes.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_UNUSED_SERVICE GetTime;
  EFI_UNUSED_SERVICE SetTime;
  EFI_UNUSED_SERVICE GetWakeupTime;
  EFI_UNUSED_SERVICE SetWakeupTime;
  EFI_UNUSED_SERVICE SetVirtualAddressMap;
  EFI_UNUSED_SERVICE ConvertPointer;
  EFI_UNUSED_SERVICE GetVariable;
  EFI_UNUSED_SERVICE GetNextVariableName;
  EFI_UNUSED_SERVICE SetVariable;
  EFI_UNUSED_SERVICE GetNextHighMonotonicCount;
  EFI_UNUSED_SERVICE ResetSystem;
  EFI_UNUSED_SERVICE UpdateCapsule;
  EFI_UNUSED_SERVICE QueryCapsuleCapabilities;
  EFI_UNUSED_SERVICE QueryVariableInfo;
};
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136 && offsetof(EFI_RUNTIME_SERVICES, GetTime) == 24 &&
                  offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 56 &&
                  offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72 &&
                  offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104 &&
                  offsetof(EFI_RUNTIME_SERVICES, QueryVariableInfo) == 128,
              "EFI_RUNTIME_SERVICES");

// One entry of the array behind the system table's ConfigurationTable. VendorGuid tells what
// VendorTable points to, so match the GUID before casting the pointer.
struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24 && offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16,
              "EFI_CONFIGURATION_TABLE");

// Root table handed to the image entry point. The entries of ConfigurationTable are counted by
// NumberOfTableEntries; no end marker is needed, and both can change when a table is installed, so
// read them afresh for each search.
struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // Four bytes at offset 32, followed by 4 bytes of padding so that ConsoleInHandle lands at 40.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  VOID *ConOut;
  EFI_HANDLE StandardErrorHandle;
  VOID *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120, "EFI_SYSTEM_TABLE");
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 24 && offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 32 &&
                  offsetof(EFI_SYSTEM_TABLE, ConsoleInHandle) == 40 && offsetof(EFI_SYSTEM_TABLE, ConIn) == 48 &&
                  offsetof(EFI_SYSTEM_TABLE, ConsoleOutHandle) == 56 && offsetof(EFI_SYSTEM_TABLE, ConOut) == 64 &&
                  offsetof(EFI_SYSTEM_TABLE, StandardErrorHandle) == 72 && offsetof(EFI_SYSTEM_TABLE, StdErr) == 80 &&
                  offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88 && offsetof(EFI_SYSTEM_TABLE, BootServices) == 96 &&
                  offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104 &&
                  offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112,
              "EFI_SYSTEM_TABLE layout");

// The signatures are 64-bit values for Hdr.Signature, stored lowest byte first on x64.
#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ULL
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544f4f42ULL
#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ULL
// Major revision in the upper 16 bits, minor in the lower 16 as a decimal with two digits: 2 and
// 0x46 = 70 give 2.70.
#define EFI_SPECIFICATION_VERSION 0x00020046u

// Firmware calls the entry with the MS x64 convention, so an entry function declared without
// EFIAPI would look for its two arguments in the wrong registers on a System V build.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
