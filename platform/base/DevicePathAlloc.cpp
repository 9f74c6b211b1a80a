/** @file  Device-path helpers that build new paths in pool: duplicate, append a path, a node
           or an instance, create a node, and the path of a handle. Every input path is sized
           with the bounded walk first; an invalid one yields NULL. **/
#include "DevicePathLib.h"
#include "BaseMemoryLib.h"
#include "MemoryAllocationLib.h"
#include "ImageEntry.h"

// Size of an optional path: END_DEVICE_PATH_LENGTH for NULL (an empty path), 0 when invalid.
STATIC
UINTN
OptionalPathSize (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath OPTIONAL
  )
{
  // Keeps the two cases apart for callers: a missing path counts as an empty one and can be
  // joined, while 0 means a broken path and must stop the join.
  return (DevicePath == NULL) ? END_DEVICE_PATH_LENGTH : GetDevicePathSize (DevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *
DuplicateDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath OPTIONAL
  )
{
  UINTN  Size;

  Size = GetDevicePathSize (DevicePath);
  if (Size == 0) {
    return NULL;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)AllocateCopyPool (Size, DevicePath);
}

// Pool holding the nodes of First (without its end node), Middle bytes, and Last whole.
// Sizes include the end nodes of First and Last.
STATIC
EFI_DEVICE_PATH_PROTOCOL *
JoinDevicePaths (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *First OPTIONAL,
  IN UINTN                           FirstSize,
  IN CONST VOID                      *Middle OPTIONAL,
  IN UINTN                           MiddleSize,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Last OPTIONAL,
  IN UINTN                           LastSize
  )
{
  UINT8  *Path;
  UINTN  FirstNodes;

  // FirstSize must be at least END_DEVICE_PATH_LENGTH, or this subtraction wraps; callers reject a
  // size of 0 first. Joining a 16-byte path to a 10-byte one gives FirstNodes = 12 and an
  // allocation of 12 + 0 + 10 = 22 bytes.
  FirstNodes = FirstSize - END_DEVICE_PATH_LENGTH;
  Path       = (UINT8 *)AllocatePool (FirstNodes + MiddleSize + LastSize);
  if (Path == NULL) {
    return NULL;
  }
  CopyMem (Path, First, (First != NULL) ? FirstNodes : 0);
  CopyMem (Path + FirstNodes, Middle, MiddleSize);
  if (Last != NULL) {
    CopyMem (Path + FirstNodes + MiddleSize, Last, LastSize);
  } else {
    // With no Last the end node is written here, so the caller must pass END_DEVICE_PATH_LENGTH as
    // LastSize to reserve its room.
    SetDevicePathEndNode (Path + FirstNodes + MiddleSize);
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)Path;
}

// Both inputs stay untouched and the result is new pool that the caller frees. Two NULL paths give
// a path of just an end node, which ConvertTextToDevicePath uses as its starting point.
EFI_DEVICE_PATH_PROTOCOL *
AppendDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *FirstDevicePath OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *SecondDevicePath OPTIONAL
  )
{
  UINTN  FirstSize;
  UINTN  SecondSize;

  FirstSize  = OptionalPathSize (FirstDevicePath);
  SecondSize = OptionalPathSize (SecondDevicePath);
  if ((FirstSize == 0) || (SecondSize == 0)) {
    return NULL;
  }
  return JoinDevicePaths (FirstDevicePath, FirstSize, NULL, 0, SecondDevicePath, SecondSize);
}

EFI_DEVICE_PATH_PROTOCOL *
AppendDevicePathNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePathNode OPTIONAL
  )
{
  UINTN  PathSize;
  UINTN  NodeLength;

  if (DevicePathNode == NULL) {
    return AppendDevicePath (DevicePath, NULL);
  }
  PathSize   = OptionalPathSize (DevicePath);
  // The node's length comes from its own header and is checked only against the minimum, so the
  // caller must make sure that many bytes are readable.
  NodeLength = DevicePathNodeLength (DevicePathNode);
  if ((PathSize == 0) || (NodeLength < sizeof (EFI_DEVICE_PATH_PROTOCOL))) {
    return NULL;
  }
  return JoinDevicePaths (DevicePath, PathSize, DevicePathNode, NodeLength, NULL, END_DEVICE_PATH_LENGTH);
}

EFI_DEVICE_PATH_PROTOCOL *
AppendDevicePathInstance (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePathInstance
  )
{
  EFI_DEVICE_PATH_PROTOCOL  Separator;
  UINTN                     PathSize;
  UINTN                     InstanceSize;

  if (DevicePath == NULL) {
    return DuplicateDevicePath (DevicePathInstance);
  }
  PathSize     = GetDevicePathSize (DevicePath);
  InstanceSize = GetDevicePathSize (DevicePathInstance);
  if ((PathSize == 0) || (InstanceSize == 0)) {
    return NULL;
  }
  SetDevicePathEndNode (&Separator);
  // SetDevicePathEndNode has already filled in type and length; changing the subtype turns the end
  // of the whole path into the end of one instance. Paths of 16 and 20 bytes give 12 + 4 + 20 =
  // 36.
  Separator.SubType = END_INSTANCE_DEVICE_PATH_SUBTYPE;
  return JoinDevicePaths (DevicePath, PathSize, &Separator, sizeof (Separator), DevicePathInstance, InstanceSize);
}

// The body after the header is zeroed for the caller to fill. The result is a bare node with no
// end node behind it, so it must go through AppendDevicePathNode before it is used as a path.
EFI_DEVICE_PATH_PROTOCOL *
CreateDeviceNode (
  IN UINT8   NodeType,
  IN UINT8   NodeSubType,
  IN UINT16  NodeLength
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Node;

  if (NodeLength < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
    return NULL;
  }
  Node = (EFI_DEVICE_PATH_PROTOCOL *)AllocateZeroPool (NodeLength);
  if (Node != NULL) {
    Node->Type    = NodeType;
    Node->SubType = NodeSubType;
    SetDevicePathNodeLength (Node, NodeLength);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *
DevicePathFromHandle (
  IN EFI_HANDLE  Handle
  )
{
  VOID        *Interface;
  EFI_STATUS  Status;

  if ((Handle == NULL) || (gBS == NULL)) {
    return NULL;
  }
  Interface = NULL;
  Status    = gBS->HandleProtocol (Handle, &gEfiDevicePathProtocolGuid, &Interface);
  if (EFI_ERROR (Status)) {
    return NULL;
  }
  // This is the interface installed on the handle, not a copy: unlike the other results in this
  // file, it must not be freed or changed by the caller.
  return (EFI_DEVICE_PATH_PROTOCOL *)Interface;
}
