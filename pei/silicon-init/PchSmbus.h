/** @file  The PCH SMBus host controller (0:31:4) as EFI_PEI_SMBUS2_PPI: the private record behind
           the PPI (PEI pool), the transaction engine, SMBus address resolution and host notify. **/
#pragma once
#include <PiPei.h>
#include <Ppi/Smbus2.h>
#include <SiliconPolicy.h>

// SIGNATURE_32 puts its first character in the lowest byte, so on a little-endian CPU the field
// reads "psmb" in a memory dump.
#define SMBUS_PRIVATE_SIGNATURE   SIGNATURE_32 ('p', 's', 'm', 'b')
// Sizes DeviceMap, so raising it moves every later field: 16 entries would put ReservedCount at 56
// + 16 * 20 = 376, and the 32-bit asserts below would stop the build.
#define SMBUS_MAX_ARP_DEVICES     8
#define SMBUS_MAX_RESERVED        128
#define SMBUS_MAX_NOTIFY          8
// 7-bit form. The address byte on the wire carries it shifted left by one, 0xC2 for a write.
#define SMBUS_ARP_DEFAULT_ADDRESS 0x61

// With 4-byte pointers an entry takes 12 bytes, so the eight in the private record fill 96 bytes,
// from +348 to its end at 444.
typedef struct {
  UINTN                           Address;     // 7-bit
  UINTN                           Data;        // 16 bits used
  EFI_PEI_SMBUS_NOTIFY2_FUNCTION  Function;
} SMBUS_NOTIFY_ENTRY;

typedef struct {
  UINT32                  Signature;                           // +0   "psmb"
  UINT32                  IoBase;                              // +4   from the policy
  // The PEI core keeps a pointer to an installed descriptor instead of copying it, so the
  // descriptor has to live as long as the PPI does.
  EFI_PEI_PPI_DESCRIPTOR  Descriptor;                          // +8
  EFI_PEI_SMBUS2_PPI      Ppi;                                 // +20
  UINT8                   DeviceCount;                         // +52
  // Pads the one-byte count so that DeviceMap starts on a 4-byte boundary.
  UINT8                   Reserved53[3];
  EFI_SMBUS_DEVICE_MAP    DeviceMap[SMBUS_MAX_ARP_DEVICES];    // +56
  UINT8                   ReservedCount;                       // +216
  // Entry 128 would land on ArpEnabled (217 + 128 = 345), and the UINT8 count can exceed 128, so
  // check the count against SMBUS_MAX_RESERVED before adding an entry.
  UINT8                   ReservedAddress[SMBUS_MAX_RESERVED]; // +217 8-bit form
  UINT8                   ArpEnabled;                          // +345
  UINT8                   NotifyCount;                         // +346
  UINT8                   Reserved347;
  SMBUS_NOTIFY_ENTRY      Notify[SMBUS_MAX_NOTIFY];            // +348
} SMBUS_CONTROLLER_PRIVATE;

// The size and offset checks bind only where pointers are 4 bytes; with 8-byte pointers the first
// operand is true and they pass without testing the layout.
static_assert (sizeof (VOID *) != 4 || sizeof (SMBUS_CONTROLLER_PRIVATE) == 444, "SMBUS_CONTROLLER_PRIVATE is 444 bytes");
static_assert (sizeof (VOID *) != 4 || OFFSET_OF (SMBUS_CONTROLLER_PRIVATE, Ppi) == 20, "PPI at +20");
static_assert (sizeof (VOID *) != 4 || OFFSET_OF (SMBUS_CONTROLLER_PRIVATE, DeviceCount) == 52, "device count at +52");
static_assert (sizeof (VOID *) != 4 || OFFSET_OF (SMBUS_CONTROLLER_PRIVATE, DeviceMap) == 56, "device map at +56");
static_assert (sizeof (VOID *) != 4 || OFFSET_OF (SMBUS_CONTROLLER_PRIVATE, ReservedCount) == 216, "reserved count at +216");
static_assert (sizeof (VOID *) != 4 || OFFSET_OF (SMBUS_CONTROLLER_PRIVATE, ArpEnabled) == 345, "ARP flag at +345");
static_assert (sizeof (VOID *) != 4 || OFFSET_OF (SMBUS_CONTROLLER_PRIVATE, Notify) == 348, "registrations at +348");

// Steps back from the embedded Ppi member to the start of its record: with 4-byte pointers, a PPI
// at 0x1014 gives 0x1000. This must point at that member itself, since a copy of the PPI structure
// would yield an unrelated address. The cast also drops const, which lets a PPI method change the
// record, and Signature is not checked here.
#define SMBUS_PRIVATE_FROM_PPI(This) \
  ((SMBUS_CONTROLLER_PRIVATE *)((UINT8 *)(This) - OFFSET_OF (SMBUS_CONTROLLER_PRIVATE, Ppi)))

// Assignments that may fail in a row before an ARP walk gives up on the device that answers
// Get UDID: it would answer for ever, since only a successful assignment silences it.
#define SMBUS_ARP_ASSIGN_FAILURE_LIMIT  3

EFI_STATUS InstallSmbusPpi (IN CONFIG_BLOCK_TABLE *Policy);
VOID       InitSmbusPrivateData (IN OUT SMBUS_CONTROLLER_PRIVATE *Private, IN CONST VOID *SmbusConfig);
// Receives neither the PPI nor the private record, so a caller cannot choose the controller
// through the arguments.
EFI_STATUS SmbusExecute (IN UINT8 SlaveAddress, IN UINT8 Command, IN EFI_SMBUS_OPERATION Operation, IN BOOLEAN PecCheck,
                         IN OUT UINTN *Length, IN OUT VOID *Buffer);
EFI_STATUS SmbusCheckBusy (VOID);
VOID       DispatchSmbusHostNotify (IN SMBUS_CONTROLLER_PRIVATE *Private);
EFI_STATUS ArpAllDevices (IN OUT SMBUS_CONTROLLER_PRIVATE *Private);
EFI_STATUS ArpOneDevice (IN OUT SMBUS_CONTROLLER_PRIVATE *Private, IN EFI_SMBUS_UDID *Udid,
                         OUT EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress);
EFI_STATUS SmbusGetUdid (IN OUT EFI_SMBUS_DEVICE_MAP *Entry);
EFI_STATUS SmbusAssignAddress (IN EFI_SMBUS_DEVICE_MAP *Entry);
EFI_STATUS SmbusFindFreeAddress (IN SMBUS_CONTROLLER_PRIVATE *Private, IN OUT EFI_SMBUS_DEVICE_MAP *Entry);
BOOLEAN    SmbusIsAddressFree (IN SMBUS_CONTROLLER_PRIVATE *Private, IN UINT8 Address);

// This and the three prototypes below must keep matching the function types of EFI_PEI_SMBUS2_PPI,
// EFIAPI included, because callers reach them through its pointers.
EFI_STATUS EFIAPI Execute (IN CONST EFI_PEI_SMBUS2_PPI *This, IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                           IN EFI_SMBUS_DEVICE_COMMAND Command, IN EFI_SMBUS_OPERATION Operation, IN BOOLEAN PecCheck,
                           IN OUT UINTN *Length, IN OUT VOID *Buffer);
EFI_STATUS EFIAPI ArpDevice (IN CONST EFI_PEI_SMBUS2_PPI *This, IN BOOLEAN ArpAll, IN EFI_SMBUS_UDID *SmbusUdid,
                             IN OUT EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress);
EFI_STATUS EFIAPI GetArpMap (IN CONST EFI_PEI_SMBUS2_PPI *This, IN OUT UINTN *Length,
                             IN OUT EFI_SMBUS_DEVICE_MAP **SmbusDeviceMap);
EFI_STATUS EFIAPI Notify (IN CONST EFI_PEI_SMBUS2_PPI *This, IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, IN UINTN Data,
                          IN EFI_PEI_SMBUS_NOTIFY2_FUNCTION NotifyFunction);
