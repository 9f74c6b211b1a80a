/** @file  PEI SMBus 2 PPI: SMBus transactions, address resolution (ARP) and host-notify callbacks. **/
#pragma once
#include "../PiPei.h"

// Describes the interface through which PEI code runs transactions on an SMBus controller, has
// addresses assigned to devices and registers callbacks for their notifications. A caller finds
// the PPI by this GUID, compares Identifier if there are several controllers, and passes the PPI
// itself as This. The assertions hold the layouts that both sides of the interface share.
inline constexpr EFI_GUID gEfiPeiSmbus2PpiGuid = {
  0x9ca93627, 0xb65b, 0x4324, { 0xa2, 0x02, 0xc0, 0xb4, 0x61, 0x76, 0x45, 0x43 }
};

// 7-bit slave address in the low bits of a UINTN-sized field.
typedef struct {
  // Leaves out the read/write bit: a device whose write byte on the wire is 0xA0 has address 0x50
  // here.
  UINTN  SmbusDeviceAddress : 7;
  // Fills the UINTN, 25 bits in a 32-bit build and 57 in a 64-bit one.
  UINTN  Reserved           : sizeof (UINTN) * 8 - 7;
} EFI_SMBUS_DEVICE_ADDRESS;
static_assert (sizeof (EFI_SMBUS_DEVICE_ADDRESS) == sizeof (UINTN), "SMBus device address");

typedef UINTN EFI_SMBUS_DEVICE_COMMAND;

// The order gives the values 0 to 11 that cross the interface, so a new entry in the middle would
// change the meaning of those after it.
typedef enum {
  EfiSmbusQuickRead,
  EfiSmbusQuickWrite,
  EfiSmbusReceiveByte,
  EfiSmbusSendByte,
  EfiSmbusReadByte,
  EfiSmbusWriteByte,
  EfiSmbusReadWord,
  EfiSmbusWriteWord,
  EfiSmbusReadBlock,
  EfiSmbusWriteBlock,
  // Writes a word and reads one back in a single transaction, so Buffer is both input and output;
  // the next entry does the same with blocks.
  EfiSmbusProcessCall,
  EfiSmbusBWBRProcessCall
} EFI_SMBUS_OPERATION;

// Unique device identifier of an ARP-capable device (SMBus 2.0, 128 bits).
typedef struct {
  // Members start at the low end of the identifier: DeviceCapabilities, its top byte, is last in
  // memory but first on the bus.
  UINT32  VendorSpecificId;
  UINT16  SubsystemDeviceId;
  UINT16  SubsystemVendorId;
  UINT16  Interface;
  UINT16  DeviceId;
  UINT16  VendorId;
  UINT8   VendorRevision;
  UINT8   DeviceCapabilities;
} EFI_SMBUS_UDID;
static_assert (sizeof (EFI_SMBUS_UDID) == 16, "SMBus UDID");

// One entry is 24 bytes in a 64-bit build, so a map Length of 48 means two devices.
typedef struct {
  EFI_SMBUS_DEVICE_ADDRESS  SmbusDeviceAddress;
  EFI_SMBUS_UDID            SmbusDeviceUdid;
} EFI_SMBUS_DEVICE_MAP;
static_assert (OFFSET_OF (EFI_SMBUS_DEVICE_MAP, SmbusDeviceUdid) == sizeof (UINTN), "SMBus map UDID");
static_assert (sizeof (EFI_SMBUS_DEVICE_MAP) == sizeof (UINTN) + 16, "SMBus map entry");

struct EFI_PEI_SMBUS2_PPI;
typedef struct EFI_PEI_SMBUS2_PPI EFI_PEI_SMBUS2_PPI;

// *Length: bytes of Buffer in, bytes transferred out (block operations at most 32).
typedef EFI_STATUS (EFIAPI *EFI_PEI_SMBUS2_PPI_EXECUTE_OPERATION) (IN CONST EFI_PEI_SMBUS2_PPI *This,
                                                                   IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                                                   IN EFI_SMBUS_DEVICE_COMMAND Command,
                                                                   IN EFI_SMBUS_OPERATION Operation,
                                                                   IN BOOLEAN PecCheck, IN OUT UINTN *Length,
                                                                   IN OUT VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_PEI_SMBUS_NOTIFY2_FUNCTION) (IN CONST EFI_PEI_SMBUS2_PPI *SmbusPpi,
                                                             IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                                             IN UINTN Data);
// With ArpAll TRUE the whole bus is enumerated and both optional pointers are unused. With FALSE,
// SmbusUdid names one device and SlaveAddress brings the assigned address back.
typedef EFI_STATUS (EFIAPI *EFI_PEI_SMBUS2_PPI_ARP_DEVICE) (IN CONST EFI_PEI_SMBUS2_PPI *This, IN BOOLEAN ArpAll,
                                                            IN EFI_SMBUS_UDID *SmbusUdid OPTIONAL,
                                                            IN OUT EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress OPTIONAL);
// *Length returns the map size in bytes; the map belongs to the PPI.
typedef EFI_STATUS (EFIAPI *EFI_PEI_SMBUS2_PPI_GET_ARP_MAP) (IN CONST EFI_PEI_SMBUS2_PPI *This, IN OUT UINTN *Length,
                                                             IN OUT EFI_SMBUS_DEVICE_MAP **SmbusDeviceMap);
// The callback runs for a notification that matches both SlaveAddress and Data.
typedef EFI_STATUS (EFIAPI *EFI_PEI_SMBUS2_PPI_NOTIFY) (IN CONST EFI_PEI_SMBUS2_PPI *This,
                                                        IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, IN UINTN Data,
                                                        IN EFI_PEI_SMBUS_NOTIFY2_FUNCTION NotifyFunction);

struct EFI_PEI_SMBUS2_PPI {
  EFI_PEI_SMBUS2_PPI_EXECUTE_OPERATION  Execute;
  EFI_PEI_SMBUS2_PPI_ARP_DEVICE         ArpDevice;
  EFI_PEI_SMBUS2_PPI_GET_ARP_MAP        GetArpMap;
  EFI_PEI_SMBUS2_PPI_NOTIFY             Notify;
  EFI_GUID                              Identifier;   // names the controller instance
};
static_assert (OFFSET_OF (EFI_PEI_SMBUS2_PPI, ArpDevice) == 1 * sizeof (VOID *), "smbus2 ArpDevice");
static_assert (OFFSET_OF (EFI_PEI_SMBUS2_PPI, GetArpMap) == 2 * sizeof (VOID *), "smbus2 GetArpMap");
static_assert (OFFSET_OF (EFI_PEI_SMBUS2_PPI, Notify) == 3 * sizeof (VOID *), "smbus2 Notify");
static_assert (OFFSET_OF (EFI_PEI_SMBUS2_PPI, Identifier) == 4 * sizeof (VOID *), "smbus2 Identifier");
// Identifier is stored inline, not pointed to: 4 * 8 + 16 = 48 bytes in a 64-bit build.
static_assert (sizeof (EFI_PEI_SMBUS2_PPI) == 4 * sizeof (VOID *) + 16, "smbus2 size");
