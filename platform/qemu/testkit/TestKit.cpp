/** @file  The in-firmware test kit (TestKit.h). Owns the current suite's name and counts. **/
#include <TestKit.h>
#include <ImageEntry.h>
#include <PrintLib.h>
#include <QemuMarker.h>
#include <Protocol/LoadedImage.h>

// Reports test results as tagged marker lines: BEGIN names the suite, TEST gives one result, END
// carries the totals. The protocol, handle and status helpers all report through TestKitCheck,
// where the two counters rise. Name and counters are module state, so TestKitBegin comes before
// the first check and TestKitEnd after the last; a second TestKitBegin drops the earlier counts.
// TestKitArguments uses none of this state and splits the image's load options into words.
STATIC CHAR8  mSuite[64];
STATIC UINTN  mPassed;
STATIC UINTN  mFailed;

STATIC VOID
CopyName (OUT CHAR8 *To, IN UINTN Size, IN CONST CHAR8 *From)
{
  UINTN  Index = 0;
  // Index + 1 keeps a byte for the NUL, so the 64-byte mSuite takes at most 63 characters and
  // longer names are cut.
  for (; (Index + 1 < Size) && (From[Index] != '\0'); Index++) {
    To[Index] = From[Index];
  }
  To[Index] = '\0';
  if (Index == 0) {
    AsciiSPrint (To, Size, "unnamed");
  }
  // Runs last, on the copy, so the caller's constant string stays as it was.
  MarkerSanitizeName (To);
}

VOID
TestKitBegin (IN CONST CHAR8 *Suite)
{
  QZ_MARKER_LINE  Line;

  CopyName (mSuite, sizeof (mSuite), Suite);
  mPassed = 0;
  mFailed = 0;
  MarkerBeginTag (&Line, "BEGIN");
  MarkerAddText (&Line, mSuite);
  MarkerEmit (&Line);
}

BOOLEAN
EFIAPI
TestKitCheck (IN CONST CHAR8 *Name, IN BOOLEAN Passed, IN CONST CHAR8 *Format, ...)
{
  CHAR8           SafeName[80];
  CHAR8           Detail[QZ_MARKER_LINE_SIZE];
  VA_LIST         Marker;
  QZ_MARKER_LINE  Line;

  CopyName (SafeName, sizeof (SafeName), Name);
  VA_START (Marker, Format);
  AsciiVSPrint (Detail, sizeof (Detail), Format, Marker);
  VA_END (Marker);

  if (Passed) {
    mPassed++;
  } else {
    mFailed++;
  }
  MarkerBeginTag (&Line, "TEST");
  MarkerAddText (&Line, SafeName);
  MarkerAddText (&Line, Passed ? "PASS" : "FAIL");
  // An empty detail adds no field, so the line ends at PASS or FAIL.
  if (Detail[0] != '\0') {
    MarkerAddText (&Line, Detail);
  }
  MarkerEmit (&Line);
  return Passed;
}

EFI_STATUS
TestKitLocate (IN CONST CHAR8 *Name, IN CONST EFI_GUID *Guid, IN BOOLEAN AllowNull, OUT VOID **Interface)
{
  EFI_STATUS  Status;

  *Interface = NULL;
  Status     = gBS->LocateProtocol (Guid, NULL, Interface);
  // A protocol may be installed with a NULL interface. Unless AllowNull is set, that success
  // becomes EFI_NOT_FOUND before the check, so the log and the caller agree.
  if (!EFI_ERROR (Status) && !AllowNull && (*Interface == NULL)) {
    Status = EFI_NOT_FOUND;
  }
  TestKitCheck (Name, !EFI_ERROR (Status), "LocateProtocol %g: %r", Guid, Status);
  return Status;
}

EFI_STATUS
TestKitHandles (IN CONST CHAR8 *Name, IN CONST EFI_GUID *Guid, OUT UINTN *Count, OUT EFI_HANDLE **Handles)
{
  EFI_STATUS  Status;

  *Count   = 0;
  *Handles = NULL;
  // On success the handle buffer comes from pool and belongs to the caller, who releases it with
  // FreePool.
  Status   = gBS->LocateHandleBuffer (ByProtocol, Guid, NULL, Count, Handles);
  TestKitCheck (Name, !EFI_ERROR (Status) && (*Count > 0), "LocateHandleBuffer %g: %r, %u handles", Guid, Status,
                (UINT32)*Count);
  return Status;
}

BOOLEAN
TestKitExpectStatus (IN CONST CHAR8 *Name, IN EFI_STATUS Actual, IN EFI_STATUS Expected)
{
  return TestKitCheck (Name, Actual == Expected, "status %r, expected %r", Actual, Expected);
}

UINTN
TestKitEnd (VOID)
{
  QZ_MARKER_LINE  Line;

  MarkerBeginTag (&Line, "END");
  MarkerAddText (&Line, mSuite);
  MarkerAddDecimal (&Line, "pass", mPassed);
  MarkerAddDecimal (&Line, "fail", mFailed);
  MarkerEmit (&Line);
  return mFailed;
}

UINTN
TestKitArguments (OUT CHAR16 *Buffer, IN UINTN BufferChars, OUT CHAR16 **Words, IN UINTN MaxWords)
{
  EFI_LOADED_IMAGE_PROTOCOL  *Image;
  UINTN                      Chars;
  UINTN                      Count = 0;
  UINTN                      Index = 0;
  BOOLEAN                    First = TRUE;

  if ((BufferChars == 0) ||
      EFI_ERROR (gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Image)) ||
      (Image->LoadOptions == NULL))
  {
    // Buffer and Words are left unwritten on this path; callers go by the count of 0.
    return 0;
  }
  // LoadOptionsSize is in bytes. With 20 bytes and BufferChars 8, MIN (10, 7) copies 7 characters
  // and leaves one for the NUL.
  Chars = MIN ((UINTN)Image->LoadOptionsSize / sizeof (CHAR16), BufferChars - 1);
  for (UINTN C = 0; C < Chars; C++) {
    Buffer[C] = ((CONST CHAR16 *)Image->LoadOptions)[C];
  }
  Buffer[Chars] = 0;

  while ((Index < Chars) && (Buffer[Index] != 0)) {
    if (Buffer[Index] == u' ') {
      // Overwriting the space ends the word before it in place; a run of spaces gives no empty
      // words.
      Buffer[Index++] = 0;
      continue;
    }
    CHAR16  *Word = &Buffer[Index];
    while ((Index < Chars) && (Buffer[Index] != 0) && (Buffer[Index] != u' ')) {
      Index++;
    }
    // The first word is skipped and not counted: "app.efi a b" returns 2, with Words holding "a"
    // and "b".
    if (First) {
      First = FALSE;
    } else if (Count < MaxWords) {
      // Words point into Buffer, which must outlive them. Words beyond MaxWords are dropped
      // without an error.
      Words[Count++] = Word;
    }
  }
  return Count;
}
