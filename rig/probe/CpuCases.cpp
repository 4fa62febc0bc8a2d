// The processor as the driver reads it: CPUID leaves, MSRs, the TSC; and the
// CPU architectural protocol's interrupt handlers: their registration, and a
// processor exception of this image delivered to the handler it registered.
#include "Library/BaseLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Probe.h"
#include "binding/Guids.h"
#include "uefi/Protocol/Cpu.h"
#include "binding/Status.h"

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

EFI_CPU_ARCH_PROTOCOL *CpuArch() {
  VOID *Interface = NULL;
  return gBS->LocateProtocol(&binding::kCpuArchProtocolGuid, NULL, &Interface) == status::kSuccess
             ? static_cast<EFI_CPU_ARCH_PROTOCOL *>(Interface)
             : NULL;
}

// What the handler saw, and where the interrupted code is to resume.
struct Seen {
  UINT64 Hits, Type, Data, Rip, Rsp;
};
volatile Seen mSeen;
UINT64 mResumeAt = 0;
constexpr UINT64 kHandlerRax = 0x5A5AC3C3A5A53C3Cull;

VOID EFIAPI RecordException(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT Context) {
  EFI_SYSTEM_CONTEXT_X64 *X64 = Context.SystemContextX64;
  mSeen.Hits = mSeen.Hits + 1;
  mSeen.Type = static_cast<UINT64>(Type);
  mSeen.Data = X64->ExceptionData;
  mSeen.Rip = X64->Rip;
  mSeen.Rsp = X64->Rsp;
  X64->Rip = mResumeAt;
  X64->Rax = kHandlerRax;
}

// Each raiser stores the address of its exception's instruction, the
// address after it (where the handler resumes it), and RSP there; it returns
// RAX after the resumption. SETUP readies the registers, INSTRUCTION raises.
#define RAISER(SETUP, INSTRUCTION)                                                                               \
  []() -> Raised {                                                                                               \
    Raised R;                                                                                                    \
    __asm__ __volatile__(                                                                                        \
        "lea 1f(%%rip), %%rcx\n\tmov %%rcx, %[at]\n\tlea 2f(%%rip), %%rcx\n\t"                                   \
        "mov %%rcx, %[after]\n\tmov %%rcx, %[resume]\n\tmov %%rsp, %[rsp]\n\t" SETUP "\n1:\t" INSTRUCTION        \
        "\n2:\tmov %%rax, %[rax]"                                                                                \
        : [at] "=m"(R.At), [after] "=m"(R.After), [rsp] "=m"(R.Rsp), [rax] "=m"(R.Rax), [resume] "=m"(mResumeAt) \
        :                                                                                                        \
        : "rax", "rcx", "rdx", "memory");                                                                        \
    return R;                                                                                                    \
  }

struct Raised {
  UINT64 At, After, Rsp, Rax;
};

// A non-canonical read (#GP), ud2 (#UD), a division by zero (#DE), int3 (#BP).
Raised (*const RaiseGp)() = RAISER("movabs $0x8000000000000000, %%rax", "mov (%%rax), %%rax");
Raised (*const RaiseUd)() = RAISER("xor %%eax, %%eax", "ud2");
Raised (*const RaiseDe)() = RAISER("mov $1, %%eax\n\txor %%edx, %%edx\n\txor %%ecx, %%ecx", "div %%ecx");
Raised (*const RaiseBp)() = RAISER("xor %%eax, %%eax", "int3");

// RegisterInterruptHandler's answers for a vector that has no handler, one
// that has, a NULL handler for each, and vectors the processor lacks.
void Registration() {
  EFI_CPU_ARCH_PROTOCOL *Cpu = CpuArch();
  if (Cpu == NULL) return Unprobed("cpu.interrupt.register");
  StatusFact("cpu.interrupt.register[13]", Cpu->RegisterInterruptHandler(Cpu, 13, RecordException));
  StatusFact("cpu.interrupt.register[13].again", Cpu->RegisterInterruptHandler(Cpu, 13, RecordException));
  StatusFact("cpu.interrupt.unregister[13]", Cpu->RegisterInterruptHandler(Cpu, 13, NULL));
  StatusFact("cpu.interrupt.unregister[13].again", Cpu->RegisterInterruptHandler(Cpu, 13, NULL));
  StatusFact("cpu.interrupt.register[255]", Cpu->RegisterInterruptHandler(Cpu, 255, RecordException));
  StatusFact("cpu.interrupt.unregister[255]", Cpu->RegisterInterruptHandler(Cpu, 255, NULL));
  StatusFact("cpu.interrupt.register[256]", Cpu->RegisterInterruptHandler(Cpu, 256, RecordException));
  StatusFact("cpu.interrupt.register[-1]", Cpu->RegisterInterruptHandler(Cpu, -1, RecordException));
}

// One exception raised with this image's handler registered for its vector:
// the type, the error code, where the context says the exception stands and
// the interrupted RSP, and the resumption where the handler put RIP and RAX.
void Deliver(const char *Name, EFI_EXCEPTION_TYPE Vector, Raised (*Raise)()) {
  Text Key = Text().Add("cpu.exception.").Add(Name);
  EFI_CPU_ARCH_PROTOCOL *Cpu = CpuArch();
  if (Cpu == NULL || Cpu->RegisterInterruptHandler(Cpu, Vector, RecordException) != status::kSuccess) {
    return Unprobed(Key.Get());
  }
  mSeen.Hits = 0;
  const Raised R = Raise();
  Cpu->RegisterInterruptHandler(Cpu, Vector, NULL);
  const char *Rip = mSeen.Rip == R.At      ? "the instruction"
                    : mSeen.Rip == R.After ? "after the instruction"
                                           : "elsewhere";
  Emit(Text(Key).Add(".handler_runs"), Text().Dec(mSeen.Hits));
  Emit(Text(Key).Add(".type"), Text().Dec(mSeen.Type));
  Emit(Text(Key).Add(".error_code"), Text().Hex(mSeen.Data));
  Emit(Text(Key).Add(".rip"), Text().Add(Rip));
  Emit(Text(Key).Add(".rsp_interrupted"), Text().YesNo(mSeen.Rsp == R.Rsp));
  Emit(Text(Key).Add(".resumes_with_the_context"), Text().YesNo(R.Rax == kHandlerRax));
}

void Exceptions() {
  Deliver("gp_non_canonical_read", EXCEPT_X64_GP_FAULT, RaiseGp);
  Deliver("ud_ud2", EXCEPT_X64_INVALID_OPCODE, RaiseUd);
  Deliver("de_divide_by_zero", EXCEPT_X64_DIVIDE_ERROR, RaiseDe);
  Deliver("bp_int3", EXCEPT_X64_BREAKPOINT, RaiseBp);
}

const ProbeCase kCases[] = {
    {"cpuid", Cpuid},
    {"msr", Msrs},
    {"tsc", Tsc},
    {"interrupt_registration", Registration},
    {"exception_delivery", Exceptions},
};

}  // namespace

PROBE_AREA(kCpuArea, "cpu", kCases);

}  // namespace probe
