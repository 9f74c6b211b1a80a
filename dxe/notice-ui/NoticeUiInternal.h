/** @file  Internal interfaces of NoticeUiDxe: the members behind the three protocol tables, the
           pieces of the notice and code dialogs, the RTC reader and elapsed-time rule, the text
           cursor that counts line feeds, and the platform services the dialogs consult. Owns no
           state itself; each file lists the module globals it keeps. **/
#pragma once
#include <Uefi.h>
#include <NoticeDialog.h>
#include <Popup.h>
#include <UefiHii.h>
#include <Protocol/SimpleTextOut.h>
// IsFactoryModeActive and ConnectUsbOnFastBoot: the boot library's rules, shared with the boot.
#include <BootExecution.h>

// Display lines of the code dialog's message that fit on the screen at once.
#define CODE_DIALOG_VISIBLE_LINES   14
// Key polling: one pass every 250 us, 4000 passes a second.
#define DIALOG_POLL_US              250
#define DIALOG_POLLS_PER_SECOND     4000
// A notice or code dialog without time-out gives up after this many failed draws in a row.
#define DIALOG_DRAW_FAILURES_MAX    16
// Elapsed time that ends every dialog at once (a year change, or a clock that went wrong).
// MAX_UINTN, not the 0x10000 of a bounded time-out: an unpadded code (Digits 0xFFFFFFFF) may
// carry any time-out, and expiry must end it too.
#define ELAPSED_EXPIRED             MAX_UINTN

//
// Members of the protocol tables (NoticeUiDxe.cpp installs them).
//
EFI_STATUS EFIAPI ShowNotice (IN CONST CHAR16 *Title, IN CONST CHAR16 *CONST *Lines, IN UINTN LineCount,
                              IN CONST EFI_INPUT_KEY *Keys, IN UINTN KeyCount, IN BOOLEAN ShowCountdown,
                              IN UINTN Seconds, OUT UINTN *KeyIndex);
EFI_STATUS EFIAPI ShowNoticeV3 (IN CONST CHAR16 *Title, IN CONST CHAR16 *CONST *Lines, IN UINTN LineCount,
                                IN CONST EFI_INPUT_KEY *Keys, IN UINTN KeyCount, IN BOOLEAN ShowCountdown,
                                IN UINTN Seconds, OUT UINTN *KeyIndex, IN BOOLEAN Suppressible);
EFI_STATUS EFIAPI ConfirmCode (IN CONST CHAR16 *Title, IN CONST CHAR16 *CONST *Lines, IN UINTN LineCount,
                               IN CONST CHAR16 *Prompt, IN UINTN Value, IN UINTN Digits, IN BOOLEAN ShowCode,
                               IN BOOLEAN ShowInput, IN BOOLEAN Hex, IN UINTN TimeoutSeconds, IN BOOLEAN AllowEscape);
EFI_STATUS EFIAPI ConfirmCodeV1 (IN CONST CHAR16 *Title, IN CONST CHAR16 *CONST *Lines, IN UINTN LineCount,
                                 IN CONST CHAR16 *Prompt, IN UINTN Value, IN UINTN Digits, IN BOOLEAN ShowCode,
                                 IN BOOLEAN ShowInput, IN BOOLEAN Hex, IN UINTN TimeoutSeconds);
EFI_STATUS EFIAPI ConfirmCodeV3 (IN CONST CHAR16 *Title, IN CONST CHAR16 *CONST *Lines, IN UINTN LineCount,
                                 IN CONST CHAR16 *Prompt, IN UINTN Value, IN UINTN Digits, IN BOOLEAN ShowCode,
                                 IN BOOLEAN ShowInput, IN BOOLEAN Hex, IN UINTN TimeoutSeconds,
                                 IN BOOLEAN AllowEscape, IN BOOLEAN Suppressible);
EFI_STATUS EFIAPI ConfirmRandomCode (IN CONST CHAR16 *Title, IN CONST CHAR16 *CONST *Lines, IN UINTN LineCount,
                                     IN CONST CHAR16 *Prompt, IN UINTN Digits, IN BOOLEAN ShowInput, IN BOOLEAN Hex,
                                     IN UINTN TimeoutSeconds, IN BOOLEAN AllowEscape);
EFI_STATUS EFIAPI ConfirmRandomCodeV1 (IN CONST CHAR16 *Title, IN CONST CHAR16 *CONST *Lines, IN UINTN LineCount,
                                       IN CONST CHAR16 *Prompt, IN UINTN Digits, IN BOOLEAN ShowInput,
                                       IN BOOLEAN Hex, IN UINTN TimeoutSeconds);
EFI_STATUS EFIAPI ConfirmRandomCodeV3 (IN CONST CHAR16 *Title, IN CONST CHAR16 *CONST *Lines, IN UINTN LineCount,
                                       IN CONST CHAR16 *Prompt, IN UINTN Digits, IN BOOLEAN ShowInput,
                                       IN BOOLEAN Hex, IN UINTN TimeoutSeconds, IN BOOLEAN AllowEscape,
                                       IN BOOLEAN Suppressible);

//
// Line lists (DialogLines.cpp).
//
/**
  Allocates a zeroed line record for Text at Lines[*Count] and raises *Count, also when the
  allocation failed (the slot then holds NULL, so the list can be freed as one).

  @retval EFI_SUCCESS           the record is in place.
  @retval EFI_OUT_OF_RESOURCES  no pool.
**/
EFI_STATUS AppendNoticeLine (IN OUT MESSAGE_LINE **Lines, IN OUT UINTN *Count, IN CONST CHAR16 *Text);
EFI_STATUS AppendDialogLine (IN OUT MESSAGE_LINE **Lines, IN OUT UINTN *Count, IN CONST CHAR16 *Text);
// Frees the records of a list (not their texts) and the list; NULL is ignored.
VOID FreeLineList (IN MESSAGE_LINE **Lines, IN UINTN Count);

//
// Code dialog pieces (CodeDialogInput.cpp).
//
/**
  EFI_INVALID_PARAMETER unless Lines, Title and Prompt are given, 1 <= LineCount <= 22, and
  either Digits is CONFIRM_CODE_UNPADDED or 1 <= Digits <= 16 with TimeoutSeconds < 0x10000.
**/
EFI_STATUS ValidateDialogArguments (IN CONST CHAR16 *CONST *Lines, IN UINTN LineCount, IN UINTN Digits,
                                    IN UINTN TimeoutSeconds, IN CONST CHAR16 *Title, IN CONST CHAR16 *Prompt);
// The number of characters a code of Digits has: Digits, or for CONFIRM_CODE_UNPADDED the
// longest 32-bit number (10 decimal or 8 hexadecimal digits).
UINTN CodeDigitCount (IN UINTN Digits, IN BOOLEAN Hex);
/**
  Prints the low 32 bits of Value into Buffer (BufferSize bytes, cut to fit): zero-padded to
  Digits characters, or unpadded for CONFIRM_CODE_UNPADDED; upper-case hexadecimal with Hex.
**/
VOID FormatConfirmationCode (IN UINTN Digits, IN BOOLEAN Hex, OUT CHAR16 *Buffer, IN UINTN BufferSize, IN UINTN Value);
/**
  Reads one keystroke from ConIn for the code dialog.

  @retval EFI_SUCCESS      *ScanCode is SCAN_PAGE_UP or SCAN_PAGE_DOWN, or *Char is a backspace,
                           a digit, or with Hex an upper-case 'A'..'F' (letters are upper-cased).
  @retval EFI_END_OF_FILE  Enter (CR or LF).
  @retval EFI_ABORTED      ESC.
  @retval EFI_NOT_FOUND    no key, or a key the dialog does not take.
**/
EFI_STATUS ReadCodeKey (OUT CHAR16 *Char, OUT UINT16 *ScanCode, IN BOOLEAN Hex);
/**
  One Page Up or Page Down press over a message of DisplayLines lines: moves *TopLine by one line
  and picks the footer id (STR_MORE_INFO_*), as the visible part allows.

  @retval TRUE   the top line or the footer changed (the dialog is drawn again).
**/
BOOLEAN PageCodeDialog (IN UINTN DisplayLines, IN BOOLEAN Down, IN OUT UINTN *TopLine, IN OUT EFI_STRING_ID *Footer);

//
// Text cursor (TextRecord.cpp).
//
typedef struct {
  CONST CHAR16  *String;
  UINTN         Size;      // bytes from String on, the terminator included
} TEXT_RECORD;

// A cursor over String (not copied); NULL for a NULL String or no pool.
TEXT_RECORD *NewTextRecord (IN CONST CHAR16 *String);
VOID         FreeTextRecord (IN TEXT_RECORD *Record);
/**
  Finds Pattern in the text left under the cursor; on a match the cursor moves to it and its
  size shrinks to the bytes left from there.

  @retval TRUE   found.
  @retval FALSE  not found, or either string is not terminated within its size, or Pattern is
                 longer than the text (the cursor is unchanged).
**/
BOOLEAN FindTextInRecord (IN OUT TEXT_RECORD *Cursor, IN CONST CHAR16 *Pattern);
// The number of non-overlapping occurrences of Pattern in Text (Text is not moved).
UINTN CountTextOccurrences (IN CONST TEXT_RECORD *Text, IN CONST CHAR16 *Pattern);
// Display lines of a message: each line counts one plus its line feeds; stops at a NULL line.
UINTN CountDisplayLines (IN CONST CHAR16 *CONST *Lines, IN UINTN LineCount);

//
// The RTC (RtcTime.cpp).
//
/**
  Reads seconds, minutes, hours, day, month and year (2000 + register 9) from the RTC: once the
  update-in-progress bit is clear, all six registers, again until two reads in a row agree (a
  roll-over between two registers tears only one read). Only those fields are filled.

  @retval EFI_SUCCESS       *Time holds the time.
  @retval EFI_TIMEOUT       the update-in-progress bit did not clear in time; *Time is untouched.
  @retval EFI_DEVICE_ERROR  no two reads in a row agreed; *Time is untouched.
**/
EFI_STATUS ReadRtcTime (OUT EFI_TIME *Time);
/**
  Seconds from Start to Now by the dialogs' rule: a later year gives ELAPSED_EXPIRED; otherwise
  the fields are subtracted with borrows (a day borrowed adds the length of the month before
  Now's, February by Now's year), and months and years are not otherwise compared. A time that
  cannot be resolved that way (a clock set back over a month end, a month out of range) gives
  ELAPSED_EXPIRED too.
**/
UINTN ElapsedSeconds (IN CONST EFI_TIME *Start, IN CONST EFI_TIME *Now);

//
// Platform services the dialogs consult (DialogPlatform.cpp).
//
// TRUE only when the suppression service is present, answers and says suppressed.
BOOLEAN IsDialogSuppressed (VOID);
// SetFactoryState (&Mode) when the factory-mode service is present.
VOID SetFactoryModeState (IN UINT32 Mode);
// PcdDialogActive := Active.
VOID SetDialogActive (IN BOOLEAN Active);
// Drops to TPL_APPLICATION for key polling and returns the caller's TPL.
EFI_TPL DropToApplicationTpl (VOID);
// Raises the TPL back to what DropToApplicationTpl returned.
VOID RestoreCallerTpl (IN EFI_TPL CallerTpl);
/**
  String Id of the driver's package (added on first use, its handle kept) in the platform
  language, else in en-US; a pool string the caller frees, or NULL.
**/
CHAR16 *GetNoticeString (IN EFI_STRING_ID Id);
/**
  Size bytes of random data from the platform's crypto service.

  @retval EFI_NOT_FOUND  the service or its member is missing.
  @retval other          the service's status.
**/
EFI_STATUS GetRandomBytes (OUT VOID *Buffer, IN UINTN Size);
// The crypto service the constructor located (NULL when it was absent).
extern VOID  *mCryptoService;

// NoticeUiDxe's constructor: the library constructors, then the crypto service.
EFI_STATUS EFIAPI NoticeUiConstructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
