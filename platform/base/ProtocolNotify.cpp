/** @file  EfiCreateProtocolNotifyEvent and EfiSignalEventGroup. No state. **/
#include "ProtocolNotifyLib.h"
#include "ImageEntry.h"

// Wraps two boot services event sequences: one ties a notify function to the arrival of a
// protocol, the other signals an event group through a temporary member of that group. Both need
// gBS to be set up before the call.
EFI_EVENT
EfiCreateProtocolNotifyEvent (
  IN  CONST EFI_GUID    *ProtocolGuid,
  IN  EFI_TPL           NotifyTpl,
  IN  EFI_EVENT_NOTIFY  NotifyFunction,
  IN  VOID              *NotifyContext OPTIONAL,
  OUT VOID              **Registration
  )
{
  EFI_EVENT  Event;

  if ((ProtocolGuid == NULL) || (NotifyFunction == NULL) || (Registration == NULL)) {
    return NULL;
  }

  if (EFI_ERROR (gBS->CreateEvent (EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, NotifyContext, &Event))) {
    return NULL;
  }

  if (EFI_ERROR (gBS->RegisterProtocolNotify ((EFI_GUID *)ProtocolGuid, Event, Registration))) {
    // An unregistered event would not fire when the protocol is installed, so it is closed and the
    // caller sees only NULL.
    gBS->CloseEvent (Event);
    return NULL;
  }

  // The one signal at creation: a protocol that is already there runs the notify too.
  gBS->SignalEvent (Event);
  return Event;
}

// CreateEventEx refuses an EVT_NOTIFY_SIGNAL event without a notify function, so the temporary
// member gets this empty one.
STATIC
VOID
EFIAPI
EmptyGroupNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
}

EFI_STATUS
EfiSignalEventGroup (
  IN CONST EFI_GUID  *Group
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;

  Status = gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EmptyGroupNotify, NULL, Group, &Event);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Signalling one member signals the entire group.
  Status = gBS->SignalEvent (Event);
  if (!EFI_ERROR (Status)) {
    gBS->CloseEvent (Event);
  }

  return Status;
}
