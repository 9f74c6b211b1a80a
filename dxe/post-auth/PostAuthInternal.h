/** @file  What the pieces of PostAuthDxe share: the string ids of its package, the prompt loop and
           its helpers, the power-on flow, the fingerprint flows and the pictures. **/
#pragma once
#include <Uefi.h>
#include <AuthUiHelpers.h>
#include <CredentialStore.h>
#include <Popup.h>
#include <PostAuth.h>
#include <PostAuthServices.h>

// The string ids (STR_...) and the package list of the driver.
#include "PostAuthStrings.h"

#define SCAN_CODE_F1                     0x0B
#define SCAN_CODE_F2                     0x0C
#define SCAN_CODE_F7                     0x11
#define POST_AUTH_ATTEMPTS               3
// Prompt calls failing in a row (no key between) that end a prompt loop with the popup's error.
#define POST_AUTH_PROMPT_FAILURES        3
#define POST_AUTH_MAX_LINES              5
#define POST_AUTH_PASSWORD_CHARS         32
#define POST_AUTH_DIRECTORY_CHARS        128
#define POST_AUTH_NEW_PASSWORD_CHARS     128
#define POST_AUTH_RESPONSE_TIMEOUT       1800
#define POST_AUTH_DIRECTORY_TITLE_CHARS  85
#define POST_AUTH_DISPLAY_NAME_CHARS     87
#define USER_POLICY_ALL_QUALIFIERS_BYTE  1

// Picture sizes: 24-bit BMP files.
#define SELECTION_PICTURE_WIDTH   124
#define SELECTION_PICTURE_HEIGHT  105
#define SELECTION_PICTURE_BYTES   39114
#define VERIFY_PICTURE_WIDTH      154
#define VERIFY_PICTURE_HEIGHT     76
#define VERIFY_PICTURE_BYTES      35318

// TRUE when Record's Name is Name and its Qualifier is empty; reads no further than the fields.
BOOLEAN IsRecordNamed (IN CONST CREDENTIAL_USER_RECORD *Record, IN CONST CHAR16 *Name);

// The record of the administrator (TolvarLocalUser1 when it exists, else AdminPW).
// EFI_NOT_FOUND: no administrator; other errors are the store's.
EFI_STATUS FindAdministrator (IN CREDENTIAL_STORE_PROTOCOL *Store, OUT CREDENTIAL_USER_RECORD *Record);

// FindUser of one user Name with an empty qualifier; a Count of 0 is EFI_NOT_FOUND.
EFI_STATUS FindNamedUser (IN CREDENTIAL_STORE_PROTOCOL *Store, IN CONST CHAR16 *Name, OUT CREDENTIAL_USER_RECORD *Record);

// Zeroes Chars characters of Text and frees it; NULL does nothing.
VOID ZeroAndFreeText (IN CHAR16 *Text, IN UINTN Chars);

/**
  The credential prompt of User (the administrator, the power-on user or a directory user). With
  Attempts the caller keeps the count of wrong entries across calls; without it each call has 3.
  With ReturnSecret an accepted entry is copied into Secret (at most SecretCapacity bytes) and
  *SecretSize set to the bytes copied; the caller presets *SecretSize to 0.

  @retval EFI_SUCCESS             the entry was accepted (Secret filled when ReturnSecret).
  @retval EFI_ABORTED             Esc with AllowEscape.
  @retval EFI_SECURITY_VIOLATION  no accepted entry and no lock (LockOnFailure FALSE).
  @retval other                   a service could not be located.
**/
EFI_STATUS CredentialPromptLoop (IN CONST CREDENTIAL_USER_RECORD *User, IN BOOLEAN AllowEscape, IN BOOLEAN LockOnFailure,
                                 IN BOOLEAN VerifyOnly, IN BOOLEAN ReturnSecret, OUT VOID *Secret OPTIONAL,
                                 IN UINT16 SecretCapacity, OUT UINT16 *SecretSize OPTIONAL, IN OUT UINTN *Attempts OPTIONAL);

EFI_STATUS AuthenticateAdminCore (IN BOOLEAN AllowEscape, IN BOOLEAN LockOnFailure, IN BOOLEAN VerifyOnly,
                                  IN BOOLEAN ReturnSecret, IN BOOLEAN ForcePrompt, OUT VOID *Secret OPTIONAL,
                                  IN UINT16 SecretCapacity, OUT UINT16 *SecretSize OPTIONAL);

EFI_STATUS ChangePowerOnPasswordAtPrompt (IN CONST CREDENTIAL_USER_RECORD *User, IN POPUP_PROTOCOL *Popup,
                                          IN CREDENTIAL_STORE_PROTOCOL *Store, OUT BOOLEAN *Verified,
                                          IN OUT UINTN *Attempts);
EFI_STATUS ChangePowerOnPasswordDialogs (IN POPUP_PROTOCOL *Popup, OUT CHAR16 **NewText, OUT UINTN *NewChars);

// The keyboard-layout menu of a prompt (built-in or directory layouts); NULL when the list
// service gives none. FreeKeyboardMenu frees all of it.
KEYBOARD_LAYOUT_MENU *BuildKeyboardMenu (IN KEYBOARD_LAYOUT_LIST_PROTOCOL *List, IN KEYBOARD_LAYOUT_SELECT_PROTOCOL *Select,
                                         IN BOOLEAN BuiltIn);
VOID FreeKeyboardMenu (IN KEYBOARD_LAYOUT_MENU *Menu);
// Replaces the text of Lines[0] by the string Id.
VOID ReplaceFirstLine (IN MESSAGE_LINE **Lines, IN EFI_STRING_ID Id);

// Never returns.
VOID LockSystem (VOID);

EFI_STATUS EFIAPI OnKeyboardLayoutSelected (IN VOID *LayoutId);

// The protocol members.
EFI_STATUS EFIAPI AuthenticateAdmin (VOID);
EFI_STATUS EFIAPI AuthenticateAdminCancelable (VOID);
EFI_STATUS EFIAPI AuthenticateAtPowerOn (VOID);
EFI_STATUS EFIAPI ProcessPendingPowerOnPassword (VOID);
BOOLEAN    EFIAPI IsAdminAuthenticated (VOID);
EFI_STATUS EFIAPI VerifyAdmin (VOID);
EFI_STATUS EFIAPI AuthenticateAdminGetSecret (OUT VOID *Secret, IN OUT UINT16 *SecretSize);
EFI_STATUS EFIAPI AuthenticateForCommand (IN BOOLEAN AdminOnly, IN POST_AUTH_COMMAND_CALLBACK Verify, IN VOID *Context);
EFI_STATUS EFIAPI ReverifyAdmin (IN BOOLEAN AllowEscape);
BOOLEAN    EFIAPI ConfirmOsPasswordRequest (IN CREDENTIAL_USER_RECORD *Pending);

// The power-on flow.
EFI_STATUS RunPowerOnAuthentication (VOID);
EFI_STATUS GetPowerOnUserList (IN BOOLEAN AllQualifiers, OUT CREDENTIAL_USER_RECORD **Records, OUT UINTN *Count);
EFI_STATUS AuthenticatePowerOnUsers (IN POPUP_PROTOCOL *Popup, IN CHAR16 *Title, IN CHAR16 *Blank, IN CHAR16 **Names,
                                     IN CREDENTIAL_USER_RECORD *Records, IN UINTN Count);
/**
  Drops the record named Name from Records (Count of them), keeping the order. A list of one
  record is left untouched unless EmptyAllowed. Returns the new count.
**/
UINTN DropNamedRecord (IN OUT CREDENTIAL_USER_RECORD *Records, IN UINTN Count, IN CONST CHAR16 *Name,
                       IN BOOLEAN EmptyAllowed);
// The name the lists show for Record: at most 87 characters into Name[88].
VOID BuildDisplayName (IN CONST CREDENTIAL_USER_RECORD *Record, IN CONST CHAR16 *AdminText, IN CONST CHAR16 *PowerOnText,
                       OUT CHAR16 *Name);
EFI_STATUS ShowUserSelectionDialog (IN POPUP_PROTOCOL *Popup, IN CONST CHAR16 *Title, IN CHAR16 **Names, IN UINTN Count,
                                    OUT UINTN *Index);

// Fingerprint login.
EFI_STATUS FingerprintIdentifyUser (IN UINTN Ignored, IN UINTN Count, IN CHAR16 *Title, IN CHAR16 *Blank, IN CHAR16 **Names,
                                    OUT UINTN *Index, OUT BOOLEAN *Matched);
EFI_STATUS FingerprintVerifyUser (IN CREDENTIAL_USER_RECORD *User, IN CHAR16 *Title, IN VOID *Options, OUT UINT32 *Choice,
                                  OUT BOOLEAN *Matched);
EFI_STATUS FingerprintVerifyAdmin (IN CREDENTIAL_USER_RECORD *User);
EFI_STATUS EFIAPI OnFingerprintIdentifyProgress (IN UINT8 Status, IN VOID *Picture OPTIONAL);
EFI_STATUS EFIAPI OnFingerprintVerifyProgress (IN UINT8 Status, IN VOID *Picture OPTIONAL);
EFI_STATUS EFIAPI OnFingerprintAdminProgress (IN UINT8 Status, IN VOID *Picture OPTIONAL);
EFI_STATUS ShowFingerprintDialog (IN UINT8 Status, IN VOID *Picture OPTIONAL, IN CONST EFI_STRING_ID *ExtraLines,
                                  IN FINGERPRINT_OPTION **Options, IN UINTN ExtraCount);
EFI_STRING_ID FingerprintStatusToStringId (IN VOID *Picture OPTIONAL, IN UINT8 Status);
BOOLEAN VerifyFingerprintSample (IN VOID *Sample, IN UINT32 SampleBytes, IN UINT16 TemplateCount, IN VOID *Templates,
                                 IN UINT64 *UserHandle OPTIONAL, OUT BOOLEAN *Matched, OUT UINT8 *Status);
BIOMETRIC_SERVICE_PROTOCOL *GetBiometricService (VOID);
EFI_STATUS GetUserCredentialKinds (IN UINT64 UserHandle, OUT BOOLEAN *HasFingerprint, OUT UINTN *Count, OUT UINT32 **Kinds);
BOOLEAN UserHasFingerprint (IN UINT64 UserHandle);

// The pictures, drawn into pool once: *Descriptor is {0, 4, picture, its BMP file size}.
// NULL without pool.
DIALOG_IMAGE_DESCRIPTOR *GetSelectionPicture (VOID);
VOID *GetVerifyPictureBmp (VOID);
// Draws the two pictures into buffers of their sizes.
VOID DrawSelectionPicture (OUT UINT8 *Bmp);
VOID DrawVerifyPicture (OUT UINT8 *Bmp);
// The BMP file size of a picture (UINT32 at byte 2).
UINT32 BmpFileSize (IN CONST VOID *Bmp);
