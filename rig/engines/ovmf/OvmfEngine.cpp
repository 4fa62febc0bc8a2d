// The ovmf engine's boot of a prepared scenario (dxesim boot --engine ovmf):
// the scenario's platform stood in for on OVMF by the harness, the processor
// supplied through QEMU's gdb stub, the shipped images run unmodified, the
// report in the other engines' shape.
#include "GdbRemote.h"
#include "ImageInstructions.h"
#include "OvmfDispatch.h"
#include "OvmfInput.h"
#include "OvmfReport.h"
#include "dxesim/Cli.h"
#include "dxesim/Errors.h"
#include "dxesim/Numbers.h"
#include "dxesim/Report.h"
#include "engines/Engines.h"
#include "os/DefaultKernel.h"
#include "sim/DeviceRegisterPair.h"
#include "sim/ImagePaths.h"
#include "support/LinkMap.h"
#include "support/ScratchDir.h"

namespace dxesim {

namespace {

ovmf::Firmware FirmwareFor(const BootOptions &Options) {
  ovmf::Firmware F;
  if (!Options.Firmware) return F;
  F.Code = *Options.Firmware;
  F.Smm = ovmf::NeedsSmm(F.Code);
  F.VarsTemplate.reset();
  if (Options.FirmwareVars) F.VarsTemplate = std::filesystem::path(*Options.FirmwareVars);
  for (const auto &Path : {std::optional<std::filesystem::path>(F.Code), F.VarsTemplate}) {
    if (Path && !std::filesystem::is_regular_file(*Path)) throw InputError(Path->string() + ": no such firmware file");
  }
  return F;
}

// The kernel (the scenario's or --kernel, else Debian's cloud kernel) and the
// project's initramfs for the boot after the timeline.
ovmf::OvmfBootRequest::OsFiles OsFilesFor(const OsSpec &Os) {
  ovmf::OvmfBootRequest::OsFiles Files;
  if (Os.Kernel) {
    if (!std::filesystem::is_regular_file(*Os.Kernel)) throw InputError(*Os.Kernel + ": no such kernel file");
    Files.Kernel = *Os.Kernel;
  } else if (const auto Default = dwos::DefaultKernel()) {
    Files.Kernel = Default->string();
  } else {
    throw std::runtime_error("no kernel to boot: /boot holds no vmlinuz-*-cloud-amd64 (scripts/setup.sh installs "
                             "linux-image-cloud-amd64); --kernel FILE names another");
  }
  Files.Initramfs = DXESIM_INITRAMFS;
  if (Files.Initramfs.empty() || !std::filesystem::is_regular_file(Files.Initramfs))
    throw std::runtime_error("this build has no initramfs for the operating system (busybox-static is missing)");
  return Files;
}

ovmf::OvmfBootResult Boot(const BootOptions &Options, const PreparedScenario &Prepared, sim::Machine &Machine,
                          const DispatchPlan *Dispatch) {
  const sim::ImagePaths Paths = sim::ImagePaths::Shipped();
  ovmf::OvmfBootRequest Request;
  Request.Firmware = FirmwareFor(Options);
  Request.Harness = DXESIM_HARNESS_EFI;
  Request.Driver = Paths.Driver;
  Request.S3LibraryOnly = Paths.S3SaveLibOnly;
  const auto More = [&](ovmf::HarnessInputWriter &Out) {
    if (Dispatch != nullptr) AddDispatchRecords(*Dispatch, Out);
  };
  Request.Input = BuildHarnessInput(Prepared, support::LinkMapOf(Paths.Driver), More);
  if (Dispatch != nullptr) Request.Dispatch = {Dispatch->Flash.string(), DXESIM_BOOT_OPTION_EFI};
  Request.SupplyProcessor = !Options.QemuProcessor;
  if (Options.Memory) Request.Memory = *Options.Memory;
  if (Prepared.Spec.Os.Boot) Request.Os = OsFilesFor(Prepared.Spec.Os);
  try {
    return ovmf::BootOnOvmf(Request, Machine);
  } catch (const ovmf::InstructionError &E) {
    throw std::runtime_error(std::string("the OVMF engine cannot supply the processor: ") + E.what());
  } catch (const gdbremote::GdbError &E) {
    throw std::runtime_error(std::string("the OVMF engine lost QEMU's gdb stub: ") + E.what());
  }
}

engines::BootEnding EndingOf(const ovmf::OvmfBootResult &Result) {
  if (Result.StoppedWith) return engines::BootEnding::MachineStopped;
  const bool Ended = Result.Log.TimelineEnded && !Result.Log.Error && !Result.TimedOut;
  return Ended ? engines::BootEnding::Completed : engines::BootEnding::Incomplete;
}

}  // namespace

}  // namespace dxesim

namespace engines {

BootResult BootOnOvmfEngine(const EngineInfo &Engine, const BootRequest &Request) {
  using namespace dxesim;
  const BootOptions &Options = Request.Options;
  const PreparedScenario &Prepared = Request.Prepared;
  const sim::PlatformConfig Config = PlatformConfigFor(Prepared.Spec);
  sim::Machine Machine(Config.Machine);
  sim::DeviceRegisterPair Registers(Config.DeviceRegisters);
  Registers.Attach(Machine);
  const std::string Firmware = Options.Firmware ? *Options.Firmware : std::string(ovmf::kDebianOvmfCode);
  std::optional<DispatchPlan> Dispatch;
  std::optional<support::ScratchDir> Dir;  // the flash image with our files
  if (Options.DispatchDxe) {
    CheckDispatchTimeline(Prepared.Spec);
    Dir.emplace("dwdxe-dispatch");
    Dispatch = PlanDispatch(Prepared, Firmware, Options.DriverFfs, Dir->Path());
  }
  const ovmf::OvmfBootResult Boot = dxesim::Boot(Options, Prepared, Machine, Dispatch ? &*Dispatch : nullptr);
  const sim::ImagePaths Paths = sim::ImagePaths::Shipped();
  const ImageMaps Maps{support::LinkMapOf(Paths.Driver), support::LinkMapOf(Paths.S3SaveLibOnly)};
  BootResult Result{RecordOvmfBoot({Engine, Prepared, Boot, Machine, Firmware, Options.QemuProcessor,
                                    Dispatch ? &*Dispatch : nullptr, Options.Trace, Maps})};
  if (Boot.Log.DsdtAfter) Result.DsdtAfter = Boot.Log.DsdtAfter->Bytes;
  Result.Ending = EndingOf(Boot);
  return Result;
}

}  // namespace engines
