/** @file  The recovery run's error codes and status texts, and the progress window of a file
           transfer. Owns the progress state: the last drawing's second and percentage, the dot
           counter, the strings cached for one transfer and the recorded file name and source. **/
#include "RecoveryAgentInternal.h"
#include "RecoveryAgentStrings.h"

#include <BaseMemoryLib.h>
#include <BootExecution.h>
#include <HiiLib.h>
#include <HwAccess.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <ModuleGuids.h>
#include <Popup.h>
#include <PrintLib.h>
#include <RecoveryDownload.h>
#include <StringLib.h>

// Can be called repeatedly: the packages are added only when the database has none under this
// module's GUID.
EFI_STATUS
RegisterRecoveryStrings (
  VOID
  )
{
  EFI_HII_HANDLE  *Handles;

  // The database is asked, not a cached handle: a list already there is used as it stands.
  Handles = HiiGetHiiHandles (&gRecoveryAgentModuleGuid);
  if (Handles != NULL) {
    FreePool (Handles);
    return EFI_SUCCESS;
  }

  return (HiiAddPackages (&gRecoveryAgentModuleGuid, gImageHandle, gRecoveryAgentHiiPackages, NULL) == NULL)
           ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Pairs each of the run's own error codes with its text; a code left out here is shown as unknown,
// with its number.
STATIC CONST struct {
  EFI_STATUS     Code;
  EFI_STRING_ID  Id;
} mRecoveryErrors[] = {
  { OS_RECOVERY_ERROR_NO_DOWNLOAD_URL, STR_ERROR_NO_DOWNLOAD_URL },
  { OS_RECOVERY_ERROR_NO_CONFIG_URL,   STR_ERROR_NO_CONFIG_URL   },
  { OS_RECOVERY_ERROR_RAM_DISK,        STR_ERROR_RAM_DISK        },
  { OS_RECOVERY_ERROR_INSTALL_FILES,   STR_ERROR_INSTALL_FILES   },
  { OS_RECOVERY_ERROR_BOOT,            STR_ERROR_BOOT            },
  { OS_RECOVERY_ERROR_BAD_URL,         STR_ERROR_BAD_URL         },
  { OS_RECOVERY_ERROR_BAD_SIGNATURE,   STR_ERROR_BAD_SIGNATURE   },
  { OS_RECOVERY_ERROR_BAD_HASH,        STR_ERROR_BAD_HASH        },
  { OS_RECOVERY_ERROR_WRITE_FILE,      STR_ERROR_WRITE_FILE      },
  { OS_RECOVERY_ERROR_READ_FILE,       STR_ERROR_READ_FILE       },
  { OS_RECOVERY_ERROR_DOWNLOAD_FILE,   STR_ERROR_DOWNLOAD_FILE   },
  { OS_RECOVERY_ERROR_FILE_SIZE,       STR_ERROR_FILE_SIZE       },
  { OS_RECOVERY_ERROR_TIMEOUT,         STR_ERROR_TIMEOUT         },
  { OS_RECOVERY_ERROR_COPY_FILE,       STR_ERROR_COPY_FILE       },
  { OS_RECOVERY_ERROR_NO_MANIFEST,     STR_ERROR_NO_MANIFEST     },
};

// Linear search. STR_STATUS_UNKNOWN doubles as the not-found mark that FormatRecoveryStatus tests
// for.
STATIC
EFI_STRING_ID
RecoveryErrorStringId (
  IN EFI_STATUS  Code
  )
{
  for (UINTN Index = 0; Index < ARRAY_SIZE (mRecoveryErrors); Index++) {
    if (mRecoveryErrors[Index].Code == Code) {
      return mRecoveryErrors[Index].Id;
    }
  }

  return STR_STATUS_UNKNOWN;
}

CHAR16 *
GetRecoveryErrorString (
  IN EFI_STATUS  Code
  )
{
  return GetModuleString (0, RecoveryErrorStringId (Code));
}

// Expands the first hexadecimal conversion in Format with Value and copies the rest as text.
// Output that does not fit is cut, and the buffer is terminated whenever it holds at least one
// character. With "%04x" and 0x1A the digits are collected as 'a', '1', two zeros are padded, and
// the result is "001a".
VOID
FormatLowerHex (
  OUT CHAR16        *Buffer,
  IN  UINTN         BufferSize,
  IN  CONST CHAR16  *Format,
  IN  UINT64        Value
  )
{
  // The texts print the status in lower-case digits, which the core's %x does not give.
  STATIC CONST CHAR16  Digits[] = u"0123456789abcdef";
  UINTN                Max;
  UINTN                Out;
  BOOLEAN              Used;

  if ((Buffer == NULL) || (BufferSize < sizeof (CHAR16))) {
    return;
  }

  // One character is kept for the terminator: an 8-byte buffer takes 3 characters of text.
  Max  = BufferSize / sizeof (CHAR16) - 1;
  Out  = 0;
  Used = FALSE;
  while ((Format != NULL) && (*Format != L'\0') && (Out < Max)) {
    if ((Format[0] == L'%') && (Format[1] == L'%')) {
      Buffer[Out++] = L'%';
      Format       += 2;
      continue;
    }

    // There is a single value, so later conversions are copied literally.
    if ((Format[0] == L'%') && !Used) {
      CONST CHAR16  *Spec  = Format + 1;
      UINTN         Width  = 0;
      CHAR16        Text[17];
      UINTN         Count;

      // The leading zero of "%04x" is read as part of the number, giving 4. Padding is with zeros
      // whether or not that zero is present.
      while ((*Spec >= L'0') && (*Spec <= L'9')) {
        Width = Width * 10 + (UINTN)(*Spec - L'0');
        Spec++;
      }

      // The length prefix changes nothing, since Value is 64 bits wide already.
      if ((*Spec == L'l') || (*Spec == L'L')) {
        Spec++;
      }

      if ((*Spec == L'x') || (*Spec == L'X')) {
        Count = 0;
        // Collects digits from the lowest upwards. The body runs at least once, so 0 gives "0".
        do {
          Text[Count] = Digits[(Value >> (4 * Count)) & 0xF];
          // Count is tested first because shifting a 64-bit value by 64 is undefined; 16 digits
          // also fill Text up to its last slot.
          Count++;
        } while ((Count < 16) && ((Value >> (4 * Count)) != 0));

        for (UINTN Pad = Count; (Pad < Width) && (Out < Max); Pad++) {
          Buffer[Out++] = L'0';
        }

        while ((Count > 0) && (Out < Max)) {
          Buffer[Out++] = Text[--Count];
        }

        Used   = TRUE;
        Format = Spec + 1;
        continue;
      }
    }

    // Also reached by a '%' whose conversion is not hexadecimal; it is then copied unchanged.
    Buffer[Out++] = *Format++;
  }

  Buffer[Out] = L'\0';
}

// Returns a pool string the caller frees, or NULL when the text or the memory is missing.
STATIC
CHAR16 *
FormatStatusString (
  IN EFI_STRING_ID  Id,
  IN EFI_STATUS     Status
  )
{
  CHAR16  *Format;
  CHAR16  *Text;

  Format = GetModuleString (0, Id);
  if (Format == NULL) {
    return NULL;
  }

  Text = (CHAR16 *)AllocateZeroPool (RECOVERY_STATUS_TEXT_BYTES);
  if (Text != NULL) {
    FormatLowerHex (Text, RECOVERY_STATUS_TEXT_BYTES, Format, (UINT64)Status);
  }

  FreePool (Format);
  return Text;
}

// Picks an inner text for the status, then sets it into the execution line. The caller frees the
// result, which is NULL when a string or memory cannot be had.
CHAR16 *
FormatRecoveryStatus (
  IN EFI_STATUS  Status
  )
{
  RECOVERY_DOWNLOAD_PROTOCOL  *Download;
  CHAR16                      *Inner;
  CHAR16                      *Format;
  CHAR16                      *Result;
  UINT64                      Value;

  Value = (UINT64)Status;
  Inner = NULL;
  if (Status == EFI_SUCCESS) {
    Inner = GetModuleString (0, STR_STATUS_SUCCESS);
  } else if (Status == EFI_UNSUPPORTED) {
    // This and EFI_ABORTED must be tested before the range check below, which would take them as
    // plain UEFI errors.
    Inner = GetModuleString (0, STR_STATUS_UNSUPPORTED);
  } else if (Status == EFI_ABORTED) {
    // The range holds values with bit 63 set and bit 62 clear. EFI_NOT_FOUND, 0x800000000000000E,
    // falls in it and gets the internal-error text.
    Inner = GetModuleString (0, STR_STATUS_ABORTED);
  } else if ((Value & MAX_BIT) && (Value <= 0xBFFFFFFFFFFFFFFFULL)) {
    // A plain UEFI error: no text of its own, the internal-error line below names it.
  } else if ((Value & OS_RECOVERY_ERROR_FAMILY) == OS_RECOVERY_ERROR_FAMILY) {
    // A code of the family that has no table entry is printed with its number, so it can still be
    // identified.
    if (RecoveryErrorStringId (Status) == STR_STATUS_UNKNOWN) {
      Inner = FormatStatusString (STR_STATUS_UNKNOWN, Status);
    } else {
      Inner = GetRecoveryErrorString (Status);
    }
  } else if ((Value & RECOVERY_DOWNLOAD_ERROR_FAMILY) == RECOVERY_DOWNLOAD_ERROR_FAMILY) {
    if (!EFI_ERROR (gBS->LocateProtocol (&gRecoveryDownloadProtocolGuid, NULL, (VOID **)&Download)) &&
        (Download != NULL) && (Download->GetStatusText != NULL))
    {
      // The download protocol words its own codes. After a failure the pointer is dropped, so that
      // the fallback below is used and nothing doubtful is freed.
      if (EFI_ERROR (Download->GetStatusText (Status, &Inner))) {
        Inner = NULL;
      }
    }
  }

  // Catches every case still without text, including a string that failed to load or an absent
  // download protocol.
  if (Inner == NULL) {
    Inner = FormatStatusString (STR_STATUS_INTERNAL, Status);
    if (Inner == NULL) {
      return NULL;
    }
  }

  Result = NULL;
  Format = GetModuleString (0, STR_STATUS_EXECUTION);
  if (Format != NULL) {
    Result = (CHAR16 *)AllocateZeroPool (RECOVERY_STATUS_TEXT_BYTES);
    if (Result != NULL) {
      UnicodeSPrint (Result, RECOVERY_STATUS_TEXT_BYTES, Format, Inner);
    }

    FreePool (Format);
  }

  // Inner is freed here whichever branch supplied it, so each source has to hand over pool memory.
  FreePool (Inner);
  return Result;
}

// Wraps the three lines and the percentage in the popup's records for one drawing. The line texts
// remain the caller's; only the records are freed here.
EFI_STATUS
ShowProgressWindow (
  IN CHAR16  *Title,
  IN CHAR16  *Lines[3],
  IN UINT8   Percent
  )
{
  POPUP_PROTOCOL  *Popup;
  MESSAGE_LINE    *Records[4];
  POPUP_PROGRESS  *Progress;
  EFI_STATUS      Status;

  if (Lines == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Status = GetPopupProtocol ((VOID **)&Popup);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The cleanup below relies on this: after a failed allocation the slots not reached are still
  // NULL. The fourth slot stays NULL throughout.
  ZeroMem (Records, sizeof (Records));
  Progress = (POPUP_PROGRESS *)AllocateZeroPool (sizeof (POPUP_PROGRESS));
  Status   = (Progress == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  for (UINTN Index = 0; (Index < 3) && !EFI_ERROR (Status); Index++) {
    Records[Index] = (MESSAGE_LINE *)AllocateZeroPool (sizeof (MESSAGE_LINE));
    if (Records[Index] == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      SetMessageLineText (Records[Index], Lines[Index]);
    }
  }

  if (!EFI_ERROR (Status)) {
    Progress->Percent = Percent;
    // A literal, so the cleanup frees Progress but not its text.
    Progress->Text    = (CHAR16 *)u"";
    Status            = Popup->ShowWindow (Title, NULL, Records, Progress);
  }

  for (UINTN Index = 0; Index < 3; Index++) {
    if (Records[Index] != NULL) {
      FreePool (Records[Index]);
    }
  }

  if (Progress != NULL) {
    FreePool (Progress);
  }

  return Status;
}

//
// The progress state of the current transfer.
//
STATIC UINT32   mLastSeconds    = 0xFFFFFFFFU;
// 0xFF is no percentage from 0 to 100, so the first call after a reset always draws.
STATIC UINT8    mLastPercent    = 0xFF;
// Runs through 0 to 3, the number of dots behind the wait line.
STATIC UINT8    mDots           = 0;
STATIC CHAR16   *mProgressTitle = NULL;
STATIC CHAR16   *mSourceLine    = NULL;
STATIC CHAR16   *mWaitLine      = NULL;
STATIC CHAR16   *mVerb          = NULL;
// A pool copy that outlives the transfer, so the failure screen can still name the file.
STATIC CHAR16   *mFileName      = NULL;
// Read when the source line and the verb are loaded; a change during a transfer shows only after
// the cached strings are dropped.
STATIC UINT8    mSourceKind     = RECOVERY_SOURCE_NETWORK;

// Clearing the pointer prevents a second free and makes LoadIfMissing fetch the text again.
STATIC
VOID
FreeAndForget (
  IN OUT CHAR16  **Text
  )
{
  if (*Text != NULL) {
    FreePool (*Text);
    *Text = NULL;
  }
}

STATIC
VOID
DropProgressStrings (
  VOID
  )
{
  FreeAndForget (&mProgressTitle);
  FreeAndForget (&mSourceLine);
  FreeAndForget (&mWaitLine);
  FreeAndForget (&mVerb);
}

// Frees whatever the state holds, so the pointers must still be valid; otherwise
// ForgetProgressState is the one to call.
VOID
ResetProgressState (
  VOID
  )
{
  DropProgressStrings ();
  FreeAndForget (&mFileName);
  mLastSeconds = 0xFFFFFFFFU;
  mLastPercent = 0xFF;
  mDots        = 0;
  mSourceKind  = RECOVERY_SOURCE_NETWORK;
}

VOID
ForgetProgressState (
  VOID
  )
{
  // Cleared first, so the reset that follows finds nothing to free and only restores the start
  // values.
  mProgressTitle = mSourceLine = mWaitLine = mVerb = mFileName = NULL;
  ResetProgressState ();
}

// Records a copy of the name; NULL clears it.
EFI_STATUS
SetProgressFileName (
  IN CONST CHAR16  *Name OPTIONAL
  )
{
  CHAR16  *Copy;

  Copy = NULL;
  if (Name != NULL) {
    // The copy is made before the old name is freed, so running out of memory leaves the old one
    // in place.
    Copy = (CHAR16 *)AllocateCopyPool (StrSize (Name), Name);
    if (Copy == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  FreeAndForget (&mFileName);
  mFileName = Copy;
  return EFI_SUCCESS;
}

VOID
SetProgressSourceKind (
  IN UINT8  Kind
  )
{
  mSourceKind = Kind;
}

// A load that fails leaves NULL and is tried again at the next drawing.
STATIC
VOID
LoadIfMissing (
  IN OUT CHAR16         **Text,
  IN     EFI_STRING_ID  Id
  )
{
  if (*Text == NULL) {
    *Text = GetModuleString (0, Id);
  }
}

// Redraws the window when the second or the percentage has changed since the last drawing,
// otherwise returns at once. The texts are cached from the first drawing until Done reaches Total.
EFI_STATUS
EFIAPI
OnTransferProgress (
  IN UINT64  Total,
  IN UINT64  Done
  )
{
  UINT8       Percent;
  UINT32      Seconds;
  CHAR16      *Lines[3];
  UINTN       WaitSize;
  EFI_STATUS  Status;

  // 50 of 200 bytes gives 25. An unknown or zero Total shows 0 and avoids the division.
  Percent = (Total == 0) ? 0 : (UINT8)(Done * 100 / Total);
  // Only compared for equality with the previous reading, so a wrap of the timer just counts as
  // another second.
  Seconds = IoRead32 (PM_TIMER_PORT) / PM_TIMER_FREQUENCY;
  if ((Seconds == mLastSeconds) && (Percent == mLastPercent)) {
    return EFI_SUCCESS;
  }

  LoadIfMissing (&mProgressTitle, STR_PROGRESS_TITLE);
  LoadIfMissing (&mSourceLine, (mSourceKind == RECOVERY_SOURCE_NETWORK) ? STR_PROGRESS_SOURCE_NETWORK
                               : (mSourceKind == RECOVERY_SOURCE_EMBEDDED) ? STR_PROGRESS_SOURCE_EMBEDDED
                               : STR_PROGRESS_SOURCE_LOCAL);
  LoadIfMissing (&mWaitLine, STR_PROGRESS_WAIT);
  LoadIfMissing (&mVerb, (mSourceKind == RECOVERY_SOURCE_NETWORK) ? STR_PROGRESS_VERB_DOWNLOADING
                                                                  : STR_PROGRESS_VERB_COPYING);

  Lines[0] = (mSourceLine == NULL) ? NULL : (CHAR16 *)AllocateCopyPool (StrSize (mSourceLine), mSourceLine);
  // The 4 extra characters are three dots and the terminator: an 11-character text gets 30 bytes,
  // or 15 characters.
  WaitSize = ((mWaitLine == NULL) ? 0 : StrLen (mWaitLine)) * sizeof (CHAR16) + 4 * sizeof (CHAR16);
  Lines[1] = (CHAR16 *)AllocateZeroPool (WaitSize);
  Lines[2] = (CHAR16 *)AllocateZeroPool (RECOVERY_STATUS_TEXT_BYTES);
  // A source text that could not be loaded is tolerated and leaves its line NULL; only a failed
  // copy of it is an error.
  if ((Lines[1] == NULL) || (Lines[2] == NULL) || ((mSourceLine != NULL) && (Lines[0] == NULL))) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    if (mWaitLine != NULL) {
      StrCpyS (Lines[1], WaitSize / sizeof (CHAR16), mWaitLine);
    }

    for (UINT8 Dot = 0; Dot < mDots; Dot++) {
      StrCatS (Lines[1], WaitSize / sizeof (CHAR16), u".");
    }

    // The dots advance after being drawn and only with a new second, so redraws for the percentage
    // alone do not speed them up.
    if (Seconds != mLastSeconds) {
      mDots = (UINT8)((mDots + 1) % 4);
    }

    if (mFileName != NULL) {
      UnicodeSPrint (Lines[2], RECOVERY_STATUS_TEXT_BYTES, u"%s \"%s\" (%d%%)", (mVerb == NULL) ? u"" : mVerb,
                     mFileName, (INT32)Percent);
    } else {
      UnicodeSPrint (Lines[2], RECOVERY_STATUS_TEXT_BYTES, u"%s (%d%%)", (mVerb == NULL) ? u"" : mVerb,
                     (INT32)Percent);
    }

    Status       = ShowProgressWindow (mProgressTitle, Lines, Percent);
    // Recorded even if the drawing failed, so it is not repeated before the second or the
    // percentage changes.
    mLastSeconds = Seconds;
    mLastPercent = Percent;
  }

  for (UINTN Index = 0; Index < 3; Index++) {
    if (Lines[Index] != NULL) {
      FreePool (Lines[Index]);
    }
  }

  if (Done == Total) {
    // The next transfer loads the strings of its own source kind.
    DropProgressStrings ();
  }

  return Status;
}

// Shows the status text with an OK button and returns once the box is closed. It leaves the
// recorded file name in place.
VOID
ShowRecoveryFailureScreen (
  IN EFI_STATUS  Status
  )
{
  CHAR16  *Title;
  CHAR16  *Lines[2];
  UINTN   Count;
  UINTN   Chars;
  UINT64  Selected;

  Title    = GetModuleString (0, STR_RECOVERY_FAILED_TITLE);
  Lines[0] = FormatRecoveryStatus (Status);
  Lines[1] = NULL;
  Count    = 1;
  // The file errors name the file the run was fetching.
  if (((UINT64)Status >= (UINT64)OS_RECOVERY_ERROR_BAD_HASH) && ((UINT64)Status <= (UINT64)OS_RECOVERY_ERROR_COPY_FILE)) {
    // Six characters for the prefix, the name and the terminator: an 8-character name needs 15, no
    // name needs 7.
    Chars    = StrLen (u"File: ") + ((mFileName == NULL) ? 0 : StrLen (mFileName)) + 1;
    Lines[1] = (CHAR16 *)AllocateZeroPool (Chars * sizeof (CHAR16));
    if (Lines[1] != NULL) {
      StrCpyS (Lines[1], Chars, u"File: ");
      if (mFileName != NULL) {
        StrCatS (Lines[1], Chars, mFileName);
      }
      // Raised only once the line exists; without memory for it the box shows the status alone.
      Count = 2;
    }
  }

  ShowMessageBoxButtons (Title, Lines, Count, MESSAGE_BOX_BUTTON_OK, &Selected);

  for (UINTN Index = 0; Index < 2; Index++) {
    if (Lines[Index] != NULL) {
      FreePool (Lines[Index]);
    }
  }
  if (Title != NULL) {
    FreePool (Title);
  }
}
