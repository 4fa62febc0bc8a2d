// What the rig and the harness agree on for the operating system boot after
// the driver: where the kernel and the initramfs lie on the ESP, the kernel's
// command line, and how the inspection system ends the machine (OsExit.h).
// Freestanding: included by the harness and by the rig.
#pragma once

#include "OsExit.h"

namespace dwos {

// On the ESP, '/'-separated, for the rig's ESP builder.
inline constexpr const char *kEspKernelPath = "dwos/vmlinuz.efi";
inline constexpr const char *kEspInitrdPath = "dwos/initrd.img";

// As the firmware's file system and the kernel's EFI stub name them.
#define DWOS_KERNEL_FILE u"\\dwos\\vmlinuz.efi"
// initrd= is read by the EFI stub from the volume the kernel was loaded
// from; efi=debug makes the kernel log the memory map it received; quiet
// keeps the kernel's own lines off the console the report is read from;
// panic=-1 restarts at once on a panic, which ends QEMU under -no-reboot.
#define DWOS_COMMAND_LINE u"initrd=\\dwos\\initrd.img console=ttyS0 efi=debug quiet panic=-1"

// Debug-exit value the harness writes when the kernel could not be started.
inline constexpr unsigned kKernelStartFailedExit = 0x2B;

}  // namespace dwos
