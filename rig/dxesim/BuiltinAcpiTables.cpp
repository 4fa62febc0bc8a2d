// The ACPI tables the runner carries with it: QEMU's q35 tables as OVMF lists
// them (recorded in fixtures/acpi/ovmf-q35, embedded at build time).
#include <span>
#include <string_view>

#include "Scenario.h"

namespace dxesim {

extern const std::span<const uint8_t> kEmbeddedQ35_facs, kEmbeddedQ35_facp, kEmbeddedQ35_apic, kEmbeddedQ35_hpet,
    kEmbeddedQ35_mcfg, kEmbeddedQ35_waet, kEmbeddedQ35_bgrt;

std::span<const uint8_t> BuiltinAcpiTable(std::string_view Name) {
  const struct {
    std::string_view Name;
    const std::span<const uint8_t> &Bytes;
  } kTables[] = {{"q35-facs", kEmbeddedQ35_facs}, {"q35-facp", kEmbeddedQ35_facp}, {"q35-apic", kEmbeddedQ35_apic},
                 {"q35-hpet", kEmbeddedQ35_hpet}, {"q35-mcfg", kEmbeddedQ35_mcfg}, {"q35-waet", kEmbeddedQ35_waet},
                 {"q35-bgrt", kEmbeddedQ35_bgrt}};
  for (const auto &Table : kTables) {
    if (Table.Name == Name) return Table.Bytes;
  }
  return {};
}

}  // namespace dxesim
