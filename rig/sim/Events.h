// Events and task priority levels as the DXE core runs them: one global signal
// list (newest first), one FIFO queue per TPL, notifies above the caller's TPL
// run inside SignalEvent, RestoreTPL drains every queue above the new level.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <vector>

#include "uefi/UefiSpec.h"

namespace sim {

class Platform;

struct EventState {
  uint64_t Handle = 0;
  UINT32 Type = 0;
  EFI_TPL NotifyTpl = 0;
  uint64_t NotifyFunction = 0;  // image code, called through the engine
  uint64_t NotifyContext = 0;
  std::optional<EFI_GUID> Group;
  std::function<void(uint64_t)> PlatformNotify;  // a platform-side member
  bool Signalled = false;
  bool Queued = false;
  bool Closed = false;
};

class Events {
 public:
  explicit Events(Platform &Owner) : P(Owner) {}

  EFI_TPL RaiseTPL(EFI_TPL NewTpl);
  VOID RestoreTPL(EFI_TPL OldTpl);
  EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                         EFI_EVENT *Event);
  EFI_STATUS CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                           const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event);
  EFI_STATUS SignalEvent(EFI_EVENT Event);
  EFI_STATUS CloseEvent(EFI_EVENT Event);
  EFI_STATUS CheckEvent(EFI_EVENT Event);

  // Platform side: a member created by the platform itself (a boot manager).
  uint64_t CreatePlatformEvent(UINT32 Type, EFI_TPL NotifyTpl, std::function<void(uint64_t)> Notify,
                               const EFI_GUID *Group);
  EFI_TPL CurrentTpl() const { return Tpl; }
  // A service's own lock at a TPL: set the level and, on release, drain the
  // queues above the caller's level (no fault checks: the service made the
  // calls, not the driver).
  EFI_TPL HoldLock(EFI_TPL LockTpl) {
    EFI_TPL Old = Tpl;
    Tpl = LockTpl;
    return Old;
  }
  void ReleaseLock(EFI_TPL Old) {
    DispatchAbove(Old);
    Tpl = Old;
  }
  const EventState *Find(uint64_t Handle) const;
  // true: a closed event's handle is handed to the next event created, as the
  // core's pool hands out freed memory again; false: handles are never reused,
  // so a stale handle still names its closed event.
  void SetReuse(bool On) { Reuse = On; }
  std::vector<EventState> All() const;
  // Events, in creation order, that are open and belong to the group.
  std::vector<EventState> OpenMembers(const EFI_GUID &Group) const;

 private:
  EFI_STATUS Create(UINT32 Type, EFI_TPL NotifyTpl, uint64_t NotifyFunction, uint64_t NotifyContext,
                    const EFI_GUID *Group, std::function<void(uint64_t)> PlatformNotify, EFI_EVENT *Event);
  EventState *Open(uint64_t Handle);
  void Queue(EventState &Event);
  void DispatchAbove(EFI_TPL Level);
  void Run(EventState &Event);

  Platform &P;
  EFI_TPL Tpl = TPL_APPLICATION;
  std::deque<EventState> States;            // every event ever created, in creation order
  std::map<uint64_t, EventState *> Table;   // the event each handle names now
  bool Reuse = false;
  std::vector<uint64_t> ClosedHandles;      // handed out again, last closed first, when Reuse
  std::list<uint64_t> SignalList;  // newest first
  std::map<EFI_TPL, std::deque<uint64_t>> Queues;
};

}  // namespace sim
