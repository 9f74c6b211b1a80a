/** @file  Bounded walks over device paths for the library: node search, BBS paths, USB short-form
           nodes. A node shorter than its header ends every walk. No state. **/
#include "BootExecutionInternal.h"

CONST EFI_DEVICE_PATH_PROTOCOL *
FindPathNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL,
  IN UINT8                           Type,
  IN UINT8                           SubType,
  IN UINTN                           MinLength
  )
{
  if (Path == NULL) {
    return NULL;
  }

  for ( ; IsWalkablePathNode (Path) && !IsDevicePathEnd (Path); Path = NextDevicePathNode (Path)) {
    if ((DevicePathType (Path) == Type) && (DevicePathSubType (Path) == SubType) &&
        (DevicePathNodeLength (Path) >= MinLength))
    {
      return Path;
    }
  }

  return NULL;
}

BOOLEAN
IsBbsDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  )
{
  return (Path != NULL) && IsWalkablePathNode (Path) && (DevicePathType (Path) == BBS_DEVICE_PATH) &&
         (DevicePathSubType (Path) == BBS_BBS_DP);
}

BOOLEAN
IsUsbShortFormNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  return (DevicePathType (Node) == MESSAGING_DEVICE_PATH) &&
         ((DevicePathSubType (Node) == MSG_USB_CLASS_DP) || (DevicePathSubType (Node) == MSG_USB_WWID_DP));
}
