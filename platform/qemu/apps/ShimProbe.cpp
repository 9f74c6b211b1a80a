/** @file  QzShimProbeApp: a test application that calls the members of protocols the shim
           installed and checks their answers against what its configuration said:

             QzShimProbeApp.efi BootModeQuery=<mode> CurrentLanguage=<index> ...

           (the table below lists every word). Each call shows in the log twice: the shim's
           @@SHIM line and this check. **/
#include "ShimProbeInternal.h"
#include <Uefi.h>
#include <BootModeQuery.h>
#include <ImageEntry.h>
#include <StringLib.h>
#include <TestKit.h>

#define SHIM_PROBE_MAX_ARGUMENTS  24

STATIC VOID
ProbeBootModeQuery (IN CONST CHAR16 *Expected)
{
  BOOT_MODE_QUERY_PROTOCOL  *Query;
  UINT32                    Mode   = 5;  // a value no configuration here uses
  UINTN                     Wanted = StrDecimalToUintn (Expected);

  if (EFI_ERROR (TestKitLocate ("BootModeQuery.Located", &gBootModeQueryProtocolGuid, FALSE, (VOID **)&Query))) {
    return;
  }
  EFI_STATUS  Status = Query->QueryBootMode (&Mode);
  TestKitCheck ("BootModeQuery.QueryBootMode", !EFI_ERROR (Status) && (Mode == Wanted), "%r, mode %u, expected %u",
                Status, Mode, (UINT32)Wanted);
  TestKitExpectStatus ("BootModeQuery.NullMode", Query->QueryBootMode (NULL), EFI_INVALID_PARAMETER);
}

UINTN
ProbeSplit (IN OUT CHAR16 *Text, OUT CHAR16 **Parts, IN UINTN Max)
{
  UINTN  Count = 0;

  if (Max == 0) {
    return 0;
  }
  Parts[Count++] = Text;
  for (; *Text != 0; Text++) {
    if (*Text == u':') {
      if (Count == Max) {
        return Max + 1;   // more parts than asked for
      }
      *Text          = 0;
      Parts[Count++] = Text + 1;
    }
  }
  return Count;
}

STATIC VOID ProbeUiSessionWord (IN CHAR16 *Value) { ProbeUiSession (); }
STATIC VOID ProbeAudioAlertWord (IN CHAR16 *Value) { ProbeAudioAlert (); }
STATIC VOID ProbePlatformFeatureWord (IN CHAR16 *Value) { ProbePlatformFeature (); }
STATIC VOID ProbePcdFirmwareWord (IN CHAR16 *Value) { ProbePcdFirmware (); }
STATIC VOID ProbeBootModeQueryWord (IN CHAR16 *Value) { ProbeBootModeQuery (Value); }

// Each word: "Name=Value", or "Name" alone for the probes that need no answer.
STATIC CONST struct {
  CONST CHAR16  *Name;
  VOID          (*Probe) (IN CHAR16 *Value);
} mProbes[] = {
  { u"BootModeQuery", ProbeBootModeQueryWord },                             // =<mode>
  { u"BiosInfo", ProbeBiosInfo },                       // =<rom>,<family>,<a.b.c>,<date>,<build>
  { u"CurrentLanguage", ProbeCurrentLanguage },         // =<index>
  { u"CryptoService", ProbeCryptoService },             // =<bytes per draw>
  { u"SettingText", ProbeSettingText },                                     // =<id>:<text>
  { u"Popup", ProbePopup },                             // =<key the host types>
  { u"UiSession", ProbeUiSessionWord },
  { u"DialogSuppression", ProbeDialogSuppression },     // =yes|no
  { u"AudioAlert", ProbeAudioAlertWord },
  { u"FactoryMode", ProbeFactoryMode },                 // =<state>
  { u"PlatformMode", ProbePlatformMode },               // =yes|no
  { u"PlatformFeature", ProbePlatformFeatureWord },
  { u"Pcd16", ProbePcdNumber },                                             // =<token>:<value>
  { u"PcdText", ProbePcdText },                                             // =<token>:<text>:<max>
  { u"PcdDialogActive", ProbePcdDialogActive },         // =0|1
  { u"PcdUnknown", ProbePcdUnknown },                   // =<token>
  { u"PcdFirmware", ProbePcdFirmwareWord },
};

// Runs the probe Word names; FALSE when it names none.
STATIC BOOLEAN
RunProbe (IN CHAR16 *Word)
{
  for (UINTN Index = 0; Index < ARRAY_SIZE (mProbes); Index++) {
    UINTN  Length = StrLen (mProbes[Index].Name);
    if ((StrnCmp (Word, mProbes[Index].Name, Length) != 0) || ((Word[Length] != u'=') && (Word[Length] != 0))) {
      continue;
    }
    mProbes[Index].Probe ((Word[Length] == u'=') ? &Word[Length + 1] : &Word[Length]);
    return TRUE;
  }
  return FALSE;
}

/**
  Probes each protocol named on the command line.

  @retval EFI_SUCCESS  every check passed.
  @retval EFI_ABORTED  at least one failed.
**/
EFI_STATUS
EFIAPI
ShimProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  CHAR16        Buffer[1024];
  CHAR16        *Words[SHIM_PROBE_MAX_ARGUMENTS];
  UINTN         Count;

  TestKitBegin ("ShimProbe");
  Count = TestKitArguments (Buffer, ARRAY_SIZE (Buffer), Words, ARRAY_SIZE (Words));
  TestKitCheck ("Arguments", Count > 0, "%u protocols to probe", (UINT32)Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!RunProbe (Words[Index])) {
      TestKitCheck ("Argument", FALSE, "'%s' names no protocol this application knows", Words[Index]);
    }
  }
  return (TestKitEnd () == 0) ? EFI_SUCCESS : EFI_ABORTED;
}
