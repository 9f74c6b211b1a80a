/** @file  Assembly of one row's SMBIOS record (template, string set, closing NUL) and its
           addition through EFI_SMBIOS_PROTOCOL. No state. **/
#include "OemSmbiosInternal.h"
#include <BaseMemoryLib.h>
#include <DebugLog.h>
#include <MemoryAllocationLib.h>
#include <StringLib.h>
#include <Protocol/Smbios.h>

EFI_STATUS
AddRecordRow (
  IN CONST EFI_SMBIOS_PROTOCOL    *Smbios,
  IN EFI_HANDLE                   ImageHandle,
  IN CONST OEM_SMBIOS_RECORD_ROW  *Row
  )
{
  UINTN              Length = Row->Template[1];
  UINTN              Count  = CountRecordStrings (Row->Strings);
  UINTN              Size   = Length;
  UINT8              *Record;
  UINT8              *Cursor;
  EFI_SMBIOS_HANDLE  Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_STATUS         Status;

  if (Count < Row->StringCount) {
    LOG_ERROR ("OemSmbios: type %u has %u of its %u strings; not added\n", Row->Template[0], (UINT32)Count,
               (UINT32)Row->StringCount);
    return EFI_NOT_READY;
  }

  // Each string with its NUL, then the set's NUL; a record without strings ends in two NULs.
  for (UINTN Index = 0; Index < Count; Index++) {
    Size += AsciiStrSize (Row->Strings[Index]);
  }
  Size += (Count == 0) ? 2 : 1;

  Record = (UINT8 *)AllocateZeroPool (Size);
  if (Record == NULL) {
    LOG_ERROR ("OemSmbios: no pool for the type %u record (%u bytes)\n", Row->Template[0], (UINT32)Size);
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem (Record, Row->Template, Length);
  Cursor = Record + Length;
  for (UINTN Index = 0; Index < Count; Index++) {
    UINTN  StringSize = AsciiStrSize (Row->Strings[Index]);

    CopyMem (Cursor, Row->Strings[Index], StringSize);
    Cursor += StringSize;
  }

  Status = Smbios->Add (Smbios, ImageHandle, &Handle, (EFI_SMBIOS_TABLE_HEADER *)Record);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("OemSmbios: adding the type %u record failed: %r\n", Row->Template[0], Status);
  }
  FreePool (Record);
  return Status;
}
