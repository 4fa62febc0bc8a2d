#include "OvmfReport.h"

#include <algorithm>
#include <cstring>

#include "dxesim/Numbers.h"
#include "OvmfInput.h"
#include "dxesim/Report.h"
#include "dxesim/ReportFields.h"
#include "dxesim/StopCodeNames.h"
#include "HeapBufferList.h"
#include "KelS3Lib.h"
#include "MmioWindowTable.h"
#include "harness/HarnessInput.h"
#include "sim/GuidUtil.h"
#include "uefi/UefiSpec.h"
#include "binding/Contract.h"
#include "binding/Guids.h"

namespace dxesim {

namespace {

using Json = nlohmann::ordered_json;
using ovmf::HarnessLoad;
using ovmf::HarnessLog;

template <typename T>
std::optional<T> As(const std::vector<uint8_t> &Bytes) {
  if (Bytes.size() < sizeof(T)) return std::nullopt;
  T Value;
  std::memcpy(&Value, Bytes.data(), sizeof Value);
  return Value;
}

std::string PoolTypeName(uint32_t MemoryType) {
  if (MemoryType == EfiRuntimeServicesData) return "EfiRuntimeServicesData";
  if (MemoryType == EfiBootServicesData) return "EfiBootServicesData";
  return "memory type " + std::to_string(MemoryType);
}

std::string StepAction(uint32_t Kind) {
  switch (static_cast<harness::StepKind>(Kind)) {
    case harness::StepKind::LoadDriver: return "load driver";
    case harness::StepKind::LoadS3LibraryOnly: return "load s3_library_only";
    case harness::StepKind::InstallReadyToLock: return "install ready_to_lock";
    case harness::StepKind::SignalReadyToBoot: return "signal ready_to_boot";
  }
  return "?";
}

std::string OwnerOf(uint64_t Handle, const HarnessLog &Log) {
  if (Handle == 0) return "none";
  for (const HarnessLoad &L : Log.Loads) {
    if (L.Handle == Handle) {
      return std::string(L.Driver ? "the driver" : "the S3 save library image") + " (load " + std::to_string(L.Number) + ")";
    }
  }
  return "image handle " + Hex(Handle);
}

Json StepEntry(const std::string &Action, const ovmf::HarnessStep *H, const HarnessLog &Log,
               const ovmf::OvmfBootResult &Boot) {
  Json S{{"action", Action}, {"ran", H != nullptr}};
  if (H == nullptr) return S;
  if (H->Load) {
    const HarnessLoad &L = Log.Loads[*H->Load];
    S["entry_returned"] = L.EntryStatus.has_value();
    if (L.EntryStatus) S["entry_status"] = StatusName(*L.EntryStatus);
    S["image_handle"] = Hex(L.Handle);
  }
  if (H->LoadFailed) S["load_status"] = StatusName(*H->LoadFailed);
  if (H->ReadyToLockByFirmware) {
    S["note"] = *H->ReadyToLockByFirmware ? "installed by OVMF's boot manager before any boot option ran"
                                          : "installed again by the harness (" + StatusName(H->Status.value_or(0)) + ")";
  }
  if (!H->Ended && Boot.StoppedWith) S["machine_stopped"] = Hex(*Boot.StoppedWith, 8);
  return S;
}

// The timeline as the scenario gives it, one entry per repetition, with what
// the harness recorded for each.
Json StepsSection(const Scenario &Spec, const HarnessLog &Log, const ovmf::OvmfBootResult &Boot) {
  Json Out = Json::array();
  size_t Index = 0;
  for (const TimelineStep &Step : Spec.Timeline) {
    const std::string Action = StepAction(static_cast<uint32_t>(HarnessStepKind(Step.Action)));
    for (unsigned Repeat = 0; Repeat < Step.Count; Repeat++, Index++) {
      Out.push_back(StepEntry(Action, Index < Log.Steps.size() ? &Log.Steps[Index] : nullptr, Log, Boot));
    }
  }
  return Out;
}

Json HeapSection(const HarnessLog &Log) {
  const bool Installed = Log.HeapList && Log.HeapList->Status == 0;
  Json Out{{"installed", Installed}, {"instances", Log.HeapList ? Log.HeapList->Instances : 0}};
  if (!Installed) return Out;
  Out["protocol"] = Hex(Log.HeapList->Interface);
  if (Log.HeapVersion) Out["version"] = *Log.HeapVersion;
  Json Buffers = Json::array();
  for (const harness::out::HeapBuffer &B : Log.HeapBuffers) {
    const HeapBufferHeader *H = &B.Header.Value;
    Buffers.push_back({{"handle", Hex(H->Handle, 4)},
                       {"size", Hex(H->Size)},
                       {"lifetime", H->Lifetime},
                       {"active", H->Active},
                       {"signature_ok", H->Signature == binding::kHeapBufferSignature},
                       {"node", Hex(B.Node)},
                       {"data", Hex(B.Node + sizeof(HeapBufferNode))},
                       {"pool_type", PoolTypeName(B.MemoryType)}});
  }
  Out["buffers"] = Buffers;
  if (Log.HeapBroken) Out["error"] = "a link points at " + Hex(*Log.HeapBroken) + ", or the list does not come back to its head";
  return Out;
}

Json WindowTableSection(const HarnessLog &Log) {
  Json Out = Json::array();
  for (const HarnessLoad &L : Log.Loads) {
    if (!L.Driver) continue;
    const auto It = Log.WindowTables.find(L.Number);
    const bool Reported = It != Log.WindowTables.end();
    Out.push_back(WindowTableFields(L.Number, Reported ? std::optional(std::to_array(It->second.Entries.Value.Entry)) : std::nullopt,
                                    Reported ? std::optional(It->second.Count) : std::nullopt,
                                    L.EntryStatus && (*L.EntryStatus >> 63) != 0
                                        ? "the entry failed and the core unloaded the image"
                                        : "the harness did not report the module data (the machine stopped first)"));
  }
  return Out;
}

Json Descriptors(const std::vector<harness::out::GcdDescriptor> &Map, uint64_t Base, uint64_t End, const HarnessLog &Log) {
  Json Out = Json::array();
  for (const harness::out::GcdDescriptor &D : Map) {
    if (D.Base + D.Length <= Base || D.Base >= End) continue;
    Out.push_back(DescriptorFields(D.Base, D.Length, D.Type, D.Capabilities, D.Attributes, OwnerOf(D.Owner, Log)));
  }
  return Out;
}

// The windows the driver reserved on the table path: the live entries of each
// load's window table where the GCD map changed during the boot (the driver's
// calls themselves are not visible on real firmware).
// The windows the driver read from its module data (table path), for a boot
// whose calls were not recorded.
std::vector<std::pair<uint64_t, uint64_t>> WindowsOfTheTables(const Scenario &Spec, const HarnessLog &Log) {
  std::vector<std::pair<uint64_t, uint64_t>> Windows;
  if (PathFields(Spec.Processor.SignatureEax, Spec.Processor.SignatureEbx)["path"] != "table") return Windows;
  for (const auto &[Load, Table] : Log.WindowTables) {
    const MmioWindowEntry *Entries = Table.Entries.Value.Entry;
    for (uint64_t Index = 0; Index < std::min<uint64_t>(Table.Count, 2); Index++) {
      const std::pair<uint64_t, uint64_t> W{Entries[Index].Base, Entries[Index].Length};
      if (W.second != 0 && std::find(Windows.begin(), Windows.end(), W) == Windows.end()) Windows.push_back(W);
    }
  }
  return Windows;
}

// The windows the driver asked the GCD for (its AddMemorySpace calls), as the
// other engines take them; without the calls, those of its window tables.
Json GcdSection(const Scenario &Spec, const HarnessLog &Log) {
  const bool Recorded = CallsRecorded(Log);
  const std::vector<std::pair<uint64_t, uint64_t>> Windows = Recorded ? AddedMemory(Log) : WindowsOfTheTables(Spec, Log);
  Json Out = Json::array();
  for (const auto &[Base, Length] : Windows) {
    const uint64_t End = Base + Length < Base ? UINT64_MAX : Base + Length;
    Json Before = Descriptors(Log.GcdBefore, Base, End, Log), After = Descriptors(Log.GcdAfter, Base, End, Log);
    if (!Recorded && Before == After) continue;
    Out.push_back({{"base", Hex(Base)}, {"length", Hex(Length)}, {"before", Before}, {"after", After}});
  }
  return Out;
}

// The live firmware's table the harness appended the names to, against the
// scenario's copy of it (which the host and image engines take) and against
// the table the harness installed.
Json FirmwareDsdt(const PreparedScenario &Prepared, const HarnessLog &Log) {
  const std::vector<uint8_t> &Firmware = Log.DsdtFirmware->Bytes;
  const std::vector<uint8_t> Copy(Prepared.Dsdt->Bytes.begin(), Prepared.Dsdt->Bytes.begin() + Prepared.Dsdt->Length);
  const std::optional<std::vector<uint8_t>> Expected = WithWindowNamesAppended(Firmware);
  return Json{{"address", Hex(Log.DsdtFirmware->Address)},
              {"length", Hex(Firmware.size())},
              {"installed_is_it_with_the_names", Expected && Expected == Log.DsdtBefore->Bytes},
              {"scenario_copy_matches", Expected && Copy == *Expected}};
}

Json DsdtSection(const PreparedScenario &Prepared, const HarnessLog &Log) {
  if (!Log.DsdtBefore || Log.DsdtBefore->Bytes.empty()) return Json{{"present", false}};
  DsdtState State;
  State.Source = OvmfDsdtSource(Prepared);
  State.Address = Log.DsdtBefore->Address;
  State.Length = static_cast<uint32_t>(Log.DsdtBefore->Bytes.size());
  State.Before = Log.DsdtBefore->Bytes;
  if (Log.DsdtAfter) State.After = Log.DsdtAfter->Bytes;
  if (Prepared.Dsdt && !UsesFirmwareDsdt(Prepared.Spec)) State.Warnings = Prepared.Dsdt->Warnings;
  Json Out = DsdtFields(State);
  if (Log.DsdtFirmware) Out["firmware_dsdt"] = FirmwareDsdt(Prepared, Log);
  if (!Log.DsdtAfter) Out["note"] = "the harness did not report the DSDT after the boot (the machine stopped first)";
  return Out;
}

Json SmmMessages(const HarnessLog &Log) {
  Json Messages = Json::array();
  for (const ovmf::HarnessSmmCall &Call : Log.SmmCalls) {
    Json M{{"buffer", Hex(Call.Buffer)}, {"size", Call.Size ? Json(*Call.Size) : Json(nullptr)}, {"status", StatusName(Call.Status)}};
    if (const auto Message = As<KelS3SaveSmmCommBuffer>(Call.Bytes)) {
      M["header_guid"] = sim::GuidText(Message->HeaderGuid);
      M["header_guid_is_s3_handler"] = sim::GuidEqual(Message->HeaderGuid, binding::kKelS3SaveSmmHandlerGuid);
      M["message_length"] = Message->MessageLength;
      M["command"] = Message->Message.Command;
      M["private_data"] = Hex(Message->Message.PrivateData);
    }
    Messages.push_back(M);
  }
  return Messages;
}

Json SmmReceipts(const HarnessLog &Log) {
  Json Receipts = Json::array();
  for (const s3receiver::CloseReceipt &R : Log.Receipts) {
    Json J{{"command", R.Command}, {"private_data", Hex(R.PrivateData)}};
    if (R.PrivateDataLive) {
      J["locked"] = R.Locked;
      J["closed"] = R.Closed;
      J["table"] = Hex(R.Table);
    }
    if (R.TableLive) {
      J["signature"] = Hex(R.Signature, 8);
      J["table_size"] = Hex(R.TableSize);
      J["next_offset"] = Hex(R.NextOffset);
    }
    J["end_marker"] = R.EndMarker.Present ? Json(Hex(R.EndMarker.Value, 4)) : Json(nullptr);
    J["boundary_marker"] = R.BoundaryMarker.Present ? Json(Hex(R.BoundaryMarker.Value, 8)) : Json(nullptr);
    Receipts.push_back(J);
  }
  return Receipts;
}

Json S3Section(const HarnessLog &Log) {
  Json Pcds = Json::object();
  for (const auto &[Name, Token] : PcdTokens()) {
    const auto It = Log.Pcds.find(Token);
    Pcds[Name] = It != Log.Pcds.end() ? Json(Hex(It->second)) : Json(nullptr);
  }
  Json Out{{"pcds", Pcds}};
  const KelS3LibPrivateData *Record = Log.S3Record ? &Log.S3Record->Record.Value : nullptr;
  if (Record) {
    Out["record"] = {{"address", Hex(Log.S3Record->Address)}, {"locked", Record->Locked}, {"closed", Record->Closed},
                     {"table", Hex(Record->Table)},
                     {"memory", "in " + PoolTypeName(Log.S3Record->MemoryType) + " pages (pool blocks are not visible)"}};
  } else {
    Out["record"] = nullptr;
  }
  if (!Log.S3Table) {
    Out["table"] = nullptr;
  } else if (!Log.Receipts.empty() || FreedByTheImages(Log, Log.S3Table->Address)) {
    const char *How = Log.Receipts.empty() ? "freed by the library (its FreePool is among the calls)"
                                           : "handed to SMM and freed by the library";
    Out["table"] = {{"address", Hex(Log.S3Table->Address)},
                    {"memory", std::string(How) + "; freed pool is not read on this engine"}};
  } else {
    Json T{{"address", Hex(Log.S3Table->Address)},
           {"memory", "in " + PoolTypeName(Log.S3Table->MemoryType) + " pages (pool blocks are not visible)"}};
    if (const KelS3LibTableHeader *Header = &Log.S3Table->Header.Value) {
      T["signature"] = Hex(Header->Signature, 8);
      T["version"] = Header->Version;
      T["table_size"] = Hex(Header->TableSize);
      T["next_offset"] = Hex(Header->NextOffset);
      if (Log.S3Table->BoundaryMarker.Present) T["boundary_marker"] = Hex(Log.S3Table->BoundaryMarker.Value, 8);
      if (Log.S3Table->EndMarker.Present) T["end_marker"] = Hex(Log.S3Table->EndMarker.Value, 4);
    }
    Out["table"] = T;
  }
  Out["smm_messages"] = SmmMessages(Log);
  Out["smm_receipts"] = SmmReceipts(Log);
  return Out;
}

Json MessagesSection(const HarnessLog &Log) {
  Json Out = Json::array();
  for (size_t Index = 0; Index < Log.Messages.size(); Index++) {
    std::string During;
    for (const ovmf::HarnessStep &Step : Log.Steps) {
      if (Index >= Step.FirstMessage && Index < Step.EndMessage) During = StepAction(Step.Kind);
    }
    Out.push_back({{"level", Hex(Log.Messages[Index].Level, 16)}, {"text", Log.Messages[Index].Text}, {"during", During}});
  }
  return Out;
}

}  // namespace

Json CollectOvmfReport(const OvmfReportInputs &In) {
  const Scenario &Spec = In.Prepared.Spec;
  const HarnessLog &Log = In.Boot.Log;
  Json Report;
  Report["scenario"] = {{"source", Spec.Source}, {"description", Spec.Description}, {"engine", In.Engine.Name}};
  Report["outcome"] = OvmfOutcome(In);
  if (!In.QemuProcessor) {
    Report["path"] = PathFields(Spec.Processor.SignatureEax, Spec.Processor.SignatureEbx);
    if (CallsRecorded(Log)) Report["path"]["ready_to_boot_notify"] = OvmfReadyToBootNotify(Log, In.Maps);
  }
  Report["timeline"] = StepsSection(Spec, Log, In.Boot);
  Report["heap_buffer_list"] = HeapSection(Log);
  Report["window_table"] = WindowTableSection(Log);
  Report["gcd_windows"] = GcdSection(Spec, Log);
  if (Log.DsdtBefore) Report["dsdt"] = DsdtSection(In.Prepared, Log);
  if (Report.contains("dsdt") && Report["dsdt"]["present"].get<bool>() && Report.contains("path")) {
    Report["dsdt"]["published_warnings"] = PublishedWindowWarnings(Report);
  }
  Report["s3"] = S3Section(Log);
  if (CallsRecorded(Log)) Report["events"] = OvmfEventsSection(Log, In.Maps);
  Report["debug_messages"] = MessagesSection(Log);
  Report["post_codes"] = PostCodeEntries(In.Machine.Accesses(), In.Prepared.Spec.Processor.HaltAnswer);
  Report["faults"] = MsrFaults(In.Machine);
  if (In.Trace && CallsRecorded(Log)) Report["trace"] = OvmfTraceSection(Log);
  Report["engine"] = OvmfEngineSection(In);
  return Report;
}

}  // namespace dxesim
