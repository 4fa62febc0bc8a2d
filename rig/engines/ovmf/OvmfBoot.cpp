#include "OvmfBoot.h"

#include <fstream>

#include "ImageInstructions.h"
#include "ProcessorStub.h"
#include "support/PeImage.h"
#include "support/Files.h"
#include "support/ScratchDir.h"
#include "engines/ovmf/harness/HarnessInput.h"
#include "os/OsBoot.h"

namespace ovmf {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr milliseconds kPoll{20};
constexpr unsigned kTrapSignal = 5;

// Where an image's entry lies from its base.
uint32_t EntryRva(const std::string &Image) {
  std::ifstream In(Image, std::ios::binary);
  const std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const support::Result<support::PeImage> Pe = support::ParsePeImage(Bytes);
  if (!Pe) throw support::RunnerError(Image + ": " + Pe.Message());
  return Pe->EntryRva;
}

std::string WriteInput(const support::ScratchDir &Dir, const std::vector<uint8_t> &Bytes) {
  const std::string Path = (Dir.Path() / "harness.bin").string();
  if (!support::WriteFileBytes(Path, Bytes)) throw support::RunnerError(Path + ": cannot write the harness input");
  return Path;
}

// The processor of the machine, served stop by stop while QEMU runs.
class Run {
 public:
  Run(const OvmfBootRequest &R, ovmf::QemuSession &Session, sim::Machine &M, OvmfBootResult &Out)
      : Request(R), Session(Session), Gdb(*Session.GdbPort(), milliseconds(10000)), Stub(Gdb, M, !R.SupplyProcessor),
        Entries(Gdb), Out(Out) {
    Driver = FindProcessorInstructions(R.Driver);
    S3Library = FindProcessorInstructions(R.S3LibraryOnly);
    if (R.Dispatch) {
      DriverEntry = EntryRva(R.Driver);
      S3LibraryEntry = EntryRva(R.S3LibraryOnly);
    }
  }

  void Go() {
    const auto Deadline = Clock::now() + Request.Timeout;
    Gdb.Continue();
    while (!Ended()) {
      if (Clock::now() >= Deadline) {
        Out.TimedOut = true;
        break;
      }
    }
    Out.ProcessorStops = Stub.Served();
    Out.EntryReturns = Entries.Returns();
  }

 private:
  // Waits a moment for a stop and serves it, or holds new loads; true when
  // the boot has ended.
  bool Ended() {
    if (std::optional<gdbremote::Stop> S = Gdb.WaitForStop(kPoll)) return S->Exited || !Stopped(*S);
    HoldNewLoads();
    return false;
  }

  // Serves one stop; false when the boot has ended with it.
  bool Stopped(const gdbremote::Stop &S) {
    try {
      if (S.Signal != kTrapSignal || !(Stub.Serve() || ServeEntry())) {
        Out.Problems.push_back("the machine stopped with signal " + std::to_string(S.Signal) +
                               " outside the image's processor instructions");
      }
    } catch (const sim::MachineHalted &H) {
      Out.StoppedWith = H.StopCode;
      return ReportAfterStop();
    }
    Gdb.Continue();
    return true;
  }

  // A stop whose display has run its course ends the image's part of the boot
  // as on the simulated machine: the harness is entered in its place to
  // report what the boot left behind. False when the harness cannot be.
  bool ReportAfterStop() {
    const std::optional<uint64_t> Entry = StopReportEntry(Session.DebugconSoFar());
    if (!Entry) return false;
    Stub.RemoveAll();
    gdbremote::RegisterFile R = Gdb.ReadRegisters();
    // A fresh frame below the driver's, aligned as after a call.
    R.Set(gdbremote::Rsp, ((R.Get(gdbremote::Rsp) - 0x1000) & ~uint64_t{0xF}) - 8);
    R.Set(gdbremote::Rip, *Entry);
    Gdb.WriteRegisters(R);
    Gdb.Continue();
    return true;
  }

  bool ServeEntry() {
    return Entries.Serve([&] { return ParseHarnessLog(Session.DebugconSoFar()).Steps.size(); });
  }

  // Each image the harness announces waits, spinning, until it is released.
  void HoldNewLoads() {
    const std::vector<HarnessLoad> Loads = LoadsAnnounced(Session.DebugconSoFar(), Seen, &Seen);
    for (const HarnessLoad &L : Loads) {
      Gdb.Interrupt();
      std::optional<gdbremote::Stop> S = Gdb.WaitForStop(milliseconds(10000));
      if (!S || S->Exited) return;
      Stub.AddImage(L.Base, L.Driver ? Driver : S3Library);
      if (Request.Dispatch) Entries.Watch(L.Number, L.Base + (L.Driver ? DriverEntry : S3LibraryEntry));
      Gdb.WriteMemory(L.ReleaseFlag, {1});
      Gdb.Continue();
    }
  }

  const OvmfBootRequest &Request;
  ovmf::QemuSession &Session;
  gdbremote::GdbRemote Gdb;
  ProcessorStub Stub;
  EntryWatch Entries;
  OvmfBootResult &Out;
  std::vector<ProcessorInstruction> Driver, S3Library;
  uint32_t DriverEntry = 0, S3LibraryEntry = 0;
  size_t Seen = 0;
};

}  // namespace

OvmfBootResult BootOnOvmf(const OvmfBootRequest &Request, sim::Machine &Machine) {
  OvmfBootResult Out;
  const auto Start = Clock::now();
  support::ScratchDir Dir("dwdxe-harness");
  ovmf::QemuOptions Options;
  Options.Ovmf = Request.Firmware;
  Options.Memory = Request.Memory;
  if (Request.Dispatch) {
    Options.Ovmf.Code = Request.Dispatch->Flash;
    Options.Esp = {{ovmf::kRemovableBootPath, Request.Dispatch->BootOption}};
    // -nodefaults: no empty CD-ROM drive, whose failed boot option would be
    // a ready-to-boot of the boot manager's before ours.
    Options.ExtraArgs = {"-nodefaults", "-fw_cfg",
                         std::string("name=") + harness::kFwCfgInputName + ",file=" + WriteInput(Dir, Request.Input)};
  } else {
    Options.Esp = {{ovmf::kRemovableBootPath, Request.Harness},
                   {harness::kEspDriverPath, Request.Driver},
                   {harness::kEspS3LibPath, Request.S3LibraryOnly},
                   {harness::kEspInputPath, WriteInput(Dir, Request.Input)}};
  }
  if (Request.Os) {
    Options.Esp.push_back({dwos::kEspKernelPath, Request.Os->Kernel});
    Options.Esp.push_back({dwos::kEspInitrdPath, Request.Os->Initramfs});
    Options.CaptureSerial = true;
    Options.ExtraArgs.push_back("-no-reboot");  // a kernel panic ends QEMU (panic=-1)
  }
  Options.GdbStub = true;
  Options.GdbHoldAtStart = true;
  ovmf::QemuSession Session(Options);
  {
    Run R(Request, Session, Machine, Out);
    R.Go();
  }
  const ovmf::QemuResult Ended = Session.Wait(Out.StoppedWith || Out.TimedOut ? milliseconds(0) : milliseconds(10000));
  Out.WallSeconds = std::chrono::duration<double>(Clock::now() - Start).count();
  Out.Debugcon = Ended.Debugcon;
  Out.DebugExit = Ended.DebugExit;
  Out.QemuMessages = Ended.Stderr;
  Out.Serial = Ended.Serial;
  Out.Log = ParseHarnessLog(Out.Debugcon);
  for (const EntryReturn &E : Out.EntryReturns) {
    for (HarnessLoad &L : Out.Log.Loads) {
      if (L.Number == E.Load) L.EntryStatus = E.Status;
    }
  }
  return Out;
}

}  // namespace ovmf
