/*
 * Answers processor and bus accesses from the configuration and attached devices, and logs them
 * except for TSC reads, pauses and ordinary CPUID leaves. It also follows a fatal stop across
 * several calls: IoWrite arms it and takes its code, and Cpuid can call it off when the halt probe
 * is answered. Otherwise further POST codes, or TSC reads and pauses counted by NoteSpin, use up a
 * limit and end the run by throwing MachineHalted.
 */
#include "Machine.h"

namespace sim {

namespace {
constexpr uint32_t kSignatureLeaf = 0x80000001u;
constexpr uint32_t kHaltProbeLeaf = 0xBACCD00Bu;
constexpr uint32_t kExtendedRangeLeaf = 0x80000000u;
constexpr uint32_t kHighestExtendedLeaf = 0x80000008u;
constexpr uint16_t kPostCodePort = 0x80;
constexpr uint16_t kHaltMarkerPort = 0xE0;
constexpr uint16_t kHaltMarker = 0xDEAD;
constexpr uint16_t kPciAddressPort = 0xCF8;
constexpr uint16_t kPciDataPort = 0xCFC;
}  // namespace

// Tsc reads Settings, not the moved-from Config; this relies on Settings being declared before Tsc
// in the class.
Machine::Machine(MachineConfig Config) : Settings(std::move(Config)), Tsc(Settings.TscStart) {}

void Machine::AttachMmio(uint64_t Base, uint64_t Length, MmioDevice *Device) {
  Mmio.push_back({Base, Length, Device});
}

bool Machine::IsMmio(uint64_t Address) const {
  for (const Mapping &M : Mmio) {
    // Subtracting the base instead of adding the length avoids overflow for a range that ends at
    // the top of the address space.
    if (Address >= M.Base && Address - M.Base < M.Length) return true;
  }
  return false;
}

void Machine::Cpuid(CpuidRegisters &Registers) {
  uint32_t Leaf = static_cast<uint32_t>(Registers.Rax);
  if (Leaf == kHaltProbeLeaf && Registers.Rbx == 2) {
    uint32_t StopCode = static_cast<uint32_t>(Registers.Rcx);
    Log.push_back({AccessKind::CpuidProbe, StopCode, 0, Settings.HaltAnswer});
    if (Settings.HaltAnswer != 0) {
      // Only SI carries the answer, so the upper 48 bits of RSI are kept: 0xAABBCCDD answered with
      // 0x1234 becomes 0xAABB1234.
      Registers.Rsi = (Registers.Rsi & ~0xFFFFull) | Settings.HaltAnswer;
      Intercepted.push_back(StopCode);
      // Once disarmed, later port 0x80 writes are ordinary POST codes again and NoteSpin stops
      // counting.
      StopArmed = false;
      PendingStop.reset();
      if (Settings.OnStopTaken) Settings.OnStopTaken(StopCode);
    }
    Registers.Rax = Registers.Rbx = Registers.Rcx = Registers.Rdx = 0;
    return;
  }
  CpuidLeaf Result;
  if (Leaf == kSignatureLeaf) {
    Result = {Settings.SignatureEax, Settings.SignatureEbx, Settings.SignatureEcx, Settings.SignatureEdx};
  } else if (auto It = Settings.ExtraLeaves.find(Leaf); It != Settings.ExtraLeaves.end()) {
    Result = It->second;
  } else if (Leaf == kExtendedRangeLeaf) {
    Result = {kHighestExtendedLeaf, 0, 0, 0};  // the extended leaves include the signature
  }
  // CPUID writes EAX, EBX, ECX and EDX only; RSI is never touched.
  Registers.Rax = Result.Eax;
  Registers.Rbx = Result.Ebx;
  Registers.Rcx = Result.Ecx;
  Registers.Rdx = Result.Edx;
}

uint64_t Machine::ReadMsr(uint32_t Index) {
  uint64_t Value = 0;
  if (auto It = Settings.Msrs.find(Index); It != Settings.Msrs.end()) {
    Value = It->second;
  } else {
    // A software-emulated machine reads 0 where hardware would fault.
    UnknownMsrs.push_back(Index);
  }
  Log.push_back({AccessKind::MsrRead, Index, 64, Value});
  return Value;
}

void Machine::WriteMsr(uint32_t Index, uint64_t Value) {
  Log.push_back({AccessKind::MsrWrite, Index, 64, Value});
  auto It = Settings.Msrs.find(Index);
  if (It == Settings.Msrs.end()) {
    // A software-emulated machine drops the write where hardware would fault.
    UnknownMsrWrites.push_back(Index);
    return;
  }
  It->second = Value;
}

void Machine::NoteSpin() {
  // Spins count only once the stop code is known. A limit of 3 lets three pass and throws on the
  // fourth.
  if (PendingStop && ++Spins > Settings.HaltSpinLimit) {
    Halted = *PendingStop;
    throw MachineHalted{*PendingStop};
  }
}

uint64_t Machine::ReadTsc() {
  // The value before the step is returned, so the first read gives TscStart itself.
  uint64_t Value = Tsc;
  Tsc += Settings.TscStep;
  TscReadCount++;
  NoteSpin();
  return Value;
}

void Machine::Pause() {
  PauseCount++;
  NoteSpin();
}

uint32_t Machine::IoRead(uint16_t Port, unsigned Width) {
  uint32_t Value = Width == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  if (Port == kPciDataPort && Width == 32) {
    // The lookup uses the address last written to port 0xCF8 with 32-bit width; a register that is
    // not configured reads as all ones.
    auto It = Settings.PciConfig.find(PciAddress);
    Value = It != Settings.PciConfig.end() ? It->second : 0xFFFFFFFFu;
  }
  Log.push_back({AccessKind::IoRead, Port, Width, Value});
  return Value;
}

void Machine::IoWrite(uint16_t Port, unsigned Width, uint32_t Value) {
  // Logging first keeps the write that ends the boot in the record, since the code below may
  // throw.
  Log.push_back({AccessKind::IoWrite, Port, Width, Value});
  if (Port == kPciAddressPort && Width == 32) {
    PciAddress = Value;
  } else if (Port == kHaltMarkerPort && Value == kHaltMarker) {
    StopArmed = true;
    // A new marker starts the stop over, dropping the earlier code and both counts.
    PendingStop.reset();
    DisplaySteps = 0;
    Spins = 0;
  } else if (Port == kPostCodePort && StopArmed) {
    if (!PendingStop) {
      PendingStop = Value;
    } else if (++DisplaySteps >= Settings.DisplayStepLimit) {
      Halted = *PendingStop;
      throw MachineHalted{*PendingStop};
    }
  }
}

uint32_t Machine::MmioRead(uint64_t Address, unsigned Width) {
  uint32_t Value = 0xFFFFFFFFu;
  // Mappings are searched in the order attached, so the first match wins where ranges overlap.
  for (const Mapping &M : Mmio) {
    if (Address >= M.Base && Address - M.Base < M.Length) {
      Value = M.Device->Read(Address, Width);
      break;
    }
  }
  Log.push_back({AccessKind::MmioRead, Address, Width, Value});
  return Value;
}

void Machine::MmioWrite(uint64_t Address, unsigned Width, uint32_t Value) {
  // A write that no device claims is still logged, then dropped.
  Log.push_back({AccessKind::MmioWrite, Address, Width, Value});
  for (const Mapping &M : Mmio) {
    if (Address >= M.Base && Address - M.Base < M.Length) {
      M.Device->Write(Address, Width, Value);
      return;
    }
  }
}

std::vector<MachineAccess> Machine::PortWrites(uint16_t Port) const {
  std::vector<MachineAccess> Writes;
  for (const MachineAccess &A : Log) {
    if (A.Kind == AccessKind::IoWrite && A.Address == Port) Writes.push_back(A);
  }
  return Writes;
}

}  // namespace sim
