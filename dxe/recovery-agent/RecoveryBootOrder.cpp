/** @file  The embedded recovery device's boot entries kept last in QZ_UefiBootOrder (inside
           BootSequenceDxe's fix-up signal), and the recovery volume labels handed to its name
           filter. Owns the cached device location. **/
#include "RecoveryAgentInternal.h"

#include <BaseMemoryLib.h>
#include <ImageEntry.h>
#include <BootExecution.h>
#include <DebugLog.h>
#include <DevicePathLib.h>
#include <DriverUtilities.h>
#include <LoadOption.h>
#include <NameFilter.h>
#include <QzVariables.h>
#include <StringLib.h>

// Keeps the embedded recovery device's boot options behind all others in the stored UEFI boot
// order, and hands two volume labels to the name filter. The boot-order signal runs
// OnUefiBootOrderAdjust, which reads the record, has MoveEmbeddedDeviceOptionsLast reorder it and
// writes it back only when that reports a change. An option is recognised by comparing a PCI node
// of its path with the location cached here, so the location must be fetched before options are
// tested. The labels are independent of this: the driver's entry tries them once, and a protocol
// notify takes over when the filter is not there yet.
STATIC EMBEDDED_RECOVERY_DEVICE_PROTOCOL  *mEmbeddedDevice = NULL;
STATIC BOOLEAN                            mLocationKnown   = FALSE;
// Meaningful only while mLocationKnown is TRUE. A failed GetDeviceLocation leaves that flag clear,
// so the next call asks the device again.
STATIC UINT8                              mLocation[EMBEDDED_DEVICE_LOCATION_SIZE];

VOID
ResetEmbeddedDeviceLocation (
  VOID
  )
{
  mEmbeddedDevice = NULL;
  mLocationKnown  = FALSE;
  ZeroMem (mLocation, sizeof (mLocation));
}

EFI_STATUS
GetEmbeddedDeviceLocation (
  OUT UINT8  Location[EMBEDDED_DEVICE_LOCATION_SIZE]
  )
{
  EFI_STATUS  Status;

  if (Location == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!mLocationKnown) {
    if ((mEmbeddedDevice == NULL) &&
        EFI_ERROR (gBS->LocateProtocol (&gEmbeddedRecoveryDeviceProtocolGuid, NULL, (VOID **)&mEmbeddedDevice)))
    {
      mEmbeddedDevice = NULL;
      return EFI_NOT_FOUND;
    }
    if ((mEmbeddedDevice == NULL) || (mEmbeddedDevice->GetDeviceLocation == NULL)) {
      return EFI_NOT_FOUND;
    }
    Status = mEmbeddedDevice->GetDeviceLocation (mLocation);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    mLocationKnown = TRUE;
  }
  CopyMem (Location, mLocation, sizeof (mLocation));
  return EFI_SUCCESS;
}

// The first PCI node of Path, as the volume search compares it; NULL when there is none.
STATIC
CONST PCI_DEVICE_PATH *
FirstPciNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  for (CONST EFI_DEVICE_PATH_PROTOCOL *Node = Path; (Node != NULL) && !IsDevicePathEnd (Node);
       Node = NextDevicePathNode (Node))
  {
    if ((DevicePathType (Node) == HARDWARE_DEVICE_PATH) && (DevicePathSubType (Node) == HW_PCI_DP)) {
      // A first PCI node of the wrong length ends the search with NULL; no later node is tried.
      // The length is checked before the cast so that Device and Function are read from inside the
      // node.
      return (DevicePathNodeLength (Node) == sizeof (PCI_DEVICE_PATH)) ? (CONST PCI_DEVICE_PATH *)Node : NULL;
    }
  }
  return NULL;
}

// Uses the cached location but does not fetch it: until GetEmbeddedDeviceLocation has succeeded,
// the answer is FALSE for every option.
BOOLEAN
IsEmbeddedDeviceBootOption (
  IN UINT16  Number
  )
{
  LOAD_OPTION_RECORD     Option;
  CONST PCI_DEVICE_PATH  *Pci;
  BOOLEAN                Match;

  if (!mLocationKnown || EFI_ERROR (ReadBootOption (Number, &Option))) {
    return FALSE;
  }
  // Only the first PCI node: a device behind a bridge at the same address is another device.
  Pci   = FirstPciNode (Option.FilePath);
  // Pci points into the option's path, so the comparison must be finished before FreeLoadOption.
  // Byte 0 of the location takes no part in it.
  Match = ((Pci != NULL) && (Pci->Device == mLocation[1]) && (Pci->Function == mLocation[2])) ? TRUE : FALSE;
  FreeLoadOption (&Option);
  return Match;
}

BOOLEAN
MoveEmbeddedDeviceOptionsLast (
  IN OUT BOOT_ORDER_RECORD  *Record
  )
{
  UINT8    Location[EMBEDDED_DEVICE_LOCATION_SIZE];
  UINT16   Numbers[BOOT_ORDER_MAX_ENTRIES];
  UINT8    Enabled[BOOT_ORDER_MAX_ENTRIES];
  BOOLEAN  Embedded[BOOT_ORDER_MAX_ENTRIES];
  UINTN    Count;
  UINTN    Out;
  BOOLEAN  Changed;

  // The location call also fills the cache the option test below relies on. The Count limit keeps
  // the loops inside the local arrays.
  if ((Record == NULL) || EFI_ERROR (GetEmbeddedDeviceLocation (Location)) || (Record->UserOrdered != 0) ||
      (Record->Count == 0) || (Record->Count > BOOT_ORDER_MAX_ENTRIES))
  {
    return FALSE;
  }

  Count = Record->Count;
  for (UINTN Index = 0; Index < Count; Index++) {
    Embedded[Index] = IsEmbeddedDeviceBootOption (BootOrderRecordNumber (Record, Index));
  }
  // A stable partition; each entry's enable flag travels with its option number.
  Out = 0;
  // Pass 0 collects the other options, pass 1 the device's. Options 3, 1, 4, 2 with flags 1, 1, 0,
  // 1, where 1 is the device's, become 3, 4, 2, 1 with flags 1, 0, 1, 1.
  for (UINTN Pass = 0; Pass < 2; Pass++) {
    for (UINTN Index = 0; Index < Count; Index++) {
      if (Embedded[Index] == (Pass == 1)) {
        Numbers[Out] = BootOrderRecordNumber (Record, Index);
        Enabled[Out] = Record->EntryEnabled[Index];
        Out++;
      }
    }
  }

  Changed = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (BootOrderRecordNumber (Record, Index) != Numbers[Index]) {
      Changed = TRUE;
    }
    SetBootOrderRecordNumber (Record, Index, Numbers[Index]);
    Record->EntryEnabled[Index] = Enabled[Index];
  }
  return Changed;
}

VOID
EFIAPI
OnUefiBootOrderAdjust (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  VOID               *Device;
  BOOT_ORDER_RECORD  Record;
  EFI_STATUS         Status;

  if (EFI_ERROR (gBS->LocateProtocol (&gEmbeddedRecoveryDeviceProtocolGuid, NULL, &Device))) {
    return;
  }
  // The record is OS-writable: one that fails the check is left alone.
  if (EFI_ERROR (ReadBootOrderRecord (UEFI_BOOT_ORDER_VARIABLE, &Record))) {
    return;
  }
  // An order that is already right costs no variable write, however often the signal comes.
  if (!MoveEmbeddedDeviceOptionsLast (&Record)) {
    return;
  }
  Status = gRT->SetVariable ((CHAR16 *)UEFI_BOOT_ORDER_VARIABLE, (EFI_GUID *)&gQzVendorVariableGuid,
                             BOOT_ORDER_RECORD_ATTRIBUTES, sizeof (Record), &Record);
  if (EFI_ERROR (Status)) {
    LOG_WARN ("QZ_UefiBootOrder not rewritten: %r\n", Status);
  }
}

EFI_STATUS
RegisterExcludedVolumeLabels (
  VOID
  )
{
  NAME_FILTER_PROTOCOL  *Filter;
  EFI_STATUS            Status;

  if (EFI_ERROR (gBS->LocateProtocol (&gNameFilterProtocolGuid, NULL, (VOID **)&Filter)) || (Filter == NULL) ||
      (Filter->AddName == NULL))
  {
    return EFI_NOT_FOUND;
  }
  Filter->AddName (EMBEDDED_RECOVERY_VOLUME_LABEL, StrLen (EMBEDDED_RECOVERY_VOLUME_LABEL) + 1);
  // The length counts the NUL: 7 for a label of 6 characters.
  Status = Filter->AddName (LOCAL_RECOVERY_VOLUME_LABEL, StrLen (LOCAL_RECOVERY_VOLUME_LABEL) + 1);
  return Status;
}

VOID
EFIAPI
OnNameFilterProtocolReady (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  // Without the filter the event stays open for a later notify; any other result, even a failed
  // AddName, ends the waiting.
  if (RegisterExcludedVolumeLabels () != EFI_NOT_FOUND) {
    gBS->CloseEvent (Event);
  }
}
