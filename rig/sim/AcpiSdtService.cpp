// The platform side of the ACPI SDT service: its protocol instance in the
// arena and the object that serves its calls.
#include "AcpiTables.h"
#include "Platform.h"
#include "binding/Guids.h"

namespace sim {

namespace {
const EFI_GUID kAcpiSdtProtocolGuid = binding::kAcpiSdtProtocolGuid;
}  // namespace

template <>
Acpi &ServiceObject<Acpi>(Platform &P) {
  return P.GetAcpi();
}

uint64_t PublishAcpiSdt(Platform &P, Acpi &Service) {
  if (!Service.Present || Service.Interface != 0) return Service.Interface;
  const uint64_t Interface = P.BuildServiceTable(ServiceTable::AcpiSdt, sizeof(EFI_ACPI_SDT_PROTOCOL));
  Arena::At<EFI_ACPI_SDT_PROTOCOL>(Interface)->AcpiVersion = Service.ProtocolVersion;
  Service.Interface = Interface;
  P.InstallProtocol(kAcpiSdtProtocolGuid, Interface);
  return Interface;
}

}  // namespace sim
