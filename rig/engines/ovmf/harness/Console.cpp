/*
 * Sends text and records one byte at a time to QEMU's debug port.
 */
#include "Console.h"

#include "efi/QemuPorts.h"

namespace harness {

void ConsoleSink::Put(CHAR8 C) { qemu_ports::OutByte(0x402, static_cast<UINT8>(C)); }

void WriteText(const char *Text) {
  ConsoleSink Sink;
  while (*Text != '\0') Sink.Put(*Text++);
}

}  // namespace harness
