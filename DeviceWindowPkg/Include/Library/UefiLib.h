// UefiLib: protocol notification helper.
#pragma once

#include "uefi/UefiSpec.h"

extern "C" {
/**
  CreateEvent(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, NotifyContext),
  RegisterProtocolNotify(ProtocolGuid, Event, Registration), SignalEvent(Event).

  @return  The event, or NULL when it could not be created.
**/
EFI_EVENT EfiCreateProtocolNotifyEvent(const EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl,
                                       EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext, VOID **Registration);
}
