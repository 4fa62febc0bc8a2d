/*
 * Packs a prepared scenario into one byte buffer for the harness: a header, then tagged records
 * padded to 8 bytes. The limits are checked before anything is written, then services, module
 * symbols, PCDs, HOBs, the DSDT and the timeline steps are added in that order. The header is made
 * last because it holds the total size and the record count.
 */
#include "OvmfInput.h"

#include <cstring>
#include <stdexcept>

#include "Errors.h"
#include "ScenarioHobs.h"
#include "emu/ImageSymbols.h"
#include "harness/HarnessInput.h"
#include "sim/HobList.h"

namespace dxesim {

namespace {

class InputWriter {
 public:
  template <typename T>
  void Add(harness::InputTag Tag, const T &Record) {
    // The record is copied as raw bytes, so T must be a flat structure without pointers or owning
    // members.
    Add(Tag, reinterpret_cast<const uint8_t *>(&Record), sizeof Record);
  }
  void Add(harness::InputTag Tag, const uint8_t *Data, size_t Length) {
    // The header holds the length without padding, so a reader has to round it up to find the next
    // record.
    const harness::RecordHeader Header{static_cast<uint16_t>(Tag), 0, static_cast<uint32_t>(Length)};
    Append(&Header, sizeof Header);
    Append(Data, Length);
    // Rounds up to a multiple of 8 with zero bytes: 13 becomes 16, and 16 stays 16.
    Bytes.resize((Bytes.size() + 7) & ~size_t{7}, 0);
    Records++;
  }
  std::vector<uint8_t> Finish() {
    const harness::InputHeader Header{harness::kInputMagic, harness::kInputVersion,
                                      static_cast<uint32_t>(sizeof Header + Bytes.size()), Records};
    std::vector<uint8_t> Out(sizeof Header);
    std::memcpy(Out.data(), &Header, sizeof Header);
    Out.insert(Out.end(), Bytes.begin(), Bytes.end());
    return Out;
  }

 private:
  void Append(const void *Data, size_t Length) {
    const auto *P = static_cast<const uint8_t *>(Data);
    Bytes.insert(Bytes.end(), P, P + Length);
  }
  std::vector<uint8_t> Bytes;
  uint32_t Records = 0;
};

// Each HOB as the simulated platform lays it, one record per HOB.
void AddHobs(const Scenario &Spec, InputWriter &Out) {
  for (const HobSpec &Hob : Spec.Hobs) {
    // A fresh list for each HOB, so that the bytes laid are those of this HOB alone.
    sim::HobList One;
    LayHob(Hob, One);
    Out.Add(harness::InputTag::Hob, One.Laid().data(), One.Laid().size());
  }
}

harness::SymbolsRecord ModuleData(const std::string &DriverMap) {
  emu::Result<std::map<std::string, uint32_t>> Map = emu::ReadLinkMap(DriverMap);
  if (!Map) throw InputError(DriverMap + ": " + Map.Message());
  const auto Table = Map->find("mMmioWindowTable");
  const auto Count = Map->find("mMmioWindowCount");
  // The symbols go together: if either is missing from the map both are sent as 0. An unreadable
  // map is an input error instead.
  if (Table == Map->end() || Count == Map->end()) return {0, 0};
  return {Table->second, Count->second};
}

void CheckLimits(const Scenario &Spec) {
  const auto Check = [](size_t Count, uint32_t Limit, const char *What) {
    // A count equal to the limit is accepted.
    if (Count > Limit) {
      throw InputError("the OVMF engine's harness takes at most " + std::to_string(Limit) + " " + What + "; the scenario has " +
                       std::to_string(Count));
    }
  };
  Check(Spec.Pcds.size(), harness::kMaxPcdRecords, "PCDs");
  Check(Spec.Hobs.size(), harness::kMaxHobRecords, "HOBs");
  Check(Spec.Timeline.size(), harness::kMaxStepRecords, "timeline steps");
}

}  // namespace

harness::StepKind HarnessStepKind(TimelineStep::Kind Kind) {
  switch (Kind) {
    case TimelineStep::Kind::LoadDriver: return harness::StepKind::LoadDriver;
    case TimelineStep::Kind::LoadS3LibraryOnly: return harness::StepKind::LoadS3LibraryOnly;
    case TimelineStep::Kind::InstallReadyToLock: return harness::StepKind::InstallReadyToLock;
    case TimelineStep::Kind::SignalReadyToBoot: return harness::StepKind::SignalReadyToBoot;
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  throw std::logic_error("a timeline step without a kind");
}

std::vector<uint8_t> BuildHarnessInput(const PreparedScenario &Prepared, const std::string &DriverMap) {
  const Scenario &Spec = Prepared.Spec;
  CheckLimits(Spec);
  InputWriter Out;
  harness::ServicesRecord Services{};
  Services.DebugPrint = Spec.Services.DebugPrint;
  Services.SmmCommunication = Spec.Services.SmmCommunication;
  Services.SmmCommBuffer = Spec.Services.SmmCommBuffer;
  Services.WaitForDebugger = 1;
  Out.Add(harness::InputTag::Services, Services);
  Out.Add(harness::InputTag::ModuleSymbols, ModuleData(DriverMap));
  for (const auto &[Token, Value] : Spec.Pcds) Out.Add(harness::InputTag::Pcd, harness::PcdRecord{Token, 0, Value});
  AddHobs(Spec, Out);
  if (Prepared.Dsdt) Out.Add(harness::InputTag::Dsdt, Prepared.Dsdt->Bytes.data(), Prepared.Dsdt->Length);
  // The steps are written in the order of the timeline.
  for (const TimelineStep &Step : Spec.Timeline) {
    Out.Add(harness::InputTag::Step, harness::StepRecord{static_cast<uint32_t>(HarnessStepKind(Step.Action)), Step.Count});
  }
  return Out.Finish();
}

}  // namespace dxesim
