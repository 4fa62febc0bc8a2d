// The HOB list the pre-DXE phases hand to DXE: a PHIT HOB first, the HOBs a
// scenario asks for in the order asked, the end-of-list HOB last, laid down in
// the arena and published in the configuration table under EFI_HOB_LIST_GUID.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "HeapBufferList.h"
#include "uefi/Pi/Hob.h"
#include "binding/Contract.h"

namespace sim {

// The longest HOB a list can hold: the largest 8-byte multiple a UINT16
// HobLength takes.
inline constexpr size_t kMaxHobLength = 0xFFF8;

class Arena;
class ConfigurationTables;

// One heap buffer in a GUIDed HOB. Size is the header's Size field; when not
// given it is the payload length (a different value describes a HOB whose
// header disagrees with what it carries).
struct HeapBufferHob {
  uint32_t Handle = 0;
  std::vector<uint8_t> Payload;
  std::optional<uint32_t> Size;
  uint8_t Lifetime = 0;
  uint8_t Active = binding::kHeapBufferActive;
  uint32_t Signature = binding::kHeapBufferSignature;
  uint8_t Reserved[2] = {0, 0};
  std::optional<EFI_GUID> Name;  // default: gFirmwareHeapHobGuid
};

class HobList {
 public:
  // Bytes after the list that no reader may touch (poisoned under AddressSanitizer).
  static constexpr uint64_t kGuardSize = 0x1000;

  HobList() = default;
  ~HobList();
  HobList(const HobList &) = delete;
  HobList &operator=(const HobList &) = delete;

  // Scenario side; each returns the offset of the new HOB from the list start.
  size_t AddHeapBuffer(const HeapBufferHob &Buffer);
  size_t AddGuidHob(const EFI_GUID &Name, const std::vector<uint8_t> &Data);
  size_t AddResourceDescriptor(uint32_t ResourceType, uint32_t Attributes, uint64_t Start, uint64_t Length);
  size_t AddCpu(uint8_t SizeOfMemorySpace, uint8_t SizeOfIoSpace);
  // Any HOB type with its body after the generic header (padded to 8 bytes).
  size_t AddHob(uint16_t Type, const std::vector<uint8_t> &Body);
  // Bytes laid down as they stand, lengths and all (malformed lists).
  size_t AddRaw(const std::vector<uint8_t> &Bytes);
  // The HOBs laid so far, between the PHIT and the end-of-list HOB, as bytes.
  const std::vector<uint8_t> &Laid() const { return Body; }
  // Whether any CPU HOB is in the list (added as such, or by type).
  bool HasCpu() const { return CpuAdded; }
  // false: the list is not published at all.
  void SetPresent(bool IsPresent) { Present = IsPresent; }
  // The hand-off HOB's boot mode, and its EfiEndOfHobList when it should not
  // name the list's own end-of-list HOB (a list the core copied elsewhere
  // keeps the address of the original).
  void SetHandoff(uint32_t BootMode, std::optional<uint64_t> EndOfHobList) {
    HandoffBootMode = BootMode;
    HandoffEnd = EndOfHobList;
  }

  // Platform side: lays the list down and publishes it (once).
  void Publish(Arena &Memory, ConfigurationTables &Tables);
  uint64_t Address() const { return Base; }  // 0 until published or when absent
  uint64_t Size() const;                      // bytes, the end-of-list HOB included

 private:
  size_t Append(uint16_t Type, const std::vector<uint8_t> &Body);
  void Lay(uint8_t *Start) const;
  void Unpoison();

  std::vector<uint8_t> Body;  // everything between the PHIT and the end-of-list HOB
  bool Present = true;
  bool CpuAdded = false;
  uint32_t HandoffBootMode = 0;
  std::optional<uint64_t> HandoffEnd;
  uint64_t Base = 0;
  uint64_t GuardStart = 0;
};

}  // namespace sim
