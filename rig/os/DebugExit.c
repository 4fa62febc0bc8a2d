/* The inspection system's last word: writes the agreed value to QEMU's
   isa-debug-exit port, which ends the machine. The kernel has no /dev/port,
   so this takes the port with ioperm (root inside the initramfs). Returns
   only when the write did not end the machine. */
#include <stdio.h>
#include <sys/io.h>

#include "OsExit.h"

int main(void) {
  if (ioperm(DWOS_DEBUG_EXIT_PORT, 1, 1) != 0) {
    perror("debug-exit: ioperm");
    return 1;
  }
  outb(DWOS_EXIT_VALUE, DWOS_DEBUG_EXIT_PORT);
  fprintf(stderr, "debug-exit: the machine has no debug exit device at port 0x%x\n", DWOS_DEBUG_EXIT_PORT);
  return 1;
}
