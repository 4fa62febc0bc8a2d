// The harness's record on QEMU's debug console (port 0x402): one line per
// record, "DXH <kind> <fields...>", fields separated by single spaces, numbers
// in hexadecimal without prefix, byte strings as hexadecimal pairs. The
// firmware's own messages share the console; the rig keeps only these lines.
#pragma once

#include "uefi/UefiBaseType.h"

namespace harness {

class Line {
 public:
  explicit Line(const char *Kind);
  ~Line();  // ends the line
  Line(const Line &) = delete;
  Line &operator=(const Line &) = delete;

  Line &Field(const char *Text);           // a word without spaces
  Line &Hex(UINT64 Value);
  Line &Bytes(const VOID *Data, UINTN Length);
  // Text of any bytes: printable ASCII as it stands but '\', every other byte as \xHH.
  Line &Escaped(const CHAR8 *Text, UINTN Length);
};

// Writes raw characters to the debug console.
void ConsoleWrite(const CHAR8 *Text, UINTN Length);

}  // namespace harness
