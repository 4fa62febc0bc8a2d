/*
 * Models an index register and a data register: a write to the first selects which stored register
 * the second reads or writes. Each access is logged.
 */
#include "DeviceRegisterPair.h"

namespace sim {

uint32_t DeviceRegisterPair::Register(uint32_t Index) const {
  auto It = Registers_.find(Index);
  return It == Registers_.end() ? UnsetValue_ : It->second;
}

uint32_t DeviceRegisterPair::Read(uint64_t Address, unsigned Width) {
  // The pair decodes whole 32-bit registers; the bytes between them read 0.
  uint32_t Value = 0;
  if (Address == kDeviceIndexRegister) {
    Value = Index_;
  } else if (Address == kDeviceDataRegister) {
    Value = Register(Index_);
  }
  // Width 8 gives the mask 0xFF. Width 32 is left out because shifting a 32-bit value by 32 is
  // undefined.
  if (Width < 32) Value &= (uint32_t{1} << Width) - 1;
  Accesses_.push_back({false, Address, Width, Value, Index_});
  return Value;
}

void DeviceRegisterPair::Write(uint64_t Address, unsigned Width, uint32_t Value) {
  if (Width < 32) Value &= (uint32_t{1} << Width) - 1;
  if (Address == kDeviceIndexRegister) {
    Index_ = Value;
  } else if (Address == kDeviceDataRegister) {
    Registers_[Index_] = Value;
  }
  // Index_ is logged after the write, so an index write shows the new selection.
  Accesses_.push_back({true, Address, Width, Value, Index_});
}

}  // namespace sim
