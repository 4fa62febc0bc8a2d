#include "HostFaultTrap.h"

#include <link.h>
#include <signal.h>
#include <ucontext.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

#include "HostFaultDecode.h"

namespace host {

using sim::DriverFault;
using sim::FaultAccess;

namespace {

HostFaultTrap *gActive = nullptr;
// Memory faults, and the processor exceptions the kernel reports as signals
// of their own (#UD, #DE, #BP): the host engine delivers none of them to a
// handler the image registered, each ends the call as a driver fault.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr size_t kSignalCount = std::size(kSignals);
struct sigaction gPrevious[kSignalCount];
constexpr size_t kAltStackSize = 1 << 16;
alignas(16) unsigned char gAltStack[kAltStackSize];
// The program's own code (the platform's): a fault there is never the driver's.
uint64_t gProgramBegin = 0, gProgramEnd = 0;

int FindProgram(dl_phdr_info *Info, size_t, void *) {
  for (int I = 0; I < Info->dlpi_phnum; I++) {
    const ElfW(Phdr) &Ph = Info->dlpi_phdr[I];
    if (Ph.p_type != PT_LOAD || (Ph.p_flags & PF_X) == 0) continue;
    gProgramBegin = Info->dlpi_addr + Ph.p_vaddr;
    gProgramEnd = gProgramBegin + Ph.p_memsz;
  }
  return 1;  // the first object is the program
}

bool IsException(int Signal) { return Signal == SIGILL || Signal == SIGFPE || Signal == SIGTRAP; }

void PassOn(int Signal, siginfo_t *Info, void *Context) {
  size_t Index = 0;
  while (Index + 1 < kSignalCount && kSignals[Index] != Signal) Index++;
  const struct sigaction &Old = gPrevious[Index];
  if ((Old.sa_flags & SA_SIGINFO) != 0 && Old.sa_sigaction != nullptr) return Old.sa_sigaction(Signal, Info, Context);
  if (Old.sa_handler != SIG_DFL && Old.sa_handler != SIG_IGN) return Old.sa_handler(Signal);
  // The default action: the instruction faults again once this returns.
  sigaction(Signal, &Old, nullptr);
}

// Whether the fault is the driver's: its instruction lies in a module, or in
// a leaf routine of a library the module called (memset), or it is a fetch
// from a wild address the module called: the return address on top of the
// stack is the module's. Gives the instruction the report names.
bool DriverOwns(const HostFaultTrap &Trap, DriverFault &Fault, const ucontext_t &Context) {
  if (Trap.InModule(Fault.Rip)) return true;
  if (Fault.Rip >= gProgramBegin && Fault.Rip < gProgramEnd) return false;
  uint64_t Return = 0;
  std::memcpy(&Return, reinterpret_cast<const void *>(Context.uc_mcontext.gregs[REG_RSP]), sizeof Return);
  if (!Trap.InModule(Return)) return false;
  if (Fault.Access != FaultAccess::Fetch) Fault.Rip = Return;  // the driver's call of the routine
  return true;
}

void OnFault(int Signal, siginfo_t *Info, void *Raw) {
  const auto &Context = *static_cast<const ucontext_t *>(Raw);
  HostFaultTrap *Trap = gActive;
  if (Trap != nullptr && Trap->Armed()) {
    DriverFault Fault;
    uint64_t Vector = 0;
    if (IsException(Signal)) {
      Fault.Rip = static_cast<uint64_t>(Context.uc_mcontext.gregs[REG_RIP]);
      Fault.Access = FaultAccess::Instruction;
      Vector = static_cast<uint64_t>(Context.uc_mcontext.gregs[REG_TRAPNO]);
    } else {
      DecodeHostFault(*Info, Context, Fault);
    }
    const uint64_t Pc = Fault.Rip;
    if (DriverOwns(*Trap, Fault, Context)) Trap->Escape(Fault, Pc, IsException(Signal), Vector);
  }
  PassOn(Signal, Info, Raw);
}

void InstallHandler() {
  dl_iterate_phdr(FindProgram, nullptr);
  stack_t Current{};
  if (sigaltstack(nullptr, &Current) == 0 && (Current.ss_flags & SS_DISABLE) != 0) {
    // A wild stack pointer faults again on its own stack: handle on this one.
    stack_t Alt{};
    Alt.ss_sp = gAltStack;
    Alt.ss_size = kAltStackSize;
    sigaltstack(&Alt, nullptr);
  }
  for (size_t I = 0; I < kSignalCount; I++) {
    struct sigaction Action {};
    Action.sa_sigaction = OnFault;
    Action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&Action.sa_mask);
    sigaction(kSignals[I], &Action, &gPrevious[I]);
  }
}

}  // namespace

HostFaultTrap::HostFaultTrap() : Outer(gActive) {
  static std::once_flag Installed;
  std::call_once(Installed, InstallHandler);
  gActive = this;
}

HostFaultTrap::~HostFaultTrap() { gActive = Outer; }

void HostFaultTrap::AddModule(uint64_t Base, uint64_t Size) { Modules.push_back({Base, Base + Size}); }

bool HostFaultTrap::InModule(uint64_t Address) const {
  for (const Range &R : Modules) {
    if (Address >= R.Base && Address < R.End) return true;
  }
  return false;
}

void HostFaultTrap::Escape(const DriverFault &Fault, uint64_t Pc, bool Exception, uint64_t Vector) {
  Caught.Access = Fault.Access;
  Caught.Address = Fault.Address;
  Caught.Rip = Fault.Rip;
  CaughtPc = Pc;
  CaughtException = Exception;
  CaughtVector = Vector;
  siglongjmp(*Jumps.back(), 1);
}

uint64_t HostFaultTrap::Call(uint64_t Function, const uint64_t (&Args)[4]) {
  using Fn = uint64_t(__attribute__((ms_abi)) *)(uint64_t, uint64_t, uint64_t, uint64_t);
  sigjmp_buf Jump;
  Jumps.push_back(&Jump);
  struct Pop {
    std::vector<sigjmp_buf *> &Stack;
    ~Pop() { Stack.pop_back(); }
  } Popped{Jumps};
  if (sigsetjmp(Jump, 1) != 0) {
    DriverFault Fault = Caught;
    char Text[160];
    if (CaughtException) {
      std::snprintf(Text, sizeof Text,
                    "host %s at RIP 0x%llX, not delivered: the host engine runs no handler of the image",
                    sim::ExceptionName(CaughtVector).c_str(), static_cast<unsigned long long>(CaughtPc));
    } else if (CaughtPc == Fault.Rip) {
      std::snprintf(Text, sizeof Text, "host processor fault at RIP 0x%llX", static_cast<unsigned long long>(Fault.Rip));
    } else {
      std::snprintf(Text, sizeof Text, "host processor fault at 0x%llX, in a routine the driver called at RIP 0x%llX",
                    static_cast<unsigned long long>(CaughtPc), static_cast<unsigned long long>(Fault.Rip));
    }
    Fault.Detail = Text;
    throw Fault;
  }
  return reinterpret_cast<Fn>(Function)(Args[0], Args[1], Args[2], Args[3]);
}

}  // namespace host
