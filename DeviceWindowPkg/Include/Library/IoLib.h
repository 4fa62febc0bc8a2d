// IoLib: I/O port and memory-mapped register access (two back ends, as BaseLib).
#pragma once

#include "uefi/UefiBaseType.h"

extern "C" {
UINT16 IoRead16(UINTN Port);
UINT16 IoWrite16(UINTN Port, UINT16 Value);
UINT32 IoRead32(UINTN Port);
UINT32 IoWrite32(UINTN Port, UINT32 Value);
UINT32 MmioRead32(UINTN Address);
UINT32 MmioWrite32(UINTN Address, UINT32 Value);
}
