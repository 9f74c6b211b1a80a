/** @file  WATCHDOG_CONTROL_PPI: the PCH overclocking watchdog as SiliconInitPei publishes it.
           The members take no interface pointer. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gWatchdogControlPpiGuid = { 0xF38D1338, 0xAF7A, 0x4FB6, { 0x91, 0xDB, 0x1A, 0x9C, 0x21, 0x83, 0x57, 0x0D } };

// Longest time-out the watchdog counts, in seconds.
#define WATCHDOG_MAX_TIMEOUT_SECONDS  1023

typedef EFI_STATUS (EFIAPI *WATCHDOG_RELOAD_AND_START) (IN UINT32 Seconds);
typedef BOOLEAN    (EFIAPI *WATCHDOG_GET_TIMEOUT_STATUS) (VOID);
typedef VOID       (EFIAPI *WATCHDOG_DISABLE) (VOID);
typedef VOID       (EFIAPI *WATCHDOG_ALLOW_KNOWN_RESET) (VOID);
typedef BOOLEAN    (EFIAPI *WATCHDOG_IS_REQUIRED) (VOID);
typedef BOOLEAN    (EFIAPI *WATCHDOG_IS_ENABLED) (VOID);

// Slot order is part of the interface.
typedef struct {
  WATCHDOG_RELOAD_AND_START    ReloadAndStart;
  WATCHDOG_GET_TIMEOUT_STATUS  GetTimeoutStatus;
  WATCHDOG_DISABLE             Disable;
  WATCHDOG_ALLOW_KNOWN_RESET   AllowKnownReset;
  WATCHDOG_IS_REQUIRED         IsRequired;
  WATCHDOG_IS_ENABLED          IsEnabled;
} WATCHDOG_CONTROL_PPI;
static_assert (sizeof (WATCHDOG_CONTROL_PPI) == 6 * sizeof (VOID *), "six members");
