// The built-in default platform: the scenario `dxesim boot` runs with no
// file and `dxesim scenario --default` prints as a file to start from.
#include "Scenario.h"

namespace dxesim {

const std::string &DefaultScenarioText() {
  static const std::string kText = R"({
  "description": "Built-in default platform: OVMF on QEMU q35 as the driver meets it (memory and I/O space maps, QEMU's ACPI tables in the firmware's order, QEMU's CPUID answers and MSRs, a CPU architectural protocol), with what the driver's own scenario needs: the window source buffer 0xA029 naming window A and window B, a DSDT declaring XMWA/LENA/XMWB/LENB as 32-bit integers, the configuration window enabled (MSR 0xC0010058), the debug print service, an SMM communication buffer and protocol; ready-to-lock after the driver loads, ready-to-boot once.",
  "processor": {
    "cpuid_80000001": { "eax": "0x00060FB1", "ebx": "0x0", "ecx": "0x5", "edx": "0x2193FBFD" },
    "cpuid": {
      "0x0": { "eax": "0xD", "ebx": "0x68747541", "ecx": "0x444D4163", "edx": "0x69746E65" },
      "0x1": { "eax": "0x60FB1", "ebx": "0x800", "ecx": "0x80002001", "edx": "0x78BFBFD" },
      "0x5": { "ecx": "0x3" },
      "0xB": { "ebx": "0x1", "ecx": "0x100" },
      "0x80000000": { "eax": "0x8000000A", "ebx": "0x68747541", "ecx": "0x444D4163", "edx": "0x69746E65" },
      "0x80000002": { "eax": "0x554D4551", "ebx": "0x72695620", "ecx": "0x6C617574", "edx": "0x55504320" },
      "0x80000003": { "eax": "0x72657620", "ebx": "0x6E6F6973", "ecx": "0x352E3220", "edx": "0x2B" },
      "0x80000005": { "eax": "0x1FF01FF", "ebx": "0x1FF01FF", "ecx": "0x40020140", "edx": "0x40020140" },
      "0x80000006": { "ebx": "0x42004200", "ecx": "0x2008140", "edx": "0x808140" },
      "0x80000008": { "eax": "0x3028" },
      "0x8000000A": { "eax": "0x1", "ebx": "0x10" }
    },
    "msrs": {
      "0xC0010058": "0xE0000021",
      "0x1B": "0xFEE00900", "0xFE": "0x508", "0x2FF": "0xC06", "0x200": "0x80000000", "0x201": "0xFF80000800",
      "0xC0000080": "0xD00"
    },
    "halt_answer": 0
  },
  "hobs": [
    {
      "type": "heap_buffer",
      "handle": "0xA029",
      "lifetime": 8,
      "active": 1,
      "window_source": {
        "size": "0x593",
        "records": [
          { "index": 2, "base": "0xFD000000", "length": "0x00800000" },
          { "index": 5, "base": "0xFC000000", "length": "0x01000000" }
        ],
        "second_window_enable": 1,
        "second_window_select": "0x02"
      }
    }
  ],
  "acpi": {
    "dsdt": { "builtin": "default" },
    "tables": [
      { "type": "file", "builtin": "q35-facs" },
      { "type": "dsdt", "version": "0x3E" },
      { "type": "fadt", "builtin": "q35-facp", "version": "0x3E", "firmware_ctrl": "facs", "dsdt": "dsdt", "x_dsdt": "dsdt" },
      { "type": "file", "builtin": "q35-apic" },
      { "type": "file", "builtin": "q35-hpet" },
      { "type": "file", "builtin": "q35-mcfg" },
      { "type": "file", "builtin": "q35-waet" },
      { "type": "file", "builtin": "q35-bgrt" }
    ]
  },
  "gcd": {
    "memory_width": 40,
    "io_width": 16,
    "memory": [
      { "base": "0x0", "length": "0xA0000", "type": "system_memory", "capabilities": "0x800000000002600F", "attributes": "0x8", "owned": "dxe_core" },
      { "base": "0xA0000", "length": "0x60000", "type": "mmio", "capabilities": "0xC700000000026001", "attributes": "0x1" },
      { "base": "0x100000", "length": "0xFF00000", "type": "system_memory", "capabilities": "0x800000000002600F", "attributes": "0x8", "owned": "dxe_core" },
      { "base": "0x40000000", "length": "0x10000000", "type": "system_memory", "capabilities": "0x800000000002600F", "attributes": "0x8", "owned": "dxe_core" },
      { "base": "0xB0000000", "length": "0x10000000", "type": "reserved", "capabilities": "0x8700000000026001", "attributes": "0x1", "owned": "dxe_core" },
      { "base": "0xC0000000", "length": "0x1100000", "type": "mmio", "capabilities": "0xC700000000026001", "attributes": "0x1", "owned": true },
      { "base": "0xC1100000", "length": "0x3AF00000", "type": "mmio", "capabilities": "0xC700000000026001", "attributes": "0x1" },
      { "base": "0xFEC00000", "length": "0x1000", "type": "mmio", "capabilities": "0xC700000000026001", "attributes": "0x1" },
      { "base": "0xFED00000", "length": "0x400", "type": "mmio", "capabilities": "0xC700000000000001", "attributes": "0x1" },
      { "base": "0xFED1C000", "length": "0x4000", "type": "mmio", "capabilities": "0xC700000000026001", "attributes": "0x1" },
      { "base": "0xFEE00000", "length": "0x1000", "type": "mmio", "capabilities": "0xC700000000026001", "attributes": "0x1", "owned": true },
      { "base": "0xFEE01000", "length": "0xFF000", "type": "mmio", "capabilities": "0xC700000000026001", "attributes": "0x1" },
      { "base": "0xFFC00000", "length": "0x400000", "type": "mmio", "capabilities": "0xC000000000026001", "attributes": "0x8000000000000001", "owned": true },
      { "base": "0xE000000000", "length": "0x100000", "type": "mmio", "capabilities": "0xC000000000000001", "attributes": "0x1", "owned": true },
      { "base": "0xE000100000", "length": "0x1FFFF00000", "type": "mmio", "capabilities": "0xC000000000000001", "attributes": "0x1" }
    ],
    "io": [
      { "base": "0x6000", "length": "0x1000", "type": "io", "owned": true },
      { "base": "0x7000", "length": "0x9000", "type": "io" }
    ]
  },
  "pcds": { "PcdKelS3LibTableSize": "0x4000" },
  "services": {
    "debug_print": true,
    "acpi_sdt": true,
    "dxe_services": true,
    "hob_list": true,
    "pcd": true,
    "smm_communication": true,
    "smm_comm_buffer": true,
    "cpu_arch": true
  },
  "timeline": [
    { "load": "driver" },
    { "install": "ready_to_lock" },
    { "signal": "ready_to_boot" }
  ]
}
)";
  return kText;
}

Scenario DefaultScenario() {
  Scenario S = ParseScenario(DefaultScenarioText(), "built-in default scenario", "");
  S.Source = "built-in default";
  return S;
}

}  // namespace dxesim
