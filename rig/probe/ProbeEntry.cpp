// The probe's entry: every area's cases in turn, a last line with the number
// of cases, then (on real firmware) the end of the machine through debug-exit.
#include "Library/UefiBootServicesTableLib.h"
#include "efi/QemuPorts.h"
#include "Probe.h"
#include "binding/Status.h"

namespace {

const probe::ProbeArea *const kAreas[] = {
    &probe::kPlatformContentArea, &probe::kEventArea, &probe::kProtocolArea, &probe::kPoolArea,
    &probe::kConfigurationTableArea, &probe::kGcdMemoryArea, &probe::kGcdIoArea, &probe::kAcpiArea,
    &probe::kHobArea, &probe::kCpuArea, &probe::kPcdArea,
};

}  // namespace

extern "C" EFI_STATUS EFIAPI ProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  probe::OpenOutput();
  probe::Emit("probe.channel", probe::OnRealFirmware() ? "debug console" : "debug print service");
  UINTN Cases = 0;
  for (const probe::ProbeArea *Area : kAreas) {
    for (UINTN I = 0; I < Area->Count; I++, Cases++) Area->Cases[I].Run();
  }
  probe::Emit(probe::Text().Add("probe.end"), probe::Text().Dec(Cases).Add(" cases"));
  if (probe::OnRealFirmware()) qemu_ports::DebugExit(probe::kProbeDoneExit);
  return status::kSuccess;
}
