// For EFI applications of ours that run on QEMU: text out through the
// isa-debugcon port 0x402 and the end of the machine through isa-debug-exit
// at 0xF4 (QEMU then exits with (Value << 1) | 1). Freestanding.
#pragma once

#include "uefi/UefiBaseType.h"

namespace qemu_ports {

inline void OutByte(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
}

inline void DebugconWrite(const char *Text) {
  for (; *Text != '\0'; Text++) OutByte(0x402, static_cast<UINT8>(*Text));
}

[[noreturn]] inline void DebugExit(UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(0xF4)) : "memory");
  for (;;) __asm__ __volatile__("hlt");
}

}  // namespace qemu_ports
