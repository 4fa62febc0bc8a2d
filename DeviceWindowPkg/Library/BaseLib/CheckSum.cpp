// BaseLib: 8-bit sums of byte buffers, as ACPI tables are checked.
#include "Library/BaseLib.h"

extern "C" {

UINT8 CalculateSum8(const UINT8 *Buffer, UINTN Length) {
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Sum = (UINT8)(Sum + Buffer[Index]);
  }
  return Sum;
}

UINT8 CalculateCheckSum8(const UINT8 *Buffer, UINTN Length) { return (UINT8)(0x100 - CalculateSum8(Buffer, Length)); }

}  // extern "C"
