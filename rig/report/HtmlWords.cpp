/*
 * Puts a status value and the way a boot ended into the words the HTML report prints. The two
 * functions keep no state and work independently of each other.
 */
#include "HtmlSections.h"

#include "dxesim/Numbers.h"
#include "dxesim/StopCodeNames.h"
#include "ReportNames.h"

namespace report::html {

std::string StatusText(Status S) { return dxesim::StatusName(S.Value); }

std::string EndingText(const Ending &How) {
  // std::visit needs an overload for each alternative of Ending, so a new alternative does not
  // compile until it gets its wording here.
  struct Words {
    std::string operator()(const ending::Completed &) const { return "boot completed"; }
    std::string operator()(const ending::MachineStopped &S) const {
      return "the driver STOPPED THE MACHINE with stop code " + support::Hex(S.StopCode, 8) + ": " +
             dxesim::StopCodeMeaning(S.StopCode).value_or("not a stop code of the driver");
    }
    std::string operator()(const ending::DriverFaulted &F) const {
      // The address is added just when the fault recorded one; otherwise the text goes straight
      // from the kind of access to the place.
      return "the driver FAULTED: " + F.Fault.Access + (F.Fault.Touched ? " of " + support::Hex(F.Fault.Touched->Value) : "") +
             " at " + F.Fault.Where + " in the " + F.Fault.Phase;
    }
    std::string operator()(const ending::TimedOut &T) const { return "the boot DID NOT END: " + T.Detail; }
    std::string operator()(const ending::HarnessGaveUp &H) const { return "the boot DID NOT END: the harness gave up: " + H.Detail; }
    std::string operator()(const ending::NotReported &N) const { return "the boot DID NOT END: " + N.Detail; }
  };
  return std::visit(Words{}, How);
}

}  // namespace report::html
