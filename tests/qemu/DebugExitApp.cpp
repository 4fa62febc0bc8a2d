// A tiny EFI application for the runner's own tests: one line on the debug
// console, then the machine ends with debug-exit value 0x31.
#include "efi/QemuPorts.h"
#include "uefi/UefiSpec.h"

extern "C" EFI_STATUS EFIAPI DebugExitAppEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  qemu_ports::DebugconWrite("debug-exit app: hello from OVMF\n");
  qemu_ports::DebugExit(0x31);
}
