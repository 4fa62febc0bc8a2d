// The built-in default platform: the scenario `dxesim boot` runs with no
// file and `dxesim scenario --default` prints as a file to start from.
#include "Scenario.h"

namespace dxesim {

const std::string &DefaultScenarioText() {
  static const std::string kText = R"({
  "description": "Built-in default platform: table path, window source buffer 0xA029 naming window A and window B, DSDT declaring XMWA/LENA/XMWB/LENB as 32-bit integers, debug print service, SMM communication buffer and protocol; ready-to-lock after the driver loads, ready-to-boot once.",
  "processor": {
    "cpuid_80000001": { "eax": "0x00A20F12", "ebx": "0x20000000" },
    "msrs": { "0xC0010058": "0xE0000021" },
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
      { "type": "fadt", "layout": "2.0", "version": "0x3E", "dsdt": "dsdt", "x_dsdt": "dsdt" },
      { "type": "dsdt", "version": "0x3E" }
    ]
  },
  "gcd": {
    "memory": [
      { "base": "0x0", "length": "0x80000000", "type": "system_memory", "capabilities": "0x800000000000100F", "attributes": "0x8" }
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
