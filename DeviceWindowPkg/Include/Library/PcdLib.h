// PcdLib: dynamic PCDs by token number through PCD_PROTOCOL, located on first
// use and kept.
#pragma once

#include "uefi/UefiBaseType.h"

extern "C" {
/** @return  The PCD's value; 0 when no PCD_PROTOCOL is installed. **/
UINT64 LibPcdGet64(UINTN TokenNumber);

/**
  Sets a dynamic PCD.

  @retval EFI_SUCCESS    The PCD holds Value.
  @retval EFI_NOT_FOUND  No PCD_PROTOCOL is installed.
  @return                The protocol's status otherwise.
**/
EFI_STATUS LibPcdSet64S(UINTN TokenNumber, UINT64 Value);
}

#define PcdGet64(TokenName) LibPcdGet64(_PCD_TOKEN_##TokenName)
#define PcdSet64S(TokenName, Value) LibPcdSet64S(_PCD_TOKEN_##TokenName, (Value))
