// QEMU's firmware configuration device (fw_cfg) through its I/O ports: a
// named file of the ones the machine was started with (-fw_cfg name=...,file=...).
// The rig hands the harness its input and images so, and the platform driver
// its input.
#pragma once

#include "HarnessEfi.h"

namespace harness {

struct FileBytes {
  UINT8 *Data = nullptr;
  UINTN Size = 0;
};

// The whole file, read into boot-services pool. EFI_NOT_FOUND without such
// a file; EFI_BAD_BUFFER_SIZE for one over MaxSize.
EFI_STATUS ReadFwCfgFile(const char *Name, UINTN MaxSize, FileBytes *Out);

// Whether the file is there and begins with the Length bytes of Prefix; no
// memory is allocated (the harness asks before the firmware's tables are taken).
bool FwCfgFileBegins(const char *Name, const VOID *Prefix, UINTN Length);

}  // namespace harness
