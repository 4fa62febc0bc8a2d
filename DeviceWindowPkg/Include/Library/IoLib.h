// IoLib: I/O port and memory-mapped register access (two back ends, as BaseLib).
#pragma once

#include "uefi/UefiBaseType.h"

extern "C" {
/** Reads a port. @return  The value read. **/
UINT16 IoRead16(UINTN Port);
/** Writes a port. @return  Value. **/
UINT16 IoWrite16(UINTN Port, UINT16 Value);
/** Reads a port. @return  The value read. **/
UINT32 IoRead32(UINTN Port);
/** Writes a port. @return  Value. **/
UINT32 IoWrite32(UINTN Port, UINT32 Value);
/** Reads a memory-mapped register. @return  The value read. **/
UINT32 MmioRead32(UINTN Address);
/** Writes a memory-mapped register. @return  Value. **/
UINT32 MmioWrite32(UINTN Address, UINT32 Value);
}
