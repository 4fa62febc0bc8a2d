// Writes a file whole or not at all: beside its place first, then renamed
// there, so that a failed write leaves no output file (and no partial one).
#pragma once

#include <string>

#include "Bytes.h"

namespace fw {

// Throws std::runtime_error naming Path when the file cannot be written.
void WriteWholeFile(const std::string &Path, ByteView Data);

}  // namespace fw
