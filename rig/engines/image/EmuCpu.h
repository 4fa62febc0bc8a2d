// An emulated x86-64 processor (Unicorn) that runs UEFI image code against
// the simulated platform. Memory is identity mapped: a guest address is the
// host pointer to the same byte. Service table slots point at trap stubs; a
// stub hands its MS x64 arguments to a C++ handler and returns its value in
// RAX. CPUID, port I/O, RDMSR/WRMSR/RDTSC/PAUSE and the device register pages
// go to a MachinePort. Anything the image cannot do on real firmware
// (undefined instruction, execution outside its code, access to unmapped
// memory, running away) ends the call with a CpuFault, never a hang.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "IdentityMemory.h"
#include "support/PeImage.h"

struct uc_struct;

namespace image {

struct CpuidRegisters {
  uint64_t Rax = 0, Rbx = 0, Rcx = 0, Rdx = 0, Rsi = 0;
};

// What the processor reaches besides memory.
class MachinePort {
 public:
  virtual ~MachinePort() = default;
  // In: RAX, RBX, RCX, RDX, RSI at the instruction; out: the same after it.
  virtual void Cpuid(CpuidRegisters &Registers) = 0;
  virtual uint32_t PortRead(uint16_t Port, unsigned Size) = 0;
  virtual void PortWrite(uint16_t Port, unsigned Size, uint32_t Value) = 0;
  virtual uint64_t ReadMsr(uint32_t Index) = 0;
  virtual void WriteMsr(uint32_t Index, uint64_t Value) = 0;
  virtual uint64_t ReadTsc() = 0;
  virtual void Pause() = 0;
  virtual uint64_t MmioRead(uint64_t Address, unsigned Size) = 0;
  virtual void MmioWrite(uint64_t Address, unsigned Size, uint64_t Value) = 0;
};

// A service call from the image: its stub index and its first
// CpuOptions::ServiceArguments arguments in MS x64 order.
using ServiceHandler = std::function<uint64_t(uint32_t Service, const uint64_t *Arguments)>;

// The memory access a fault was, if it was one.
enum class CpuAccess { None, Read, Write, Fetch };

// The image did something that ends the run; what() is the report.
class CpuFault : public std::runtime_error {
 public:
  CpuFault(const std::string &Report, uint64_t Rip, CpuAccess Access = CpuAccess::None, uint64_t Address = 0)
      : std::runtime_error(Report), Rip(Rip), Access(Access), Address(Address) {}
  uint64_t Rip;
  CpuAccess Access;
  uint64_t Address;  // the memory the access touched (with Access)
};

inline constexpr unsigned MaxServiceArguments = 16;

struct CpuOptions {
  // Identity-mapped, page-aligned memory for the stack and the stubs that the
  // owner maps into the CPU itself (an arena); without it the CPU makes its own.
  std::function<uint64_t(uint64_t Size)> Carve;
  uint32_t ServiceCount = 256;
  unsigned ServiceArguments = MaxServiceArguments;  // at most MaxServiceArguments
  size_t StackSize = 1 << 20;
  // Instructions one top-level call may execute, nested calls included: the
  // base, and InstructionsPerDataByte more for each byte DataBytes names when
  // the call starts (work that grows with the platform's data: the driver
  // walks the whole DSDT), so that a large table is no runaway.
  uint64_t InstructionLimit = 200'000'000;
  std::function<uint64_t()> DataBytes;
  uint64_t InstructionsPerDataByte = 64;
  // Shadow memory: every read and write of the image inside [ShadowBegin,
  // ShadowEnd) is checked; a non-null answer names what the bytes are (freed
  // memory, a red zone) and the access ends the run with a CpuFault.
  std::function<const char *(uint64_t Address, uint64_t Size)> Shadow;
  uint64_t ShadowBegin = 0, ShadowEnd = 0;
  // The handler the platform holds for an exception vector, 0 for none. A
  // processor exception of the image (#DE, #BP, #UD, #GP of a non-canonical
  // data address, INT n) is delivered to it as x86-64 firmware delivers it:
  // an EFI_SYSTEM_CONTEXT_X64 below the interrupted stack, the handler called
  // with the vector and the context, the image resumed with the context's
  // general registers, RIP, RSP and RFLAGS. Without a handler it is a fault.
  std::function<uint64_t(uint64_t Vector)> ExceptionHandler;
};

class EmuCpu {
 public:
  EmuCpu(MachinePort &Machine, ServiceHandler Services, CpuOptions Options = {});
  ~EmuCpu();
  EmuCpu(const EmuCpu &) = delete;
  EmuCpu &operator=(const EmuCpu &) = delete;

  // Maps identity-mapped host memory (page aligned) at its own address.
  void MapIdentity(uint64_t Address, uint64_t Size);
  // Maps a device register window onto the machine's MMIO bus.
  void MapMmio(uint64_t Address, uint64_t Size);
  // Declares image code the CPU may execute; its bytes are identity mapped.
  void AddCode(support::AddressRange Code);
  // Checks the image's reads and writes in [Address, Address + Size) against
  // the shadow too (memory that became untouchable, such as a freed image).
  void WatchShadow(uint64_t Address, uint64_t Size);

  uint64_t ServiceStub(uint32_t Service) const;
  // Calls `Function` with the MS x64 convention and returns RAX. From inside
  // a service handler this re-enters the CPU (a callback into the image).
  uint64_t Call(uint64_t Function, std::span<const uint64_t> Arguments);
  // Instructions executed in image code since the last take.
  uint64_t TakeInstructionCount();
  unsigned Depth() const { return Nesting; }

 private:
  struct Hooks;
  struct MmioWindow;
  friend struct Hooks;

  void Check(int Err, const char *What) const;
  void InstallHooks();
  void BuildStubs();
  void EnterFrame(std::span<const uint64_t> Arguments, uint64_t Below);
  void Run(uint64_t Function);
  // Delivers an exception to its handler; false when the vector has none.
  bool Deliver(uint64_t Vector, uint64_t Rip, uint64_t ErrorCode);
  // The exception a stop of the emulator is (#UD, #GP of a non-canonical
  // address), delivered: where the image resumes; empty when it is a fault.
  std::optional<uint64_t> DeliverStop(int Err);
  void Fault(std::string Report, uint64_t Rip, CpuAccess Access = CpuAccess::None, uint64_t Address = 0);
  void Capture();  // called from inside a hook with an active exception
  [[noreturn]] void ThrowFromStop(int Err);
  std::string Bytes(uint64_t Address) const;
  bool InCode(uint64_t Address);
  bool InStubs(uint64_t Address) const;
  void OnInstruction(uint64_t Address, uint32_t Size);
  void OnService(uint64_t Address);
  void OnAccess(bool Write, uint64_t Address, int Size);
  bool Intercept(uint64_t Address, uint32_t Size);

  MachinePort &Machine;
  ServiceHandler Services;
  CpuOptions Options;
  uc_struct *Uc = nullptr;
  struct Region {
    uint64_t Base = 0, Size = 0;
    uint8_t *Data() const { return reinterpret_cast<uint8_t *>(Base); }
  };
  Region Obtain(uint64_t Size);
  std::vector<IdentityMemory> Owned;
  Region Stack;
  Region Stubs;
  uint64_t ReturnTrap = 0;
  std::vector<support::AddressRange> Code;
  support::AddressRange LastCode;
  std::vector<size_t> HookHandles;
  std::vector<std::unique_ptr<MmioWindow>> Mmio;
  unsigned Nesting = 0;
  uint64_t Executed = 0;       // in the current top-level call
  uint64_t Limit = 0;          // of the current top-level call
  uint64_t Counted = 0;        // since the last take
  uint64_t Previous = 0;       // the address the code hook saw last
  std::exception_ptr Pending;  // thrown inside a hook, rethrown after the run
  struct BadAccess {
    bool Seen = false;
    int Type = 0;
    uint64_t Address = 0;
    int Size = 0;
    uint64_t Rip = 0;
  } Access;
};

}  // namespace image
