/** @file  The candidates of the UEFI refresh: the bootable devices present, named and asked of the
           platform's filter, and the small array operations the reconciliation uses. No state. **/
#include "BootOptionsInternal.h"
#include <UefiBootRefresh.h>
#include <DeviceDescription.h>
#include <BootCandidateFilter.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/LoadFile.h>

// Builds the array of boot options that could be created for the devices found now, and edits it
// afterwards. EnumerateBootCandidates starts an empty list and passes it through the Block I/O,
// file system and Load File scans, which append through AppendCandidate. The caller then owns the
// array. As the reconcile steps match candidates to existing options, TakeMatchingCandidate and
// RemoveCandidateAt strike entries out, so that RefreshUefiBootOptions creates options only from
// what is left.
#define NON_BLOCK_DEVICE_DESCRIPTION  u"UEFI Non-Block Boot Device"

// A growing candidate array.
typedef struct {
  // Holds room for Capacity records, but only the first Count are filled in; the slots after them
  // have undefined content.
  LOAD_OPTION_RECORD  *Records;
  UINTN               Count;
  UINTN               Capacity;
} CANDIDATE_LIST;

// TRUE unless the platform's filter, asked about Path, succeeds and says no.
STATIC
BOOLEAN
IsCandidateKept (
  IN EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  BOOT_CANDIDATE_FILTER_PROTOCOL  *Filter;
  BOOLEAN                         Keep;

  // With no filter installed, or one without its function, every device is kept.
  if (EFI_ERROR (gBS->LocateProtocol (&gBootCandidateFilterProtocolGuid, NULL, (VOID **)&Filter)) ||
      (Filter == NULL) || (Filter->FilterBootCandidate == NULL))
  {
    return TRUE;
  }

  // Preset for every device: a filter that answers without writing keeps the device.
  Keep = TRUE;
  return EFI_ERROR (Filter->FilterBootCandidate (Path, &Keep)) || (Keep != FALSE);
}

// Appends a candidate for Path; Description (pool) is consumed. A device that cannot be recorded
// (no name, no pool, an unsound path) is left out.
STATIC
VOID
AppendCandidate (
  IN OUT CANDIDATE_LIST                  *List,
  IN     CHAR16                          *Description OPTIONAL,
  IN     CONST EFI_DEVICE_PATH_PROTOCOL  *Path,
  IN     UINT32                          ExtAttributes
  )
{
  LOAD_OPTION_RECORD   *Grown;
  LOAD_OPTION_TRAILER  Trailer;

  if (Description == NULL) {
    return;
  }

  // Capacity starts at 0, so the first append allocates 8 records and the ninth grows the array to
  // 16. ReallocatePool leaves the old buffer alone when it fails, so the list stays valid and only
  // this device is lost.
  if (List->Count == List->Capacity) {
    Grown = (LOAD_OPTION_RECORD *)ReallocatePool (List->Capacity * sizeof (LOAD_OPTION_RECORD),
                                                  (List->Capacity + 8) * sizeof (LOAD_OPTION_RECORD), List->Records);
    if (Grown == NULL) {
      FreePool (Description);
      return;
    }

    List->Records   = Grown;
    List->Capacity += 8;
  }

  Trailer.ExtAttributes = ExtAttributes;
  Trailer.Signature     = LOAD_OPTION_TRAILER_SIGNATURE;
  if (!EFI_ERROR (InitializeLoadOption (&List->Records[List->Count], LOAD_OPTION_NUMBER_UNASSIGNED, LOAD_OPTION_TYPE_BOOT,
                                        LOAD_OPTION_ACTIVE, Description, Path, (CONST UINT8 *)&gAutoCreateBootOptionGuid,
                                        sizeof (EFI_GUID), &Trailer)))
  {
    // Count moves only on success, so a slot whose initialisation failed is reused by the next
    // append.
    List->Count++;
  }

  FreePool (Description);
}

// Whole-disk Block I/O media of one kind (removable or fixed).
STATIC
VOID
AddBlockIoCandidates (
  IN OUT CANDIDATE_LIST  *List,
  IN     BOOLEAN         Removable
  )
{
  EFI_HANDLE                *Handles;
  UINTN                     Count;
  UINTN                     Index;
  EFI_BLOCK_IO_PROTOCOL     *BlockIo;
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  UINT8                     Class;

  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiBlockIoProtocolGuid, NULL, &Count, &Handles))) {
    return;
  }

  Class = Removable ? LOAD_OPTION_CLASS_REMOVABLE : LOAD_OPTION_CLASS_FIXED;
  for (Index = 0; Index < Count; Index++) {
    // Partitions are skipped because the whole disk stands for them. RemovableMedia is reduced to
    // TRUE or FALSE first, so that any nonzero value compares correctly with Removable.
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) ||
        (BlockIo->Media == NULL) || BlockIo->Media->LogicalPartition || ((BlockIo->Media->RemovableMedia != FALSE) != Removable))
    {
      continue;
    }

    Path = DevicePathFromHandle (Handles[Index]);
    if ((Path != NULL) && IsCandidateKept (Path)) {
      // The class stored here is what UpdateManagedDescriptions later compares with a managed
      // option's class. The name is fetched only after the filter agrees, since AppendCandidate is
      // what frees it.
      AppendCandidate (List, GetDeviceDescription (Handles[Index]), Path, (UINT32)Class << EXT_ATTR_CLASS_SHIFT);
    }
  }

  FreePool (Handles);
}

// File systems that are not on a Block I/O device.
STATIC
VOID
AddNonBlockCandidates (
  IN OUT CANDIDATE_LIST  *List
  )
{
  EFI_HANDLE                *Handles;
  UINTN                     Count;
  UINTN                     Index;
  VOID                      *BlockIo;
  EFI_DEVICE_PATH_PROTOCOL  *Path;

  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &Count, &Handles))) {
    return;
  }

  for (Index = 0; Index < Count; Index++) {
    // BlockIo serves only as a probe: a handle that has the protocol belongs to the Block I/O scan
    // or is a partition.
    if (!EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiBlockIoProtocolGuid, &BlockIo))) {
      continue;
    }

    Path = DevicePathFromHandle (Handles[Index]);
    if ((Path != NULL) && IsCandidateKept (Path)) {
      // AppendCandidate frees the description, so it needs a pool copy and not the literal. These
      // candidates all share one name, which leaves the device path to tell them apart.
      AppendCandidate (List, CopyText (NON_BLOCK_DEVICE_DESCRIPTION), Path, 0);
    }
  }

  FreePool (Handles);
}

// "<kind> - <controller name>", or the kind alone when the driver names nothing.
STATIC
CHAR16 *
GetLoadFileDescription (
  IN EFI_HANDLE  Handle
  )
{
  CHAR16        *Kind;
  CONST CHAR16  *Controller;
  CHAR16        *Text;
  UINTN         Size;

  Kind       = GetMiscDescription (Handle);
  Controller = GetLoadFileControllerName (Handle);
  // Without a kind this returns NULL, and AppendCandidate then leaves the device out.
  if ((Kind == NULL) || (Controller == NULL)) {
    return Kind;
  }

  // StrSize already counts the terminator, and the last 3 characters are for " - ". Kind "Net" and
  // controller "Abc" give 8 + 6 + 6 = 20 bytes, exactly the 9 characters and terminator of "Net -
  // Abc".
  Size = StrSize (Kind) + StrnLenS (Controller, DEVICE_DESCRIPTION_MAX_CHARS) * sizeof (CHAR16) + 3 * sizeof (CHAR16);
  Text = (CHAR16 *)AllocatePool (Size);
  if (Text != NULL) {
    UnicodeSPrint (Text, Size, u"%s - %s", Kind, Controller);
  }

  FreePool (Kind);
  return Text;
}

// Network (Load File) devices.
STATIC
VOID
AddLoadFileCandidates (
  IN OUT CANDIDATE_LIST  *List
  )
{
  EFI_HANDLE                *Handles;
  UINTN                     Count;
  UINTN                     Index;
  EFI_DEVICE_PATH_PROTOCOL  *Path;

  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiLoadFileProtocolGuid, NULL, &Count, &Handles))) {
    return;
  }

  for (Index = 0; Index < Count; Index++) {
    Path = DevicePathFromHandle (Handles[Index]);
    if ((Path != NULL) && IsCandidateKept (Path)) {
      AppendCandidate (List, GetLoadFileDescription (Handles[Index]), Path, 0);
    }
  }

  FreePool (Handles);
}

// Returns NULL when there are no candidates. The order is removable disks, fixed disks, other file
// systems, then network, and new options are later added in that order.
LOAD_OPTION_RECORD *
EnumerateBootCandidates (
  OUT UINTN  *Count
  )
{
  CANDIDATE_LIST  List;

  ZeroMem (&List, sizeof (List));
  AddBlockIoCandidates (&List, TRUE);
  AddBlockIoCandidates (&List, FALSE);
  AddNonBlockCandidates (&List);
  if (IsNetworkBootEnabled ()) {
    AddLoadFileCandidates (&List);
  }

  // Reached when the array was allocated but no record could be initialised.
  if ((List.Count == 0) && (List.Records != NULL)) {
    FreePoolAndNull ((VOID **)&List.Records);
  }

  if (Count != NULL) {
    *Count = List.Count;
  }

  return List.Records;
}

// The caller must lower its own count afterwards. With Count 4 and Index 1, record 1 is freed,
// records 2 and 3 move down one place and slot 3 is cleared.
VOID
RemoveCandidateAt (
  IN OUT LOAD_OPTION_RECORD  *Array,
  IN     UINTN               Count,
  IN     UINTN               Index
  )
{
  if ((Array == NULL) || (Index >= Count)) {
    return;
  }

  FreeLoadOption (&Array[Index]);
  CopyMem (&Array[Index], &Array[Index + 1], (Count - Index - 1) * sizeof (LOAD_OPTION_RECORD));
  // After the move the last slot still holds the same pointers as its neighbour; clearing it
  // prevents a double free.
  ZeroMem (&Array[Count - 1], sizeof (LOAD_OPTION_RECORD));
}

// Attributes and optional data play no part in the match, and only the first match is removed. On
// FALSE the array and count are unchanged.
BOOLEAN
TakeMatchingCandidate (
  IN     CONST LOAD_OPTION_RECORD  *Option,
  IN OUT LOAD_OPTION_RECORD        *Candidates OPTIONAL,
  IN OUT UINTN                     *Count
  )
{
  UINTN  Index;

  if ((Option == NULL) || (Candidates == NULL) || (Count == NULL) || (Option->Description == NULL)) {
    return FALSE;
  }

  for (Index = 0; Index < *Count; Index++) {
    if ((Candidates[Index].Description != NULL) && (StrCmp (Candidates[Index].Description, Option->Description) == 0) &&
        IsDevicePathEqual (Candidates[Index].FilePath, Option->FilePath))
    {
      // The removal needs the old count, so the decrement comes after it.
      RemoveCandidateAt (Candidates, *Count, Index);
      (*Count)--;
      return TRUE;
    }
  }

  return FALSE;
}
