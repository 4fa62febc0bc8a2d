// The probe's lines: formatted in place, sent to the platform's debug print
// service, or to the debug console port where there is none.
#include "Library/DiagnosticsLib.h"
#include "Protocol/DebugPrint.h"
#include "Library/UefiBootServicesTableLib.h"
#include "efi/QemuPorts.h"
#include "Probe.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace probe {

namespace {

// NULL carries two meanings: Emit writes to the debug console port, and OnRealFirmware answers
// true. Both hold until OpenOutput has run, so it must come before the first case.
DebugPrintProtocol *mPrint = NULL;
constexpr UINT64 kDebugInfo = 0x40;

struct StatusName {
  EFI_STATUS Status;
  const char *Name;
};
const StatusName kStatusNames[] = {
    {status::kSuccess, "EFI_SUCCESS"},
    {status::kInvalidParameter, "EFI_INVALID_PARAMETER"},
    {status::kUnsupported, "EFI_UNSUPPORTED"},
    {status::kBufferTooSmall, "EFI_BUFFER_TOO_SMALL"},
    {status::kNotReady, "EFI_NOT_READY"},
    {status::kDeviceError, "EFI_DEVICE_ERROR"},
    {status::kOutOfResources, "EFI_OUT_OF_RESOURCES"},
    {status::kNotFound, "EFI_NOT_FOUND"},
    {status::kAccessDenied, "EFI_ACCESS_DENIED"},
    {status::kNotStarted, "EFI_NOT_STARTED"},
    {status::kAlreadyStarted, "EFI_ALREADY_STARTED"},
    {status::kNotAvailableYet, "EFI_NOT_AVAILABLE_YET"},
};

}  // namespace

Text &Text::Add(const char *S) {
  // The bound keeps one byte for the terminator, so a line holds at most 199 characters and the
  // rest is dropped without notice. A NULL string adds nothing.
  for (; S != NULL && *S != '\0' && Length + 1 < sizeof(Buffer); S++) Buffer[Length++] = *S;
  Buffer[Length] = '\0';
  return *this;
}

Text &Text::Dec(UINT64 Value) {
  char Digits[24];
  int N = 0;
  // Digits come out lowest first and are reversed below: 407 is stored as 7, 0, 4 and printed as
  // "407". Testing after the first round makes 0 print as "0". The largest 64-bit value has 20
  // digits, so 24 bytes suffice.
  do {
    Digits[N++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  char Out[24];
  for (int I = 0; I < N; I++) Out[I] = Digits[N - 1 - I];
  Out[N] = '\0';
  return Add(Out);
}

Text &Text::Hex(UINT64 Value) {
  char Out[24] = {'0', 'x'};
  int N = 2;
  bool Started = false;
  for (int Shift = 60; Shift >= 0; Shift -= 4) {
    const unsigned Nibble = (Value >> Shift) & 0xF;
    // Leading zero nibbles are skipped, but zeros after the first printed digit stay, so 0xA05
    // keeps its middle one. The last nibble is printed regardless, which turns 0 into "0x0".
    if (Nibble == 0 && !Started && Shift != 0) continue;
    Started = true;
    Out[N++] = "0123456789ABCDEF"[Nibble];
  }
  Out[N] = '\0';
  return Add(Out);
}

Text &Text::Address(UINT64 Value) { return Add("@").Hex(Value); }

Text &Text::Status(EFI_STATUS Status) {
  for (const StatusName &S : kStatusNames) {
    if (S.Status == Status) return Add(S.Name);
  }
  // A status outside the table still shows up, as its raw number.
  return Add("status ").Hex(Status);
}

void OpenOutput() {
  VOID *Interface = NULL;
  mPrint = gBS->LocateProtocol(&binding::kDebugPrintProtocolGuid, NULL, &Interface) == status::kSuccess
               ? static_cast<DebugPrintProtocol *>(Interface)
               : NULL;
}

bool OnRealFirmware() { return mPrint == NULL; }

void Emit(const char *Key, const char *Value) {
  Text Line;
  // Key, separator and value share one Text, so a long key leaves less room and the value's end is
  // what gets cut.
  Line.Add(Key).Add(" = ").Add(Value);
  if (mPrint != NULL) {
    // The line is passed as an argument, not as the format, so a percent sign in a value is
    // printed as it is.
    DebugPrint(kDebugInfo, "%a\n", Line.Get());
  } else {
    qemu_ports::DebugconWrite(Line.Get());
    qemu_ports::DebugconWrite("\n");
  }
}

void Emit(const Text &Key, const Text &Value) { Emit(Key.Get(), Value.Get()); }

void Fact(const char *Key, const Text &Value) { Emit(Key, Value.Get()); }
void StatusFact(const char *Key, EFI_STATUS Status) { Fact(Key, Text().Status(Status)); }
void YesNoFact(const char *Key, bool Value) { Emit(Key, Value ? "yes" : "no"); }
void HexFact(const char *Key, UINT64 Value) { Fact(Key, Text().Hex(Value)); }
void DecFact(const char *Key, UINT64 Value) { Fact(Key, Text().Dec(Value)); }
void Unprobed(const char *Key) { Emit(Key, "unprobed"); }

}  // namespace probe
