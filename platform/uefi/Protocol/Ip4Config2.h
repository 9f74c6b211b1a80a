/** @file  IPv4 configuration 2 protocol: policy, manual address, gateway and DNS of an interface. **/
#pragma once
#include "../UefiServiceTables.h"

// Declares a table that reads and writes an interface's IPv4 settings through one generic pair of
// calls. A data type value selects the setting and thereby the layout of the untyped Data buffer,
// so type, buffer and DataSize must agree. An event can be registered per data type to learn of
// changes, and is removed with the same type and event. The layout checks guard the records passed
// through Data.
inline constexpr EFI_GUID gEfiIp4Config2ProtocolGuid = {
  0x5b446ed1, 0xe30b, 0x4faa, { 0x87, 0x1a, 0x36, 0x54, 0xec, 0xa3, 0x60, 0x80 }
};

typedef enum {
  Ip4Config2DataTypeInterfaceInfo,   // EFI_IP4_CONFIG2_INTERFACE_INFO (read only)
  Ip4Config2DataTypePolicy,          // EFI_IP4_CONFIG2_POLICY
  Ip4Config2DataTypeManualAddress,   // EFI_IP4_CONFIG2_MANUAL_ADDRESS
  Ip4Config2DataTypeGateway,         // EFI_IPv4_ADDRESS array
  Ip4Config2DataTypeDnsServer,       // EFI_IPv4_ADDRESS array
  // Equals 5, the number of data types above it. It is a bound for range checks and not a setting
  // to read or write.
  Ip4Config2DataTypeMaximum
} EFI_IP4_CONFIG2_DATA_TYPE;

// Static is 0, so a zeroed policy variable means static and not DHCP.
typedef enum {
  Ip4Config2PolicyStatic,
  Ip4Config2PolicyDhcp,
  Ip4Config2PolicyMax
} EFI_IP4_CONFIG2_POLICY;

typedef struct {
  EFI_IPv4_ADDRESS  SubnetAddress;
  EFI_IPv4_ADDRESS  SubnetMask;
  EFI_IPv4_ADDRESS  GatewayAddress;
} EFI_IP4_ROUTE_TABLE;

#define EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE  32

// The interface information can be larger than this structure because the routes lie outside it.
// Size the buffer from what GetData reports, and do not expect a plain structure copy to duplicate
// the routes.
typedef struct {
  CHAR16               Name[EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE];
  UINT8                IfType;
  // Number of bytes of HwAddress in use; Ethernet uses 6 of the 32.
  UINT32               HwAddressSize;
  EFI_MAC_ADDRESS      HwAddress;
  EFI_IPv4_ADDRESS     StationAddress;
  EFI_IPv4_ADDRESS     SubnetMask;
  UINT32               RouteTableSize;
  EFI_IP4_ROUTE_TABLE  *RouteTable;
} EFI_IP4_CONFIG2_INTERFACE_INFO;

typedef struct {
  EFI_IPv4_ADDRESS  Address;
  EFI_IPv4_ADDRESS  SubnetMask;
} EFI_IP4_CONFIG2_MANUAL_ADDRESS;

static_assert (sizeof (EFI_IP4_ROUTE_TABLE) == 12, "ip4 route entry");
// Name takes 32 * 2 = 64 bytes. IfType is followed by 3 bytes of padding, so HwAddressSize falls
// at 68; the 32-byte HwAddress runs from 72 to 104.
static_assert (OFFSET_OF (EFI_IP4_CONFIG2_INTERFACE_INFO, IfType) == 64, "ip4 interface IfType");
static_assert (OFFSET_OF (EFI_IP4_CONFIG2_INTERFACE_INFO, HwAddressSize) == 68, "ip4 interface HwAddressSize");
static_assert (OFFSET_OF (EFI_IP4_CONFIG2_INTERFACE_INFO, StationAddress) == 104, "ip4 interface StationAddress");
// RouteTableSize ends at 116. A 64-bit pointer needs 8-byte alignment and moves to 120, a 32-bit
// one follows directly.
static_assert (OFFSET_OF (EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTable) == ((sizeof (VOID *) == 8) ? 120 : 116),
               "ip4 interface RouteTable");
static_assert (sizeof (EFI_IP4_CONFIG2_MANUAL_ADDRESS) == 8, "ip4 manual address");

struct EFI_IP4_CONFIG2_PROTOCOL;
typedef struct EFI_IP4_CONFIG2_PROTOCOL EFI_IP4_CONFIG2_PROTOCOL;

// Setting a manual address may return EFI_NOT_READY while the address is still being checked; the
// registered event then tells when to read the result. For gateway and DNS lists DataSize is a
// multiple of 4: two servers take 8.
typedef EFI_STATUS (EFIAPI *EFI_IP4_CONFIG2_SET_DATA) (IN EFI_IP4_CONFIG2_PROTOCOL *This,
                                                       IN EFI_IP4_CONFIG2_DATA_TYPE DataType, IN UINTN DataSize,
                                                       IN VOID *Data);
// EFI_BUFFER_TOO_SMALL gives the size needed in *DataSize.
typedef EFI_STATUS (EFIAPI *EFI_IP4_CONFIG2_GET_DATA) (IN EFI_IP4_CONFIG2_PROTOCOL *This,
                                                       IN EFI_IP4_CONFIG2_DATA_TYPE DataType, IN OUT UINTN *DataSize,
                                                       IN VOID *Data OPTIONAL);
// The caller owns Event and must unregister it before closing it.
typedef EFI_STATUS (EFIAPI *EFI_IP4_CONFIG2_REGISTER_NOTIFY) (IN EFI_IP4_CONFIG2_PROTOCOL *This,
                                                              IN EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                              IN EFI_EVENT Event);
typedef EFI_STATUS (EFIAPI *EFI_IP4_CONFIG2_UNREGISTER_NOTIFY) (IN EFI_IP4_CONFIG2_PROTOCOL *This,
                                                                IN EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                                IN EFI_EVENT Event);

struct EFI_IP4_CONFIG2_PROTOCOL {
  EFI_IP4_CONFIG2_SET_DATA           SetData;
  EFI_IP4_CONFIG2_GET_DATA           GetData;
  EFI_IP4_CONFIG2_REGISTER_NOTIFY    RegisterDataNotify;
  EFI_IP4_CONFIG2_UNREGISTER_NOTIFY  UnregisterDataNotify;
};
static_assert (OFFSET_OF (EFI_IP4_CONFIG2_PROTOCOL, GetData) == 1 * sizeof (VOID *), "ip4 config2 GetData");
static_assert (sizeof (EFI_IP4_CONFIG2_PROTOCOL) == 4 * sizeof (VOID *), "ip4 config2 size");
