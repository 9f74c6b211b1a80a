/** @file  The firmware core's HII helpers that modules call: adding package lists, finding them
           by GUID, strings in the platform language and the form browser's copy of a store.
           Every helper locates the HII protocols when it is called and tolerates their absence. **/
#pragma once
#include <Uefi.h>
#include <UefiHii.h>

/**
  Adds a package list made of the given package arrays (each a UINT32 length, itself included,
  followed by packages) to the HII database; the list is NULL-terminated.

  @retval  the new HII handle, or NULL when the database is absent, memory ran out or it refused.
**/
EFI_HII_HANDLE EFIAPI HiiAddPackages (IN CONST EFI_GUID *PackageListGuid, IN EFI_HANDLE DeviceHandle OPTIONAL, ...);

// Removes a package list added with HiiAddPackages.
VOID EFIAPI HiiRemovePackages (IN EFI_HII_HANDLE HiiHandle);

/**
  The HII handles whose package list has the GUID (all handles when it is NULL), as a
  NULL-terminated pool array the caller frees.

  @retval  NULL when there are none or the database is absent.
**/
EFI_HII_HANDLE * EFIAPI HiiGetHiiHandles (IN CONST EFI_GUID *PackageListGuid OPTIONAL);

/**
  A string of a package list as a pool copy the caller frees. The language is Language when
  given, else the best match for `PlatformLang` among the list's languages (exact, then the same
  primary tag), else the list's first language.

  @retval  NULL when the string, the list or the string protocol is absent.
**/
EFI_STRING EFIAPI HiiGetString (IN EFI_HII_HANDLE HiiHandle, IN EFI_STRING_ID StringId,
                                IN CONST CHAR8 *Language OPTIONAL);

/**
  Sets a string in every language of the list (or the ";"-separated SupportedLanguages); with
  StringId 0 a new string is made.

  @retval  the string id, or 0 when nothing was set.
**/
EFI_STRING_ID EFIAPI HiiSetString (IN EFI_HII_HANDLE HiiHandle, IN EFI_STRING_ID StringId, IN CONST EFI_STRING String,
                                   IN CONST CHAR8 *SupportedLanguages OPTIONAL);

/**
  Reads the form browser's copy of a store (the current form's first store when the GUID is
  NULL) into Buffer.

  @retval  TRUE when BufferSize bytes were read; FALSE when no form is open or the store is absent.
**/
BOOLEAN EFIAPI HiiGetBrowserData (IN CONST EFI_GUID *VariableGuid OPTIONAL, IN CONST CHAR16 *VariableName OPTIONAL,
                                  IN UINTN BufferSize, OUT UINT8 *Buffer);

/**
  Writes Buffer into the form browser's copy of a store (the whole store, or the elements of
  RequestElement, e.g. u"&OFFSET=2&WIDTH=1").

  @retval  TRUE when the browser took the data.
**/
BOOLEAN EFIAPI HiiSetBrowserData (IN CONST EFI_GUID *VariableGuid OPTIONAL, IN CONST CHAR16 *VariableName OPTIONAL,
                                  IN UINTN BufferSize, IN CONST UINT8 *Buffer,
                                  IN CONST CHAR16 *RequestElement OPTIONAL);
