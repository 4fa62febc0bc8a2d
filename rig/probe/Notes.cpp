/*
 * Collects what event notifications saw in shared state: a text log, a count, a close status and a
 * handle flag. A case calls ResetNotes, triggers events whose context is a NotifyTag, then reads
 * the results back through the accessors.
 */
#include "Notes.h"

#include "Library/UefiBootServicesTableLib.h"
#include "binding/Status.h"

namespace probe {

namespace {
Text mNotes;
UINTN mCount = 0;
EFI_STATUS mSelfClose = status::kNotStarted;
bool mHandleWasNull = false;
}  // namespace

void ResetNotes() {
  mNotes = Text();
  mCount = 0;
  mSelfClose = status::kNotStarted;
  mHandleWasNull = false;
}

const char *Notes() { return mNotes.Get(); }
UINTN NoteCount() { return mCount; }
EFI_STATUS LastSelfCloseStatus() { return mSelfClose; }
bool WatchedHandleWasNull() { return mHandleWasNull; }

EFI_TPL CurrentTpl() {
  // RaiseTPL returns the previous level, the only way to learn it, so the level is raised and put
  // back at once.
  const EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);
  return Tpl;
}

VOID EFIAPI RecordNotify(EFI_EVENT Event, VOID *Context) {
  const NotifyTag *Tag = static_cast<const NotifyTag *>(Context);
  if (mCount != 0) mNotes.Add(" ");
  mNotes.Add(Tag->Tag).Add(":").Dec(CurrentTpl());
  mCount++;
  if (Tag->WatchedHandle != NULL) mHandleWasNull = *Tag->WatchedHandle == NULL;
  if (Tag->SignalInside != NULL) {
    // A waiting notify of higher TPL runs inside this call, so its tag lands before " end".
    gBS->SignalEvent(Tag->SignalInside);
    mNotes.Add(" end");
  }
  if (Tag->CloseSelf) mSelfClose = gBS->CloseEvent(Event);
}

}  // namespace probe
