#include "ReportFields.h"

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

Json PathFields(uint32_t Eax, uint32_t Ebx) {
  const bool EaxMatch = (Eax & binding::kProcessorSignatureMask) == binding::kRegisterPathEax;
  const bool EbxMatch = (Ebx & binding::kRegisterPathEbxMask) == binding::kRegisterPathEbx;
  const bool Register = EaxMatch && EbxMatch;
  std::string Reason = "CPUID 0x80000001 EAX " + Hex(Eax, 8) + " & " + Hex(binding::kProcessorSignatureMask, 8) +
                       " = " + Hex(Eax & binding::kProcessorSignatureMask, 8) +
                       (EaxMatch ? " equals " : " differs from ") + Hex(binding::kRegisterPathEax, 8) + "; EBX " +
                       Hex(Ebx, 8) + " & " + Hex(binding::kRegisterPathEbxMask, 8) + " = " +
                       Hex(Ebx & binding::kRegisterPathEbxMask, 8) + (EbxMatch ? " equals " : " differs from ") +
                       Hex(binding::kRegisterPathEbx, 8);
  return Json{{"path", Register ? "register" : "table"},
              {"reason", Reason},
              {"cpuid_eax", Hex(Eax, 8)},
              {"cpuid_ebx", Hex(Ebx, 8)},
              {"eax_matches", EaxMatch},
              {"ebx_matches", EbxMatch}};
}

Json DsdtFields(const DsdtState &State) {
  Json Names = Json::array();
  Json Warnings = State.Warnings;
  for (const std::string &Name : kWindowNames) {
    if (State.Before.size() >= kAcpiHeaderSize) {
      for (const std::string &W : InspectName(State.Before, static_cast<uint32_t>(State.Before.size()), Name).Warnings) {
        Warnings.push_back(W);
      }
    }
    Json Before = NameState(State.Before, Name);
    Json Now = NameState(State.After, Name);
    const bool Changed = Before.value("value", "") != Now.value("value", "");
    Names.push_back({{"name", Name}, {"before", Before}, {"after", Now}, {"changed", Changed}});
  }
  size_t Differing = 0;
  for (size_t Index = 0; Index < State.After.size() && Index < State.Before.size(); Index++) {
    Differing += State.After[Index] != State.Before[Index];
  }
  return Json{{"present", true},
              {"source", State.Source},
              {"address", Hex(State.Address)},
              {"length", Hex(State.Length)},
              {"bytes_changed", Differing},
              {"checksum_ok_before", AcpiChecksumValid(State.Before, static_cast<uint32_t>(State.Before.size()))},
              {"checksum_ok_after", AcpiChecksumValid(State.After, static_cast<uint32_t>(State.After.size()))},
              {"names", Names},
              {"warnings", Warnings}};
}

Json MsrFaults(const sim::Machine &Machine) {
  Json Out = Json::array();
  for (uint32_t Msr : Machine.UndefinedMsrReads()) {
    Out.push_back({{"service", "rdmsr"}, {"message", "MSR " + Hex(Msr, 8) + " is not defined by the scenario; it read as 0"}});
  }
  for (uint32_t Msr : Machine.UndefinedMsrWrites()) {
    Out.push_back({{"service", "wrmsr"}, {"message", "MSR " + Hex(Msr, 8) + " is not defined by the scenario; the write was dropped"}});
  }
  return Out;
}

Json WindowTableFields(size_t Load, const std::optional<std::array<MmioWindowEntry, 2>> &Entries,
                       const std::optional<uint64_t> &Count, const std::string &Note) {
  Json T{{"load", Load}};
  if (!Entries || !Count) {
    T["available"] = false;
    T["note"] = Note;
    return T;
  }
  T["available"] = true;
  T["count"] = *Count;
  Json List = Json::array();
  for (const MmioWindowEntry &E : *Entries) {
    List.push_back({{"base", Hex(E.Base)}, {"length", Hex(E.Length)}, {"gcd_type", Hex(E.GcdType)},
                    {"attributes", Hex(E.Attributes)}});
  }
  T["entries"] = List;
  return T;
}

Json DescriptorFields(uint64_t Base, uint64_t Length, uint32_t Type, uint64_t Capabilities, uint64_t Attributes,
                      const std::string &Owner) {
  return Json{{"base", Hex(Base)},
              {"length", Hex(Length)},
              {"type", GcdTypeName(Type)},
              {"capabilities", Hex(Capabilities)},
              {"attributes", Hex(Attributes)},
              {"attributes_text", AttributeText(Attributes)},
              {"owner", Owner}};
}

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
