// IsProcessorSignature: the one test of the processor signature.
#include "Library/BaseLib.h"

extern "C" BOOLEAN IsProcessorSignature(UINT32 Signature, UINT32 EbxMask, UINT32 Ebx) {
  UINT32 Eax = 0;
  UINT32 Rbx = 0;
  AsmCpuid(CPUID_EXTENDED_CPU_SIG, &Eax, &Rbx, NULL, NULL);
  return (Eax & PROCESSOR_SIGNATURE_MASK) == Signature && (Rbx & EbxMask) == Ebx;
}
