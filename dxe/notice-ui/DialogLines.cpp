/** @file  Line lists for the popup service: one zeroed MESSAGE_LINE per displayed line, pointing
           at a text the caller keeps; a list is a pool array of record pointers ended by NULL.
           No state. **/
#include "NoticeUiInternal.h"
#include <MemoryAllocationLib.h>

EFI_STATUS
AppendDialogLine (
  IN OUT MESSAGE_LINE  **Lines,
  IN OUT UINTN         *Count,
  IN     CONST CHAR16  *Text
  )
{
  MESSAGE_LINE  *Line;

  Line = (MESSAGE_LINE *)AllocateZeroPool (sizeof (MESSAGE_LINE));
  // The slot is taken even without a record, so the caller frees the list by its count alone.
  Lines[*Count] = Line;
  (*Count)++;
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  SetMessageLineText (Line, Text);
  return EFI_SUCCESS;
}

EFI_STATUS
AppendNoticeLine (
  IN OUT MESSAGE_LINE  **Lines,
  IN OUT UINTN         *Count,
  IN     CONST CHAR16  *Text
  )
{
  return AppendDialogLine (Lines, Count, Text);
}

VOID
FreeLineList (
  IN MESSAGE_LINE  **Lines,
  IN UINTN         Count
  )
{
  if (Lines == NULL) {
    return;
  }

  for (UINTN Index = 0; Index < Count; Index++) {
    if (Lines[Index] != NULL) {
      FreePool (Lines[Index]);
    }
  }

  FreePool (Lines);
}
