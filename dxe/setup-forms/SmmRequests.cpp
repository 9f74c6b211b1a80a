/** @file  The two SMM messages of SetupFormsDxe: the clear-password jumper query and the
           factory-data request (validate a Feature Byte, write `FactoryConfig` or `BuildId`). **/
#include "SetupFormsInternal.h"
#include <SmmRegion.h>

#define PASSWORD_JUMPER_MESSAGE_SIZE  (SETUP_SMM_HEADER_SIZE + sizeof (PASSWORD_JUMPER_SMM_REQUEST))
#define FACTORY_DATA_MESSAGE_SIZE     (SETUP_SMM_HEADER_SIZE + sizeof (FACTORY_DATA_SMM_REQUEST))

CHAR16 *
BoundedTextCopy (
  IN CONST VOID  *Store,
  IN UINTN       Size
  )
{
  UINTN   Chars = StrnLenS ((CONST CHAR16 *)Store, Size / sizeof (CHAR16));
  CHAR16  *Copy = (CHAR16 *)AllocateZeroPool ((Chars + 1) * sizeof (CHAR16));

  if (Copy != NULL) {
    CopyMem (Copy, Store, Chars * sizeof (CHAR16));
  }
  return Copy;
}

VOID
QueryPasswordJumper (
  IN OUT UINT8  Data[2]
  )
{
  EFI_SMM_COMMUNICATE_HEADER  *Message = NULL;
  UINTN                       Size     = PASSWORD_JUMPER_MESSAGE_SIZE;

  if (EFI_ERROR (SmmRegionAllocate ((VOID **)&Message, PASSWORD_JUMPER_MESSAGE_SIZE))) {
    SmmRegionReleaseAll ();
    return;
  }
  CopyGuid (&Message->HeaderGuid, &gPasswordJumperSmmGuid);
  Message->MessageLength = sizeof (PASSWORD_JUMPER_SMM_REQUEST);
  CopyMem (Message->Data, Data, sizeof (PASSWORD_JUMPER_SMM_REQUEST));
  SmmRegionCommunicate (Message, &Size);
  CopyMem (Data, Message->Data, sizeof (PASSWORD_JUMPER_SMM_REQUEST));
  SmmRegionReleaseAll ();
}

EFI_STATUS
SendFactoryDataRequest (
  IN OUT FACTORY_DATA_SMM_REQUEST  *Request
  )
{
  EFI_SMM_COMMUNICATE_HEADER  *Message = NULL;
  FACTORY_DATA_SMM_REQUEST    Sent;
  VOID                        *TextCopy = NULL;
  UINT64                      CallerText;
  UINTN                       Size = FACTORY_DATA_MESSAGE_SIZE;

  if (Request == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CallerText = Request->Text;
  CopyMem (&Sent, Request, sizeof (Sent));
  if (EFI_ERROR (SmmRegionAllocate ((VOID **)&Message, FACTORY_DATA_MESSAGE_SIZE))) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (CallerText != 0) {
    if (EFI_ERROR (SmmRegionAllocateCopy (&TextCopy, StrSize ((CONST CHAR16 *)(UINTN)CallerText),
                                          (CONST VOID *)(UINTN)CallerText)))
    {
      SmmRegionReleaseAll ();
      return EFI_OUT_OF_RESOURCES;
    }
    Sent.Text = (UINT64)(UINTN)TextCopy;
  }
  CopyGuid (&Message->HeaderGuid, &gFactoryDataSmmGuid);
  Message->MessageLength = sizeof (FACTORY_DATA_SMM_REQUEST);
  CopyMem (Message->Data, &Sent, sizeof (Sent));
  SmmRegionCommunicate (Message, &Size);
  CopyMem (&Sent, Message->Data, sizeof (Sent));
  Request->Status = Sent.Status;
  Request->Text   = CallerText;
  // Regions that are only marked sent are never handed out again: without the release the
  // third request of a boot found none left and a saved Feature Byte was lost.
  SmmRegionReleaseAll ();
  return (EFI_STATUS)Request->Status;
}
