/** @file  NAME_FILTER_PROTOCOL: the list of volume labels that BootSequenceDxe publishes. Other
           drivers add labels (RecoveryAgentDxe its recovery volumes); the boot-execution
           library's removable-media search skips file systems whose label is listed. The two
           members are called without an interface pointer. **/
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gNameFilterProtocolGuid = { 0x7D3EDD82, 0x80E4, 0x49B8, { 0xB5, 0x6C, 0xA5, 0x81, 0x3F, 0xE4, 0xE3, 0x24 } };

/**
  Adds a copy of Name, stored in a buffer of MaxChars characters (terminator included).

  @retval EFI_SUCCESS            the list holds one more name.
  @retval EFI_INVALID_PARAMETER  Name is NULL or MaxChars is 0.
  @retval EFI_BUFFER_TOO_SMALL   Name has MaxChars characters or more; nothing is added.
  @retval EFI_OUT_OF_RESOURCES   no pool; the list is unchanged.
**/
typedef EFI_STATUS (EFIAPI *NAME_FILTER_ADD_NAME) (IN CONST CHAR16 *Name, IN UINTN MaxChars);

// TRUE when Name equals a listed name exactly (case-sensitive); FALSE for NULL or an empty list.
typedef BOOLEAN (EFIAPI *NAME_FILTER_IS_NAME_LISTED) (IN CONST CHAR16 *Name);

typedef struct {
  NAME_FILTER_ADD_NAME        AddName;        // slot 0
  NAME_FILTER_IS_NAME_LISTED  IsNameListed;   // slot 1
} NAME_FILTER_PROTOCOL;

static_assert (sizeof (NAME_FILTER_PROTOCOL) == 2 * sizeof (VOID *), "name filter table");
