/** @file  Extended simple text input protocol: key data with shift and toggle state, key notifications. **/
#pragma once
#include "SimpleTextIn.h"

// Declares the binary interface through which a caller reads keystrokes together with modifier and
// lock state. A driver publishes the function table under this GUID; a caller waits on its event,
// then has the read function fill one record combining the key with its state. Key notifications
// are an alternative path: registration takes a key pattern and a callback and returns a handle,
// which unregistration needs later. The assertions pin the record layouts and the slot order,
// because caller and driver may be separately built images.
inline constexpr EFI_GUID gEfiSimpleTextInputExProtocolGuid = {
  0xdd9e7534, 0x7762, 0x4698, { 0x8c, 0x14, 0xf5, 0x85, 0x17, 0xa6, 0x25, 0xaa }
};

typedef UINT8 EFI_KEY_TOGGLE_STATE;

// The 4-byte shift word and the 1-byte toggle value use 5 bytes; alignment to 4 adds 3 bytes of
// tail padding, giving the asserted size of 8.
typedef struct {
  UINT32                KeyShiftState;
  EFI_KEY_TOGGLE_STATE  KeyToggleState;
} EFI_KEY_STATE;
static_assert (sizeof (EFI_KEY_STATE) == 8, "EFI_KEY_STATE");
static_assert (OFFSET_OF (EFI_KEY_STATE, KeyToggleState) == 4, "EFI_KEY_STATE.KeyToggleState");

// The key takes bytes 0 to 3 and the state bytes 4 to 11, so the size is 4 + 8 = 12 with no gap
// between them.
typedef struct {
  EFI_INPUT_KEY  Key;
  EFI_KEY_STATE  KeyState;
} EFI_KEY_DATA;
static_assert (sizeof (EFI_KEY_DATA) == 12, "EFI_KEY_DATA");
static_assert (OFFSET_OF (EFI_KEY_DATA, KeyState) == 4, "EFI_KEY_DATA.KeyState");

// KeyShiftState bits; the others are meaningful only when EFI_SHIFT_STATE_VALID is set.
#define EFI_SHIFT_STATE_VALID      0x80000000U
// Left and right keys have separate bits, so a test for either shift key needs the mask
// 0x00000003, after the valid bit has been checked.
#define EFI_RIGHT_SHIFT_PRESSED    0x00000001U
#define EFI_LEFT_SHIFT_PRESSED     0x00000002U
#define EFI_RIGHT_CONTROL_PRESSED  0x00000004U
#define EFI_LEFT_CONTROL_PRESSED   0x00000008U
#define EFI_RIGHT_ALT_PRESSED      0x00000010U
#define EFI_LEFT_ALT_PRESSED       0x00000020U
#define EFI_RIGHT_LOGO_PRESSED     0x00000040U
#define EFI_LEFT_LOGO_PRESSED      0x00000080U
#define EFI_MENU_KEY_PRESSED       0x00000100U
#define EFI_SYS_REQ_PRESSED        0x00000200U

// KeyToggleState bits; meaningful only when EFI_TOGGLE_STATE_VALID is set.
#define EFI_TOGGLE_STATE_VALID     0x80
#define EFI_KEY_STATE_EXPOSED      0x40
#define EFI_SCROLL_LOCK_ACTIVE     0x01
#define EFI_NUM_LOCK_ACTIVE        0x02
#define EFI_CAPS_LOCK_ACTIVE       0x04

struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL;
typedef struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_INPUT_RESET_EX) (IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                 IN BOOLEAN ExtendedVerification);
typedef EFI_STATUS (EFIAPI *EFI_INPUT_READ_KEY_EX) (IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, OUT EFI_KEY_DATA *KeyData);
typedef EFI_STATUS (EFIAPI *EFI_SET_STATE) (IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                            IN EFI_KEY_TOGGLE_STATE *KeyToggleState);
// The callback receives only the key data, with no context argument, so one that needs its own
// state must reach it by other means, such as a global.
typedef EFI_STATUS (EFIAPI *EFI_KEY_NOTIFY_FUNCTION) (IN EFI_KEY_DATA *KeyData);
// Keep the value stored in *NotifyHandle: it is the only thing that identifies this registration
// to the unregister function.
typedef EFI_STATUS (EFIAPI *EFI_REGISTER_KEYSTROKE_NOTIFY) (IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                            IN EFI_KEY_DATA *KeyData,
                                                            IN EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction,
                                                            OUT VOID **NotifyHandle);
typedef EFI_STATUS (EFIAPI *EFI_UNREGISTER_KEYSTROKE_NOTIFY) (IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                              IN VOID *NotificationHandle);

struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL {
  EFI_INPUT_RESET_EX               Reset;
  EFI_INPUT_READ_KEY_EX            ReadKeyStrokeEx;
  EFI_EVENT                        WaitForKeyEx;
  EFI_SET_STATE                    SetState;
  EFI_REGISTER_KEYSTROKE_NOTIFY    RegisterKeyNotify;
  EFI_UNREGISTER_KEYSTROKE_NOTIFY  UnregisterKeyNotify;
};
static_assert (OFFSET_OF (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, ReadKeyStrokeEx) == 1 * sizeof (VOID *), "ReadKeyStrokeEx");
static_assert (OFFSET_OF (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, WaitForKeyEx) == 2 * sizeof (VOID *), "WaitForKeyEx");
static_assert (OFFSET_OF (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, SetState) == 3 * sizeof (VOID *), "SetState");
static_assert (OFFSET_OF (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, RegisterKeyNotify) == 4 * sizeof (VOID *), "RegisterKeyNotify");
static_assert (OFFSET_OF (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, UnregisterKeyNotify) == 5 * sizeof (VOID *),
               "UnregisterKeyNotify");
static_assert (sizeof (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL) == 6 * sizeof (VOID *), "simple text in ex size");
