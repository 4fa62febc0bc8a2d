// The platform's services, one entry per table slot (generated from
// ServiceList.def), and what the dispatcher knows about each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sim {

enum class ServiceTable {
  BootServices,
  RuntimeServices,
  DxeServices,
  PcdProtocol,
  AcpiSdt,
  SmmCommunication,
  DebugPrint,
  CpuArch
};

enum class ServiceId : uint32_t {
#define SERVICE(Table, Member, Impl) Table##_##Member,
#define UNSUPPORTED(Table, Member) Table##_##Member,
#include "ServiceList.def"
#undef SERVICE
#undef UNSUPPORTED
  Count
};

constexpr size_t kServiceCount = static_cast<size_t>(ServiceId::Count);
// Most arguments any service takes (AllocateMemorySpace has seven).
constexpr unsigned kMaxServiceArgs = 7;

struct ServiceInfo {
  ServiceTable Table;
  std::string_view TableName;
  std::string_view Name;
  size_t SlotOffset;  // byte offset of the slot in its table
  unsigned Arity;     // arguments read from the caller
  bool Implemented;
  uint32_t AddressArguments;  // bit n: argument n is an address (a pointer, a handle, an event)
  bool AddressResult;         // the result is an address
};

const ServiceInfo &GetServiceInfo(ServiceId Id);
// The service whose table and member are named, or ServiceId::Count.
ServiceId FindService(std::string_view Name);
// Whether the service's result is an EFI_STATUS. The others (PCD_PROTOCOL's
// getters, RaiseTPL, the VOID services) answer a value and have no way to
// report a failure: a planned failure of one answers a value instead.
bool AnswersStatus(ServiceId Id);
// The argument that names a GUID the trace shows by name (LocateProtocol's
// protocol, CreateEventEx's group...); none for the other services.
std::optional<size_t> GuidArgument(ServiceId Id);

class Platform;
using ServiceInvoker = uint64_t (*)(Platform &, const uint64_t *Args);
ServiceInvoker GetServiceInvoker(ServiceId Id);

}  // namespace sim
