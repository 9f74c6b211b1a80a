/** @file  USB 2.0 standard requests and descriptors (USB 2.0 chapter 9), byte-packed as on the wire. **/
#pragma once
#include "../UefiBaseType.h"

// Descriptor types.
#define USB_DESC_TYPE_DEVICE     0x01
#define USB_DESC_TYPE_CONFIG     0x02
#define USB_DESC_TYPE_STRING     0x03
#define USB_DESC_TYPE_INTERFACE  0x04
#define USB_DESC_TYPE_ENDPOINT   0x05
// 0x21 and 0x22 have bits 6:5 set to 1, the class range, so these two descriptors belong to the
// HID class and not to chapter 9.
#define USB_DESC_TYPE_HID        0x21
#define USB_DESC_TYPE_REPORT     0x22

// Standard requests.
#define USB_REQ_GET_STATUS         0x00
#define USB_REQ_CLEAR_FEATURE      0x01
#define USB_REQ_SET_FEATURE        0x03
#define USB_REQ_SET_ADDRESS        0x05
#define USB_REQ_GET_DESCRIPTOR     0x06
#define USB_REQ_SET_DESCRIPTOR     0x07
#define USB_REQ_GET_CONFIG         0x08
#define USB_REQ_SET_CONFIG         0x09
#define USB_REQ_GET_INTERFACE      0x0A
#define USB_REQ_SET_INTERFACE      0x0B
#define USB_REQ_SYNCH_FRAME        0x0C

// Request type: direction, type and recipient bits.
#define USB_ENDPOINT_DIR_IN         0x80
// A request-type byte is the OR of one direction, one type and one recipient. A class request that
// reads from an interface is 0x80 | 0x20 | 0x01 = 0xA1; leaving out the direction bit means host
// to device.
#define USB_REQ_TYPE_STANDARD       (0x00 << 5)
#define USB_REQ_TYPE_CLASS          (0x01 << 5)
#define USB_REQ_TYPE_VENDOR         (0x02 << 5)
#define USB_TARGET_DEVICE           0x00
#define USB_TARGET_INTERFACE        0x01
#define USB_TARGET_ENDPOINT         0x02
#define USB_TARGET_OTHER            0x03

// Device and interface classes.
#define USB_CLASS_AUDIO      0x01
#define USB_CLASS_CDCCONTROL 0x02
#define USB_CLASS_HID        0x03
#define USB_CLASS_PRINTER    0x07
#define USB_CLASS_MASS_STORAGE 0x08
#define USB_CLASS_HUB        0x09
#define USB_CLASS_CDCDATA    0x0A
#define USB_CLASS_SMART_CARD 0x0B
#define USB_CLASS_VIDEO      0x0E
#define USB_CLASS_DIAGNOSTIC 0xDC
#define USB_CLASS_WIRELESS   0xE0
#define USB_CLASS_VENDOR     0xFF

// Mass-storage subclasses and protocols.
#define USB_MASS_STORE_RBC      0x01
#define USB_MASS_STORE_8020I    0x02
#define USB_MASS_STORE_QIC      0x03
#define USB_MASS_STORE_UFI      0x04
#define USB_MASS_STORE_8070I    0x05
#define USB_MASS_STORE_SCSI     0x06
// Protocol values start here and may repeat a subclass value: 0x01 is RBC as a subclass but CBI1
// as a protocol, so the two groups must be compared with different descriptor fields.
#define USB_MASS_STORE_CBI0     0x00
#define USB_MASS_STORE_CBI1     0x01
#define USB_MASS_STORE_BOT      0x50

// Endpoint attributes (transfer type in bits 1:0).
#define USB_ENDPOINT_CONTROL    0x00
#define USB_ENDPOINT_ISO        0x01
#define USB_ENDPOINT_BULK       0x02
#define USB_ENDPOINT_INTERRUPT  0x03
// Mask the attributes before comparing, because isochronous endpoints use higher bits too: 0x05 &
// 0x03 = 0x01, isochronous.
#define USB_ENDPOINT_TYPE_MASK  0x03

#pragma pack(push, 1)

typedef struct {
  UINT8   RequestType;
  UINT8   Request;
  // The meaning depends on Request. For GET_DESCRIPTOR the high byte is the descriptor type and
  // the low byte its index, so configuration 0 is 0x0200.
  UINT16  Value;
  UINT16  Index;
  // Upper limit of the data stage in bytes; a device may return less, and 0 means there is no data
  // stage.
  UINT16  Length;
} USB_DEVICE_REQUEST;

typedef struct {
  UINT8   Length;
  UINT8   DescriptorType;
  UINT16  BcdUSB;
  // Zero here leaves the class to each interface descriptor.
  UINT8   DeviceClass;
  UINT8   DeviceSubClass;
  UINT8   DeviceProtocol;
  UINT8   MaxPacketSize0;
  UINT16  IdVendor;
  UINT16  IdProduct;
  UINT16  BcdDevice;
  // The three Str fields are string descriptor indexes, with 0 meaning no string.
  UINT8   StrManufacturer;
  UINT8   StrProduct;
  UINT8   StrSerialNumber;
  UINT8   NumConfigurations;
} USB_DEVICE_DESCRIPTOR;

typedef struct {
  UINT8   Length;
  UINT8   DescriptorType;
  // Counts this descriptor plus the interface, endpoint and class descriptors returned behind it,
  // so a reader can fetch 9 bytes first and then ask for the full length.
  UINT16  TotalLength;
  UINT8   NumInterfaces;
  // The number to pass to SET_CONFIG, which need not equal the index used to fetch the descriptor.
  UINT8   ConfigurationValue;
  UINT8   Configuration;
  UINT8   Attributes;
  UINT8   MaxPower;
} USB_CONFIG_DESCRIPTOR;

typedef struct {
  UINT8  Length;
  UINT8  DescriptorType;
  UINT8  InterfaceNumber;
  UINT8  AlternateSetting;
  // Endpoint 0 is not counted.
  UINT8  NumEndpoints;
  UINT8  InterfaceClass;
  UINT8  InterfaceSubClass;
  UINT8  InterfaceProtocol;
  UINT8  Interface;
} USB_INTERFACE_DESCRIPTOR;

typedef struct {
  UINT8   Length;
  UINT8   DescriptorType;
  // Bit 7 is the direction and bits 3:0 the number: 0x81 is IN endpoint 1.
  UINT8   EndpointAddress;
  UINT8   Attributes;
  UINT16  MaxPacketSize;
  UINT8   Interval;
} USB_ENDPOINT_DESCRIPTOR;

// Length covers the header and the UTF-16 text, which is not NUL-terminated.
typedef struct {
  UINT8   Length;
  UINT8   DescriptorType;
  // First element of a variable-length text. The character count is (Length - 2) / 2, so a Length
  // of 10 holds 4 characters.
  CHAR16  String[1];
} EFI_USB_STRING_DESCRIPTOR;

#pragma pack(pop)

// These sizes hold because of the packing: with natural alignment the configuration descriptor
// would grow from 9 to 10 bytes and the endpoint descriptor from 7 to 8.
static_assert (sizeof (USB_DEVICE_REQUEST) == 8, "USB request");
static_assert (sizeof (USB_DEVICE_DESCRIPTOR) == 18, "USB device descriptor");
static_assert (OFFSET_OF (USB_DEVICE_DESCRIPTOR, IdVendor) == 8, "USB device descriptor idVendor");
static_assert (OFFSET_OF (USB_DEVICE_DESCRIPTOR, NumConfigurations) == 17, "USB device descriptor configs");
static_assert (sizeof (USB_CONFIG_DESCRIPTOR) == 9, "USB config descriptor");
static_assert (sizeof (USB_INTERFACE_DESCRIPTOR) == 9, "USB interface descriptor");
static_assert (sizeof (USB_ENDPOINT_DESCRIPTOR) == 7, "USB endpoint descriptor");
static_assert (OFFSET_OF (USB_ENDPOINT_DESCRIPTOR, MaxPacketSize) == 4, "USB endpoint wMaxPacketSize");
static_assert (OFFSET_OF (EFI_USB_STRING_DESCRIPTOR, String) == 2, "USB string descriptor text");
