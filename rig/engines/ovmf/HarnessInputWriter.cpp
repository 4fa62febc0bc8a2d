/*
 * Collects tagged records in one byte buffer and puts the file header in front when asked for the
 * result.
 */
#include "HarnessInputWriter.h"

#include <cstring>

namespace ovmf {

void HarnessInputWriter::Add(harness::InputTag Tag, const uint8_t *Data, size_t Length) {
  const harness::RecordHeader Header{static_cast<uint16_t>(Tag), 0, static_cast<uint32_t>(Length)};
  const auto *H = reinterpret_cast<const uint8_t *>(&Header);
  Bytes.insert(Bytes.end(), H, H + sizeof Header);
  Bytes.insert(Bytes.end(), Data, Data + Length);
  // Pads to the next multiple of 8, so 13 bytes become 16 and 16 stay; the record's header keeps
  // the unpadded length.
  Bytes.resize((Bytes.size() + 7) & ~size_t{7}, 0);
  Records++;
}

std::vector<uint8_t> HarnessInputWriter::Finish() const {
  const harness::InputHeader Header{harness::kInputMagic, harness::kInputVersion,
                                    static_cast<uint32_t>(sizeof Header + Bytes.size()), Records};
  std::vector<uint8_t> Out(sizeof Header);
  std::memcpy(Out.data(), &Header, sizeof Header);
  Out.insert(Out.end(), Bytes.begin(), Bytes.end());
  return Out;
}

}  // namespace ovmf
