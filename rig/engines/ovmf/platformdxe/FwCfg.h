// QEMU's firmware configuration device (fw_cfg) through its I/O ports: a
// named file of the ones the machine was started with (-fw_cfg name=...,file=...),
// read into boot-services pool. The rig hands the platform driver its input so.
#pragma once

#include "harness/BootFiles.h"

namespace platform {

// EFI_NOT_FOUND without such a file; EFI_BAD_BUFFER_SIZE for one over MaxSize.
EFI_STATUS ReadFwCfgFile(const char *Name, UINTN MaxSize, harness::FileBytes *Out);

}  // namespace platform
