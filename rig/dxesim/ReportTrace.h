// The report's trace of platform calls and its events, in the one form every
// engine gives: the simulated platform from its call log, the OVMF engine
// from the calls its recording wrappers saw.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/CallLog.h"
#include "uefi/UefiBaseType.h"

namespace dxesim {

struct TracedCall {
  sim::CallRecord Record;
  std::optional<std::string> Site;  // where the engine knows it: the image and the return address's offset in it
};

// A GUID of the driver's contract by its name, any other as text.
std::string GuidName(const EFI_GUID &Guid);
nlohmann::ordered_json TraceEntries(const std::vector<TracedCall> &Calls);

// The functions of our images a report names (notify functions, entries).
const std::vector<const char *> &NamedFunctions();

struct EventEntry {
  uint64_t Handle = 0;
  uint32_t Type = 0;
  uint64_t Tpl = 0;
  std::string Notify;
  bool Closed = false;
  std::optional<EFI_GUID> Group;
};
nlohmann::ordered_json EventFields(const EventEntry &E);

}  // namespace dxesim
