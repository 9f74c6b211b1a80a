/** @file  Parser of the shim's configuration text (ShimConfig.h). Pure: no firmware services,
           so the host tests run it as it is. **/
#include "ShimConfig.h"

#define SHIM_MAX_WORDS  (3 + SHIM_CONFIG_MAX_PARAMS + 1)

typedef struct {
  CONST CHAR8  *Start;
  UINTN        Length;
} SHIM_WORD;

STATIC BOOLEAN
WordIs (IN CONST SHIM_WORD *Word, IN CONST CHAR8 *Text)
{
  UINTN  Index = 0;
  for (; (Index < Word->Length) && (Text[Index] != '\0'); Index++) {
    if (Word->Start[Index] != Text[Index]) {
      return FALSE;
    }
  }
  return (Index == Word->Length) && (Text[Index] == '\0');
}

// Copies a word into a NUL-terminated field. FALSE when it does not fit.
STATIC BOOLEAN
CopyWord (IN CONST CHAR8 *Start, IN UINTN Length, OUT CHAR8 *Field, IN UINTN FieldSize)
{
  if (Length >= FieldSize) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    Field[Index] = Start[Index];
  }
  Field[Length] = '\0';
  return TRUE;
}

STATIC BOOLEAN
IsNameChar (IN CHAR8 C, IN BOOLEAN First)
{
  if (((C >= 'a') && (C <= 'z')) || ((C >= 'A') && (C <= 'Z')) || (C == '_')) {
    return TRUE;
  }
  return !First && (C >= '0') && (C <= '9');
}

STATIC BOOLEAN
IsName (IN CONST CHAR8 *Start, IN UINTN Length)
{
  if (Length == 0) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    if (!IsNameChar (Start[Index], Index == 0)) {
      return FALSE;
    }
  }
  return TRUE;
}

STATIC INTN
HexValue (IN CHAR8 C)
{
  if ((C >= '0') && (C <= '9')) {
    return C - '0';
  }
  if ((C >= 'a') && (C <= 'f')) {
    return C - 'a' + 10;
  }
  if ((C >= 'A') && (C <= 'F')) {
    return C - 'A' + 10;
  }
  return -1;
}

BOOLEAN
ShimParseGuid (
  IN  CONST CHAR8  *Text,
  OUT EFI_GUID     *Guid
  )
{
  // Digits of each group, and where the byte of each digit pair goes.
  STATIC CONST UINT8  GroupDigits[] = { 8, 4, 4, 4, 12 };
  UINT8               Bytes[16];
  UINTN               ByteCount = 0;
  UINTN               At        = 0;

  if ((Text == NULL) || (Guid == NULL)) {
    return FALSE;
  }
  for (UINTN Group = 0; Group < ARRAY_SIZE (GroupDigits); Group++) {
    if ((Group > 0) && (Text[At++] != '-')) {
      return FALSE;
    }
    for (UINTN Pair = 0; Pair < GroupDigits[Group] / 2U; Pair++) {
      INTN  High = HexValue (Text[At]);
      INTN  Low  = (High < 0) ? -1 : HexValue (Text[At + 1]);
      if (Low < 0) {
        return FALSE;
      }
      Bytes[ByteCount++] = (UINT8)((High << 4) | Low);
      At += 2;
    }
  }
  if (Text[At] != '\0') {
    return FALSE;
  }
  Guid->Data1 = ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) | Bytes[3];
  Guid->Data2 = (UINT16)((Bytes[4] << 8) | Bytes[5]);
  Guid->Data3 = (UINT16)((Bytes[6] << 8) | Bytes[7]);
  for (UINTN Index = 0; Index < 8; Index++) {
    Guid->Data4[Index] = Bytes[8 + Index];
  }
  return TRUE;
}

CONST CHAR8 *
ShimStepParam (
  IN CONST SHIM_STEP  *Step,
  IN CONST CHAR8      *Key
  )
{
  for (UINTN Index = 0; Index < Step->ParamCount; Index++) {
    UINTN  C = 0;
    while ((Step->Params[Index].Key[C] != '\0') && (Step->Params[Index].Key[C] == Key[C])) {
      C++;
    }
    if ((Step->Params[Index].Key[C] == '\0') && (Key[C] == '\0')) {
      return Step->Params[Index].Value;
    }
  }
  return NULL;
}

STATIC VOID
AddError (IN OUT SHIM_CONFIG *Config, IN UINTN Line, IN CONST CHAR8 *Reason)
{
  if (Config->ErrorCount < SHIM_CONFIG_MAX_ERRORS) {
    Config->Errors[Config->ErrorCount].Line   = Line;
    Config->Errors[Config->ErrorCount].Reason = Reason;
  }
  Config->ErrorCount++;
}

// Splits a line into words. FALSE when it has more than Max.
STATIC BOOLEAN
SplitWords (IN CONST CHAR8 *Line, IN UINTN Length, OUT SHIM_WORD *Words, IN UINTN Max, OUT UINTN *Count)
{
  UINTN  At = 0;

  *Count = 0;
  while (At < Length) {
    if ((Line[At] == ' ') || (Line[At] == '\t')) {
      At++;
      continue;
    }
    if (*Count == Max) {
      return FALSE;
    }
    Words[*Count].Start = &Line[At];
    while ((At < Length) && (Line[At] != ' ') && (Line[At] != '\t')) {
      At++;
    }
    Words[*Count].Length = (UINTN)(&Line[At] - Words[*Count].Start);
    (*Count)++;
  }
  return TRUE;
}

// key=value words after the argument. Returns a fault text, or NULL.
STATIC CONST CHAR8 *
ParseParams (IN CONST SHIM_WORD *Words, IN UINTN Count, OUT SHIM_STEP *Step)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST CHAR8  *Equal = NULL;
    for (UINTN C = 0; C < Words[Index].Length; C++) {
      if (Words[Index].Start[C] == '=') {
        Equal = &Words[Index].Start[C];
        break;
      }
    }
    if (Equal == NULL) {
      return "parameter is not key=value";
    }
    UINTN  KeyLength = (UINTN)(Equal - Words[Index].Start);
    if (!IsName (Words[Index].Start, KeyLength)) {
      return "bad parameter name";
    }
    SHIM_PARAM  *Param = &Step->Params[Step->ParamCount];
    if (!CopyWord (Words[Index].Start, KeyLength, Param->Key, sizeof (Param->Key)) ||
        !CopyWord (Equal + 1, Words[Index].Length - KeyLength - 1, Param->Value, sizeof (Param->Value)))
    {
      return "parameter too long";
    }
    Step->ParamCount++;
  }
  return NULL;
}

// One statement. Returns a fault text, or NULL with *Step filled.
STATIC CONST CHAR8 *
ParseStatement (IN CONST SHIM_WORD *Words, IN UINTN Count, OUT SHIM_STEP *Step)
{
  UINTN  At = 0;

  Step->Point = ShimPointEntry;
  if (WordIs (&Words[0], "at")) {
    if (Count < 2) {
      return "'at' needs a point";
    }
    if (WordIs (&Words[1], "entry")) {
      Step->Point = ShimPointEntry;
    } else if (WordIs (&Words[1], "ready-to-boot")) {
      Step->Point = ShimPointReadyToBoot;
    } else {
      return "unknown point (entry or ready-to-boot)";
    }
    At = 2;
  }
  if (At + 2 > Count) {
    return "statement needs an action and its argument";
  }
  CONST SHIM_WORD  *Arg = &Words[At + 1];
  if (Count - (At + 2) > SHIM_CONFIG_MAX_PARAMS) {
    return "too many parameters";
  }
  if (WordIs (&Words[At], "install")) {
    Step->Action = ShimActionInstall;
    if (!IsName (Arg->Start, Arg->Length) || !CopyWord (Arg->Start, Arg->Length, Step->Name, sizeof (Step->Name))) {
      return "bad protocol name";
    }
  } else if (WordIs (&Words[At], "marker")) {
    CHAR8  GuidText[40];
    Step->Action = ShimActionMarker;
    if (!CopyWord (Arg->Start, Arg->Length, GuidText, sizeof (GuidText)) || !ShimParseGuid (GuidText, &Step->Guid)) {
      return "bad GUID";
    }
    CopyWord ("Marker", 6, Step->Name, sizeof (Step->Name));
  } else {
    return "unknown action (install or marker)";
  }
  CONST CHAR8  *Fault = ParseParams (&Words[At + 2], Count - (At + 2), Step);
  if (Fault != NULL) {
    return Fault;
  }
  CONST CHAR8  *Label = (Step->Action == ShimActionMarker) ? ShimStepParam (Step, "label") : NULL;
  if (Label != NULL) {
    UINTN  Length = 0;
    while (Label[Length] != '\0') {
      Length++;
    }
    if (!IsName (Label, Length)) {
      return "bad marker label";
    }
    CopyWord (Label, Length, Step->Name, sizeof (Step->Name));
  }
  return NULL;
}

STATIC VOID
ParseLine (IN CONST CHAR8 *Line, IN UINTN Length, IN UINTN LineNumber, IN OUT SHIM_CONFIG *Config)
{
  SHIM_WORD    Words[SHIM_MAX_WORDS];
  UINTN        Count;
  SHIM_STEP    Step;
  CONST CHAR8  *Fault;

  for (UINTN Index = 0; Index < Length; Index++) {
    if (Line[Index] == '#') {
      Length = Index;
      break;
    }
    if ((((UINT8)Line[Index] < 0x20) && (Line[Index] != '\t')) || ((UINT8)Line[Index] > 0x7E)) {
      AddError (Config, LineNumber, "control or non-ASCII character");
      return;
    }
  }
  if (!SplitWords (Line, Length, Words, ARRAY_SIZE (Words), &Count)) {
    AddError (Config, LineNumber, "too many words");
    return;
  }
  if (Count == 0) {
    return;
  }
  for (UINTN Index = 0; Index < sizeof (Step); Index++) {
    ((UINT8 *)&Step)[Index] = 0;
  }
  Step.Line = LineNumber;
  Fault     = ParseStatement (Words, Count, &Step);
  if (Fault != NULL) {
    AddError (Config, LineNumber, Fault);
    return;
  }
  if (Config->StepCount == SHIM_CONFIG_MAX_STEPS) {
    AddError (Config, LineNumber, "too many statements");
    return;
  }
  Config->Steps[Config->StepCount++] = Step;
}

EFI_STATUS
ShimParseConfig (
  IN  CONST CHAR8  *Text,
  IN  UINTN        Size,
  OUT SHIM_CONFIG  *Config
  )
{
  UINTN  Start      = 0;
  UINTN  LineNumber = 0;

  if ((Text == NULL) || (Config == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  Config->StepCount  = 0;
  Config->ErrorCount = 0;
  if (Size > SHIM_CONFIG_MAX_SIZE) {
    return EFI_BAD_BUFFER_SIZE;
  }
  while (Start < Size) {
    UINTN  End = Start;
    while ((End < Size) && (Text[End] != '\n')) {
      End++;
    }
    UINTN  Length = End - Start;
    if ((Length > 0) && (Text[Start + Length - 1] == '\r')) {
      Length--;
    }
    LineNumber++;
    ParseLine (&Text[Start], Length, LineNumber, Config);
    Start = End + 1;
  }
  return (Config->ErrorCount == 0) ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}
