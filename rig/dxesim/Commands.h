// The runner's subcommands; each returns the process exit status and throws
// InputError on bad input.
#pragma once

#include <iosfwd>

#include "Cli.h"

namespace dxesim {

int RunBoot(const BootOptions &Options, std::ostream &Out);
int RunAmlCheck(const AmlCheckOptions &Options, std::ostream &Out);
int RunAmlPatch(const AmlPatchOptions &Options, std::ostream &Out);
int RunFirmwareList(const FirmwareListOptions &Options, std::ostream &Out);
int RunFirmwareInsert(const FirmwareInsertOptions &Options, std::ostream &Out);

}  // namespace dxesim
