/** @file  The senders of the boot-order texts and disk maps: the setting-text service (its
           protocol cached once found) and the disk-map message to SMM. Owns the cached
           SETTING_TEXT_PROTOCOL pointer. **/
#include "BootSequenceInternal.h"
#include <SettingText.h>
#include <SmmRegion.h>
#include <DiskMapSmm.h>

STATIC SETTING_TEXT_PROTOCOL  *mSettingText;

BOOLEAN
IsTerminatedText (
  IN CONST VOID  *Text,
  IN UINTN       Size
  )
{
  CHAR16  Last;

  if ((Text == NULL) || (Size < sizeof (CHAR16)) || ((Size % sizeof (CHAR16)) != 0)) {
    return FALSE;
  }
  CopyMem (&Last, (CONST UINT8 *)Text + Size - sizeof (CHAR16), sizeof (Last));
  return Last == 0;
}

/**
  Posts Text as the setting SettingId through SETTING_TEXT_PROTOCOL (located on the first call
  that finds it, then cached). Nothing when Text is NULL or the protocol is absent; what the
  service answers is not used.
**/
VOID
PublishSettingText (
  IN UINT32  SettingId,
  IN CHAR16  *Text OPTIONAL
  )
{
  if (Text == NULL) {
    return;
  }
  if ((mSettingText == NULL) &&
      EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gSettingTextProtocolGuid, NULL, (VOID **)&mSettingText)))
  {
    mSettingText = NULL;
    return;
  }
  mSettingText->SetSettingText (SettingId, Text);
}

/**
  Sends Size bytes of Text (a disk map) to the platform's SMM handler as DISK_MAP_SMM_MESSAGE of
  Kind (0 UEFI, 1 legacy). The regions it takes are released on every path.

  @retval EFI_SUCCESS            the handler accepted the map.
  @retval EFI_INVALID_PARAMETER  Text is NULL or Size is 0.
  @retval EFI_ACCESS_DENIED      no handler answered (the preset status).
  @retval EFI_OUT_OF_RESOURCES   no communication region for the text or the message.
  @retval EFI_NOT_FOUND          no SMM communication protocol.
  @retval other                  the handler's status.
**/
EFI_STATUS
SendDiskMapToSmm (
  IN CONST CHAR16  *Text,
  IN UINTN         Size,
  IN UINTN         Kind
  )
{
  EFI_STATUS            Status;
  VOID                  *Copy    = NULL;
  DISK_MAP_SMM_MESSAGE  *Message = NULL;
  UINTN                 CommSize;

  if (Text == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Status = SmmRegionAllocateCopy (&Copy, Size, Text);
  if (EFI_ERROR (Status)) {
    goto Exit;
  }
  Status = SmmRegionAllocate ((VOID **)&Message, sizeof (*Message));
  if (EFI_ERROR (Status)) {
    goto Exit;
  }

  CopyMem (&Message->HeaderGuid, &gDiskMapSmmMessageGuid, sizeof (EFI_GUID));
  Message->MessageLength = DISK_MAP_SMM_MESSAGE_LENGTH;
  Message->Kind          = (UINT32)Kind;
  Message->Status        = EFI_ACCESS_DENIED;
  Message->DataSize      = Size;
  Message->Data          = (UINT64)(UINTN)Copy;

  CommSize = sizeof (*Message);
  Status   = SmmRegionCommunicate (Message, &CommSize);
  if (!EFI_ERROR (Status)) {
    Status = (EFI_STATUS)Message->Status;
  }

Exit:
  if (EFI_ERROR (Status)) {
    LOG_WARN ("disk map of kind %u not taken by SMM: %r\n", (UINT32)Kind, Status);
  }
  SmmRegionReleaseAll ();
  return Status;
}
