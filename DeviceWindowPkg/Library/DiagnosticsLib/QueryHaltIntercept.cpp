// QueryHaltIntercept: offers a stop code to an environment that intercepts
// CPUID. A processor leaves SI at 0; an intercepting environment answers with
// a nonzero SI when it takes the stop.
#include "Library/DiagnosticsLib.h"

#include "Library/BaseLib.h"

#define HALT_INTERCEPT_LEAF 0xBACCD00Bu
#define HALT_INTERCEPT_RBX 2u

extern "C" UINT16 QueryHaltIntercept(UINT32 StopCode) {
  return AsmCpuidReadSi(HALT_INTERCEPT_LEAF, HALT_INTERCEPT_RBX, StopCode);
}
