/*
 * Turns a filled boot record into one JSON document. ReportJson walks the record section by
 * section and hands each to a helper that builds its part; the helpers read the record and keep no
 * state. The ordered JSON type keeps keys in the order they are inserted, so the order of the
 * statements is the order of the output. Missing data shows in two ways: some keys are left out,
 * others are written as null, and a reader of the JSON depends on which.
 */
#include "ReportJson.h"

#include "dxesim/Numbers.h"
#include "ReportNames.h"
#include "dxesim/StopCodeNames.h"
#include "sim/GuidUtil.h"

namespace report {

using Json = nlohmann::ordered_json;

namespace {

using dxesim::Hex;
using dxesim::StatusName;

// Addresses and most sizes are written as hex text, not as JSON numbers, so readers that hold
// numbers as doubles lose no digits above 2^53.
Json Addr(const Address &A) { return Hex(A.Value); }
// Keeps the key in the output with null for a value that is absent; Form runs only when there is
// one. Where a key should vanish instead, the helpers test the optional themselves.
template <class T, class F>
Json OrNull(const std::optional<T> &Value, F &&Form) {
  return Value ? Json(Form(*Value)) : Json(nullptr);
}

Json FaultJson(const DriverFaultFacts &F) {
  // Address, source and code may be null, so the object has the same keys for every fault.
  return Json{{"access", F.Access},
              {"address", OrNull(F.Touched, Addr)},
              {"rip", Addr(F.Rip)},
              {"source", OrNull(F.Source, [](const std::string &S) { return S; })},
              {"code", OrNull(F.Code, [](const std::string &S) { return S; })},
              {"where", F.Where},
              {"phase", F.Phase},
              {"detail", F.Detail}};
}

Json OutcomeJson(const OutcomeFacts &O) {
  // The ending is a variant, so stop_code and driver_fault can't both appear. An ending such as a
  // timeout gives completed false with neither of them.
  Json Out{{"completed", std::holds_alternative<ending::Completed>(O.How)}};
  if (const auto *Stop = std::get_if<ending::MachineStopped>(&O.How)) {
    Out["stop_code"] = Hex(Stop->StopCode, 8);
    Out["stop_meaning"] = dxesim::StopCodeMeaning(Stop->StopCode).value_or("not a stop code of this driver");
  }
  if (const auto *Fault = std::get_if<ending::DriverFaulted>(&O.How)) Out["driver_fault"] = FaultJson(Fault->Fault);
  // Started as an array so that a boot with no driver entries gives [] and not null; the other
  // lists here begin the same way.
  Json Entries = Json::array();
  for (const DriverEntry &E : O.DriverEntries) {
    // The top-level entry_status is that of the first entry: with two loads, the second appears
    // only in driver_entries. The contains test is what stops later entries from overwriting it.
    if (!Out.contains("entry_status")) Out["entry_status"] = EntryText(E.Returned);
    Entries.push_back({{"load", E.Load}, {"status", EntryText(E.Returned)}});
  }
  Out["driver_entries"] = Entries;
  return Out;
}

Json PathJson(const PathFacts &P, const std::vector<std::string> *Notify) {
  Json Out{{"path", P.Register ? "register" : "table"}, {"reason", P.Reason},
           {"cpuid_eax", Hex(P.CpuidEax, 8)},          {"cpuid_ebx", Hex(P.CpuidEbx, 8)},
           {"eax_matches", P.EaxMatches},               {"ebx_matches", P.EbxMatches}};
  // A null pointer means that section is not shown, so the key is left out; an empty list would
  // mean it was looked at and nothing was found.
  if (Notify != nullptr) Out["ready_to_boot_notify"] = *Notify;
  return Out;
}

Json StepJson(const StepFacts &S) {
  Json Out{{"action", StepActionText(S.Action)}, {"ran", S.Ran}};
  // A step with no load has none of these keys, while entry_returned false means a load whose
  // entry point did not come back. In that case entry_status is left out.
  if (S.Load) {
    Out["entry_returned"] = S.Load->EntryStatus.has_value();
    if (S.Load->EntryStatus) Out["entry_status"] = StatusName(S.Load->EntryStatus->Value);
    // Written only when true, as driver_faulted is below, so a reader must take a missing key as
    // false.
    if (S.Load->Unloaded) Out["unloaded"] = true;
    Out["image_handle"] = Addr(S.Load->ImageHandle);
  }
  if (S.LoadStatus) Out["load_status"] = StatusName(S.LoadStatus->Value);
  if (S.Note) Out["note"] = *S.Note;
  if (S.PlatformCalls) Out["platform_calls"] = *S.PlatformCalls;
  if (S.MachineStopped) Out["machine_stopped"] = Hex(*S.MachineStopped, 8);
  if (S.DriverFaulted) Out["driver_faulted"] = true;
  if (S.NotRunBecause) Out["why"] = *S.NotRunBecause;
  return Out;
}

Json HeapJson(const HeapBufferListFacts &H) {
  Json Out{{"installed", H.Installed}, {"instances", H.Instances}};
  // Nothing but installed and instances is written when the protocol is not there, so readers must
  // look at installed before they ask for buffers.
  if (!H.Installed) return Out;
  if (H.Protocol) Out["protocol"] = Addr(*H.Protocol);
  if (H.Version) Out["version"] = *H.Version;
  Json Buffers = Json::array();
  for (const HeapBufferFacts &B : H.Buffers) {
    Json J{{"handle", Hex(B.Handle, 4)}, {"size", Hex(B.Size)},   {"lifetime", B.Lifetime}, {"active", B.Active},
           {"signature_ok", B.SignatureOk}, {"node", Addr(B.Node)}, {"data", Addr(B.Data)}};
    if (B.MemoryType) {
      J["pool_type"] = PoolTypeText(*B.MemoryType);
    }
    Buffers.push_back(J);
  }
  Out["buffers"] = Buffers;
  if (H.Error) Out["error"] = *H.Error;
  return Out;
}

Json WindowTablesJson(const std::vector<WindowTableFacts> &Tables) {
  Json Out = Json::array();
  for (const WindowTableFacts &T : Tables) {
    Json J{{"load", T.Load}};
    // A load whose table can't be shown keeps its place in the list, with available false and the
    // reason as its note. The reason is dereferenced untested, so Get returning null must mean
    // that WhyNot has a text.
    const LiveWindowTable *Live = T.Table.Get();
    J["available"] = Live != nullptr;
    if (Live == nullptr) {
      J["note"] = *T.Table.WhyNot();
      Out.push_back(J);
      continue;
    }
    // The count comes from the driver's data and is written apart from the entries, so it need not
    // equal the length of the array.
    J["count"] = Live->Count;
    Json Entries = Json::array();
    for (const WindowEntryFacts &E : Live->Entries) {
      Entries.push_back({{"base", Hex(E.Base)}, {"length", Hex(E.Length)}, {"gcd_type", Hex(E.GcdType)},
                         {"attributes", Hex(E.Attributes)}});
    }
    J["entries"] = Entries;
    Out.push_back(J);
  }
  return Out;
}

Json DescriptorsJson(const std::vector<DescriptorFacts> &List) {
  Json Out = Json::array();
  for (const DescriptorFacts &D : List) {
    Out.push_back({{"base", Hex(D.Base)},
                   {"length", Hex(D.Length)},
                   {"type", GcdTypeName(D.Type)},
                   {"capabilities", Hex(D.Capabilities)},
                   {"attributes", Hex(D.Attributes)},
                   {"attributes_text", AttributeText(D.Attributes)},
                   {"owner", OwnerText(D.By)}});
  }
  return Out;
}

Json GcdJson(const std::vector<GcdWindowFacts> &Windows) {
  Json Out = Json::array();
  // Before and after are separate lists because one window may be covered by a different number of
  // descriptors after the boot.
  for (const GcdWindowFacts &W : Windows) {
    Out.push_back({{"base", Hex(W.Base)},
                   {"length", Hex(W.Length)},
                   {"before", DescriptorsJson(W.Before)},
                   {"after", DescriptorsJson(W.After)}});
  }
  return Out;
}

Json NameJson(const std::optional<NameObject> &N) {
  // A name that is not found gives just found false. One that is found but has no value still
  // gives its offset and encoding, with the value key left out.
  if (!N) return Json{{"found", false}};
  Json Out{{"found", true}, {"offset", Hex(N->Offset)}, {"encoding", N->Encoding}};
  if (N->Value) Out["value"] = Hex(*N->Value);
  return Out;
}

Json DsdtJson(const DsdtFacts &Facts) {
  // The section was examined and holds no table, which is written as present false. A section that
  // is not shown at all is handled in ReportJson, where the dsdt key itself is missing.
  if (!Facts) return Json{{"present", false}};
  const DsdtTableFacts &D = *Facts;
  Json Names = Json::array();
  for (const DsdtNameFacts &N : D.Names) {
    Names.push_back({{"name", N.Name}, {"before", NameJson(N.Before)}, {"after", NameJson(N.After)}, {"changed", N.Changed}});
  }
  Json Out{{"present", true},
           {"source", D.Source},
           {"address", Addr(D.At)},
           {"length", Hex(D.Length)},
           {"bytes_changed", D.BytesChanged},
           {"checksum_ok_before", D.ChecksumOkBefore},
           {"checksum_ok_after", D.ChecksumOkAfter},
           {"names", Names},
           {"warnings", D.Warnings}};
  // Present only when the record compares the installed table with the firmware's own.
  if (D.Firmware) {
    Out["firmware_dsdt"] = {{"address", Addr(D.Firmware->At)},
                            {"length", Hex(D.Firmware->Length)},
                            {"installed_is_it_with_the_names", D.Firmware->InstalledIsItWithTheNames},
                            {"scenario_copy_matches", D.Firmware->ScenarioCopyMatches}};
  }
  if (D.Note) Out["note"] = *D.Note;
  // Kept apart from warnings: these come from the published values, and an empty list here still
  // tells that the check was recorded.
  if (D.PublishedWarnings) Out["published_warnings"] = *D.PublishedWarnings;
  return Out;
}

Json S3TableJson(const S3TableFacts &T) {
  Json Out{{"address", Addr(T.At)}, {"memory", MemoryText(T.Memory)}};
  // Without a readable header, the address and the kind of memory are all that can be told.
  if (!T.Header) return Out;
  Out["signature"] = Hex(T.Header->Signature, 8);
  Out["version"] = T.Header->Version;
  Out["table_size"] = Hex(T.Header->TableSize);
  Out["next_offset"] = Hex(T.Header->NextOffset);
  // An absent marker leaves its key out here, whereas ReceiptJson writes null for one.
  if (T.Header->BoundaryMarker) Out["boundary_marker"] = Hex(*T.Header->BoundaryMarker, 8);
  if (T.Header->EndMarker) Out["end_marker"] = Hex(*T.Header->EndMarker, 4);
  return Out;
}

Json SmmMessageJson(const SmmMessageFacts &M) {
  // The size stays a JSON number, or null when none was recorded; it is the size given with the
  // call, while message_length below comes from inside the message.
  Json Out{{"buffer", Addr(M.Buffer)}, {"size", OrNull(M.Size, [](uint64_t S) { return S; })},
           {"status", StatusName(M.Result.Value)}};
  // No body means the bytes were too few to be read as a message, so the keys that describe its
  // contents are left out.
  if (!M.Body) return Out;
  Out["header_guid"] = sim::GuidText(M.Body->HeaderGuid);
  Out["header_guid_is_s3_handler"] = M.Body->HeaderIsS3Handler;
  Out["message_length"] = M.Body->MessageLength;
  Out["command"] = M.Body->Command;
  Out["private_data"] = Addr(M.Body->PrivateData);
  return Out;
}

// What the receiver found; where it could not check the pool, only what it read.
Json ReceiptJson(const SmmReceiptFacts &F) {
  const s3receiver::CloseReceipt &R = F.Found;
  Json Out{{"command", R.Command}, {"private_data", Hex(R.PrivateData)}};
  // The live flag is an answer only when the pool was checked; otherwise the key is left out, so
  // that false is not mistaken for a finding.
  if (F.PoolChecked) Out["private_data_live"] = R.PrivateDataLive != 0;
  // With a checked pool these keys are written even when the data is not live, so the reader must
  // look at private_data_live first. Without the check they need a nonzero PrivateDataLive. The
  // same pattern repeats for the table and its header fields below.
  if (F.PoolChecked || R.PrivateDataLive) {
    Out["locked"] = R.Locked;
    Out["closed"] = R.Closed;
    Out["table"] = Hex(R.Table);
  }
  if (F.PoolChecked) Out["table_live"] = R.TableLive != 0;
  if (F.PoolChecked || R.TableLive) {
    Out["signature"] = Hex(R.Signature, 8);
    Out["table_size"] = Hex(R.TableSize);
    Out["next_offset"] = Hex(R.NextOffset);
  }
  // Both markers are written in every case, null when not present, whatever the pool check gave.
  Out["end_marker"] = R.EndMarker.Present ? Json(Hex(R.EndMarker.Value, 4)) : Json(nullptr);
  Out["boundary_marker"] = R.BoundaryMarker.Present ? Json(Hex(R.BoundaryMarker.Value, 8)) : Json(nullptr);
  return Out;
}

Json S3Json(const S3Facts &S) {
  // Started as an object so that no PCDs gives {} and not null. A PCD without a value keeps its
  // name, with null, and a repeated name would overwrite the earlier one.
  Json Pcds = Json::object();
  for (const PcdFacts &P : S.Pcds) Pcds[P.Name] = OrNull(P.Value, [](uint64_t V) { return Hex(V); });
  // Stays null when there is no record; the table below is treated alike, so both keys are there
  // whenever the section is.
  Json Record = nullptr;
  if (S.Record) {
    Record = {{"address", Addr(S.Record->At)}, {"locked", S.Record->Locked}, {"closed", S.Record->Closed},
              {"table", Addr(S.Record->Table)}, {"memory", MemoryText(S.Record->Memory)}};
  }
  Json Messages = Json::array(), Receipts = Json::array();
  for (const SmmMessageFacts &M : S.Messages) Messages.push_back(SmmMessageJson(M));
  for (const SmmReceiptFacts &R : S.Receipts) Receipts.push_back(ReceiptJson(R));
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, so
  // each line here must stay a key and a value.
  return {{"pcds", Pcds},
          {"record", Record},
          {"table", S.Table ? S3TableJson(*S.Table) : Json(nullptr)},
          {"smm_messages", Messages},
          {"smm_receipts", Receipts}};
}

Json EventsJson(const std::vector<EventFacts> &Events) {
  Json Out = Json::array();
  for (const EventFacts &E : Events) {
    Out.push_back({{"handle", Addr(E.Handle)},
                   {"type", Hex(E.Type)},
                   {"tpl", E.Tpl},
                   {"notify", E.Notify},
                   {"closed", E.Closed},
                   {"group", OrNull(E.Group, GuidName)},
                   {"signalled", E.Signalled}});
  }
  return Out;
}

Json MessagesJson(const std::vector<MessageFacts> &Messages) {
  Json Out = Json::array();
  for (const MessageFacts &M : Messages) {
    // A message that belongs to no step gets an empty text for during, so the key is always a
    // string.
    Out.push_back({{"level", Hex(M.Level, 16)}, {"text", M.Text}, {"during", M.During ? StepActionText(*M.During) : ""}});
  }
  return Out;
}

Json PostCodesJson(const std::vector<PostCodeFacts> &Codes) {
  Json Out = Json::array();
  for (const PostCodeFacts &C : Codes) {
    // One hex digit stands for four bits: a width of 8 gives 2 digits, 16 gives 4 and 32 gives 8.
    Out.push_back({{"port", Hex(C.Port, 2)}, {"width", C.Width}, {"value", Hex(C.Value, static_cast<int>(C.Width / 4))},
                   {"meaning", C.Meaning}});
  }
  return Out;
}

Json FaultListJson(const std::vector<FaultFacts> &Faults) {
  Json Out = Json::array();
  for (const FaultFacts &F : Faults) Out.push_back({{"service", F.Service}, {"message", F.Message}});
  return Out;
}

Json FaultsJson(const BootRecord &R) {
  Json Out = Json::array();
  const auto Add = [&](const std::vector<FaultFacts> &List) {
    // Adds the elements one at a time; pushing the list itself would nest an array inside the
    // array.
    for (const Json &F : FaultListJson(List)) Out.push_back(F);
  };
  const PlatformFaults *Platform = R.ServiceFaults.Get();
  // The order is fixed: misuse of services, then machine faults, then what the platform does not
  // model. When the service faults are not shown, the list holds machine faults alone, and nothing
  // in it says that the others are missing.
  if (Platform != nullptr) Add(Platform->Misuse);
  Add(R.MachineFaults);
  if (Platform != nullptr) Add(Platform->Unmodelled);
  return Out;
}

Json InstructionsJson(const InstructionFacts &I) {
  Json Phases = Json::array(), Images = Json::array();
  for (const PhaseFacts &P : I.Phases) Phases.push_back({{"phase", P.Phase}, {"instructions", P.Instructions}});
  for (const ImageFileFacts &F : I.Images) {
    // An image file whose size is not known stays in the list with null for its bytes.
    Images.push_back({{"path", F.Path}, {"bytes", OrNull(F.Bytes, [](uint64_t B) { return B; })}});
  }
  return {{"counted", I.Counted}, {"phases", Phases}, {"total", I.Total}, {"images", Images}};
}

Json TraceJson(const std::vector<TraceCallFacts> &Calls) {
  Json Out = Json::array();
  for (const TraceCallFacts &C : Calls) {
    Json Args = Json::array();
    // An argument with a recorded GUID is written as "&" and the GUID's name in place of the
    // pointer's value; the others are written in hex.
    for (const TraceArgument &A : C.Arguments) Args.push_back(A.Guid ? "&" + GuidName(*A.Guid) : Hex(A.Value));
    Json J{{"seq", C.Sequence}, {"depth", C.Depth}, {"call", C.Call}, {"args", Args}, {"result", TraceResultText(C.Result)}};
    // The flags appear only when true and site and phase only when recorded, which keeps ordinary
    // calls in a long trace short.
    if (C.Injected) J["injected"] = true;
    if (C.Unsupported) J["unsupported"] = true;
    if (C.Site) J["site"] = *C.Site;
    if (C.Phase) J["phase"] = *C.Phase;
    Out.push_back(J);
  }
  return Out;
}

Json DispatchedFileJson(const DispatchedFileFacts &F) {
  Json Out{{"file", F.File}, {"source", F.Source}, {"depex", F.Depex}, {"dispatched", F.Dispatched}};
  // Path, volume, parent, place and entry status have a meaning only once the file was dispatched,
  // so they are left out otherwise. The update call merges them after the keys already there.
  if (F.Dispatched) {
    Out.update({{"file_path", F.FilePath},
                {"volume", F.Volume},
                {"parent_handle", Addr(F.ParentHandle)},
                {"place", F.Place},
                {"before_boot_manager", F.BeforeBootManager},
                {"entry_status", EntryText(F.EntryStatus)}});
  }
  // The failed terms are written only together with a reason, even if the list is empty.
  if (F.Why) Out.update({{"why", *F.Why}, {"failed_terms", F.FailedTerms}});
  return Out;
}

Json StepActions(const std::vector<StepAction> &Actions) {
  Json Out = Json::array();
  for (StepAction A : Actions) Out.push_back(StepActionText(A));
  return Out;
}

Json DispatchJson(const DispatchFacts &D) {
  Json Out{{"by", D.By}, {"volume", D.Volume}, {"driver", DispatchedFileJson(D.Driver)}};
  if (D.S3LibraryOnly) Out["s3_library_only"] = DispatchedFileJson(*D.S3LibraryOnly);
  Out["images_loaded_from_volumes"] = D.ImagesLoadedFromVolumes;
  // after_entries is put in as an empty array at once, so the key is there, and is a list, even
  // when no load has an entry in it.
  Json Lock{{"by", D.Lock.By}, {"came", D.Lock.Came}, {"after_entries", Json::array()}};
  for (const auto &[Load, After] : D.Lock.AfterEntryOfLoad) Lock["after_entries"].push_back({{"load", Load}, {"after", After}});
  // Whether the lock came after the end of DXE can be said only if it came at all.
  if (D.Lock.Came) Lock["after_end_of_dxe"] = D.Lock.AfterEndOfDxe;
  Out["ready_to_lock"] = Lock;
  Out["ready_to_boot"] = {{"by", D.Boot.By}, {"signalled_for", D.Boot.SignalledFor},
                          {"our_boot_option_started", D.Boot.OurBootOptionStarted}};
  Out["firmware_order"] = StepActions(D.FirmwareOrder);
  Out["same_order_as_timeline"] = D.SameOrderAsTimeline;
  Out["firmware_steps_outside_the_timeline"] = StepActions(D.OutsideTheTimeline);
  return Out;
}

Json MachineStartJson(const MachineStartFacts &M) {
  Json Out{{"from", M.Resumed ? "saved_state" : "reset"}};
  if (M.StateMade) Out["state_made"] = *M.StateMade;
  // Written only for a resumed machine, since a start from reset has no saved state to ask about.
  if (M.Resumed) Out["state_made_by_this_boot"] = M.StateMadeByThisBoot;
  if (M.Note) Out["note"] = *M.Note;
  return Out;
}

Json EngineJson(const RealFirmwareFacts &E, const std::vector<NotFilledFacts> &NotFilled) {
  Json Missing = Json::array(), NotTaken = Json::array();
  // not_filled lists the sections the whole record lacks, which is why it comes in as a parameter;
  // not_taken comes from the engine's own facts.
  for (const NotFilledFacts &N : NotFilled) Missing.push_back({{"section", N.Section}, {"reason", N.Reason}});
  for (const NotTakenFacts &N : E.NotTaken) NotTaken.push_back({{"part", N.Part}, {"reason", N.Reason}});
  Json Out{{"firmware", E.Firmware},
           {"wall_seconds", E.WallSeconds},
           {"machine_start", MachineStartJson(E.MachineStart)},
           {"processor_stops_served", E.ProcessorStopsServed},
           {"timed_out", E.TimedOut},
           {"harness_finished", E.HarnessFinished},
           {"not_filled", Missing},
           {"not_taken", NotTaken},
           {"firmware_facts", E.FirmwareFacts}};
  // A missing dispatch or harness_error key means the engine recorded none, while problems is
  // written even when empty.
  if (E.Dispatch) Out["dispatch"] = DispatchJson(*E.Dispatch);
  if (E.HarnessError) Out["harness_error"] = *E.HarnessError;
  Out["problems"] = E.Problems;
  return Out;
}

Json WindowAroundJson(const OsWindowFacts &W) {
  Json Out{{"base", Hex(W.Base)}, {"length", Hex(W.Length)}};
  // Source and in_runtime_mmio are left out when unknown, so false for the latter is a real
  // answer.
  if (W.Source) Out["source"] = *W.Source;
  if (W.InRuntimeMmio) Out["in_runtime_mmio"] = *W.InRuntimeMmio;
  Out["memory_map"] = W.MemoryMap;
  Out["e820"] = W.E820;
  Out["iomem"] = W.Iomem;
  Out["root_bus"] = W.RootBus;
  return Out;
}

Json OsDsdtJson(const std::variant<std::string, OsDsdtTable> &Dsdt) {
  // The variant holds either a problem text or the table, so read tells the reader which keys to
  // expect.
  if (const auto *Problem = std::get_if<std::string>(&Dsdt)) return {{"read", false}, {"problem", *Problem}};
  const auto &T = std::get<OsDsdtTable>(Dsdt);
  Json Out{{"read", true}, {"length", Hex(T.Length)}, {"checksum_valid", T.ChecksumValid}};
  // Left out when the comparison was not made, which differs from false.
  if (T.IdenticalToPublished) Out["identical_to_published"] = *T.IdenticalToPublished;
  return Out;
}

Json OsJson(const OsFacts &Os) {
  if (const auto *Not = std::get_if<OsUnavailable>(&Os)) {
    // A system that was not booted counts as not agreeing, with its reason as the one
    // disagreement, so a reader who looks just at agree and disagreements still sees the failure
    // and its cause.
    return {{"booted", false}, {"reason", Not->Reason}, {"agree", false}, {"disagreements", Json::array({Not->Reason})}};
  }
  const auto &S = std::get<OsSeenFacts>(Os);
  Json Names = Json::array(), Reserved = Json::array(), Others = Json::array();
  for (const OsNameFacts &N : S.Names) {
    Names.push_back({{"name", N.Name},
                     {"published", OrNull(N.Published, [](uint64_t V) { return Hex(V); })},
                     {"os", OrNull(N.Os, [](uint64_t V) { return Hex(V); })},
                     {"agree", N.Agree}});
  }
  for (const OsWindowFacts &W : S.ReservedWindows) Reserved.push_back(WindowAroundJson(W));
  for (const OsWindowFacts &W : S.PublishedWindowsNotReserved) Others.push_back(WindowAroundJson(W));
  return {{"booted", true},
          {"kernel", S.Kernel},
          {"report_complete", S.ReportComplete},
          {"dsdt", OsDsdtJson(S.Dsdt)},
          {"kernel_acpi_lines", S.KernelAcpiLines},
          {"checksum_warning", OrNull(S.ChecksumWarning, [](const std::string &W) { return W; })},
          {"names", Names},
          {"evaluation", S.Evaluation},
          {"reserved_windows", Reserved},
          {"published_windows_not_reserved", Others},
          {"report_problems", S.ReportProblems},
          {"agree", S.Disagreements.empty()},
          {"disagreements", S.Disagreements}};
}

}  // namespace

Json ReportJson(const BootRecord &R) {
  Json Out;
  Out["scenario"] = {{"source", R.Scenario.Source}, {"description", R.Scenario.Description}, {"engine", R.Scenario.Engine}};
  Out["outcome"] = OutcomeJson(R.Outcome);
  // Get gives null for a section that is not shown, and its key is then left out. The
  // ready-to-boot list lives inside path, so it appears only when the path does.
  if (const PathFacts *P = R.Path.Get()) Out["path"] = PathJson(*P, R.ReadyToBootNotify.Get());
  Json Steps = Json::array();
  for (const StepFacts &S : R.Timeline) Steps.push_back(StepJson(S));
  // Timeline, messages, POST codes and faults are written in every report, as empty lists if there
  // is nothing to tell.
  Out["timeline"] = Steps;
  if (const auto *H = R.HeapBufferList.Get()) Out["heap_buffer_list"] = HeapJson(*H);
  if (const auto *W = R.WindowTable.Get()) Out["window_table"] = WindowTablesJson(*W);
  if (const auto *G = R.GcdWindows.Get()) Out["gcd_windows"] = GcdJson(*G);
  if (const DsdtFacts *D = R.Dsdt.Get()) Out["dsdt"] = DsdtJson(*D);
  if (const S3Facts *S = R.S3.Get()) Out["s3"] = S3Json(*S);
  if (const auto *E = R.Events.Get()) Out["events"] = EventsJson(*E);
  Out["debug_messages"] = MessagesJson(R.DebugMessages);
  Out["post_codes"] = PostCodesJson(R.PostCodes);
  Out["faults"] = FaultsJson(R);
  if (const InstructionFacts *I = R.Instructions.Get()) Out["instructions"] = InstructionsJson(*I);
  // Two tests: the section must be shown, and it must hold a trace. An empty trace passes both and
  // gives [].
  if (const TraceFacts *T = R.Trace.Get(); T != nullptr && *T) Out["trace"] = TraceJson(**T);
  // The list of sections not filled goes out only inside engine, so a record without real-firmware
  // facts does not carry its reasons into the JSON.
  if (R.RealFirmware) Out["engine"] = EngineJson(*R.RealFirmware, R.NotFilled);
  if (R.OperatingSystem) Out["operating_system"] = OsJson(*R.OperatingSystem);
  return Out;
}

}  // namespace report
