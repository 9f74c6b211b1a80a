/** @file  PLATFORM_MODE_PROTOCOL: the platform's answer whether it runs in its special platform
           mode (outside this system). While it does there is no recovery, no password prompt and
           no Secure Boot notice. The member is called without an interface pointer. The GUID is
           this system's choice. **/
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gPlatformModeProtocolGuid = { 0xFE419DC0, 0xB6D8, 0x4DD2, { 0xA5, 0x2D, 0xD9, 0x89, 0xF9, 0x95, 0x59, 0xA8 } };

typedef BOOLEAN (EFIAPI *PLATFORM_MODE_IS_ACTIVE) (VOID);

typedef struct {
  PLATFORM_MODE_IS_ACTIVE  IsPlatformModeActive;   // slot 0
} PLATFORM_MODE_PROTOCOL;
