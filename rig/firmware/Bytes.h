// Little-endian fields and the 8- and 16-bit sums of firmware headers, read
// and written through spans so that a field past the end is never touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fw {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// The little-endian value of Width bytes at At; the caller has checked that
// they lie inside Data.
inline uint64_t GetLe(ByteView Data, size_t At, size_t Width) {
  uint64_t Value = 0;
  for (size_t Index = Width; Index-- > 0;) Value = (Value << 8) | Data[At + Index];
  return Value;
}
inline uint16_t Get16(ByteView Data, size_t At) { return static_cast<uint16_t>(GetLe(Data, At, 2)); }
inline uint32_t Get24(ByteView Data, size_t At) { return static_cast<uint32_t>(GetLe(Data, At, 3)); }
inline uint32_t Get32(ByteView Data, size_t At) { return static_cast<uint32_t>(GetLe(Data, At, 4)); }
inline uint64_t Get64(ByteView Data, size_t At) { return GetLe(Data, At, 8); }

inline void PutLe(std::span<uint8_t> Data, size_t At, size_t Width, uint64_t Value) {
  for (size_t Index = 0; Index < Width; Index++) Data[At + Index] = static_cast<uint8_t>(Value >> (8 * Index));
}

// The 8-bit sum of the bytes.
inline uint8_t Sum8(ByteView Data) {
  uint8_t Sum = 0;
  for (uint8_t Byte : Data) Sum = static_cast<uint8_t>(Sum + Byte);
  return Sum;
}

// The 16-bit sum of the little-endian words (an even number of bytes).
inline uint16_t Sum16(ByteView Data) {
  uint16_t Sum = 0;
  for (size_t At = 0; At + 1 < Data.size(); At += 2) Sum = static_cast<uint16_t>(Sum + Get16(Data, At));
  return Sum;
}

inline uint64_t AlignUp(uint64_t Value, uint64_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

}  // namespace fw
