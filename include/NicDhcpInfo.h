/** @file  The platform's network helpers a network recovery uses, outside this system:
           NIC_DHCP_INFO_PROTOCOL on an interface handle, WIFI_DEVICE_LOCATE_PROTOCOL, and the
           SuppressNetworkConfigBackup marker variable its network driver reads.

           GUID chosen here (no value was given for it):
             gWifiDeviceLocateProtocolGuid  9C2B5E47-3A1D-4F68-B0E9-71D4C8A26F15 **/
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gNicDhcpInfoProtocolGuid      = { 0x897FE5BE, 0x81DF, 0x4E41, { 0xA9, 0xAC, 0xE0, 0xB0, 0xB4, 0x20, 0x30, 0x28 } };
inline constexpr EFI_GUID gNetworkConfigBackupGuid      = { 0x6718CECF, 0xD788, 0x11E3, { 0xA2, 0x00, 0x78, 0xE7, 0xD1, 0xAF, 0x36, 0xD1 } };
inline constexpr EFI_GUID gWifiDeviceLocateProtocolGuid = { 0x9C2B5E47, 0x3A1D, 0x4F68, { 0xB0, 0xE9, 0x71, 0xD4, 0xC8, 0xA2, 0x6F, 0x15 } };

#define SUPPRESS_NETWORK_CONFIG_BACKUP_VARIABLE  u"SuppressNetworkConfigBackup"   // BS|RT, 1 byte = 1

typedef struct _NIC_DHCP_INFO_PROTOCOL NIC_DHCP_INFO_PROTOCOL;

// Prepares DHCP on the interface; must succeed before DHCP is configured.
typedef EFI_STATUS (EFIAPI *NIC_DHCP_INFO_BEGIN) (IN NIC_DHCP_INFO_PROTOCOL *This, OUT EFI_IPv4_ADDRESS *Address,
                                                  OUT EFI_IPv4_ADDRESS *Mask, OUT EFI_IPv4_ADDRESS *Gateway);
// The DHCP result; Info[0] non-zero: Second is valid.
typedef EFI_STATUS (EFIAPI *NIC_DHCP_INFO_RESULT) (IN NIC_DHCP_INFO_PROTOCOL *This, OUT UINT8 *Info,
                                                   OUT EFI_IPv4_ADDRESS *Address, OUT EFI_IPv4_ADDRESS *Second);
typedef EFI_STATUS (EFIAPI *NIC_DHCP_INFO_END) (IN NIC_DHCP_INFO_PROTOCOL *This);

struct _NIC_DHCP_INFO_PROTOCOL {
  NIC_DHCP_INFO_BEGIN   Begin;    // +0x00
  NIC_DHCP_INFO_RESULT  Result;   // +0x08
  NIC_DHCP_INFO_END     End;      // +0x10
};

// Member 0 succeeds when a Wi-Fi device is usable; *Out is the service's own.
typedef EFI_STATUS (EFIAPI *WIFI_DEVICE_LOCATE) (OUT VOID **Out);
typedef struct {
  WIFI_DEVICE_LOCATE  Locate;     // +0x00
} WIFI_DEVICE_LOCATE_PROTOCOL;
