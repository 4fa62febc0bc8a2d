// The ovmf engine's boot of a prepared scenario (dxesim boot --engine ovmf):
// the scenario's platform stood in for on OVMF by the harness, the processor
// supplied through QEMU's gdb stub, the shipped images run unmodified, the
// report in the other engines' shape.
#include <algorithm>
#include <cmath>

#include "GdbRemote.h"
#include "ImageInstructions.h"
#include "OvmfDispatch.h"
#include "OvmfInput.h"
#include "OvmfReport.h"
#include "StateCache.h"
#include "dxesim/Cli.h"
#include "dxesim/Errors.h"
#include "dxesim/Numbers.h"
#include "dxesim/Report.h"
#include "engines/Engines.h"
#include "os/DefaultKernel.h"
#include "sim/DeviceRegisterPair.h"
#include "sim/ImagePaths.h"
#include "support/Hex.h"
#include "support/LinkMap.h"
#include "support/ScratchDir.h"

namespace dxesim {

namespace {

// A file the machine takes: it exists, is a regular file and fits in a FAT
// file on the ESP (below 4 GiB).
void CheckMachineFile(const std::filesystem::path &Path, const std::string &What) {
  // The error_code overload gives a missing path a status instead of throwing, so each case below
  // gets its own InputError. A path whose status cannot be read counts as not existing and ends in
  // the first message.
  std::error_code Error;
  const std::filesystem::file_status Status = std::filesystem::status(Path, Error);
  if (!std::filesystem::exists(Status)) throw InputError(Path.string() + ": no such " + What + " file");
  if (std::filesystem::is_directory(Status)) throw InputError(Path.string() + ": a directory, not a " + What + " file");
  if (!std::filesystem::is_regular_file(Status)) throw InputError(Path.string() + ": not a regular file (" + What + ")");
  // The bound is inclusive: 4294967295 bytes pass and 4294967296 do not. When the size cannot be
  // read, file_size returns the largest uintmax_t, which this comparison refuses as well.
  if (std::filesystem::file_size(Path, Error) > 0xFFFFFFFFull)
    throw InputError(Path.string() + ": larger than a FAT file on the ESP can be (4 GiB less one byte): the " + What);
}

// Without Options.Firmware the defaults of ovmf::Firmware stand untouched, and
// Options.FirmwareVars is not looked at.
ovmf::Firmware FirmwareFor(const BootOptions &Options) {
  ovmf::Firmware F;
  if (!Options.Firmware) return F;
  F.Code = *Options.Firmware;
  F.Smm = ovmf::NeedsSmm(F.Code);
  // The default variable store belongs with the default code, so it is dropped here. Given
  // firmware runs with the template named beside it, or with none.
  F.VarsTemplate.reset();
  if (Options.FirmwareVars) F.VarsTemplate = std::filesystem::path(*Options.FirmwareVars);
  // Both paths are wrapped as optionals so that one loop can check them and skip an absent
  // template.
  for (const auto &Path : {std::optional<std::filesystem::path>(F.Code), F.VarsTemplate}) {
    if (Path) CheckMachineFile(*Path, "firmware");
  }
  return F;
}

// The kernel (the scenario's or --kernel, else Debian's cloud kernel) and the
// project's initramfs for the boot after the timeline.
ovmf::OvmfBootRequest::OsFiles OsFilesFor(const OsSpec &Os) {
  // A kernel named by the scenario or the user is checked as input and fails with InputError. A
  // missing default kernel or initramfs is a fault of the installation, so it is a runtime_error.
  ovmf::OvmfBootRequest::OsFiles Files;
  if (Os.Kernel) {
    CheckMachineFile(*Os.Kernel, "kernel");
    Files.Kernel = *Os.Kernel;
  } else if (const auto Default = dwos::DefaultKernel()) {
    Files.Kernel = Default->string();
  } else {
    throw std::runtime_error("no kernel to boot: /boot holds no vmlinuz-*-cloud-amd64 (scripts/setup.sh installs "
                             "linux-image-cloud-amd64); --kernel FILE names another");
  }
  // The path is fixed when the project is built. It is tested here, while the request is still
  // being put together, so a build without the file stops before QEMU is started.
  Files.Initramfs = DXESIM_INITRAMFS;
  if (Files.Initramfs.empty() || !std::filesystem::is_regular_file(Files.Initramfs))
    throw std::runtime_error("this build has no initramfs for the operating system (busybox-static is missing)");
  return Files;
}

// QEMU's messages on one line.
std::string OneLine(const std::string &Messages) {
  // Each newline becomes "; " and the loop after it trims what that leaves at the end: "a\nb\n"
  // turns into "a; b; " and then "a; b". Messages made only of newlines end up empty and get the
  // fallback text.
  std::string Out;
  for (char C : Messages) Out += C == '\n' ? std::string("; ") : std::string(1, C);
  while (!Out.empty() && (Out.back() == ' ' || Out.back() == ';')) Out.pop_back();
  return Out.empty() ? "it gave no reason" : Out;
}

// Why the firmware never started the harness: the machine reset, the
// processor stayed still, or the limit passed.
std::string NeverReachedWhy(const ovmf::OvmfBootResult &Boot, const ovmf::OvmfBootRequest &Request) {
  // The order of the tests matters: a machine that ended itself is reported as such even if SpunAt
  // is set, and the 16-bit case must come before the general one, which would otherwise take it.
  const std::string After = " after " + std::to_string(std::lround(Boot.WallSeconds)) + " s";
  if (Boot.QemuEndedItself) return "the machine reset or switched itself off" + After;
  if (Boot.SpunAt && Boot.StayedInRealMode)
    return "its processor never left the 16-bit mode it starts in (the reset vector ran into no code of the "
           "firmware's)" + After;
  if (Boot.SpunAt) return "its processor stayed at " + support::Hex(*Boot.SpunAt) + " (a dead loop or an idle wait)" + After;
  // The earlier of the two limits is the one that ended the wait: with a Timeout of 20 s and a
  // ReachLimit of 60 s the message says 20 s.
  const auto Limit = std::chrono::duration_cast<std::chrono::seconds>(std::min(Request.Timeout, Request.ReachLimit));
  return "it had not started the harness within " + std::to_string(Limit.count()) + " s";
}

// A boot that never ran the driver: QEMU refused the machine, or the firmware
// never started the harness.
void CheckTheHarnessRan(const ovmf::OvmfBootResult &Boot, const ovmf::OvmfBootRequest &Request) {
  // Refusal is tested first, and the two failures carry different exit codes so that a caller can
  // tell them apart. Once the harness was reached this returns normally, however the boot ended,
  // and the outcome is left to the record.
  std::string Machine = Request.Firmware.Code.string();
  if (Request.Firmware.VarsTemplate) Machine += " with " + Request.Firmware.VarsTemplate->string();
  Machine += ", " + Request.Memory + " of memory";
  if (Boot.QemuRefused)
    throw BootFailure(kExitQemuRefused, "QEMU refused the machine (" + Machine + "): " + OneLine(Boot.QemuMessages));
  if (!Boot.NeverReachedHarness) return;
  throw BootFailure(kExitNeverReachedHarness, "the firmware never reached the harness (" + Machine + "): " +
                                                  NeverReachedWhy(Boot, Request) +
                                                  " (OVMF starts it within seconds): the firmware does not boot "
                                                  "this machine");
}

// Where the harness path resumes the machine saved as the harness starts,
// or why it boots from reset.
void ChooseStart(const BootOptions &Options, bool Dispatched, ovmf::OvmfBootRequest &Request) {
  // StateFolder answers with a folder or with the reason there is none. Exactly one of
  // Request.StateFolder and Request.WhyFromReset is assigned here, and --from-reset wins over the
  // other cases.
  const std::variant<std::filesystem::path, std::string> Folder = ovmf::StateFolder();
  if (Options.FromReset) {
    Request.WhyFromReset = "as --from-reset asks";
  } else if (Dispatched) {
    // A state saved as the harness starts would come too late here, since the firmware has run the
    // dispatched files by then.
    Request.WhyFromReset = "--dispatch dxe: our files are in the firmware, which runs them before any application";
  } else if (const auto *Path = std::get_if<std::filesystem::path>(&Folder)) {
    Request.StateFolder = *Path;
  } else {
    Request.WhyFromReset = std::get<std::string>(Folder);
  }
}

// Dispatch is null unless the driver goes in through the firmware. It then decides three things:
// the extra input records, the flash image to boot, and the start from reset.
ovmf::OvmfBootResult Boot(const BootOptions &Options, const PreparedScenario &Prepared, sim::Machine &Machine,
                          const DispatchPlan *Dispatch) {
  const sim::ImagePaths Paths = sim::ImagePaths::Shipped();
  ovmf::OvmfBootRequest Request;
  Request.Firmware = FirmwareFor(Options);
  Request.Harness = DXESIM_HARNESS_EFI;
  Request.Driver = Paths.Driver;
  Request.S3LibraryOnly = Paths.S3SaveLibOnly;
  // BuildHarnessInput calls this after the scenario's own records and before it closes the stream,
  // so the dispatch records count towards the size check too.
  const auto More = [&](ovmf::HarnessInputWriter &Out) {
    if (Dispatch != nullptr) AddDispatchRecords(*Dispatch, Out);
  };
  Request.Input = BuildHarnessInput(Prepared, support::LinkMapOf(Paths.Driver), More);
  if (Dispatch != nullptr) Request.Dispatch = {Dispatch->Flash.string(), DXESIM_BOOT_OPTION_EFI};
  Request.SupplyProcessor = !Options.QemuProcessor;
  // Memory and Timeout keep the request's own defaults unless an option replaces them.
  if (Options.Memory) Request.Memory = *Options.Memory;
  if (Options.TimeoutSeconds) Request.Timeout = std::chrono::seconds(*Options.TimeoutSeconds);
  if (Prepared.Spec.Os.Boot) Request.Os = OsFilesFor(Prepared.Spec.Os);
  ChooseStart(Options, Dispatch != nullptr, Request);
  // Errors of the supplied processor and of the gdb connection are rethrown as runtime_error, with
  // a prefix telling which part of the engine gave up.
  try {
    ovmf::OvmfBootResult Result = ovmf::BootOnOvmf(Request, Machine);
    CheckTheHarnessRan(Result, Request);
    return Result;
  } catch (const ovmf::InstructionError &E) {
    throw std::runtime_error(std::string("the OVMF engine cannot supply the processor: ") + E.what());
  } catch (const gdbremote::GdbError &E) {
    throw std::runtime_error(std::string("the OVMF engine lost QEMU's gdb stub: ") + E.what());
  }
}


}  // namespace

}  // namespace dxesim

namespace engines {

BootResult BootOnOvmfEngine(const EngineInfo &Engine, const BootRequest &Request) {
  using namespace dxesim;
  const BootOptions &Options = Request.Options;
  const PreparedScenario &Prepared = Request.Prepared;
  const sim::PlatformConfig Config = PlatformConfigFor(Prepared.Spec);
  // Machine must outlive Registers, which is attached to it before the boot. Declared in this
  // order, Registers is destroyed first.
  sim::Machine Machine(Config.Machine);
  sim::DeviceRegisterPair Registers(Config.DeviceRegisters);
  Registers.Attach(Machine);
  const std::string Firmware = Options.Firmware ? *Options.Firmware : std::string(ovmf::kDebianOvmfCode);
  std::optional<DispatchPlan> Dispatch;
  // Declared outside the if so that the directory outlives the boot and the record, both of which
  // use the plan whose files lie in it.
  std::optional<support::ScratchDir> Dir;  // the flash image with our files
  if (Options.DispatchDxe) {
    CheckDispatchTimeline(Prepared.Spec);
    Dir.emplace("dwdxe-dispatch");
    Dispatch = PlanDispatch(Prepared, Firmware, Options.DriverFfs, Dir->Path());
  }
  // The qualification is needed: the variable Boot is already in scope in its own initializer and
  // would hide the function of that name.
  const ovmf::OvmfBootResult Boot = dxesim::Boot(Options, Prepared, Machine, Dispatch ? &*Dispatch : nullptr);
  const sim::ImagePaths Paths = sim::ImagePaths::Shipped();
  const ImageMaps Maps{support::LinkMapOf(Paths.Driver), support::LinkMapOf(Paths.S3SaveLibOnly)};
  // The report inputs hold references to Engine, Prepared, Boot and Machine, so these must stay
  // alive until RecordOvmfBoot returns.
  BootResult Result{RecordOvmfBoot({Engine, Prepared, Boot, Machine, Firmware, Options.QemuProcessor,
                                    Dispatch ? &*Dispatch : nullptr, Options.Trace, Maps}),
                    {}};
  // Without a DSDT read after the boot, Result.DsdtAfter keeps its empty initial value.
  if (Boot.Log.DsdtAfter) Result.DsdtAfter = Boot.Log.DsdtAfter->Bytes;
  return Result;
}

}  // namespace engines
