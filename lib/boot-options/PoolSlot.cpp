/** @file  Pointer slots: a VOID ** that is either NULL or owns one boot-services pool buffer.
           No state. **/
#include <Uefi.h>
#include <MemoryAllocationLib.h>
#include <DriverUtilities.h>

VOID
FreePoolAndNull (
  IN OUT VOID  **Slot
  )
{
  if ((Slot == NULL) || (*Slot == NULL)) {
    return;
  }

  FreePool (*Slot);
  *Slot = NULL;
}

EFI_STATUS
AllocateZeroPoolToSlot (
  IN OUT VOID  **Slot,
  IN     UINTN Size
  )
{
  // A NULL slot has nowhere to put the buffer; a filled one would leak the buffer it owns.
  if ((Slot == NULL) || (*Slot != NULL) || (Size == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  *Slot = AllocateZeroPool (Size);
  return (*Slot == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}
