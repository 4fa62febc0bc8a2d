// The files an ASL source includes, checked before iasl runs: iasl reads an
// include whole into memory, so a device (Include ("/dev/zero")) or a huge
// file would make it read until memory runs out.
#pragma once

#include <string>

namespace dxesim {

// Follows every Include ("FILE") and #include "FILE" (or <FILE>) of the source
// and of the files it includes, comments passed over, as iasl resolves them:
// an absolute path as it is, another beside the source compiled. Throws
// InputError naming FILE:LINE for an include that names something other than
// a regular file, or a file larger than the runner reads; one that does not
// exist is left to iasl, which says so.
void CheckAslIncludes(const std::string &AslPath);

}  // namespace dxesim
