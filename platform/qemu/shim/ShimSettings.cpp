/** @file  Parameters of the shim's install statements (ShimSettings.h). **/
#include "ShimSettings.h"

// Reads the textual parameters of an install step into typed settings. Each settings function
// looks its values up with ShimStepParam, refuses the step if ShimStepKeysKnown finds a key
// outside its own list, then fills in defaults and converts what was given. ParseParts and
// HexBytes handle dotted or dashed numbers and byte strings; failures end as
// EFI_INVALID_PARAMETER. An output structure may be partly filled by then, so callers must use it
// only after EFI_SUCCESS. The functions keep no state between calls.
STATIC BOOLEAN
Same (IN CONST CHAR8 *A, IN CONST CHAR8 *B)
{
  while ((*A != '\0') && (*A == *B)) {
    A++;
    B++;
  }
  // The loop ends at the first difference or at the end of A, so equality here means both strings
  // ended together; "date" against "date2" compares NUL with '2'.
  return *A == *B;
}

BOOLEAN
ShimStepKeysKnown (
  IN CONST SHIM_STEP          *Step,
  IN CONST CHAR8 *CONST       *Keys,
  IN UINTN                    KeyCount
  )
{
  // A step without parameters passes, and so does a repeated key. This looks at names only, so a
  // required key needs its own test in the caller.
  for (UINTN Index = 0; Index < Step->ParamCount; Index++) {
    BOOLEAN  Known = FALSE;
    for (UINTN Key = 0; (Key < KeyCount) && !Known; Key++) {
      Known = Same (Step->Params[Index].Key, Keys[Key]);
    }
    if (!Known) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN
ShimNumberParam (
  IN  CONST SHIM_STEP  *Step,
  IN  CONST CHAR8      *Key,
  IN  UINT64           Max,
  IN  UINT64           Default,
  OUT UINT64           *Value
  )
{
  CONST CHAR8  *Text = ShimStepParam (Step, Key);

  // An absent key is a success, and Default is stored without being compared with Max.
  if (Text == NULL) {
    *Value = Default;
    return TRUE;
  }
  return ShimParseNumber (Text, Max, Value);
}

BOOLEAN
ShimYesNoParam (
  IN  CONST SHIM_STEP  *Step,
  IN  CONST CHAR8      *Key,
  IN  BOOLEAN          Default,
  OUT BOOLEAN          *Value
  )
{
  CONST CHAR8  *Text = ShimStepParam (Step, Key);

  // Only an absent key gives Default; a key that is present with other text is left to
  // ShimParseYesNo to refuse.
  if (Text == NULL) {
    *Value = Default;
    return TRUE;
  }
  return ShimParseYesNo (Text, Value);
}

// Splits Text at the Count-1 separators Separator into numbers up to Max each.
STATIC BOOLEAN
ParseParts (IN CONST CHAR8 *Text, IN CHAR8 Separator, IN UINTN Count, IN UINT64 Max, OUT UINT64 *Parts)
{
  for (UINTN Part = 0; Part < Count; Part++) {
    CHAR8  Digits[24];
    UINTN  Length = 0;
    while ((*Text != '\0') && (*Text != Separator)) {
      // Keeps the last byte for the NUL, so a part may have up to 23 characters, leading zeros
      // included.
      if (Length + 1 == sizeof (Digits)) {
        return FALSE;
      }
      Digits[Length++] = *Text++;
    }
    Digits[Length] = '\0';
    if (!ShimParseNumber (Digits, Max, &Parts[Part])) {
      return FALSE;
    }
    // A separator must follow each part but the last: "1.2" with Count 3 fails after the 2, where
    // the text has already ended.
    if (Part + 1 < Count) {
      if (*Text != Separator) {
        return FALSE;
      }
      Text++;
    }
  }
  return *Text == '\0';
}

EFI_STATUS
ShimBiosInfoSettings (
  IN  CONST SHIM_STEP          *Step,
  OUT SHIM_BIOS_INFO_SETTINGS  *Settings
  )
{
  STATIC CONST CHAR8  *CONST  Keys[]  = { "rom-size", "family", "version", "date", "build-number" };
  CONST CHAR8                 *Family = ShimStepParam (Step, "family");
  CONST CHAR8                 *Version = ShimStepParam (Step, "version");
  CONST CHAR8                 *Date   = ShimStepParam (Step, "date");
  UINT64                      Parts[3];
  UINT64                      Number;
  UINTN                       Length  = 0;

  if (!ShimStepKeysKnown (Step, Keys, ARRAY_SIZE (Keys))) {
    return EFI_INVALID_PARAMETER;
  }
  // The zero bytes become the NUL padding of Family and the version and date fields of a step with
  // version=none.
  for (UINTN Index = 0; Index < sizeof (*Settings); Index++) {
    ((UINT8 *)Settings)[Index] = 0;
  }
  if (!ShimNumberParam (Step, "rom-size", ~0ULL, 16ULL << 20, &Settings->RomSize)) {
    return EFI_INVALID_PARAMETER;
  }
  Family = (Family == NULL) ? "QZBIOS" : Family;
  while (Family[Length] != '\0') {
    // Tested before the store, so a 16-character family fills the array without a NUL and a 17th
    // character is refused.
    if (Length == SHIM_BIOS_FAMILY_SIZE) {
      return EFI_INVALID_PARAMETER;
    }
    Settings->Family[Length] = Family[Length];
    Length++;
  }
  if (Length == 0) {
    return EFI_INVALID_PARAMETER;
  }

  // An absent version still means a block, with the default 1.0.0; only the word "none" removes
  // it.
  Settings->HasVersionBlock = (Version == NULL) || !Same (Version, "none");
  // Only rom-size may go with version=none. Family already holds the default name by now, while
  // the version, date and build number stay zero.
  if (!Settings->HasVersionBlock) {
    // No block: date and build number would describe nothing.
    return ((Date == NULL) && (ShimStepParam (Step, "build-number") == NULL) && (ShimStepParam (Step, "family") == NULL))
           ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  // The defaults go in first, and ParseParts overwrites them only when the key is given. The limit
  // of 0xFFFF lets each part fit its UINT16.
  Parts[0] = 1;
  Parts[1] = 0;
  Parts[2] = 0;
  if ((Version != NULL) && !ParseParts (Version, '.', 3, 0xFFFF, Parts)) {
    return EFI_INVALID_PARAMETER;
  }
  Settings->Major = (UINT16)Parts[0];
  Settings->Minor = (UINT16)Parts[1];
  Settings->Build = (UINT16)Parts[2];

  // Parts still holds the version, so it must be loaded with the default date before it is used
  // again.
  Parts[0] = 2024;
  Parts[1] = 1;
  Parts[2] = 1;
  if ((Date != NULL) && !ParseParts (Date, '-', 3, 0xFFFFFFFFULL, Parts)) {
    return EFI_INVALID_PARAMETER;
  }
  // The range test must come before the casts to UINT16: a month of 65537 would be cut to 1 and
  // pass as January.
  if ((Parts[1] < 1) || (Parts[1] > 12) || (Parts[2] < 1) || (Parts[2] > 31)) {
    return EFI_INVALID_PARAMETER;
  }
  Settings->Year  = (UINT32)Parts[0];
  Settings->Month = (UINT16)Parts[1];
  Settings->Day   = (UINT16)Parts[2];

  if (!ShimNumberParam (Step, "build-number", 0xFFFF, 0, &Number)) {
    return EFI_INVALID_PARAMETER;
  }
  Settings->BuildNumber = (UINT16)Number;
  return EFI_SUCCESS;
}

EFI_STATUS
ShimRandomSettings (
  IN  CONST SHIM_STEP    *Step,
  OUT SHIM_RANDOM_SOURCE *Source
  )
{
  STATIC CONST CHAR8  *CONST  Keys[] = { "source" };
  CONST CHAR8                 *Text  = ShimStepParam (Step, "source");

  // Without this test a misspelt "source" would leave Text NULL and quietly select the automatic
  // source.
  if (!ShimStepKeysKnown (Step, Keys, ARRAY_SIZE (Keys))) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Text == NULL) || Same (Text, "auto")) {
    *Source = ShimRandomAuto;
  } else if (Same (Text, "rdrand")) {
    *Source = ShimRandomRdrand;
  } else if (Same (Text, "counter")) {
    *Source = ShimRandomCounter;
  } else {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Text as hex byte pairs into Out: at least one, at most Max. FALSE for an odd or empty text, a
// character that is no hex digit, or too many bytes.
STATIC BOOLEAN
HexBytes (IN CONST CHAR8 *Text, OUT UINT8 *Out, IN UINTN Max, OUT UINTN *Count)
{
  *Count = 0;
  // The At == 0 test sends an empty text through the loop once, so its NUL is judged as a digit
  // and not accepted as zero bytes.
  for (UINTN At = 0; (Text[At] != '\0') || (At == 0); At += 2) {
    INTN  High = ShimHexDigit (Text[At]);
    // The second digit is read only after a valid first one, because Text[At + 1] would lie past
    // the string if Text[At] were its NUL.
    INTN  Low  = (High < 0) ? -1 : ShimHexDigit (Text[At + 1]);
    if ((Low < 0) || (*Count == Max)) {
      return FALSE;
    }
    // The first digit of a pair is the high half: "1f" gives (1 << 4) | 15, which is 0x1F. Count
    // was compared with Max above, so the store stays inside Out.
    Out[(*Count)++] = (UINT8)((High << 4) | Low);
  }
  return TRUE;
}

EFI_STATUS
ShimSmmHandlerSettings (
  IN  CONST SHIM_STEP            *Step,
  OUT SHIM_SMM_HANDLER_SETTINGS  *Settings
  )
{
  STATIC CONST CHAR8  *CONST  Keys[]  = { "guid", "status", "answer" };
  CONST CHAR8                 *Guid   = ShimStepParam (Step, "guid");
  CONST CHAR8                 *Answer = ShimStepParam (Step, "answer");
  UINT64                      Status;

  if (!ShimStepKeysKnown (Step, Keys, ARRAY_SIZE (Keys))) {
    return EFI_INVALID_PARAMETER;
  }
  // Leaves AnswerSize at 0, which is how a step without an answer is told apart later.
  for (UINTN Index = 0; Index < sizeof (*Settings); Index++) {
    ((UINT8 *)Settings)[Index] = 0;
  }
  // The GUID has no default and must be given. MAX_UINTN as the limit keeps the cast to EFI_STATUS
  // below from losing bits.
  if ((Guid == NULL) || !ShimParseGuid (Guid, &Settings->Guid) ||
      !ShimNumberParam (Step, "status", MAX_UINTN, 0, &Status))
  {
    return EFI_INVALID_PARAMETER;
  }
  Settings->Status = (EFI_STATUS)Status;
  if (Answer == NULL) {
    return EFI_SUCCESS;
  }
  // The parameter value is bounded by the parser, so an answer always fits Answer.
  return HexBytes (Answer, Settings->Answer, SHIM_SMM_ANSWER_MAX, &Settings->AnswerSize) ? EFI_SUCCESS
                                                                                           : EFI_INVALID_PARAMETER;
}

EFI_STATUS
ShimProvisioningSettings (
  IN  CONST SHIM_STEP              *Step,
  OUT SHIM_PROVISIONING_SETTINGS  *Settings
  )
{
  STATIC CONST CHAR8  *CONST  Keys[]  = { "key-file", "config", "trigger", "image-url", "image-user", "image-password" };
  // Static, because Settings keeps pointers to it after this function returns.
  STATIC CONST CHAR8          Empty[] = "";
  CONST CHAR8                 *Config  = ShimStepParam (Step, "config");
  CONST CHAR8                 *Trigger = ShimStepParam (Step, "trigger");
  UINTN                       Size;

  for (UINTN Index = 0; Index < sizeof (*Settings); Index++) {
    ((UINT8 *)Settings)[Index] = 0;
  }
  Settings->KeyFile = ShimStepParam (Step, "key-file");
  // HexBytes refuses more than eight bytes but accepts fewer, so the Size tests are what demand
  // exactly eight, or 16 hex digits. Size is read only after HexBytes has succeeded and set it.
  if (!ShimStepKeysKnown (Step, Keys, ARRAY_SIZE (Keys)) || (Settings->KeyFile == NULL) || (Settings->KeyFile[0] == '\0') ||
      ((Config != NULL) && (!HexBytes (Config, Settings->Config, sizeof (Settings->Config), &Size) ||
                            (Size != sizeof (Settings->Config)))) ||
      ((Trigger != NULL) && (!HexBytes (Trigger, Settings->Trigger, sizeof (Settings->Trigger), &Size) ||
                             (Size != sizeof (Settings->Trigger)))))
  {
    return EFI_INVALID_PARAMETER;
  }
  // These texts are not copied, so Step must outlive Settings.
  Settings->Url      = (ShimStepParam (Step, "image-url") != NULL) ? ShimStepParam (Step, "image-url") : Empty;
  Settings->User     = (ShimStepParam (Step, "image-user") != NULL) ? ShimStepParam (Step, "image-user") : Empty;
  Settings->Password = (ShimStepParam (Step, "image-password") != NULL) ? ShimStepParam (Step, "image-password") : Empty;
  return EFI_SUCCESS;
}
