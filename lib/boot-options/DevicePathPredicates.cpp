/** @file  Device-path predicates over option paths: node searches, network and USB tests, equality
           and containment. Every walk stops at a node shorter than its header, and a node's
           fields are read only when the node is long enough to hold them. No state. **/
#include "BootOptionsInternal.h"

// Answers yes-or-no and lookup questions about load options by stepping through the packed nodes
// of their device paths. Node searches go through the four-argument FindDevicePathNode, the IPv4
// and IPv6 tests look only at the last node, and MatchOptionDevicePath checks PCI nodes before
// handing over to IsDevicePathWithin. Walks that test IsDevicePathEnd carry on across end-instance
// nodes, while those that test IsDevicePathEndType stop after the first instance. Node pointers
// handed out point into the caller's path, so they live no longer than it and are not freed.
BOOLEAN
IsWalkableDevicePathNode (
  IN CONST VOID  *Node
  )
{
  return DevicePathNodeLength (Node) >= sizeof (EFI_DEVICE_PATH_PROTOCOL);
}

// A node of the right type and subtype that is shorter than MinLength is skipped, not treated as a
// failure, so a longer one further on can still be found.
CONST EFI_DEVICE_PATH_PROTOCOL *
FindDevicePathNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL,
  IN UINT8                           Type,
  IN UINT8                           SubType,
  IN UINTN                           MinLength
  )
{
  if (Path == NULL) {
    return NULL;
  }

  // The length test has to come before the step: the next node is found by adding this node's
  // length, so a length of 0 would keep the loop on the same node forever.
  for ( ; IsWalkableDevicePathNode (Path) && !IsDevicePathEnd (Path); Path = NextDevicePathNode (Path)) {
    if ((DevicePathType (Path) == Type) && (DevicePathSubType (Path) == SubType) &&
        (DevicePathNodeLength (Path) >= MinLength))
    {
      return Path;
    }
  }

  return NULL;
}

// The minimum here is just the header, so a hit proves the node's kind but not that its fields are
// present. Callers that read fields use the overload with MinLength.
CONST EFI_DEVICE_PATH_PROTOCOL *
FindDevicePathNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL,
  IN UINT8                           Type,
  IN UINT8                           SubType
  )
{
  return FindDevicePathNode (Path, Type, SubType, sizeof (EFI_DEVICE_PATH_PROTOCOL));
}

// The last node before the end of the whole path (end-instance nodes are not nodes of the path).
STATIC
CONST EFI_DEVICE_PATH_PROTOCOL *
LastNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Last;

  Last = NULL;
  for ( ; IsWalkableDevicePathNode (Path) && !IsDevicePathEnd (Path); Path = NextDevicePathNode (Path)) {
    // For a path of nodes A, B, end-instance, C, end, the walk passes the end-instance node
    // without recording it and returns C. A path with only an end node gives NULL.
    if (!IsDevicePathEndType (Path)) {
      Last = Path;
    }
  }

  return Last;
}

// Only the first node is examined, so a BBS node later in the path does not make the option a BBS
// option.
BOOLEAN
IsBbsOption (
  IN CONST LOAD_OPTION_RECORD  *Option
  )
{
  return (Option != NULL) && (Option->FilePath != NULL) && IsWalkableDevicePathNode (Option->FilePath) &&
         (DevicePathType (Option->FilePath) == BBS_DEVICE_PATH) && (DevicePathSubType (Option->FilePath) == BBS_BBS_DP);
}

// The node must reach as far as String, which guarantees that the fixed fields before it are
// present. Offset itself is not checked, so it must name one of those fields. The pointer leads
// into the option's own path, and a write through it changes the option.
UINT8 *
BbsNodeField (
  IN CONST LOAD_OPTION_RECORD  *Option,
  IN UINTN                     Offset
  )
{
  if (!IsBbsOption (Option) || (DevicePathNodeLength (Option->FilePath) < OFFSET_OF (BBS_BBS_DEVICE_PATH, String))) {
    return NULL;
  }

  return (UINT8 *)Option->FilePath + Offset;
}

BOOLEAN
GetBbsDeviceType (
  IN  CONST LOAD_OPTION_RECORD  *Option,
  OUT UINT16                    *DeviceType
  )
{
  CONST UINT8  *Field;

  Field = BbsNodeField (Option, OFFSET_OF (BBS_BBS_DEVICE_PATH, DeviceType));
  if (Field == NULL) {
    return FALSE;
  }

  // Nodes are packed and may start at an odd address, so the 16-bit value is copied bytewise, not
  // read through a UINT16 pointer.
  CopyMem (DeviceType, Field, sizeof (UINT16));
  return TRUE;
}

// The index is the first two bytes of the optional data. The option's path is not consulted, so
// TRUE does not imply that IsBbsOption holds, and on FALSE the output is left unset.
BOOLEAN
GetBbsIndex (
  IN  CONST LOAD_OPTION_RECORD  *Option,
  OUT UINT16                    *BbsIndex
  )
{
  if ((Option == NULL) || (Option->OptionalData == NULL) || (Option->OptionalDataSize < sizeof (UINT16))) {
    return FALSE;
  }

  CopyMem (BbsIndex, Option->OptionalData, sizeof (UINT16));
  return TRUE;
}

BOOLEAN
IsDevicePathEqual (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *A OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *B OPTIONAL
  )
{
  UINTN  SizeA;
  UINTN  SizeB;

  if ((A == NULL) || (B == NULL)) {
    return FALSE;
  }

  SizeA = GetDevicePathSize (A);
  SizeB = GetDevicePathSize (B);
  // A path that GetDevicePathSize rejects has size 0. Without the test on SizeA, two rejected
  // paths would both have size 0 and could pass for equal.
  return (SizeA != 0) && IsBufferEqual (A, SizeA, B, SizeB);
}

// Only the final node decides: a path ending in MAC, IPv4, URI has URI as its last node, so it is
// not an IPv4 path here.
STATIC
BOOLEAN
LastNodeIs (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL,
  IN UINT8                           SubType
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Last;

  if (Path == NULL) {
    return FALSE;
  }

  Last = LastNode (Path);
  return (Last != NULL) && (DevicePathType (Last) == MESSAGING_DEVICE_PATH) && (DevicePathSubType (Last) == SubType);
}

BOOLEAN
IsIpv4DevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  )
{
  return LastNodeIs (Path, MSG_IPv4_DP);
}

BOOLEAN
IsIpv6DevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  )
{
  return LastNodeIs (Path, MSG_IPv6_DP);
}

BOOLEAN
HasWifiNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  )
{
  return FindDevicePathNode (Path, MESSAGING_DEVICE_PATH, MSG_WIFI_DP) != NULL;
}

BOOLEAN
HasUsbNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  )
{
  return FindDevicePathNode (Path, MESSAGING_DEVICE_PATH, MSG_USB_DP) != NULL;
}

BOOLEAN
FindSataNode (
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL,
  OUT SATA_DEVICE_PATH                **Node OPTIONAL
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Found;

  // Only a node that holds all its fields is handed out: callers read the port numbers.
  Found = FindDevicePathNode (Path, MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof (SATA_DEVICE_PATH));
  // When no node is found, *Node keeps its earlier value, so callers may read it only after TRUE.
  if ((Found != NULL) && (Node != NULL)) {
    *Node = (SATA_DEVICE_PATH *)Found;
  }

  return Found != NULL;
}

BOOLEAN
FindNvmeNode (
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL,
  OUT NVME_NAMESPACE_DEVICE_PATH      **Node OPTIONAL
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Found;

  // The length bound covers the whole structure, so a truncated namespace node is passed over and
  // never handed out.
  Found = FindDevicePathNode (Path, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, sizeof (NVME_NAMESPACE_DEVICE_PATH));
  if ((Found != NULL) && (Node != NULL)) {
    *Node = (NVME_NAMESPACE_DEVICE_PATH *)Found;
  }

  return Found != NULL;
}

BOOLEAN
IsNetworkBootOption (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  )
{
  return (Option != NULL) && (IsIpv4DevicePath (Option->FilePath) || IsIpv6DevicePath (Option->FilePath));
}

// The next PCI node at or after Path (NULL at the first end node), with its Device and Function.
STATIC
CONST EFI_DEVICE_PATH_PROTOCOL *
NextPciNode (
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *Path,
  OUT UINT8                           *Device,
  OUT UINT8                           *Function
  )
{
  // Device and Function are written only when a node is returned; after NULL they hold nothing
  // usable.
  for ( ; IsWalkableDevicePathNode (Path) && !IsDevicePathEndType (Path); Path = NextDevicePathNode (Path)) {
    if ((DevicePathType (Path) == HARDWARE_DEVICE_PATH) && (DevicePathSubType (Path) == HW_PCI_DP) &&
        (DevicePathNodeLength (Path) >= sizeof (PCI_DEVICE_PATH)))
    {
      *Function = ((CONST UINT8 *)Path)[OFFSET_OF (PCI_DEVICE_PATH, Function)];
      *Device   = ((CONST UINT8 *)Path)[OFFSET_OF (PCI_DEVICE_PATH, Device)];
      return Path;
    }
  }

  return NULL;
}

// A is the path looked for and B the one it should lie in. PCI nodes are paired from the start of
// both paths: with A = Pci(0,0)/NVMe and B = Pci(1C,0)/Pci(0,0)/NVMe, the first pair differs and
// the result is FALSE, although A's nodes do occur in B. If A has no PCI node, the loop is skipped
// and containment alone decides.
BOOLEAN
MatchOptionDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *A OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *B OPTIONAL,
  IN BOOLEAN                         MatchNetworkType
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *NodeA;
  CONST EFI_DEVICE_PATH_PROTOCOL  *NodeB;
  UINT8                           DeviceA;
  UINT8                           FunctionA;
  UINT8                           DeviceB;
  UINT8                           FunctionB;

  if ((A == NULL) || (B == NULL)) {
    return FALSE;
  }

  // Every PCI node of A, in order, needs B's next PCI node to name the same device and function.
  NodeB = B;
  for (NodeA = NextPciNode (A, &DeviceA, &FunctionA); NodeA != NULL;
       NodeA = NextPciNode (NextDevicePathNode (NodeA), &DeviceA, &FunctionA))
  {
    NodeB = (NodeB == NULL) ? NULL : NextPciNode (NodeB, &DeviceB, &FunctionB);
    if ((NodeB == NULL) || (DeviceA != DeviceB) || (FunctionA != FunctionB)) {
      return FALSE;
    }

    // Steps past the matched node; otherwise the next round would pair A's next PCI node with this
    // same one.
    NodeB = NextDevicePathNode (NodeB);
  }

  return IsDevicePathWithin (A, B, MatchNetworkType);
}

BOOLEAN
MatchOptionDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *A OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *B OPTIONAL
  )
{
  return MatchOptionDevicePath (A, B, FALSE);
}

// Nodes of Path before its first end node (or before a node too short to step over).
STATIC
UINTN
CountNodes (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  UINTN  Count;

  for (Count = 0; IsWalkableDevicePathNode (Path) && !IsDevicePathEndType (Path); Path = NextDevicePathNode (Path)) {
    Count++;
  }

  return Count;
}

// TRUE when the N nodes from Inner equal the N nodes from Outer, pair by pair.
STATIC
BOOLEAN
NodesEqual (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Inner,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Outer,
  IN UINTN                           N
  )
{
  // No node is checked here, so both sides must have at least N walkable nodes, as the counts in
  // IsDevicePathWithin ensure. With N = 0 the result is TRUE.
  for ( ; N > 0; N--) {
    if (!IsBufferEqual (Inner, DevicePathNodeLength (Inner), Outer, DevicePathNodeLength (Outer))) {
      return FALSE;
    }

    Inner = NextDevicePathNode (Inner);
    Outer = NextDevicePathNode (Outer);
  }

  return TRUE;
}

BOOLEAN
IsDevicePathWithin (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Inner OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Outer OPTIONAL,
  IN BOOLEAN                         MatchNetworkType
  )
{
  UINTN                           InnerCount;
  UINTN                           OuterCount;
  UINTN                           Start;
  CONST EFI_DEVICE_PATH_PROTOCOL  *From;

  if ((Inner == NULL) || (Outer == NULL)) {
    return FALSE;
  }

  // With MatchNetworkType, two paths that both end in IPv4, both end in IPv6, or both contain a
  // Wi-Fi node match at once, whatever adapter or address they name.
  if (MatchNetworkType &&
      ((IsIpv4DevicePath (Inner) && IsIpv4DevicePath (Outer)) || (IsIpv6DevicePath (Inner) && IsIpv6DevicePath (Outer)) ||
       (HasWifiNode (Inner) && HasWifiNode (Outer))))
  {
    return TRUE;
  }

  InnerCount = CountNodes (Inner);
  OuterCount = CountNodes (Outer);
  // Also protects the loop bound below: the counts are unsigned, so 2 - 3 would wrap to a huge
  // number.
  if (OuterCount < InnerCount) {
    return FALSE;
  }

  // Tries each place where Inner could begin as an unbroken run. With 5 outer and 2 inner nodes,
  // Start goes from 0 to 3. An Inner with no nodes before its end matches at Start 0.
  for (Start = 0, From = Outer; Start <= OuterCount - InnerCount; Start++, From = NextDevicePathNode (From)) {
    if (NodesEqual (Inner, From, InnerCount)) {
      return TRUE;
    }
  }

  return FALSE;
}

BOOLEAN
IsDevicePathWithin (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Inner OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Outer OPTIONAL
  )
{
  return IsDevicePathWithin (Inner, Outer, FALSE);
}
