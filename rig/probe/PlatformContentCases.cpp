// The platform's content as the probe finds it before changing anything: the
// GCD memory and I/O maps descriptor by descriptor, the configuration table
// entries and protocols the driver looks for.
#include "GcdCases.h"
#include "Library/BaseMemoryLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace probe {
namespace {

const EFI_GUID kAcpi20Table = binding::kAcpi20TableGuid;
const EFI_GUID kCpuArch = binding::kCpuArchProtocolGuid;

void MemoryMap() {
  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Map = NULL;
  // Without the DXE services, or when the call fails, the case prints nothing, not even a count; a
  // count of 0 would therefore be a real answer.
  if (DxeServices() == NULL || DxeServices()->GetMemorySpaceMap(&Count, &Map) != status::kSuccess) return;
  DecFact("platform.gcd.memory.count", Count);
  for (UINTN I = 0; I < Count; I++) {
    const EFI_GCD_MEMORY_SPACE_DESCRIPTOR &D = Map[I];
    Text Value;
    Value.Hex(D.BaseAddress).Add(" ").Hex(D.Length).Add(" type=").Dec(D.GcdMemoryType).Add(" caps=").Hex(D.Capabilities);
    // The owner is printed through HandleClass instead of as the raw handle value, which need not
    // match between platforms.
    Value.Add(" attrs=").Hex(D.Attributes).Add(" owner=").Add(HandleClass(D.ImageHandle));
    // The key carries the position in the returned map, such as "platform.gcd.memory[3]" for the
    // fourth descriptor, so one extra descriptor shifts the keys of those after it.
    Emit(Text().Add("platform.gcd.memory").Index(I), Value);
  }
  // The service allocates the map from pool and leaves it to the caller to free.
  gBS->FreePool(Map);
}

// Works as MemoryMap does, but an I/O descriptor has no capabilities or attributes, so the value
// ends with type and owner.
void IoMap() {
  UINTN Count = 0;
  EFI_GCD_IO_SPACE_DESCRIPTOR *Map = NULL;
  if (DxeServices() == NULL || DxeServices()->GetIoSpaceMap(&Count, &Map) != status::kSuccess) return;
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
    // The GUIDs are compared by content, and the first match ends the scan.
    if (CompareGuid(&gST->ConfigurationTable[I].VendorGuid, &Guid)) return true;
  }
  return false;
}

void Services() {
  Emit("platform.config_table.dxe_services",
       InConfigurationTable(binding::kDxeServicesTableGuid) ? "present" : "absent");
  Emit("platform.config_table.hob_list", InConfigurationTable(binding::kHobListGuid) ? "present" : "absent");
  Emit("platform.config_table.acpi20", InConfigurationTable(kAcpi20Table) ? "present" : "absent");
  const struct {
    const char *Key;
    const EFI_GUID *Guid;
  } Protocols[] = {{"platform.protocol.cpu_arch", &kCpuArch},
                   {"platform.protocol.acpi_sdt", &binding::kAcpiSdtProtocolGuid},
                   {"platform.protocol.pcd", &binding::kPcdProtocolGuid}};
  for (const auto &P : Protocols) {
    VOID *Interface = NULL;
    // Only the status decides; the interface found is not used.
    Emit(P.Key, gBS->LocateProtocol(P.Guid, NULL, &Interface) == status::kSuccess ? "present" : "absent");
  }
}

const ProbeCase kCases[] = {
    {"memory_map", MemoryMap},
    {"io_map", IoMap},
    {"services", Services},
};

}  // namespace

// ProbeEntry runs this area first, so the maps are read before the cases of the other areas
// allocate, install or add anything.
PROBE_AREA(kPlatformContentArea, "platform", kCases);

}  // namespace probe
