/** @file  RECOVERY_BOOT_PROTOCOL: RecoveryBootDxe's one service, booting the operating system's own
           recovery environment from the local disk. RecoveryAgentDxe calls it in forwarding mode
           and after a failed recovery run. **/
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gRecoveryBootProtocolGuid = { 0x1C415059, 0xB666, 0x4A24, { 0xA3, 0xB2, 0xA9, 0x0E, 0x09, 0xEA, 0x3A, 0x66 } };

/**
  Boots the recovery loader of a GPT volume of the internal disk, else the labelled MBR recovery
  partition through the legacy boot. Both arguments are ignored: callers pass a request type (or
  0) and the session token, which this service neither keeps nor copies.

  @return  only when nothing was booted: EFI_SUCCESS when nothing was found, else the status of
           the last attempt (EFI_LOAD_ERROR after the BCD loader returned).
**/
typedef EFI_STATUS (EFIAPI *RECOVERY_BOOT_LOCAL_RECOVERY) (IN UINT32 Reason, IN VOID *Context OPTIONAL);

// Called without an interface pointer.
typedef struct {
  RECOVERY_BOOT_LOCAL_RECOVERY  BootLocalRecovery;
} RECOVERY_BOOT_PROTOCOL;
static_assert (sizeof (RECOVERY_BOOT_PROTOCOL) == sizeof (VOID *), "RECOVERY_BOOT_PROTOCOL holds one member");
