// The dispatcher's table, generated from ServiceList.def, and the objects
// that serve each class of service.
#include <array>

#include "efi/ServiceSlots.h"
#include "Platform.h"
#include "ServiceAdapter.h"

namespace sim {

// The specializations from here on tie each service class to the platform's own instance. They
// return a reference, so every call through any slot of one service table acts on the same state.
template <>
Events &ServiceObject<Events>(Platform &P) {
  return P.GetEvents();
}
template <>
Protocols &ServiceObject<Protocols>(Platform &P) {
  return P.GetProtocols();
}
template <>
Pool &ServiceObject<Pool>(Platform &P) {
  return P.GetPool();
}
template <>
ConfigurationTables &ServiceObject<ConfigurationTables>(Platform &P) {
  return P.GetConfigurationTables();
}
template <>
DebugPrintService &ServiceObject<DebugPrintService>(Platform &P) {
  return P.GetDebugPrint();
}
template <>
Gcd &ServiceObject<Gcd>(Platform &P) {
  return P.GetGcd();
}
template <>
InterruptHandlers &ServiceObject<InterruptHandlers>(Platform &P) {
  return P.GetInterruptHandlers();
}
template <>
PcdDatabase &ServiceObject<PcdDatabase>(Platform &P) {
  return P.GetPcds();
}
template <>
SmmCommunication &ServiceObject<SmmCommunication>(Platform &P) {
  return P.GetSmmCommunication();
}

namespace {

// Pairs a slot's description with the function that serves it. Invoke is null for a row made by
// UNSUPPORTED, and its description then carries false where a served row carries true.
struct Entry {
  ServiceInfo Info;
  ServiceInvoker Invoke;
};

// Expands to two initializers separated by a comma, so it fills two neighbouring fields of
// ServiceInfo, arguments first and result second.
#define ADDRESSES_OF(Table, Member)                                                \
  SlotAddresses<decltype(SERVICE_TABLE_TYPE_##Table::Member)>::Arguments,          \
      SlotAddresses<decltype(SERVICE_TABLE_TYPE_##Table::Member)>::Result
// A row's position is its ServiceId, because the lookups below index with the cast enum value. The
// order of ServiceList.def therefore has to match the enum. A served row takes its arity from the
// adapter, an unsupported one from the declared type of the slot.
const Entry kEntries[] = {
#define SERVICE(Table, Member, Impl)                                                                   \
  {{ServiceTable::Table, #Table, #Member, offsetof(SERVICE_TABLE_TYPE_##Table, Member), ServiceAdapter<Impl>::Arity, \
    true, ADDRESSES_OF(Table, Member)},                                                                \
   &ServiceAdapter<Impl>::Invoke},
#define UNSUPPORTED(Table, Member)                                                                     \
  {{ServiceTable::Table, #Table, #Member, offsetof(SERVICE_TABLE_TYPE_##Table, Member),                        \
    SlotArity<decltype(SERVICE_TABLE_TYPE_##Table::Member)>::Value, false, ADDRESSES_OF(Table, Member)},       \
   nullptr},
#include "ServiceList.def"
#undef SERVICE
#undef UNSUPPORTED
};
#undef ADDRESSES_OF
// Catches a row too many or too few, but not two rows that swapped places.
static_assert(std::size(kEntries) == kServiceCount);

}  // namespace

// The index is not checked, so a caller has to rule out the ServiceId::Count that FindService
// returns for an unknown name.
const ServiceInfo &GetServiceInfo(ServiceId Id) { return kEntries[static_cast<size_t>(Id)].Info; }

// Null means that the platform does not serve this slot; test it before calling.
ServiceInvoker GetServiceInvoker(ServiceId Id) { return kEntries[static_cast<size_t>(Id)].Invoke; }

// Takes the bare member name or "Table.Member". Where two tables share a member name, the bare
// form finds the earlier row, so only the full form picks the later one.
ServiceId FindService(std::string_view Name) {
  for (size_t Index = 0; Index < kServiceCount; Index++) {
    const ServiceInfo &Info = kEntries[Index].Info;
    std::string Full = std::string(Info.TableName) + "." + std::string(Info.Name);
    if (Name == Info.Name || Name == Full) return static_cast<ServiceId>(Index);
  }
  return ServiceId::Count;
}

// Zero-based position of the GUID among a service's arguments. CreateEventEx takes type, level,
// function, context and then the group, hence 4.
std::optional<size_t> GuidArgument(ServiceId Id) {
  switch (Id) {
    case ServiceId::BootServices_LocateProtocol:
    case ServiceId::BootServices_RegisterProtocolNotify: return 0;
    case ServiceId::BootServices_InstallProtocolInterface:
    case ServiceId::BootServices_HandleProtocol:
    case ServiceId::BootServices_InstallConfigurationTable: return 1;
    case ServiceId::BootServices_CreateEventEx: return 4;
    default: return std::nullopt;
  }
}

// False for services whose result is no EFI_STATUS: RaiseTPL returns the old level, for example,
// and the PCD getters return data. Anything not listed counts as a status, so a new service that
// returns a value needs a case here.
bool AnswersStatus(ServiceId Id) {
  switch (Id) {
    case ServiceId::BootServices_RaiseTPL:
    case ServiceId::BootServices_RestoreTPL:
    case ServiceId::BootServices_CopyMem:
    case ServiceId::BootServices_SetMem:
    case ServiceId::PcdProtocol_Get8:
    case ServiceId::PcdProtocol_Get16:
    case ServiceId::PcdProtocol_Get32:
    case ServiceId::PcdProtocol_Get64:
    case ServiceId::PcdProtocol_GetPtr:
    case ServiceId::PcdProtocol_GetBool:
    case ServiceId::PcdProtocol_GetSize:
    case ServiceId::PcdProtocol_Get8Ex:
    case ServiceId::PcdProtocol_Get16Ex:
    case ServiceId::PcdProtocol_Get32Ex:
    case ServiceId::PcdProtocol_Get64Ex:
    case ServiceId::PcdProtocol_GetPtrEx:
    case ServiceId::PcdProtocol_GetBoolEx:
    case ServiceId::PcdProtocol_GetSizeEx:
      return false;
    default:
      return true;
  }
}

}  // namespace sim
