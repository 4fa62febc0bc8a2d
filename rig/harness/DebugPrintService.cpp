/*
 * Publishes a debug print protocol whose messages come out as "msg" lines.
 * InstallDebugPrintService registers the static service with the boot services; Print then formats
 * each message into a stack buffer and passes the level and text to a Line. FormatMessage copies
 * plain characters and leaves every % sequence to Conversion, while one Writer bounds the output,
 * so a long message is cut rather than refused.
 */
#include "DebugPrintService.h"

#include "Console.h"
#include "DeviceWindowGuids.h"
#include "Protocol/DebugPrint.h"

namespace harness {

namespace {

const EFI_GUID kDebugPrintGuid = DEBUG_PRINT_PROTOCOL_GUID;

// Characters beyond Size - 1 are dropped silently, which keeps a byte free for the terminator that
// End writes. Size must be at least 1.
class Writer {
 public:
  Writer(CHAR8 *Out, UINTN Size) : Out_(Out), Size_(Size) {}
  void Put(CHAR8 C) {
    if (Length_ + 1 < Size_) Out_[Length_++] = C;
  }
  void Text(const CHAR8 *S) {
    while (*S != '\0') Put(*S++);
  }
  UINTN End() {
    Out_[Length_] = '\0';
    return Length_;
  }

 private:
  CHAR8 *Out_;
  UINTN Size_;
  UINTN Length_ = 0;
};

// Width counts the sign, and zeros go behind it: -42 with width 6 gives "-00042" when zero-padded
// and "   -42" otherwise.
void Number(Writer &W, CHAR8 Conversion, UINT64 Value, bool ZeroPad, int Width) {
  CHAR8 Digits[24];
  int Count = 0;
  const bool Negative = (Conversion == 'd' || Conversion == 'i') && static_cast<INT64>(Value) < 0;
  // Unsigned negation also gives the right magnitude for the smallest INT64, which has no positive
  // counterpart.
  UINT64 Magnitude = Negative ? 0 - Value : Value;
  const UINT64 Base = (Conversion == 'x' || Conversion == 'X') ? 16 : 10;
  const CHAR8 *Alphabet = Conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    Digits[Count++] = Alphabet[Magnitude % Base];
    Magnitude /= Base;
  } while (Magnitude != 0);
  const int Used = Count + (Negative ? 1 : 0);
  if (!ZeroPad) {
    for (int Pad = Used; Pad < Width; Pad++) W.Put(' ');
  }
  if (Negative) W.Put('-');
  if (ZeroPad) {
    for (int Pad = Used; Pad < Width; Pad++) W.Put('0');
  }
  while (Count > 0) W.Put(Digits[--Count]);
}

// The subset of the print syntax the driver's messages use: %x %X %d %i %u
// with optional 0-padding, width and l/ll modifiers (every argument one
// 8-byte slot), %a and %s for ASCII strings, %c, %p and %%.
void Conversion(Writer &W, const CHAR8 *&C, VA_LIST &Marker) {
  bool ZeroPad = false;
  int Width = 0;
  if (*C == '0') {
    ZeroPad = true;
    C++;
  }
  while (*C >= '0' && *C <= '9') Width = Width * 10 + (*C++ - '0');
  while (*C == 'l' || *C == 'L') C++;
  switch (*C) {
    case 'x': case 'X': case 'd': case 'i': case 'u':
      Number(W, *C, __builtin_va_arg(Marker, UINT64), ZeroPad, Width);
      break;
    case 'p':
      W.Text("0x");
      Number(W, 'x', __builtin_va_arg(Marker, UINT64), true, 16);
      break;
    case 'c':
      W.Put(static_cast<CHAR8>(__builtin_va_arg(Marker, UINT64)));
      break;
    case 'a': case 's': {
      const CHAR8 *S = __builtin_va_arg(Marker, const CHAR8 *);
      W.Text(S != nullptr ? S : "(null)");
      break;
    }
    case '%':
      W.Put('%');
      break;
    case '\0':
      // The caller's loop increments C next and must land on the terminator again, not behind it.
      C--;  // the format ends here
      break;
    // An unknown conversion is echoed and takes no argument from the list.
    default:
      W.Put('%');
      W.Put(*C);
  }
}

UINTN EFIAPI Print(UINT64 ErrorLevel, const CHAR8 *Format, VA_LIST Marker) {
  CHAR8 Text[1024];
  const UINTN Length = Format != nullptr ? FormatMessage(Format, Marker, Text, sizeof Text) : 0;
  Line("msg").Hex(ErrorLevel).Escaped(Text, Length);
  return 0;
}

DebugPrintProtocol mService = {Print};

}  // namespace

UINTN FormatMessage(const CHAR8 *Format, VA_LIST Marker, CHAR8 *Out, UINTN Size) {
  Writer W(Out, Size);
  VA_LIST Arguments;
  // Arguments are taken from a copy in the Microsoft calling convention's form, so the caller's
  // Marker does not advance.
  __builtin_ms_va_copy(Arguments, Marker);
  for (const CHAR8 *C = Format; *C != '\0'; C++) {
    if (*C != '%') {
      W.Put(*C);
      continue;
    }
    C++;
    Conversion(W, C, Arguments);
  }
  return W.End();
}

EFI_STATUS InstallDebugPrintService() {
  EFI_HANDLE Handle = nullptr;
  return gBs->InstallProtocolInterface(&Handle, &kDebugPrintGuid, EFI_NATIVE_INTERFACE, &mService);
}

}  // namespace harness
