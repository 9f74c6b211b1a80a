/** @file  HOB list walks for DXE modules over the list the firmware core publishes. **/
#include "HobLib.h"
#include "ConfigurationTableLib.h"
#include "GuidLib.h"

#include <Guid/HobList.h>

// Looks up HOBs by type or GUID in the list found through the system configuration table. The
// "first" functions fetch the list and pass it to the "next" functions, which test the HOB they
// are given before moving on. To continue after a hit, a caller must therefore step to the
// following HOB itself.
VOID *
GetHobList (
  VOID
  )
{
  VOID  *List = NULL;

  if (EFI_ERROR (EfiGetSystemConfigurationTable (&gEfiHobListGuid, &List))) {
    return NULL;
  }
  return List;
}

VOID *
GetNextHob (
  IN UINT16      Type,
  IN CONST VOID  *HobStart
  )
{
  EFI_PEI_HOB_POINTERS  Hob;

  Hob.Raw = (UINT8 *)HobStart;
  while ((Hob.Raw != NULL) && !END_OF_HOB_LIST (Hob)) {
    if (GET_HOB_LENGTH (Hob) < sizeof (EFI_HOB_GENERIC_HEADER)) {
      return NULL;     // a malformed list: stop rather than loop
    }
    if (GET_HOB_TYPE (Hob) == Type) {
      return Hob.Raw;
    }
    Hob.Raw = (UINT8 *)GET_NEXT_HOB (Hob);
  }
  return NULL;
}

VOID *
GetFirstHob (
  IN UINT16  Type
  )
{
  VOID  *List = GetHobList ();
  return (List == NULL) ? NULL : GetNextHob (Type, List);
}

VOID *
GetNextGuidHob (
  IN CONST EFI_GUID  *Guid,
  IN CONST VOID      *HobStart
  )
{
  EFI_PEI_HOB_POINTERS  Hob;

  Hob.Raw = (UINT8 *)HobStart;
  while ((Hob.Raw = (UINT8 *)GetNextHob (EFI_HOB_TYPE_GUID_EXTENSION, Hob.Raw)) != NULL) {
    // The GUID may be read only if the HOB is long enough to contain one; shorter ones are
    // skipped.
    if ((GET_HOB_LENGTH (Hob) >= sizeof (EFI_HOB_GENERIC_HEADER) + sizeof (EFI_GUID)) &&
        CompareGuid (&Hob.Guid->Name, Guid)) {
      return Hob.Raw;
    }
    // Steps past the rejected HOB, since GetNextHob would otherwise return it again.
    Hob.Raw = (UINT8 *)GET_NEXT_HOB (Hob);
  }
  return NULL;
}

VOID *
GetFirstGuidHob (
  IN CONST EFI_GUID  *Guid
  )
{
  VOID  *List = GetHobList ();
  return (List == NULL) ? NULL : GetNextGuidHob (Guid, List);
}

EFI_BOOT_MODE
GetBootModeHob (
  VOID
  )
{
  EFI_PEI_HOB_POINTERS  Hob;

  Hob.Raw = (UINT8 *)GetFirstHob (EFI_HOB_TYPE_HANDOFF);
  // A missing or short handoff HOB is reported as a full-configuration boot.
  if ((Hob.Raw == NULL) || (GET_HOB_LENGTH (Hob) < sizeof (EFI_HOB_HANDOFF_INFO_TABLE))) {
    return BOOT_WITH_FULL_CONFIGURATION;
  }
  return Hob.HandoffInformationTable->BootMode;
}
