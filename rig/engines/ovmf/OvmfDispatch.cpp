/*
 * Prepares a boot in which OVMF's own dispatcher runs the images. CheckDispatchTimeline refuses
 * timelines that such a boot cannot follow. PlanDispatch reads and verifies the FFS files, has
 * them inserted into a copy of the firmware and writes that copy out. The plan it returns is then
 * the input of AddDispatchRecords, which passes the file names and depex protocols to the platform
 * driver. Errors of the firmware library are rethrown as InputError with their text kept.
 */
#include "OvmfDispatch.h"

#include "DispatchFlash.h"
#include "dxesim/AmlFile.h"
#include "dxesim/Errors.h"
#include "firmware/FirmwareErrors.h"
#include "firmware/Insert.h"
#include "firmware/Tree.h"
#include "report/ReportNames.h"
#include "sim/ImagePaths.h"
#include "support/Files.h"

namespace dxesim {

namespace {

namespace fs = std::filesystem;
constexpr uint8_t kPe32Section = 0x10;
constexpr uint8_t kDxeDepexSection = 0x13;

// A section of an FFS file's tree, its payload bytes with it.
const fw::Node *SectionOf(const fw::Node &File, uint8_t Type) {
  // Looks at direct children only, so a section nested in an encapsulating one is not found. The
  // result points into File's tree and must not outlive it.
  for (const fw::Node &Child : File.Children) {
    if (Child.Kind == fw::NodeKind::Section && Child.Section.Type == Type) return &Child;
  }
  return nullptr;
}

// The FFS file at Path, read and checked; its PE32 section must be Image.
DispatchedFile ReadDispatchedFile(const std::string &Path, const std::string &Image, fw::FfsInput *Raw) {
  // Raw is filled for the caller, which later inserts these same bytes into the flash image.
  Raw->Source = Path;
  Raw->Data = ReadFileBytes(Path, "FFS file");
  const fw::Tree T = [&] {
    try {
      return fw::ReadFirmware(Path, Raw->Data);
    } catch (const fw::InputError &E) {
      throw InputError(E.what());
    }
  }();
  if (T.Kind != fw::InputKind::FfsFile) throw InputError(Path + ": not an FFS file");
  const std::vector<std::string> Problems = fw::AllProblems(T);
  if (!Problems.empty()) throw InputError(Path + ": " + Problems.front());
  const fw::Node *Pe32 = SectionOf(T.Root, kPe32Section);
  const fw::ByteView Content = T.Root.Content(Raw->Data);
  const std::vector<uint8_t> Shipped = ReadFileBytes(Image, "image");
  // The sizes are compared first because std::equal reads as many bytes from the section as the
  // image has. A section of 0x1004 bytes with a 4-byte header needs an image of exactly 0x1000
  // bytes.
  if (Pe32 == nullptr || Pe32->Size - Pe32->HeaderSize != Shipped.size() ||
      !std::equal(Shipped.begin(), Shipped.end(), Content.begin() + static_cast<long>(Pe32->Offset + Pe32->HeaderSize))) {
    throw InputError(Path + ": its PE32 section is not " + Image + " (the rig answers the processor from that image's link map)");
  }
  const fw::Node *Depex = SectionOf(T.Root, kDxeDepexSection);
  // A file without a depex section gets an empty list, which adds no protocols to the plan.
  return DispatchedFile{T.Root.File.Name, Path, Depex != nullptr ? Depex->Section.Depex : std::vector<fw::DepexOp>{}};
}

void AddPushes(const DispatchedFile &File, std::vector<fw::Guid> *Out) {
  for (const fw::DepexOp &Op : File.Depex) {
    // 0x02 is the PUSH opcode, whose operand is a protocol GUID; BEFORE and AFTER also carry a
    // GUID, but it names a file. The search keeps each protocol once across all files added to
    // Out.
    if (Op.Opcode == 0x02 && Op.Operand && std::find(Out->begin(), Out->end(), *Op.Operand) == Out->end())
      Out->push_back(*Op.Operand);
  }
}

bool Loads(const Scenario &Spec, TimelineStep::Kind Kind) {
  return std::any_of(Spec.Timeline.begin(), Spec.Timeline.end(), [&](const TimelineStep &S) { return S.Action == Kind; });
}

}  // namespace

void CheckDispatchTimeline(const Scenario &Spec) {
  std::map<TimelineStep::Kind, unsigned> Seen;
  for (size_t Index = 0; Index < Spec.Timeline.size(); Index++) {
    const TimelineStep &Step = Spec.Timeline[Index];
    // Counts are summed per action, so one step with a count of 2 is refused just like two steps
    // with a count of 1. The error names the step at which the sum first passes 1.
    if ((Seen[Step.Action] += Step.Count) > 1) {
      throw InputError("timeline step " + std::to_string(Index + 1) + " (" + report::StepActionText(Step.Action) +
                       "): with --dispatch dxe OVMF's dispatcher and boot manager do it once; the timeline asks for it again");
    }
  }
  // Only these two steps are required; a timeline that loads neither image passes this check.
  for (const auto Kind : {TimelineStep::Kind::InstallReadyToLock, TimelineStep::Kind::SignalReadyToBoot}) {
    if (Seen[Kind] == 0) {
      throw InputError(std::string("the timeline has no '") + report::StepActionText(Kind) +
                       "' step: with --dispatch dxe OVMF's boot manager does it on every boot");
    }
  }
}

DispatchPlan PlanDispatch(const PreparedScenario &Prepared, const fs::path &Firmware,
                          const std::optional<std::string> &DriverFfs, const fs::path &Dir) {
  const sim::ImagePaths Paths = sim::ImagePaths::Shipped();
  // The platform driver's file comes first, then the driver, then the S3 library when the timeline
  // loads it.
  std::vector<fw::FfsInput> Files(1);
  Files[0].Source = DXESIM_PLATFORM_FFS;
  Files[0].Data = ReadFileBytes(DXESIM_PLATFORM_FFS, "FFS file");
  DispatchPlan Plan;
  Files.emplace_back();
  // The pointer is taken anew after each emplace_back, because growing the vector may move its
  // elements.
  Plan.Driver = ReadDispatchedFile(DriverFfs.value_or(DXESIM_DRIVER_FFS), Paths.Driver, &Files.back());
  AddPushes(Plan.Driver, &Plan.DepexProtocols);
  if (Loads(Prepared.Spec, TimelineStep::Kind::LoadS3LibraryOnly)) {
    Files.emplace_back();
    Plan.S3Library = ReadDispatchedFile(DXESIM_S3LIB_FFS, Paths.S3SaveLibOnly, &Files.back());
    AddPushes(*Plan.S3Library, &Plan.DepexProtocols);
  }
  const std::vector<uint8_t> Image = ReadFileBytes(Firmware.string(), "firmware image");
  const BuiltFlash Built = FlashWithFiles(Image, Files, [&] {
    try {
      fw::InsertResult R = fw::InsertFiles(fw::ReadFirmware(Firmware.string(), Image), Image, Files, {});
      return BuiltFlash{std::move(R.Image), R.Target};
    } catch (const fw::InputError &E) {
      throw InputError(E.what());
    } catch (const fw::Refusal &E) {
      // A refusal gets the firmware's path put in front, while an InputError from the library
      // passes with its text as it is.
      throw InputError(Firmware.string() + ": cannot put our files into its DXE volume: " + E.what());
    }
  });
  Plan.Volume = Built.Volume;
  Plan.Flash = Dir / "flash.fd";
  // A failed write throws std::runtime_error, not InputError.
  if (!support::WriteFileBytes(Plan.Flash, Built.Image)) throw std::runtime_error(Plan.Flash.string() + ": cannot write");
  return Plan;
}

void AddDispatchRecords(const DispatchPlan &Plan, ovmf::HarnessInputWriter &Out) {
  // The braces zero the record, so the library's GUID stays zero when the plan has no such file.
  harness::DispatchRecord Record{};
  std::memcpy(&Record.DriverFile, Plan.Driver.Name.Bytes.data(), sizeof(EFI_GUID));
  if (Plan.S3Library) std::memcpy(&Record.S3LibraryFile, Plan.S3Library->Name.Bytes.data(), sizeof(EFI_GUID));
  Out.Add(harness::InputTag::DispatchFiles, Record);
  // The limit applies to distinct protocols, since the plan lists each once, and is checked before
  // the first protocol record is added.
  if (Plan.DepexProtocols.size() > harness::kMaxProtocolRecords)
    throw InputError("the depexes name more than " + std::to_string(harness::kMaxProtocolRecords) + " protocols");
  for (const fw::Guid &Protocol : Plan.DepexProtocols) Out.Add(harness::InputTag::Protocol, Protocol.Bytes.data(), 16);
}

}  // namespace dxesim
