/** @file  Watchdog timer architectural protocol: the timer behind the boot services' SetWatchdogTimer. **/
#pragma once
#include "../UefiBaseType.h"

// Declares the binary interface of the platform's watchdog timer driver, located by this GUID. A
// handler is registered to be called on expiry, and the period is set and read back through the
// other two functions. Period and elapsed time use the same unit, so one second is 10,000,000.
inline constexpr EFI_GUID gEfiWatchdogTimerArchProtocolGuid = {
  0x665e3ff5, 0x46cc, 0x11d4, { 0x9a, 0x38, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d }
};

struct EFI_WATCHDOG_TIMER_ARCH_PROTOCOL;
typedef struct EFI_WATCHDOG_TIMER_ARCH_PROTOCOL EFI_WATCHDOG_TIMER_ARCH_PROTOCOL;

// Time is in 100 ns units.
typedef VOID (EFIAPI *EFI_WATCHDOG_TIMER_NOTIFY) (IN UINT64 Time);
// The handler has no context argument and returns nothing; it only learns the elapsed time.
typedef EFI_STATUS (EFIAPI *EFI_WATCHDOG_TIMER_REGISTER_HANDLER) (IN EFI_WATCHDOG_TIMER_ARCH_PROTOCOL *This,
                                                                  IN EFI_WATCHDOG_TIMER_NOTIFY NotifyFunction);
// TimerPeriod 0 disables the watchdog.
typedef EFI_STATUS (EFIAPI *EFI_WATCHDOG_TIMER_SET_TIMER_PERIOD) (IN EFI_WATCHDOG_TIMER_ARCH_PROTOCOL *This,
                                                                  IN UINT64 TimerPeriod);
typedef EFI_STATUS (EFIAPI *EFI_WATCHDOG_TIMER_GET_TIMER_PERIOD) (IN EFI_WATCHDOG_TIMER_ARCH_PROTOCOL *This,
                                                                  OUT UINT64 *TimerPeriod);

// Only the middle slot and the size are asserted, so exchanging the first and last members would
// go unnoticed at compile time.
struct EFI_WATCHDOG_TIMER_ARCH_PROTOCOL {
  EFI_WATCHDOG_TIMER_REGISTER_HANDLER  RegisterHandler;
  EFI_WATCHDOG_TIMER_SET_TIMER_PERIOD  SetTimerPeriod;
  EFI_WATCHDOG_TIMER_GET_TIMER_PERIOD  GetTimerPeriod;
};
static_assert (OFFSET_OF (EFI_WATCHDOG_TIMER_ARCH_PROTOCOL, SetTimerPeriod) == 1 * sizeof (VOID *), "wdt SetTimerPeriod");
static_assert (sizeof (EFI_WATCHDOG_TIMER_ARCH_PROTOCOL) == 3 * sizeof (VOID *), "wdt size");
