// Writes the harness's input file (harness/HarnessInput.h): records in
// the order they are added, each payload padded to 8 bytes, then the header
// with the whole size and the record count in front.
#pragma once

#include <cstdint>
#include <vector>

#include "engines/ovmf/harness/HarnessInput.h"

namespace ovmf {

class HarnessInputWriter {
 public:
  template <typename T>
  void Add(harness::InputTag Tag, const T &Record) {
    Add(Tag, reinterpret_cast<const uint8_t *>(&Record), sizeof Record);
  }
  void Add(harness::InputTag Tag, const uint8_t *Data, size_t Length);
  std::vector<uint8_t> Finish() const;

 private:
  std::vector<uint8_t> Bytes;
  uint32_t Records = 0;
};

}  // namespace ovmf
