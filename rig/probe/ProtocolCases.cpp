// The protocol database: install, locate, handle lookups, registrations and
// their notifications. Every GUID here is the probe's own.
#include "Library/UefiBootServicesTableLib.h"
#include "Notes.h"
#include "binding/Status.h"

namespace probe {
namespace {

// The GUIDs differ only in their last byte. Keeping one per purpose stops cases from disturbing
// each other: an install of kOrdered does not signal a registration for kNotified, and no case may
// install kNeverInstalled.
const EFI_GUID kFirst = {0x1d3b5e70, 0x8c21, 0x4f0a, {0xb4, 0x1e, 0x7e, 0x52, 0x90, 0x33, 0xa1, 0x01}};
const EFI_GUID kSecond = {0x1d3b5e70, 0x8c21, 0x4f0a, {0xb4, 0x1e, 0x7e, 0x52, 0x90, 0x33, 0xa1, 0x02}};
const EFI_GUID kNotified = {0x1d3b5e70, 0x8c21, 0x4f0a, {0xb4, 0x1e, 0x7e, 0x52, 0x90, 0x33, 0xa1, 0x03}};
const EFI_GUID kOrdered = {0x1d3b5e70, 0x8c21, 0x4f0a, {0xb4, 0x1e, 0x7e, 0x52, 0x90, 0x33, 0xa1, 0x05}};
const EFI_GUID kNeverInstalled = {0x1d3b5e70, 0x8c21, 0x4f0a, {0xb4, 0x1e, 0x7e, 0x52, 0x90, 0x33, 0xa1, 0x04}};

// Only the addresses matter, as Which turns them into letters. The last element, "D", is not
// installed anywhere: lookups start with it in the output pointer, so "D" afterwards means the
// service left the pointer alone and "null" means it cleared it.
UINT64 mInterfaces[4];
EFI_HANDLE mLate = NULL;
NotifyTag mWalkTag = {"N", false, NULL, NULL};
const char *const kInterfaceNames[] = {"A", "B", "C", "D"};

// Which of the probe's interfaces a pointer is.
const char *Which(VOID *Interface) {
  for (int I = 0; I < 4; I++) {
    if (Interface == &mInterfaces[I]) return kInterfaceNames[I];
  }
  return Interface == NULL ? "null" : "other";
}

// Nothing installed here is removed. kFirst stays on Handle with interface A and on Another with
// B, and the later cases look it up.
void Install() {
  EFI_HANDLE Handle = NULL;
  StatusFact("protocol.install.null_handle_pointer",
             gBS->InstallProtocolInterface(NULL, &kFirst, EFI_NATIVE_INTERFACE, &mInterfaces[0]));
  StatusFact("protocol.install.null_guid",
             gBS->InstallProtocolInterface(&Handle, NULL, EFI_NATIVE_INTERFACE, &mInterfaces[0]));
  StatusFact("protocol.install.not_native",
             gBS->InstallProtocolInterface(&Handle, &kFirst, static_cast<EFI_INTERFACE_TYPE>(1), &mInterfaces[0]));
  StatusFact("protocol.install.new_handle",
             gBS->InstallProtocolInterface(&Handle, &kFirst, EFI_NATIVE_INTERFACE, &mInterfaces[0]));
  YesNoFact("protocol.install.new_handle.written", Handle != NULL);
  // Handle is no longer NULL, so this call addresses the existing handle instead of asking for a
  // new one.
  StatusFact("protocol.install.same_protocol_same_handle",
             gBS->InstallProtocolInterface(&Handle, &kFirst, EFI_NATIVE_INTERFACE, &mInterfaces[1]));
  // This gives Handle a protocol whose interface is NULL, so the lookup below can tell a found
  // NULL from an untouched pointer.
  StatusFact("protocol.install.null_interface_other_protocol",
             gBS->InstallProtocolInterface(&Handle, &kSecond, EFI_NATIVE_INTERFACE, NULL));
  EFI_HANDLE Another = NULL;
  gBS->InstallProtocolInterface(&Another, &kFirst, EFI_NATIVE_INTERFACE, &mInterfaces[1]);
  YesNoFact("protocol.install.second_handle_differs", Another != Handle && Another != NULL);

  VOID *Interface = &mInterfaces[3];
  StatusFact("protocol.handle.installed", gBS->HandleProtocol(Handle, &kFirst, &Interface));
  Emit("protocol.handle.installed.interface", Which(Interface));
  Interface = &mInterfaces[3];
  StatusFact("protocol.handle.null_interface_protocol", gBS->HandleProtocol(Handle, &kSecond, &Interface));
  Emit("protocol.handle.null_interface_protocol.interface", Which(Interface));
  Interface = &mInterfaces[3];
  // Another carries kFirst but not kSecond, so the handle is valid and only the protocol is
  // missing from it.
  StatusFact("protocol.handle.not_on_handle", gBS->HandleProtocol(Another, &kSecond, &Interface));
  StatusFact("protocol.handle.null_protocol", gBS->HandleProtocol(Handle, NULL, &Interface));
  StatusFact("protocol.handle.null_interface_pointer", gBS->HandleProtocol(Handle, &kFirst, NULL));
}

void Locate() {
  VOID *Interface = &mInterfaces[3];
  // Needs Install to have run. Two handles carry kFirst, so the letter printed next tells which
  // one was picked: A for the first installed, B for the second.
  StatusFact("protocol.locate.first_installed", gBS->LocateProtocol(&kFirst, NULL, &Interface));
  Emit("protocol.locate.first_installed.interface", Which(Interface));
  Interface = &mInterfaces[3];
  StatusFact("protocol.locate.unknown", gBS->LocateProtocol(&kNeverInstalled, NULL, &Interface));
  Emit("protocol.locate.unknown.interface", Which(Interface));
  StatusFact("protocol.locate.null_protocol", gBS->LocateProtocol(NULL, NULL, &Interface));
  StatusFact("protocol.locate.null_interface_pointer", gBS->LocateProtocol(&kFirst, NULL, NULL));
}

void RegisterArguments() {
  EFI_EVENT Event = NULL;
  // A real event is created so that each call below has just one bad argument.
  gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &mWalkTag, &Event);
  VOID *Registration = NULL;
  StatusFact("protocol.register.null_protocol", gBS->RegisterProtocolNotify(NULL, Event, &Registration));
  StatusFact("protocol.register.null_event", gBS->RegisterProtocolNotify(&kNotified, NULL, &Registration));
  StatusFact("protocol.register.null_registration", gBS->RegisterProtocolNotify(&kNotified, Event, NULL));
  gBS->CloseEvent(Event);
}

// The registration's walk, one interface a call, then EFI_NOT_FOUND.
Text Walk(VOID *Registration) {
  Text T;
  for (int I = 0; I < 4; I++) {
    // The pointer is reset for each call, so a failing call shows what it did to it. If two calls
    // find A and B and the next two fail and clear the pointer, the text is "A B
    // EFI_NOT_FOUND/null EFI_NOT_FOUND/null".
    VOID *Interface = &mInterfaces[3];
    const EFI_STATUS Status = gBS->LocateProtocol(&kNotified, Registration, &Interface);
    if (I != 0) T.Add(" ");
    if (Status != status::kSuccess) T.Status(Status).Add("/");
    T.Add(Which(Interface));
  }
  return T;
}

// A registration made after one instance exists; a second is installed while
// it is registered; the registration's walk; other GUIDs with it.
void Registration() {
  EFI_HANDLE Early = NULL;
  gBS->InstallProtocolInterface(&Early, &kNotified, EFI_NATIVE_INTERFACE, &mInterfaces[0]);
  // Set before the install into mLate, so the notify can record whether that handle had been
  // written by the time it ran.
  mWalkTag.WatchedHandle = &mLate;
  EFI_EVENT Event = NULL;
  gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &mWalkTag, &Event);
  VOID *Registration = NULL;
  // Cleared just before registering, so the count below covers only notifies caused by the
  // registration itself, with one instance already present.
  ResetNotes();
  StatusFact("protocol.register", gBS->RegisterProtocolNotify(&kNotified, Event, &Registration));
  DecFact("protocol.register.notifies", NoteCount());
  // The case runs below TPL_CALLBACK, so a signalled notify has run by the time the install
  // returns and the notes can be read at once. One run at TPL_CALLBACK reads "N:8".
  gBS->InstallProtocolInterface(&mLate, &kNotified, EFI_NATIVE_INTERFACE, &mInterfaces[1]);
  Emit("protocol.register.install.notifies_and_tpl", Notes());
  YesNoFact("protocol.register.install.handle_unwritten_in_notify", WatchedHandleWasNull());
  Fact("protocol.register.walk", Walk(Registration));
  // Installed after the walk, so the registration has a fresh instance when the next lookup passes
  // another GUID. kFirst has only A and B, so an answer of C shows that the registration, not the
  // GUID, chose the interface.
  EFI_HANDLE Third = NULL;
  gBS->InstallProtocolInterface(&Third, &kNotified, EFI_NATIVE_INTERFACE, &mInterfaces[2]);
  VOID *Interface = NULL;
  StatusFact("protocol.register.other_known_guid", gBS->LocateProtocol(&kFirst, Registration, &Interface));
  Emit("protocol.register.other_known_guid.interface", Which(Interface));
  StatusFact("protocol.register.unknown_guid", gBS->LocateProtocol(&kNeverInstalled, Registration, &Interface));
  gBS->CloseEvent(Event);
  // The key is printed here too, so the set of keys stays the same on every platform.
  if (OnRealFirmware()) {
    Unprobed("protocol.register.closed_event");  // the core frees the registration with its event
    return;
  }
  StatusFact("protocol.register.closed_event", gBS->LocateProtocol(&kNotified, Registration, &Interface));
}

// Two registrations for one protocol: an install signals both, in the order
// they registered.
void RegistrationOrder() {
  // The tags live on the stack and the events point at them, so both events must be closed before
  // this function returns.
  NotifyTag First = {"1", false, NULL, NULL}, Second = {"2", false, NULL, NULL};
  EFI_EVENT Events[2] = {};
  VOID *Registrations[2] = {};
  NotifyTag *Tags[2] = {&First, &Second};
  for (int I = 0; I < 2; I++) {
    gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, Tags[I], &Events[I]);
    gBS->RegisterProtocolNotify(&kOrdered, Events[I], &Registrations[I]);
  }
  ResetNotes();
  EFI_HANDLE Handle = NULL;
  // Both notifies have the same TPL, so neither can interrupt the other and the notes show the
  // order they were queued in: "1:8 2:8" when it follows registration.
  gBS->InstallProtocolInterface(&Handle, &kOrdered, EFI_NATIVE_INTERFACE, &mInterfaces[0]);
  Emit("protocol.register.two.install.notifies_and_tpl", Notes());
  for (EFI_EVENT E : Events) gBS->CloseEvent(E);
}

// The order matters: "install" puts kFirst in place for "locate" and "registration".
const ProbeCase kCases[] = {
    {"install", Install},
    {"locate", Locate},
    {"registration.arguments", RegisterArguments},
    {"registration", Registration},
    {"registration.order", RegistrationOrder},
};

}  // namespace

PROBE_AREA(kProtocolArea, "protocol", kCases);

}  // namespace probe
