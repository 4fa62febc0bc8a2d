// PcdLib: dynamic PCDs by token number through PCD_PROTOCOL, located on first
// use and kept.
#pragma once

#include "uefi/UefiBaseType.h"

extern "C" {
UINT64 LibPcdGet64(UINTN TokenNumber);
EFI_STATUS LibPcdSet64S(UINTN TokenNumber, UINT64 Value);
}

#define PcdGet64(TokenName) LibPcdGet64(_PCD_TOKEN_##TokenName)
#define PcdSet64S(TokenName, Value) LibPcdSet64S(_PCD_TOKEN_##TokenName, (Value))
