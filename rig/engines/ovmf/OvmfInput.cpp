/*
 * Turns a prepared scenario into the stream of tagged records that the harness reads. The counts
 * are checked against the harness's limits before anything is written; one writer then passes
 * through the helpers, the caller may append records of its own, and the finished stream is
 * checked for size. A scenario that breaks a limit or names an unknown service ends in an
 * InputError. The DSDT goes out as a whole table or only as names to append, and the same test
 * that decides this also chooses the words the report uses for the table's source.
 */
#include "OvmfInput.h"

#include <stdexcept>

#include "dxesim/AmlInspect.h"
#include "dxesim/Errors.h"
#include "dxesim/ScenarioHobs.h"
#include "support/LinkMap.h"
#include "harness/HarnessInput.h"
#include "HarnessInputWriter.h"
#include "sim/HobList.h"
#include "sim/Services.h"

namespace dxesim {

namespace {

// Each HOB as the simulated platform lays it, one record per HOB; HOBs of the
// PI kinds describe what the firmware's own list holds, and are left to it.
void AddHobs(const Scenario &Spec, ovmf::HarnessInputWriter &Out) {
  // Each HOB gets a fresh list, so Laid() holds that HOB alone and becomes exactly one record.
  for (const HobSpec &Hob : Spec.Hobs) {
    if (Hob.Type == HobSpec::Kind::Typed) continue;
    sim::HobList One;
    LayHob(Hob, One);
    Out.Add(harness::InputTag::Hob, One.Laid().data(), One.Laid().size());
  }
}

// Both symbols must be in the link map; if either is missing the record is {0, 0}, never half
// filled. A map that cannot be read is an InputError.
harness::SymbolsRecord ModuleData(const std::string &DriverMap) {
  support::Result<std::map<std::string, uint32_t>> Map = support::ReadLinkMap(DriverMap);
  if (!Map) throw InputError(DriverMap + ": " + Map.Message());
  const auto Table = Map->find("mMmioWindowTable");
  const auto Count = Map->find("mMmioWindowCount");
  if (Table == Map->end() || Count == Map->end()) return {0, 0};
  return {Table->second, Count->second};
}

void CheckLimits(const Scenario &Spec) {
  const auto Check = [](size_t Count, uint32_t Limit, const char *What) {
    if (Count > Limit) {
      throw InputError("the OVMF engine's harness takes at most " + std::to_string(Limit) + " " + What + "; the scenario has " +
                       std::to_string(Count));
    }
  };
  Check(Spec.Pcds.size(), harness::kMaxPcdRecords, "PCDs");
  // This counts every HOB of the scenario, including the typed ones that AddHobs leaves out.
  Check(Spec.Hobs.size(), harness::kMaxHobRecords, "HOBs");
  Check(Spec.Timeline.size(), harness::kMaxStepRecords, "timeline steps");
  size_t Loads = 0;
  for (const TimelineStep &Step : Spec.Timeline) {
    const bool Load = Step.Action == TimelineStep::Kind::LoadDriver || Step.Action == TimelineStep::Kind::LoadS3LibraryOnly;
    // A step record carries a repeat count, so few records can ask for many loads. A LoadDriver
    // step with count 3 and a LoadS3LibraryOnly step with count 2 make 5 loads; other steps add
    // none.
    if (Load) Loads += Step.Count;
  }
  Check(Loads, harness::kMaxLoads, "image loads (the counts of the timeline's load steps)");
  // Both kinds go out under the Failure tag and so share one limit.
  Check(Spec.Failures.size() + Spec.PoolFailures.size(), harness::kMaxFailureRecords, "planned failures");
}

// The harness reads its input whole into a buffer of a fixed size.
void CheckInputSize(const std::vector<uint8_t> &Input, const PreparedScenario &Prepared) {
  // Runs on the finished stream, since a large DSDT can exceed the buffer while every count is
  // within its limit.
  if (Input.size() <= harness::kMaxInputSize) return;
  const std::string Dsdt = Prepared.Dsdt ? ", of which the DSDT is " + std::to_string(Prepared.Dsdt->Length) : "";
  throw InputError("the OVMF engine's harness reads an input of at most " + std::to_string(harness::kMaxInputSize >> 20) +
                   " MiB; the scenario's is " + std::to_string(Input.size()) + " bytes" + Dsdt);
}

// Each planned failure by its slot, as the harness's wrappers count the calls.
void AddFailures(const Scenario &Spec, ovmf::HarnessInputWriter &Out) {
  for (const FailureSpec &F : Spec.Failures) {
    // FindService answers ServiceId::Count for a name it does not know; that value must not reach
    // the record as a slot.
    const sim::ServiceId Id = sim::FindService(F.Service);
    if (Id == sim::ServiceId::Count) throw InputError("failures: no service " + F.Service);
    Out.Add(harness::InputTag::Failure,
            harness::FailureRecord{static_cast<uint16_t>(Id), 0, F.Nth, F.Answer, harness::kAnyPoolType, 0});
  }
  for (const PoolFailureSpec &F : Spec.PoolFailures) {
    // A pool failure is told apart by its pool type: the slot and answer stay 0, whereas a service
    // failure carries kAnyPoolType in that place.
    Out.Add(harness::InputTag::Failure, harness::FailureRecord{0, 0, F.Nth, 0, F.PoolType, 0});
  }
}

}  // namespace

bool UsesFirmwareDsdt(const Scenario &Spec) { return Spec.Acpi.Dsdt && Spec.Acpi.Dsdt->FirmwareOnOvmf; }

std::string OvmfDsdtSource(const PreparedScenario &Prepared) {
  if (!Prepared.Dsdt) return "OVMF's own DSDT";
  if (!UsesFirmwareDsdt(Prepared.Spec)) return Prepared.Dsdt->Source;
  return Prepared.Spec.Acpi.Dsdt->AddWindowNames ? "OVMF's own DSDT with the names added" : "OVMF's own DSDT";
}

harness::StepKind HarnessStepKind(TimelineStep::Kind Kind) {
  switch (Kind) {
    case TimelineStep::Kind::LoadDriver: return harness::StepKind::LoadDriver;
    case TimelineStep::Kind::LoadS3LibraryOnly: return harness::StepKind::LoadS3LibraryOnly;
    case TimelineStep::Kind::InstallReadyToLock: return harness::StepKind::InstallReadyToLock;
    case TimelineStep::Kind::SignalReadyToBoot: return harness::StepKind::SignalReadyToBoot;
  }
  // The switch has no default, which lets a compiler warn about a new kind. Only a value outside
  // the enumeration gets here.
  throw std::logic_error("a timeline step without a kind");
}

// The scenario's DSDT, or, for a copy of the firmware's own, the window names
// the harness appends to the live firmware's table.
void AddDsdt(const PreparedScenario &Prepared, ovmf::HarnessInputWriter &Out) {
  if (!Prepared.Dsdt) return;
  if (!UsesFirmwareDsdt(Prepared.Spec)) {
    // Prepared.Dsdt->Length, not the size of Bytes, decides how much is sent.
    Out.Add(harness::InputTag::Dsdt, Prepared.Dsdt->Bytes.data(), Prepared.Dsdt->Length);
    return;
  }
  if (!Prepared.Spec.Acpi.Dsdt->AddWindowNames) return;
  // The names are run together without separators, in the order of kWindowNames.
  std::string Names;
  for (const std::string &Name : kWindowNames) Names += Name;
  Out.Add(harness::InputTag::WindowNames, reinterpret_cast<const uint8_t *>(Names.data()), Names.size());
}

std::vector<uint8_t> BuildHarnessInput(const PreparedScenario &Prepared, const std::string &DriverMap,
                                       const std::function<void(ovmf::HarnessInputWriter &)> &More) {
  const Scenario &Spec = Prepared.Spec;
  CheckLimits(Spec);
  ovmf::HarnessInputWriter Out;
  // Value-initialised, so a field not set below goes out as zero.
  harness::ServicesRecord Services{};
  Services.DebugPrint = Spec.Services.DebugPrint;
  Services.SmmCommunication = Spec.Services.SmmCommunication;
  Services.SmmCommBuffer = Spec.Services.SmmCommBuffer;
  // Set for every boot, whatever the scenario says.
  Services.WaitForDebugger = 1;
  Services.StartOs = Spec.Os.Boot;
  Out.Add(harness::InputTag::Services, Services);
  Out.Add(harness::InputTag::ModuleSymbols, ModuleData(DriverMap));
  for (const auto &[Token, Value] : Spec.Pcds) Out.Add(harness::InputTag::Pcd, harness::PcdRecord{Token, 0, Value});
  AddHobs(Spec, Out);
  AddDsdt(Prepared, Out);
  AddFailures(Spec, Out);
  for (const TimelineStep &Step : Spec.Timeline) {
    // One record per timeline step, with the repetitions left in its Count; the harness reports
    // each repetition by index and repeat, which OvmfFiller::Timeline matches.
    Out.Add(harness::InputTag::Step, harness::StepRecord{static_cast<uint32_t>(HarnessStepKind(Step.Action)), Step.Count});
  }
  // An empty function, the default in the header, adds nothing.
  if (More) More(Out);
  std::vector<uint8_t> Input = Out.Finish();
  CheckInputSize(Input, Prepared);
  return Input;
}

}  // namespace dxesim
