/** @file  RefreshUefiBootOptions: the UEFI boot options of BootOrder brought in line with the
           candidates of this POST (options whose device is gone leave BootOrder, managed options
           follow their candidates' names, new devices get options), then the legacy refresh
           hook. The steps' helpers live in UefiBootCandidates.cpp, UefiManagedOptions.cpp and
           UefiShortForm.cpp. No state. **/
#include "BootOptionsInternal.h"
#include <UefiBootRefresh.h>
#include <FullBootRequired.h>

// FindLoadOptionIndex with Attributes, except that an option this library created (auto-created
// OptionalData) that differs from Key only in the active bit counts as equal: the user made it
// inactive, and it stays so under its own number.
STATIC
INTN
FindEqualOption (
  IN CONST LOAD_OPTION_RECORD  *Key,
  IN CONST LOAD_OPTION_RECORD  *Array OPTIONAL,
  IN UINTN                     Count
  )
{
  INTN   Found;
  UINTN  Index;

  Found = FindLoadOptionIndex (Key, Array, Count, TRUE);
  if ((Found >= 0) || !IsAutoCreatedOption (Key)) {
    return Found;
  }

  for (Index = 0; Index < Count; Index++) {
    if ((((Array[Index].Attributes ^ Key->Attributes) & ~(UINT32)LOAD_OPTION_ACTIVE) == 0) &&
        (FindLoadOptionIndex (Key, &Array[Index], 1, FALSE) == 0))
    {
      return (INTN)Index;
    }
  }

  return -1;
}

// One BootOrder option against the candidates: short forms and auto-created options are
// reconciled; an auto-created option (this library's own) and an unmanaged USB option that no
// candidate equals leave BootOrder, their variables kept; an auto-created option the user made
// inactive still equals its candidate. An option an OS made without a USB node
// stays in BootOrder: its disk may only be late.
STATIC
VOID
ReconcileOrderOption (
  IN OUT LOAD_OPTION_RECORD  *Options,
  IN     UINTN               OptionCount,
  IN     UINTN               Index,
  IN OUT LOAD_OPTION_RECORD  *Candidates OPTIONAL,
  IN OUT UINTN               *CandidateCount
  )
{
  LOAD_OPTION_RECORD  *Option;
  BOOLEAN             Managed;

  Option  = &Options[Index];
  Managed = (Option->ExtAttributes & EXT_ATTR_MANAGED) != 0;
  if ((Option->FilePath == NULL) || IsProtectedDescription (Option)) {
    return;
  }

  if (!HasUsbNode (Option->FilePath) || Managed) {
    if (IsBbsOption (Option) || (!IsHdShortForm (Option->FilePath) && !IsAutoCreatedOption (Option)) ||
        ReconcileShortFormOption (Options, OptionCount, Index, Candidates, CandidateCount))
    {
      return;
    }

    if (!Managed && IsAutoCreatedOption (Option) && (FindEqualOption (Option, Candidates, *CandidateCount) < 0)) {
      RemoveOptionFromOrder (Option->OptionNumber, Option->OptionType);
    }

    return;
  }

  if (FindLoadOptionIndex (Option, Candidates, *CandidateCount, FALSE) < 0) {
    RemoveOptionFromOrder (Option->OptionNumber, Option->OptionType);
  }
}

// Writes Option's new description into its variable. The variable is read afresh so that only
// the description changes: in memory a managed option counts as active, and an inactive member
// must stay inactive.
STATIC
VOID
RewriteDescription (
  IN CONST LOAD_OPTION_RECORD  *Option
  )
{
  LOAD_OPTION_RECORD  Stored;
  CHAR16              *Description;

  if ((Option->OptionNumber > LOAD_OPTION_NUMBER_MAX) || EFI_ERROR (ReadBootOption ((UINT16)Option->OptionNumber, &Stored))) {
    return;
  }

  Description = CopyText (Option->Description);
  if (Description != NULL) {
    FreePool (Stored.Description);
    Stored.Description = Description;
    LoadOptionToVariable (&Stored);
  }

  FreeLoadOption (&Stored);
}

// A managed class member that shows a candidate's device under another name takes the name.
STATIC
VOID
UpdateManagedDescriptions (
  IN OUT LOAD_OPTION_RECORD        *Options,
  IN     UINTN                     OptionCount,
  IN     CONST LOAD_OPTION_RECORD  *Candidate
  )
{
  UINTN               Index;
  LOAD_OPTION_RECORD  *Option;
  CHAR16              *Description;

  for (Index = 0; Index < OptionCount; Index++) {
    Option = &Options[Index];
    if ((Option->FilePath == NULL) || (Option->Description == NULL) || ((Option->ExtAttributes & EXT_ATTR_MANAGED) == 0) ||
        ((Option->ExtAttributes & EXT_ATTR_CLASS_OPTION) != 0) ||
        (EXT_ATTR_CLASS (Option->ExtAttributes) != EXT_ATTR_CLASS (Candidate->ExtAttributes)) ||
        (Option->OptionType != Candidate->OptionType) || (Option->Attributes != Candidate->Attributes) ||
        !IsDevicePathEqual (Option->FilePath, Candidate->FilePath) ||
        !IsBufferEqual (Option->OptionalData, Option->OptionalDataSize, Candidate->OptionalData, Candidate->OptionalDataSize) ||
        (StrCmp (Option->Description, Candidate->Description) == 0) || IsProtectedDescription (Option))
    {
      continue;
    }

    Description = CopyText (Candidate->Description);
    if (Description != NULL) {
      FreePool (Option->Description);
      Option->Description = Description;
      RewriteDescription (Option);
    }

    return;
  }
}

// TRUE when an option matched earlier to its disk (EXT_ATTR_SHORT_FORM, variable still there)
// stands for the candidate's device: its cached full path contains the candidate's and its SATA
// node, when it has one, has port multiplier 0.
STATIC
BOOLEAN
IsCoveredByShortForm (
  IN CONST LOAD_OPTION_RECORD  *Candidate,
  IN CONST LOAD_OPTION_RECORD  *Options,
  IN UINTN                     OptionCount
  )
{
  UINTN                     Index;
  LOAD_OPTION_RECORD        Current;
  EFI_DEVICE_PATH_PROTOCOL  *Full;
  SATA_DEVICE_PATH          *Sata;
  UINT16                    Multiplier;
  BOOLEAN                   Covered;

  for (Index = 0, Covered = FALSE; (Index < OptionCount) && !Covered; Index++) {
    if ((Options[Index].FilePath == NULL) || ((Options[Index].ExtAttributes & EXT_ATTR_SHORT_FORM) == 0) ||
        (Options[Index].OptionNumber > LOAD_OPTION_NUMBER_MAX) ||
        EFI_ERROR (ReadBootOption ((UINT16)Options[Index].OptionNumber, &Current)))
    {
      continue;
    }

    FreeLoadOption (&Current);
    Full = DuplicateDevicePath (Options[Index].FilePath);
    LookupHddpCache (&Full);
    if (Full == NULL) {
      continue;
    }

    Multiplier = 0;
    if (FindSataNode (Full, &Sata)) {
      CopyMem (&Multiplier, (CONST UINT8 *)Sata + OFFSET_OF (SATA_DEVICE_PATH, PortMultiplierPortNumber), sizeof (Multiplier));
    }

    Covered = (Multiplier == 0) && IsDevicePathWithin (Candidate->FilePath, Full, FALSE);
    FreePool (Full);
  }

  return Covered;
}

VOID
RefreshUefiBootOptions (
  VOID
  )
{
  VOID                *Marker;
  LOAD_OPTION_RECORD  *Candidates;
  UINTN               CandidateCount;
  LOAD_OPTION_RECORD  *Options;
  UINTN               OptionCount;
  UINTN               Index;

  if (EFI_ERROR (gBS->LocateProtocol (&gFullBootRequiredProtocolGuid, NULL, &Marker))) {
    return;
  }

  Candidates = EnumerateBootCandidates (&CandidateCount);
  ReconcileManagedUefiOptions (Candidates, CandidateCount);
  Options = GetBootOrderOptions (&OptionCount);

  for (Index = 0; Index < OptionCount; Index++) {
    ReconcileOrderOption (Options, OptionCount, Index, Candidates, &CandidateCount);
  }

  // For the comparisons below a managed option counts as active whatever it is stored as.
  for (Index = 0; Index < OptionCount; Index++) {
    if ((Options[Index].ExtAttributes & EXT_ATTR_MANAGED) != 0) {
      Options[Index].Attributes = LOAD_OPTION_ACTIVE;
    }
  }

  for (Index = 0; Index < CandidateCount; Index++) {
    UpdateManagedDescriptions (Options, OptionCount, &Candidates[Index]);
  }

  for (Index = 0; Index < CandidateCount; Index++) {
    if (!IsCoveredByShortForm (&Candidates[Index], Options, OptionCount) &&
        (FindEqualOption (&Candidates[Index], Options, OptionCount) < 0))
    {
      AddLoadOptionVariable (&Candidates[Index], MAX_UINTN);
    }
  }

  if (Options != NULL) {
    FreeLoadOptions (Options, OptionCount);
  }

  if (Candidates != NULL) {
    FreeLoadOptions (Candidates, CandidateCount);
  }

  if (mLegacyRefreshHook != NULL) {
    mLegacyRefreshHook ();
  }
}
