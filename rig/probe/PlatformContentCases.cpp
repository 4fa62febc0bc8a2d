// The platform's content as the probe finds it before changing anything: the
// GCD memory and I/O maps descriptor by descriptor, the configuration table
// entries and protocols the driver looks for.
#include "DeviceWindowGuids.h"
#include "GcdCases.h"
#include "Library/BaseMemoryLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "uefi/Guids.h"

namespace probe {
namespace {

const EFI_GUID kAcpi20Table = EFI_ACPI_20_TABLE_GUID;
const EFI_GUID kCpuArch = EFI_CPU_ARCH_PROTOCOL_GUID;

void MemoryMap() {
  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Map = NULL;
  if (DxeServices() == NULL || DxeServices()->GetMemorySpaceMap(&Count, &Map) != EFI_SUCCESS) return;
  DecFact("platform.gcd.memory.count", Count);
  for (UINTN I = 0; I < Count; I++) {
    const EFI_GCD_MEMORY_SPACE_DESCRIPTOR &D = Map[I];
    Text Value;
    Value.Hex(D.BaseAddress).Add(" ").Hex(D.Length).Add(" type=").Dec(D.GcdMemoryType).Add(" caps=").Hex(D.Capabilities);
    Value.Add(" attrs=").Hex(D.Attributes).Add(" owner=").Add(HandleClass(D.ImageHandle));
    Emit(Text().Add("platform.gcd.memory").Index(I), Value);
  }
  gBS->FreePool(Map);
}

void IoMap() {
  UINTN Count = 0;
  EFI_GCD_IO_SPACE_DESCRIPTOR *Map = NULL;
  if (DxeServices() == NULL || DxeServices()->GetIoSpaceMap(&Count, &Map) != EFI_SUCCESS) return;
  DecFact("platform.gcd.io.count", Count);
  for (UINTN I = 0; I < Count; I++) {
    const EFI_GCD_IO_SPACE_DESCRIPTOR &D = Map[I];
    Text Value;
    Value.Hex(D.BaseAddress).Add(" ").Hex(D.Length).Add(" type=").Dec(D.GcdIoType).Add(" owner=").Add(HandleClass(D.ImageHandle));
    Emit(Text().Add("platform.gcd.io").Index(I), Value);
  }
  gBS->FreePool(Map);
}

bool InConfigurationTable(const EFI_GUID &Guid) {
  for (UINTN I = 0; I < gST->NumberOfTableEntries; I++) {
    if (CompareGuid(&gST->ConfigurationTable[I].VendorGuid, &Guid)) return true;
  }
  return false;
}

void Services() {
  Emit("platform.config_table.dxe_services", InConfigurationTable(gEfiDxeServicesTableGuid) ? "present" : "absent");
  Emit("platform.config_table.hob_list", InConfigurationTable(gEfiHobListGuid) ? "present" : "absent");
  Emit("platform.config_table.acpi20", InConfigurationTable(kAcpi20Table) ? "present" : "absent");
  const struct {
    const char *Key;
    const EFI_GUID *Guid;
  } Protocols[] = {{"platform.protocol.cpu_arch", &kCpuArch},
                   {"platform.protocol.acpi_sdt", &gEfiAcpiSdtProtocolGuid},
                   {"platform.protocol.pcd", &gPcdProtocolGuid}};
  for (const auto &P : Protocols) {
    VOID *Interface = NULL;
    Emit(P.Key, gBS->LocateProtocol(P.Guid, NULL, &Interface) == EFI_SUCCESS ? "present" : "absent");
  }
}

const ProbeCase kCases[] = {
    {"memory_map", MemoryMap},
    {"io_map", IoMap},
    {"services", Services},
};

}  // namespace

PROBE_AREA(kPlatformContentArea, "platform", kCases);

}  // namespace probe
