/** @file  POPUP_PROTOCOL: the platform's popup service (windows, message boxes, text-entry,
           password and code-entry dialogs), outside this system; MESSAGE_LINE, the line record
           every popup takes; MESSAGE_BUTTON, a message box's button; DIALOG_IMAGE_DESCRIPTOR, the
           picture a dialog shows. Members are called without an interface pointer; the slots
           not typed here are typed by their first user.

           A line list is an array of MESSAGE_LINE pointers ended by a NULL pointer; a button list
           likewise of MESSAGE_BUTTON pointers. **/
#pragma once
#include <Uefi.h>
#include <LinkedList.h>
#include <Protocol/SimpleTextIn.h>

inline constexpr EFI_GUID gPopupProtocolGuid = { 0xB8C7206A, 0x9ADC, 0x4D4B, { 0x9B, 0x53, 0xCC, 0xAF, 0x64, 0x1A, 0x56, 0x5D } };

#pragma pack(push, 1)
// 13 bytes, allocated zeroed: byte 0 an attribute (0 normal), bytes 1..4 zero, the text at
// byte 5. The text pointer is unaligned: use the accessors below.
typedef struct {
  UINT8  Attribute;
  UINT8  Reserved[4];
  UINT8  TextBytes[sizeof (CHAR16 *)];
} MESSAGE_LINE;
#pragma pack(pop)

#define MESSAGE_LINE_TEXT_OFFSET  5
static_assert (sizeof (MESSAGE_LINE) == 13, "MESSAGE_LINE is 13 bytes");
static_assert (OFFSET_OF (MESSAGE_LINE, TextBytes) == MESSAGE_LINE_TEXT_OFFSET, "MESSAGE_LINE text at byte 5");

inline CHAR16 *
MessageLineText (IN CONST MESSAGE_LINE *Line)
{
  CHAR16  *Text;
  __builtin_memcpy (&Text, Line->TextBytes, sizeof (Text));
  return Text;
}

inline VOID
SetMessageLineText (IN OUT MESSAGE_LINE *Line, IN CONST CHAR16 *Text)
{
  __builtin_memcpy (Line->TextBytes, &Text, sizeof (Text));
}

// 16 bytes: the button's text and the value the message box returns when it is chosen.
typedef struct {
  CHAR16  *Text;
  UINT64  Value;
} MESSAGE_BUTTON;

static_assert (sizeof (MESSAGE_BUTTON) == 16, "MESSAGE_BUTTON is 16 bytes");
static_assert (OFFSET_OF (MESSAGE_BUTTON, Value) == 8, "MESSAGE_BUTTON value at byte 8");

// 24 bytes, allocated: a picture for a dialog. Kind is DIALOG_IMAGE_KIND_BMP for the
// response-code challenge and DIALOG_IMAGE_KIND_PICTURE for the selection and verification
// pictures.
typedef struct {
  UINT32  Reserved;    // 0
  UINT32  Kind;
  VOID    *Image;
  UINT64  ImageSize;
} DIALOG_IMAGE_DESCRIPTOR;

#define DIALOG_IMAGE_KIND_BMP      1
#define DIALOG_IMAGE_KIND_PICTURE  4

static_assert (sizeof (DIALOG_IMAGE_DESCRIPTOR) == 24, "DIALOG_IMAGE_DESCRIPTOR is 24 bytes");
static_assert (OFFSET_OF (DIALOG_IMAGE_DESCRIPTOR, Image) == 8, "descriptor image at byte 8");
static_assert (OFFSET_OF (DIALOG_IMAGE_DESCRIPTOR, ImageSize) == 16, "descriptor size at byte 16");

// The progress record a window may carry: the bar's percentage and a text under it (the
// recovery agent passes an empty one). Allocated by the caller for the call.
typedef struct {
  UINT8   Percent;
  CHAR16  *Text;
} POPUP_PROGRESS;

/**
  Slot 0: draws a window with Title and the lines, and returns at once.
  Subtitle and Progress may be NULL (a progress record is the caller's and the popup's).
**/
typedef EFI_STATUS (EFIAPI *POPUP_SHOW_WINDOW) (
  IN CONST CHAR16  *Title,
  IN CONST CHAR16  *Subtitle OPTIONAL,
  IN MESSAGE_LINE  **Lines,
  IN VOID          *Progress OPTIONAL
  );

/**
  Slot 15: draws the code-entry dialog: Title, the footer (NULL for none), the message lines
  from display line TopLine on, VisibleLines of them, and the prompt lines below; returns at
  once. Reserved arguments are 0.

  @retval EFI_SUCCESS  the dialog was drawn.
  @retval other        it was not.
**/
typedef EFI_STATUS (EFIAPI *POPUP_SHOW_CODE_DIALOG) (
  IN CONST CHAR16  *Title,
  IN CONST CHAR16  *Footer OPTIONAL,
  IN UINTN         Reserved1,
  IN MESSAGE_LINE  **MessageLines,
  IN MESSAGE_LINE  **PromptLines,
  IN UINTN         Reserved2,
  IN UINTN         TopLine,
  IN UINTN         VisibleLines
  );

/**
  Slot 10: the message box: Title, an optional picture, the lines and the buttons. The popup
  writes the Value of the chosen button into *Selected. What it makes of Option1, Option2,
  TimeoutActive, Seconds and Option is its own; callers pass them as their dialogs need.
  Arguments narrower than a slot arrive in full argument slots.

  @retval EFI_SUCCESS  a button was chosen; *Selected holds its value.
  @retval EFI_TIMEOUT  the time-out ran out.
  @retval EFI_ABORTED  the user pressed Esc.
  @retval other        the box was not shown.
**/
typedef EFI_STATUS (EFIAPI *POPUP_SHOW_MESSAGE_BOX) (
  IN CONST CHAR16             *Title,
  IN DIALOG_IMAGE_DESCRIPTOR  *Image OPTIONAL,
  IN MESSAGE_LINE             **Lines,
  IN MESSAGE_BUTTON           **Buttons,
  IN UINTN                    Reserved,
  IN BOOLEAN                  Option1,
  IN BOOLEAN                  Option2,
  IN UINT16                   DefaultButton,
  OUT UINT64                  *Selected,
  IN BOOLEAN                  TimeoutActive,
  IN UINT8                    Seconds,
  IN UINT8                    Option
  );

/**
  Slot 9: the message box with a fixed layout (no option byte): Title, an optional picture, the
  lines and the buttons; *Selected receives the chosen button's Value. Results as slot 10.
**/
typedef EFI_STATUS (EFIAPI *POPUP_SHOW_BUTTON_BOX) (
  IN CONST CHAR16             *Title,
  IN DIALOG_IMAGE_DESCRIPTOR  *Image OPTIONAL,
  IN MESSAGE_LINE             **Lines,
  IN MESSAGE_BUTTON           **Buttons,
  IN UINTN                    Reserved,
  IN BOOLEAN                  Option1,
  IN BOOLEAN                  Option2,
  IN UINT16                   DefaultButton,
  OUT UINT64                  *Selected,
  IN BOOLEAN                  TimeoutActive,
  IN UINT8                    Seconds
  );

// A hot key of a credential prompt (20 bytes): the prompt returns when its scan code is typed.
#pragma pack(push, 4)
typedef struct {
  LIST_ENTRY  Link;
  UINT32      ScanCode;
} POPUP_HOT_KEY;
#pragma pack(pop)

// One keyboard layout the prompt's layout menu offers (16 bytes): its name and its 16-byte id.
typedef struct {
  CHAR16  *Name;
  VOID    *LayoutId;
} KEYBOARD_LAYOUT_MENU_ENTRY;

// Called with the id of the layout the user chose in the menu.
typedef EFI_STATUS (EFIAPI *KEYBOARD_LAYOUT_SELECTED) (IN VOID *LayoutId);

// The keyboard-layout menu of slot 14 (26 bytes, packed): Entries is NULL-terminated.
#pragma pack(push, 1)
typedef struct {
  CHAR16                      *Title;
  KEYBOARD_LAYOUT_MENU_ENTRY  **Entries;
  UINT16                      SelectedIndex;
  KEYBOARD_LAYOUT_SELECTED    OnSelected;
} KEYBOARD_LAYOUT_MENU;
#pragma pack(pop)

#if defined (__x86_64__)
static_assert (sizeof (POPUP_HOT_KEY) == 20, "POPUP_HOT_KEY is 20 bytes");
static_assert (sizeof (KEYBOARD_LAYOUT_MENU_ENTRY) == 16, "KEYBOARD_LAYOUT_MENU_ENTRY is 16 bytes");
static_assert (sizeof (KEYBOARD_LAYOUT_MENU) == 26, "KEYBOARD_LAYOUT_MENU is 26 bytes");
static_assert (OFFSET_OF (KEYBOARD_LAYOUT_MENU, SelectedIndex) == 16, "menu selection at byte 16");
static_assert (OFFSET_OF (KEYBOARD_LAYOUT_MENU, OnSelected) == 18, "menu callback at byte 18");
#endif

/**
  Slot 11: the plain password dialog. The popup allocates *EnteredText (*EnteredChars
  characters); the caller zeroes and frees it. HotKeys and Key are NULL here.

  @retval EFI_SUCCESS  an entry was made.
  @retval EFI_ABORTED  Esc.
**/
typedef EFI_STATUS (EFIAPI *POPUP_PASSWORD_DIALOG) (
  IN  CONST CHAR16   *Title,
  IN  VOID           *Reserved,
  IN  MESSAGE_LINE   **Lines,
  IN  LIST_ENTRY     *HotKeys OPTIONAL,
  OUT EFI_INPUT_KEY  *Key OPTIONAL,
  IN  BOOLEAN        Masked,
  IN  UINTN          MaxChars,
  OUT UINTN          *EnteredChars,
  OUT CHAR16         **EnteredText
  );

/**
  Slot 13: the credential prompt with hot keys (a list of POPUP_HOT_KEY) and an optional picture;
  TimeOut is the popup's own unit (0 waits without end). *Key is the key that ended the prompt:
  a hot key when its UnicodeChar is 0 and its scan code is a registered one, else Enter; the text
  is allocated as for slot 11.

  @retval EFI_SUCCESS  a hot key or an entry.
  @retval EFI_ABORTED  Esc.
  @retval EFI_TIMEOUT  the time-out ran out.
**/
typedef EFI_STATUS (EFIAPI *POPUP_CREDENTIAL_PROMPT) (
  IN  CONST CHAR16             *Title,
  IN  DIALOG_IMAGE_DESCRIPTOR  *Image OPTIONAL,
  IN  MESSAGE_LINE             **Lines,
  IN  LIST_ENTRY               *HotKeys,
  OUT EFI_INPUT_KEY            *Key,
  IN  BOOLEAN                  Masked,
  IN  UINTN                    MaxChars,
  OUT UINTN                    *EnteredChars,
  OUT CHAR16                   **EnteredText,
  IN  UINTN                    TimeOut
  );

// Slot 14: slot 13 with a keyboard-layout menu (NULL for none).
typedef EFI_STATUS (EFIAPI *POPUP_LAYOUT_PROMPT) (
  IN  CONST CHAR16             *Title,
  IN  DIALOG_IMAGE_DESCRIPTOR  *Image OPTIONAL,
  IN  MESSAGE_LINE             **Lines,
  IN  LIST_ENTRY               *HotKeys,
  OUT EFI_INPUT_KEY            *Key,
  IN  BOOLEAN                  Masked,
  IN  UINTN                    MaxChars,
  IN  KEYBOARD_LAYOUT_MENU     *KeyboardMenu OPTIONAL,
  OUT UINTN                    *EnteredChars,
  OUT CHAR16                   **EnteredText,
  IN  UINTN                    TimeOut
  );

typedef struct {
  POPUP_SHOW_WINDOW       ShowWindow;        // slot 0 (+0x00)
  VOID                    *Slots1To8[8];     // typed by their first users
  POPUP_SHOW_BUTTON_BOX   ShowButtonBox;     // slot 9 (+0x48 in x64 images)
  POPUP_SHOW_MESSAGE_BOX  ShowMessageBox;    // slot 10 (+0x50 in x64 images)
  POPUP_PASSWORD_DIALOG   PasswordDialog;    // slot 11 (+0x58)
  VOID                    *Slot12;
  POPUP_CREDENTIAL_PROMPT CredentialPrompt;  // slot 13 (+0x68)
  POPUP_LAYOUT_PROMPT     LayoutPrompt;      // slot 14 (+0x70)
  POPUP_SHOW_CODE_DIALOG  ShowCodeDialog;    // slot 15 (+0x78 in x64 images)
} POPUP_PROTOCOL;

static_assert (OFFSET_OF (POPUP_PROTOCOL, ShowButtonBox) == 9 * sizeof (VOID *), "popup slot 9");
static_assert (OFFSET_OF (POPUP_PROTOCOL, ShowMessageBox) == 10 * sizeof (VOID *), "popup slot 10");
static_assert (OFFSET_OF (POPUP_PROTOCOL, LayoutPrompt) == 14 * sizeof (VOID *), "popup slot 14");
static_assert (OFFSET_OF (POPUP_PROTOCOL, ShowCodeDialog) == 15 * sizeof (VOID *), "popup slot 15");

/**
  Slot 4 (+0x20 in x64 images): the text-entry dialog. Shows the lines (Title empty), accepts at
  most MaxChars characters and returns their count and an allocated NUL-ended copy the caller
  frees. Reserved arguments are NULL.

  @retval EFI_SUCCESS  the user confirmed; *EnteredChars and *Entered are set.
  @retval other        cancelled or not shown; nothing is returned.
**/
typedef EFI_STATUS (EFIAPI *POPUP_TEXT_ENTRY_DIALOG) (
  IN CONST CHAR16  *Title,
  IN VOID          *Reserved1,
  IN MESSAGE_LINE  **Lines,
  IN VOID          *Reserved2,
  IN UINTN         MaxChars,
  OUT UINTN        *EnteredChars,
  OUT CHAR16       **Entered
  );

#define POPUP_SLOT_TEXT_ENTRY  4   // Slots1To8[POPUP_SLOT_TEXT_ENTRY - 1]
