/** @file  Whether this boot was woken by the LAN: the first SMBIOS type-1 record, read once a
           boot into mWakeUpType. **/
#include <AuthUiHelpers.h>
#include <ImageEntry.h>
#include <IndustryStandard/SmBios.h>
#include <Protocol/Smbios.h>

#define WAKE_UP_TYPE_UNREAD  0xFFFF

STATIC UINT16  mWakeUpType = WAKE_UP_TYPE_UNREAD;   // the byte, or 0x100 for no usable record

BOOLEAN
GetSmbiosWakeUpType (
  IN  CONST VOID  *Record,
  OUT UINT8       *WakeUpType
  )
{
  CONST SMBIOS_STRUCTURE  *Header;

  if ((Record == NULL) || (WakeUpType == NULL)) {
    return FALSE;
  }

  // The byte exists only when the formatted area reaches past it (SMBIOS 2.1 and later).
  Header = (CONST SMBIOS_STRUCTURE *)Record;
  if ((Header->Type != EFI_SMBIOS_TYPE_SYSTEM_INFORMATION) || (Header->Length <= SMBIOS_TYPE1_WAKE_UP_OFFSET)) {
    return FALSE;
  }

  *WakeUpType = ((CONST UINT8 *)Record)[SMBIOS_TYPE1_WAKE_UP_OFFSET];
  return TRUE;
}

// The Wake-up Type of the first type-1 record, or 0x100 when there is none to read.
STATIC
UINT16
ReadWakeUpType (
  VOID
  )
{
  EFI_SMBIOS_PROTOCOL      *Smbios;
  EFI_SMBIOS_HANDLE        Handle;
  EFI_SMBIOS_TYPE          Type;
  EFI_SMBIOS_TABLE_HEADER  *Record;
  UINT8                    WakeUpType;

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiSmbiosProtocolGuid, NULL, (VOID **)&Smbios)) || (Smbios == NULL)) {
    return 0x100;
  }

  Handle = SMBIOS_HANDLE_PI_RESERVED;
  Type   = EFI_SMBIOS_TYPE_SYSTEM_INFORMATION;
  Record = NULL;
  if (EFI_ERROR (Smbios->GetNext (Smbios, &Handle, &Type, &Record, NULL)) ||
      !GetSmbiosWakeUpType (Record, &WakeUpType))
  {
    return 0x100;
  }

  return WakeUpType;
}

BOOLEAN
IsWakeOnLanBoot (
  VOID
  )
{
  if (mWakeUpType == WAKE_UP_TYPE_UNREAD) {
    mWakeUpType = ReadWakeUpType ();
  }

  return (BOOLEAN)(mWakeUpType == SMBIOS_WAKE_UP_LAN_REMOTE);
}
