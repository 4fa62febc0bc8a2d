/*
 * Keeps the ordered record of service calls and decides which calls get a planned answer. A call
 * is opened with Begin and closed with End through the index Begin returned; calls nested inside
 * it add their own records in between. The injector keeps its own count per service, separate from
 * the log.
 */
#include "CallLog.h"

#include <stdexcept>

namespace sim {

std::string CallRecord::Name() const {
  const ServiceInfo &Info = GetServiceInfo(Id);
  return std::string(Info.TableName) + "." + std::string(Info.Name);
}

namespace {
bool Matches(const CallRecord &Record, std::string_view Name) {
  const ServiceInfo &Info = GetServiceInfo(Record.Id);
  return Name == Info.Name || Name == Record.Name();
}
}  // namespace

size_t CallLog::Begin(ServiceId Id, const uint64_t *Args, unsigned Arity, unsigned Depth,
                      std::optional<EFI_GUID> Guid) {
  CallRecord Record;
  Record.Guid = Guid;
  Record.Sequence = Records.size();
  Record.Id = Id;
  Record.Args.assign(Args, Args + Arity);
  Record.Depth = Depth;
  Records.push_back(std::move(Record));
  // An index stays valid while nested calls grow the vector, where a reference could dangle.
  return Records.size() - 1;
}

void CallLog::End(size_t Index, uint64_t Result, bool Injected, bool Unsupported) {
  CallRecord &Record = Records.at(Index);
  Record.Result = Result;
  Record.Injected = Injected;
  Record.Unsupported = Unsupported;
  Record.Completed = true;
}

void CallLog::AddFault(std::string Service, std::string Message) {
  FaultList.push_back({std::move(Service), std::move(Message)});
}

std::vector<CallRecord> CallLog::CallsTo(std::string_view Name) const {
  std::vector<CallRecord> Found;
  for (const CallRecord &Record : Records) {
    if (Matches(Record, Name)) Found.push_back(Record);
  }
  return Found;
}

std::vector<std::string> CallLog::Names() const {
  std::vector<std::string> Result;
  for (const CallRecord &Record : Records) Result.push_back(std::string(GetServiceInfo(Record.Id).Name));
  return Result;
}

void FailureInjector::Fail(std::string_view Service, unsigned Nth, uint64_t Answer) {
  ServiceId Id = FindService(Service);
  // Count stands for an unknown name; throwing keeps a misspelt service from becoming a plan that
  // never fires.
  if (Id == ServiceId::Count) {
    throw std::invalid_argument("no such platform service: " + std::string(Service));
  }
  Plans.push_back({Id, Nth, Answer});
}

std::optional<uint64_t> FailureInjector::Check(ServiceId Id) {
  // Every check counts, planned or not, so Nth includes calls made before Fail: after one call, a
  // plan with Nth 2 hits the next.
  unsigned Count = ++Counts[static_cast<size_t>(Id)];
  for (const Plan &P : Plans) {
    // The first matching plan in the order added wins, and plans are not used up.
    if (P.Id == Id && (P.Nth == 0 || P.Nth == Count)) return P.Answer;
  }
  return std::nullopt;
}

}  // namespace sim
