// dxesim: the runner's entry. Bad input is one message on stderr and exit
// status 2; the runner never lets an exception end the process unreported.
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"
#include "Commands.h"
#include "Errors.h"
#include "Scenario.h"

int main(int argc, char **argv) {
  using namespace dxesim;
  try {
    const Command C = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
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
    }
  } catch (const InputError &Error) {
    std::cerr << "dxesim: " << Error.what() << "\n";
    return kExitBadInput;
  } catch (const std::exception &Error) {
    std::cerr << "dxesim: cannot run: " << Error.what() << "\n";
    return kExitInternal;
  }
  return kExitInternal;
}
