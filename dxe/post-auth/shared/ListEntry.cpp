/** @file  RemoveListEntry: unlinks a pool node from its list and frees it. **/
#include <AuthUiHelpers.h>
#include <LinkedList.h>
#include <MemoryAllocationLib.h>

VOID
RemoveListEntry (
  IN LIST_ENTRY  *Entry
  )
{
  if (Entry == NULL) {
    return;
  }

  RemoveEntryList (Entry);
  FreePool (Entry);
}
