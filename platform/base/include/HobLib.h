/** @file  The firmware core's HOB helpers for DXE modules: the HOB list from the configuration
           table, walks by type and by GUID, and the boot mode of the hand-off HOB. A walk stops at
           the end HOB or at a HOB whose length cannot be right (shorter than its header). **/
#pragma once
#include <Uefi.h>
#include <Pi/PiHob.h>

// The HOB list published under gEfiHobListGuid, or NULL.
VOID *GetHobList (VOID);
// The first HOB of Type at or after HobStart, or NULL.
VOID *GetNextHob (IN UINT16 Type, IN CONST VOID *HobStart);
VOID *GetFirstHob (IN UINT16 Type);
// The first GUID-extension HOB with Guid at or after HobStart, or NULL.
VOID *GetNextGuidHob (IN CONST EFI_GUID *Guid, IN CONST VOID *HobStart);
VOID *GetFirstGuidHob (IN CONST EFI_GUID *Guid);
// The hand-off HOB's boot mode; BOOT_WITH_FULL_CONFIGURATION when there is no list.
EFI_BOOT_MODE GetBootModeHob (VOID);

#define GET_HOB_TYPE(Hob)         (((CONST EFI_HOB_GENERIC_HEADER *)(Hob))->HobType)
#define GET_HOB_LENGTH(Hob)       (((CONST EFI_HOB_GENERIC_HEADER *)(Hob))->HobLength)
#define GET_NEXT_HOB(Hob)         ((VOID *)((UINT8 *)(Hob) + GET_HOB_LENGTH (Hob)))
#define END_OF_HOB_LIST(Hob)      (GET_HOB_TYPE (Hob) == EFI_HOB_TYPE_END_OF_HOB_LIST)
// Data of a GUID HOB: after the 8-byte header and the 16-byte GUID.
#define GET_GUID_HOB_DATA(Hob)       ((VOID *)((UINT8 *)(Hob) + sizeof (EFI_HOB_GENERIC_HEADER) + sizeof (EFI_GUID)))
#define GET_GUID_HOB_DATA_SIZE(Hob)  ((UINT16)(GET_HOB_LENGTH (Hob) - sizeof (EFI_HOB_GENERIC_HEADER) - sizeof (EFI_GUID)))
