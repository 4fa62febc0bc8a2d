#include "ReportFields.h"

#include <algorithm>

#include "AmlFile.h"
#include "AmlInspect.h"
#include "Numbers.h"
#include "StopCodeNames.h"
#include "uefi/UefiSpec.h"

namespace dxesim {

using Json = nlohmann::ordered_json;

const char *GcdTypeName(uint32_t Type) {
  static const char *kNames[] = {"nonexistent", "reserved", "system_memory", "mmio", "persistent", "more_reliable", "unaccepted"};
  if (Type == 7) return "type 7";  // taken by the running core, named by no PI release it implements
  return Type < 7 ? kNames[Type] : "invalid";
}

std::string AttributeText(uint64_t Attributes) {
  struct Bit {
    uint64_t Mask;
    const char *Name;
  };
  static const Bit kBits[] = {{EFI_MEMORY_RUNTIME, "RUNTIME"}, {EFI_MEMORY_UC, "UC"}, {EFI_MEMORY_WC, "WC"},
                              {EFI_MEMORY_WT, "WT"}, {EFI_MEMORY_WB, "WB"}, {EFI_MEMORY_UCE, "UCE"},
                              {EFI_MEMORY_WP, "WP"}, {EFI_MEMORY_RP, "RP"}, {EFI_MEMORY_XP, "XP"},
                              {EFI_MEMORY_RO, "RO"}, {0x4000000000000000ull, "PORT_IO"}};
  std::string Text;
  uint64_t Rest = Attributes;
  for (const Bit &B : kBits) {
    if (Attributes & B.Mask) {
      Text += (Text.empty() ? "" : "|") + std::string(B.Name);
      Rest &= ~B.Mask;
    }
  }
  if (Rest != 0) Text += (Text.empty() ? "" : "|") + Hex(Rest);
  return Text.empty() ? "0" : Text;
}

Json NameState(const std::vector<uint8_t> &Table, const std::string &Name) {
  if (Table.size() < kAcpiHeaderSize) return Json{{"found", false}};
  const uint32_t Length = std::min<uint32_t>(Read32(Table, 4), static_cast<uint32_t>(Table.size()));
  if (Length < kAcpiHeaderSize) return Json{{"found", false}};
  const NameInspection N = InspectName(Table, Length, Name);
  Json Out{{"found", N.Found}};
  if (!N.Found) return Out;
  Out["offset"] = Hex(N.DataObjectOffset);
  Out["encoding"] = N.Encoding;
  if (N.Value) Out["value"] = Hex(*N.Value);
  return Out;
}

Json PostCodeEntries(const std::vector<sim::MachineAccess> &Accesses, uint16_t HaltAnswer) {
  std::vector<std::pair<uint16_t, uint32_t>> Writes;
  std::vector<unsigned> Widths;
  for (const sim::MachineAccess &A : Accesses) {
    if (A.Kind == sim::AccessKind::IoWrite && (A.Address == 0x80 || A.Address == 0xE0)) {
      Writes.emplace_back(static_cast<uint16_t>(A.Address), static_cast<uint32_t>(A.Value));
      Widths.push_back(A.Width);
    }
  }
  std::vector<std::string> Meanings = DescribePostCodes(Writes);
  if (HaltAnswer != 0) {
    // Every stop is offered to the halt probe right after its code is shown.
    for (std::string &Meaning : Meanings) {
      if (Meaning.rfind("stop code ", 0) == 0) {
        Meaning += " -- intercepted (the halt probe answered " + Hex(HaltAnswer) + "): the stop returned and the driver went on";
      }
    }
  }
  Json Out = Json::array();
  for (size_t Index = 0; Index < Writes.size(); Index++) {
    Out.push_back({{"port", Hex(Writes[Index].first, 2)},
                   {"width", Widths[Index]},
                   {"value", Hex(Writes[Index].second, Widths[Index] / 4)},
                   {"meaning", Meanings[Index]}});
  }
  return Out;
}

}  // namespace dxesim
