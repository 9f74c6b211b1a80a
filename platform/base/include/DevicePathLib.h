/** @file  Device-path node accessors and whole-path helpers.

           A node is at least 4 bytes (its header); a path is a run of nodes closed by an
           end-entire node (type 0x7F, subtype 0xFF, 4 bytes). Every walk here stops at a node
           shorter than its header and treats the path as invalid, so a corrupt path never
           loops. Paths from outside (variables, boot options, disks) have no trustworthy end:
           check them with IsDevicePathValid against the bytes actually held before using
           any other helper on them.

           The allocating helpers return pool (EfiBootServicesData) the caller frees, or NULL
           when an input is invalid or the pool is exhausted. **/
#pragma once
#include <Uefi.h>
#include <Protocol/DevicePath.h>

//
// Nodes. Node pointers may be unaligned; these read and write the header bytewise.
//
UINT8   DevicePathType (IN CONST VOID *Node);
UINT8   DevicePathSubType (IN CONST VOID *Node);
UINTN   DevicePathNodeLength (IN CONST VOID *Node);
UINT16  SetDevicePathNodeLength (IN OUT VOID *Node, IN UINTN Length);   // returns the length set
// The node after Node (Node itself when its length is 0: callers walking a path check lengths).
EFI_DEVICE_PATH_PROTOCOL  *NextDevicePathNode (IN CONST VOID *Node);
BOOLEAN IsDevicePathEndType (IN CONST VOID *Node);       // type 0x7F, any subtype
BOOLEAN IsDevicePathEnd (IN CONST VOID *Node);           // the end of the whole path
BOOLEAN IsDevicePathEndInstance (IN CONST VOID *Node);   // the end of one instance
VOID    SetDevicePathEndNode (OUT VOID *Node);           // writes a 4-byte end-entire node

//
// Whole paths.
//
// Bytes of the path, end node included; 0 for NULL, for a path with a node shorter than 4 bytes
// and for an end node that is not 4 bytes (all invalid).
UINTN   GetDevicePathSize (IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL);

// TRUE when every node is at least 4 bytes and lies within the first MaxSize bytes, and the
// path closes with a 4-byte end-entire node there. FALSE for NULL or MaxSize 0 (0 is no room,
// never "no limit": a zero length taken from a record must not open an unbounded walk).
BOOLEAN IsDevicePathValid (IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, IN UINTN MaxSize);

// A pool copy of the path; NULL for NULL or an invalid path.
EFI_DEVICE_PATH_PROTOCOL  *DuplicateDevicePath (IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL);

// First's nodes followed by Second's (one end node). A NULL side contributes nothing; both
// NULL gives a lone end node.
EFI_DEVICE_PATH_PROTOCOL  *AppendDevicePath (IN CONST EFI_DEVICE_PATH_PROTOCOL *FirstDevicePath OPTIONAL,
                                             IN CONST EFI_DEVICE_PATH_PROTOCOL *SecondDevicePath OPTIONAL);

// The path with one node added before its end node. NULL DevicePath starts from an empty path;
// NULL DevicePathNode gives a copy of the path; a node shorter than 4 bytes gives NULL.
EFI_DEVICE_PATH_PROTOCOL  *AppendDevicePathNode (IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL,
                                                 IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathNode OPTIONAL);

// A multi-instance path: DevicePath, an end-instance node, then DevicePathInstance. NULL
// DevicePath gives a copy of the instance; NULL DevicePathInstance gives NULL.
EFI_DEVICE_PATH_PROTOCOL  *AppendDevicePathInstance (IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL,
                                                     IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance);

// A zeroed pool node of NodeLength bytes with its header filled in; NULL when NodeLength < 4.
EFI_DEVICE_PATH_PROTOCOL  *CreateDeviceNode (IN UINT8 NodeType, IN UINT8 NodeSubType, IN UINT16 NodeLength);

// The device path protocol on Handle (gBS->HandleProtocol), or NULL.
EFI_DEVICE_PATH_PROTOCOL  *DevicePathFromHandle (IN EFI_HANDLE Handle);
