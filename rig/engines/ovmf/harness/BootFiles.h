// Files on the volume the harness was booted from.
#pragma once

#include "HarnessEfi.h"

namespace harness {

struct FileBytes {
  UINT8 *Data = nullptr;
  UINTN Size = 0;
};

// Reads the whole file (at most MaxSize bytes) into boot-services pool.
EFI_STATUS ReadBootFile(const CHAR16 *Path, UINTN MaxSize, FileBytes *Out);

}  // namespace harness
