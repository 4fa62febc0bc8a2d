/*
 * Turns what an engine observed (register values, DSDT states, window entries, GCD descriptors,
 * port accesses) into pieces of the JSON report. Most functions pack their arguments into a report
 * fact and pass it to the matching writer in the report namespace, which decides the keys and
 * layout. The GCD type and attribute helpers work alone and return text. No call depends on an
 * earlier one.
 */
#include "ReportFields.h"

#include "report/RecordFacts.h"
#include "report/ReportJson.h"

#include <algorithm>

#include "AmlFile.h"
#include "AmlInspect.h"
#include "Numbers.h"
#include "StopCodeNames.h"
#include "RegisterPath.h"
#include "Library/BaseLib.h"
#include "uefi/UefiSpec.h"
#include "binding/Contract.h"

namespace dxesim {

using Json = nlohmann::ordered_json;

Json PathFields(uint32_t Eax, uint32_t Ebx) { return report::PathJson(report::PathFor(Eax, Ebx), nullptr); }

Json DsdtFields(const DsdtState &State) { return report::DsdtJson(report::DsdtTableFor(State)); }

Json MsrFaults(const sim::Machine &Machine) { return report::FaultListJson(report::MsrFaultsOf(Machine)); }

Json WindowTableFields(size_t Load, const std::optional<std::array<MmioWindowEntry, 2>> &Entries,
                       const std::optional<uint64_t> &Count, const std::string &Note) {
  // The table is shown when both the entries and the count hold a value; if either is missing, the
  // note takes its place.
  const report::WindowTableFacts T{Load, Entries && Count ? report::Shown<report::LiveWindowTable>(report::LiveTable(*Entries, *Count))
                                                          : report::NotShown{Note}};
  // The writer works on lists, so one fact goes in as a list of one and its element 0 comes back.
  return report::WindowTablesJson({T})[0];
}

Json DescriptorFields(uint64_t Base, uint64_t Length, uint32_t Type, uint64_t Capabilities, uint64_t Attributes,
                      const report::Owner &Owner) {
  return report::DescriptorsJson({{Base, Length, Type, Capabilities, Attributes, Owner}})[0];
}

const char *GcdTypeName(uint32_t Type) {
  static const char *kNames[] = {"nonexistent", "reserved", "system_memory", "mmio", "persistent", "more_reliable", "unaccepted"};
  if (Type == 7) return "type 7";  // taken by the running core, named by no PI release it implements
  // The names cover indexes 0 to 6, so the bound keeps the read inside the array: 6 gives
  // "unaccepted", 8 gives "invalid".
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
  // A known bit adds its name and leaves Rest, so unnamed bits still show as one hex number at the
  // end. UC (0x1) with WB (0x8), mask 0x9, gives "UC|WB"; a mask of 0 gives "0".
  for (const Bit &B : kBits) {
    if (Attributes & B.Mask) {
      Text += (Text.empty() ? "" : "|") + std::string(B.Name);
      Rest &= ~B.Mask;
    }
  }
  if (Rest != 0) Text += (Text.empty() ? "" : "|") + Hex(Rest);
  return Text.empty() ? "0" : Text;
}

Json PostCodeEntries(const std::vector<sim::MachineAccess> &Accesses, uint16_t HaltAnswer) {
  return report::PostCodesJson(report::PostCodesOf(Accesses, HaltAnswer));
}

}  // namespace dxesim
