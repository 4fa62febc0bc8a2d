// The processor the scenario defines, supplied to an unmodified image on QEMU
// through the gdb stub: a breakpoint at each of the image's processor
// instructions (ImageInstructions.h); at each stop the instruction is carried
// out on the simulated machine (CPUID answers with the halt probe, MSRs, the
// time-stamp counter, the port bus with the POST-code ports and the PCI
// configuration pair, the device register pair) and the image resumes after it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "ImageInstructions.h"
#include "engines/ovmf/GdbRemote.h"
#include "sim/Machine.h"

namespace ovmf {

class ProcessorStub {
 public:
  // Native: the image runs on QEMU's own processor; only the writes to the
  // ports are recorded on the machine (which still ends a stop's display).
  ProcessorStub(gdbremote::GdbRemote &Gdb, sim::Machine &Machine, bool Native = false)
      : Gdb(Gdb), Machine(Machine), Native(Native) {}

  // Breakpoints at the instructions of an image loaded at Base.
  void AddImage(uint64_t Base, const std::vector<ProcessorInstruction> &Instructions);
  // Serves the breakpoint the machine stopped at; false when the stop is at
  // none of ours (the machine is left as it is). Throws sim::MachineHalted
  // when a stop the image showed has ended the boot.
  bool Serve();
  uint64_t Served() const { return Count; }
  // Removes every breakpoint: the images run on without the stub.
  void RemoveAll();

 private:
  void Execute(const ProcessorInstruction &I, gdbremote::RegisterFile &R);
  void Return(gdbremote::RegisterFile &R, uint64_t Value);
  void StepNatively(uint64_t Address);

  gdbremote::GdbRemote &Gdb;
  sim::Machine &Machine;
  bool Native;
  std::map<uint64_t, ProcessorInstruction> At;
  uint64_t Count = 0;
};

}  // namespace ovmf
