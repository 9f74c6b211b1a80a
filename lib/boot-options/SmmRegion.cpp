/** @file  SMM communication buffers over the PI SMM communication region table. Owns the cached
           SMM communication protocol and the list of regions this driver handed out; the marks
           themselves live in the shared table. **/
#include "BootOptionsInternal.h"
#include <ConfigurationTableLib.h>
#include <Guid/PiSmmCommunicationRegionTable.h>
#include <SmmRegion.h>

// The entries follow the table header.
#define REGION_TABLE_ENTRIES_OFFSET   sizeof (EDKII_PI_SMM_COMMUNICATION_REGION_TABLE)
#define REGION_TABLE_COUNT_OFFSET     OFFSET_OF (EDKII_PI_SMM_COMMUNICATION_REGION_TABLE, NumberOfEntries)
#define REGION_TABLE_STRIDE_OFFSET    OFFSET_OF (EDKII_PI_SMM_COMMUNICATION_REGION_TABLE, DescriptorSize)

#define REGION_TYPE_FREE     7   // EfiConventionalMemory
#define REGION_TYPE_IN_USE   0
#define REGION_MARK          1ULL
#define REGION_MARK_MASK     0xFFFFFFFFULL

// Page counts whose byte size still fits in a UINTN.
#define MAX_UINT64_PAGES  (MAX_UINTN >> EFI_PAGE_SHIFT)

// Regions one driver holds at once; a message and its payloads take a few.
#define SMM_REGION_MAX_HELD  16

typedef struct {
  UINTN                 Index;
  EFI_PHYSICAL_ADDRESS  Start;
} HELD_REGION;

STATIC EFI_SMM_COMMUNICATION_PROTOCOL  *mSmmCommunication = NULL;
STATIC HELD_REGION                     mHeld[SMM_REGION_MAX_HELD];
STATIC UINTN                           mHeldCount = 0;

typedef struct {
  UINT8   *Entries;
  UINTN   Count;
  UINTN   Stride;
} REGION_TABLE;

// The published table, walked by its own entry count and descriptor size. A descriptor smaller
// than EFI_MEMORY_DESCRIPTOR cannot hold the fields used, so such a table counts as missing.
STATIC
BOOLEAN
GetRegionTable (
  OUT REGION_TABLE  *Table
  )
{
  UINT8   *Header;
  UINT32  Value;

  if (EFI_ERROR (EfiGetSystemConfigurationTable (&gEdkiiPiSmmCommunicationRegionTableGuid, (VOID **)&Header)) ||
      (Header == NULL))
  {
    return FALSE;
  }

  CopyMem (&Value, Header + REGION_TABLE_COUNT_OFFSET, sizeof (Value));
  Table->Count = Value;
  CopyMem (&Value, Header + REGION_TABLE_STRIDE_OFFSET, sizeof (Value));
  Table->Stride  = Value;
  Table->Entries = Header + REGION_TABLE_ENTRIES_OFFSET;
  if (Table->Stride < sizeof (EFI_MEMORY_DESCRIPTOR)) {
    LOG_ERROR ("SMM region table: descriptor size %u too small\n", Value);
    return FALSE;
  }

  return TRUE;
}

// Entries may not be 8-byte aligned when the descriptor size is odd: copy them.
STATIC
VOID
ReadRegion (
  IN  CONST REGION_TABLE  *Table,
  IN  UINTN               Index,
  OUT EFI_MEMORY_DESCRIPTOR *Region
  )
{
  CopyMem (Region, Table->Entries + Index * Table->Stride, sizeof (*Region));
}

STATIC
VOID
WriteRegion (
  IN CONST REGION_TABLE         *Table,
  IN UINTN                      Index,
  IN CONST EFI_MEMORY_DESCRIPTOR *Region
  )
{
  CopyMem (Table->Entries + Index * Table->Stride, Region, sizeof (*Region));
}

// TRUE while entry Held.Index is still the region this driver handed out.
STATIC
BOOLEAN
IsHeldRegion (
  IN  CONST REGION_TABLE   *Table,
  IN  CONST HELD_REGION    *Held,
  OUT EFI_MEMORY_DESCRIPTOR *Region
  )
{
  if (Held->Index >= Table->Count) {
    return FALSE;
  }

  ReadRegion (Table, Held->Index, Region);
  return (Region->PhysicalStart == Held->Start) && ((Region->Attribute & REGION_MARK_MASK) == REGION_MARK);
}

EFI_STATUS
LocateSmmCommunication (
  OUT EFI_SMM_COMMUNICATION_PROTOCOL  **Protocol
  )
{
  if (Protocol == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  if ((mSmmCommunication == NULL) &&
      EFI_ERROR (gBS->LocateProtocol (&gEfiSmmCommunicationProtocolGuid, NULL, (VOID **)&mSmmCommunication)))
  {
    mSmmCommunication = NULL;
    return EFI_NOT_FOUND;
  }

  *Protocol = mSmmCommunication;
  return EFI_SUCCESS;
}

EFI_STATUS
SmmRegionAllocate (
  OUT VOID   **Buffer,
  IN  UINTN  Size
  )
{
  REGION_TABLE           Table;
  EFI_MEMORY_DESCRIPTOR  Region;
  UINTN                  Index;

  if ((Buffer == NULL) || (Size == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  // The mark keeps the size in 32 bits.
  if ((Size > REGION_MARK_MASK) || (mHeldCount == SMM_REGION_MAX_HELD) || !GetRegionTable (&Table)) {
    return EFI_OUT_OF_RESOURCES;
  }

  for (Index = 1; Index < Table.Count; Index++) {
    ReadRegion (&Table, Index, &Region);
    if ((Region.Type != REGION_TYPE_FREE) || (Region.Attribute != 0) ||
        (Region.NumberOfPages < EFI_SIZE_TO_PAGES ((UINT64)Size)))
    {
      continue;
    }

    Region.Type      = REGION_TYPE_IN_USE;
    Region.Attribute = ((UINT64)Size << 32) | REGION_MARK;
    WriteRegion (&Table, Index, &Region);
    mHeld[mHeldCount].Index = Index;
    mHeld[mHeldCount].Start = Region.PhysicalStart;
    mHeldCount++;

    *Buffer = (VOID *)(UINTN)Region.PhysicalStart;
    ZeroMem (*Buffer, Size);
    return EFI_SUCCESS;
  }

  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS
SmmRegionAllocateCopy (
  OUT VOID        **Buffer,
  IN  UINTN       Size,
  IN  CONST VOID  *Source
  )
{
  EFI_STATUS  Status;

  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Status = SmmRegionAllocate (Buffer, Size);
  if (!EFI_ERROR (Status)) {
    CopyMemBounded (*Buffer, Size, Source, Size);
  }

  return Status;
}

EFI_STATUS
SmmRegionCommunicate (
  IN     VOID   *CommBuffer,
  IN OUT UINTN  *CommSize
  )
{
  EFI_STATUS                      Status;
  EFI_SMM_COMMUNICATION_PROTOCOL  *Communication;
  REGION_TABLE                    Table;
  EFI_MEMORY_DESCRIPTOR           Region;
  UINTN                           Index;

  if (CommSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Status = LocateSmmCommunication (&Communication);
  if (!EFI_ERROR (Status)) {
    // The handler answers in the message; its transport status is not this call's result.
    Communication->Communicate (Communication, CommBuffer, CommSize);
  }

  if (GetRegionTable (&Table)) {
    for (Index = 0; Index < mHeldCount; Index++) {
      if (IsHeldRegion (&Table, &mHeld[Index], &Region)) {
        Region.Type = REGION_TYPE_FREE;
        WriteRegion (&Table, mHeld[Index].Index, &Region);
      }
    }
  }

  return Status;
}

VOID
SmmRegionReleaseAll (
  VOID
  )
{
  REGION_TABLE           Table;
  EFI_MEMORY_DESCRIPTOR  Region;
  UINTN                  Index;
  UINT64                 Size;
  UINT64                 Capacity;

  if (GetRegionTable (&Table)) {
    for (Index = 0; Index < mHeldCount; Index++) {
      if (!IsHeldRegion (&Table, &mHeld[Index], &Region)) {
        continue;
      }

      Size     = Region.Attribute >> 32;
      Capacity = (Region.NumberOfPages > (MAX_UINT64_PAGES)) ? MAX_UINTN : EFI_PAGES_TO_SIZE (Region.NumberOfPages);
      ZeroMem ((VOID *)(UINTN)Region.PhysicalStart, (UINTN)MIN (Size, Capacity));
      Region.Attribute = 0;
      WriteRegion (&Table, mHeld[Index].Index, &Region);
    }
  }

  mHeldCount = 0;
}
