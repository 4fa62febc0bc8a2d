// dxesim aml check as one HTML page: the table's header, where each name's
// data object lies in the table (drawn to scale), what the driver's patcher
// finds and what a boot will do with each name, the warnings, and the bytes
// of each declaration in context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dxesim/AmlInspect.h"

namespace report {

struct AmlCheckFacts {
  std::string File, Signature, OemId, OemTableId;
  uint32_t Length = 0;
  std::vector<uint8_t> Bytes;  // the whole file
  std::vector<std::string> TableWarnings;
  std::vector<dxesim::NameInspection> Names;
  bool ChecksumOkBefore = false, ChecksumOkAfter = false;  // after: a boot's patches with 32-bit window values
};

std::string RenderAmlCheckHtml(const AmlCheckFacts &Check);

}  // namespace report
