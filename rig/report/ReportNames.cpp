/*
 * Turns single values of the boot record into the words the text report prints. Each function
 * takes one value and returns its text, using no state beyond constant lookup tables, so call
 * order doesn't matter. Enumerations and variants are matched case by case, and GUIDs and memory
 * attributes are looked up in tables. A value without a name mostly falls back to its number or
 * GUID text, so the report still shows what was recorded. MemoryTypeName is the shared base:
 * MemoryText and PoolTypeText both ask it first and format the number themselves when it has no
 * name.
 */
#include "ReportNames.h"

#include "dxesim/Numbers.h"
#include "sim/GuidUtil.h"
#include "binding/Guids.h"
#include "uefi/UefiSpec.h"

namespace report {

using dxesim::Hex;
using dxesim::StatusName;

const char *StepActionText(StepAction Action) {
  switch (Action) {
    case StepAction::LoadDriver: return "load driver";
    case StepAction::LoadS3LibraryOnly: return "load s3_library_only";
    case StepAction::InstallReadyToLock: return "install ready_to_lock";
    case StepAction::SignalReadyToBoot: return "signal ready_to_boot";
  }
  // Reached only by a value outside the listed enumerators. Having no default case lets a compiler
  // warn when a new step action is missing here.
  return "?";
}

std::string GuidName(const EFI_GUID &Guid) {
  static const std::pair<const EFI_GUID *, const char *> kNames[] = {
      {&binding::kHeapBufferListProtocolGuid, "gHeapBufferListProtocolGuid"},
      {&binding::kDebugPrintProtocolGuid, "gDebugPrintProtocolGuid"},
      {&binding::kAcpiSdtProtocolGuid, "gEfiAcpiSdtProtocolGuid"},
      {&binding::kPcdProtocolGuid, "gPcdProtocolGuid"},
      {&binding::kSmmCommunicationProtocolGuid, "gEfiSmmCommunicationProtocolGuid"},
      {&binding::kDxeSmmReadyToLockProtocolGuid, "gEfiDxeSmmReadyToLockProtocolGuid"},
      {&binding::kEventReadyToBootGuid, "gEfiEventReadyToBootGuid"},
      {&binding::kHobListGuid, "gEfiHobListGuid"},
      {&binding::kDxeServicesTableGuid, "gEfiDxeServicesTableGuid"},
  };
  // Compares the GUID contents, not the addresses, so a copy read from elsewhere still finds its
  // name.
  for (const auto &[Known, Name] : kNames) {
    if (sim::GuidEqual(*Known, Guid)) return Name;
  }
  return sim::GuidText(Guid);
}

std::string MemoryTypeName(uint32_t Type) {
  if (Type == EfiRuntimeServicesData) return "EfiRuntimeServicesData";
  if (Type == EfiBootServicesData) return "EfiBootServicesData";
  // Empty means "no name here". Callers test for it and print the number instead, so returning
  // some placeholder text would suppress that number.
  return "";
}

const char *GcdTypeName(uint32_t Type) {
  static const char *kNames[] = {"nonexistent", "reserved", "system_memory", "mmio", "persistent", "more_reliable", "unaccepted"};
  // The table has entries 0 to 6, so 7 must be answered before the lookup, and anything above it
  // never indexes the table.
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
  // Collects the bits no table entry claims, so none is dropped silently. For 0x10001, UC takes
  // bit 0 and 0x10000 stays in Rest, giving "UC|" and then that number in hexadecimal. Names come
  // out in table order, not bit order.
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

std::string OwnerText(const Owner &O) {
  const std::string Load = " (load " + std::to_string(O.Load) + ")";
  switch (O.Is) {
    case Owner::Kind::None: return "none";
    case Owner::Kind::Driver: return "the driver" + Load;
    case Owner::Kind::S3LibraryImage: return "the S3 save library image" + Load;
    case Owner::Kind::AnotherImage: return "another image";
    case Owner::Kind::DxeCore: return "the DXE core";
    case Owner::Kind::Handle: return "image handle " + Hex(O.Handle.Value);
  }
  return "";
}

std::string MemoryText(const MemoryState &M) {
  if (std::holds_alternative<memory::NotPool>(M)) return "not a pool buffer";
  if (std::holds_alternative<memory::HandedToSmm>(M)) {
    return "handed to SMM and freed by the library; freed pool is not read on this engine";
  }
  if (const auto *Pages = std::get_if<memory::Pages>(&M)) {
    const std::string Name = MemoryTypeName(Pages->Type);
    return "in " + (Name.empty() ? "memory type " + std::to_string(Pages->Type) : Name) +
           " pages (pool blocks are not visible)";
  }
  // Pool is what remains after the three tests above; std::get throws if MemoryState gains another
  // alternative that isn't handled before this line.
  const auto &Pool = std::get<memory::Pool>(M);
  const std::string Name = MemoryTypeName(Pool.Type);
  return (Pool.Freed ? "freed " : "live ") + (Name.empty() ? "pool type " + std::to_string(Pool.Type) : Name) +
         " buffer of " + Hex(Pool.Size) + " bytes";
}

std::string EntryText(const std::optional<Status> &S) { return S ? StatusName(S->Value) : "did not return"; }

std::string TraceResultText(const TraceResult &R) {
  switch (R.Is) {
    case TraceResult::Kind::Status: return StatusName(R.Raw);
    case TraceResult::Kind::Value: return Hex(R.Raw);
    case TraceResult::Kind::Nothing: return "(returns nothing)";
    case TraceResult::Kind::StoppedInside: return "(machine stopped inside the call)";
  }
  return "";
}

// An unnamed type is printed in hexadecimal here, but in decimal by MemoryText.
std::string PoolTypeText(uint32_t Type) {
  const std::string Name = MemoryTypeName(Type);
  return Name.empty() ? Hex(Type) : Name;
}

std::string MachineStartText(const MachineStartFacts &M) {
  std::string Out = "booted from reset";
  if (M.Resumed) {
    Out = "resumed from the machine state saved at the harness's start (made " + M.StateMade.value_or("at an unknown time") +
          (M.StateMadeByThisBoot ? ", by this boot)" : ")");
  }
  return M.Note ? Out + ": " + *M.Note : Out;
}

}  // namespace report
