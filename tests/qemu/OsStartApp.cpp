// An EFI application that only starts the operating system, for the tests of
// the OS boot without a driver timeline before it.
#include "os/OsBoot.h"
#include "os/efi/OsStart.h"
#include "efi/QemuPorts.h"

extern "C" EFI_STATUS EFIAPI OsStartAppEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  dwos::StartOperatingSystem(ImageHandle, SystemTable->BootServices);
  qemu_ports::DebugconWrite("os-start app: the kernel could not be started\n");
  qemu_ports::DebugExit(dwos::kKernelStartFailedExit);
}
