// The device's indirect register pair on the MMIO bus: a 32-bit write to the
// index register selects a device register, the data register then reads or
// writes it. A scenario sets the registers; every access is recorded in order.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Machine.h"

namespace sim {

inline constexpr uint64_t kDeviceIndexRegister = 0xF00000B8ull;
inline constexpr uint64_t kDeviceDataRegister = 0xF00000BCull;

struct DeviceRegisterAccess {
  bool Write = false;
  uint64_t Address = 0;  // the index or the data register
  unsigned Width = 0;
  uint32_t Value = 0;
  uint32_t Index = 0;  // the register selected when the access happened
};

class DeviceRegisterPair : public MmioDevice {
 public:
  // Registers never set read as UnsetValue.
  explicit DeviceRegisterPair(std::map<uint32_t, uint32_t> Registers = {}, uint32_t UnsetValue = 0)
      : Registers_(std::move(Registers)), UnsetValue_(UnsetValue) {}

  // Attaches the pair (8 bytes from the index register) to the machine's bus.
  void Attach(Machine &M) { M.AttachMmio(kDeviceIndexRegister, 8, this); }

  uint32_t Read(uint64_t Address, unsigned Width) override;
  void Write(uint64_t Address, unsigned Width, uint32_t Value) override;

  void SetRegister(uint32_t Index, uint32_t Value) { Registers_[Index] = Value; }
  uint32_t Register(uint32_t Index) const;
  uint32_t SelectedIndex() const { return Index_; }
  const std::vector<DeviceRegisterAccess> &Accesses() const { return Accesses_; }

 private:
  std::map<uint32_t, uint32_t> Registers_;
  uint32_t UnsetValue_;
  uint32_t Index_ = 0;
  std::vector<DeviceRegisterAccess> Accesses_;
};

}  // namespace sim
