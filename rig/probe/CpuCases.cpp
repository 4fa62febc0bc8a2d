// The processor as the driver reads it: CPUID leaves, MSRs, the TSC.
#include "Library/BaseLib.h"
#include "Probe.h"

namespace probe {
namespace {

// AsmCpuid asks with ECX = 0.
void Leaf(UINT32 Index) {
  UINT32 Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
  AsmCpuid(Index, &Eax, &Ebx, &Ecx, &Edx);
  Emit(Text().Add("platform.cpuid[").Hex(Index).Add("]"),
       Text().Hex(Eax).Add(" ").Hex(Ebx).Add(" ").Hex(Ecx).Add(" ").Hex(Edx));
}

void Cpuid() {
  const UINT32 Leaves[] = {0, 1, 0x80000000u, 0x80000001u, 0x80000008u};
  for (UINT32 L : Leaves) Leaf(L);
  YesNoFact("cpu.cpuid.leaves_si_untouched", AsmCpuidReadSi(0, 0, 0) == 0 && AsmCpuidReadSi(0x80000001u, 0, 0) == 0);
}

// MSRs the driver reads; on QEMU's software emulation one it lacks reads 0.
void Msrs() {
  const UINT32 Msrs[] = {0xC0010058u};
  for (UINT32 M : Msrs) Emit(Text().Add("platform.msr[").Hex(M).Add("]"), Text().Hex(AsmReadMsr64(M)));
}

void Tsc() {
  const UINT64 First = AsmReadTsc();
  const UINT64 Second = AsmReadTsc();
  YesNoFact("cpu.tsc.increases", Second > First);
}

const ProbeCase kCases[] = {
    {"cpuid", Cpuid},
    {"msr", Msrs},
    {"tsc", Tsc},
};

}  // namespace

PROBE_AREA(kCpuArea, "cpu", kCases);

}  // namespace probe
