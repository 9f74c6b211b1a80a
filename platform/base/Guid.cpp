/** @file  GUID comparison and copies, bytewise so unaligned GUIDs are fine. **/
#include "GuidLib.h"
#include "BaseMemoryLib.h"

BOOLEAN
CompareGuid (
  IN CONST EFI_GUID  *Guid1,
  IN CONST EFI_GUID  *Guid2
  )
{
  return (BOOLEAN)(CompareMem (Guid1, Guid2, sizeof (EFI_GUID)) == 0);
}

EFI_GUID *
CopyGuid (
  OUT EFI_GUID       *DestinationGuid,
  IN  CONST EFI_GUID *SourceGuid
  )
{
  CopyMem (DestinationGuid, SourceGuid, sizeof (EFI_GUID));
  return DestinationGuid;
}

BOOLEAN
IsZeroGuid (
  IN CONST EFI_GUID  *Guid
  )
{
  return IsZeroBuffer (Guid, sizeof (EFI_GUID));
}
