/** @file  Device paths to and from text: through the to-text and from-text protocols when they are
           installed, else with this file's own writer and reader of the UEFI text forms. Every
           node is length-checked before a field is read. **/
#include "DevicePathTextLib.h"
#include "ImageEntry.h"
#include "BaseMemoryLib.h"
#include "DevicePathLib.h"
#include "MemoryAllocationLib.h"
#include "StringLib.h"

#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>

//
// A growing UCS-2 text.
//
typedef struct {
  CHAR16   *Buffer;
  // Characters in use, without the terminator that AddChar keeps behind them.
  UINTN    Length;
  // Room in Buffer, counted in CHAR16 units and not in bytes.
  UINTN    Capacity;
  // Set once an allocation fails and never cleared, so writers can go on adding without checks and
  // the convert functions test it once at the end.
  BOOLEAN  Failed;
} TEXT;

STATIC
VOID
AddChar (
  IN OUT TEXT  *Text,
  IN CHAR16    Char
  )
{
  if (Text->Failed) {
    return;
  }
  // The 2 covers the new character and the terminator behind it. An empty TEXT has 0 + 2 > 0 and
  // grows to 128 units; the next growth comes at Length 127, since 129 > 128.
  if (Text->Length + 2 > Text->Capacity) {
    UINTN   NewCapacity = Text->Capacity + 128;
    CHAR16  *Grown      = (CHAR16 *)ReallocatePool (Text->Capacity * sizeof (CHAR16), NewCapacity * sizeof (CHAR16),
                                                    Text->Buffer);
    // Buffer still holds the old block after a failure, so the convert functions can free it.
    if (Grown == NULL) {
      Text->Failed = TRUE;
      return;
    }
    Text->Buffer   = Grown;
    Text->Capacity = NewCapacity;
  }
  Text->Buffer[Text->Length++] = Char;
  Text->Buffer[Text->Length]   = 0;
}

STATIC
VOID
AddAscii (
  IN OUT TEXT    *Text,
  IN CONST CHAR8 *Ascii
  )
{
  while (*Ascii != '\0') {
    AddChar (Text, (CHAR16)*Ascii++);
  }
}

// Digits come out of the value lowest first, are padded with zeros, then are written in reverse.
// Value 0x1F with MinDigits 4 collects f, 1, 0, 0 and prints "001f". MinDigits is a minimum and
// does not cut longer values; it must not exceed the 16 entries of Digits.
STATIC
VOID
AddHexDigits (
  IN OUT TEXT  *Text,
  IN UINT64    Value,
  IN UINTN     MinDigits
  )
{
  CHAR16  Digits[16];
  UINTN   Count = 0;
  // The body runs once before the test, so a value of 0 still prints one digit.
  do {
    Digits[Count++] = u"0123456789abcdef"[Value & 0xF];
    Value >>= 4;
  } while ((Value != 0) && (Count < 16));
  while (Count < MinDigits) {
    Digits[Count++] = u'0';
  }
  while (Count > 0) {
    AddChar (Text, Digits[--Count]);
  }
}

STATIC
VOID
AddHex (
  IN OUT TEXT  *Text,
  IN UINT64    Value
  )
{
  AddAscii (Text, "0x");
  AddHexDigits (Text, Value, 1);
}

STATIC
VOID
AddDecimal (
  IN OUT TEXT  *Text,
  IN UINT64    Value
  )
{
  // Twenty digits hold the largest UINT64, 18446744073709551615.
  CHAR16  Digits[20];
  UINTN   Count = 0;
  do {
    Digits[Count++] = (CHAR16)(u'0' + (Value % 10));
    Value /= 10;
  } while (Value != 0);
  while (Count > 0) {
    AddChar (Text, Digits[--Count]);
  }
}

STATIC
VOID
AddGuid (
  IN OUT TEXT    *Text,
  IN CONST UINT8 *Bytes
  )
{
  EFI_GUID  Guid;
  UINTN     Index;
  // Nodes are packed one after another, so the GUID may be unaligned; the copy makes its fields
  // readable. The first three fields are little-endian integers and print as numbers: bytes 28 73
  // 2A C1 give "c12a7328". Data4 prints in byte order.
  CopyMem (&Guid, Bytes, sizeof (Guid));
  AddHexDigits (Text, Guid.Data1, 8);
  AddChar (Text, u'-');
  AddHexDigits (Text, Guid.Data2, 4);
  AddChar (Text, u'-');
  AddHexDigits (Text, Guid.Data3, 4);
  AddChar (Text, u'-');
  for (Index = 0; Index < 8; Index++) {
    if (Index == 2) {
      AddChar (Text, u'-');
    }
    AddHexDigits (Text, Guid.Data4[Index], 2);
  }
}

STATIC
VOID
AddBytes (
  IN OUT TEXT    *Text,
  IN CONST UINT8 *Bytes,
  IN UINTN       Count
  )
{
  UINTN  Index;
  for (Index = 0; Index < Count; Index++) {
    AddHexDigits (Text, Bytes[Index], 2);
  }
}

// Reads Size bytes of a node at Offset into Value (0 when the node is too short).
STATIC
UINT64
Field (
  IN CONST UINT8  *Node,
  IN UINTN        Length,
  IN UINTN        Offset,
  IN UINTN        Size
  )
{
  // Starting from zero matters when Size is below 8: the copy fills the low bytes on a
  // little-endian CPU and the upper ones stay 0.
  UINT64  Value = 0;
  if (Offset + Size <= Length) {
    CopyMem (&Value, Node + Offset, Size);
  }
  return Value;
}

// Fallback for nodes with no form of their own or too short for it: decimal type and subtype, then
// the bytes after the 4-byte header in hex. A bare header gives just two arguments. NodeFromText
// reads this form back under the name "Path".
STATIC
VOID
AddGeneric (
  IN OUT TEXT    *Text,
  IN CONST UINT8 *Node,
  IN UINTN       Length
  )
{
  AddAscii (Text, "Path(");
  AddDecimal (Text, Node[0]);
  AddChar (Text, u',');
  AddDecimal (Text, Node[1]);
  if (Length > 4) {
    AddChar (Text, u',');
    AddBytes (Text, Node + 4, Length - 4);
  }
  AddChar (Text, u')');
}

STATIC
VOID
AddAcpi (
  IN OUT TEXT    *Text,
  IN CONST UINT8 *Node,
  IN UINTN       Length
  )
{
  UINT32  Hid = (UINT32)Field (Node, Length, 4, 4);
  UINT32  Uid = (UINT32)Field (Node, Length, 8, 4);
  // PNP ids carry the vendor code in the low half and the product number in the high half:
  // 0x0A0341D0 has product number 0x0A03 and prints as "PciRoot(uid)". Numbers without a name here
  // print as "Acpi(PNPxxxx,uid)", and ids of other vendors as the full 8 hex digits.
  if ((Hid & PNP_EISA_ID_MASK) == PNP_EISA_ID_CONST) {
    switch (EISA_ID_TO_NUM (Hid)) {
      case 0x0A03: AddAscii (Text, "PciRoot("); AddHex (Text, Uid); AddChar (Text, u')'); return;
      case 0x0A08: AddAscii (Text, "PcieRoot("); AddHex (Text, Uid); AddChar (Text, u')'); return;
      case 0x0604: AddAscii (Text, "Floppy("); AddHex (Text, Uid); AddChar (Text, u')'); return;
      case 0x0301: AddAscii (Text, "Keyboard("); AddHex (Text, Uid); AddChar (Text, u')'); return;
      case 0x0501: AddAscii (Text, "Serial("); AddHex (Text, Uid); AddChar (Text, u')'); return;
      case 0x0401: AddAscii (Text, "ParallelPort("); AddHex (Text, Uid); AddChar (Text, u')'); return;
      default:
        AddAscii (Text, "Acpi(PNP");
        AddHexDigits (Text, EISA_ID_TO_NUM (Hid), 4);
        break;
    }
  } else {
    AddAscii (Text, "Acpi(0x");
    AddHexDigits (Text, Hid, 8);
  }
  AddChar (Text, u',');
  AddHex (Text, Uid);
  AddChar (Text, u')');
}

STATIC
VOID
AddVendor (
  IN OUT TEXT    *Text,
  IN CONST CHAR8 *Name,
  IN CONST UINT8 *Node,
  IN UINTN       Length
  )
{
  // The 4-byte header and a 16-byte GUID make 20; what follows is vendor data and is printed as a
  // second argument only when present.
  if (Length < 20) {
    AddGeneric (Text, Node, Length);
    return;
  }
  AddAscii (Text, Name);
  AddChar (Text, u'(');
  AddGuid (Text, Node + 4);
  if (Length > 20) {
    AddChar (Text, u',');
    AddBytes (Text, Node + 20, Length - 20);
  }
  AddChar (Text, u')');
}

STATIC
VOID
AddHardDrive (
  IN OUT TEXT    *Text,
  IN CONST UINT8 *Node,
  IN UINTN       Length
  )
{
  // Node[41] and the fixed offsets below are read directly, so a short node must leave here first.
  if (Length < sizeof (HARDDRIVE_DEVICE_PATH)) {
    AddGeneric (Text, Node, Length);
    return;
  }
  AddAscii (Text, "HD(");
  AddDecimal (Text, Field (Node, Length, 4, 4));
  // Byte 41 is the signature type and the signature starts at byte 24. An MBR disk uses its first
  // 4 bytes as a number, a GPT partition all 16 as a GUID.
  if (Node[41] == SIGNATURE_TYPE_MBR) {
    AddAscii (Text, ",MBR,0x");
    AddHexDigits (Text, Field (Node, Length, 24, 4), 8);
  } else if (Node[41] == SIGNATURE_TYPE_GUID) {
    AddAscii (Text, ",GPT,");
    AddGuid (Text, Node + 24);
  } else {
    // An unknown signature type is printed as its number with 0 in place of the signature, which
    // keeps the start and size as the fourth and fifth arguments.
    AddChar (Text, u',');
    AddDecimal (Text, Node[41]);
    AddAscii (Text, ",0");
  }
  AddChar (Text, u',');
  AddHex (Text, Field (Node, Length, 8, 8));
  AddChar (Text, u',');
  AddHex (Text, Field (Node, Length, 16, 8));
  AddChar (Text, u')');
}

// Appends the text of one node (Length already checked against the path).
STATIC
VOID
AddNode (
  IN OUT TEXT    *Text,
  IN CONST UINT8 *Node,
  IN UINTN       Length
  )
{
  UINT8  Type = Node[0], SubType = Node[1];
  UINTN  Index;

  // Most length tests are part of the branch conditions, so a node too short for its type falls
  // through to AddGeneric instead of being read past its end. The vendor and hard-drive branches
  // leave that test to their helpers.
  if ((Type == ACPI_DEVICE_PATH) && (SubType == ACPI_DP) && (Length >= 12)) {
    AddAcpi (Text, Node, Length);
  } else if ((Type == HARDWARE_DEVICE_PATH) && (SubType == HW_PCI_DP) && (Length >= 6)) {
    AddAscii (Text, "Pci(");
    // The node stores function before device, while the text names the device first: bytes 4 and 5
    // holding 00 1F print as "Pci(0x1f,0x0)".
    AddHex (Text, Node[5]);
    AddChar (Text, u',');
    AddHex (Text, Node[4]);
    AddChar (Text, u')');
  } else if ((Type == HARDWARE_DEVICE_PATH) && (SubType == HW_CONTROLLER_DP) && (Length >= 8)) {
    AddAscii (Text, "Ctrl(");
    AddHex (Text, Field (Node, Length, 4, 4));
    AddChar (Text, u')');
  } else if ((SubType == HW_VENDOR_DP) && (Type == HARDWARE_DEVICE_PATH)) {
    AddVendor (Text, "VenHw", Node, Length);
  } else if ((Type == MESSAGING_DEVICE_PATH) && (SubType == MSG_VENDOR_DP)) {
    AddVendor (Text, "VenMsg", Node, Length);
  } else if ((Type == MEDIA_DEVICE_PATH) && (SubType == MEDIA_VENDOR_DP)) {
    AddVendor (Text, "VenMedia", Node, Length);
  } else if ((Type == MESSAGING_DEVICE_PATH) && (SubType == MSG_SATA_DP) && (Length >= 10)) {
    AddAscii (Text, "Sata(");
    AddHex (Text, Field (Node, Length, 4, 2));
    AddChar (Text, u',');
    AddHex (Text, Field (Node, Length, 6, 2));
    AddChar (Text, u',');
    AddHex (Text, Field (Node, Length, 8, 2));
    AddChar (Text, u')');
  } else if ((Type == MESSAGING_DEVICE_PATH) && (SubType == MSG_USB_DP) && (Length >= 6)) {
    AddAscii (Text, "USB(");
    AddHex (Text, Node[4]);
    AddChar (Text, u',');
    AddHex (Text, Node[5]);
    AddChar (Text, u')');
  } else if ((Type == MESSAGING_DEVICE_PATH) && (SubType == MSG_NVME_NAMESPACE_DP) && (Length >= 16)) {
    AddAscii (Text, "NVMe(");
    AddHex (Text, Field (Node, Length, 4, 4));
    AddChar (Text, u',');
    for (Index = 0; Index < 8; Index++) {
      // The EUI-64 is printed from byte 15 down to byte 8, joined by dashes; NodeFromText reverses
      // it the same way.
      AddHexDigits (Text, Node[8 + 7 - Index], 2);
      if (Index < 7) {
        AddChar (Text, u'-');
      }
    }
    AddChar (Text, u')');
  } else if ((Type == MESSAGING_DEVICE_PATH) && (SubType == MSG_MAC_ADDR_DP) && (Length >= 37)) {
    AddAscii (Text, "MAC(");
    // The address field is 32 bytes wide whatever the interface type in byte 36. Types 0 and 1 use
    // 6-byte addresses, so the padding is left out; for other types the whole field is shown.
    AddBytes (Text, Node + 4, (Node[36] == 0) || (Node[36] == 1) ? 6 : 32);
    AddChar (Text, u',');
    AddHex (Text, Node[36]);
    AddChar (Text, u')');
  } else if ((Type == MEDIA_DEVICE_PATH) && (SubType == MEDIA_HARDDRIVE_DP)) {
    AddHardDrive (Text, Node, Length);
  } else if ((Type == MEDIA_DEVICE_PATH) && (SubType == MEDIA_CDROM_DP) && (Length >= 24)) {
    AddAscii (Text, "CDROM(");
    AddHex (Text, Field (Node, Length, 4, 4));
    AddChar (Text, u',');
    AddHex (Text, Field (Node, Length, 8, 8));
    AddChar (Text, u',');
    AddHex (Text, Field (Node, Length, 16, 8));
    AddChar (Text, u')');
  } else if ((Type == MEDIA_DEVICE_PATH) && (SubType == MEDIA_FILEPATH_DP)) {
    // Stops at a terminator or at the node's end, whichever comes first, so an unterminated name
    // stays inside the node. The characters are put together from bytes because the node may sit
    // at an odd address.
    for (Index = 4; Index + 1 < Length; Index += 2) {
      CHAR16  Char = (CHAR16)(Node[Index] | (Node[Index + 1] << 8));
      if (Char == 0) {
        break;
      }
      AddChar (Text, Char);
    }
  } else if ((Type == MEDIA_DEVICE_PATH) && ((SubType == MEDIA_PIWG_FW_FILE_DP) || (SubType == MEDIA_PIWG_FW_VOL_DP)) &&
             (Length >= 20)) {
    AddAscii (Text, SubType == MEDIA_PIWG_FW_FILE_DP ? "FvFile(" : "Fv(");
    AddGuid (Text, Node + 4);
    AddChar (Text, u')');
  } else if ((Type == MEDIA_DEVICE_PATH) && (SubType == MEDIA_RELATIVE_OFFSET_RANGE_DP) && (Length >= 24)) {
    AddAscii (Text, "Offset(");
    // Bytes 4 to 7 are reserved in this node, so the two offsets start at 8 and 16.
    AddHex (Text, Field (Node, Length, 8, 8));
    AddChar (Text, u',');
    AddHex (Text, Field (Node, Length, 16, 8));
    AddChar (Text, u')');
  } else {
    AddGeneric (Text, Node, Length);
  }
}

// Looked up afresh on each call, so a protocol installed later is picked up by the next
// conversion. NULL, also when there are no boot services, sends the caller to the built-in writer.
STATIC
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *
ToTextProtocol (
  VOID
  )
{
  VOID  *Protocol = NULL;
  if ((gBS == NULL) || EFI_ERROR (gBS->LocateProtocol (&gEfiDevicePathToTextProtocolGuid, NULL, &Protocol))) {
    return NULL;
  }
  return (EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *)Protocol;
}

// An installed protocol takes precedence, and the two flags matter only to it: the built-in writer
// ignores them. The returned string is pool memory that the caller frees.
CHAR16 *
ConvertDeviceNodeToText (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DeviceNode,
  IN BOOLEAN                         DisplayOnly,
  IN BOOLEAN                         AllowShortcuts
  )
{
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL  *Protocol = ToTextProtocol ();
  TEXT                              Text      = { NULL, 0, 0, FALSE };
  UINTN                             Length;

  if (DeviceNode == NULL) {
    return NULL;
  }
  if (Protocol != NULL) {
    return Protocol->ConvertDeviceNodeToText (DeviceNode, DisplayOnly, AllowShortcuts);
  }
  Length = DevicePathNodeLength (DeviceNode);
  if (Length < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
    return NULL;
  }
  AddNode (&Text, (CONST UINT8 *)DeviceNode, Length);
  AddChar (&Text, 0);      // an empty file-path node still gives a string
  if (Text.Failed) {
    FreePool (Text.Buffer);
    return NULL;
  }
  return Text.Buffer;
}

CHAR16 *
ConvertDevicePathToText (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN BOOLEAN                         DisplayOnly,
  IN BOOLEAN                         AllowShortcuts
  )
{
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL  *Protocol = ToTextProtocol ();
  TEXT                              Text      = { NULL, 0, 0, FALSE };
  CONST UINT8                       *Node     = (CONST UINT8 *)DevicePath;
  UINTN                             Size;
  UINTN                             Offset    = 0;
  BOOLEAN                           First     = TRUE;

  if (DevicePath == NULL) {
    return NULL;
  }
  if (Protocol != NULL) {
    return Protocol->ConvertDevicePathToText (DevicePath, DisplayOnly, AllowShortcuts);
  }
  Size = GetDevicePathSize (DevicePath);
  // The loop below takes node lengths as they stand, so it relies on these tests: a zero length
  // would never end it and a long one would leave the path.
  if ((Size == 0) || !IsDevicePathValid (DevicePath, Size)) {
    return NULL;
  }
  // Forces the first allocation, so a path of just an end node gives an empty string and not NULL.
  // Resetting Length lets the first real character overwrite this terminator.
  AddChar (&Text, 0);
  Text.Length = 0;
  // Stops at the final end node, which fills the last 4 bytes and has no text. In a 22-byte path
  // the loop handles offsets below 18.
  while (Offset + sizeof (EFI_DEVICE_PATH_PROTOCOL) < Size) {
    UINTN  Length = DevicePathNodeLength (Node + Offset);
    if ((Node[Offset] == END_DEVICE_PATH_TYPE) && (Node[Offset + 1] == END_INSTANCE_DEVICE_PATH_SUBTYPE)) {
      AddChar (&Text, u',');
      // The next node opens a new instance and follows the comma directly, without a '/' before
      // it.
      First = TRUE;
    } else {
      if (!First) {
        AddChar (&Text, u'/');
      }
      AddNode (&Text, Node + Offset, Length);
      First = FALSE;
    }
    Offset += Length;
  }
  if (Text.Failed) {
    FreePool (Text.Buffer);
    return NULL;
  }
  return Text.Buffer;
}

//
// Text to device path.
//
#define MAX_ARGS  8

// The arguments of one node as spans into the caller's text: nothing is copied and the spans are
// not terminated, so Length must be honoured. Entries at or above Count are not initialised, which
// is why readers test Count first.
typedef struct {
  CONST CHAR16  *Start[MAX_ARGS];
  UINTN         Length[MAX_ARGS];
  UINTN         Count;
} ARGS;

STATIC
BOOLEAN
SameWord (
  IN CONST CHAR16  *Text,
  IN UINTN         Length,
  IN CONST CHAR8   *Word
  )
{
  UINTN  Index;
  for (Index = 0; Index < Length; Index++) {
    // Testing for the end of Word first keeps the index inside it when Text is longer. The match
    // is case-sensitive.
    if ((Word[Index] == '\0') || ((CHAR16)Word[Index] != Text[Index])) {
      return FALSE;
    }
  }
  // Rejects a Text that is just the beginning of Word: "Fv" matches "Fv" but not "FvFile", where
  // Word[2] is 'F'.
  return Word[Length] == '\0';
}

STATIC
INTN
HexValue (
  IN CHAR16  Char
  )
{
  if ((Char >= u'0') && (Char <= u'9')) return Char - u'0';
  if ((Char >= u'a') && (Char <= u'f')) return Char - u'a' + 10;
  if ((Char >= u'A') && (Char <= u'F')) return Char - u'A' + 10;
  return -1;
}

// "0x1F" (hex) or "31" (decimal); FALSE when not a number.
STATIC
BOOLEAN
ParseNumber (
  IN CONST CHAR16  *Text,
  IN UINTN         Length,
  OUT UINT64       *Value
  )
{
  UINTN  Index = 0;
  // "0x" alone has Length 2 and is not taken as hex; it then fails as decimal at the 'x'.
  BOOLEAN  Hex = (Length > 2) && (Text[0] == u'0') && ((Text[1] == u'x') || (Text[1] == u'X'));
  *Value = 0;
  if (Hex) {
    Index = 2;
  }
  if (Index == Length) {
    return FALSE;
  }
  for (; Index < Length; Index++) {
    INTN  Digit = Hex ? HexValue (Text[Index]) : (((Text[Index] >= u'0') && (Text[Index] <= u'9')) ? Text[Index] - u'0' : -1);
    // Checked before the next digit is added: with the value at most 0x0FFFFFFFFFFFFFFF,
    // multiplying by 16 and adding 15 still fits in 64 bits, and so does the decimal step.
    if ((Digit < 0) || (*Value > (0xFFFFFFFFFFFFFFFFULL >> 4))) {
      return FALSE;
    }
    *Value = *Value * (Hex ? 16 : 10) + (UINT64)Digit;
  }
  return TRUE;
}

// Hex digits to bytes in text order; FALSE on an odd count or more than Max bytes.
STATIC
BOOLEAN
ParseBytes (
  IN CONST CHAR16  *Text,
  IN UINTN         Length,
  OUT UINT8        *Bytes,
  IN UINTN         Max
  )
{
  UINTN  Index;
  if ((Length % 2 != 0) || (Length / 2 > Max)) {
    return FALSE;
  }
  for (Index = 0; Index < Length; Index += 2) {
    // Two characters make one byte, high half first: "1F2a" gives 1F 2A. A bad digit later in the
    // text leaves the bytes before it already written.
    INTN  High = HexValue (Text[Index]), Low = HexValue (Text[Index + 1]);
    if ((High < 0) || (Low < 0)) {
      return FALSE;
    }
    Bytes[Index / 2] = (UINT8)((High << 4) | Low);
  }
  return TRUE;
}

STATIC
BOOLEAN
ParseGuid (
  IN CONST CHAR16  *Text,
  IN UINTN         Length,
  OUT EFI_GUID     *Guid
  )
{
  UINT8   Raw[16];
  // The length is tested first, so the dash positions are known to lie inside the text. With the
  // dashes fixed, ParseBytes gets spans of 8, 4, 4, 4 and 12 digits.
  if ((Length != 36) || (Text[8] != u'-') || (Text[13] != u'-') || (Text[18] != u'-') || (Text[23] != u'-')) {
    return FALSE;
  }
  UINT8  Data1[4], Data2[2], Data3[2];
  if (!ParseBytes (Text, 8, Data1, 4) || !ParseBytes (Text + 9, 4, Data2, 2) || !ParseBytes (Text + 14, 4, Data3, 2) ||
      !ParseBytes (Text + 19, 4, Raw, 2) || !ParseBytes (Text + 24, 12, Raw + 2, 6)) {
    return FALSE;
  }
  // ParseBytes keeps text order, highest byte first, so the integer fields are put together by
  // shifting: "c12a7328" becomes 0xC12A7328. Data4 is a plain byte array and is copied unchanged.
  Guid->Data1 = ((UINT32)Data1[0] << 24) | ((UINT32)Data1[1] << 16) | ((UINT32)Data1[2] << 8) | Data1[3];
  Guid->Data2 = (UINT16)((Data2[0] << 8) | Data2[1]);
  Guid->Data3 = (UINT16)((Data3[0] << 8) | Data3[1]);
  CopyMem (Guid->Data4, Raw, 8);
  return TRUE;
}

// A missing argument and a malformed one both give FALSE, so a branch in NodeFromText can chain
// its conditions and fail as a whole.
STATIC
BOOLEAN
Number (
  IN CONST ARGS  *Args,
  IN UINTN       Index,
  OUT UINT64     *Value
  )
{
  return (Index < Args->Count) && ParseNumber (Args->Start[Index], Args->Length[Index], Value);
}

// A node from "Name(args)"; NULL when the name or an argument is not understood.
STATIC
EFI_DEVICE_PATH_PROTOCOL *
NodeFromText (
  IN CONST CHAR16  *Name,
  IN UINTN         NameLength,
  IN CONST ARGS    *Args
  )
{
  UINT8                     Body[64];
  UINT64                    A = 0, B = 0, C = 0;
  UINT8                     Type = 0, SubType = 0;
  UINTN                     Size = 0;
  EFI_GUID                  Guid;
  EFI_DEVICE_PATH_PROTOCOL  *Node;

  // Body holds the node without its 4-byte header, so its offsets are 4 below those used by the
  // Add functions. Clearing it supplies reserved bytes and padding that the branches below do not
  // write.
  ZeroMem (Body, sizeof (Body));
  if ((SameWord (Name, NameLength, "PciRoot") || SameWord (Name, NameLength, "PcieRoot")) && Number (Args, 0, &A)) {
    UINT32  Hid = EISA_PNP_ID (SameWord (Name, NameLength, "PciRoot") ? 0x0A03 : 0x0A08);
    CopyMem (Body, &Hid, 4);
    // Copies the low 4 bytes of the 64-bit number, as the CPU is little-endian; the other branches
    // narrow their numbers in the same way.
    CopyMem (Body + 4, &A, 4);
    Type = ACPI_DEVICE_PATH, SubType = ACPI_DP, Size = 8;
  } else if (SameWord (Name, NameLength, "Pci") && Number (Args, 0, &A) && Number (Args, 1, &B)) {
    // Swapped on purpose, as in AddNode: "Pci(0x1f,0x2)" stores function 2 first and device 0x1F
    // second.
    Body[0] = (UINT8)B, Body[1] = (UINT8)A;
    Type = HARDWARE_DEVICE_PATH, SubType = HW_PCI_DP, Size = 2;
  } else if (SameWord (Name, NameLength, "Ctrl") && Number (Args, 0, &A)) {
    CopyMem (Body, &A, 4);
    Type = HARDWARE_DEVICE_PATH, SubType = HW_CONTROLLER_DP, Size = 4;
  } else if (SameWord (Name, NameLength, "Sata") && Number (Args, 0, &A) && Number (Args, 1, &B) && Number (Args, 2, &C)) {
    CopyMem (Body, &A, 2), CopyMem (Body + 2, &B, 2), CopyMem (Body + 4, &C, 2);
    Type = MESSAGING_DEVICE_PATH, SubType = MSG_SATA_DP, Size = 6;
  } else if (SameWord (Name, NameLength, "USB") && Number (Args, 0, &A) && Number (Args, 1, &B)) {
    Body[0] = (UINT8)A, Body[1] = (UINT8)B;
    Type = MESSAGING_DEVICE_PATH, SubType = MSG_USB_DP, Size = 2;
  } else if (SameWord (Name, NameLength, "NVMe") && (Args->Count == 2) && Number (Args, 0, &A) && (Args->Length[1] == 23)) {
    CopyMem (Body, &A, 4);
    for (UINTN Index = 0; Index < 8; Index++) {
      // The EUI-64 is written most significant byte first.
      if (((Index < 7) && (Args->Start[1][Index * 3 + 2] != u'-')) ||
          !ParseBytes (Args->Start[1] + Index * 3, 2, Body + 4 + 7 - Index, 1)) {
        return NULL;
      }
    }
    Type = MESSAGING_DEVICE_PATH, SubType = MSG_NVME_NAMESPACE_DP, Size = 12;
  } else if (SameWord (Name, NameLength, "MAC") && (Args->Count >= 1) &&
             ParseBytes (Args->Start[0], Args->Length[0], Body, 32) && ((Args->Count < 2) || Number (Args, 1, &A))) {
    // The interface type follows the full 32-byte address field, even for a 6-byte address, whose
    // remaining bytes stay zero. Without a second argument A is still 0.
    Body[32] = (UINT8)A;
    Type = MESSAGING_DEVICE_PATH, SubType = MSG_MAC_ADDR_DP, Size = 33;
  } else if (SameWord (Name, NameLength, "HD") && (Args->Count == 5) && Number (Args, 0, &A) && Number (Args, 3, &B) &&
             Number (Args, 4, &C)) {
    // The arguments are partition number, signature type, signature, start and size. Start and
    // size are the fourth and fifth in the text but come before the signature in the node.
    CopyMem (Body, &A, 4), CopyMem (Body + 4, &B, 8), CopyMem (Body + 12, &C, 8);
    UINT64  Signature;
    if (SameWord (Args->Start[1], Args->Length[1], "GPT") && ParseGuid (Args->Start[2], Args->Length[2], &Guid)) {
      CopyMem (Body + 20, &Guid, 16);
      Body[36] = MBR_TYPE_EFI_PARTITION_TABLE_HEADER, Body[37] = SIGNATURE_TYPE_GUID;
    } else if (SameWord (Args->Start[1], Args->Length[1], "MBR") && Number (Args, 2, &Signature)) {
      // Fills 4 of the 16 signature bytes; the rest stay zero from the ZeroMem.
      CopyMem (Body + 20, &Signature, 4);
      Body[36] = MBR_TYPE_PCAT, Body[37] = SIGNATURE_TYPE_MBR;
    } else {
      return NULL;
    }
    Type = MEDIA_DEVICE_PATH, SubType = MEDIA_HARDDRIVE_DP, Size = 38;
  } else if ((SameWord (Name, NameLength, "VenHw") || SameWord (Name, NameLength, "VenMsg") ||
              SameWord (Name, NameLength, "VenMedia")) && (Args->Count >= 1) &&
             ParseGuid (Args->Start[0], Args->Length[0], &Guid)) {
    CopyMem (Body, &Guid, 16);
    Size = 16;
    // The GUID takes 16 of the 64 bytes in Body, so up to 48 bytes of vendor data fit; more makes
    // ParseBytes fail and the node is refused.
    if ((Args->Count >= 2) && !ParseBytes (Args->Start[1], Args->Length[1], Body + 16, sizeof (Body) - 16)) {
      return NULL;
    }
    Size += (Args->Count >= 2) ? Args->Length[1] / 2 : 0;
    Type    = SameWord (Name, NameLength, "VenHw") ? HARDWARE_DEVICE_PATH
            : SameWord (Name, NameLength, "VenMsg") ? MESSAGING_DEVICE_PATH : MEDIA_DEVICE_PATH;
    SubType = (Type == MEDIA_DEVICE_PATH) ? MEDIA_VENDOR_DP : (Type == MESSAGING_DEVICE_PATH) ? MSG_VENDOR_DP : HW_VENDOR_DP;
  } else if ((SameWord (Name, NameLength, "FvFile") || SameWord (Name, NameLength, "Fv")) && (Args->Count == 1) &&
             ParseGuid (Args->Start[0], Args->Length[0], &Guid)) {
    CopyMem (Body, &Guid, 16);
    Type = MEDIA_DEVICE_PATH, Size = 16;
    SubType = SameWord (Name, NameLength, "FvFile") ? MEDIA_PIWG_FW_FILE_DP : MEDIA_PIWG_FW_VOL_DP;
  } else if (SameWord (Name, NameLength, "Offset") && Number (Args, 0, &A) && Number (Args, 1, &B)) {
    // Starts at Body + 4 to leave the reserved field zero; the node totals 24 bytes, the minimum
    // that AddNode asks for.
    CopyMem (Body + 4, &A, 8), CopyMem (Body + 12, &B, 8);
    Type = MEDIA_DEVICE_PATH, SubType = MEDIA_RELATIVE_OFFSET_RANGE_DP, Size = 20;
  } else if (SameWord (Name, NameLength, "Path") && Number (Args, 0, &A) && Number (Args, 1, &B) &&
             ((Args->Count < 3) || ParseBytes (Args->Start[2], Args->Length[2], Body, sizeof (Body)))) {
    Type = (UINT8)A, SubType = (UINT8)B, Size = (Args->Count >= 3) ? Args->Length[2] / 2 : 0;
  } else {
    return NULL;
  }
  // Size is at most the 64 bytes of Body, so the sum fits the 16-bit length field.
  Node = CreateDeviceNode (Type, SubType, (UINT16)(sizeof (EFI_DEVICE_PATH_PROTOCOL) + Size));
  if (Node != NULL) {
    CopyMem ((UINT8 *)Node + sizeof (EFI_DEVICE_PATH_PROTOCOL), Body, Size);
  }
  return Node;
}

// A file-path node holding Length characters of Text.
STATIC
EFI_DEVICE_PATH_PROTOCOL *
FileNodeFromText (
  IN CONST CHAR16  *Text,
  IN UINTN         Length
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  // A node's length is a 16-bit field. The longest name is 32764 characters: 32765 units with the
  // terminator take 65530 bytes, and the header makes 65534.
  if ((Length + 1) * sizeof (CHAR16) + sizeof (EFI_DEVICE_PATH_PROTOCOL) > 0xFFFF) {
    return NULL;
  }
  Node = CreateDeviceNode (MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP,
                           (UINT16)(sizeof (EFI_DEVICE_PATH_PROTOCOL) + (Length + 1) * sizeof (CHAR16)));
  if (Node != NULL) {
    CopyMem ((UINT8 *)Node + sizeof (EFI_DEVICE_PATH_PROTOCOL), Text, Length * sizeof (CHAR16));
    ZeroMem ((UINT8 *)Node + sizeof (EFI_DEVICE_PATH_PROTOCOL) + Length * sizeof (CHAR16), sizeof (CHAR16));
  }
  return Node;
}

// One node's text [Text, Text + Length): "Name(a,b)" or a file path.
STATIC
EFI_DEVICE_PATH_PROTOCOL *
NodeFromSpan (
  IN CONST CHAR16  *Text,
  IN UINTN         Length
  )
{
  UINTN  Open = 0;
  ARGS   Args;
  while ((Open < Length) && (((Text[Open] >= u'A') && (Text[Open] <= u'Z')) || ((Text[Open] >= u'a') && (Text[Open] <= u'z')))) {
    Open++;
  }
  // Text that is not letters followed by a parenthesised list is taken as a file path, so
  // "\EFI\BOOT" goes this way at once with Open = 0. Text that has the form but an unknown name
  // gives NULL from NodeFromText and is not retried as a file.
  if ((Open == 0) || (Open >= Length) || (Text[Open] != u'(') || (Text[Length - 1] != u')')) {
    return FileNodeFromText (Text, Length);
  }
  Args.Count = 0;
  UINTN  Start = Open + 1;
  for (UINTN Index = Start; Index < Length; Index++) {
    // The closing parenthesis at Length - 1 ends the last argument just as a comma ends the
    // others. In "Pci(0x1f,0x0)" Start is 4; the comma at 8 gives length 4, and the parenthesis at
    // 12 gives length 3.
    if ((Text[Index] == u',') || (Index == Length - 1)) {
      if (Args.Count == MAX_ARGS) {
        return NULL;
      }
      Args.Start[Args.Count]  = Text + Start;
      Args.Length[Args.Count] = Index - Start;
      Args.Count++;
      Start = Index + 1;
    }
  }
  // "Name()" yields one empty span from the loop, which means no arguments at all.
  if ((Args.Count == 1) && (Args.Length[0] == 0)) {
    Args.Count = 0;
  }
  return NodeFromText (Text, Open, &Args);
}

EFI_DEVICE_PATH_PROTOCOL *
ConvertTextToDevicePath (
  IN CONST CHAR16  *TextDevicePath
  )
{
  VOID                      *Protocol = NULL;
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  UINTN                     Start = 0;
  UINTN                     Index;
  UINTN                     Depth = 0;

  if (TextDevicePath == NULL) {
    return NULL;
  }
  if ((gBS != NULL) && !EFI_ERROR (gBS->LocateProtocol (&gEfiDevicePathFromTextProtocolGuid, NULL, &Protocol))) {
    return ((EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *)Protocol)->ConvertTextToDevicePath (TextDevicePath);
  }
  // Begins with a path of just an end node, so empty text gives a valid empty path. The loop then
  // rebuilds the path with one more node at a time.
  Path = AppendDevicePath (NULL, NULL);
  for (Index = 0; (Path != NULL); Index++) {
    CHAR16  Char = TextDevicePath[Index];
    if (Char == u'(') {
      Depth++;
    } else if ((Char == u')') && (Depth > 0)) {
      Depth--;
    }
    // '/' separates nodes outside parentheses; a file path after a media node keeps its '\'.
    if ((Char == 0) || ((Char == u'/') && (Depth == 0))) {
      // Empty spans are skipped, so a leading, trailing or doubled '/' adds no node. In
      // "PciRoot(0x0)/Pci(0x1f,0x2)" the '/' at index 12 ends a span of 12 characters and the next
      // one starts at 13.
      if (Index > Start) {
        EFI_DEVICE_PATH_PROTOCOL  *Node = NodeFromSpan (TextDevicePath + Start, Index - Start);
        EFI_DEVICE_PATH_PROTOCOL  *Longer = (Node == NULL) ? NULL : AppendDevicePathNode (Path, Node);
        if (Node != NULL) {
          FreePool (Node);
        }
        // AppendDevicePathNode copied both inputs, so the node and the shorter path are freed
        // here. If the node was not understood or memory ran out, Longer is NULL, which ends the
        // loop and makes the whole conversion return NULL.
        FreePool (Path);
        Path = Longer;
      }
      Start = Index + 1;
      if (Char == 0) {
        break;
      }
    }
  }
  return Path;
}
