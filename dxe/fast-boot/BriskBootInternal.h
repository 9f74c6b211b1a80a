/** @file  What the sources of BriskBootDxe share: the fast-boot decision and its notifies
           (FastBootDecision.cpp), the SATA-port publication (SataPort.cpp) and the fast-boot
           attempt (FastBootAttempt.cpp). **/
#pragma once
#include <Uefi.h>
#include <ImageEntry.h>
#include <BaseMemoryLib.h>
#include <MemoryAllocationLib.h>
#include <DevicePathLib.h>
#include <DriverUtilities.h>
#include <LoadOption.h>
#include <BootOrderRecord.h>
#include <BootOptionPredicates.h>
#include <FastBoot.h>

// The module entry: DecideFastBoot waits for variable services.
EFI_STATUS EFIAPI BriskBootDxeEntryPoint (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// Protocol notify on the variable architectural protocol: the fast/full decision of this POST.
VOID EFIAPI DecideFastBoot (IN EFI_EVENT Event, IN VOID *Context);
// Writes FastBootStatus = IsFastBoot, then re-arms the fast-boot flag. Event may be NULL.
VOID EFIAPI PublishFastBootStatus (IN EFI_EVENT Event, IN VOID *Context);
// Protocol notify on the credential store: a power-on password makes this POST a full boot.
VOID EFIAPI RequireFullBootIfPowerOnPassword (IN EFI_EVENT Event, IN VOID *Context);
// Protocol notify on the information-publish trigger: PcdFastBootSataPortMask of the first
// QZ_UefiBootOrder entry on a SATA fixed disk.
VOID EFIAPI PublishFastBootSataPort (IN EFI_EVENT Event, IN VOID *Context);

/**
  TRUE when Option is of class 2 (fixed media) and its FilePath holds a SATA node; *Port is that
  node's HBA port number.
**/
BOOLEAN
GetFastBootSataPort (
  IN  CONST LOAD_OPTION_RECORD  *Option OPTIONAL,
  OUT UINT16                    *Port
  );

// FAST_BOOT_PROTOCOL members.
EFI_STATUS EFIAPI AttemptFastBoot (VOID);
BOOLEAN EFIAPI QueryFastBoot (VOID);

// The fast-boot attempt proper: the UEFI pass, the boot-failure signal, the legacy pass.
VOID
TryFastBootTargets (
  VOID
  );

/** TRUE when Option's FilePath starts with a BBS node of device type 6 (embedded network). **/
BOOLEAN
IsLegacyNetworkOption (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  );

// Sets (Armed) or clears FAST_BOOT_FLAG_ARMED in bank-2 0x6B, keeping the other bits.
VOID
SetFastBootArmed (
  IN BOOLEAN  Armed
  );

// Installs FULL_BOOT_REQUIRED_PROTOCOL (NULL interface) on a new handle.
VOID
RequireFullBoot (
  VOID
  );

extern FAST_BOOT_PROTOCOL  mFastBootProtocol;
