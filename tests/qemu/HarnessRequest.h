// A boot of the harness path for the tests that call the OVMF engine's boot
// directly: the harness loads one driver image once, each load held for the
// rig's debugger, from reset unless the test gives a folder of saved states.
#pragma once

#include <string>

#include "engines/ovmf/HarnessInputWriter.h"
#include "engines/ovmf/OvmfBoot.h"

namespace dwtest {

inline ovmf::OvmfBootRequest LoadingOneDriver(const std::string &Driver) {
  ovmf::HarnessInputWriter Input;
  Input.Add(harness::InputTag::Services, harness::ServicesRecord{1, 1, 1, 1, {}});
  Input.Add(harness::InputTag::Step, harness::StepRecord{static_cast<uint32_t>(harness::StepKind::LoadDriver), 1});
  ovmf::OvmfBootRequest Request;
  Request.Harness = DWDXE_OVMFHARNESS_EFI;
  Request.Driver = Driver;
  Request.S3LibraryOnly = DWDXE_S3LIB_EFI_IMAGE_PATH;
  Request.Input = Input.Finish();
  return Request;
}

}  // namespace dwtest
