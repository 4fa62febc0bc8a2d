// Events and TPLs: creation rules, group notification order, the TPL a notify
// runs at and where it runs, signal/raise/restore, close.
#include "Library/UefiBootServicesTableLib.h"
#include "Notes.h"
#include "binding/Status.h"

namespace probe {
namespace {

const EFI_GUID kProbeGroup = {0x7a1c0f52, 0x3d0e, 0x4b8e, {0x9a, 0x51, 0x2f, 0x6c, 0x11, 0x0d, 0xe3, 0x44}};
// The UEFI group signalled when boot services end. TypeJoinsGroup uses it to reach an event that
// was created by type and not by GUID.
const EFI_GUID kExitBootServicesGroup = {0x27abf055, 0xb1b8, 0x4c26, {0x80, 0x48, 0x74, 0x8f, 0x37, 0xba, 0xa2, 0xdf}};

// Each tag is the context of the event that carries it. The flag and the event field are off here;
// Close sets the flag to have a notify close its own event, and SignalInsideNotify supplies an
// event to signal from within.
NotifyTag TagA = {"A", false, NULL, NULL}, TagB = {"B", false, NULL, NULL}, TagC = {"C", false, NULL, NULL},
          TagS = {"S", false, NULL, NULL}, TagX = {"X", false, NULL, NULL}, TagY = {"Y", false, NULL, NULL},
          TagZ = {"Z", false, NULL, NULL};

// Drops the creation status: a failed creation shows as a NULL event. Without a group,
// CreateEventEx behaves like CreateEvent.
EFI_EVENT Signalling(EFI_TPL Tpl, NotifyTag *Tag, const EFI_GUID *Group = NULL) {
  EFI_EVENT Event = NULL;
  gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, Tpl, RecordNotify, Tag, Group, &Event);
  return Event;
}

// Skips NULL, so cases can pass one to four events, including one whose creation failed.
void CloseAll(EFI_EVENT A, EFI_EVENT B = NULL, EFI_EVENT C = NULL, EFI_EVENT D = NULL) {
  EFI_EVENT All[] = {A, B, C, D};
  for (EFI_EVENT E : All) {
    if (E != NULL) gBS->CloseEvent(E);
  }
}

// An event type and the suffix its fact is reported under.
struct TypeCase {
  UINT32 Type;
  const char *Name;
};
// Mixes valid types with combinations the specification rules out, such as wait and signal
// together, so both kinds of answer are recorded.
const TypeCase kTypes[] = {
    {0, "0"},
    {EVT_TIMER, "timer"},
    {EVT_NOTIFY_WAIT, "notify_wait"},
    {EVT_NOTIFY_SIGNAL, "notify_signal"},
    {EVT_TIMER | EVT_NOTIFY_WAIT, "timer_notify_wait"},
    {EVT_TIMER | EVT_NOTIFY_SIGNAL, "timer_notify_signal"},
    {EVT_SIGNAL_EXIT_BOOT_SERVICES, "exit_boot_services"},
    {EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, "virtual_address_change"},
    {EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL, "wait_and_signal"},
    {EVT_RUNTIME | EVT_NOTIFY_SIGNAL, "runtime_notify_signal"},
    {0x00000001, "0x1"},
    {EVT_TIMER | EVT_RUNTIME, "timer_runtime"},
};

// TPL, function and context are the same for each type, so a differing status comes from the type
// alone.
void CreateTypes() {
  for (const TypeCase &C : kTypes) {
    EFI_EVENT Event = NULL;
    const EFI_STATUS Status = gBS->CreateEvent(C.Type, TPL_CALLBACK, RecordNotify, &TagX, &Event);
    Emit(Text().Add("event.create.type.").Add(C.Name), Text().Status(Status));
    if (Status == status::kSuccess) gBS->CloseEvent(Event);
  }
}

void CreateArguments() {
  StatusFact("event.create.null_event", gBS->CreateEvent(0, TPL_CALLBACK, NULL, NULL, NULL));
  EFI_EVENT Event = NULL;
  StatusFact("event.create.notify_without_function",
             gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NULL, NULL, &Event));
  // Notify functions must run above TPL_APPLICATION and below TPL_HIGH_LEVEL. The list takes both
  // limits, the two usual levels between them, and 9, which lies between CALLBACK (8) and NOTIFY
  // (16) and has no name.
  const EFI_TPL Tpls[] = {TPL_APPLICATION, TPL_CALLBACK, TPL_NOTIFY, TPL_HIGH_LEVEL, 9};
  for (EFI_TPL Tpl : Tpls) {
    Event = NULL;
    const EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, Tpl, RecordNotify, &TagX, &Event);
    Emit(Text().Add("event.create.notify_tpl").Index(Tpl), Text().Status(Status));
    if (Status == status::kSuccess) gBS->CloseEvent(Event);
  }
  Event = NULL;
  // An event without a notify type needs neither function nor level, so 0 is passed for the TPL.
  StatusFact("event.create.plain_type_without_function_or_tpl", gBS->CreateEvent(0, 0, NULL, NULL, &Event));
  if (Event != NULL) gBS->CloseEvent(Event);
}

// These two types already stand for a group of their own; here each is given a second, explicit
// group.
void CreateExGroups() {
  const UINT32 Types[] = {EVT_SIGNAL_EXIT_BOOT_SERVICES, EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE};
  const char *Names[] = {"exit_boot_services", "virtual_address_change"};
  for (int I = 0; I < 2; I++) {
    EFI_EVENT Event = NULL;
    const EFI_STATUS Status = gBS->CreateEventEx(Types[I], TPL_CALLBACK, RecordNotify, &TagX, &kProbeGroup, &Event);
    Emit(Text().Add("event.create_ex.group_with_type.").Add(Names[I]), Text().Status(Status));
    if (Status == status::kSuccess) gBS->CloseEvent(Event);
  }
}

// Members A (CALLBACK, oldest), B (NOTIFY), C (CALLBACK), then S (CALLBACK)
// is signalled from TPL_APPLICATION.
void GroupOrder() {
  ResetNotes();
  // Declarators are initialised from left to right, so the events are created in the order A, B,
  // C, S. The recorded order depends on this.
  EFI_EVENT A = Signalling(TPL_CALLBACK, &TagA, &kProbeGroup), B = Signalling(TPL_NOTIFY, &TagB, &kProbeGroup),
            C = Signalling(TPL_CALLBACK, &TagC, &kProbeGroup), S = Signalling(TPL_CALLBACK, &TagS, &kProbeGroup);
  StatusFact("event.group.signal", gBS->SignalEvent(S));
  Emit("event.group.order_and_tpl", Notes());
  ResetNotes();
  // Signals through the oldest member this time, which shows whether the order depends on who
  // signals.
  gBS->SignalEvent(A);
  Emit("event.group.again_order_and_tpl", Notes());
  CloseAll(A, B, C, S);
}

// A closed member no longer takes part; a member without a notify is not
// signalled with the group.
void GroupMembership() {
  EFI_EVENT A = Signalling(TPL_CALLBACK, &TagA, &kProbeGroup), B = Signalling(TPL_CALLBACK, &TagB, &kProbeGroup);
  EFI_EVENT Plain = NULL;
  // Type 0 has no notify, so CheckEvent is the way to see whether the group's signal reached this
  // member.
  gBS->CreateEventEx(0, 0, NULL, NULL, &kProbeGroup, &Plain);
  gBS->CloseEvent(A);
  // A was closed before the notes are cleared and B is signalled, so an A in the notes would mean
  // that a closed member still ran.
  ResetNotes();
  gBS->SignalEvent(B);
  Emit("event.group.after_member_closed.order_and_tpl", Notes());
  StatusFact("event.group.plain_member.check", gBS->CheckEvent(Plain));
  CloseAll(B, Plain);
}

void SignalTwice() {
  EFI_EVENT X = Signalling(TPL_CALLBACK, &TagX);
  ResetNotes();
  // At NOTIFY a CALLBACK notify cannot run, so the second signal meets an event whose notify is
  // still pending.
  const EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  gBS->SignalEvent(X);
  gBS->SignalEvent(X);
  // Counted while still raised; RestoreTPL may run the pending notify and change the count.
  const UINTN Before = NoteCount();
  gBS->RestoreTPL(Old);
  DecFact("event.signal.twice_pending.notifies_before_restore", Before);
  DecFact("event.signal.twice_pending.notifies_after_restore", NoteCount());
  // The same two signals without raising: each notify can run before the next signal arrives, so
  // the two counts can differ.
  ResetNotes();
  gBS->SignalEvent(X);
  gBS->SignalEvent(X);
  DecFact("event.signal.twice_at_application.notifies", NoteCount());
  CloseAll(X);
  StatusFact("event.signal.null", gBS->SignalEvent(NULL));
}

// RaiseTPL returns the level that RestoreTPL needs. The current level is read once while raised
// and once after the restore.
void RaiseRestore() {
  const EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  DecFact("event.tpl.raise_returns_previous", Old);
  DecFact("event.tpl.current_after_raise", CurrentTpl());
  gBS->RestoreTPL(Old);
  DecFact("event.tpl.current_after_restore", CurrentTpl());
}

// Queued at NOTIFY, both wait for RestoreTPL, which runs the higher first;
// from CALLBACK a NOTIFY notify runs inside SignalEvent.
void QueuedNotifies() {
  EFI_EVENT X = Signalling(TPL_CALLBACK, &TagX), Y = Signalling(TPL_NOTIFY, &TagY);
  ResetNotes();
  const EFI_TPL Raised = gBS->RaiseTPL(TPL_NOTIFY);
  // The lower level is signalled first, so an order of Y before X comes from the levels and not
  // from the order of signalling.
  gBS->SignalEvent(X);
  gBS->SignalEvent(Y);
  DecFact("event.tpl.queued_at_notify.notifies_before_restore", NoteCount());
  gBS->RestoreTPL(Raised);
  Emit("event.tpl.queued_at_notify.order_and_tpl", Notes());
  ResetNotes();
  const EFI_TPL AtCallback = gBS->RaiseTPL(TPL_CALLBACK);
  gBS->SignalEvent(Y);
  DecFact("event.tpl.higher_notify_from_callback.notifies_inside_signal", NoteCount());
  // Y's notes are still in the record, so this baseline is subtracted to count what signalling X
  // adds.
  const UINTN AfterY = NoteCount();
  gBS->SignalEvent(X);
  DecFact("event.tpl.same_tpl_from_callback.notifies_inside_signal", NoteCount() - AfterY);
  // X has the same level as the running code and has to wait for this restore before its notify
  // can run.
  gBS->RestoreTPL(AtCallback);
  Emit("event.tpl.from_callback.order_and_tpl", Notes());
  CloseAll(X, Y);
}

// A CALLBACK notify signals a NOTIFY event: that one runs inside it.
void SignalInsideNotify() {
  EFI_EVENT Z = Signalling(TPL_NOTIFY, &TagZ);
  // The tag lives on this stack frame, so the event using it must be closed before the function
  // returns, as CloseAll does.
  NotifyTag Outer = {"X", false, Z, NULL};
  EFI_EVENT X = Signalling(TPL_CALLBACK, &Outer);
  ResetNotes();
  gBS->SignalEvent(X);
  Emit("event.signal.inside_notify.order_and_tpl", Notes());
  CloseAll(X, Z);
}

void Close() {
  EFI_EVENT X = Signalling(TPL_CALLBACK, &TagX);
  ResetNotes();
  const EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  gBS->SignalEvent(X);
  // X is closed while its notify is queued. The count after the restore tells whether closing also
  // took the notify off the queue.
  StatusFact("event.close.pending", gBS->CloseEvent(X));
  gBS->RestoreTPL(Old);
  DecFact("event.close.pending.notifies_after_restore", NoteCount());
  NotifyTag SelfClosing = {"X", true, NULL, NULL};
  // The flag in the tag makes the notify close this event while it runs. Self is therefore not
  // closed again here, and the status comes from LastSelfCloseStatus.
  EFI_EVENT Self = Signalling(TPL_CALLBACK, &SelfClosing);
  ResetNotes();
  gBS->SignalEvent(Self);
  StatusFact("event.close.inside_own_notify", LastSelfCloseStatus());
  StatusFact("event.close.null", gBS->CloseEvent(NULL));
  if (OnRealFirmware()) {
    // The core frees a closed event: touching it again is a use after free.
    Unprobed("event.close.twice");
    Unprobed("event.signal.closed");
    return;
  }
  // X was closed above with its notify pending, so both calls pass a stale handle.
  StatusFact("event.close.twice", gBS->CloseEvent(X));
  StatusFact("event.signal.closed", gBS->SignalEvent(X));
}

// The core hands a closed event's memory out again: the next event may get
// the closed one's handle. TPL_NOTIFY keeps every other allocation away.
void HandleReuse() {
  EFI_EVENT First = NULL, Second = NULL;
  const EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  gBS->CreateEvent(0, 0, NULL, NULL, &First);
  gBS->CloseEvent(First);
  gBS->CreateEvent(0, 0, NULL, NULL, &Second);
  gBS->RestoreTPL(Old);
  // Compares the handle values without using First, which is closed already. Second is the one
  // left to close.
  YesNoFact("event.close.handle_given_again", Second == First);
  gBS->CloseEvent(Second);
}

void Check() {
  EFI_EVENT Plain = NULL;
  gBS->CreateEvent(0, 0, NULL, NULL, &Plain);
  // A successful CheckEvent also clears the signal. The three calls ask before the signal, after
  // it, and once more after the check that consumed it.
  StatusFact("event.check.unsignalled", gBS->CheckEvent(Plain));
  gBS->SignalEvent(Plain);
  StatusFact("event.check.signalled", gBS->CheckEvent(Plain));
  StatusFact("event.check.after_check", gBS->CheckEvent(Plain));
  EFI_EVENT X = Signalling(TPL_CALLBACK, &TagX);
  // Waiting and checking are not defined for EVT_NOTIFY_SIGNAL events, so this records how the
  // call is refused.
  StatusFact("event.check.notify_signal_type", gBS->CheckEvent(X));
  CloseAll(Plain, X);
}

// The type EVT_SIGNAL_EXIT_BOOT_SERVICES joins its group. Signalling that
// group on real firmware would run every driver's exit-boot-services notify.
void TypeJoinsGroup() {
  if (OnRealFirmware()) {
    Unprobed("event.group.exit_boot_services_type_joins_group");
    return;
  }
  EFI_EVENT Member = NULL;
  // Member is given no GUID, while Signaller names the group outright. An A in the notes next to S
  // means that the type alone made Member part of the group.
  gBS->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, RecordNotify, &TagA, &Member);
  EFI_EVENT Signaller = Signalling(TPL_CALLBACK, &TagS, &kExitBootServicesGroup);
  ResetNotes();
  gBS->SignalEvent(Signaller);
  Emit("event.group.exit_boot_services_type_joins_group", Notes());
  CloseAll(Member, Signaller);
}

const ProbeCase kCases[] = {
    {"create.types", CreateTypes},   {"create.arguments", CreateArguments}, {"create_ex.groups", CreateExGroups},
    {"group.order", GroupOrder},     {"group.membership", GroupMembership},     {"signal.twice", SignalTwice},         {"tpl.raise_restore", RaiseRestore},
    {"tpl.queued", QueuedNotifies},
    {"signal.inside", SignalInsideNotify}, {"close", Close},                 {"close.reuse", HandleReuse},
    {"check", Check},                {"group.type_joins", TypeJoinsGroup},
};

}  // namespace

PROBE_AREA(kEventArea, "event", kCases);

}  // namespace probe
