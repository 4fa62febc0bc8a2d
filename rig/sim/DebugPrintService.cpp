/*
 * Formats the driver's debug messages and stores each with its level and raw format. Print passes
 * the format to the shared formatter, which draws arguments from 8-byte slots through
 * SlotArguments and hands string conversions to StringArgument. That method checks the pointer
 * before reading, so a bad one becomes a logged fault and a placeholder in the text.
 */
#include "DebugPrintService.h"

#include <cstdio>
#include <cstring>

#include "Protocol/DebugPrint.h"
#include "print/PrintFormat.h"
#include "Arena.h"
#include "Platform.h"
#include "support/Hex.h"
#include "binding/Guids.h"

namespace sim {

namespace {
using support::Hex;
const EFI_GUID kDebugPrintGuid = binding::kDebugPrintProtocolGuid;

}  // namespace

namespace {
// The driver's argument list: one 8-byte slot per argument.
struct SlotArguments {
  const uint64_t *Marker;
  // Each argument takes a whole slot whatever its width, so the step is always 8 bytes.
  unsigned long long Next() { return *Marker++; }
};
}  // namespace

std::string DebugPrintService::Format(const char *Fmt, const uint64_t *Marker) {
  struct Sink {
    DebugPrintService &Service;
    std::string Text;
    void Put(char C) { Text += C; }
    void String(char Conversion, unsigned long long Address) { Text += Service.StringArgument(Conversion, Address); }
  } Out{*this, {}};
  SlotArguments Arguments{Marker};
  printfmt::Format(Out, Fmt, Arguments);
  return std::move(Out.Text);
}

std::string DebugPrintService::StringArgument(char Conversion, uint64_t Address) {
  // A null string is printed as such and raises no fault.
  if (Address == 0) return "(null)";
  uint64_t Limit = P.ReachableFrom(Address);
  std::string Problem = "points at no memory the driver can reach";
  if (auto Poisoned = P.GetArena().FirstPoisoned(Address, Limit)) {
    // Only the bytes before the first poisoned one may be read. With poison at Address + 5, a text
    // of four characters and its NUL passes, while five characters run into it.
    Limit = Poisoned->Address - Address;
    Problem = std::string("runs into ") + Poisoned->What + " at " + Hex(Poisoned->Address);
  } else if (Limit != 0) {
    Problem = "runs past the end of memory at " + Hex(Address + Limit);
  }
  const char *Text = Arena::At<const char>(Address);
  // The NUL must be found within Limit first, since building the string from Text reads up to it
  // with no bound.
  if (Limit != 0 && std::memchr(Text, 0, Limit) != nullptr) return Text;
  P.Log().AddFault("DebugPrint.Print", std::string("%") + Conversion + " argument " + Hex(Address) + " " + Problem);
  return "(bad pointer " + Hex(Address) + ")";
}

UINTN DebugPrintService::Print(UINT64 ErrorLevel, const CHAR8 *Fmt, const uint64_t *Marker) {
  if (Fmt == nullptr || Marker == nullptr) {
    P.Log().AddFault("DebugPrint.Print", Fmt == nullptr ? "NULL format" : "NULL argument list");
    // The message is still recorded, with the raw format as its text, or empty when there is none.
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
