#include "ReportNames.h"

#include "dxesim/Numbers.h"
#include "sim/GuidUtil.h"
#include "binding/Guids.h"
#include "uefi/UefiSpec.h"

namespace report {

using dxesim::Hex;

const char *StepActionText(StepAction Action) {
  switch (Action) {
    case StepAction::LoadDriver: return "load driver";
    case StepAction::LoadS3LibraryOnly: return "load s3_library_only";
    case StepAction::InstallReadyToLock: return "install ready_to_lock";
    case StepAction::SignalReadyToBoot: return "signal ready_to_boot";
  }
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
  for (const auto &[Known, Name] : kNames) {
    if (sim::GuidEqual(*Known, Guid)) return Name;
  }
  return sim::GuidText(Guid);
}

std::string MemoryTypeName(uint32_t Type) {
  if (Type == EfiRuntimeServicesData) return "EfiRuntimeServicesData";
  if (Type == EfiBootServicesData) return "EfiBootServicesData";
  return "";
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

}  // namespace report
