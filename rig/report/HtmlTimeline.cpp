// What ran when: the timeline's steps side by side, each with its entry's
// status and its platform calls (a tick per call where the engine records
// them, failed ones marked), the machine stop or the fault where one ended
// the boot, and the instructions each phase of the driver executed. Tables
// give every number again.
#include <cmath>

#include <map>

#include "HtmlSections.h"
#include "HtmlText.h"
#include "MapAxis.h"
#include "support/Hex.h"

namespace report::html {

namespace {

using support::Hex;

// The drawing's rows from the top: step boxes from 24 to 86, call ticks from 104 down to about 138
// with a failed call's dot, phase bars from 150. The headings of the last two sit just above their
// rows, so moving one constant means checking the gap to the next.
constexpr double kTimelineLeft = 10, kTimelineWidth = 980, kStepY = 24, kStepHeight = 62, kCallY = 104, kPhaseY = 150;

// UEFI error codes have the top bit of the 64-bit status set and warnings do not, so
// 0x8000000000000002 fails and 2 does not. Results that are not a status never count as failed.
bool Failed(const TraceCallFacts &C) { return C.Result.Is == TraceResult::Kind::Status && (C.Result.Raw >> 63) != 0; }

// The trace calls of each step, where the steps' counts add up to the trace.
std::vector<std::vector<const TraceCallFacts *>> CallsByStep(const BootRecord &R) {
  // There are two levels of absence: no trace facts, or facts without a recorded trace. Both give
  // an empty list, as does a sum that does not match, so callers test for empty and no tick is
  // drawn under a step by guesswork.
  const TraceFacts *Trace = R.Trace.Get();
  if (Trace == nullptr || !*Trace) return {};
  uint64_t Sum = 0;
  for (const StepFacts &S : R.Timeline) Sum += S.PlatformCalls.value_or(0);
  if (Sum != (*Trace)->size()) return {};
  std::vector<std::vector<const TraceCallFacts *>> Out(R.Timeline.size());
  // Deals the trace out in order: with counts 3, none and 2, the first step gets calls 0 to 2, the
  // second none, the third 3 and 4. The pointers lead into R's trace, so the result must not
  // outlive R.
  size_t Next = 0;
  for (size_t I = 0; I < R.Timeline.size(); I++) {
    for (uint64_t N = 0; N < R.Timeline[I].PlatformCalls.value_or(0); N++) Out[I].push_back(&(**Trace)[Next++]);
  }
  return Out;
}

// Joins whatever the step recorded, so a stop or a fault follows the entry's result after a
// semicolon. The word "done" is for a step that ran and left nothing to tell.
std::string StepOutcomeText(const StepFacts &S) {
  if (!S.Ran) return "not run (the boot had ended)";
  std::string Out;
  if (S.LoadStatus) Out += "LoadImage refused: " + StatusText(*S.LoadStatus);
  if (S.Load) {
    Out += "entry " + (S.Load->EntryStatus ? "returned " + StatusText(*S.Load->EntryStatus) : std::string("did not return"));
    if (S.Load->Unloaded) Out += ", image unloaded";
  }
  if (S.MachineStopped) Out += std::string(Out.empty() ? "" : "; ") + "machine stopped with " + Hex(*S.MachineStopped, 8);
  if (S.DriverFaulted) Out += std::string(Out.empty() ? "" : "; ") + "the driver faulted";
  return Out.empty() ? "done" : Out;
}

// A stop is an octagon, a fault a triangle: both read without colour.
std::string EndMark(const StepFacts &S, double X, double Y) {
  // A step with both a stop and a fault shows only the stop.
  if (S.MachineStopped) {
    std::string Points;
    for (int I = 0; I < 8; I++) {
      // Starting at 22.5 degrees puts flat sides at top, bottom, left and right; the first corner
      // lies at X + 12.9, Y + 5.4.
      const double A = (I * 45 + 22.5) * 3.14159265358979 / 180;
      Points += Num(X + 14 * std::cos(A)) + "," + Num(Y + 14 * std::sin(A)) + " ";
    }
    return "<g class=\"end-mark\" data-kind=\"stop\"><polygon points=\"" + Points + "\" fill=\"#000\"/>" +
           SvgText(X, Y + 3, "STOP", "text-anchor=\"middle\" style=\"font-size:8px;font-weight:700;fill:#fff\"") + "<title>machine stopped with " +
           Hex(*S.MachineStopped, 8) + "</title></g>";
  }
  if (!S.DriverFaulted) return "";
  return "<g class=\"end-mark\" data-kind=\"fault\"><polygon points=\"" + Num(X) + "," + Num(Y - 11) + " " + Num(X + 12) + "," +
         Num(Y + 9) + " " + Num(X - 12) + "," + Num(Y + 9) + "\" fill=\"#000\"/>" +
         SvgText(X, Y + 6, "!", "text-anchor=\"middle\" font-weight=\"700\" style=\"fill:#fff\"") + "<title>the driver faulted</title></g>";
}

// Draws one step in its slot of width W; the 2 units left free on either side separate neighbours.
// A step that did not run is dashed and unfilled. The full outcome goes in the title, since the
// box has room only for a short status.
std::string StepBox(const StepFacts &S, size_t Index, double X, double W) {
  std::string Out = "<g class=\"step\" data-step=\"" + std::to_string(Index + 1) + "\"><rect x=\"" + Num(X + 2) + "\" y=\"" + Num(kStepY) +
                    "\" width=\"" + Num(W - 4) + "\" height=\"" + Num(kStepHeight) + "\" fill=\"" +
                    (S.Ran ? "#fff" : "none") + "\" stroke=\"#000\"" + (S.Ran ? "" : " stroke-dasharray=\"4 3\"") + "/>";
  Out += "<title>" + Escape(std::to_string(Index + 1) + ". " + StepActionText(S.Action) + ": " + StepOutcomeText(S)) + "</title>";
  Out += SvgText(X + 8, kStepY + 16, std::to_string(Index + 1) + ". " + StepActionText(S.Action), "font-weight=\"600\"");
  // Only the load's outcome goes here; a step that ran without a load leaves the line blank.
  std::string Second = !S.Ran ? "not run" : S.Load && S.Load->EntryStatus ? StatusText(*S.Load->EntryStatus) : S.Load ? "entry did not return" : "";
  Out += SvgText(X + 8, kStepY + 34, Second, "class=\"mono\"");
  if (S.PlatformCalls) Out += SvgText(X + 8, kStepY + 52, std::to_string(*S.PlatformCalls) + " platform calls");
  return Out + EndMark(S, X + W - 18, kStepY + 16) + "</g>\n";
}

// Spaces the calls evenly by order, not by time, each in the middle of its share: four calls in a
// width of 200 stand at 25, 75, 125 and 175. A nested call starts 6 lower and a failed one ends 8
// lower, so a tick can show both at once.
std::string CallTicks(const std::vector<const TraceCallFacts *> &Calls, double X, double W) {
  std::string Out;
  for (size_t I = 0; I < Calls.size(); I++) {
    const TraceCallFacts &C = *Calls[I];
    const double At = X + W * (double(I) + 0.5) / double(Calls.size());
    const double Top = kCallY + (C.Depth > 0 ? 6 : 0), Bottom = kCallY + 20 + (Failed(C) ? 8 : 0);
    Out += "<line class=\"call" + std::string(Failed(C) ? " failed" : "") + "\" x1=\"" + Num(At) + "\" y1=\"" + Num(Top) + "\" x2=\"" +
           Num(At) + "\" y2=\"" + Num(Bottom) + "\" stroke=\"#000\" stroke-width=\"" + (Failed(C) ? "2" : ".8") + "\"><title>" +
           Escape(std::to_string(C.Sequence) + " " + C.Call + " = " + TraceResultText(C.Result)) + "</title></line>";
    if (Failed(C)) Out += "<circle cx=\"" + Num(At) + "\" cy=\"" + Num(Bottom + 3) + "\" r=\"2.5\" fill=\"#000\"/>";
  }
  return Out + "\n";
}

std::string PhaseBars(const InstructionFacts &I) {
  std::vector<Wide> Bounds{0};
  // Running totals, with at least 1 per phase so that a phase of 0 instructions still has a span
  // of its own: 500, 0 and 1500 give bounds 0, 500, 501 and 2001.
  for (const PhaseFacts &P : I.Phases) Bounds.push_back(Bounds.back() + std::max<uint64_t>(P.Instructions, 1));
  const std::optional<MapAxis> Axis = MapAxis::Fit(Bounds, kTimelineLeft, kTimelineWidth);
  // Piece N is taken for phase N below, so any other number of pieces leaves the bars out;
  // PhaseTable still has the counts.
  if (!Axis || Axis->Pieces().size() != I.Phases.size()) return "";
  std::string Out = SvgText(kTimelineLeft, kPhaseY - 6, "instructions the image executed, per phase (" + std::string(Axis->Kind() == AxisKind::Linear ? "to scale" : "broken axis") + ")");
  for (size_t N = 0; N < I.Phases.size(); N++) {
    const AxisPiece &P = Axis->Pieces()[N];
    Out += "<rect x=\"" + Num(P.X0) + "\" y=\"" + Num(kPhaseY) + "\" width=\"" + Num(P.X1 - P.X0) + "\" height=\"22\" fill=\"url(#" +
           (N % 2 ? "fill-system" : "fill-nonexistent") + ")\" stroke=\"#000\"><title>" + Escape(I.Phases[N].Phase + ": " +
           std::to_string(I.Phases[N].Instructions) + " instructions") + "</title></rect>";
    const std::string Label = std::to_string(I.Phases[N].Instructions) + " " + I.Phases[N].Phase;
    // Reckons 6.5 units a character: a 10-character label needs a bar wider than 65. A bar too
    // narrow for its label gets the count alone if it is wider than 40, otherwise only its title.
    if (P.X1 - P.X0 > 6.5 * double(Label.size())) {
      Out += SvgText(P.X0 + 4, kPhaseY + 15, Label, "class=\"mono\" paint-order=\"stroke\" stroke=\"#fff\" stroke-width=\"3\"");
    } else if (P.X1 - P.X0 > 40) {
      Out += SvgText(P.X0 + 4, kPhaseY + 15, std::to_string(I.Phases[N].Instructions), "class=\"mono\" paint-order=\"stroke\" stroke=\"#fff\" stroke-width=\"3\"");
    }
  }
  return Out + "\n";
}

std::string TimelineFigure(const BootRecord &R) {
  const auto Calls = CallsByStep(R);
  const InstructionFacts *I = R.Instructions.Get();
  const bool Phases = I != nullptr && I->Counted && !I->Phases.empty();
  Drawing D{1000, Phases ? kPhaseY + 34 : kCallY + 40, "timeline", "The boot's timeline", "", "", ""};
  // The divisor is at least 1, so an empty timeline does not divide by zero.
  const double W = kTimelineWidth / double(std::max<size_t>(R.Timeline.size(), 1));
  for (size_t N = 0; N < R.Timeline.size(); N++) {
    D.Body += StepBox(R.Timeline[N], N, kTimelineLeft + N * W, W);
    // Calls, when not empty, has one entry per step, so N is a valid index.
    if (!Calls.empty()) D.Body += CallTicks(Calls[N], kTimelineLeft + N * W, W);
    D.Description += std::to_string(N + 1) + ". " + StepActionText(R.Timeline[N].Action) + ": " + StepOutcomeText(R.Timeline[N]) + ". ";
  }
  D.Body += SvgText(kTimelineLeft, 14, "steps, in order", "font-weight=\"600\"");
  if (!Calls.empty()) D.Body += SvgText(kTimelineLeft, kCallY - 4, "platform calls of each step (long tick and dot: failed; short: nested)");
  if (Phases) D.Body += PhaseBars(*I);
  D.Caption = "Each step of the timeline; an octagon marks the step the machine stopped in, a triangle the one the driver faulted in.";
  return Figure(D);
}

std::string StepTable(const BootRecord &R) {
  TableSpec T{"the steps", {"#", "action", "image handle", "outcome", "platform calls", "note"}, {}, {}, ""};
  for (size_t N = 0; N < R.Timeline.size(); N++) {
    const StepFacts &S = R.Timeline[N];
    T.Rows.push_back({{std::to_string(N + 1), true}, {StepActionText(S.Action)}, {S.Load ? Hex(S.Load->ImageHandle.Value) : "", true},
                      {StepOutcomeText(S)}, {S.PlatformCalls ? std::to_string(*S.PlatformCalls) : "-", true}, {S.Note.value_or("")}});
    // One mark per row, pushed in the same order as Rows.
    T.Marked.push_back(S.MachineStopped.has_value() || S.DriverFaulted);
  }
  return Table(T);
}

std::string PhaseTable(const BootRecord &R) {
  const InstructionFacts *I = R.Instructions.Get();
  if (I == nullptr) return NotShown("instruction counts", *R.Instructions.WhyNot());
  if (!I->Counted) return Para("Instructions are not counted on this engine.", "note");
  TableSpec T{"the driver's phases", {"phase", "instructions"}, {}, {}, ""};
  for (const PhaseFacts &P : I->Phases) T.Rows.push_back({{P.Phase}, {std::to_string(P.Instructions), true}});
  // The record's own total, not a sum made here.
  T.Rows.push_back({{"in all"}, {std::to_string(I->Total), true}});
  std::string Out = Table(T);
  for (const ImageFileFacts &F : I->Images) {
    Out += Para("image " + F.Path + ": " + (F.Bytes ? std::to_string(*F.Bytes) + " bytes" : std::string("size not known")));
  }
  return Out;
}

// Every platform call in order with its arguments, its result and its step.
std::string TraceTable(const BootRecord &R) {
  const TraceFacts *Trace = R.Trace.Get();
  if (Trace == nullptr) return NotShown("the platform calls", *R.Trace.WhyNot());
  if (!*Trace) return Para("The calls were not recorded for this boot (dxesim boot --trace records them).", "note");
  const auto Calls = CallsByStep(R);
  // Keyed by the call's sequence number; it stays empty when CallsByStep could not split the
  // trace, and the step column is then blank.
  std::map<uint64_t, size_t> StepOf;
  for (size_t N = 0; N < Calls.size(); N++) {
    for (const TraceCallFacts *C : Calls[N]) StepOf[C->Sequence] = N + 1;
  }
  TableSpec T{"platform calls, in order", {"#", "step", "call", "arguments", "result", ""}, {}, {}, "trace"};
  for (const TraceCallFacts &C : **Trace) {
    std::string Args;
    for (const TraceArgument &A : C.Arguments) {
      Args += (Args.empty() ? "" : ", ") + Hex(A.Value) + (A.Guid ? " (" + GuidName(*A.Guid) + ")" : "");
    }
    const std::string Flags = std::string(C.Injected ? "injected " : "") + (C.Unsupported ? "not modelled" : "");
    const auto Step = StepOf.find(C.Sequence);
    T.Rows.push_back({{std::to_string(C.Sequence), true}, {Step == StepOf.end() ? "" : std::to_string(Step->second), true},
                      {std::string(2 * C.Depth, ' ') + C.Call}, {Args}, {TraceResultText(C.Result)}, {Flags}});
    // An injected call is marked even when its result is a success.
    T.Marked.push_back(Failed(C) || C.Injected);
  }
  return Table(T);
}

}  // namespace

// PhaseTable and TraceTable each return a note when they have no table to show, so their headings
// never stand alone.
std::string TimelineSection(const BootRecord &R) {
  return TimelineFigure(R) + StepTable(R) + "<h3>The driver's phases</h3>\n" + PhaseTable(R) + "<h3>Platform calls</h3>\n" + TraceTable(R);
}

}  // namespace report::html
