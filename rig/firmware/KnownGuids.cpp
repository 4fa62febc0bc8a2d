/*
 * Translates between the C names of GUIDs and their values, in both directions, by a linear search
 * of one shared table. Part of the table expands the GUID macros of the included headers and the
 * rest reuses the constants of Pi.h, so no value is typed in here. Unknown names and values give
 * an empty result, not an error.
 */
#include "KnownGuids.h"

#include <vector>

#include "DeviceWindowGuids.h"
#include "Pi.h"
#include "uefi/Guids.h"

namespace fw {

namespace {

struct NamedGuid {
  const char *Name;
  Guid Value;
};

// The macro must expand to a braced initializer, which EFI_GUID in front turns into a value
// Guid::Of can take.
#define DWDXE_NAMED(CName, Macro) NamedGuid{CName, Guid::Of(EFI_GUID Macro)}

// Built on the first call and kept for the program's life, so the references handed out stay
// valid.
const std::vector<NamedGuid> &Table() {
  static const std::vector<NamedGuid> kTable = {
      DWDXE_NAMED("gHeapBufferListProtocolGuid", HEAP_BUFFER_LIST_PROTOCOL_GUID),
      DWDXE_NAMED("gFirmwareHeapHobGuid", FIRMWARE_HEAP_HOB_GUID),
      DWDXE_NAMED("gDebugPrintProtocolGuid", DEBUG_PRINT_PROTOCOL_GUID),
      DWDXE_NAMED("gKelS3SaveSmmHandlerGuid", KEL_S3_SAVE_SMM_HANDLER_GUID),
      DWDXE_NAMED("gEfiHobListGuid", EFI_HOB_LIST_GUID),
      DWDXE_NAMED("gEfiDxeServicesTableGuid", DXE_SERVICES_TABLE_GUID),
      DWDXE_NAMED("gEfiAcpiSdtProtocolGuid", EFI_ACPI_SDT_PROTOCOL_GUID),
      DWDXE_NAMED("gPcdProtocolGuid", PCD_PROTOCOL_GUID),
      DWDXE_NAMED("gEfiSmmCommunicationProtocolGuid", EFI_SMM_COMMUNICATION_PROTOCOL_GUID),
      DWDXE_NAMED("gEfiDxeSmmReadyToLockProtocolGuid", EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID),
      DWDXE_NAMED("gEfiEventReadyToBootGuid", EFI_EVENT_GROUP_READY_TO_BOOT),
      DWDXE_NAMED("gEfiCpuArchProtocolGuid", EFI_CPU_ARCH_PROTOCOL_GUID),
      DWDXE_NAMED("gEfiAcpi20TableGuid", EFI_ACPI_20_TABLE_GUID),
      {"gEfiFirmwareFileSystem2Guid", pi::kFfs2FileSystem},
      {"gEfiFirmwareFileSystem3Guid", pi::kFfs3FileSystem},
      {"gLzmaCustomDecompressGuid", pi::kLzmaSection},
      {"gLzmaF86CustomDecompressGuid", pi::kLzmaF86Section},
      {"gEfiCrc32GuidedSectionExtractionGuid", pi::kCrc32Section},
      {"gAprioriGuid", pi::kDxeAprioriFile},
      {"gPeiAprioriFileNameGuid", pi::kPeiAprioriFile},
      {"gEfiFirmwareVolumeTopFileGuid", pi::kVolumeTopFile},
  };
  return kTable;
}

#undef DWDXE_NAMED

}  // namespace

// The match is exact, including case.
std::optional<Guid> GuidByName(std::string_view CName) {
  for (const NamedGuid &Entry : Table()) {
    if (CName == Entry.Name) return Entry.Value;
  }
  return std::nullopt;
}

// If two entries held the same value, the earlier one would give the name.
std::optional<std::string> NameOfGuid(const Guid &Value) {
  for (const NamedGuid &Entry : Table()) {
    if (Entry.Value == Value) return std::string(Entry.Name);
  }
  return std::nullopt;
}

}  // namespace fw
