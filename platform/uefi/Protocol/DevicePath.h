/** @file  Device path protocol: the generic node header and every node type the modules build or parse.
           Nodes are byte-packed and may sit at any address in a path, so read multi-byte fields of a
           node taken from outside input through memcpy, not through a typed pointer. **/
#pragma once
#include "../UefiBaseType.h"

// Describes how firmware spells out where a device is: a run of variable-length nodes, each
// opening with the same four-byte header. A reader picks the structure from Type and SubType, then
// steps by Length to the next node until it meets the end node. The structures are templates laid
// over those bytes, so they are declared with packing 1 and the assertions at the bottom check the
// result. A writer counts any trailing data in Length and closes the path with an end node.
inline constexpr EFI_GUID gEfiDevicePathProtocolGuid = {
  0x09576e91, 0x6d3f, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b }
};

#pragma pack(push, 1)

// Length is little-endian and counts the whole node, header included.
struct EFI_DEVICE_PATH_PROTOCOL {
  // Chooses the family, and SubType has a meaning only within it: 0x01 is PCI under hardware but
  // ATAPI under messaging.
  UINT8  Type;
  UINT8  SubType;
  // Two bytes instead of a UINT16, so the header needs no alignment. The value is Length[0] |
  // Length[1] << 8, so bytes 2A 00 mean 42. Reject anything below 4 before stepping: 0 would keep
  // a walk on the same node for good.
  UINT8  Length[2];
};
typedef struct EFI_DEVICE_PATH_PROTOCOL EFI_DEVICE_PATH_PROTOCOL;
typedef EFI_DEVICE_PATH_PROTOCOL EFI_DEVICE_PATH;

// ---- Hardware ----
#define HARDWARE_DEVICE_PATH  0x01
#define HW_PCI_DP             0x01
#define HW_PCCARD_DP          0x02
#define HW_MEMMAP_DP          0x03
#define HW_VENDOR_DP          0x04
#define HW_CONTROLLER_DP      0x05
#define HW_BMC_DP             0x06

// Function comes before Device, the reverse of the usual notation: device 1F, function 2 is stored
// as 02 1F. The bus number is not stored, because it follows from the nodes before this one.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT8                     Function;
  UINT8                     Device;
} PCI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  // Takes EFI_MEMORY_TYPE values.
  UINT32                    MemoryType;
  EFI_PHYSICAL_ADDRESS      StartingAddress;
  EFI_PHYSICAL_ADDRESS      EndingAddress;
} MEMMAP_DEVICE_PATH;

// Vendor node of the hardware, messaging and media types alike; vendor data may follow the GUID.
typedef struct {
  // Anything past the 20 fixed bytes is vendor data, and Guid says how to read it.
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_GUID                  Guid;
} VENDOR_DEVICE_PATH;

// ControllerNumber tells apart controllers that share the same parent.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    ControllerNumber;
} CONTROLLER_DEVICE_PATH;

// ---- ACPI ----
#define ACPI_DEVICE_PATH  0x02
#define ACPI_DP           0x01
#define ACPI_EXTENDED_DP  0x02
#define ACPI_ADR_DP       0x03

// HID is a compressed EISA id, and UID separates devices that share it. The first PCI root bridge
// is commonly HID EISA_PNP_ID (0x0A03) with UID 0.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    HID;
  UINT32                    UID;
} ACPI_HID_DEVICE_PATH;

// Followed by three NUL-terminated ASCII strings: HIDSTR, UIDSTR, CIDSTR (each at least the NUL).
typedef struct {
  // Even with all three strings empty the node is 16 + 3 = 19 bytes long. An empty string means
  // that the numeric field of the same name applies.
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    HID;
  UINT32                    UID;
  UINT32                    CID;
} ACPI_EXTENDED_HID_DEVICE_PATH;

// Further 32-bit ADR values may follow the first, so a Length of 12 holds (12 - 4) / 4 = 2 of
// them.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    ADR;
} ACPI_ADR_DEVICE_PATH;

// Compressed EISA id: the "PNP" vendor prefix in the low word, the product number in the high word.
#define PNP_EISA_ID_CONST         0x41D0
// Num is widened to 32 bits before the shift: EISA_ID (0x41D0, 0x0A03) gives 0x0A0341D0.
#define EISA_ID(Name, Num)        ((UINT32)((Name) | ((UINT32)(Num) << 16)))
#define EISA_PNP_ID(PNPId)        (EISA_ID (PNP_EISA_ID_CONST, (PNPId)))
#define EFI_PNP_ID(PNPId)         (EISA_ID (PNP_EISA_ID_CONST, (PNPId)))
// Compare Id & PNP_EISA_ID_MASK with PNP_EISA_ID_CONST first; the product number below is a PNP
// number only if they match.
#define PNP_EISA_ID_MASK          0xFFFF
// Gives 0x0A03 for 0x0A0341D0. Pass an unsigned value, since shifting a negative one would bring
// in sign bits.
#define EISA_ID_TO_NUM(Id)        ((Id) >> 16)

// ---- Messaging ----
#define MESSAGING_DEVICE_PATH        0x03
// Some subtypes in this list, UART and VLAN among them, have a number but no structure here; a
// parser can still step over such nodes by Length.
#define MSG_ATAPI_DP                 0x01
#define MSG_SCSI_DP                  0x02
#define MSG_FIBRECHANNEL_DP          0x03
#define MSG_1394_DP                  0x04
#define MSG_USB_DP                   0x05
#define MSG_I2O_DP                   0x06
#define MSG_INFINIBAND_DP            0x09
// The vendor node has a different number in each family: 0x0A here, 0x04 under hardware and 0x03
// under media.
#define MSG_VENDOR_DP                0x0A
#define MSG_MAC_ADDR_DP              0x0B
#define MSG_IPv4_DP                  0x0C
#define MSG_IPv6_DP                  0x0D
#define MSG_UART_DP                  0x0E
#define MSG_USB_CLASS_DP             0x0F
#define MSG_USB_WWID_DP              0x10
#define MSG_DEVICE_LOGICAL_UNIT_DP   0x11
#define MSG_SATA_DP                  0x12
#define MSG_ISCSI_DP                 0x13
#define MSG_VLAN_DP                  0x14
#define MSG_FIBRECHANNELEX_DP        0x15
#define MSG_SASEX_DP                 0x16
#define MSG_NVME_NAMESPACE_DP        0x17
#define MSG_URI_DP                   0x18
#define MSG_UFS_DP                   0x19
#define MSG_SD_DP                    0x1A
#define MSG_BLUETOOTH_DP             0x1B
#define MSG_WIFI_DP                  0x1C
#define MSG_EMMC_DP                  0x1D
#define MSG_BLUETOOTH_LE_DP          0x1E
#define MSG_DNS_DP                   0x1F
#define MSG_NVDIMM_NAMESPACE_DP      0x20

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT8                     PrimarySecondary;   // 0 primary, 1 secondary
  UINT8                     SlaveMaster;        // 0 master, 1 slave
  UINT16                    Lun;
} ATAPI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT16                    Pun;
  UINT16                    Lun;
} SCSI_DEVICE_PATH;

// A device behind hubs has one such node for each hub level, so the order of the nodes traces the
// route through the ports.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT8                     ParentPortNumber;
  UINT8                     InterfaceNumber;
} USB_DEVICE_PATH;

// 0xFFFF in an id and 0xFF in a class field match any device.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  // With both ids at 0xFFFF and DeviceClass at 0x08 the node matches any USB mass-storage device.
  UINT16                    VendorId;
  UINT16                    ProductId;
  UINT8                     DeviceClass;
  UINT8                     DeviceSubClass;
  UINT8                     DeviceProtocol;
} USB_CLASS_DEVICE_PATH;

// Followed by the serial number as CHAR16s, not NUL-terminated (Length - 10 bytes).
typedef struct {
  // The fixed part is 10 bytes, so a Length of 34 leaves (34 - 10) / 2 = 12 characters. Add a
  // terminator when copying them out.
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT16                    InterfaceNumber;
  UINT16                    VendorId;
  UINT16                    ProductId;
} USB_WWID_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT8                     Lun;
} DEVICE_LOGICAL_UNIT_DEVICE_PATH;

// PortMultiplierPortNumber 0xFFFF means the device is connected straight to the HBA port.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT16                    HBAPortNumber;
  UINT16                    PortMultiplierPortNumber;
  UINT16                    Lun;
} SATA_DEVICE_PATH;
// Bit 15 of PortMultiplierPortNumber. The value 0xFFFF has it set as well, so a test with this
// mask recognises both forms.
#define SATA_HBA_DIRECT_CONNECT_FLAG  0x8000

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    NamespaceId;
  // Zero when the namespace has no EUI-64, which leaves NamespaceId to identify it.
  UINT64                    NamespaceUuid;   // IEEE EUI-64
} NVME_NAMESPACE_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  // A 32-byte field whatever the network type; an Ethernet address uses the first 6 bytes.
  EFI_MAC_ADDRESS           MacAddress;
  UINT8                     IfType;          // RFC 3232 network interface type
} MAC_ADDR_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_IPv4_ADDRESS          LocalIpAddress;
  EFI_IPv4_ADDRESS          RemoteIpAddress;
  UINT16                    LocalPort;
  UINT16                    RemotePort;
  // An IP protocol number, such as 6 for TCP or 17 for UDP.
  UINT16                    Protocol;
  BOOLEAN                   StaticIpAddress;
  // Starts at the odd offset 19. Nodes that end right before this field also occur, so check
  // Length before reading the gateway and the mask.
  EFI_IPv4_ADDRESS          GatewayIpAddress;
  EFI_IPv4_ADDRESS          SubnetMask;
} IPv4_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_IPv6_ADDRESS          LocalIpAddress;
  EFI_IPv6_ADDRESS          RemoteIpAddress;
  UINT16                    LocalPort;
  UINT16                    RemotePort;
  UINT16                    Protocol;
  UINT8                     IpAddressOrigin;  // 0 manual, 1 stateless autoconfiguration, 2 stateful
  // Counted in bits, so 64 means that the first 8 bytes of the address are the prefix.
  UINT8                     PrefixLength;
  EFI_IPv6_ADDRESS          GatewayIpAddress;
} IPv6_DEVICE_PATH;

// The URI is not NUL-terminated; it fills Length - 4 bytes and may be empty.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  // One element stands for the whole text, so sizeof is 5, not 4. Compute Length as
  // SIZE_OF_URI_DEVICE_PATH plus the characters: a 20-character URI gives 24. Bound reads by
  // Length, as no terminator marks the end.
  CHAR8                     Uri[1];
} URI_DEVICE_PATH;
#define SIZE_OF_URI_DEVICE_PATH  OFFSET_OF (URI_DEVICE_PATH, Uri)

// ---- Media ----
#define MEDIA_DEVICE_PATH               0x04
#define MEDIA_HARDDRIVE_DP              0x01
#define MEDIA_CDROM_DP                  0x02
#define MEDIA_VENDOR_DP                 0x03
#define MEDIA_FILEPATH_DP               0x04
#define MEDIA_PROTOCOL_DP               0x05
#define MEDIA_PIWG_FW_FILE_DP           0x06
#define MEDIA_PIWG_FW_VOL_DP            0x07
#define MEDIA_RELATIVE_OFFSET_RANGE_DP  0x08
#define MEDIA_RAM_DISK_DP               0x09

#define MBR_TYPE_PCAT                        0x01
#define MBR_TYPE_EFI_PARTITION_TABLE_HEADER  0x02

// SignatureType tells how much of Signature counts: nothing, the first 4 bytes, or all 16.
#define NO_DISK_SIGNATURE    0x00
#define SIGNATURE_TYPE_MBR   0x01   // Signature[0..3] holds the MBR disk signature
#define SIGNATURE_TYPE_GUID  0x02   // Signature holds the GPT unique partition GUID

// A boot option may start with this node and leave out the controller in front of it; the firmware
// then looks for a disk whose partition has the same signature and number.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  // Counts from 1; 0 stands for the whole disk.
  UINT32                    PartitionNumber;
  UINT64                    PartitionStart;   // in logical blocks
  UINT64                    PartitionSize;    // in logical blocks
  UINT8                     Signature[16];
  UINT8                     MBRType;
  UINT8                     SignatureType;
} HARDDRIVE_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  // Index into the El Torito boot catalog, where 0 is the initial entry.
  UINT32                    BootEntry;
  UINT64                    PartitionStart;
  UINT64                    PartitionSize;
} CDROM_DEVICE_PATH;

// PathName is a NUL-terminated CHAR16 string filling Length - 4 bytes.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  // One element stands for the whole string. The path \EFI has 4 characters and a NUL, so Length
  // is 4 + 5 * 2 = 14. A long path may be split over several such nodes in a row.
  CHAR16                    PathName[1];
} FILEPATH_DEVICE_PATH;
#define SIZE_OF_FILEPATH_DEVICE_PATH  OFFSET_OF (FILEPATH_DEVICE_PATH, PathName)

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_GUID                  Protocol;
} MEDIA_PROTOCOL_DEVICE_PATH;

// Names a file by GUID within a firmware volume, so it normally follows the node that names the
// volume.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_GUID                  FvFileName;
} MEDIA_FW_VOL_FILEPATH_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_GUID                  FvName;
} MEDIA_FW_VOL_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  // Takes up 4 bytes, which puts the two offsets at 8 and 16 even though packing adds no padding.
  UINT32                    Reserved;
  UINT64                    StartingOffset;
  UINT64                    EndingOffset;
} MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH;

// Addresses are split into 32-bit halves, low half first, because the node has no 8-byte alignment.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  // Element 0 is the low half: address 0x120000000 is stored as 0x20000000, then 0x1. Shift
  // element 1 as a 64-bit value when joining them.
  UINT32                    StartingAddr[2];
  UINT32                    EndingAddr[2];
  EFI_GUID                  TypeGuid;
  UINT16                    Instance;
} MEDIA_RAM_DISK_DEVICE_PATH;

// ---- BIOS boot specification ----
#define BBS_DEVICE_PATH  0x05
#define BBS_BBS_DP       0x01

#define BBS_TYPE_FLOPPY            0x01
#define BBS_TYPE_HARDDRIVE         0x02
#define BBS_TYPE_CDROM             0x03
#define BBS_TYPE_PCMCIA            0x04
#define BBS_TYPE_USB               0x05
#define BBS_TYPE_EMBEDDED_NETWORK  0x06
#define BBS_TYPE_BEV               0x80
#define BBS_TYPE_UNKNOWN           0xFF

// String is a NUL-terminated ASCII description; sizeof covers a node with an empty one.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  // Holds one of the BBS_TYPE values above.
  UINT16                    DeviceType;
  UINT16                    StatusFlag;
  // The single element already pays for the NUL, so a description of n characters makes Length 9 +
  // n: USB gives 12.
  CHAR8                     String[1];
} BBS_BBS_DEVICE_PATH;

// ---- End ----
#define END_DEVICE_PATH_TYPE              0x7F
// Closes the whole path. The instance subtype below closes one path while another follows in the
// same buffer, so code that measures or copies must go on until it meets this one.
#define END_ENTIRE_DEVICE_PATH_SUBTYPE    0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE  0x01
// The end node is a bare header, and its 4 bytes belong to the size of the path.
#define END_DEVICE_PATH_LENGTH            (sizeof (EFI_DEVICE_PATH_PROTOCOL))

#pragma pack(pop)

// Sizes here are plain sums of the fields. They hold only inside the pack region: with natural
// alignment the hard drive node, for one, would grow from 42 bytes to 48.
static_assert (sizeof (EFI_DEVICE_PATH_PROTOCOL) == 4, "device path header");
static_assert (sizeof (PCI_DEVICE_PATH) == 6, "PCI node");
static_assert (OFFSET_OF (PCI_DEVICE_PATH, Device) == 5, "PCI node Device");
static_assert (sizeof (MEMMAP_DEVICE_PATH) == 24, "memory-mapped node");
static_assert (OFFSET_OF (MEMMAP_DEVICE_PATH, StartingAddress) == 8, "memory-mapped node start");
static_assert (sizeof (VENDOR_DEVICE_PATH) == 20, "vendor node");
static_assert (sizeof (CONTROLLER_DEVICE_PATH) == 8, "controller node");
static_assert (sizeof (ACPI_HID_DEVICE_PATH) == 12, "ACPI node");
static_assert (sizeof (ACPI_EXTENDED_HID_DEVICE_PATH) == 16, "extended ACPI node");
static_assert (sizeof (ACPI_ADR_DEVICE_PATH) == 8, "ACPI _ADR node");
static_assert (sizeof (ATAPI_DEVICE_PATH) == 8, "ATAPI node");
static_assert (sizeof (SCSI_DEVICE_PATH) == 8, "SCSI node");
static_assert (sizeof (USB_DEVICE_PATH) == 6, "USB node");
// The sum is 4 + 2 + 2 + 3 = 11, an odd size, so the node after this one starts at an odd distance
// from it.
static_assert (sizeof (USB_CLASS_DEVICE_PATH) == 11, "USB class node");
static_assert (OFFSET_OF (USB_CLASS_DEVICE_PATH, DeviceClass) == 8, "USB class node class");
static_assert (sizeof (USB_WWID_DEVICE_PATH) == 10, "USB WWID node");
static_assert (sizeof (DEVICE_LOGICAL_UNIT_DEVICE_PATH) == 5, "logical unit node");
static_assert (sizeof (SATA_DEVICE_PATH) == 10, "SATA node");
static_assert (OFFSET_OF (SATA_DEVICE_PATH, Lun) == 8, "SATA node Lun");
static_assert (sizeof (NVME_NAMESPACE_DEVICE_PATH) == 16, "NVMe namespace node");
static_assert (OFFSET_OF (NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid) == 8, "NVMe namespace node EUI-64");
static_assert (sizeof (MAC_ADDR_DEVICE_PATH) == 37, "MAC node");
static_assert (OFFSET_OF (MAC_ADDR_DEVICE_PATH, IfType) == 36, "MAC node IfType");
// The sum is 4 + 4 + 4 + 2 + 2 + 2 + 1 + 4 + 4 = 27; the single BOOLEAN is what makes the later
// offsets odd.
static_assert (sizeof (IPv4_DEVICE_PATH) == 27, "IPv4 node");
static_assert (OFFSET_OF (IPv4_DEVICE_PATH, StaticIpAddress) == 18, "IPv4 node StaticIpAddress");
static_assert (OFFSET_OF (IPv4_DEVICE_PATH, GatewayIpAddress) == 19, "IPv4 node GatewayIpAddress");
static_assert (sizeof (IPv6_DEVICE_PATH) == 60, "IPv6 node");
static_assert (OFFSET_OF (IPv6_DEVICE_PATH, IpAddressOrigin) == 42, "IPv6 node IpAddressOrigin");
static_assert (OFFSET_OF (IPv6_DEVICE_PATH, GatewayIpAddress) == 44, "IPv6 node GatewayIpAddress");
// Checks the offset of the text, not sizeof, because the placeholder element does not belong to
// the fixed part.
static_assert (SIZE_OF_URI_DEVICE_PATH == 4, "URI node fixed part");
static_assert (sizeof (HARDDRIVE_DEVICE_PATH) == 42, "hard drive node");
static_assert (OFFSET_OF (HARDDRIVE_DEVICE_PATH, PartitionStart) == 8, "hard drive node start");
static_assert (OFFSET_OF (HARDDRIVE_DEVICE_PATH, Signature) == 24, "hard drive node signature");
static_assert (OFFSET_OF (HARDDRIVE_DEVICE_PATH, MBRType) == 40, "hard drive node MBRType");
static_assert (sizeof (CDROM_DEVICE_PATH) == 24, "CD-ROM node");
static_assert (SIZE_OF_FILEPATH_DEVICE_PATH == 4, "file path node fixed part");
static_assert (sizeof (MEDIA_PROTOCOL_DEVICE_PATH) == 20, "media protocol node");
static_assert (sizeof (MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20, "firmware file node");
static_assert (sizeof (MEDIA_FW_VOL_DEVICE_PATH) == 20, "firmware volume node");
static_assert (sizeof (MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH) == 24, "offset range node");
static_assert (OFFSET_OF (MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, StartingOffset) == 8, "offset range node start");
// The sum is 4 + 8 + 8 + 16 + 2 = 38, with the GUID right after the two split addresses at 20.
static_assert (sizeof (MEDIA_RAM_DISK_DEVICE_PATH) == 38, "RAM disk node");
static_assert (OFFSET_OF (MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid) == 20, "RAM disk node TypeGuid");
static_assert (sizeof (BBS_BBS_DEVICE_PATH) == 9, "BBS node with empty description");
static_assert (OFFSET_OF (BBS_BBS_DEVICE_PATH, String) == 8, "BBS node String");
