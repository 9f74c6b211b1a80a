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

// Parameter keys may also hold '-' after their first character (rom-size).
STATIC BOOLEAN
IsKey (IN CONST CHAR8 *Start, IN UINTN Length)
{
  if ((Length == 0) || !IsNameChar (Start[0], TRUE)) {
    return FALSE;
  }
  for (UINTN Index = 1; Index < Length; Index++) {
    if (!IsNameChar (Start[Index], FALSE) && (Start[Index] != '-')) {
      return FALSE;
    }
  }
  return TRUE;
}

INTN
ShimHexDigit (IN CHAR8 C)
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
      INTN  High = ShimHexDigit (Text[At]);
      INTN  Low  = (High < 0) ? -1 : ShimHexDigit (Text[At + 1]);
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

BOOLEAN
ShimParseNumber (
  IN  CONST CHAR8  *Text,
  IN  UINT64       Max,
  OUT UINT64       *Value
  )
{
  UINT64  Sum   = 0;
  UINT64  Base  = 10;
  UINTN   At    = 0;

  if ((Text == NULL) || (Value == NULL)) {
    return FALSE;
  }
  if ((Text[0] == '0') && ((Text[1] == 'x') || (Text[1] == 'X'))) {
    Base = 16;
    At   = 2;
  }
  if (Text[At] == '\0') {
    return FALSE;
  }
  for (; Text[At] != '\0'; At++) {
    INTN  Digit = ShimHexDigit (Text[At]);
    if ((Digit < 0) || ((UINT64)Digit >= Base)) {
      return FALSE;
    }
    // Sum * Base + Digit > Max, without overflow.
    if ((Sum > Max / Base) || (Sum * Base > Max - (UINT64)Digit)) {
      return FALSE;
    }
    Sum = Sum * Base + (UINT64)Digit;
  }
  *Value = Sum;
  return TRUE;
}

STATIC BOOLEAN
SameText (IN CONST CHAR8 *A, IN CONST CHAR8 *B)
{
  while ((*A != '\0') && (*A == *B)) {
    A++;
    B++;
  }
  return *A == *B;
}

BOOLEAN
ShimParseYesNo (
  IN  CONST CHAR8  *Text,
  OUT BOOLEAN      *Value
  )
{
  STATIC CONST CHAR8  *CONST  Yes[] = { "yes", "true", "1" };
  STATIC CONST CHAR8  *CONST  No[]  = { "no", "false", "0" };

  if ((Text == NULL) || (Value == NULL)) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < ARRAY_SIZE (Yes); Index++) {
    if (SameText (Text, Yes[Index]) || SameText (Text, No[Index])) {
      *Value = SameText (Text, Yes[Index]);
      return TRUE;
    }
  }
  return FALSE;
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
    if (!IsKey (Words[Index].Start, KeyLength)) {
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
  } else if (WordIs (&Words[At], "pcd") || WordIs (&Words[At], "pcd-ex")) {
    return "PCD lines take no point";
  } else {
    return "unknown action (install, marker, pcd or pcd-ex)";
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

STATIC CONST struct {
  CONST CHAR8    *Word;
  SHIM_PCD_KIND  Kind;
  UINTN          Width;
  UINT64         Max;
} mPcdKinds[] = {
  { "u8", ShimPcdUint8, 1, 0xFF },
  { "u16", ShimPcdUint16, 2, 0xFFFF },
  { "u32", ShimPcdUint32, 4, 0xFFFFFFFFULL },
  { "u64", ShimPcdUint64, 8, ~0ULL },
  { "bool", ShimPcdBool, 1, 1 },
  { "text", ShimPcdText, 0, 0 },
};

// A word as a NUL-terminated field of a SHIM_PARAM value's size.
STATIC BOOLEAN
WordText (IN CONST SHIM_WORD *Word, OUT CHAR8 *Field)
{
  return CopyWord (Word->Start, Word->Length, Field, SHIM_CONFIG_VALUE_SIZE);
}

STATIC CONST CHAR8 *
ParsePcdValue (IN CONST SHIM_WORD *KindWord, IN CONST SHIM_WORD *ValueWord, OUT SHIM_PCD *Pcd)
{
  CHAR8  Text[SHIM_CONFIG_VALUE_SIZE];
  UINTN  Kind = 0;

  while ((Kind < ARRAY_SIZE (mPcdKinds)) && !WordIs (KindWord, mPcdKinds[Kind].Word)) {
    Kind++;
  }
  if (Kind == ARRAY_SIZE (mPcdKinds)) {
    return "unknown PCD kind (bool, u8, u16, u32, u64 or text)";
  }
  Pcd->Kind = mPcdKinds[Kind].Kind;
  if (!WordText (ValueWord, Text)) {
    return "PCD value too long";
  }
  if (Pcd->Kind == ShimPcdText) {
    UINTN  Chars = WordIs (ValueWord, "\"\"") ? 0 : ValueWord->Length;
    if ((Chars + 1) * sizeof (CHAR16) > SHIM_PCD_MAX_SIZE) {
      return "PCD text too long";
    }
    for (UINTN Index = 0; Index < Chars; Index++) {
      Pcd->Value[Index * 2] = (UINT8)Text[Index];
    }
    Pcd->Size    = (Chars + 1) * sizeof (CHAR16);
    Pcd->MaxSize = Pcd->Size;
    return NULL;
  }
  UINT64   Number = 0;
  BOOLEAN  Flag   = FALSE;
  if (Pcd->Kind == ShimPcdBool) {
    if (!ShimParseYesNo (Text, &Flag)) {
      return "bad PCD boolean (0, 1, true, false, yes or no)";
    }
    Number = Flag ? 1 : 0;
  } else if (!ShimParseNumber (Text, mPcdKinds[Kind].Max, &Number)) {
    return "bad PCD number or too large for its kind";
  }
  Pcd->Size    = mPcdKinds[Kind].Width;
  Pcd->MaxSize = Pcd->Size;
  for (UINTN Index = 0; Index < Pcd->Size; Index++) {
    Pcd->Value[Index] = (UINT8)(Number >> (8 * Index));
  }
  return NULL;
}

// name= and max= after a PCD's value.
STATIC CONST CHAR8 *
ParsePcdParams (IN CONST SHIM_WORD *Words, IN UINTN Count, IN OUT SHIM_PCD *Pcd)
{
  SHIM_STEP    Params;
  CONST CHAR8  *Fault;
  CONST CHAR8  *Value;
  UINT64       Max;

  Params.ParamCount = 0;
  if (Count > SHIM_CONFIG_MAX_PARAMS) {
    return "too many parameters";
  }
  Fault = ParseParams (Words, Count, &Params);
  if (Fault != NULL) {
    return Fault;
  }
  for (UINTN Index = 0; Index < Params.ParamCount; Index++) {
    if (!SameText (Params.Params[Index].Key, "name") && !SameText (Params.Params[Index].Key, "max")) {
      return "unknown PCD parameter (name or max)";
    }
  }
  Value = ShimStepParam (&Params, "name");
  if (Value != NULL) {
    UINTN  Length = 0;
    while (Value[Length] != '\0') {
      Length++;
    }
    if (!IsName (Value, Length)) {
      return "bad PCD name";
    }
    CopyWord (Value, Length, Pcd->Name, sizeof (Pcd->Name));
  }
  Value = ShimStepParam (&Params, "max");
  if (Value != NULL) {
    if (Pcd->Kind != ShimPcdText) {
      return "max= is for text PCDs";
    }
    if (!ShimParseNumber (Value, SHIM_PCD_MAX_SIZE, &Max) || (Max < Pcd->Size)) {
      return "bad max= (at least the text's size, at most 64)";
    }
    Pcd->MaxSize = (UINTN)Max;
  }
  return NULL;
}

// "Pcd" and the decimal token, the name of a PCD without name=.
STATIC VOID
DefaultPcdName (IN OUT SHIM_PCD *Pcd)
{
  CHAR8  Digits[24];
  UINTN  Count = 0;
  UINTN  Token = Pcd->Token;
  UINTN  At    = 3;

  Pcd->Name[0] = 'P';
  Pcd->Name[1] = 'c';
  Pcd->Name[2] = 'd';
  do {
    Digits[Count++] = (CHAR8)('0' + Token % 10);
    Token          /= 10;
  } while (Token != 0);
  while (Count > 0) {
    Pcd->Name[At++] = Digits[--Count];
  }
  Pcd->Name[At] = '\0';
}

STATIC BOOLEAN
SameGuid (IN CONST EFI_GUID *A, IN CONST EFI_GUID *B)
{
  for (UINTN Index = 0; Index < sizeof (EFI_GUID); Index++) {
    if (((CONST UINT8 *)A)[Index] != ((CONST UINT8 *)B)[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// A pcd or pcd-ex statement. Returns a fault text, or NULL with *Pcd filled.
STATIC CONST CHAR8 *
ParsePcd (IN CONST SHIM_WORD *Words, IN UINTN Count, IN CONST SHIM_CONFIG *Config, OUT SHIM_PCD *Pcd)
{
  CHAR8        Text[SHIM_CONFIG_VALUE_SIZE];
  UINT64       Token;
  UINTN        At = 1;
  CONST CHAR8  *Fault;

  Pcd->Ex = WordIs (&Words[0], "pcd-ex");
  if (Count < (Pcd->Ex ? 5U : 4U)) {
    return Pcd->Ex ? "pcd-ex needs a GUID, a token, a kind and a value" : "pcd needs a token, a kind and a value";
  }
  if (Pcd->Ex) {
    if (!WordText (&Words[At], Text) || !ShimParseGuid (Text, &Pcd->Guid)) {
      return "bad GUID";
    }
    At++;
  }
  if (!WordText (&Words[At], Text) || !ShimParseNumber (Text, ~(UINT64)0 >> 32, &Token) || (Token == 0)) {
    return "bad PCD token (1 to 0xFFFFFFFF)";
  }
  Pcd->Token = (UINTN)Token;
  Fault      = ParsePcdValue (&Words[At + 1], &Words[At + 2], Pcd);
  if (Fault == NULL) {
    Fault = ParsePcdParams (&Words[At + 3], Count - (At + 3), Pcd);
  }
  if (Fault != NULL) {
    return Fault;
  }
  if (Pcd->Name[0] == '\0') {
    DefaultPcdName (Pcd);
  }
  for (UINTN Index = 0; Index < Config->PcdCount; Index++) {
    CONST SHIM_PCD  *Other = &Config->Pcds[Index];
    if ((Other->Ex == Pcd->Ex) && (Other->Token == Pcd->Token) && (!Pcd->Ex || SameGuid (&Other->Guid, &Pcd->Guid))) {
      return "PCD token given twice";
    }
  }
  if (Config->PcdCount == SHIM_CONFIG_MAX_PCDS) {
    return "too many PCDs";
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
  if (WordIs (&Words[0], "pcd") || WordIs (&Words[0], "pcd-ex")) {
    SHIM_PCD  Pcd;
    for (UINTN Index = 0; Index < sizeof (Pcd); Index++) {
      ((UINT8 *)&Pcd)[Index] = 0;
    }
    Pcd.Line = LineNumber;
    Fault    = ParsePcd (Words, Count, Config, &Pcd);
    if (Fault != NULL) {
      AddError (Config, LineNumber, Fault);
      return;
    }
    Config->Pcds[Config->PcdCount++] = Pcd;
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
  Config->PcdCount   = 0;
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
