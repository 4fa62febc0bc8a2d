#include "Console.h"

#include "efi/QemuPorts.h"

namespace harness {

void ConsoleSink::Put(CHAR8 C) { qemu_ports::OutByte(0x402, static_cast<UINT8>(C)); }

}  // namespace harness
