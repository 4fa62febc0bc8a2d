// The simulated machine: CPUID, MSRs, a deterministic time-stamp counter,
// PAUSE, the I/O port bus (POST-code ports, PCI configuration pair) and the
// MMIO bus. Every access is recorded in order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Thrown when a fatal stop that nothing intercepted has shown its display for
// the configured number of steps: it ends the simulated boot.
struct MachineHalted {
  uint32_t StopCode;
};

struct CpuidRegisters {
  uint64_t Rax = 0, Rbx = 0, Rcx = 0, Rdx = 0, Rsi = 0;
};

struct CpuidLeaf {
  uint32_t Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
};

enum class AccessKind { CpuidProbe, MsrRead, MsrWrite, IoRead, IoWrite, MmioRead, MmioWrite };

struct MachineAccess {
  AccessKind Kind;
  uint64_t Address;  // MSR index, port, MMIO address or probe stop code
  unsigned Width;    // bits (ports, MMIO)
  uint64_t Value;
};

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual uint32_t Read(uint64_t Address, unsigned Width) = 0;
  virtual void Write(uint64_t Address, unsigned Width, uint32_t Value) = 0;
};

struct MachineConfig {
  // CPUID 0x80000001 EAX/EBX: by default what QEMU's default processor model
  // answers (a table-path signature).
  uint32_t SignatureEax = 0x00060FB1;
  uint32_t SignatureEbx = 0;
  uint32_t SignatureEcx = 0, SignatureEdx = 0;  // the leaf's feature bits
  std::map<uint32_t, CpuidLeaf> ExtraLeaves;
  // The memory-mapped configuration window (MSR 0xC0010058) is enabled, as on
  // every booting machine.
  std::map<uint32_t, uint64_t> Msrs = {{0xC0010058u, 0x00000000E0000021ull}};
  std::map<uint32_t, uint32_t> PciConfig;  // by CF8 address (enable bit included)
  uint64_t TscStart = 0;
  uint64_t TscStep = 100000000;  // ticks per read
  // SI answered to the halt probe (CPUID 0xBACCD00B, RBX = 2); 0 = no intercept.
  uint16_t HaltAnswer = 0;
  // What the environment that answers the probe does with the stop it takes
  // before the driver goes on (a debugger mending what the stop names).
  std::function<void(uint32_t StopCode)> OnStopTaken;
  unsigned DisplayStepLimit = 12;  // display steps shown before a stop ends the boot
  uint64_t HaltSpinLimit = 10000000;  // TSC reads/pauses in a stop before it ends the boot
};

class Machine {
 public:
  explicit Machine(MachineConfig Config = {});

  MachineConfig &Config() { return Settings; }
  void AttachMmio(uint64_t Base, uint64_t Length, MmioDevice *Device);

  void Cpuid(CpuidRegisters &Registers);
  uint64_t ReadMsr(uint32_t Index);
  void WriteMsr(uint32_t Index, uint64_t Value);
  uint64_t ReadTsc();
  void Pause();
  uint32_t IoRead(uint16_t Port, unsigned Width);
  void IoWrite(uint16_t Port, unsigned Width, uint32_t Value);
  uint32_t MmioRead(uint64_t Address, unsigned Width);
  void MmioWrite(uint64_t Address, unsigned Width, uint32_t Value);
  bool IsMmio(uint64_t Address) const;

  const std::vector<MachineAccess> &Accesses() const { return Log; }
  std::vector<MachineAccess> PortWrites(uint16_t Port) const;
  const std::vector<uint32_t> &UndefinedMsrReads() const { return UnknownMsrs; }
  const std::vector<uint32_t> &UndefinedMsrWrites() const { return UnknownMsrWrites; }
  uint64_t TscReads() const { return TscReadCount; }
  uint64_t Pauses() const { return PauseCount; }
  // The stop codes offered to the halt probe, in order.
  const std::vector<uint32_t> &InterceptedStops() const { return Intercepted; }
  std::optional<uint32_t> HaltedStopCode() const { return Halted; }

 private:
  void NoteSpin();
  struct Mapping {
    uint64_t Base, Length;
    MmioDevice *Device;
  };
  MachineConfig Settings;
  std::vector<Mapping> Mmio;
  std::vector<MachineAccess> Log;
  std::vector<uint32_t> UnknownMsrs;
  std::vector<uint32_t> UnknownMsrWrites;
  std::vector<uint32_t> Intercepted;
  uint64_t Tsc;
  uint64_t TscReadCount = 0;
  uint64_t PauseCount = 0;
  uint32_t PciAddress = 0;
  // A stop in progress: armed by 0xDEAD on port 0xE0, its code is the next
  // port 0x80 write; an answered probe disarms it.
  bool StopArmed = false;
  std::optional<uint32_t> PendingStop;
  unsigned DisplaySteps = 0;
  uint64_t Spins = 0;
  std::optional<uint32_t> Halted;
};

}  // namespace sim
