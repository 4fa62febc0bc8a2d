// Every slot of the service tables the platform hands to a driver, as
// rig/sim/ServiceList.def lists them, for code that cannot take the
// simulated platform's library (the OVMF engine's harness): the C type of
// each table, a slot number per slot in the list's order and its name
// "Table.Member". Freestanding.
#pragma once

#include "Protocol/DebugPrint.h"
#include "uefi/Pi/DxeServices.h"
#include "uefi/Protocol/AcpiSdt.h"
#include "uefi/Protocol/Cpu.h"
#include "uefi/Protocol/PcdProtocol.h"
#include "uefi/Protocol/SmmCommunication.h"
#include "uefi/UefiSpec.h"

// The C type of each table of the list.
#define SERVICE_TABLE_TYPE_BootServices EFI_BOOT_SERVICES
#define SERVICE_TABLE_TYPE_RuntimeServices EFI_RUNTIME_SERVICES
#define SERVICE_TABLE_TYPE_DxeServices DXE_SERVICES
#define SERVICE_TABLE_TYPE_PcdProtocol PCD_PROTOCOL
#define SERVICE_TABLE_TYPE_AcpiSdt EFI_ACPI_SDT_PROTOCOL
#define SERVICE_TABLE_TYPE_SmmCommunication EFI_SMM_COMMUNICATION_PROTOCOL
#define SERVICE_TABLE_TYPE_DebugPrint DebugPrintProtocol
#define SERVICE_TABLE_TYPE_CpuArch EFI_CPU_ARCH_PROTOCOL

namespace slots {

enum class Slot : UINT16 {
#define SERVICE(Table, Member, Impl) Table##_##Member,
#define UNSUPPORTED(Table, Member) Table##_##Member,
#include "sim/ServiceList.def"
#undef SERVICE
#undef UNSUPPORTED
  Count
};
inline constexpr UINTN kSlotCount = static_cast<UINTN>(Slot::Count);

inline constexpr const char *kSlotNames[] = {
#define SERVICE(Table, Member, Impl) #Table "." #Member,
#define UNSUPPORTED(Table, Member) #Table "." #Member,
#include "sim/ServiceList.def"
#undef SERVICE
#undef UNSUPPORTED
};
static_assert(sizeof kSlotNames / sizeof kSlotNames[0] == kSlotCount, "a name per slot");

}  // namespace slots
