// The entries of images another component starts (OVMF's dispatcher, with
// --dispatch dxe), watched through QEMU's gdb stub: a breakpoint at the entry
// point; there, one at the return address, which the core's code shares with
// every image it starts, taken only at the stack pointer the entry returns
// to; there, RAX is the entry's status.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engines/ovmf/GdbRemote.h"

namespace ovmf {

struct EntryReturn {
  unsigned Load = 0;    // the load's number ("DXH load <number>")
  uint64_t Status = 0;  // what the entry returned
  size_t StepsBefore = 0;  // timeline steps begun when it returned
};

class EntryWatch {
 public:
  explicit EntryWatch(gdbremote::GdbRemote &Gdb) : Gdb(Gdb) {}
  void Watch(unsigned Load, uint64_t EntryPoint);
  // Serves a stop at one of the watch's breakpoints (the machine is left
  // ready to continue); false at none of them. StepsSoFar gives the timeline
  // steps begun so far, asked when an entry returns.
  template <typename F>
  bool Serve(F &&StepsSoFar) {
    const gdbremote::RegisterFile R = Gdb.ReadRegisters();
    const uint64_t Rip = R.Get(gdbremote::Rip);
    const auto It = At.find(Rip);
    if (It == At.end()) return false;
    const Point P = It->second;  // Returned takes the point out of At
    if (Returned(Rip, P, R)) Done.push_back({P.Load, R.Get(gdbremote::Rax), StepsSoFar()});
    return true;
  }
  const std::vector<EntryReturn> &Returns() const { return Done; }

 private:
  struct Point {
    unsigned Load = 0;
    bool AtReturn = false;
    uint64_t Rsp = 0;  // at the return: the stack pointer after it
  };
  bool Returned(uint64_t Address, Point P, const gdbremote::RegisterFile &R);

  gdbremote::GdbRemote &Gdb;
  std::map<uint64_t, Point> At;
  std::vector<EntryReturn> Done;
};

}  // namespace ovmf
