/** @file  Reading and checking boot-order records (QZ_UefiBootOrder, QZ_LegacyBootOrder). The
           records are OS-writable, so nothing indexes an array with a record's bytes before
           IsBootOrderRecordValid accepted them. No state; writes nothing. **/
#include <Uefi.h>
#include <ImageEntry.h>
#include <BaseMemoryLib.h>
#include <DebugLog.h>
#include <BootOrderRecord.h>

BOOLEAN
IsBootOrderRecordValid (
  IN CONST VOID  *Data,
  IN UINTN       Size
  )
{
  CONST BOOT_ORDER_RECORD  *Record;
  UINTN                    Index;
  UINT32                   Seen;

  if ((Data == NULL) || (Size != sizeof (BOOT_ORDER_RECORD))) {
    return FALSE;
  }

  Record = (CONST BOOT_ORDER_RECORD *)Data;
  if (Record->Count > BOOT_ORDER_MAX_ENTRIES) {
    return FALSE;
  }

  // Order[0..Count-1] must name each entry exactly once: an entry edit on a record with a repeated
  // or missing index would write a record that loses entries.
  Seen = 0;
  for (Index = 0; Index < Record->Count; Index++) {
    if ((Record->Order[Index] == 0) || (Record->Order[Index] > Record->Count) ||
        ((Seen & (1U << Record->Order[Index])) != 0))
    {
      return FALSE;
    }

    Seen |= 1U << Record->Order[Index];
  }

  for (Index = Record->Count; Index < BOOT_ORDER_MAX_ENTRIES; Index++) {
    if (Record->Order[Index] != 0) {
      return FALSE;
    }
  }

  return TRUE;
}

EFI_STATUS
ReadBootOrderRecord (
  IN  CONST CHAR16       *Name,
  OUT BOOT_ORDER_RECORD  *Record
  )
{
  EFI_STATUS  Status;
  UINTN       Size;
  UINT32      Attributes;

  if ((Name == NULL) || (Record == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  ZeroMem (Record, sizeof (*Record));
  Size   = sizeof (*Record);
  Status = gRT->GetVariable (Name, &gQzVendorVariableGuid, &Attributes, &Size, Record);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // Larger than a record: damaged, not missing.
    LOG_WARN ("%s has %u bytes, not a boot-order record: ignored\n", Name, (UINT32)Size);
    ZeroMem (Record, sizeof (*Record));
    return EFI_VOLUME_CORRUPTED;
  }

  if (EFI_ERROR (Status)) {
    ZeroMem (Record, sizeof (*Record));
    return Status;
  }

  if (!IsBootOrderRecordValid (Record, Size)) {
    LOG_WARN ("%s is damaged (%u bytes, count %u): ignored\n", Name, (UINT32)Size, (UINT32)Record->Count);
    ZeroMem (Record, sizeof (*Record));
    return EFI_VOLUME_CORRUPTED;
  }

  return EFI_SUCCESS;
}

INTN
FindBootOrderRecordEntry (
  IN CONST BOOT_ORDER_RECORD  *Record,
  IN UINT16                   Number
  )
{
  UINTN  Index;
  UINTN  Count;

  if (Record == NULL) {
    return -1;
  }

  Count = MIN ((UINTN)Record->Count, (UINTN)BOOT_ORDER_MAX_ENTRIES);
  for (Index = 0; Index < Count; Index++) {
    if (BootOrderRecordNumber (Record, Index) == Number) {
      return (INTN)Index;
    }
  }

  return -1;
}
