// dxesim: the runner's entry. Bad input is one message on stderr and exit
// status 2; the runner never lets an exception end the process unreported,
// and output it could not write (a full disk, a closed stdout) is an error.
// SIGINT, SIGTERM or SIGHUP ends the runner's children (QEMU, iasl, mtools)
// and removes its scratch folders before the signal ends the runner.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"
#include "Commands.h"
#include "Errors.h"
#include "Scenario.h"
#include "support/SignalCleanup.h"

namespace {

int Execute(const dxesim::Command &C) {
  using namespace dxesim;
  switch (C.Action) {
    case Command::Kind::Help:
      std::cout << UsageText();
      return kExitCompleted;
    case Command::Kind::ScenarioDefault:
      std::cout << DefaultScenarioText();
      return kExitCompleted;
    case Command::Kind::Boot:
      return RunBoot(C.Boot, std::cout);
    case Command::Kind::AmlCheck:
      return RunAmlCheck(C.Check, std::cout);
    case Command::Kind::AmlPatch:
      return RunAmlPatch(C.Patch, std::cout);
    case Command::Kind::FirmwareList:
      return RunFirmwareList(C.List, std::cout);
    case Command::Kind::FirmwareInsert:
      return RunFirmwareInsert(C.Insert, std::cout);
  }
  return kExitInternal;
}

// Whatever the command printed reached standard output, or an error says why not.
int Delivered(int Status) {
  std::cout.flush();
  if (std::cout) return Status;
  const int Error = errno;
  std::cerr << "dxesim: cannot write the output to standard output: " << std::strerror(Error) << "\n";
  return dxesim::kExitInternal;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace dxesim;
  support::EndCleanlyOnSignals();
  // With descriptor 1 closed, the first file the runner opens would take its
  // place and receive the report.
  if (fcntl(1, F_GETFD) < 0) {
    std::cerr << "dxesim: standard output is closed: nothing could be reported\n";
    return kExitInternal;
  }
  try {
    const Command C = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
    return Delivered(Execute(C));
  } catch (const BootFailure &Failure) {
    std::cerr << "dxesim: " << Failure.what() << "\n";
    return Failure.Status();
  } catch (const OutputError &Error) {
    std::cerr << "dxesim: " << Error.what() << "\n";
    return kExitInternal;
  } catch (const InputError &Error) {
    std::cerr << "dxesim: " << Error.what() << "\n";
    return kExitBadInput;
  } catch (const std::exception &Error) {
    std::cerr << "dxesim: cannot run: " << Error.what() << "\n";
    return kExitInternal;
  }
}
