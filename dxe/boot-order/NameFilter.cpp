/** @file  NAME_FILTER_PROTOCOL: the list of volume labels other drivers fill and query. Owns the
           name list (a pool array of pool copies); names are never removed. **/
#include "BootSequenceInternal.h"

STATIC CHAR16  **mNames;
STATIC UINTN   mNameCount;

STATIC CONST NAME_FILTER_PROTOCOL  mNameFilter = { AddName, IsNameListed };

// One more slot at the end of the name array; the list is unchanged when there is no pool.
STATIC EFI_STATUS
GrowNameArray (
  VOID
  )
{
  CHAR16  **Grown;

  Grown = (CHAR16 **)AllocateZeroPool ((mNameCount + 1) * sizeof (CHAR16 *));
  if (Grown == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (mNames != NULL) {
    CopyMem (Grown, mNames, mNameCount * sizeof (CHAR16 *));
    FreePool (mNames);
  }
  mNames = Grown;
  return EFI_SUCCESS;
}

/**
  Adds a copy of Name, kept in a buffer of MaxChars characters (terminator included).

  @retval EFI_SUCCESS            the list holds one more name.
  @retval EFI_INVALID_PARAMETER  Name is NULL or MaxChars is 0.
  @retval EFI_BUFFER_TOO_SMALL   Name has MaxChars characters or more; nothing is added (an empty
                                 entry would match every unlabelled volume).
  @retval EFI_OUT_OF_RESOURCES   no pool; the list is unchanged.
**/
EFI_STATUS
EFIAPI
AddName (
  IN CONST CHAR16  *Name,
  IN UINTN         MaxChars
  )
{
  CHAR16  *Copy;

  if ((Name == NULL) || (MaxChars == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (StrnLenS (Name, MaxChars) >= MaxChars) {
    LOG_WARN ("name filter: a name of %u characters or more refused\n", (UINT32)MaxChars);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MaxChars > MAX_UINTN / sizeof (CHAR16)) {
    return EFI_OUT_OF_RESOURCES;
  }

  if (EFI_ERROR (GrowNameArray ())) {
    return EFI_OUT_OF_RESOURCES;
  }
  Copy = (CHAR16 *)AllocateZeroPool (MaxChars * sizeof (CHAR16));
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  StrCpyS (Copy, MaxChars, Name);
  mNames[mNameCount++] = Copy;
  return EFI_SUCCESS;
}

/** TRUE when Name equals a listed name exactly; FALSE for NULL or an empty list. **/
BOOLEAN
EFIAPI
IsNameListed (
  IN CONST CHAR16  *Name
  )
{
  UINTN  Index;

  if (Name == NULL) {
    return FALSE;
  }
  for (Index = 0; Index < mNameCount; Index++) {
    if (StrCmp (mNames[Index], Name) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

/**
  Installs NAME_FILTER_PROTOCOL on a new handle.
  @retval  InstallProtocolInterface's status.
**/
EFI_STATUS
InstallNameFilterProtocol (
  VOID
  )
{
  EFI_HANDLE  Handle = NULL;

  return gBS->InstallProtocolInterface (&Handle, (EFI_GUID *)&gNameFilterProtocolGuid, EFI_NATIVE_INTERFACE,
                                        (VOID *)&mNameFilter);
}
