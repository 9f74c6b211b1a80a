/** @file  The small utilities every DXE driver of the system links (the boot-option library's
           driver utilities): the library constructors and the module globals they set, pointer
           slots, the variable reader, protocol notifies and signals, HII strings with an English
           fallback, and two buffer helpers. Each driver image carries its own copy of the globals. **/
#pragma once
#include <Uefi.h>
#include <UefiHii.h>
#include <Pi/PiDxeCis.h>
#include <Protocol/HiiString.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>
#include <Protocol/Smbios.h>
#include <PlatformFeature.h>
#include "LoadOption.h"

//
// Module globals set by RunLibraryConstructors; NULL while the service is absent.
//
extern EFI_HII_STRING_PROTOCOL          *gHiiString;
extern EFI_HII_DATABASE_PROTOCOL        *gHiiDatabase;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL  *gHiiConfigRouting;
extern EFI_HII_FONT_PROTOCOL            *gHiiFont;
extern EFI_HII_IMAGE_PROTOCOL           *gHiiImage;
extern EFI_SMBIOS_PROTOCOL              *gSmbios;
extern EFI_DXE_SERVICES                 *gDS;
extern VOID                             *gHobList;
// The outside platform-feature service; set by the constructors or, later, by the retry notify.
extern PLATFORM_FEATURE_PROTOCOL        *mPlatformFeature;

// Legacy entries of the boot library; NULL in builds without legacy boot.
typedef EFI_STATUS (*LEGACY_BOOT_HOOK) (IN OUT LOAD_OPTION_RECORD *Option);
typedef EFI_STATUS (*LEGACY_REFRESH_HOOK) (VOID);
extern LEGACY_BOOT_HOOK     mLegacyBootHook;
extern LEGACY_REFRESH_HOOK  mLegacyRefreshHook;

/**
  The library constructors, run from the image entry before the module entry: service-table
  pointers, the five HII protocols, the platform-feature protocol (or a retry notify on it), the
  SMBIOS protocol, the DXE services table and HOB list, and the legacy hooks of the builds that
  have them. Every failure leaves its global NULL.

  @retval EFI_SUCCESS  always.
**/
EFI_STATUS
EFIAPI
RunLibraryConstructors (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  );

/**
  Protocol notify: locates the platform-feature protocol into mPlatformFeature; while it is still
  absent the notify registers itself again (same GUID, same base-name context). The event that
  fired is left open.
**/
VOID
EFIAPI
RetryLocateServiceNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  );

/**
  Creates a notify-signal event for Notify and registers it for installations of Protocol. The
  event is not signalled here, so a protocol installed before the call does not fire it. The
  event runs at TPL_CALLBACK, or at Tpl in the builds whose row says NotifyHonoursTpl.

  @retval EFI_SUCCESS            registered.
  @retval EFI_INVALID_PARAMETER  Protocol or Notify is NULL.
  @retval other                  CreateEvent's or RegisterProtocolNotify's status (the event is
                                 closed when the registration failed).
**/
EFI_STATUS
AddProtocolNotify (
  IN  CONST EFI_GUID    *Protocol,
  IN  EFI_TPL           Tpl,
  IN  EFI_EVENT_NOTIFY  Notify,
  IN  VOID              *Context OPTIONAL,
  OUT VOID              **Registration OPTIONAL
  );

/**
  Installs Guid with a NULL interface on a new handle and removes it at once: every notify
  registered on Guid runs inside the install, before this returns.
**/
VOID
SignalProtocolGuid (
  IN CONST EFI_GUID  *Guid
  );

/** Frees the pool buffer in Slot and clears the slot; nothing for a NULL or empty slot. **/
VOID
FreePoolAndNull (
  IN OUT VOID  **Slot
  );

/**
  Zeroed boot-services pool of Size bytes into an empty slot.

  @retval EFI_SUCCESS            *Slot owns the buffer.
  @retval EFI_INVALID_PARAMETER  Slot is NULL, the slot is not empty (left as it was) or Size is 0.
  @retval EFI_OUT_OF_RESOURCES   no pool; the slot stays NULL.
**/
EFI_STATUS
AllocateZeroPoolToSlot (
  IN OUT VOID  **Slot,
  IN     UINTN Size
  );

/**
  Reads a variable into a new pool buffer of max (512, size + 4) bytes whose 4 bytes after the
  data are zero. On every failure *Data is NULL and *Size 0.

  @retval EFI_SUCCESS            *Data owns the buffer, *Size is the data size.
  @retval EFI_INVALID_PARAMETER  Name, Guid or Data is NULL.
  @retval EFI_NOT_FOUND          the variable does not exist.
  @retval EFI_OUT_OF_RESOURCES   no pool.
  @retval EFI_BUFFER_TOO_SMALL   the variable grew between the size probe and the read.
  @retval other                  GetVariable's status.
**/
EFI_STATUS
GetVariableAlloc (
  IN  CONST CHAR16    *Name,
  IN  CONST EFI_GUID  *Guid,
  OUT VOID            **Data,
  OUT UINTN           *Size OPTIONAL
  );

/** NoticeUiDxe's form, without the size: the same buffer and statuses. **/
EFI_STATUS
GetVariableAlloc (
  IN  CONST CHAR16    *Name,
  IN  CONST EFI_GUID  *Guid,
  OUT VOID            **Data
  );

/**
  String Id of the package Handle in the platform language, else in "en-US".
  @return  a pool string the caller frees, or NULL when neither exists.
**/
CHAR16 *
HiiGetStringWithFallback (
  IN EFI_HII_HANDLE  Handle,
  IN EFI_STRING_ID   Id
  );

/**
  TRUE when both buffers are NULL; FALSE when only one is or the sizes differ; TRUE for size 0
  or the same buffer; else TRUE exactly when the bytes are equal.
**/
BOOLEAN
IsBufferEqual (
  IN CONST VOID  *Buffer1 OPTIONAL,
  IN UINTN       Size1,
  IN CONST VOID  *Buffer2 OPTIONAL,
  IN UINTN       Size2
  );

/**
  Copies min (DestinationSize, SourceSize) bytes when both buffers are given, both sizes are
  non-zero and the buffers differ; otherwise copies nothing.
  @return  Destination.
**/
VOID *
CopyMemBounded (
  OUT VOID       *Destination,
  IN  UINTN      DestinationSize,
  IN  CONST VOID *Source,
  IN  UINTN      SourceSize
  );
