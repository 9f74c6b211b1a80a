/** @file  Probes of QzShimProbeApp for the shim's PCD store, through the PCD protocol and the PI
           PCD protocol as a module's PCD access finds them. **/
#include "ShimProbeInternal.h"
#include <BaseMemoryLib.h>
#include <ImageEntry.h>
#include <PlatformPcds.h>
#include <StringLib.h>
#include <TestKit.h>
#include <Protocol/Pcd.h>
#include <Protocol/PiPcd.h>

// Checks a PCD store through both PCD protocols by reading a token, writing it and reading it
// back, with refused calls in between. The two locate helpers record whether their protocol was
// found and turn a failure into NULL, so a probe tests the pointer before its first call and gives
// up without it. Configured values have to be read before the writes that replace them. Three
// probes leave the new value behind, so a later word on the same command line that names the same
// token meets that value and not the configured one.
STATIC PCD_PROTOCOL *
LocatePcd (VOID)
{
  PCD_PROTOCOL  *Pcd = NULL;
  return EFI_ERROR (TestKitLocate ("Pcd.Located", &gPcdProtocolGuid, FALSE, (VOID **)&Pcd)) ? NULL : Pcd;
}

STATIC EFI_PCD_PROTOCOL *
LocatePiPcd (VOID)
{
  EFI_PCD_PROTOCOL  *Pcd = NULL;
  return EFI_ERROR (TestKitLocate ("PiPcd.Located", &gEfiPcdProtocolGuid, FALSE, (VOID **)&Pcd)) ? NULL : Pcd;
}

// "<token>:<u16 value>": read, read as another kind, write and read back.
VOID
ProbePcdNumber (IN CHAR16 *Argument)
{
  // The check for NULL comes first in the condition below, so Argument is not split when the
  // protocol is missing.
  PCD_PROTOCOL  *Pcd = LocatePcd ();
  CHAR16        *Parts[2];

  if ((Pcd == NULL) || !TestKitCheck ("Pcd16.Argument", ProbeSplit (Argument, Parts, 2) == 2, "'<token>:<value>'")) {
    return;
  }
  UINTN   Token  = StrDecimalToUintn (Parts[0]);
  // The cast keeps the low 16 bits, so an argument of 65537 would be compared as 1.
  UINT16  Wanted = (UINT16)StrDecimalToUintn (Parts[1]);
  UINT16  Value  = Pcd->Get16 (Token);
  TestKitCheck ("Pcd16.Get16", Value == Wanted, "token %u: 0x%x, expected 0x%x", (UINT32)Token, (UINT32)Value,
                (UINT32)Wanted);
  // A read of the wrong width has to give 0 instead of the stored number, and the 32-bit write
  // after it has to be refused. Both come before Set16, so the read back below depends on the
  // 16-bit write alone.
  UINT32  Other = Pcd->Get32 (Token);
  TestKitCheck ("Pcd16.Get32OfAU16", Other == 0, "0x%x", Other);
  TestKitExpectStatus ("Pcd16.Set32OfAU16", Pcd->Set32 (Token, 1), EFI_INVALID_PARAMETER);
  // Adding one makes the new value differ from the configured one, so a write that did nothing
  // shows up in the read back. The cast wraps: 0xFFFF becomes 0, and the comparison below wraps
  // the same way.
  TestKitExpectStatus ("Pcd16.Set16", Pcd->Set16 (Token, (UINT16)(Wanted + 1)), EFI_SUCCESS);
  Value = Pcd->Get16 (Token);
  TestKitCheck ("Pcd16.ReadBack", Value == (UINT16)(Wanted + 1), "0x%x", (UINT32)Value);
  TestKitCheck ("Pcd16.Size", Pcd->GetSize (Token) == 2, "%u bytes", (UINT32)Pcd->GetSize (Token));
}

// "<token>:<text>:<largest size>": the text, its size, a write too large and one that fits.
VOID
ProbePcdText (IN CHAR16 *Argument)
{
  STATIC CONST CHAR16  Replacement[] = u"New";
  PCD_PROTOCOL         *Pcd = LocatePcd ();
  CHAR16               *Parts[3];
  UINT8                Large[96];

  if ((Pcd == NULL) ||
      !TestKitCheck ("PcdText.Argument", ProbeSplit (Argument, Parts, 3) == 3, "'<token>:<text>:<max>'")) {
    return;
  }
  // The text cannot contain a colon: "5:a:b:32" splits into more than three parts and fails the
  // check above.
  UINTN         Token = StrDecimalToUintn (Parts[0]);
  UINTN         Max   = StrDecimalToUintn (Parts[2]);
  CONST CHAR16  *Text = (CONST CHAR16 *)Pcd->GetPtr (Token);
  TestKitCheck ("PcdText.GetPtr", (Text != NULL) && (StrCmp (Text, Parts[1]) == 0), "'%s', expected '%s'",
                (Text == NULL) ? u"(null)" : Text, Parts[1]);
  // The size is in bytes and includes the terminator, so a text of three characters counts as 8.
  TestKitCheck ("PcdText.GetSize", Pcd->GetSize (Token) == StrSize (Parts[1]), "%u bytes", (UINT32)Pcd->GetSize (Token));

  // Two bytes, one CHAR16, over the limit. With a limit of 32, Size goes in as 34, the call is
  // refused, and Size has to come back as 32.
  UINTN  Size = Max + 2;
  SetMem (Large, sizeof (Large), 0x41);
  TestKitExpectStatus ("PcdText.SetPtrTooLarge", Pcd->SetPtr (Token, &Size, Large), EFI_INVALID_PARAMETER);
  TestKitCheck ("PcdText.LargestSizeReturned", Size == Max, "%u, expected %u", (UINT32)Size, (UINT32)Max);
  Size = sizeof (Replacement);
  TestKitExpectStatus ("PcdText.SetPtr", Pcd->SetPtr (Token, &Size, (VOID *)Replacement), EFI_SUCCESS);
  // Fetched again after the write, so the check does not rely on the earlier pointer still showing
  // the current text.
  Text = (CONST CHAR16 *)Pcd->GetPtr (Token);
  TestKitCheck ("PcdText.ReadBack", (Text != NULL) && (StrCmp (Text, Replacement) == 0) &&
                (Pcd->GetSize (Token) == sizeof (Replacement)), "'%s'", (Text == NULL) ? u"(null)" : Text);
  TestKitCheck ("PcdText.GetBoolOfText", Pcd->GetBool (Token) == FALSE, "a text read as a boolean");
}

// PcdDialogActive, dynamic-ex: "<0|1>" as configured; set through one protocol, read by both.
VOID
ProbePcdDialogActive (IN CHAR16 *Expected)
{
  PCD_PROTOCOL      *Pcd   = LocatePcd ();
  EFI_PCD_PROTOCOL  *PiPcd = LocatePiPcd ();
  // Only the first character counts: anything but '1' means FALSE.
  BOOLEAN           Wanted = (Expected[0] == u'1');

  if ((Pcd == NULL) || (PiPcd == NULL)) {
    return;
  }
  BOOLEAN  Active = PiPcd->GetBool (&gQzDialogPcdTokenSpaceGuid, PCD_TOKEN_DIALOG_ACTIVE);
  TestKitCheck ("PcdDialogActive.PiGetBool", Active == Wanted, "%u, expected %u", (UINT32)Active, (UINT32)Wanted);
  TestKitExpectStatus ("PcdDialogActive.PiSetBool", PiPcd->SetBool (&gQzDialogPcdTokenSpaceGuid, PCD_TOKEN_DIALOG_ACTIVE,
                                                                    (BOOLEAN)!Wanted), EFI_SUCCESS);
  // Written through the PI protocol and read through the other one, so the inverted value appears
  // here only if both reach the same stored value.
  Active = Pcd->GetBoolEx (&gQzDialogPcdTokenSpaceGuid, PCD_TOKEN_DIALOG_ACTIVE);
  TestKitCheck ("PcdDialogActive.GetBoolEx", Active == !Wanted, "%u after the set", (UINT32)Active);
}

// A token neither the store nor the firmware has: reads 0, writes refused.
VOID
ProbePcdUnknown (IN CHAR16 *TokenText)
{
  PCD_PROTOCOL      *Pcd   = LocatePcd ();
  EFI_PCD_PROTOCOL  *PiPcd = LocatePiPcd ();
  // The number is tried both without a token space and in the dialog token space, so it has to be
  // unknown in both.
  UINTN             Token  = StrDecimalToUintn (TokenText);
  UINTN             Size   = 2;
  CHAR16            Text[] = u"x";

  if ((Pcd == NULL) || (PiPcd == NULL)) {
    return;
  }
  TestKitCheck ("PcdUnknown.Get8", Pcd->Get8 (Token) == 0, "token %u", (UINT32)Token);
  TestKitCheck ("PcdUnknown.GetPtr", Pcd->GetPtr (Token) == NULL, "token %u", (UINT32)Token);
  TestKitCheck ("PcdUnknown.GetSize", Pcd->GetSize (Token) == 0, "token %u", (UINT32)Token);
  TestKitExpectStatus ("PcdUnknown.Set8", Pcd->Set8 (Token, 1), EFI_NOT_FOUND);
  TestKitExpectStatus ("PcdUnknown.SetPtr", Pcd->SetPtr (Token, &Size, Text), EFI_NOT_FOUND);
  TestKitCheck ("PcdUnknown.PiGet32", PiPcd->Get32 (&gQzDialogPcdTokenSpaceGuid, Token) == 0, "token %u", (UINT32)Token);
  TestKitExpectStatus ("PcdUnknown.PiSet32", PiPcd->Set32 (&gQzDialogPcdTokenSpaceGuid, Token, 1), EFI_NOT_FOUND);
}

// A token of the firmware's own database still reaches it through the router.
VOID
ProbePcdFirmware (VOID)
{
  PCD_PROTOCOL  *Pcd  = LocatePcd ();
  UINTN         Token = 0;

  if (Pcd == NULL) {
    return;
  }
  // A NULL token space with token 0 asks for the first token of the default space. This probe only
  // reads, so the firmware's values stay as they were.
  EFI_STATUS  Status = Pcd->GetNextToken (NULL, &Token);
  if (!TestKitCheck ("PcdFirmware.GetNextToken", !EFI_ERROR (Status) && (Token != 0), "%r, token %u", Status,
                     (UINT32)Token)) {
    return;
  }
  UINTN  Size = Pcd->GetSize (Token);
  TestKitCheck ("PcdFirmware.GetSize", Size != 0, "token %u: %u bytes", (UINT32)Token, (UINT32)Size);
}
