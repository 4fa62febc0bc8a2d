// GetCoreClockFrequency: the core clock in Hz from the P-state registers.
#include "Library/DiagnosticsLib.h"

#include "Library/BaseLib.h"
#include "Library/IoLib.h"

#define SIGNATURE_CONFIG_PATH 0x00660F00u
#define MSR_HWCR 0xC001001Fu
#define HWCR_CONFIG_ACCESS_BIT (1ull << 46)
#define MSR_PSTATE_STATUS 0xC0010063u
#define MSR_PSTATE_DEFINITION_0 0xC0010064u
#define PSTATE_DEFINITION_COUNT 8u
#define PCI_CONFIG_ADDRESS_PORT 0xCF8
#define PCI_CONFIG_DATA_PORT 0xCFC
#define PSTATE_OFFSET_CONFIG_ADDRESS 0x8100C45Cu
#define MHZ 1000000ull

// Path 1: the current P-state plus the configured offset names the definition.
// A sum beyond the eight definitions is taken as the last one, so no register
// outside the definitions is ever read.
static UINT64 ConfigPathFrequency(VOID) {
  UINT64 Hwcr = AsmReadMsr64(MSR_HWCR);
  if ((Hwcr & HWCR_CONFIG_ACCESS_BIT) == 0) {
    AsmWriteMsr64(MSR_HWCR, Hwcr | HWCR_CONFIG_ACCESS_BIT);
  }
  IoWrite32(PCI_CONFIG_ADDRESS_PORT, PSTATE_OFFSET_CONFIG_ADDRESS);
  UINT32 Config = IoRead32(PCI_CONFIG_DATA_PORT);
  AsmWriteMsr64(MSR_HWCR, Hwcr);
  UINT32 State = (UINT32)(AsmReadMsr64(MSR_PSTATE_STATUS) & 7);
  UINT32 Index = State + ((Config >> 2) & 7);
  if (Index >= PSTATE_DEFINITION_COUNT) {
    Index = PSTATE_DEFINITION_COUNT - 1;
  }
  UINT64 PState = AsmReadMsr64(MSR_PSTATE_DEFINITION_0 + Index);
  UINT64 Mhz = (((PState & 0x3F) + 16) * 100) / (1ull << ((PState >> 6) & 7));
  return Mhz * MHZ;
}

// Path 2: the first enabled P-state definition.
static UINT64 EnabledPStateFrequency(VOID) {
  UINT64 PState = 0;
  UINT32 Index;
  for (Index = 0; Index < PSTATE_DEFINITION_COUNT; Index++) {
    PState = AsmReadMsr64(MSR_PSTATE_DEFINITION_0 + Index);
    if ((PState >> 63) != 0) {
      break;
    }
  }
  if (Index == PSTATE_DEFINITION_COUNT) {
    return 256;
  }
  UINT32 Fid = (UINT32)(PState & 0xFF);
  UINT32 Divisor = (UINT32)((PState >> 8) & 0x3F);
  if (Divisor == 0) {
    return 0;
  }
  UINT32 Mhz = (Divisor < 8 || Divisor > 60) ? Fid * 25 : (Fid * 200) / Divisor;
  return (UINT64)Mhz * MHZ;
}

extern "C" UINT64 GetCoreClockFrequency(VOID) {
  return IsProcessorSignature(SIGNATURE_CONFIG_PATH, 0, 0) ? ConfigPathFrequency() : EnabledPStateFrequency();
}
