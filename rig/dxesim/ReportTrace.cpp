/*
 * Turns recorded platform calls and created events into JSON for the report. Each call becomes one
 * object with its arguments and result already as text, so the text renderer only has to lay them
 * out. Call arguments and event groups share one GUID lookup, which gives both the same names.
 * Marks such as an injected result are written only when they apply, and readers test for the key.
 */
#include "ReportTrace.h"

#include "Numbers.h"
#include "binding/Guids.h"
#include "sim/GuidUtil.h"
#include "sim/Services.h"

namespace dxesim {

using Json = nlohmann::ordered_json;

std::string GuidName(const EFI_GUID &Guid) {
  static const std::pair<const EFI_GUID *, const char *> kNames[] = {
      {&binding::kHeapBufferListProtocolGuid, "gHeapBufferListProtocolGuid"},
      {&binding::kDebugPrintProtocolGuid, "gDebugPrintProtocolGuid"},
      {&binding::kAcpiSdtProtocolGuid, "gEfiAcpiSdtProtocolGuid"},
      {&binding::kPcdProtocolGuid, "gPcdProtocolGuid"},
      {&binding::kSmmCommunicationProtocolGuid, "gEfiSmmCommunicationProtocolGuid"},
      {&binding::kDxeSmmReadyToLockProtocolGuid, "gEfiDxeSmmReadyToLockProtocolGuid"},
      {&binding::kEventReadyToBootGuid, "gEfiEventReadyToBootGuid"},
      {&binding::kHobListGuid, "gEfiHobListGuid"},
      {&binding::kDxeServicesTableGuid, "gEfiDxeServicesTableGuid"},
  };
  // Compares GUID contents, not pointers, so a copy held in a call record or event still matches.
  // A GUID outside the table falls back to its text form.
  for (const auto &[Known, Name] : kNames) {
    if (sim::GuidEqual(*Known, Guid)) return Name;
  }
  return sim::GuidText(Guid);
}

// How a service's result reads: an EFI_STATUS for most, a value for the
// PCD getters, RaiseTPL and Print, nothing for the services that return none.
namespace {

std::string ResultText(std::string_view Service, uint64_t Result) {
  if (Service == "RestoreTPL" || Service == "CopyMem" || Service == "SetMem") return "(returns nothing)";
  // A "Get" name normally means a plain value, but GetAcpiTable and names containing "Descriptor"
  // or "Map" go on to StatusName: GetMemorySpaceDescriptor reads as a status. A new
  // status-returning getter needs an exception here.
  if (Service.substr(0, 3) == "Get" && Service != "GetAcpiTable" && Service.find("Descriptor") == std::string_view::npos &&
      Service.find("Map") == std::string_view::npos) {
    return Hex(Result);
  }
  if (Service == "RaiseTPL" || Service == "Print") return Hex(Result);
  return StatusName(Result);
}

}  // namespace

Json TraceEntries(const std::vector<TracedCall> &Calls) {
  Json Out = Json::array();
  for (const TracedCall &T : Calls) {
    const sim::CallRecord &Call = T.Record;
    const std::string_view Service = sim::GetServiceInfo(Call.Id).Name;
    const std::optional<size_t> GuidAt = sim::GuidArgument(Call.Id);
    Json Args = Json::array();
    for (size_t Index = 0; Index < Call.Args.size(); Index++) {
      // A name replaces the number only at the service's GUID position and only if the record
      // captured the GUID; otherwise the raw argument is shown in hex.
      const bool Named = GuidAt && *GuidAt == Index && Call.Guid;
      Args.push_back(Named ? "&" + GuidName(*Call.Guid) : Hex(Call.Args[Index]));
    }
    Json J{{"seq", Call.Sequence}, {"depth", Call.Depth}, {"call", Call.Name()}, {"args", Args}};
    // A call during which the machine stopped has no result to interpret, so a fixed phrase
    // replaces it.
    J["result"] = Call.Completed ? Json(ResultText(Service, Call.Result)) : Json("(machine stopped inside the call)");
    if (Call.Injected) J["injected"] = true;
    if (Call.Unsupported) J["unsupported"] = true;
    if (T.Site) J["site"] = *T.Site;
    Out.push_back(J);
  }
  return Out;
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<const char *> &NamedFunctions() {
  static const std::vector<const char *> kFunctions = {
      "PublishRegisterWindowCallBack", "PublishWindowTableCallBack", "KelS3SaveBootScriptLockCallBack",
      "KelS3SaveCloseTableCallBack", "DeviceWindowEntryPoint", "KelS3SaveLibImageEntry"};
  return kFunctions;
}

Json EventFields(const EventEntry &E) {
  Json J{{"handle", Hex(E.Handle)}, {"type", Hex(E.Type)}, {"tpl", E.Tpl}, {"notify", E.Notify}, {"closed", E.Closed}};
  // The group key is always written, with null for no group, because the events section reads it
  // without checking that it exists.
  J["group"] = E.Group ? Json(GuidName(*E.Group)) : Json(nullptr);
  return J;
}

}  // namespace dxesim
