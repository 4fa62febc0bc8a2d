// UefiLib: EfiCreateProtocolNotifyEvent.
#include "Library/UefiLib.h"
#include "Library/UefiBootServicesTableLib.h"

extern "C" EFI_EVENT EfiCreateProtocolNotifyEvent(const EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl,
                                                  EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                                  VOID **Registration) {
  EFI_EVENT Event = NULL;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, NotifyContext, &Event))) {
    return NULL;
  }
  // Registration errors are not reported to the caller; the event still
  // exists and is signalled once, so its notify runs for protocols installed
  // before the call.
  gBS->RegisterProtocolNotify(ProtocolGuid, Event, Registration);
  gBS->SignalEvent(Event);
  return Event;
}
