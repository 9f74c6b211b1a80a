/** @file  HOB list walks for DXE modules over the list the firmware core publishes. **/
#include "HobLib.h"
#include "ConfigurationTableLib.h"
#include "GuidLib.h"

#include <Guid/HobList.h>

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
  CONST UINT8  *Hob = (CONST UINT8 *)HobStart;

  while ((Hob != NULL) && !END_OF_HOB_LIST (Hob)) {
    if (GET_HOB_LENGTH (Hob) < sizeof (EFI_HOB_GENERIC_HEADER)) {
      return NULL;     // a malformed list: stop rather than loop
    }
    if (GET_HOB_TYPE (Hob) == Type) {
      return (VOID *)Hob;
    }
    Hob += GET_HOB_LENGTH (Hob);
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
  CONST UINT8  *Hob = (CONST UINT8 *)HobStart;

  while ((Hob = (CONST UINT8 *)GetNextHob (EFI_HOB_TYPE_GUID_EXTENSION, Hob)) != NULL) {
    if ((GET_HOB_LENGTH (Hob) >= sizeof (EFI_HOB_GENERIC_HEADER) + sizeof (EFI_GUID)) &&
        CompareGuid ((CONST EFI_GUID *)(Hob + sizeof (EFI_HOB_GENERIC_HEADER)), Guid)) {
      return (VOID *)Hob;
    }
    Hob += GET_HOB_LENGTH (Hob);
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
  CONST EFI_HOB_HANDOFF_INFO_TABLE  *Handoff = (CONST EFI_HOB_HANDOFF_INFO_TABLE *)GetFirstHob (EFI_HOB_TYPE_HANDOFF);

  if ((Handoff == NULL) || (GET_HOB_LENGTH (Handoff) < sizeof (EFI_HOB_HANDOFF_INFO_TABLE))) {
    return BOOT_WITH_FULL_CONFIGURATION;
  }
  return Handoff->BootMode;
}
