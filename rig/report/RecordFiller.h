// How an engine fills the boot record: one member per section, each engine's
// filler implementing every one (the compiler names a filler that misses a
// section). FillBootRecord asks for the sections in the record's order,
// gathers what is not shown into BootRecord::NotFilled, derives what follows
// from the sections (the DSDT's published-value warnings) and asks last for
// the operating system's section, which compares the OS's view with them.
#pragma once

#include "BootRecord.h"

namespace report {

class RecordFiller {
 public:
  virtual ~RecordFiller() = default;
  virtual ScenarioFacts Scenario() = 0;
  virtual OutcomeFacts Outcome() = 0;
  virtual Shown<PathFacts> Path() = 0;
  virtual Shown<std::vector<std::string>> ReadyToBootNotify() = 0;
  virtual std::vector<StepFacts> Timeline() = 0;
  virtual Shown<HeapBufferListFacts> HeapBufferList() = 0;
  virtual Shown<std::vector<WindowTableFacts>> WindowTable() = 0;
  virtual Shown<std::vector<GcdWindowFacts>> GcdWindows() = 0;
  virtual Shown<DsdtFacts> Dsdt() = 0;
  virtual Shown<S3Facts> S3() = 0;
  virtual Shown<std::vector<EventFacts>> Events() = 0;
  virtual std::vector<MessageFacts> DebugMessages() = 0;
  virtual std::vector<PostCodeFacts> PostCodes() = 0;
  virtual std::vector<FaultFacts> MachineFaults() = 0;
  virtual Shown<PlatformFaults> ServiceFaults() = 0;
  virtual Shown<InstructionFacts> Instructions() = 0;
  virtual Shown<TraceFacts> Trace() = 0;
  virtual std::optional<RealFirmwareFacts> RealFirmware() = 0;
  // Record: every section above, filled.
  virtual std::optional<OsFacts> OperatingSystem(const BootRecord &Record) = 0;
};

BootRecord FillBootRecord(RecordFiller &Filler);

}  // namespace report
