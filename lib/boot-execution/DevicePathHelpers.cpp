/** @file  Device-path tests for the library: BBS paths, USB short-form nodes. Node searches and the
           walkable-node test come from the boot-option library (BootOptionPredicates.h). No
           state. **/
#include "BootExecutionInternal.h"

BOOLEAN
IsBbsDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  )
{
  return (Path != NULL) && IsWalkableDevicePathNode (Path) && (DevicePathType (Path) == BBS_DEVICE_PATH) &&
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
