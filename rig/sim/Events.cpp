/*
 * Runs events and task priority levels for driver code and for the platform's own callbacks.
 * Creation gives an event a handle, a lasting state record and, for signal types, a place in the
 * signal list. Signalling puts handles into per-level queues, and a single dispatch loop empties
 * those above a given level, both after a signal and when the level drops. The current level is
 * shared by all of this: it decides what runs at once and what waits.
 */
#include "Events.h"

#include "GuidUtil.h"
#include "Arena.h"
#include "Platform.h"
#include "binding/Status.h"

namespace sim {

namespace {
// Only these exact values pass, so a type with both the wait and the signal bit is refused. The
// last two accepted types contain the EVT_NOTIFY_SIGNAL bit themselves, which is why later tests
// on that bit cover them too.
bool IsValidType(UINT32 Type) {
  switch (Type) {
    case 0:
    case EVT_TIMER:
    case EVT_NOTIFY_WAIT:
    case EVT_NOTIFY_SIGNAL:
    case EVT_TIMER | EVT_NOTIFY_WAIT:
    case EVT_TIMER | EVT_NOTIFY_SIGNAL:
    case EVT_SIGNAL_EXIT_BOOT_SERVICES:
    case EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE:
      return true;
    default:
      return false;
  }
}
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return GuidEqual(A, B); }
constexpr uint32_t kEventSignature = 0x544E5645;  // "EVNT"
const EFI_GUID kExitBootServicesGroup = {0x27abf055, 0xb1b8, 0x4c26, {0x80, 0x48, 0x74, 0x8f, 0x37, 0xba, 0xa2, 0xdf}};
const EFI_GUID kVirtualAddressChangeGroup = {0x13fa7698, 0xc831, 0x49c7, {0x87, 0xea, 0x8f, 0x43, 0xfc, 0xc2, 0x51, 0x96}};
}  // namespace

// A wrong level is logged as a fault but still set, so the boot carries on with the level the
// driver asked for.
EFI_TPL Events::RaiseTPL(EFI_TPL NewTpl) {
  EFI_TPL Old = Tpl;
  if (NewTpl < Old) {
    P.Log().AddFault("RaiseTPL", "raise to a level below the current one");
  }
  if (NewTpl > TPL_HIGH_LEVEL) {
    P.Log().AddFault("RaiseTPL", "raise above TPL_HIGH_LEVEL");
  }
  Tpl = NewTpl;
  return Old;
}

VOID Events::RestoreTPL(EFI_TPL OldTpl) {
  if (OldTpl > Tpl) {
    P.Log().AddFault("RestoreTPL", "restore to a level above the current one");
  }
  // Pending notifies run before the level drops. Each runs at its own level, and the loop puts the
  // caller's level back after it.
  DispatchAbove(OldTpl);
  Tpl = OldTpl;
}

EFI_STATUS Events::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                               VOID *NotifyContext, EFI_EVENT *Event) {
  // Function and context are kept as plain addresses; the function is run later through the
  // platform's RunNotify.
  return Create(Type, NotifyTpl, Arena::AddressOf(reinterpret_cast<void *>(NotifyFunction)),
                Arena::AddressOf(NotifyContext), nullptr, nullptr, Event);
}

EFI_STATUS Events::CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                 const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  return Create(Type, NotifyTpl, Arena::AddressOf(reinterpret_cast<void *>(NotifyFunction)),
                Arena::AddressOf(NotifyContext), EventGroup, nullptr, Event);
}

// Passes no function address, since the callback alone satisfies Create's demand for a notify. If
// Create refuses the request, the event pointer stays null and it is the address of that which is
// returned.
uint64_t Events::CreatePlatformEvent(UINT32 Type, EFI_TPL NotifyTpl, std::function<void(uint64_t)> Notify,
                                     const EFI_GUID *Group) {
  EFI_EVENT Event = nullptr;
  Create(Type, NotifyTpl, 0, 0, Group, std::move(Notify), &Event);
  return Arena::AddressOf(Event);
}

EFI_STATUS Events::Create(UINT32 Type, EFI_TPL NotifyTpl, uint64_t NotifyFunction, uint64_t NotifyContext,
                          const EFI_GUID *Group, std::function<void(uint64_t)> PlatformNotify, EFI_EVENT *Event) {
  if (Event == nullptr || !IsValidType(Type)) return status::kInvalidParameter;
  // These two types already stand for a group, so naming another one is a contradiction.
  if (Group != nullptr && (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE)) {
    return status::kInvalidParameter;
  }
  // Function and level matter only for types that notify. A plain timer or a type 0 event may come
  // without a function and with any level.
  if ((Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0) {
    bool HasNotify = NotifyFunction != 0 || PlatformNotify;
    if (!HasNotify || (NotifyTpl != TPL_CALLBACK && NotifyTpl != TPL_NOTIFY)) return status::kInvalidParameter;
  }
  // A handle is the address of a small carved block. With Reuse on, the handle closed last is
  // taken first and nothing is carved.
  uint64_t Handle = 0;
  if (Reuse && !ClosedHandles.empty()) {
    Handle = ClosedHandles.back();
    ClosedHandles.pop_back();
  } else {
    if (!P.GetArena().CanCarvePlatform(16, 8)) return status::kOutOfResources;
    Handle = P.GetArena().CarvePlatform(16, 8);
  }
  *Arena::At<uint32_t>(Handle) = kEventSignature;
  EventState State;
  State.Handle = Handle;
  State.Type = Type;
  State.NotifyTpl = NotifyTpl;
  State.NotifyFunction = NotifyFunction;
  State.NotifyContext = NotifyContext;
  if (Group != nullptr) {
    State.Group = *Group;
  } else if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES) {
    State.Group = kExitBootServicesGroup;  // the types that stand for a group join it
  } else if (Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    State.Group = kVirtualAddressChangeGroup;
  }
  State.PlatformNotify = std::move(PlatformNotify);
  // Table keeps pointers into States. A deque leaves its elements in place on push_back; a vector
  // could move them and leave those pointers dangling.
  States.push_back(std::move(State));
  // For a reused handle this replaces the pointer to the closed event, whose record stays in
  // States for All().
  Table[Handle] = &States.back();
  if ((Type & EVT_NOTIFY_SIGNAL) != 0) SignalList.push_front(Handle);
  *Event = Arena::At<void>(Handle);
  return status::kSuccess;
}

// Returns null for unknown and closed handles alike. Find also returns closed events, which is how
// SignalEvent and CloseEvent tell a stale handle from an unknown one.
EventState *Events::Open(uint64_t Handle) {
  auto It = Table.find(Handle);
  if (It == Table.end() || It->second->Closed) return nullptr;
  return It->second;
}

const EventState *Events::Find(uint64_t Handle) const {
  auto It = Table.find(Handle);
  return It == Table.end() ? nullptr : It->second;
}

EFI_STATUS Events::SignalEvent(EFI_EVENT Event) {
  uint64_t Handle = Arena::AddressOf(Event);
  EventState *State = Open(Handle);
  if (State == nullptr) {
    if (Find(Handle) != nullptr) P.Log().AddFault("SignalEvent", "signal of a closed event");
    return status::kInvalidParameter;
  }
  // An event that is already signalled is not queued again. Dispatch clears the flag for
  // notify-signal types, while other types stay signalled until CheckEvent takes the signal.
  if (!State->Signalled) {
    State->Signalled = true;
    if ((State->Type & EVT_NOTIFY_SIGNAL) != 0) {
      if (State->Group) {
        EFI_GUID Group = *State->Group;
        // Queues every open member of the group, newest first, including the event itself. Only
        // the event passed in is marked signalled. Queue runs no notify, so the list cannot change
        // under this loop.
        for (uint64_t Member : SignalList) {
          EventState &M = *Table.at(Member);
          if (M.Group && SameGuid(*M.Group, Group)) Queue(M);
        }
      } else {
        Queue(*State);
      }
    }
  }
  // Runs only what lies above the caller's level. From TPL_CALLBACK, a TPL_NOTIFY event runs
  // before this call returns, while a TPL_CALLBACK event waits until the level is lowered.
  DispatchAbove(Tpl);
  return status::kSuccess;
}

// An event holds at most one queue entry; queuing it again moves it to the back of its level.
void Events::Queue(EventState &Event) {
  if (Event.Queued) {
    auto &Q = Queues[Event.NotifyTpl];
    for (auto It = Q.begin(); It != Q.end(); ++It) {
      if (*It == Event.Handle) {
        Q.erase(It);
        break;
      }
    }
  }
  Queues[Event.NotifyTpl].push_back(Event.Handle);
  Event.Queued = true;
}

// Looks for the highest filled queue afresh on every pass, because a notify may signal, close or
// create events. With events waiting at 8 and 16 and Level 4, the one at 16 runs first, then the
// one at 8.
void Events::DispatchAbove(EFI_TPL Level) {
  for (;;) {
    auto Highest = Queues.rbegin();
    while (Highest != Queues.rend() && Highest->second.empty()) ++Highest;
    if (Highest == Queues.rend() || Highest->first <= Level) return;
    EFI_TPL Saved = Tpl;
    Tpl = Highest->first;
    uint64_t Handle = Highest->second.front();
    Highest->second.pop_front();
    EventState &Event = *Table.at(Handle);
    // Both flags are cleared before the notify runs, so it can signal its own event again and be
    // queued for another round.
    Event.Queued = false;
    if ((Event.Type & EVT_NOTIFY_SIGNAL) != 0) Event.Signalled = false;
    Run(Event);
    Tpl = Saved;
  }
}

void Events::Run(EventState &Event) {
  if (Event.PlatformNotify) {
    Event.PlatformNotify(Event.Handle);
  } else {
    P.RunNotify(Event.NotifyFunction, Event.Handle, Event.NotifyContext);
  }
}

EFI_STATUS Events::CloseEvent(EFI_EVENT Event) {
  uint64_t Handle = Arena::AddressOf(Event);
  EventState *State = Open(Handle);
  if (State == nullptr) {
    P.Log().AddFault("CloseEvent", Find(Handle) != nullptr ? "event closed twice" : "close of an unknown event");
    return status::kInvalidParameter;
  }
  // A pending notify is dropped together with its event. Otherwise the dispatch loop would later
  // run a closed event, or a new one that was given the same handle.
  if (State->Queued) {
    auto &Q = Queues[State->NotifyTpl];
    for (auto It = Q.begin(); It != Q.end(); ++It) {
      if (*It == Handle) {
        Q.erase(It);
        break;
      }
    }
    State->Queued = false;
  }
  SignalList.remove(Handle);
  P.GetProtocols().ForgetEvent(Handle);
  // The record is only marked, not erased, so references held by a dispatch in progress stay valid
  // when a notify closes its own event.
  State->Closed = true;
  if (Reuse) ClosedHandles.push_back(Handle);
  return status::kSuccess;
}

EFI_STATUS Events::CheckEvent(EFI_EVENT Event) {
  EventState *State = Open(Arena::AddressOf(Event));
  if (State == nullptr) return status::kInvalidParameter;
  // The signal of such an event is consumed by its notify, so it cannot be polled.
  if ((State->Type & EVT_NOTIFY_SIGNAL) != 0) return status::kInvalidParameter;
  if (State->Signalled) {
    // A successful check uses up the signal; a second check without a new signal answers
    // kNotReady.
    State->Signalled = false;
    return status::kSuccess;
  }
  return status::kNotReady;
}

std::vector<EventState> Events::All() const {
  std::vector<EventState> Result;
  Result.assign(States.begin(), States.end());
  return Result;
}

std::vector<EventState> Events::OpenMembers(const EFI_GUID &Group) const {
  std::vector<EventState> Result;
  for (const EventState &E : States) {
    if (!E.Closed && E.Group && SameGuid(*E.Group, Group)) Result.push_back(E);
  }
  return Result;
}

}  // namespace sim
