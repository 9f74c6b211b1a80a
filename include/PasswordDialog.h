/** @file  PASSWORD_DIALOG_PROTOCOL, the platform's password entry and message box (outside this
           system), and PASSWORD_CHANGE_NOTIFY_PROTOCOL, told when a password was created, changed
           or deleted. Members are called without an interface pointer. **/
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gPasswordDialogProtocolGuid       = { 0x6CFCB09A, 0xA74D, 0x4CC2, { 0xB5, 0x80, 0x50, 0xE5, 0x68, 0x79, 0x88, 0xCF } };
inline constexpr EFI_GUID gPasswordChangeNotifyProtocolGuid = { 0x5CEE1652, 0x7C4E, 0x4A1D, { 0x8A, 0x77, 0x8A, 0x77, 0xBF, 0x5F, 0x1D, 0x2E } };

// The longest entry Setup asks for.
#define PASSWORD_DIALOG_MAX_CHARS  32

/**
  +0x00: asks for one hidden entry under Title with LineCount prompt lines. The entry is a
  NUL-ended pool string the caller zeroes and frees; *Entered is NULL (and *EnteredChars 0)
  when nothing was typed.

  @retval EFI_SUCCESS  Enter was pressed.
  @retval EFI_ABORTED  Esc.
**/
typedef EFI_STATUS (EFIAPI *PASSWORD_DIALOG_ENTRY) (IN CONST CHAR16 *Title, IN UINTN LineCount, IN CHAR16 **Lines,
                                                    IN BOOLEAN Hidden, IN UINT16 MaxChars, OUT UINT16 *EnteredChars,
                                                    OUT CHAR16 **Entered);

// +0x08: a message box of LineCount lines and ButtonCount buttons; the last two are 0.
typedef EFI_STATUS (EFIAPI *PASSWORD_DIALOG_BOX) (IN CONST CHAR16 *Title, IN UINT8 LineCount, IN CHAR16 **Lines,
                                                  IN UINT8 ButtonCount, IN CHAR16 **Buttons, IN UINTN Reserved1,
                                                  IN UINTN Reserved2);

typedef struct {
  PASSWORD_DIALOG_ENTRY  EntryDialog;   // +0x00
  PASSWORD_DIALOG_BOX    MessageBox;    // +0x08
} PASSWORD_DIALOG_PROTOCOL;

#define PASSWORD_CHANGE_EVENT_DELETED  0
#define PASSWORD_CHANGE_EVENT_SET      1

// +0x08: Event PASSWORD_CHANGE_EVENT_SET after UserName's password was created or changed,
// PASSWORD_CHANGE_EVENT_DELETED after it was deleted.
typedef EFI_STATUS (EFIAPI *PASSWORD_CHANGE_NOTIFY) (IN CONST CHAR16 *UserName, IN UINTN Event);

typedef struct {
  VOID                    *Reserved;    // +0x00
  PASSWORD_CHANGE_NOTIFY  Notify;       // +0x08
} PASSWORD_CHANGE_NOTIFY_PROTOCOL;

static_assert (OFFSET_OF (PASSWORD_DIALOG_PROTOCOL, MessageBox) == sizeof (VOID *), "message box at +0x08");
static_assert (OFFSET_OF (PASSWORD_CHANGE_NOTIFY_PROTOCOL, Notify) == sizeof (VOID *), "notify at +0x08");
