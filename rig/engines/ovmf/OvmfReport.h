// The boot record of a boot on OVMF, filled from what the harness and the
// supplied processor recorded: each section they can fill; the sections real
// firmware does not show are not shown, with the reason, and the engine
// section names every part of the scenario real firmware cannot take. Every
// way of running the driver on OVMF fills the record through OvmfFiller.
#pragma once

#include <string>

#include "dxesim/ScenarioApply.h"
#include "engines/Engines.h"
#include "OvmfBoot.h"
#include "OvmfDispatch.h"
#include "OvmfCalls.h"
#include "report/RecordFiller.h"
#include "sim/Machine.h"

namespace dxesim {

struct OvmfReportInputs {
  const engines::EngineInfo &Engine;
  const PreparedScenario &Prepared;
  const ovmf::OvmfBootResult &Boot;
  const sim::Machine &Machine;
  std::string Firmware;
  bool QemuProcessor = false;  // QEMU's own CPUID and MSRs answered the image
  const DispatchPlan *Dispatch = nullptr;  // --dispatch dxe: what went into the firmware
  bool Trace = false;          // --trace
  ImageMaps Maps;
};

// The timeline action of a step the harness recorded (harness::StepKind).
std::optional<report::StepAction> ActionOf(uint32_t Kind);

// The recording wrappers were in front of the firmware's services for the boot.
bool CallsRecorded(const ovmf::HarnessLog &Log);
inline constexpr char kNotRecorded[] = "the harness could not put its recording wrappers in front of the firmware's services";

// The record's sections from the harness's log (OvmfReport.cpp) and from the
// boot on real firmware as a whole (OvmfReportEngine.cpp).
class OvmfFiller : public report::RecordFiller {
 public:
  explicit OvmfFiller(const OvmfReportInputs &In) : In(In) {}

  report::ScenarioFacts Scenario() override;
  report::OutcomeFacts Outcome() override;
  report::Shown<report::PathFacts> Path() override;
  report::Shown<std::vector<std::string>> ReadyToBootNotify() override;
  std::vector<report::StepFacts> Timeline() override;
  report::Shown<report::HeapBufferListFacts> HeapBufferList() override;
  report::Shown<std::vector<report::WindowTableFacts>> WindowTable() override;
  report::Shown<std::vector<report::GcdWindowFacts>> GcdWindows() override;
  report::Shown<report::DsdtFacts> Dsdt() override;
  report::Shown<report::S3Facts> S3() override;
  report::Shown<std::vector<report::EventFacts>> Events() override;
  std::vector<report::MessageFacts> DebugMessages() override;
  std::vector<report::PostCodeFacts> PostCodes() override;
  std::vector<report::FaultFacts> MachineFaults() override;
  report::Shown<report::PlatformFaults> ServiceFaults() override;
  report::Shown<report::InstructionFacts> Instructions() override;
  report::Shown<report::TraceFacts> Trace() override;
  std::optional<report::RealFirmwareFacts> RealFirmware() override;
  std::optional<report::OsFacts> OperatingSystem(const report::BootRecord &Record) override;

 protected:
  const OvmfReportInputs &In;
};

// --dispatch dxe (OvmfDispatchReport.cpp): the firmware's own timeline, and
// how the driver came to run, or why it did not.
class DispatchFiller : public OvmfFiller {
 public:
  using OvmfFiller::OvmfFiller;
  std::vector<report::StepFacts> Timeline() override;
  report::Shown<report::DsdtFacts> Dsdt() override;
  std::optional<report::RealFirmwareFacts> RealFirmware() override;
};

// Through DispatchFiller when In.Dispatch is set, else OvmfFiller.
report::BootRecord RecordOvmfBoot(const OvmfReportInputs &In);

}  // namespace dxesim
