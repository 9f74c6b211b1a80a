/** @file  Device-path node accessors and the bounded walks: size and validity. No allocation,
           so PEI code may link these too. **/
#include "DevicePathLib.h"
#include "DebugLog.h"

UINT8
DevicePathType (
  IN CONST VOID  *Node
  )
{
  ASSERT (Node != NULL);
  return ((CONST EFI_DEVICE_PATH_PROTOCOL *)Node)->Type;
}

UINT8
DevicePathSubType (
  IN CONST VOID  *Node
  )
{
  ASSERT (Node != NULL);
  return ((CONST EFI_DEVICE_PATH_PROTOCOL *)Node)->SubType;
}

UINTN
DevicePathNodeLength (
  IN CONST VOID  *Node
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Header;

  ASSERT (Node != NULL);
  Header = (CONST EFI_DEVICE_PATH_PROTOCOL *)Node;
  return (UINTN)Header->Length[0] | ((UINTN)Header->Length[1] << 8);
}

UINT16
SetDevicePathNodeLength (
  IN OUT VOID  *Node,
  IN     UINTN Length
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Header;

  ASSERT ((Node != NULL) && (Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length <= 0xFFFF));
  Header            = (EFI_DEVICE_PATH_PROTOCOL *)Node;
  Header->Length[0] = (UINT8)Length;
  Header->Length[1] = (UINT8)(Length >> 8);
  return (UINT16)Length;
}

EFI_DEVICE_PATH_PROTOCOL *
NextDevicePathNode (
  IN CONST VOID  *Node
  )
{
  return (EFI_DEVICE_PATH_PROTOCOL *)((CONST UINT8 *)Node + DevicePathNodeLength (Node));
}

BOOLEAN
IsDevicePathEndType (
  IN CONST VOID  *Node
  )
{
  return (BOOLEAN)(DevicePathType (Node) == END_DEVICE_PATH_TYPE);
}

BOOLEAN
IsDevicePathEnd (
  IN CONST VOID  *Node
  )
{
  return (BOOLEAN)(IsDevicePathEndType (Node) && (DevicePathSubType (Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE));
}

BOOLEAN
IsDevicePathEndInstance (
  IN CONST VOID  *Node
  )
{
  return (BOOLEAN)(IsDevicePathEndType (Node) && (DevicePathSubType (Node) == END_INSTANCE_DEVICE_PATH_SUBTYPE));
}

VOID
SetDevicePathEndNode (
  OUT VOID  *Node
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Header;

  ASSERT (Node != NULL);
  Header          = (EFI_DEVICE_PATH_PROTOCOL *)Node;
  Header->Type    = END_DEVICE_PATH_TYPE;
  Header->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength (Node, END_DEVICE_PATH_LENGTH);
}

// Walks the path within MaxSize bytes. Returns its size (end node included), or 0 when a node
// is shorter than its header, runs past MaxSize, or the end node is not 4 bytes.
STATIC
UINTN
WalkDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN UINTN                           MaxSize
  )
{
  CONST UINT8  *Node;
  UINTN        Offset;
  UINTN        Length;

  Node = (CONST UINT8 *)DevicePath;
  for (Offset = 0; MaxSize - Offset >= sizeof (EFI_DEVICE_PATH_PROTOCOL); Offset += Length) {
    Length = DevicePathNodeLength (Node + Offset);
    if ((Length < sizeof (EFI_DEVICE_PATH_PROTOCOL)) || (Length > MaxSize - Offset)) {
      return 0;
    }
    if (IsDevicePathEnd (Node + Offset)) {
      return (Length == END_DEVICE_PATH_LENGTH) ? Offset + Length : 0;
    }
  }
  return 0;
}

UINTN
GetDevicePathSize (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath OPTIONAL
  )
{
  if (DevicePath == NULL) {
    return 0;
  }
  // No bound is known here: the walk ends at the end node or at the first short node.
  return WalkDevicePath (DevicePath, MAX_UINTN - (UINTN)DevicePath);
}

BOOLEAN
IsDevicePathValid (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN UINTN                           MaxSize
  )
{
  if (DevicePath == NULL) {
    return FALSE;
  }
  return (BOOLEAN)(WalkDevicePath (DevicePath, MaxSize) != 0);
}
