/** @file  The firmware core's event helpers: a protocol notify signalled once at creation, so
           that a protocol installed before the call is seen too; and a one-shot signal of an
           event group. **/
#pragma once
#include <Uefi.h>

/**
  Creates a notify-signal event at NotifyTpl for NotifyFunction, registers it for installations of
  ProtocolGuid, and signals it once.

  @param[out] Registration  the registration key (for LocateProtocol by registration).
  @return  the event, or NULL when an argument is NULL or the event could not be created or
           registered (nothing is left open then).
**/
EFI_EVENT
EfiCreateProtocolNotifyEvent (
  IN  CONST EFI_GUID    *ProtocolGuid,
  IN  EFI_TPL           NotifyTpl,
  IN  EFI_EVENT_NOTIFY  NotifyFunction,
  IN  VOID              *NotifyContext OPTIONAL,
  OUT VOID              **Registration
  );

/**
  Signals the event group Group once: an event in the group (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, an
  empty notify) is created, signalled and closed. The event is closed only after a successful
  signal.

  @retval EFI_SUCCESS  signalled.
  @retval other        CreateEventEx's or SignalEvent's status.
**/
EFI_STATUS
EfiSignalEventGroup (
  IN CONST EFI_GUID  *Group
  );
