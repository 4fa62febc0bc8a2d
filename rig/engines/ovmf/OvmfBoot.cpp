#include "OvmfBoot.h"

#include <algorithm>

#include "ImageInstructions.h"
#include "Migration.h"
#include "OvmfSession.h"
#include "ProcessorStub.h"
#include "support/PeImage.h"
#include "support/Files.h"
#include "support/ScratchDir.h"
#include "engines/ovmf/harness/HarnessInput.h"
#include "os/OsBoot.h"

namespace ovmf {

namespace {

using Clock = SessionClock;
using std::chrono::milliseconds;
using StartKind = SessionPlan::Kind;
constexpr milliseconds kPoll{20};
// A resumed machine is in the harness at once; one whose harness has not
// begun by then did not come back from its state.
constexpr milliseconds kResumedReach{20000};
constexpr unsigned kTrapSignal = 5;
// Eight samples a second apart within 256 bytes, or three all in 16-bit real
// mode: OVMF's own boot is never that still before the harness (its longest
// waits, the decompression of its volumes and the PCI scan, run through
// kilobytes of code), and never in real mode after its first instructions.
constexpr size_t kSpinSamples = 8;
constexpr size_t kRealModeSamples = 3;
constexpr uint64_t kSpinSpan = 0x100;

// Where an image's entry lies from its base.
uint32_t EntryRva(const std::string &Image) {
  const std::optional<std::vector<uint8_t>> Bytes = support::ReadFileBytes(Image);
  if (!Bytes) throw support::RunnerError(Image + ": cannot read the image");
  const support::Result<support::PeImage> Pe = support::ParsePeImage(*Bytes);
  if (!Pe) throw support::RunnerError(Image + ": " + Pe.Message());
  return Pe->EntryRva;
}

std::string WriteInput(const support::ScratchDir &Dir, const std::vector<uint8_t> &Bytes) {
  const std::string Path = (Dir.Path() / "harness.bin").string();
  if (!support::WriteFileBytes(Path, Bytes)) throw support::RunnerError(Path + ": cannot write the harness input");
  return Path;
}

// When the harness must have begun (or, ToSave, be waiting for its input).
Clock::time_point ReachBy(const OvmfBootRequest &Request, const SessionPlan &Plan) {
  const Clock::time_point Limit = Clock::now() + (Plan.Is == StartKind::Resumed ? kResumedReach : Request.ReachLimit);
  return std::min(Plan.Deadline, Limit);
}

// The processor of the machine, served stop by stop while QEMU runs.
class Run {
 public:
  Run(const OvmfBootRequest &R, const SessionPlan &Plan, ovmf::QemuSession &Session, sim::Machine &M,
      OvmfBootResult &Out)
      : Request(R),
        Plan(Plan),
        Session(Session),
        Gdb(*Session.GdbPort(), milliseconds(10000), [&Session] { return Session.Running(); }),
        Stub(Gdb, M, !R.SupplyProcessor),
        Entries(Gdb),
        Out(Out) {
    Driver = FindProcessorInstructions(R.Driver);
    S3Library = FindProcessorInstructions(R.S3LibraryOnly);
    if (R.Dispatch) {
      DriverEntry = EntryRva(R.Driver);
      S3LibraryEntry = EntryRva(R.S3LibraryOnly);
    }
  }

  // Runs the session; true when it ended with the harness waiting for its
  // input (ToSave).
  bool Go() {
    const auto By = ReachBy(Request, Plan);
    Gdb.Continue();
    bool Waiting = false;
    while (!Gone && !Ended()) {
      const auto Now = Clock::now();
      const bool In = Reached(Now);
      if (In && Plan.Is == StartKind::ToSave) {
        Waiting = true;
        break;
      }
      if (!In && (Now >= By || (Plan.Is != StartKind::Resumed && Spinning(Now)))) {
        Out.NeverReachedHarness = true;
        break;
      }
      if (Now >= Plan.Deadline) {
        Out.TimedOut = true;
        break;
      }
    }
    Out.ProcessorStops = Stub.Served();
    Out.EntryReturns = Entries.Returns();
    return Waiting;
  }

 private:
  // Whether the harness has begun (its first record on the debug console;
  // ToSave, its line saying it waits), looked at every quarter of a second
  // until it has.
  bool Reached(Clock::time_point Now) {
    if (Began || Now < NextLook) return Began;
    NextLook = Now + milliseconds(250);
    const std::string Debugcon = Session.DebugconSoFar();
    Began = Plan.Is == StartKind::ToSave ? Debugcon.find(harness::kWaitingLine) != std::string::npos
                                    : ParseHarnessLog(Debugcon).Began;
    return Began;
  }

  // Before the harness begins, where the processor is, once a second: a
  // firmware whose processor stays within a few instructions for
  // kSpinSamples seconds (a dead loop after a failed check, an idle wait for
  // a key) does not go on to the harness. Nothing of ours is loaded yet, so
  // the only stop is the interrupt's.
  bool Spinning(Clock::time_point Now) {
    if (Now < NextSample) return false;
    NextSample = Now + milliseconds(1000);
    Gdb.Interrupt();
    const std::optional<gdbremote::Stop> S = Gdb.WaitForStop(milliseconds(5000));
    if (!S || S->Exited) {
      Gone = true;
      return false;
    }
    Rips.push_back(Gdb.ReadRegisters().Get(gdbremote::Rip));
    Gdb.Continue();
    if (Rips.size() > kSpinSamples) Rips.erase(Rips.begin());
    // Below 64 KiB the processor is still in the 16-bit mode it starts in,
    // which OVMF leaves within its first instructions.
    const bool RealMode = Rips.size() >= kRealModeSamples &&
                          std::all_of(Rips.end() - kRealModeSamples, Rips.end(), [](uint64_t Rip) { return Rip < 0x10000; });
    if (!RealMode && Rips.size() < kSpinSamples) return false;
    const auto [Low, High] = std::minmax_element(Rips.begin(), Rips.end());
    if (*High - *Low >= kSpinSpan && !RealMode) return false;
    Out.SpunAt = *Low;
    Out.StayedInRealMode = RealMode;
    return true;
  }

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
  const SessionPlan &Plan;
  ovmf::QemuSession &Session;
  gdbremote::GdbRemote Gdb;
  ProcessorStub Stub;
  EntryWatch Entries;
  OvmfBootResult &Out;
  std::vector<ProcessorInstruction> Driver, S3Library;
  uint32_t DriverEntry = 0, S3LibraryEntry = 0;
  size_t Seen = 0;
  bool Began = false;
  bool Gone = false;  // QEMU ended while the processor was looked at
  Clock::time_point NextSample;
  std::vector<uint64_t> Rips;
  Clock::time_point NextLook;
};

// Connects to the stub and runs the boot; a QEMU that ended before its stub
// answered refused the machine. True when the harness waits (ToSave).
bool RunBoot(const OvmfBootRequest &Request, const SessionPlan &Plan, ovmf::QemuSession &Session, sim::Machine &Machine,
             OvmfBootResult &Out) {
  std::optional<Run> R;
  try {
    R.emplace(Request, Plan, Session, Machine, Out);
  } catch (const gdbremote::GdbError &) {
    if (Session.Running()) throw;
    Out.QemuRefused = true;
    return false;
  }
  return R->Go();
}

// The machine the harness boots on, its files in Dir: the harness on the
// ESP, its input and the images in fw_cfg (--dispatch dxe: the firmware with
// our files, the boot option on the ESP, the input in fw_cfg).
ovmf::QemuOptions HarnessMachine(const OvmfBootRequest &Request, const support::ScratchDir &Dir) {
  ovmf::QemuOptions Options;
  Options.Ovmf = Request.Firmware;
  Options.Memory = Request.Memory;
  const std::string Input = WriteInput(Dir, Request.Input);
  if (Request.Dispatch) {
    Options.Ovmf.Code = Request.Dispatch->Flash;
    Options.Esp = {{ovmf::kRemovableBootPath, Request.Dispatch->BootOption}};
    Options.FwCfg = {{harness::kFwCfgInputName, Input}};
    // -nodefaults: no empty CD-ROM drive, whose failed boot option would be
    // a ready-to-boot of the boot manager's before ours.
    Options.ExtraArgs = {"-nodefaults"};
  } else {
    Options.Esp = {{ovmf::kRemovableBootPath, Request.Harness}};
    Options.FwCfg = {{harness::kFwCfgInputName, Input},
                     {harness::kFwCfgDriverName, Request.Driver},
                     {harness::kFwCfgS3LibName, Request.S3LibraryOnly}};
  }
  if (Request.Os) {
    Options.Esp.push_back({dwos::kEspKernelPath, Request.Os->Kernel});
    Options.Esp.push_back({dwos::kEspInitrdPath, Request.Os->Initramfs});
    Options.CaptureSerial = true;
  }
  // A firmware that resets before the harness, or a kernel panic (panic=-1), ends QEMU.
  Options.ExtraArgs.push_back("-no-reboot");
  Options.GdbStub = true;
  Options.GdbHoldAtStart = true;
  return Options;
}

// Resumed: the state loaded before the gdb stub is attached. False when it
// was not: QEMU refused the machine (Out says so), or would not load the
// state (Why).
bool LoadState(ovmf::QemuSession &Session, const SavedState &State, OvmfBootResult &Out, std::string &Why) {
  std::optional<qmp::QmpClient> Qmp;
  try {
    Qmp.emplace(Session.QmpSocket(), milliseconds(10000), [&Session] { return Session.Running(); });
  } catch (const qmp::QmpError &) {
    if (Session.Running()) throw;
    Out.QemuRefused = true;
    return false;
  }
  try {
    LoadMachine(*Qmp, State.Stream.Get());
    return true;
  } catch (const qmp::QmpError &E) {
    const ovmf::QemuResult Ended = Session.Wait(milliseconds(2000));
    Why = Ended.Stderr.empty() ? E.what() : Ended.Stderr;
    while (!Why.empty() && Why.back() == '\n') Why.pop_back();
    return false;
  }
}

// What QEMU and the harness left, once the session has ended.
void TakeRecord(ovmf::QemuSession &Session, bool Cut, OvmfBootResult &Out) {
  const ovmf::QemuResult Ended = Session.Wait(Cut ? milliseconds(0) : milliseconds(10000));
  Out.Qemu = Ended.Qemu;
  Out.QemuEndedItself = !Ended.TimedOut;
  Out.Debugcon = Ended.Debugcon;
  Out.DebugExit = Ended.DebugExit;
  Out.QemuMessages = Ended.Stderr;
  Out.Serial = Ended.Serial;
  Out.Log = ParseHarnessLog(Out.Debugcon);
  Out.NeverReachedHarness = !Out.QemuRefused && !Out.Log.Began;
  for (const EntryReturn &E : Out.EntryReturns) {
    for (HarnessLoad &L : Out.Log.Loads) {
      if (L.Number == E.Load) L.EntryStatus = E.Status;
    }
  }
}

// One QEMU session: started, (loaded,) run, (saved,) ended, its record taken.
SessionEnd BootSession(const ovmf::QemuOptions &Options, const OvmfBootRequest &Request, sim::Machine &Machine,
                       const SessionPlan &Plan, OvmfBootResult &Out) {
  ovmf::QemuSession Session(Options);
  SessionEnd End;
  std::string Why;
  if (Plan.State != nullptr && !LoadState(Session, *Plan.State, Out, Why)) {
    if (!Out.QemuRefused) End.NotLoaded = "QEMU would not load it: " + Why;
    TakeRecord(Session, true, Out);
    return End;
  }
  End.Saved = RunBoot(Request, Plan, Session, Machine, Out);
  if (End.Saved) Plan.Save(Session);
  TakeRecord(Session, Out.StoppedWith || Out.TimedOut || Out.NeverReachedHarness, Out);
  if (Plan.Is == StartKind::Resumed && !Out.QemuRefused && !Out.Log.Began)
    End.NotLoaded = "the machine resumed from it did not come back to the harness";
  return End;
}

}  // namespace

SessionEnd BootSessions(const ovmf::QemuOptions &Options, const OvmfBootRequest &Request, sim::Machine &Machine,
                        const SessionPlan &Plan, OvmfBootResult &Out) {
  // The stub's port is free when chosen, but another program may take it
  // before QEMU binds it: QEMU then refuses, and a fresh port is tried.
  for (int Attempt = 1;; Attempt++) {
    Out = OvmfBootResult{};
    const SessionEnd End = BootSession(Options, Request, Machine, Plan, Out);
    const bool PortTaken = Out.QemuRefused && Out.QemuMessages.find("Failed to find an available port") != std::string::npos;
    if (!PortTaken || Attempt == 3) return End;
  }
}

OvmfBootResult BootOnOvmf(const OvmfBootRequest &Request, sim::Machine &Machine) {
  const auto Start = Clock::now();
  support::ScratchDir Dir("dwdxe-harness");
  const ovmf::QemuOptions Options = HarnessMachine(Request, Dir);
  OvmfBootResult Out;
  if (Request.StateFolder && !Request.Dispatch) {
    Out = BootFromState(Options, Request, Machine, Dir);
  } else {
    BootSessions(Options, Request, Machine, {StartKind::FromReset, Start + Request.Timeout, nullptr, {}}, Out);
    if (!Request.WhyFromReset.empty()) Out.Start.Note = Request.WhyFromReset;
  }
  Out.WallSeconds = std::chrono::duration<double>(Clock::now() - Start).count();
  return Out;
}

}  // namespace ovmf
