// The probe's lines: formatted in place, sent to the platform's debug print
// service, or to the debug console port where there is none.
#include "DeviceWindowGuids.h"
#include "Library/DiagnosticsLib.h"
#include "Protocol/DebugPrint.h"
#include "Library/UefiBootServicesTableLib.h"
#include "efi/QemuPorts.h"
#include "Probe.h"

namespace probe {

namespace {

DebugPrintProtocol *mPrint = NULL;
constexpr UINT64 kDebugInfo = 0x40;

struct StatusName {
  EFI_STATUS Status;
  const char *Name;
};
const StatusName kStatusNames[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {EFI_NOT_READY, "EFI_NOT_READY"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
    {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
    {EFI_NOT_AVAILABLE_YET, "EFI_NOT_AVAILABLE_YET"},
};

}  // namespace

Text &Text::Add(const char *S) {
  for (; S != NULL && *S != '\0' && Length + 1 < sizeof(Buffer); S++) Buffer[Length++] = *S;
  Buffer[Length] = '\0';
  return *this;
}

Text &Text::Dec(UINT64 Value) {
  char Digits[24];
  int N = 0;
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
  return Add("status ").Hex(Status);
}

void OpenOutput() {
  VOID *Interface = NULL;
  mPrint = gBS->LocateProtocol(&gDebugPrintProtocolGuid, NULL, &Interface) == EFI_SUCCESS
               ? static_cast<DebugPrintProtocol *>(Interface)
               : NULL;
}

bool OnRealFirmware() { return mPrint == NULL; }

void Emit(const char *Key, const char *Value) {
  Text Line;
  Line.Add(Key).Add(" = ").Add(Value);
  if (mPrint != NULL) {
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
