// FatalHalt: shows a stop code on the POST-code port and scrolls it, framed
// by 0xDEAD, for ever; returns only when an intercepting environment takes it.
#include "Library/DiagnosticsLib.h"

#include "Library/BaseLib.h"
#include "Library/IoLib.h"

#define POST_CODE_PORT 0x80
#define HALT_MARKER_PORT 0xE0
#define HALT_MARKER 0xDEAD
#define DISPLAY_STEP_MICROSECONDS 2500000ull
#define DISPLAY_STEPS_PER_RING 6

static UINT64 RotateLeft64(UINT64 Value, UINT32 Count) { return (Value << Count) | (Value >> (64 - Count)); }

// Waits one display step: F x 2.5 s worth of time-stamp ticks, with the clock
// frequency evaluated before the start tick is read.
static VOID WaitDisplayStep(VOID) {
  UINT64 Frequency = GetCoreClockFrequency();
  UINT64 Ticks = (Frequency * DISPLAY_STEP_MICROSECONDS) / 1000000ull;
  UINT64 Start = AsmReadTsc();
  while (AsmReadTsc() <= Start + Ticks) {
    CpuPause();
  }
}

extern "C" BOOLEAN FatalHalt(UINT32 StopCode) {
  IoWrite16(HALT_MARKER_PORT, HALT_MARKER);
  IoWrite32(POST_CODE_PORT, StopCode);
  if (QueryHaltIntercept(StopCode) != 0) {
    return FALSE;
  }
  UINT64 Ring = ((UINT64)HALT_MARKER << 48) + ((UINT64)StopCode << 16);
  for (;;) {
    for (UINT32 Step = 0; Step < DISPLAY_STEPS_PER_RING; Step++) {
      Ring = RotateLeft64(Ring, 8);
      IoWrite32(POST_CODE_PORT, (UINT32)Ring);
      WaitDisplayStep();
    }
    Ring = RotateLeft64(Ring, 16);
  }
}
