/** @file  FAST_BOOT_PROTOCOL (installed by BriskBootDxe on a fast boot, called by the platform's
           boot-device selection), the FastBootStatus variable that tells the OS how this POST
           went, and the platform PCD that names the fast-boot disk's SATA port. **/
#pragma once
#include <UefiBaseType.h>
#include "SetupVariables.h"

inline constexpr EFI_GUID gFastBootProtocolGuid = { 0x74A06BC3, 0x0869, 0x4A5E, { 0xAB, 0x54, 0xD2, 0xC2, 0x13, 0x48, 0x3B, 0x16 } };

// Members are called without an interface pointer.
typedef EFI_STATUS (EFIAPI *FAST_BOOT_ATTEMPT) (VOID);   // returns only when nothing booted
typedef BOOLEAN (EFIAPI *FAST_BOOT_QUERY) (VOID);        // IsFastBoot

typedef struct {
  FAST_BOOT_ATTEMPT  AttemptFastBoot;
  FAST_BOOT_QUERY    QueryFastBoot;
} FAST_BOOT_PROTOCOL;

// FastBootStatus: BS|RT (volatile), 1 byte, IsFastBoot when boot-order processing started.
inline constexpr EFI_GUID gFastBootStatusGuid = { 0x15C1B9F9, 0xC24F, 0x4586, { 0x9B, 0xE8, 0xF8, 0xFB, 0x57, 0xB1, 0x47, 0x08 } };
#define FAST_BOOT_STATUS_VARIABLE  u"FastBootStatus"

// The physical-presence requests that force a full boot.
#define MPM_RESET_PHYSICAL_PRESENCE_VARIABLE  u"MpmResetPhysicalPresence"   // exactly 1 byte
#define SMC_PHYSICAL_PRESENCE_VARIABLE        u"SmcPhysicalPresence"        // gQzVendorVariableGuid, byte 0
// MpmResetPhysicalPresence lives under the born-on-date GUID (8C372886-D814-4E20-A7C9-88F1A76295FA).
inline constexpr CONST EFI_GUID  &gMpmResetPhysicalPresenceGuid = gBornOnDateVariableGuid;

// PcdFastBootSataPortMask: UINT32, 1 << the fast-boot disk's HBA port (PCD protocol, Set32).
#define PCD_TOKEN_FAST_BOOT_SATA_PORT_MASK  346
