// The boot option of a --dispatch dxe boot: OVMF's boot manager starts it as
// the removable-media boot application (signalling ready-to-boot as it does),
// and it hands over to the rig's platform driver, which reports and ends the
// machine or starts the operating system from this volume.
#include "PlatformReport.h"
#include "efi/QemuPorts.h"
#include "harness/Console.h"
#include "harness/HarnessInput.h"

extern "C" EFI_STATUS EFIAPI DxesimBootOptionMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  const EFI_GUID Guid = DXESIM_PLATFORM_REPORT_PROTOCOL_GUID;
  VOID *Interface = nullptr;
  const EFI_STATUS Status = SystemTable->BootServices->LocateProtocol(&Guid, nullptr, &Interface);
  if (!EFI_ERROR(Status)) static_cast<DXESIM_PLATFORM_REPORT_PROTOCOL *>(Interface)->Finish(ImageHandle);
  static const char kWhy[] = "the boot option found no platform driver of the rig";
  harness::Emit(harness::out::Error{Status, {kWhy, sizeof kWhy - 1}});
  qemu_ports::DebugExit(harness::kHarnessDoneExit + 1);
}
