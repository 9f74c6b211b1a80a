/** @file  Lookup in the system table's configuration table (gST). **/
#pragma once
#include <Uefi.h>

/**
  Finds the table published under TableGuid.

  @retval EFI_SUCCESS            *Table is the table.
  @retval EFI_NOT_FOUND          no entry has that GUID; *Table is NULL.
  @retval EFI_INVALID_PARAMETER  TableGuid or Table is NULL.
**/
EFI_STATUS  EfiGetSystemConfigurationTable (IN CONST EFI_GUID *TableGuid, OUT VOID **Table);
