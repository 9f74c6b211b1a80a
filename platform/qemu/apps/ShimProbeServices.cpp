/** @file  Probes of QzShimProbeApp for the shim's platform services: BIOS information, current
           language, random bytes, setting text, popup, UI session, dialog suppression, audio
           alert, factory mode, platform mode and platform feature. Each takes the answer its
           configuration should give as the text after "Name=". **/
#include "ShimProbeInternal.h"
#include <AudioAlert.h>
#include <BaseMemoryLib.h>
#include <BiosInfo.h>
#include <CryptoService.h>
#include <CurrentLanguage.h>
#include <DialogSuppression.h>
#include <FactoryMode.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <PlatformFeature.h>
#include <PlatformMode.h>
#include <Popup.h>
#include <PrintLib.h>
#include <SettingText.h>
#include <StringLib.h>
#include <TestKit.h>
#include <UiSession.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

// Calls the platform service protocols and compares their answers with text from the command line.
// A probe first locates its protocol and returns if that fails, since the calls after it go
// through the located pointer; the results go to the test kit and not to the caller. Output
// variables often start with a value that is not a likely answer, so a call that succeeds without
// writing is noticed, and many probes finish with a NULL argument that has to be refused. The
// popup probe also needs a key typed within a time limit, and its message lines live in one static
// array that its lists share.
#define PROBE_KEY_WAIT_SECONDS  60
#define PROBE_RANDOM_MAX        64

// "rom-size,family,major.minor.build,yyyy-mm-dd,build-number", or "rom-size,none".
VOID
ProbeBiosInfo (IN CHAR16 *Expected)
{
  BIOS_INFO_PROTOCOL  *Info;
  BIOS_INFO_RECORD    *Record;
  CHAR16              Actual[128];
  CHAR8               Family[BIOS_FAMILY_NAME_SIZE + 1];

  if (EFI_ERROR (TestKitLocate ("BiosInfo.Located", &gBiosInfoProtocolGuid, FALSE, (VOID **)&Info))) {
    return;
  }
  // Zeroed, so VersionBlock stays NULL unless the call fills it in, and the "none" form below is
  // chosen from that.
  Record = (BIOS_INFO_RECORD *)AllocateZeroPool (sizeof (BIOS_INFO_RECORD));
  if (!TestKitCheck ("BiosInfo.Pool", Record != NULL, "%u bytes", (UINT32)sizeof (BIOS_INFO_RECORD))) {
    return;
  }
  EFI_STATUS  Status = Info->GetBiosInfo (Record);
  if (TestKitCheck ("BiosInfo.GetBiosInfo", !EFI_ERROR (Status), "%r", Status)) {
    // Both branches build the same kind of text as the argument, so one string comparison covers
    // all the fields. It is exact, padding included: month 3 has to be given as 03, while a major
    // version of 1 has no leading zero.
    if (Record->VersionBlock == NULL) {
      UnicodeSPrint (Actual, sizeof (Actual), u"0x%lx,none", Record->RomSize);
    } else {
      CONST BIOS_VERSION_BLOCK  *Block = Record->VersionBlock;
      // The name is copied at its full fixed size and terminated here, because a name that fills
      // the field would leave no room for a terminator of its own.
      CopyMem (Family, Block->FamilyName, BIOS_FAMILY_NAME_SIZE);
      Family[BIOS_FAMILY_NAME_SIZE] = '\0';
      UnicodeSPrint (Actual, sizeof (Actual), u"0x%lx,%a,%u.%u.%u,%04u-%02u-%02u,%u", Record->RomSize, Family,
                     (UINT32)Block->Major, (UINT32)Block->Minor, (UINT32)Block->Build, Block->Year,
                     (UINT32)Block->Month, (UINT32)Block->Day, (UINT32)Block->BuildNumber);
    }
    TestKitCheck ("BiosInfo.Record", StrCmp (Actual, Expected) == 0, "'%s', expected '%s'", Actual, Expected);
  }
  TestKitExpectStatus ("BiosInfo.NullRecord", Info->GetBiosInfo (NULL), EFI_INVALID_PARAMETER);
  // Only the record is freed, not the version block it points to. Block is last used before this
  // point.
  FreePool (Record);
}

VOID
ProbeCurrentLanguage (IN CHAR16 *Expected)
{
  CURRENT_LANGUAGE_PROTOCOL  *Language;
  // If the call reports success but writes nothing, the index stays 238 and does not match an
  // ordinary expected index.
  UINT8                      Index = 0xEE;

  if (EFI_ERROR (TestKitLocate ("CurrentLanguage.Located", &gCurrentLanguageProtocolGuid, FALSE, (VOID **)&Language))) {
    return;
  }
  EFI_STATUS  Status = Language->GetCurrentLanguage (&Index);
  TestKitCheck ("CurrentLanguage.GetCurrentLanguage", !EFI_ERROR (Status) && (Index == StrDecimalToUintn (Expected)),
                "%r, index %u, expected %s", Status, (UINT32)Index, Expected);
  TestKitExpectStatus ("CurrentLanguage.NullIndex", Language->GetCurrentLanguage (NULL), EFI_INVALID_PARAMETER);
}

// Two draws of Size bytes: both filled, and not the same bytes.
VOID
ProbeCryptoService (IN CHAR16 *SizeText)
{
  CRYPTO_SERVICE_PROTOCOL  *Crypto;
  UINT8                    First[PROBE_RANDOM_MAX];
  UINT8                    Second[PROBE_RANDOM_MAX];
  // Has to be 1 to 64, the size of the two buffers; the check below stops the probe before a
  // larger draw could overrun them. Very small sizes make the comparison of draws a matter of
  // luck: two random single bytes are equal about once in 256 runs.
  UINTN                    Size = StrDecimalToUintn (SizeText);

  if (EFI_ERROR (TestKitLocate ("CryptoService.Located", &gCryptoServiceProtocolGuid, FALSE, (VOID **)&Crypto)) ||
      !TestKitCheck ("CryptoService.Member", Crypto->GetRandomBytes != NULL, "GetRandomBytes is set") ||
      !TestKitCheck ("CryptoService.Size", (Size > 0) && (Size <= PROBE_RANDOM_MAX), "%u bytes", (UINT32)Size)) {
    return;
  }
  // Clearing both buffers gives the later checks a known start: two draws that wrote nothing
  // compare equal and fail, and the byte after the draw can be tested for 0.
  ZeroMem (First, sizeof (First));
  ZeroMem (Second, sizeof (Second));
  EFI_STATUS  A = Crypto->GetRandomBytes (First, Size, NULL);
  EFI_STATUS  B = Crypto->GetRandomBytes (Second, Size, First);
  TestKitCheck ("CryptoService.Draws", !EFI_ERROR (A) && !EFI_ERROR (B), "%r, %r", A, B);
  TestKitCheck ("CryptoService.Differ", CompareMem (First, Second, Size) != 0, "two draws of %u bytes", (UINT32)Size);
  // With a size of 16, First[16] must still be 0. At 64 there is no byte after the draw, and the
  // first half of the condition keeps First[64] from being read.
  TestKitCheck ("CryptoService.BeyondSizeUntouched", (Size == PROBE_RANDOM_MAX) || (First[Size] == 0), "byte %u",
                (UINT32)Size);
  TestKitExpectStatus ("CryptoService.NullBuffer", Crypto->GetRandomBytes (NULL, 4, NULL), EFI_INVALID_PARAMETER);
  // A request for no bytes counts as success when the buffer is valid, unlike the NULL buffer
  // above.
  TestKitExpectStatus ("CryptoService.NoBytes", Crypto->GetRandomBytes (First, 0, NULL), EFI_SUCCESS);
}

// "<id>:<text>"
VOID
ProbeSettingText (IN CHAR16 *Argument)
{
  SETTING_TEXT_PROTOCOL  *Setting;
  CHAR16                 *Parts[2];

  if (EFI_ERROR (TestKitLocate ("SettingText.Located", &gSettingTextProtocolGuid, FALSE, (VOID **)&Setting)) ||
      !TestKitCheck ("SettingText.Argument", ProbeSplit (Argument, Parts, 2) == 2, "'<id>:<text>'")) {
    return;
  }
  // The text is not read back, so this shows only that the call was accepted. As the text ends at
  // a colon, "7:a:b" splits into too many parts and never gets here.
  TestKitExpectStatus ("SettingText.Set", Setting->SetSettingText ((UINT32)StrDecimalToUintn (Parts[0]), Parts[1]),
                       EFI_SUCCESS);
  TestKitExpectStatus ("SettingText.NullText", Setting->SetSettingText (1, NULL), EFI_INVALID_PARAMETER);
}

// Static storage for the lines that the popup lists point to. The popup probe gives entries 0 and
// 1 to the notice, 2 and 3 to the message and 4 to the prompt, which uses all five.
STATIC MESSAGE_LINE  mLines[5];

// Fills Count entries of mLines from First on and ends List with NULL, so List needs room for
// Count + 1 pointers and First + Count must not exceed 5. Lists in use together need separate
// ranges, or the later call overwrites the lines of the earlier one. Returning List lets the call
// stand directly as an argument.
STATIC MESSAGE_LINE **
LineList (OUT MESSAGE_LINE **List, IN CONST CHAR16 *CONST *Texts, IN UINTN Count, IN UINTN First)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    ZeroMem (&mLines[First + Index], sizeof (MESSAGE_LINE));
    SetMessageLineText (&mLines[First + Index], Texts[Index]);
    List[Index] = &mLines[First + Index];
  }
  List[Count] = NULL;
  return List;
}

// Waits for one key with a time-out; TRUE with *Key when one came.
STATIC BOOLEAN
WaitKey (OUT EFI_INPUT_KEY *Key)
{
  EFI_EVENT  Events[2];
  UINTN      Index;
  BOOLEAN    Got = FALSE;

  if (EFI_ERROR (gBS->CreateEvent (EVT_TIMER, 0, NULL, NULL, &Events[1]))) {
    return FALSE;
  }
  // The key event takes slot 0, so an index of 0 from the wait means a key and 1 means the timer
  // ran out. It belongs to the console, which is why only the timer event is closed at the end.
  Events[0] = gST->ConIn->WaitForKey;
  // Timer periods are in units of 100 ns, so 60 seconds become 600,000,000.
  gBS->SetTimer (Events[1], TimerRelative, (UINT64)PROBE_KEY_WAIT_SECONDS * 10000000ULL);
  if (!EFI_ERROR (gBS->WaitForEvent (2, Events, &Index)) && (Index == 0)) {
    // A signalled event does not guarantee a key: if this read fails, the function returns FALSE
    // without waiting again.
    Got = !EFI_ERROR (gST->ConIn->ReadKeyStroke (gST->ConIn, Key));
  }
  gBS->CloseEvent (Events[1]);
  return Got;
}

// Draws a window and a code dialog, then reads the key the host types: "<character>".
VOID
ProbePopup (IN CHAR16 *Expected)
{
  STATIC CONST CHAR16 *CONST  Notice[]  = { u"QZ-NOTICE-LINE-ONE", u"QZ-NOTICE-LINE-TWO" };
  STATIC CONST CHAR16 *CONST  Message[] = { u"QZ-CODE-LINE-A", u"QZ-CODE-LINE-B" };
  STATIC CONST CHAR16 *CONST  Prompt[]  = { u"QZ-CODE-PROMPT" };
  POPUP_PROTOCOL              *Popup;
  MESSAGE_LINE                *NoticeList[3];
  MESSAGE_LINE                *MessageList[3];
  MESSAGE_LINE                *PromptList[2];
  EFI_INPUT_KEY               Key;

  if (EFI_ERROR (TestKitLocate ("Popup.Located", &gPopupProtocolGuid, FALSE, (VOID **)&Popup))) {
    return;
  }
  TestKitExpectStatus ("Popup.ShowWindow",
                       Popup->ShowWindow (u"QZ-NOTICE-TITLE", u"QZ-NOTICE-SUBTITLE", LineList (NoticeList, Notice, 2, 0), NULL),
                       EFI_SUCCESS);
  // From line 1, one line: only the second message line is drawn.
  TestKitExpectStatus ("Popup.ShowCodeDialog",
                       Popup->ShowCodeDialog (u"QZ-CODE-TITLE", u"QZ-CODE-FOOTER", 0, LineList (MessageList, Message, 2, 2),
                                              LineList (PromptList, Prompt, 1, 4), 0, 1, 1),
                       EFI_SUCCESS);
  // NoticeList is still valid here, since the code dialog used other entries of mLines. The title
  // is therefore the argument that has to be refused.
  TestKitExpectStatus ("Popup.NullTitle", Popup->ShowWindow (NULL, NULL, NoticeList, NULL), EFI_INVALID_PARAMETER);
  TestKitExpectStatus ("Popup.NullLines", Popup->ShowCodeDialog (u"T", NULL, 0, NULL, PromptList, 0, 0, 1),
                       EFI_INVALID_PARAMETER);
  // The slot has no declared signature, so it is called through a cast to a function without
  // parameters. It has to hold a callable function that answers EFI_UNSUPPORTED.
  TestKitExpectStatus ("Popup.UntypedSlot", ((EFI_STATUS (EFIAPI *)(VOID))Popup->Slots1To8[2]) (), EFI_UNSUPPORTED);

  // Keys typed before the prompt are not the answer.
  while (!EFI_ERROR (gST->ConIn->ReadKeyStroke (gST->ConIn, &Key))) {
  }
  // Printed only after the loop above has emptied the input, so a key sent in response to this
  // text is not thrown away with the old ones.
  gST->ConOut->OutputString (gST->ConOut, (CHAR16 *)u"QZ-PROBE-PRESS-A-KEY\r\n");
  BOOLEAN  Got = WaitKey (&Key);
  // Key is looked at only when one was read, both in the condition and in the message. The
  // comparison is with the first character of the argument and respects case, so 'Y' does not
  // answer "y".
  TestKitCheck ("Popup.TypedKey", Got && (Key.UnicodeChar == Expected[0]), "%a '%c', expected '%c'",
                Got ? "read" : "no key", Got ? Key.UnicodeChar : u'-', Expected[0]);
}

VOID
ProbeUiSession (VOID)
{
  STATIC CONST EFI_GUID  Module = { 0x5119F973, 0xD761, 0x42BB, { 0x86, 0x79, 0x17, 0xBD, 0x5F, 0x29, 0x05, 0x88 } };
  UI_SESSION_PROTOCOL    *Session;

  if (EFI_ERROR (TestKitLocate ("UiSession.Located", &gUiSessionProtocolGuid, FALSE, (VOID **)&Session))) {
    return;
  }
  // The order matters: the first end closes the session just begun, so the second one, with the
  // same GUID, finds none open and has to report EFI_NOT_STARTED.
  TestKitExpectStatus ("UiSession.Begin", Session->BeginSession (&Module), EFI_SUCCESS);
  TestKitExpectStatus ("UiSession.End", Session->EndSession (&Module), EFI_SUCCESS);
  TestKitExpectStatus ("UiSession.EndWithoutBegin", Session->EndSession (&Module), EFI_NOT_STARTED);
  TestKitExpectStatus ("UiSession.NullGuid", Session->BeginSession (NULL), EFI_INVALID_PARAMETER);
}

VOID
ProbeDialogSuppression (IN CHAR16 *Expected)
{
  DIALOG_SUPPRESSION_PROTOCOL  *Suppression;
  // Neither TRUE nor FALSE, so a call that leaves it unwritten matches neither expected answer.
  BOOLEAN                      Suppressed = 2;
  // Only the exact lower-case "yes" means TRUE; "Yes", "no" or an empty value all mean FALSE.
  BOOLEAN                      Wanted     = (StrCmp (Expected, u"yes") == 0);

  if (EFI_ERROR (TestKitLocate ("DialogSuppression.Located", &gDialogSuppressionProtocolGuid, FALSE,
                                (VOID **)&Suppression))) {
    return;
  }
  EFI_STATUS  Status = Suppression->GetSuppressState (&Suppressed);
  TestKitCheck ("DialogSuppression.GetSuppressState", !EFI_ERROR (Status) && (Suppressed == Wanted),
                "%r, suppressed %u, expected %s", Status, (UINT32)Suppressed, Expected);
  TestKitExpectStatus ("DialogSuppression.NullState", Suppression->GetSuppressState (NULL), EFI_INVALID_PARAMETER);
}

VOID
ProbeAudioAlert (VOID)
{
  AUDIO_ALERT_PROTOCOL  *Audio;

  if (EFI_ERROR (TestKitLocate ("AudioAlert.Located", &gAudioAlertProtocolGuid, FALSE, (VOID **)&Audio))) {
    return;
  }
  // The statuses are all that is checked; whether a tone was heard is not tested.
  TestKitExpectStatus ("AudioAlert.Failure", Audio->PlayFailureTone (), EFI_SUCCESS);
  TestKitExpectStatus ("AudioAlert.Success", Audio->PlaySuccessTone (), EFI_SUCCESS);
  TestKitExpectStatus ("AudioAlert.Attention", Audio->PlayAttentionTone (), EFI_SUCCESS);
}

// The configured state, then busy, then back.
VOID
ProbeFactoryMode (IN CHAR16 *Expected)
{
  FACTORY_MODE_PROTOCOL  *Factory;
  UINT32                 Wanted = (UINT32)StrDecimalToUintn (Expected);
  UINT32                 State  = 0xEEEE;
  UINT32                 Busy   = FACTORY_STATE_BUSY;

  if (EFI_ERROR (TestKitLocate ("FactoryMode.Located", &gFactoryModeProtocolGuid, FALSE, (VOID **)&Factory))) {
    return;
  }
  EFI_STATUS  Status = Factory->GetFactoryState (&State);
  TestKitCheck ("FactoryMode.Configured", !EFI_ERROR (Status) && (State == Wanted), "%r, state %u, expected %u", Status,
                State, Wanted);
  TestKitExpectStatus ("FactoryMode.SetBusy", Factory->SetFactoryState (&Busy), EFI_SUCCESS);
  // Cleared so that the answer from the first read cannot pass for the second when the configured
  // state was already busy.
  State  = 0;
  Status = Factory->GetFactoryState (&State);
  TestKitCheck ("FactoryMode.Busy", !EFI_ERROR (Status) && (State == FACTORY_STATE_BUSY), "%r, state %u", Status, State);
  // Writes back the state given on the command line, not the one read at the start; the two are
  // the same when the configured check passed.
  TestKitExpectStatus ("FactoryMode.Restore", Factory->SetFactoryState (&Wanted), EFI_SUCCESS);
  TestKitExpectStatus ("FactoryMode.NullSet", Factory->SetFactoryState (NULL), EFI_INVALID_PARAMETER);
  TestKitExpectStatus ("FactoryMode.NullGet", Factory->GetFactoryState (NULL), EFI_INVALID_PARAMETER);
}

VOID
ProbePlatformMode (IN CHAR16 *Expected)
{
  PLATFORM_MODE_PROTOCOL  *Mode;
  BOOLEAN                 Wanted = (StrCmp (Expected, u"yes") == 0);

  if (EFI_ERROR (TestKitLocate ("PlatformMode.Located", &gPlatformModeProtocolGuid, FALSE, (VOID **)&Mode))) {
    return;
  }
  // This member returns its answer directly, with no status to check. The comparison is by number,
  // so a "yes" needs exactly 1 and not just a nonzero value.
  BOOLEAN  Active = Mode->IsPlatformModeActive ();
  TestKitCheck ("PlatformMode.IsPlatformModeActive", Active == Wanted, "active %u, expected %s", (UINT32)Active, Expected);
}

VOID
ProbePlatformFeature (VOID)
{
  // The protocol is viewed as a plain array of pointers, so that a slot without a declared type
  // can be reached by its index.
  VOID  **Slots;

  if (EFI_ERROR (TestKitLocate ("PlatformFeature.Located", &gPlatformFeatureProtocolGuid, FALSE, (VOID **)&Slots))) {
    return;
  }
  // Member 0 is typed (IsFeatureEnabled); the later slots are the platform's.
  TestKitExpectStatus ("PlatformFeature.UntypedSlot", ((EFI_STATUS (EFIAPI *)(VOID))Slots[1]) (), EFI_UNSUPPORTED);
}
