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

// The HOB walking macros are Pi/PiHob.h's: GET_HOB_TYPE, GET_HOB_LENGTH, GET_NEXT_HOB and
// END_OF_HOB_LIST take an EFI_PEI_HOB_POINTERS; GET_GUID_HOB_DATA and GET_GUID_HOB_DATA_SIZE take a
// pointer to a GUID-extension HOB, such as the result of GetNextGuidHob.
