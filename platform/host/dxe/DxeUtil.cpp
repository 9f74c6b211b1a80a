/** @file  Small helpers of the DXE simulation: GUID comparison and names, UCS-2 conversion,
           status texts and device-path byte strings. Owns the GUID name registry. **/
#include "HostDxe.h"

#include <cstdio>
#include <cstring>

namespace QzHost {

// These helpers turn firmware values into forms that host code can compare, print and store. GUIDs
// are treated as raw bytes, with a process-wide map giving some of them names. Device paths are
// handled as byte vectors: the node builders produce single nodes without an End, DevicePathAppend
// joins them and closes the result, and the functions that take a raw pointer rely on
// DevicePathSize to validate and measure the path first.
bool
GuidEqual (const EFI_GUID &A, const EFI_GUID &B)
{
  return std::memcmp (&A, &B, sizeof (EFI_GUID)) == 0;
}

// Orders by the bytes in memory, which is not the order of the printed text on a little-endian
// host. Two GUIDs are equivalent here exactly when GuidEqual holds, as map keys need.
bool
GuidLess::operator() (const EFI_GUID &A, const EFI_GUID &B) const
{
  return std::memcmp (&A, &B, sizeof (EFI_GUID)) < 0;
}

std::string
GuidText (const EFI_GUID &Guid)
{
  char  Text[40];

  std::snprintf (Text, sizeof (Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                 Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4],
                 Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

// The map is built on first use, so a name can be registered even from another file's static
// initialiser.
static std::map<EFI_GUID, std::string, GuidLess> &
GuidNames ()
{
  static std::map<EFI_GUID, std::string, GuidLess>  Names;
  return Names;
}

// Naming a GUID again replaces the earlier name.
void
NameGuid (const EFI_GUID &Guid, const std::string &Name)
{
  GuidNames ()[Guid] = Name;
}

std::string
GuidName (const EFI_GUID &Guid)
{
  // A lookup with find adds no empty entry for an unknown GUID, which falls back to its text form.
  auto  It = GuidNames ().find (Guid);
  return It == GuidNames ().end () ? GuidText (Guid) : It->second;
}

// Writes UTF-8, taking each 16-bit unit on its own in one to three bytes. U+00E9 becomes 0xC3
// 0xA9.
std::string
Narrow (const std::u16string &Text)
{
  std::string  Out;

  for (char16_t C : Text) {
    if (C < 0x80) {
      Out += (char)C;
    } else if (C < 0x800) {
      Out += (char)(0xC0 | (C >> 6));
      Out += (char)(0x80 | (C & 0x3F));
    } else {
      Out += (char)(0xE0 | (C >> 12));
      Out += (char)(0x80 | ((C >> 6) & 0x3F));
      Out += (char)(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

std::u16string
Widen (const std::string &Text)
{
  std::u16string  Out;

  for (size_t Index = 0; Index < Text.size (); Index++) {
    unsigned char  C = (unsigned char)Text[Index];
    // The three-byte lead is tested first because it would also pass the test for two bytes. The
    // length tests keep the reads inside the text; a lead byte in last place is kept as a single
    // unit.
    if ((C >= 0xE0) && (Index + 2 < Text.size ())) {
      Out += (char16_t)(((C & 0x0F) << 12) | ((Text[Index + 1] & 0x3F) << 6) | (Text[Index + 2] & 0x3F));
      Index += 2;
    } else if ((C >= 0xC0) && (Index + 1 < Text.size ())) {
      // Undoes the two-byte form: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9.
      Out += (char16_t)(((C & 0x1F) << 6) | (Text[Index + 1] & 0x3F));
      Index += 1;
    } else {
      Out += (char16_t)C;
    }
  }
  return Out;
}

std::string
StatusText (EFI_STATUS Status)
{
  // The position in the table is the error code without its top bit, so entries must not be
  // reordered or dropped: 14 is "Not Found".
  static const char *const  Errors[] = {
    "Success", "Load Error", "Invalid Parameter", "Unsupported", "Bad Buffer Size", "Buffer Too Small",
    "Not Ready", "Device Error", "Write Protected", "Out of Resources", "Volume Corrupt", "Volume Full",
    "No Media", "Media changed", "Not Found", "Access Denied", "No Response", "No mapping", "Time out",
    "Not started", "Already started", "Aborted", "ICMP Error", "TFTP Error", "Protocol Error",
    "Incompatible Version", "Security Violation", "CRC Error", "End of Media", "Reserved (29)",
    "Reserved (30)", "End of File", "Invalid Language", "Compromised Data", "IP Address Conflict", "HTTP Error"
  };
  char  Text[40];

  if (Status == EFI_SUCCESS) {
    return Errors[0];
  }
  if (EFI_ERROR (Status) && ((Status & ~MAX_BIT) < ARRAY_SIZE (Errors))) {
    return Errors[Status & ~MAX_BIT];
  }
  // Reached by warnings, which lack the top bit, and by errors beyond the table. Warning code 2
  // prints as "Warning 0x2".
  std::snprintf (Text, sizeof (Text), "%s 0x%llX", EFI_ERROR (Status) ? "Error" : "Warning",
                 (unsigned long long)(Status & ~MAX_BIT));
  return Text;
}

//
// Device paths.
//
static size_t
NodeLength (const uint8_t *Node)
{
  // The length is stored low byte first and read bytewise, so a node needs no alignment. Bytes 04
  // 01 mean 260.
  return (size_t)Node[2] | ((size_t)Node[3] << 8);
}

// The result includes the End node. Zero stands for a null or malformed path, which callers must
// tell apart from a real one.
size_t
DevicePathSize (const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  const uint8_t  *Node = (const uint8_t *)Path;
  size_t         Size  = 0;

  if (Path == nullptr) {
    return 0;
  }
  // A path longer than 64 KiB or with a node shorter than its header is malformed.
  while (Size < 0x10000) {
    size_t  Length = NodeLength (Node + Size);
    // A length of zero would also keep the walk on the same node forever.
    if (Length < 4) {
      return 0;
    }
    // Both bytes must match, so an End node that merely separates instances is stepped over and a
    // multi-instance path is measured whole.
    if ((Node[Size] == END_DEVICE_PATH_TYPE) && (Node[Size + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
      return Size + Length;
    }
    Size += Length;
  }
  return 0;
}

DevicePathBytes
DevicePathCopy (const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  // A null or malformed path has size 0 and gives an empty vector.
  size_t  Size = DevicePathSize (Path);
  auto    *Bytes = (const uint8_t *)Path;
  return DevicePathBytes (Bytes, Bytes + Size);
}

DevicePathBytes
DevicePathEnd ()
{
  return DevicePathBytes { END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0 };
}

DevicePathBytes
DevicePathNode (uint8_t Type, uint8_t SubType, const void *Body, size_t BodySize)
{
  // The stored length covers the 4-byte header as well, so a 16-byte GUID body gives 20. Body and
  // header together must fit in 16 bits.
  DevicePathBytes  Node { Type, SubType, (uint8_t)((BodySize + 4) & 0xFF), (uint8_t)((BodySize + 4) >> 8) };
  auto             *Bytes = (const uint8_t *)Body;

  Node.insert (Node.end (), Bytes, Bytes + BodySize);
  return Node;
}

DevicePathBytes
DevicePathAppend (const DevicePathBytes &Path, const DevicePathBytes &Node)
{
  DevicePathBytes  Out;

  // Path must be empty or already closed, since its last 4 bytes are dropped without a look. A
  // 24-byte path plus a 20-byte node gives 20 + 20 + 4 = 44 bytes.
  if (Path.size () >= 4) {
    Out.assign (Path.begin (), Path.end () - 4);    // drop the End node
  }
  // The node may itself be a path ending in End: take its nodes.
  size_t  NodeSize = Node.size ();
  if ((NodeSize >= 4) && (Node[NodeSize - 4] == END_DEVICE_PATH_TYPE)) {
    NodeSize -= 4;
  }
  Out.insert (Out.end (), Node.begin (), Node.begin () + NodeSize);
  DevicePathBytes  End = DevicePathEnd ();
  Out.insert (Out.end (), End.begin (), End.end ());
  return Out;
}

DevicePathBytes
FilePathNode (const std::u16string &Path)
{
  std::u16string  Text = Path;
  // The terminator belongs to the node body: a two-character name takes 6 bytes and makes a node
  // of 10.
  Text.push_back (u'\0');
  return DevicePathNode (MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Text.data (), Text.size () * sizeof (char16_t));
}

DevicePathBytes
VendorNode (uint8_t Type, const EFI_GUID &Guid)
{
  // The vendor subtype depends on the node type; anything other than a media node gets the
  // hardware one.
  return DevicePathNode (Type, Type == MEDIA_DEVICE_PATH ? MEDIA_VENDOR_DP : HW_VENDOR_DP, &Guid, sizeof (Guid));
}

DevicePathBytes
FvFileNode (const EFI_GUID &FileGuid)
{
  return DevicePathNode (MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, &FileGuid, sizeof (FileGuid));
}

std::string
DevicePathDump (const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  std::string    Out;
  const uint8_t  *Node = (const uint8_t *)Path;
  size_t         Size  = DevicePathSize (Path);
  char           Text[32];

  if (Size == 0) {
    return "(malformed device path)";
  }
  // The size check above vouches for the node lengths, so this walk needs no checks of its own. It
  // stops before the closing End node, and a file path node of 10 bytes prints as "04/04(10)".
  for (size_t Offset = 0; Offset + 4 < Size; Offset += NodeLength (Node + Offset)) {
    std::snprintf (Text, sizeof (Text), "%s%02X/%02X(%zu)", Out.empty () ? "" : "/", Node[Offset], Node[Offset + 1],
                   NodeLength (Node + Offset));
    Out += Text;
  }
  return Out.empty () ? "End" : Out;
}

}  // namespace QzHost
