#include "DebugPrintService.h"

#include <cstdio>
#include <cstring>

#include "Protocol/DebugPrint.h"
#include "DeviceWindowGuids.h"
#include "uefi/Guids.h"
#include "Arena.h"
#include "Platform.h"

namespace sim {

namespace {
const EFI_GUID kDebugPrintGuid = DEBUG_PRINT_PROTOCOL_GUID;

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

std::string FormatNumber(char Conversion, uint64_t Value, bool ZeroPad, int Width) {
  char Spec[16];
  const char *Length = "ll";
  std::snprintf(Spec, sizeof Spec, "%%%s%d%s%c", ZeroPad ? "0" : "", Width, Length,
                Conversion == 'i' ? 'd' : Conversion);
  char Text[64];
  if (Conversion == 'd' || Conversion == 'i') {
    std::snprintf(Text, sizeof Text, Spec, static_cast<long long>(Value));
  } else {
    std::snprintf(Text, sizeof Text, Spec, static_cast<unsigned long long>(Value));
  }
  return Text;
}
}  // namespace

// The subset of the print syntax firmware messages use: %x %X %d %i %u with
// optional 0-padding, width and l/ll modifiers (every argument takes one
// 8-byte slot), %a and %s for ASCII strings, %c, %p and %%.
std::string DebugPrintService::Format(const char *Fmt, const uint64_t *Marker) {
  std::string Out;
  size_t Next = 0;
  for (const char *C = Fmt; *C != '\0'; C++) {
    if (*C != '%') {
      Out += *C;
      continue;
    }
    C++;
    bool ZeroPad = false;
    int Width = 0;
    if (*C == '0') {
      ZeroPad = true;
      C++;
    }
    while (*C >= '0' && *C <= '9') Width = Width * 10 + (*C++ - '0');
    while (*C == 'l' || *C == 'L') C++;
    switch (*C) {
      case 'x':
      case 'X':
      case 'd':
      case 'i':
      case 'u':
        Out += FormatNumber(*C, Marker[Next++], ZeroPad, Width);
        break;
      case 'p':
        Out += "0x" + FormatNumber('x', Marker[Next++], true, 16);
        break;
      case 'c':
        Out += static_cast<char>(Marker[Next++]);
        break;
      case 'a':
      case 's':
        Out += StringArgument(*C, Marker[Next++]);
        break;
      case '%':
        Out += '%';
        break;
      case '\0':
        return Out;
      default:
        Out += '%';
        Out += *C;
    }
  }
  return Out;
}

std::string DebugPrintService::StringArgument(char Conversion, uint64_t Address) {
  if (Address == 0) return "(null)";
  uint64_t Limit = P.ReachableFrom(Address);
  std::string Problem = "points at no memory the driver can reach";
  if (auto Poisoned = P.GetArena().FirstPoisoned(Address, Limit)) {
    Limit = Poisoned->Address - Address;
    Problem = std::string("runs into ") + Poisoned->What + " at " + Hex(Poisoned->Address);
  } else if (Limit != 0) {
    Problem = "runs past the end of memory at " + Hex(Address + Limit);
  }
  const char *Text = Arena::At<const char>(Address);
  if (Limit != 0 && std::memchr(Text, 0, Limit) != nullptr) return Text;
  P.Log().AddFault("DebugPrint.Print", std::string("%") + Conversion + " argument " + Hex(Address) + " " + Problem);
  return "(bad pointer " + Hex(Address) + ")";
}

UINTN DebugPrintService::Print(UINT64 ErrorLevel, const CHAR8 *Fmt, const uint64_t *Marker) {
  if (Fmt == nullptr || Marker == nullptr) {
    P.Log().AddFault("DebugPrint.Print", Fmt == nullptr ? "NULL format" : "NULL argument list");
    Log.push_back({ErrorLevel, Fmt != nullptr ? Fmt : "", Fmt != nullptr ? Fmt : ""});
    return Result;
  }
  std::string Text = Format(Fmt, Marker);
  Log.push_back({ErrorLevel, Fmt, std::move(Text)});
  return Result;
}

void DebugPrintService::Publish() {
  if (!Present) return;
  Interface = P.BuildServiceTable(ServiceTable::DebugPrint, sizeof(DebugPrintProtocol));
  P.InstallProtocol(kDebugPrintGuid, Interface);
}

std::vector<std::string> DebugPrintService::Texts() const {
  std::vector<std::string> Result;
  for (const DebugMessage &M : Log) Result.push_back(M.Text);
  return Result;
}

}  // namespace sim
