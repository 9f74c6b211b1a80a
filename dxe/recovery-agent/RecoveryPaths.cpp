/** @file  RecoveryAgentDxe's path helpers and small conversions: joining and normalising paths,
           the keep-list test of a tree deletion, hexadecimal text to bytes, ASCII to UCS-2 and a
           reversed copy. No state. **/
#include "RecoveryAgentInternal.h"

#include <BaseMemoryLib.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <StringLib.h>

STATIC
BOOLEAN
IsSeparator (
  IN CHAR16  C
  )
{
  return ((C == L'\\') || (C == L'/')) ? TRUE : FALSE;
}

// Every From in Path becomes To.
STATIC
VOID
ReplaceSeparator (
  IN OUT CHAR16  *Path,
  IN     CHAR16  From,
  IN     CHAR16  To
  )
{
  // The NULL test belongs to the loop condition, so callers can pass on the result of a failed
  // allocation; JoinUrlPath does so.
  for (; (Path != NULL) && (*Path != L'\0'); Path++) {
    if (*Path == From) {
      *Path = To;
    }
  }
}

VOID
ToForwardSlashes (
  IN OUT CHAR16  *Path
  )
{
  ReplaceSeparator (Path, L'\\', L'/');
}

VOID
ToBackslashes (
  IN OUT CHAR16  *Path
  )
{
  ReplaceSeparator (Path, L'/', L'\\');
}

// The result is a pool string that the caller frees; NULL means a missing argument or no memory.
// An empty A still gets the slash: "" and "x" give "/x".
CHAR16 *
JoinPath (
  IN CONST CHAR16  *A,
  IN CONST CHAR16  *B
  )
{
  UINTN    LengthA;
  UINTN    Chars;
  BOOLEAN  Slash;
  CHAR16   *Joined;

  if ((A == NULL) || (B == NULL)) {
    return NULL;
  }
  LengthA = StrLen (A);
  // Only a missing separator is added: "a/" and "/b" stay "a//b".
  Slash  = ((LengthA > 0) && IsSeparator (A[LengthA - 1])) || IsSeparator (B[0]) ? FALSE : TRUE;
  // Both lengths, the optional slash and the NUL: "a" and "b" need 1 + 1 + 1 + 1 = 4 characters.
  Chars  = LengthA + (Slash ? 1 : 0) + StrLen (B) + 1;
  Joined = (CHAR16 *)AllocateZeroPool (Chars * sizeof (CHAR16));
  if (Joined != NULL) {
    StrCpyS (Joined, Chars, A);
    if (Slash) {
      StrCatS (Joined, Chars, u"/");
    }
    StrCatS (Joined, Chars, B);
  }
  return Joined;
}

CHAR16 *
JoinUrlPath (
  IN CONST CHAR16  *A OPTIONAL,
  IN CONST CHAR16  *B OPTIONAL
  )
{
  CHAR16  *Joined;

  if ((A != NULL) && (B != NULL)) {
    Joined = JoinPath (A, B);
  } else if ((A != NULL) || (B != NULL)) {
    CONST CHAR16  *One = (A != NULL) ? A : B;
    Joined = (CHAR16 *)AllocateCopyPool (StrSize (One), One);
  } else {
    Joined = NULL;
  }
  ToForwardSlashes (Joined);
  return Joined;
}

// Two paths are related when they are equal or one contains the other at a name boundary, in the
// same case: "a/b" goes with "a/b/c" and with "a", but not with "a/bc". A NULL path counts as
// related.
BOOLEAN
IsPathRelated (
  IN CONST CHAR16  *A OPTIONAL,
  IN CONST CHAR16  *B OPTIONAL
  )
{
  CONST CHAR16  *Shorter;
  CONST CHAR16  *Longer;
  UINTN         Length;

  if ((A == NULL) || (B == NULL)) {
    return TRUE;
  }
  Shorter = (StrLen (A) <= StrLen (B)) ? A : B;
  Longer  = (Shorter == A) ? B : A;
  Length  = StrLen (Shorter);
  if (StrnCmp (Shorter, Longer, Length) != 0) {
    return FALSE;
  }
  return ((Longer[Length] == L'\0') || IsSeparator (Longer[Length]) ||
          ((Length > 0) && IsSeparator (Shorter[Length - 1]))) ? TRUE : FALSE;
}

// Only Path is normalised here, so the List entries must already be in lower case with '/'
// separators. Because the relation works both ways, the parent of a listed path is kept too;
// deleting it would take the listed path along.
BOOLEAN
IsPathInKeepList (
  IN CONST CHAR16  *Path,
  IN CHAR16        **List OPTIONAL,
  IN UINTN         Count
  )
{
  CHAR16   *Normal;
  BOOLEAN  Kept = FALSE;

  if ((Path == NULL) || (List == NULL) || (Count == 0)) {
    return FALSE;
  }
  Normal = (CHAR16 *)AllocateCopyPool (StrSize (Path), Path);
  if (Normal == NULL) {
    return TRUE;   // keeping is the safe answer for a deletion
  }
  ToForwardSlashes (Normal);
  for (CHAR16 *C = Normal; *C != L'\0'; C++) {
    if ((*C >= L'A') && (*C <= L'Z')) {
      *C = (CHAR16)(*C - L'A' + L'a');
    }
  }
  for (UINTN Index = 0; !Kept && (Index < Count); Index++) {
    Kept = (List[Index] != NULL) && IsPathRelated (Normal, List[Index]);
  }
  FreePool (Normal);
  return Kept;
}

STATIC
INTN
HexDigitValue (
  IN CHAR16  C
  )
{
  if ((C >= L'0') && (C <= L'9')) {
    return C - L'0';
  }
  if ((C >= L'a') && (C <= L'f')) {
    return C - L'a' + 10;
  }
  if ((C >= L'A') && (C <= L'F')) {
    return C - L'A' + 10;
  }
  return -1;
}

EFI_STATUS
HexTextToByteArray (
  OUT    UINT8         *Out,
  IN OUT UINTN         *Size,
  IN     CONST CHAR16  *Hex
  )
{
  UINTN  Digits = 0;
  UINTN  Needed;

  if ((Size == NULL) || (Hex == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // The text ends at the first character that is no hex digit, the NUL included.
  while (HexDigitValue (Hex[Digits]) >= 0) {
    Digits++;
  }
  // An odd last digit fills the high half of its own byte: "abc" has 3 digits, needs 2 bytes and
  // gives AB C0.
  Needed = (Digits + 1) / 2;
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if ((Out == NULL) && (Needed > 0)) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < Digits; Index++) {
    UINT8  Nibble = (UINT8)HexDigitValue (Hex[Index]);
    if ((Index % 2) == 0) {
      Out[Index / 2] = (UINT8)(Nibble << 4);
    } else {
      Out[Index / 2] |= Nibble;
    }
  }
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS
CopyAsciiToUnicodeN (
  IN  CONST CHAR8  *Src,
  IN  UINTN        Count,
  OUT CHAR16       *Dst,
  IN  UINTN        DstSize
  )
{
  UINTN  Index;

  if ((Src == NULL) || (Dst == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // The whole Count plus a NUL must fit, even if Src ends earlier: 8 bytes hold 4 characters, so
  // Count may be 3 at most.
  if ((Count >= DstSize / sizeof (CHAR16))) {
    return EFI_BUFFER_TOO_SMALL;
  }
  for (Index = 0; (Index < Count) && (Src[Index] != '\0'); Index++) {
    // The UINT8 step stops sign extension where CHAR8 is signed: byte E9 becomes 00E9, not FFE9.
    Dst[Index] = (CHAR16)(UINT8)Src[Index];
  }
  Dst[Index] = L'\0';
  return EFI_SUCCESS;
}

EFI_STATUS
CopyReversed (
  OUT UINT8        *Dst,
  IN  UINTN        DstSize,
  IN  CONST UINT8  *Src,
  IN  UINTN        SrcSize
  )
{
  if ((Dst == NULL) || (DstSize == 0) || (Src == NULL) || (SrcSize == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (DstSize != SrcSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  CopyMem (Dst, Src, SrcSize);
  // Swapping from both ends leaves the middle byte of an odd size in place: 1 2 3 becomes 3 2 1.
  // DstSize - 1 cannot wrap, as zero was refused above.
  for (UINTN Low = 0, High = DstSize - 1; Low < High; Low++, High--) {
    UINT8  Byte = Dst[Low];
    Dst[Low]  = Dst[High];
    Dst[High] = Byte;
  }
  return EFI_SUCCESS;
}
