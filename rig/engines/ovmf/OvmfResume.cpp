// The harness path from a saved machine: the same machine booted from reset
// once, with the placeholder in each fw_cfg file, saved as the harness waits
// for its input; every boot after it loads that state with the real files in
// fw_cfg and goes on from the harness's first record. A state that does not
// bring the harness back is made again at once; twice, and the boot is made
// from reset.
#include "Migration.h"
#include "OvmfSession.h"
#include "engines/ovmf/harness/HarnessInput.h"
#include "support/Files.h"

namespace ovmf {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using StartKind = SessionPlan::Kind;

fs::path WritePlaceholder(const support::ScratchDir &Dir) {
  const fs::path Path = Dir.Path() / "placeholder.bin";
  const auto *Bytes = reinterpret_cast<const uint8_t *>(&harness::kPlaceholder);
  if (!support::WriteFileBytes(Path, {Bytes, sizeof harness::kPlaceholder}))
    throw support::RunnerError(Path.string() + ": cannot write the harness's placeholder input");
  return Path;
}

// The machine to save: the same fw_cfg names (the directory's keys stay
// where the real files will find them), the placeholder in each.
QemuOptions ForSaving(QemuOptions Options, const fs::path &Placeholder) {
  for (FwCfgFile &F : Options.FwCfg) F.HostFile = Placeholder;
  return Options;
}

void CopyInto(const fs::path &From, const fs::path &To) {
  std::error_code Error;
  fs::copy_file(From, To, fs::copy_options::overwrite_existing, Error);
  if (Error) throw support::RunnerError("cannot copy " + From.string() + " to " + To.string() + ": " + Error.message());
}

// The session's machine, its harness waiting, saved into Making with its
// disks as the stopped machine left them; then QEMU is asked to end.
void SaveInto(QemuSession &Session, const support::ScratchDir &Making) {
  qmp::QmpClient Qmp(Session.QmpSocket(), milliseconds(10000), [&Session] { return Session.Running(); });
  SaveMachine(Qmp, StateCache::StreamIn(Making));
  CopyInto(Session.FlashFile(), StateCache::FlashIn(Making));
  CopyInto(Session.EspFile(), StateCache::EspIn(Making));
  try {
    Qmp.Execute("quit");
  } catch (const qmp::QmpError &) {
    // QEMU may end before it answers
  }
}

// One boot of the state's machine from reset to the harness, stored in the
// cache. False when it did not get there: Out is then that boot's result.
bool MakeState(const QemuOptions &Saving, const OvmfBootRequest &Request, sim::Machine &Machine,
               const StateCache &Cache, SessionClock::time_point Deadline, OvmfBootResult &Out) {
  const support::ScratchDir Making = Cache.Making();
  const SessionPlan Plan{StartKind::ToSave, Deadline, nullptr, [&Making](QemuSession &S) { SaveInto(S, Making); }};
  if (!BootSessions(Saving, Request, Machine, Plan, Out).Saved) return false;
  Cache.Store(Making);
  return true;
}

// The state to resume, found or (Remake, or none usable there) made under
// the key's lock; empty when the boot to make it did not reach the harness.
std::optional<SavedState> StateToResume(const QemuOptions &Saving, const OvmfBootRequest &Request,
                                        sim::Machine &Machine, const StateCache &Cache, bool Remake,
                                        SessionClock::time_point Deadline, OvmfBootResult &Out) {
  const StateCache::Lock Held = Cache.Hold();
  auto Found = Remake ? decltype(Cache.Find()){} : Cache.Find();
  if (auto *State = std::get_if<SavedState>(&Found)) return std::move(*State);
  if (const auto *Problem = std::get_if<std::string>(&Found))
    Out.Start.Note = "the saved state there was could not be used (" + *Problem + "): this boot made it again";
  const std::optional<std::string> Note = Out.Start.Note;
  if (!MakeState(Saving, Request, Machine, Cache, Deadline, Out)) return std::nullopt;
  Out.Start = {true, std::nullopt, true, Note};
  auto Made = Cache.Find();
  if (auto *State = std::get_if<SavedState>(&Made)) return std::move(*State);
  throw qmp::QmpError("the machine state this boot saved cannot be found again");
}

// A boot from reset in place of the saved state's, saying why.
OvmfBootResult FromReset(const QemuOptions &Options, const OvmfBootRequest &Request, sim::Machine &Machine,
                         SessionClock::time_point Deadline, const std::string &Why) {
  OvmfBootResult Out;
  BootSessions(Options, Request, Machine, {StartKind::FromReset, Deadline, nullptr, {}}, Out);
  Out.Start.Note = Why;
  return Out;
}

// Resumes the state (made first where needed), twice at the most.
std::optional<OvmfBootResult> Resume(QemuOptions Options, const QemuOptions &Saving, const OvmfBootRequest &Request,
                                     sim::Machine &Machine, const StateCache &Cache, SessionClock::time_point Deadline,
                                     std::string &NotResumed) {
  OvmfBootResult Out;
  for (int Attempt = 0; Attempt < 2; Attempt++) {
    if (Attempt > 0) Out.Start.Note = NotResumed;
    std::optional<SavedState> State = StateToResume(Saving, Request, Machine, Cache, Attempt > 0, Deadline, Out);
    if (!State) return Out;
    MachineStart Start = Out.Start;
    Start.Resumed = true;
    Start.StateMade = State->Made;
    Options.Incoming = true;
    Options.Disks = SavedDisks{State->Flash.Path(), State->Esp.Path()};
    const SessionEnd End = BootSessions(Options, Request, Machine, {StartKind::Resumed, Deadline, &*State, {}}, Out);
    Out.Start = Start;
    if (!End.NotLoaded) return Out;
    NotResumed = "the saved state made " + State->Made + " would not resume (" + *End.NotLoaded + "): this boot made it again";
  }
  NotResumed += ", and that one would not resume either: booted from reset";
  return std::nullopt;
}

}  // namespace

OvmfBootResult BootFromState(const QemuOptions &Real, const OvmfBootRequest &Request, sim::Machine &Machine,
                             const support::ScratchDir &Dir) {
  const auto Deadline = SessionClock::now() + Request.Timeout;
  QemuOptions Options = Real;
  Options.Qmp = true;
  const QemuOptions Saving = ForSaving(Options, WritePlaceholder(Dir));
  std::string Why;
  try {
    const StateCache Cache(*Request.StateFolder, MachineKey(Saving, Dir.Path()));
    if (std::optional<OvmfBootResult> Out = Resume(Options, Saving, Request, Machine, Cache, Deadline, Why)) return *Out;
  } catch (const support::RunnerError &E) {
    Why = std::string("the saved machine state could not be used: ") + E.what();
  } catch (const qmp::QmpError &E) {
    Why = std::string("the saved machine state could not be used: ") + E.what();
  }
  return FromReset(Real, Request, Machine, Deadline, Why);
}

}  // namespace ovmf
