/** @file  UpdateMemoryTypeInformation: the memory-type information heuristic of a boot. The pages
           this boot reserved per memory type come from the GUID HOB; what the boot used comes from
           the configuration table; the next boot's reservations go to MemoryTypeInformation.
           No state. **/
#include "BootExecutionInternal.h"
#include <HobLib.h>
#include <PcdLib.h>
#include <ConfigurationTableLib.h>
#include <Guid/MemoryTypeInformation.h>

// Type of the entry that ends a memory-type table.
#define MEMORY_TYPE_TABLE_END       15
// The configuration table carries no size: a table of known types is ended well before this.
#define MEMORY_TYPE_TABLE_MAX_ROWS  64
// A reservation is never below this many pages.
#define MEMORY_TYPE_MIN_PAGES       4

// Pages used of Type in the configuration table; FALSE when it does not list the type.
STATIC
BOOLEAN
FindCurrentUsage (
  IN  CONST EFI_MEMORY_TYPE_INFORMATION  *Current,
  IN  UINT32                             Type,
  OUT UINT32                             *Pages
  )
{
  UINTN  Index;

  for (Index = 0; (Index < MEMORY_TYPE_TABLE_MAX_ROWS) && (Current[Index].Type != MEMORY_TYPE_TABLE_END); Index++) {
    if (Current[Index].Type == Type) {
      *Pages = Current[Index].NumberOfPages;
      return TRUE;
    }
  }

  return FALSE;
}

// The next reservation for one type (integer arithmetic throughout).
STATIC
UINT32
NextReservation (
  IN UINT32         Previous,
  IN UINT32         Current,
  IN EFI_BOOT_MODE  BootMode
  )
{
  UINT64  Next;

  Next = Previous;
  if ((UINT64)Current + Current / 2 < Previous) {
    // Shrinking only when the platform asked for default settings.
    if (BootMode == BOOT_WITH_DEFAULT_SETTINGS) {
      Next = (UINT64)Current + Current / 4;
    }
  } else if (Current > Previous) {
    Next = (UINT64)Current + Current / 4;
  }

  if ((Next > 0) && (Next < MEMORY_TYPE_MIN_PAGES)) {
    Next = MEMORY_TYPE_MIN_PAGES;
  }

  return (Next > 0xFFFFFFFFU) ? 0xFFFFFFFFU : (UINT32)Next;
}

// Applies the heuristic to the HOB copy; TRUE when any entry changed.
STATIC
BOOLEAN
AdjustReservations (
  IN OUT EFI_MEMORY_TYPE_INFORMATION        *Previous,
  IN     UINTN                              PreviousCount,
  IN     CONST EFI_MEMORY_TYPE_INFORMATION  *Current,
  IN     EFI_BOOT_MODE                      BootMode
  )
{
  UINTN    Index;
  UINT32   Used;
  UINT32   Next;
  BOOLEAN  Modified;

  Modified = FALSE;
  for (Index = 0; (Index < PreviousCount) && (Previous[Index].Type != MEMORY_TYPE_TABLE_END); Index++) {
    if (!FindCurrentUsage (Current, Previous[Index].Type, &Used)) {
      continue;
    }

    Next = NextReservation (Previous[Index].NumberOfPages, Used, BootMode);
    if (Next != Previous[Index].NumberOfPages) {
      Previous[Index].NumberOfPages = Next;
      Modified                      = TRUE;
    }
  }

  return Modified;
}

VOID
UpdateMemoryTypeInformation (
  VOID
  )
{
  EFI_BOOT_MODE                      BootMode;
  BOOLEAN                            Exists;
  UINTN                              ProbeSize;
  EFI_MEMORY_TYPE_INFORMATION        *Current;
  VOID                               *Hob;
  EFI_MEMORY_TYPE_INFORMATION        *Previous;
  UINTN                              PreviousSize;
  BOOLEAN                            Modified;

  BootMode = GetBootModeHob ();
  if (BootMode == BOOT_IN_RECOVERY_MODE) {
    return;
  }

  // With default settings the stored table counts as absent: it is rewritten from this boot.
  Exists = FALSE;
  if (BootMode != BOOT_WITH_DEFAULT_SETTINGS) {
    ProbeSize = 0;
    Exists    = (gRT->GetVariable (EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, (EFI_GUID *)&gEfiMemoryTypeInformationGuid,
                                   NULL, &ProbeSize, NULL) == EFI_BUFFER_TOO_SMALL);
  }

  if (EFI_ERROR (EfiGetSystemConfigurationTable (&gEfiMemoryTypeInformationGuid, (VOID **)&Current)) ||
      (Current == NULL))
  {
    return;
  }

  // The data follows the GUID HOB's header and name (the two HOB headers' walking macros differ).
  Hob = GetFirstGuidHob (&gEfiMemoryTypeInformationGuid);
  if ((Hob == NULL) || (((CONST EFI_HOB_GENERIC_HEADER *)Hob)->HobLength <= sizeof (EFI_HOB_GUID_TYPE))) {
    return;
  }

  PreviousSize = ((CONST EFI_HOB_GENERIC_HEADER *)Hob)->HobLength - sizeof (EFI_HOB_GUID_TYPE);
  Previous     = (EFI_MEMORY_TYPE_INFORMATION *)AllocateCopyPool (PreviousSize, (CONST UINT8 *)Hob + sizeof (EFI_HOB_GUID_TYPE));
  if (Previous == NULL) {
    return;
  }

  Modified = AdjustReservations (Previous, PreviousSize / sizeof (EFI_MEMORY_TYPE_INFORMATION), Current, BootMode);
  if ((Modified || !Exists) &&
      !EFI_ERROR (BootManagerSetVariableAndReport (EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME,
                                                   &gEfiMemoryTypeInformationGuid,
                                                   EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                                   PreviousSize, Previous)) &&
      Exists && LibPcdGetExBool (&gQzMemoryTypePcdTokenSpaceGuid, PCD_TOKEN_COLD_RESET_ON_MEMORY_TYPE_CHANGE))
  {
    // The new reservations take effect only from the next boot.
    FreePool (Previous);
    gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
    return;
  }

  FreePool (Previous);
}
