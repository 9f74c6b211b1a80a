/** @file  The platform services PostAuthDxe calls besides the credential store and the popup, all
           outside this system and called without an interface pointer: the keyboard-layout list
           and selection, the user policy, the fingerprint reader and the fingerprint dialog. Only
           the members named here are used. **/
#pragma once
#include <Uefi.h>
#include <Popup.h>

inline constexpr EFI_GUID gKeyboardLayoutListProtocolGuid   = { 0x1D4F75E9, 0x40C9, 0x44F4, { 0xA8, 0xF1, 0xD6, 0xAC, 0x75, 0x38, 0x3A, 0x8D } };
inline constexpr EFI_GUID gKeyboardLayoutSelectProtocolGuid = { 0x8CF0948B, 0xF447, 0x4FD2, { 0xA6, 0x93, 0x32, 0x24, 0xCA, 0x84, 0x37, 0x48 } };
inline constexpr EFI_GUID gAuthUserPolicyProtocolGuid       = { 0x7D20A7F8, 0x4226, 0x45A5, { 0xA0, 0xAF, 0x43, 0xCB, 0x99, 0x2B, 0xE6, 0xFA } };
inline constexpr EFI_GUID gBiometricServiceProtocolGuid     = { 0x2EB2D06F, 0xBCED, 0x4D35, { 0x8C, 0x34, 0x78, 0xBB, 0xC0, 0xA7, 0xF4, 0x3B } };
inline constexpr EFI_GUID gFingerprintDialogProtocolGuid    = { 0xF66B5D32, 0x5D22, 0x4C7F, { 0x9B, 0xD0, 0xDE, 0xEB, 0x17, 0x48, 0x94, 0x2B } };

#define KEYBOARD_LAYOUT_ID_SIZE  16

// One layout of the list (24 bytes): its id and its name (owned by the list service).
typedef struct {
  UINT8   Id[KEYBOARD_LAYOUT_ID_SIZE];
  CHAR16  *Name;
} KEYBOARD_LAYOUT_RECORD;

#if defined (__x86_64__)
static_assert (sizeof (KEYBOARD_LAYOUT_RECORD) == 24, "KEYBOARD_LAYOUT_RECORD is 24 bytes");
static_assert (OFFSET_OF (KEYBOARD_LAYOUT_RECORD, Name) == 16, "layout name at byte 16");
#endif

/**
  +0x30 (directory users) and +0x38 (built-in users): the layouts into Buffer, *Size bytes.

  @retval EFI_BUFFER_TOO_SMALL  Buffer is NULL or too small; *Size is the bytes needed.
  @retval EFI_SUCCESS           *Size bytes of records were written.
**/
typedef EFI_STATUS (EFIAPI *KEYBOARD_LAYOUT_LIST_GET) (IN OUT UINTN *Size, OUT KEYBOARD_LAYOUT_RECORD *Buffer OPTIONAL);

typedef struct {
  VOID                      *PlatformSlots[6];   // +0x00 .. +0x28: the platform's
  KEYBOARD_LAYOUT_LIST_GET  GetDirectoryLayouts; // +0x30
  KEYBOARD_LAYOUT_LIST_GET  GetBuiltInLayouts;   // +0x38
} KEYBOARD_LAYOUT_LIST_PROTOCOL;

// +0x00: the id of the current layout.
typedef EFI_STATUS (EFIAPI *KEYBOARD_LAYOUT_GET_CURRENT) (OUT CHAR16 Current[8]);
// +0x08: selects the layout LayoutId (16 bytes).
typedef EFI_STATUS (EFIAPI *KEYBOARD_LAYOUT_SELECT) (IN CONST VOID *LayoutId);
// +0x10: applies a directory user's layout.
typedef EFI_STATUS (EFIAPI *KEYBOARD_LAYOUT_APPLY_USER) (IN UINT32 LayoutId);
// +0x18: prepares the built-in layout; also called at the end of every prompt.
typedef EFI_STATUS (EFIAPI *KEYBOARD_LAYOUT_PREPARE_BUILT_IN) (VOID);

typedef struct {
  KEYBOARD_LAYOUT_GET_CURRENT       GetCurrentLayout;    // +0x00
  KEYBOARD_LAYOUT_SELECT            SelectLayout;        // +0x08
  KEYBOARD_LAYOUT_APPLY_USER        ApplyUserLayout;     // +0x10
  KEYBOARD_LAYOUT_PREPARE_BUILT_IN  PrepareBuiltIn;      // +0x18
} KEYBOARD_LAYOUT_SELECT_PROTOCOL;

static_assert (OFFSET_OF (KEYBOARD_LAYOUT_LIST_PROTOCOL, GetDirectoryLayouts) == 6 * sizeof (VOID *), "layout list +0x30");
static_assert (OFFSET_OF (KEYBOARD_LAYOUT_SELECT_PROTOCOL, PrepareBuiltIn) == 3 * sizeof (VOID *), "layout select +0x18");

// AUTH_USER_POLICY_PROTOCOL +0x00: fills 4 policy bytes; byte 1 non-zero lists every qualifier.
typedef EFI_STATUS (EFIAPI *AUTH_USER_POLICY_GET) (OUT UINT8 Policy[4]);
typedef struct {
  AUTH_USER_POLICY_GET  GetPolicy;   // +0x00
} AUTH_USER_POLICY_PROTOCOL;

// Fingerprint statuses the reader's progress callback and the sample check report.
#define FINGERPRINT_STATUS_SAMPLE          0     // capture: a sample was taken
#define FINGERPRINT_STATUS_NOT_RECOGNISED  3     // capture: the user chose in the dialog
#define FINGERPRINT_STATUS_NOTHING         4
#define FINGERPRINT_STATUS_NOTHING2        90
#define FINGERPRINT_STATUS_BAD_PLACEMENT   10
#define FINGERPRINT_STATUS_BAD_PLACEMENT2  11
#define FINGERPRINT_STATUS_TOO_FAST        12
#define FINGERPRINT_STATUS_TOO_SLOW        13
#define FINGERPRINT_STATUS_BAD_PLACEMENT3  14
#define FINGERPRINT_STATUS_VERIFIED        100
#define FINGERPRINT_STATUS_NO_CHANGE       255
#define FINGERPRINT_CAPTURE_PRESET         7     // what *Status holds before the capture
#define FINGERPRINT_TEMPLATE_BYTES         128

// What the reader calls while it works; EFI_ABORTED tells it to stop.
typedef EFI_STATUS (EFIAPI *FINGERPRINT_PROGRESS) (IN UINT8 Status, IN VOID *Picture OPTIONAL);

/**
  BIOMETRIC_SERVICE_PROTOCOL +0x00: one capture. Reserved arguments are 0. On success *Status is
  0 with a sample (and TemplateCount templates of 128 bytes and TemplateCount extra bytes), or 3
  when the user chose an entry of the dialog. The caller zeroes and frees the buffers.
**/
typedef EFI_STATUS (EFIAPI *BIOMETRIC_CAPTURE) (IN UINTN Reserved1, IN UINTN Reserved2, IN OUT UINT16 *Status,
                                                OUT VOID **Sample, OUT UINT32 *SampleBytes, OUT UINT16 *TemplateCount,
                                                OUT VOID **Templates, OUT VOID **Extra, IN FINGERPRINT_PROGRESS Progress,
                                                IN UINTN Reserved3, IN UINTN Reserved4);
typedef struct {
  BIOMETRIC_CAPTURE  Capture;   // +0x00
} BIOMETRIC_SERVICE_PROTOCOL;

// An option of the fingerprint dialog (40 bytes); lists are NULL-terminated pointer arrays.
typedef struct {
  CHAR16  *Text;
  UINT64  Value;       // the option's index
  UINT32  Reserved1;   // 0xFF
  UINT32  Reserved2;   // 0xFF
  UINT64  Reserved3;   // 0
  UINT64  Reserved4;   // 0
} FINGERPRINT_OPTION;

#if defined (__x86_64__)
static_assert (sizeof (FINGERPRINT_OPTION) == 40, "FINGERPRINT_OPTION is 40 bytes");
#endif

/**
  FINGERPRINT_DIALOG_PROTOCOL +0x00: shows the reader's state with Title, the picture, the lines
  and, with ShowOptions, the options.

  @retval EFI_SUCCESS  the user chose an option; *ChosenIndex is its Value.
  @retval EFI_ABORTED  the user left the dialog.
  @retval other        nothing was chosen; the capture goes on.
**/
typedef EFI_STATUS (EFIAPI *FINGERPRINT_DIALOG_SHOW) (IN CONST CHAR16 *Title, IN DIALOG_IMAGE_DESCRIPTOR *Image OPTIONAL,
                                                      IN UINTN Reserved, IN FINGERPRINT_OPTION **Options OPTIONAL,
                                                      IN MESSAGE_LINE **Lines, IN OUT UINT16 *Selection,
                                                      OUT UINT64 *ChosenIndex, IN BOOLEAN ShowOptions);
typedef struct {
  FINGERPRINT_DIALOG_SHOW  Show;   // +0x00
} FINGERPRINT_DIALOG_PROTOCOL;
