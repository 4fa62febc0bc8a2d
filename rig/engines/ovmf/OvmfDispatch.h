// --dispatch dxe on the runner's side: the scenario's timeline held against
// the one OVMF gives, and the flash image the boot runs, a copy of the
// firmware with the rig's platform driver and our FFS files (as shipped, or
// the platform team's own build of the driver's) in the DXE volume.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "HarnessInputWriter.h"
#include "dxesim/ScenarioApply.h"
#include "firmware/Depex.h"

namespace dxesim {

struct DispatchedFile {
  fw::Guid Name;
  std::string Source;             // the FFS file
  std::vector<fw::DepexOp> Depex;
};

struct DispatchPlan {
  std::filesystem::path Flash;    // the copy with our files
  std::vector<std::string> Volume;  // the volume they went into and what holds it, innermost first
  DispatchedFile Driver;
  std::optional<DispatchedFile> S3Library;
  std::vector<fw::Guid> DepexProtocols;  // every GUID the files' depexes push
};

// Throws InputError naming the step OVMF's dispatcher and boot manager cannot
// give: a second load of an image, a second ready-to-lock or ready-to-boot,
// or a timeline without one of them (the boot manager gives both on every boot).
void CheckDispatchTimeline(const Scenario &Spec);

// Writes the flash image into Dir. DriverFfs: the driver's FFS file (the
// build's when empty), whose PE32 section must be the shipped image.
DispatchPlan PlanDispatch(const PreparedScenario &Prepared, const std::filesystem::path &Firmware,
                          const std::optional<std::string> &DriverFfs, const std::filesystem::path &Dir);

// The platform driver's records of the plan (the files it knows the images by,
// the depex protocols it looks for).
void AddDispatchRecords(const DispatchPlan &Plan, ovmf::HarnessInputWriter &Out);

}  // namespace dxesim
