/** @file  Lookup in the system table's configuration table. **/
#include "ConfigurationTableLib.h"
#include "GuidLib.h"
#include "ImageEntry.h"

// Walks the gST entries in order and hands back the VendorTable of the first GUID match; *Table is
// cleared before the search, so EFI_NOT_FOUND leaves it NULL, also when gST or its table is
// absent.
EFI_STATUS
EfiGetSystemConfigurationTable (
  IN  CONST EFI_GUID *TableGuid,
  OUT VOID           **Table
  )
{
  UINTN  Index;

  if ((TableGuid == NULL) || (Table == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = NULL;
  if ((gST == NULL) || (gST->ConfigurationTable == NULL)) {
    return EFI_NOT_FOUND;
  }
  for (Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid (TableGuid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
