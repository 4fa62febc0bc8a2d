#include "EntryWatch.h"

namespace ovmf {

void EntryWatch::Watch(unsigned Load, uint64_t EntryPoint) {
  At[EntryPoint] = Point{Load, false, 0};
  Gdb.InsertBreakpoint(EntryPoint);
}

// At the entry: watch its return instead. At a return: true when it is the
// watched entry's (the stack as the call left it), else the core's code runs
// on past the breakpoint, which stays.
bool EntryWatch::Returned(uint64_t Address, Point P, const gdbremote::RegisterFile &R) {
  Gdb.RemoveBreakpoint(Address);
  At.erase(Address);
  if (!P.AtReturn) {
    const uint64_t Rsp = R.Get(gdbremote::Rsp);
    const std::vector<uint8_t> Bytes = Gdb.ReadMemory(Rsp, 8);
    uint64_t Return = 0;
    for (size_t Index = 0; Index < Bytes.size() && Index < 8; Index++) Return |= uint64_t{Bytes[Index]} << (8 * Index);
    At[Return] = Point{P.Load, true, Rsp + 8};
    Gdb.InsertBreakpoint(Return);
    return false;
  }
  if (R.Get(gdbremote::Rsp) == P.Rsp) return true;
  Gdb.Step();
  At[Address] = P;
  Gdb.InsertBreakpoint(Address);
  return false;
}

}  // namespace ovmf
