// The report as text: one section per effect of the driver, in the order a
// firmware engineer reads a boot.
#include "ReportText.h"

#include <charconv>
#include <sstream>

#include "ReportNames.h"
#include "dxesim/Numbers.h"
#include "dxesim/StopCodeNames.h"
#include "sim/GuidUtil.h"

namespace report {

namespace {

using dxesim::Hex;
using dxesim::StatusName;
using Text = std::ostringstream;

// Without a precision, to_chars writes the shortest digits that read back as the same double,
// which fit in 32 characters. A whole number gets ".0" so it still reads as a measured time: 12
// becomes "12.0", 12.5 stays as it is, and a form with an exponent is left alone.
std::string Seconds(double Value) {
  char Digits[32];
  const auto End = std::to_chars(Digits, Digits + sizeof Digits, Value).ptr;
  std::string Out(Digits, End);
  if (Out.find_first_of(".e") == std::string::npos) Out += ".0";
  return Out;
}
// Form runs only when there is a value, so the lambdas passed in never have to handle an absent
// one. Its result is converted to std::string so that both branches have one type.
template <class T, class F>
std::string OrDash(const std::optional<T> &Value, F &&Form) {
  return Value ? std::string(Form(*Value)) : "-";
}

void Heading(Text &Out, const std::string &Title) { Out << "\n== " << Title << " ==\n"; }

// A section the engine may leave unshown: its text, or that it is not filled.
template <class T, class F>
void Section(Text &Out, const BootRecord &R, const Shown<T> &Facts, const char *Title, F Render) {
  // Get gives null when the engine did not fill the section. That is different from a filled
  // section with nothing in it, for which the renderer prints its own wording, such as "none". The
  // renderer also writes its own heading, so Title is used only in the unfilled case and has to be
  // kept equal to the renderer's heading by hand.
  if (const T *Shown = Facts.Get()) {
    Render(Out, *Shown);
    return;
  }
  Heading(Out, Title);
  Out << "not filled on the " << R.Scenario.Engine << " engine\n";
}

// Called only from the last branch of HowItEnded, once completed, faulted and stopped are ruled
// out. The final std::get relies on that and throws for any of those endings. The elapsed time is
// added to a timeout only if real firmware facts exist.
std::string UnendedText(const BootRecord &R) {
  const Ending &How = R.Outcome.How;
  if (const auto *T = std::get_if<ending::TimedOut>(&How)) {
    return T->Detail + (R.RealFirmware ? " after " + Seconds(R.RealFirmware->WallSeconds) + " s" : "");
  }
  if (const auto *H = std::get_if<ending::HarnessGaveUp>(&How)) return "the harness gave up: " + H->Detail;
  return std::get<ending::NotReported>(How).Detail;
}

// Leaves the line open: Outcome appends the driver entry results to the same line and ends it.
void HowItEnded(Text &Out, const BootRecord &R) {
  const Ending &How = R.Outcome.How;
  if (std::holds_alternative<ending::Completed>(How)) {
    Out << "boot completed";
  } else if (const auto *Fault = std::get_if<ending::DriverFaulted>(&How)) {
    const DriverFaultFacts &F = Fault->Fault;
    Out << "the driver FAULTED: " << F.Access << (F.Touched ? " of " + Hex(F.Touched->Value) : "") << " at " << F.Where
        << " in the " << F.Phase;
  } else if (const auto *Stop = std::get_if<ending::MachineStopped>(&How)) {
    // The meaning is optional because the machine can stop with a code the driver does not define.
    // The code itself is printed either way, padded to 8 digits.
    Out << "the driver STOPPED THE MACHINE with stop code " << Hex(Stop->StopCode, 8) << ": "
        << dxesim::StopCodeMeaning(Stop->StopCode).value_or("not a stop code of this driver");
  } else {
    Out << "the boot DID NOT END: " << UnendedText(R);
  }
}

void Outcome(Text &Out, const BootRecord &R) {
  Out << "dxesim: " << R.Scenario.Source << " on the " << R.Scenario.Engine << " engine\n";
  HowItEnded(Out, R);
  const std::vector<DriverEntry> &Entries = R.Outcome.DriverEntries;
  // A single load needs no number. With several, each result carries its load number, as in ";
  // driver entries: load 1 ...; load 2 ...;". With no load at all, nothing is added.
  if (Entries.size() == 1) {
    Out << "; driver entry returned " << EntryText(Entries[0].Returned);
  } else if (Entries.size() > 1) {
    Out << "; driver entries:";
    for (const DriverEntry &E : Entries) Out << " load " << E.Load << " " << EntryText(E.Returned) << ";";
  }
  Out << "\n";
  // The fault details are indented lines of their own, so they have to wait until the summary line
  // has been ended above.
  if (const auto *Fault = std::get_if<ending::DriverFaulted>(&R.Outcome.How)) {
    Out << "  " << Fault->Fault.Detail << "\n";
    if (Fault->Fault.Source) Out << "  source " << *Fault->Fault.Source << "\n";
    if (Fault->Fault.Code) Out << "  code " << *Fault->Fault.Code << "\n";
  }
}

// Needs the whole record as well as its own facts, because the ready-to-boot notifications are a
// separate member with its own filled or unfilled state. If they are unfilled, they are left out
// without a remark.
void Path(Text &Out, const BootRecord &R, const PathFacts &P) {
  Heading(Out, "Path");
  Out << (P.Register ? "register" : "table") << " path: " << P.Reason << "\n";
  if (const std::vector<std::string> *Notify = R.ReadyToBootNotify.Get()) {
    for (const std::string &N : *Notify) Out << "ready-to-boot notification registered: " << N << "\n";
  }
}

void Timeline(Text &Out, const std::vector<StepFacts> &Steps) {
  Heading(Out, "Timeline");
  // Steps that did not run are numbered too, so a number is the step's position in the timeline
  // and not a count of the steps run.
  size_t Index = 1;
  for (const StepFacts &S : Steps) {
    Out << "  " << Index++ << ". " << StepActionText(S.Action);
    if (S.Note) Out << " (" << *S.Note << ")";
    // A step that did not run has no results to print, so its line ends here with the reason.
    // Without a recorded reason the boot is taken to have ended before the step.
    if (!S.Ran) {
      Out << ": not run (" << S.NotRunBecause.value_or("the boot had ended") << ")\n";
      continue;
    }
    // The additions below are independent of each other. One load step can show its entry result,
    // an unload, a call count and a machine stop on the same line, in this order.
    if (S.Load) {
      Out << ": image handle " << Hex(S.Load->ImageHandle.Value) << ", entry "
          << (S.Load->EntryStatus ? "returned " + StatusName(S.Load->EntryStatus->Value) : "did not return");
      if (S.Load->Unloaded) Out << ", image unloaded";
    }
    if (S.PlatformCalls) Out << " (" << *S.PlatformCalls << " platform calls)";
    if (S.MachineStopped) Out << "; machine stopped with " << Hex(*S.MachineStopped, 8);
    if (S.DriverFaulted) Out << "; the driver faulted";
    Out << "\n";
  }
}

void Heap(Text &Out, const HeapBufferListFacts &H) {
  Heading(Out, "Heap buffer list");
  if (!H.Installed) {
    Out << "no heap buffer list protocol is installed\n";
    return;
  }
  Out << "protocol at " << OrDash(H.Protocol, [](Address A) { return Hex(A.Value); }) << " (" << H.Instances
      << " instance(s)), version " << OrDash(H.Version, [](uint64_t V) { return std::to_string(V); }) << ", "
      << H.Buffers.size() << " buffer(s)\n";
  // Buffers are listed before any walk error, so the entries gathered before the walk stopped
  // remain visible.
  for (const HeapBufferFacts &B : H.Buffers) {
    // The unsigned conversion makes Lifetime print as a number; a byte-sized integer would go to
    // the stream as a character. The same is done for Locked and Closed in S3Record.
    Out << "  handle " << Hex(B.Handle, 4) << "  size " << Hex(B.Size) << "  lifetime " << unsigned(B.Lifetime) << "  "
        << (B.MemoryType ? PoolTypeText(*B.MemoryType) : std::string("?")) << "  data at " << Hex(B.Data.Value)
        << (B.SignatureOk ? "" : "  (bad signature)") << "\n";
  }
  if (H.Error) Out << "  list walk stopped: " << *H.Error << "\n";
}

void WindowTable(Text &Out, const std::vector<WindowTableFacts> &Tables) {
  Heading(Out, "Window table");
  if (Tables.empty()) Out << "no driver image was loaded\n";
  for (const WindowTableFacts &T : Tables) {
    Out << "driver load " << T.Load << ": ";
    // Each load has its own filled or unfilled state, so one unreadable table does not hide those
    // of other loads. WhyNot is dereferenced only when Get gave null.
    const LiveWindowTable *Live = T.Table.Get();
    if (Live == nullptr) {
      Out << *T.Table.WhyNot() << "\n";
      continue;
    }
    Out << "live entries " << Live->Count << "\n";
    for (size_t Index = 0; Index < Live->Entries.size(); Index++) {
      const WindowEntryFacts &E = Live->Entries[Index];
      // The letter follows from the position alone: index 0 is A and any later index is B. A third
      // entry would need a letter of its own.
      Out << "  entry " << Index << " (window " << (Index == 0 ? "A" : "B") << "): base " << Hex(E.Base) << "  length "
          << Hex(E.Length) << "  GCD type " << Hex(E.GcdType) << "  attributes " << Hex(E.Attributes) << "\n";
    }
  }
}

void Descriptors(Text &Out, const char *When, const std::vector<DescriptorFacts> &List) {
  Out << "    " << When << ":\n";
  for (const DescriptorFacts &D : List) {
    Out << "      " << Hex(D.Base) << " +" << Hex(D.Length) << "  " << GcdTypeName(D.Type) << "  attributes "
        << AttributeText(D.Attributes) << "  capabilities " << Hex(D.Capabilities) << "  owner " << OwnerText(D.By) << "\n";
  }
}

// Shows the same address range before and after the driver's change, so that a split, a new type
// or a new owner can be seen by comparing the two lists.
void Gcd(Text &Out, const std::vector<GcdWindowFacts> &Windows) {
  Heading(Out, "GCD memory space around the windows");
  if (Windows.empty()) Out << "the driver added no memory space\n";
  for (const GcdWindowFacts &W : Windows) {
    Out << "  window " << Hex(W.Base) << " +" << Hex(W.Length) << "\n";
    Descriptors(Out, "before", W.Before);
    Descriptors(Out, "after", W.After);
  }
}

// Separates a name that is missing ("not found") from one that was found but has no value ("?").
// The second still shows its encoding and offset.
std::string NameText(const std::optional<NameObject> &N) {
  if (!N) return "not found";
  return (N->Value ? Hex(*N->Value) : "?") + " (" + N->Encoding + " at " + Hex(N->Offset) + ")";
}

// The live firmware's table the names were appended to on the ovmf engine.
void FirmwareDsdt(Text &Out, const FirmwareDsdtFacts &F) {
  Out << "  from OVMF's DSDT at " << Hex(F.At.Value) << ", length " << Hex(F.Length)
      << (F.InstalledIsItWithTheNames ? "" : " (the installed table differs from it with the names!)")
      << "; the scenario's copy (the host and image engines' DSDT) "
      << (F.ScenarioCopyMatches ? "matches it" : "differs from it") << "\n";
}

void Dsdt(Text &Out, const DsdtFacts &Facts) {
  Heading(Out, "DSDT");
  // An empty value here means the platform has no DSDT. An engine that could not tell is handled
  // earlier by Section, which never calls this function in that case.
  if (!Facts) {
    Out << "the platform has no DSDT\n";
    return;
  }
  const DsdtTableFacts &D = *Facts;
  Out << D.Source << " at " << Hex(D.At.Value) << ", length " << Hex(D.Length) << ", " << D.BytesChanged
      << " byte(s) changed; checksum " << (D.ChecksumOkBefore ? "valid" : "not valid") << " before, "
      << (D.ChecksumOkAfter ? "valid" : "not valid") << " after\n";
  if (D.Firmware) FirmwareDsdt(Out, *D.Firmware);
  for (const DsdtNameFacts &N : D.Names) {
    Out << "  " << N.Name << "  before " << NameText(N.Before) << "  ->  after " << NameText(N.After)
        << (N.Changed ? "" : "  (unchanged)") << "\n";
  }
  for (const std::string &W : D.Warnings) Out << "  warning: " << W << "\n";
  // These are kept apart from D.Warnings in the record but printed with the same label, so a
  // reader of the report sees one list.
  if (D.PublishedWarnings) {
    for (const std::string &W : *D.PublishedWarnings) Out << "  warning: " << W << "\n";
  }
}

// The record and the table are looked at separately: a missing record does not hide the table. A
// missing table ends the function, as only table facts follow.
void S3Record(Text &Out, const S3Facts &S) {
  for (const PcdFacts &P : S.Pcds) Out << "  " << P.Name << " = " << OrDash(P.Value, [](uint64_t V) { return Hex(V); }) << "\n";
  if (!S.Record) {
    Out << "  no shared private record\n";
  } else {
    const S3RecordFacts &R = *S.Record;
    Out << "  record at " << Hex(R.At.Value) << " (" << MemoryText(R.Memory) << "): Locked " << unsigned(R.Locked)
        << ", Closed " << unsigned(R.Closed) << ", Table " << Hex(R.Table.Value) << "\n";
  }
  if (!S.Table) {
    Out << "  no table\n";
    return;
  }
  const S3TableFacts &T = *S.Table;
  Out << "  table at " << Hex(T.At.Value) << " (" << MemoryText(T.Memory) << ")";
  // Without a header the line still gives the table's address and the state of its memory. The two
  // markers are optional within the header and print "-" on their own.
  if (const auto &H = T.Header) {
    Out << ": Signature " << Hex(H->Signature, 8) << ", Version " << H->Version << ", TableSize " << Hex(H->TableSize)
        << ", NextOffset " << Hex(H->NextOffset) << ", boundary marker "
        << OrDash(H->BoundaryMarker, [](uint32_t M) { return Hex(M, 8); }) << ", end marker "
        << OrDash(H->EndMarker, [](uint16_t M) { return Hex(M, 4); });
  }
  Out << "\n";
}

void SmmMessage(Text &Out, const SmmMessageFacts &M) {
  Out << "  SMM message: buffer " << Hex(M.Buffer.Value) << ", size "
      << OrDash(M.Size, [](uint64_t S) { return std::to_string(S); });
  // The body is optional; the buffer address before it and the Communicate status after it are
  // printed in either case.
  if (const auto &B = M.Body) {
    Out << ", header " << sim::GuidText(B->HeaderGuid) << (B->HeaderIsS3Handler ? " (S3 save handler)" : "")
        << ", MessageLength " << B->MessageLength << ", Command " << B->Command << ", PrivateData "
        << Hex(B->PrivateData.Value);
  }
  Out << ", Communicate returned " << StatusName(M.Result.Value) << "\n";
}

// What the receiver found; "-" for what it did not read.
void SmmReceipt(Text &Out, const SmmReceiptFacts &F) {
  const s3receiver::CloseReceipt &R = F.Found;
  // Decides which fields count as read. With PoolChecked set, all of them are shown, and a dead
  // record or table is marked "(not live)". Without it, the live flags decide: PrivateDataLive
  // true and TableLive false prints Locked, Closed and the table address, but "-" for Signature,
  // TableSize and NextOffset. The end and boundary markers ignore both flags and follow their own
  // Present.
  const bool Record = F.PoolChecked || R.PrivateDataLive, Table = F.PoolChecked || R.TableLive;
  // Both arguments are evaluated before the call, so the text is built even when "-" is printed.
  // That is harmless for plain numbers already copied into the receipt.
  const auto Read = [](bool Was, const std::string &Value) { return Was ? Value : std::string("-"); };
  Out << "  SMM receiver found: record " << Hex(R.PrivateData) << (F.PoolChecked && !R.PrivateDataLive ? " (not live)" : "")
      << " Locked " << Read(Record, std::to_string(R.Locked)) << " Closed " << Read(Record, std::to_string(R.Closed))
      << ", table " << Read(Record, Hex(R.Table)) << (F.PoolChecked && !R.TableLive ? " (not live)" : "") << " Signature "
      << Read(Table, Hex(R.Signature, 8)) << " TableSize " << Read(Table, Hex(R.TableSize)) << " NextOffset "
      << Read(Table, Hex(R.NextOffset)) << " end marker " << (R.EndMarker.Present ? Hex(R.EndMarker.Value, 4) : "-")
      << " boundary marker " << (R.BoundaryMarker.Present ? Hex(R.BoundaryMarker.Value, 8) : "-") << "\n";
}

void S3(Text &Out, const S3Facts &S) {
  Heading(Out, "S3 save table");
  S3Record(Out, S);
  for (const SmmMessageFacts &M : S.Messages) SmmMessage(Out, M);
  for (const SmmReceiptFacts &R : S.Receipts) SmmReceipt(Out, R);
  if (S.Messages.empty()) Out << "  no SMM message was sent\n";
}

void Events(Text &Out, const std::vector<EventFacts> &Events) {
  Heading(Out, "Events the images created");
  if (Events.empty()) Out << "none\n";
  for (const EventFacts &E : Events) {
    Out << "  " << E.Notify << " at TPL " << E.Tpl;
    if (E.Group) Out << ", group " << GuidName(*E.Group);
    // An event that was never signalled gets no count, so a line without "signalled" means zero.
    if (E.Signalled != 0) Out << ", signalled " << E.Signalled << (E.Signalled == 1 ? " time" : " times");
    Out << (E.Closed ? ", closed" : ", open") << "\n";
  }
}

void Messages(Text &Out, const std::vector<MessageFacts> &Messages) {
  Heading(Out, "Debug messages");
  if (Messages.empty()) Out << "none\n";
  for (const MessageFacts &M : Messages) {
    std::string Line = M.Text;
    // The loop ends each line itself, so one trailing newline of the message is removed to avoid a
    // blank line. Only one goes: a message ending in two keeps the first. The empty check must
    // come first, as back() on an empty string is undefined.
    if (!Line.empty() && Line.back() == '\n') Line.pop_back();
    Out << "  [" << (M.During ? StepActionText(*M.During) : "") << "] " << Line << "\n";
  }
}

void PostCodes(Text &Out, const std::vector<PostCodeFacts> &Codes) {
  Heading(Out, "POST-code ports 0x80 / 0xE0");
  if (Codes.empty()) Out << "no writes\n";
  for (const PostCodeFacts &C : Codes) {
    // Four bits make one hexadecimal digit, so Width / 4 pads the value to the size of the write:
    // a Width of 8 gives 2 digits and 16 gives 4.
    Out << "  port " << Hex(C.Port, 2) << " <- " << Hex(C.Value, static_cast<int>(C.Width / 4)) << "  " << C.Meaning << "\n";
  }
}

void Faults(Text &Out, const BootRecord &R) {
  Heading(Out, "Faults recorded against the driver");
  // Holds pointers into the record, which outlives this call. Gathering first lets "none" be
  // decided over all three sources together. The order is service misuse, machine faults, then
  // unmodelled calls.
  std::vector<const FaultFacts *> All;
  const PlatformFaults *Platform = R.ServiceFaults.Get();
  // Service faults may be unfilled while machine faults are always a plain list, so the latter are
  // printed without depending on the former.
  if (Platform != nullptr) for (const FaultFacts &F : Platform->Misuse) All.push_back(&F);
  for (const FaultFacts &F : R.MachineFaults) All.push_back(&F);
  if (Platform != nullptr) for (const FaultFacts &F : Platform->Unmodelled) All.push_back(&F);
  if (All.empty()) Out << "none\n";
  for (const FaultFacts *F : All) Out << "  " << F->Service << ": " << F->Message << "\n";
}

void Instructions(Text &Out, const InstructionFacts &I) {
  Heading(Out, "Instructions executed by the image");
  // Checked before the totals, so that an engine that does not count prints a remark and not a
  // misleading zero.
  if (!I.Counted) {
    Out << "not counted on the host engine (run with --engine image)\n";
    return;
  }
  for (const PhaseFacts &Phase : I.Phases) Out << "  " << Phase.Instructions << "  " << Phase.Phase << "\n";
  Out << "  " << I.Total << "  in all\n";
  for (const ImageFileFacts &Image : I.Images) {
    Out << "  image " << Image.Path << ": " << OrDash(Image.Bytes, [](uint64_t B) { return std::to_string(B); }) << " bytes\n";
  }
}

void Trace(Text &Out, const std::vector<TraceCallFacts> &Calls) {
  Heading(Out, "Platform calls");
  for (const TraceCallFacts &C : Calls) {
    // Two spaces for each level of Depth show nesting: a call at depth 2 is indented by four more
    // than one at depth 0. The sequence number stays in front of the indent.
    Out << "  " << C.Sequence << " " << std::string(2 * C.Depth, ' ') << C.Call << "(";
    for (size_t Index = 0; Index < C.Arguments.size(); Index++) {
      const TraceArgument &A = C.Arguments[Index];
      // An argument recognised as a GUID is shown by name with "&", since the call received a
      // pointer to it. Others are shown as raw hexadecimal values.
      Out << (Index == 0 ? "" : ", ") << (A.Guid ? "&" + GuidName(*A.Guid) : Hex(A.Value));
    }
    Out << ") = " << TraceResultText(C.Result) << (C.Injected ? " [injected]" : "") << (C.Unsupported ? " [not modelled]" : "");
    if (C.Phase) Out << "  {" << *C.Phase << (C.Site ? ", from " + *C.Site : "") << "}";
    Out << "\n";
  }
}

// --dispatch dxe: how one of our files came to run, or why not.
void DispatchedFile(Text &Out, const char *Name, const DispatchedFileFacts &F, const DispatchFacts &D) {
  Out << "  " << Name << ": file " << F.File << " in " << D.Volume << ", depex " << F.Depex << "\n";
  // The lines for a file that never ran carry the reason and the failed depex terms. The place,
  // volume and entry status below describe only a file that was dispatched.
  if (!F.Dispatched) {
    Out << "    NOT dispatched" << (F.Why ? ": " + *F.Why : std::string()) << "\n";
    for (const std::string &T : F.FailedTerms) Out << "      " << T << "\n";
    return;
  }
  Out << "    dispatched by " << D.By << " as " << F.FilePath << " on " << F.Volume << ", " << F.Place
      << (F.BeforeBootManager ? ", before the boot manager" : ", after the end of DXE") << "; entry " << EntryText(F.EntryStatus)
      << "\n";
}

void Dispatch(Text &Out, const DispatchFacts &D) {
  DispatchedFile(Out, "driver", D.Driver, D);
  if (D.S3LibraryOnly) DispatchedFile(Out, "s3_library_only", *D.S3LibraryOnly, D);
  Out << "  ready-to-lock: " << (D.Lock.Came ? D.Lock.By : std::string("never came")) << "\n";
  // One line for each recorded load, with BEFORE in capitals because the lock then came while that
  // load's entry had not yet returned.
  for (const auto &[Load, After] : D.Lock.AfterEntryOfLoad)
    Out << "    " << (After ? "after" : "BEFORE") << " the entry of load " << Load << " returned\n";
  Out << "  ready-to-boot: " << D.Boot.By << "\n";
  for (const std::string &B : D.Boot.SignalledFor) Out << "    ready-to-boot signalled for " << B << "\n";
  // Must stay after the lock and boot lines, since it ends the function. The firmware's order is
  // printed only when it differs from the timeline's.
  if (D.SameOrderAsTimeline) return;
  Out << "  the firmware's order of the steps:";
  for (StepAction A : D.FirmwareOrder) Out << " " << StepActionText(A) << ";";
  Out << "\n";
}

// The engine that ran on real firmware: what it took, what it could not.
void Engine(Text &Out, const RealFirmwareFacts &E, const std::vector<NotFilledFacts> &NotFilled) {
  Heading(Out, "Real firmware");
  Out << "firmware " << E.Firmware << ", " << Seconds(E.WallSeconds) << " s of QEMU, " << E.ProcessorStopsServed
      << " processor instructions supplied through the gdb stub\n";
  Out << "  the machine " << MachineStartText(E.MachineStart) << "\n";
  if (E.HarnessError) Out << "  the harness gave up: " << *E.HarnessError << "\n";
  if (E.TimedOut) Out << "  the boot TIMED OUT and QEMU was ended\n";
  for (const std::string &F : E.FirmwareFacts) Out << "  " << F << "\n";
  if (E.Dispatch) Dispatch(Out, *E.Dispatch);
  // Lists the sections real firmware left unfilled, with the reason; in their own places Section
  // gives only the engine's name.
  for (const NotFilledFacts &N : NotFilled) Out << "  not shown by real firmware: " << N.Section << " (" << N.Reason << ")\n";
  for (const NotTakenFacts &N : E.NotTaken) Out << "  scenario part not taken: " << N.Part << " (" << N.Reason << ")\n";
  for (const std::string &P : E.Problems) Out << "  problem: " << P << "\n";
}

}  // namespace

// The order of these calls is the order of the report. Parts wrapped in Section may be unfilled by
// the engine, while those called directly take plain members of the record. The lambda for Path
// passes the whole record along, which Section does not hand to a renderer.
std::string ReportText(const BootRecord &R) {
  Text Out;
  Outcome(Out, R);
  Section(Out, R, R.Path, "Path", [&](Text &O, const PathFacts &P) { Path(O, R, P); });
  Timeline(Out, R.Timeline);
  Section(Out, R, R.HeapBufferList, "Heap buffer list", Heap);
  Section(Out, R, R.WindowTable, "Window table", WindowTable);
  Section(Out, R, R.GcdWindows, "GCD memory space around the windows", Gcd);
  Section(Out, R, R.Dsdt, "DSDT", Dsdt);
  Section(Out, R, R.S3, "S3 save table", S3);
  Section(Out, R, R.Events, "Events the images created", Events);
  Messages(Out, R.DebugMessages);
  PostCodes(Out, R.PostCodes);
  Faults(Out, R);
  Section(Out, R, R.Instructions, "Instructions executed by the image", Instructions);
  if (R.RealFirmware) Engine(Out, *R.RealFirmware, R.NotFilled);
  if (R.OperatingSystem) Out << OsText(*R.OperatingSystem);
  // Two conditions: the engine filled the trace, and the filled value is not empty. If either
  // fails, nothing is printed, not even a heading, unlike the parts that go through Section.
  if (const TraceFacts *T = R.Trace.Get(); T != nullptr && *T) Trace(Out, **T);
  return Out.str();
}

}  // namespace report
