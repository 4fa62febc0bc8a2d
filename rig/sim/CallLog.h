// What the driver asked of the platform, in order, and what the platform holds
// against it (faults of the caller, calls to services it does not model).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Services.h"
#include "uefi/UefiBaseType.h"

namespace sim {

struct CallRecord {
  uint64_t Sequence = 0;
  ServiceId Id = ServiceId::Count;
  std::vector<uint64_t> Args;
  uint64_t Result = 0;
  unsigned Depth = 0;     // nesting: calls made from notifies run inside a call
  bool Injected = false;  // the result was a planned failure
  bool Unsupported = false;
  bool Completed = false;  // false when the machine stopped inside the call
  std::optional<EFI_GUID> Guid;  // what its GUID argument (GuidArgument) pointed at when it was made
  std::string Name() const;
};

struct Fault {
  std::string Service;
  std::string Message;
};

class CallLog {
 public:
  size_t Begin(ServiceId Id, const uint64_t *Args, unsigned Arity, unsigned Depth,
               std::optional<EFI_GUID> Guid = std::nullopt);
  void End(size_t Index, uint64_t Result, bool Injected, bool Unsupported);
  void AddFault(std::string Service, std::string Message);

  const std::vector<CallRecord> &Calls() const { return Records; }
  const std::vector<Fault> &Faults() const { return FaultList; }
  // The calls to one service ("BootServices.CreateEventEx" or "CreateEventEx").
  std::vector<CallRecord> CallsTo(std::string_view Name) const;
  size_t CountOf(std::string_view Name) const { return CallsTo(Name).size(); }
  std::vector<std::string> Names() const;

 private:
  std::vector<CallRecord> Records;
  std::vector<Fault> FaultList;
};

// Makes the n-th call (1-based; 0 = every call) of a service answer without
// running: a status, or for a service that has none (AnswersStatus) a value.
class FailureInjector {
 public:
  void Fail(std::string_view Service, unsigned Nth, uint64_t Answer);
  std::optional<uint64_t> Check(ServiceId Id);

 private:
  struct Plan {
    ServiceId Id;
    unsigned Nth;
    uint64_t Answer;
  };
  std::vector<Plan> Plans;
  std::vector<unsigned> Counts = std::vector<unsigned>(kServiceCount, 0);
};

}  // namespace sim
