#include "Console.h"

#include "efi/QemuPorts.h"

namespace harness {

namespace {

const CHAR8 kDigits[] = "0123456789abcdef";

void PutChar(CHAR8 C) { qemu_ports::OutByte(0x402, static_cast<UINT8>(C)); }

UINTN Length(const CHAR8 *Text) {
  UINTN N = 0;
  while (Text[N] != '\0') N++;
  return N;
}

}  // namespace

void ConsoleWrite(const CHAR8 *Text, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) PutChar(Text[Index]);
}

Line::Line(const char *Kind) {
  ConsoleWrite("DXH ", 4);
  ConsoleWrite(Kind, Length(Kind));
}

Line::~Line() { PutChar('\n'); }

Line &Line::Field(const char *Text) {
  PutChar(' ');
  ConsoleWrite(Text, Length(Text));
  return *this;
}

Line &Line::Hex(UINT64 Value) {
  CHAR8 Text[16];
  UINTN Count = 0;
  do {
    Text[Count++] = kDigits[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  PutChar(' ');
  while (Count > 0) PutChar(Text[--Count]);
  return *this;
}

Line &Line::Bytes(const VOID *Data, UINTN Count) {
  const UINT8 *Byte = static_cast<const UINT8 *>(Data);
  PutChar(' ');
  if (Count == 0) PutChar('-');
  for (UINTN Index = 0; Index < Count; Index++) {
    PutChar(kDigits[Byte[Index] >> 4]);
    PutChar(kDigits[Byte[Index] & 0xF]);
  }
  return *this;
}

Line &Line::Escaped(const CHAR8 *Text, UINTN Count) {
  PutChar(' ');
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINT8 C = static_cast<UINT8>(Text[Index]);
    if (C > ' ' && C < 0x7F && C != '\\') {
      PutChar(static_cast<CHAR8>(C));
    } else {
      PutChar('\\');
      PutChar('x');
      PutChar(kDigits[C >> 4]);
      PutChar(kDigits[C & 0xF]);
    }
  }
  return *this;
}

}  // namespace harness
