/* How the inspection system ends the machine: the value its exit program
   writes to QEMU's isa-debug-exit port, which QEMU turns into the exit
   status (value << 1) | 1. Shared by the exit program and the rig. */
#ifndef DWDXE_OS_EXIT_H
#define DWDXE_OS_EXIT_H

#define DWOS_DEBUG_EXIT_PORT 0xF4
#define DWOS_EXIT_VALUE 0x2A
#define DWOS_EXIT_STATUS ((DWOS_EXIT_VALUE << 1) | 1)

#endif
