/*
 * Carries out the scenario's steps on the platform in order and records an outcome for each run.
 * The platform's state carries over from step to step, so an earlier stop affects the rest. Log
 * sizes taken before and after each run tie its calls and messages to it.
 */
#include "Timeline.h"

#include "binding/Guids.h"

namespace dxesim {

namespace {

std::string ActionName(TimelineStep::Kind Kind) {
  switch (Kind) {
    case TimelineStep::Kind::LoadDriver: return "load driver";
    case TimelineStep::Kind::LoadS3LibraryOnly: return "load s3_library_only";
    case TimelineStep::Kind::InstallReadyToLock: return "install ready_to_lock";
    case TimelineStep::Kind::SignalReadyToBoot: return "signal ready_to_boot";
  }
  return "?";
}

}  // namespace

std::vector<StepOutcome> RunTimeline(const std::vector<TimelineStep> &Steps, sim::Platform &P) {
  std::vector<StepOutcome> Outcomes;
  for (const TimelineStep &Step : Steps) {
    // Each repeat gets its own outcome; a count of 0 leaves none.
    for (unsigned Repeat = 0; Repeat < Step.Count; Repeat++) {
      StepOutcome Outcome;
      Outcome.Action = ActionName(Step.Action);
      Outcome.FirstCall = P.Log().Calls().size();
      Outcome.FirstMessage = P.GetDebugPrint().Messages().size();
      // Once the platform has ended, the remaining steps are still listed, but without Ran and
      // with empty call and message ranges.
      if (!P.Ended()) {
        Outcome.Ran = true;
        switch (Step.Action) {
          case TimelineStep::Kind::LoadDriver:
            Outcome.Entry = P.LoadImage(sim::ImageKind::Driver);
            break;
          case TimelineStep::Kind::LoadS3LibraryOnly:
            Outcome.Entry = P.LoadImage(sim::ImageKind::S3SaveLibOnly);
            break;
          case TimelineStep::Kind::InstallReadyToLock:
            P.InstallProtocol(binding::kDxeSmmReadyToLockProtocolGuid, 0);
            break;
          case TimelineStep::Kind::SignalReadyToBoot:
            P.SignalReadyToBoot();
            break;
        }
        // Read right after the action, so the stop is credited to the step that caused it.
        if (P.Halted()) Outcome.StoppedWith = P.HaltStopCode();
        Outcome.DriverFaulted = P.DriverFaultSeen().has_value();
      }
      // The end indexes are exclusive: first 5 and end 8 cover calls 5, 6 and 7.
      Outcome.EndCall = P.Log().Calls().size();
      Outcome.EndMessage = P.GetDebugPrint().Messages().size();
      Outcomes.push_back(Outcome);
    }
  }
  return Outcomes;
}

}  // namespace dxesim
