/*
 * Installs a protocol whose print call formats a driver's message into a stack buffer and emits it
 * as one record. Writer supplies the output side and VaArguments the input side of the shared
 * formatter.
 */
#include "HarnessDebugPrint.h"

#include "Console.h"
#include "Protocol/DebugPrint.h"
#include "print/PrintFormat.h"
#include "binding/Guids.h"

namespace harness {

namespace {

const EFI_GUID kDebugPrintGuid = binding::kDebugPrintProtocolGuid;

class Writer {
 public:
  Writer(CHAR8 *Out, UINTN Size) : Out_(Out), Size_(Size) {}
  void Put(char C) {
    // Keeps one byte for the terminator: with Size 1024, 1023 characters are stored and further
    // ones dropped. Size must be at least 1, since End writes the terminator regardless.
    if (Length_ + 1 < Size_) Out_[Length_++] = C;
  }
  void String(char, unsigned long long Address) {
    const CHAR8 *S = reinterpret_cast<const CHAR8 *>(Address);
    for (S = S != nullptr ? S : "(null)"; *S != '\0'; S++) Put(*S);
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

// The caller's variable arguments, one 8-byte slot each.
class VaArguments {
 public:
  // Works on a copy, so the caller's own list is not advanced.
  explicit VaArguments(VA_LIST Marker) { __builtin_ms_va_copy(List_, Marker); }
  unsigned long long Next() { return __builtin_va_arg(List_, UINT64); }

 private:
  VA_LIST List_;
};

UINTN EFIAPI Print(UINT64 ErrorLevel, const CHAR8 *Format, VA_LIST Marker) {
  CHAR8 Text[1024];
  // A NULL format still produces a record, with empty text.
  const UINTN Length = Format != nullptr ? FormatMessage(Format, Marker, Text, sizeof Text) : 0;
  Emit(out::Message{ErrorLevel, {Text, Length}});
  return 0;
}

DebugPrintProtocol mService = {Print};

}  // namespace

UINTN FormatMessage(const CHAR8 *Format, VA_LIST Marker, CHAR8 *Out, UINTN Size) {
  Writer W(Out, Size);
  VaArguments Arguments(Marker);
  printfmt::Format(W, Format, Arguments);
  return W.End();
}

EFI_STATUS InstallDebugPrintService() {
  EFI_HANDLE Handle = nullptr;
  return gBs->InstallProtocolInterface(&Handle, &kDebugPrintGuid, EFI_NATIVE_INTERFACE, &mService);
}

}  // namespace harness
