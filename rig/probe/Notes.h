// What notification functions saw, for the event and protocol cases: each
// notify appends its tag and the TPL it ran at ("B:16 S:8 ...").
#pragma once

#include "Probe.h"

namespace probe {

struct NotifyTag {
  const char *Tag;
  bool CloseSelf;             // the notify closes its own event
  EFI_EVENT SignalInside;     // signalled by the notify when set
  EFI_HANDLE *WatchedHandle;  // whether it was still NULL is recorded
};

void ResetNotes();
const char *Notes();
UINTN NoteCount();
// The notify function: records the tag (context: a NotifyTag) and its TPL.
VOID EFIAPI RecordNotify(EFI_EVENT Event, VOID *Context);
// The current TPL, read without changing it.
EFI_TPL CurrentTpl();
// The status of the last CloseEvent a notify made on itself.
EFI_STATUS LastSelfCloseStatus();
// Whether the watched handle was NULL when the last notify ran.
bool WatchedHandleWasNull();

}  // namespace probe
