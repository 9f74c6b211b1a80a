/** @file  IsBootOptionAllowed: whether the maker's boot-list settings let an option boot. Reads the
           boot-list cache of the boot-option library; keeps no state of its own. **/
#include "BootExecutionInternal.h"
#include <BootOrderRecord.h>

// The ListEnabled byte of the record of the option's kind; FALSE when the cache or the record
// cannot be read. The cache stands for "the settings exist"; the byte is read from the record.
STATIC
BOOLEAN
IsOptionListEnabled (
  IN CONST LOAD_OPTION_RECORD  *Option
  )
{
  BOOT_ORDER_RECORD  Record;

  if (!LoadBootListCache ()) {
    return FALSE;
  }

  if (EFI_ERROR (ReadBootOrderRecord (IsBbsDevicePath (Option->FilePath) ? LEGACY_BOOT_ORDER_VARIABLE
                                                                          : UEFI_BOOT_ORDER_VARIABLE,
                                      &Record)))
  {
    return FALSE;
  }

  return (Record.ListEnabled != 0) ? TRUE : FALSE;
}

BOOLEAN
IsBootOptionAllowed (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  )
{
  if (Option == NULL) {
    return FALSE;
  }

  // Applications (Setup, diagnostics, the shell) are no entries of the boot lists.
  if (((Option->Attributes & LOAD_OPTION_CATEGORY_APP_BIT) == 0) && !IsOptionListEnabled (Option)) {
    return FALSE;
  }

  if (IsBootOptionDisabledInList (Option)) {
    return FALSE;
  }

  if (!IsBootOptionTypeEnabled (Option)) {
    return FALSE;
  }

  if ((Option->Signature == LOAD_OPTION_TRAILER_SIGNATURE) && ((Option->ExtAttributes & EXT_ATTR_DISABLED) != 0)) {
    return FALSE;
  }

  return TRUE;
}
