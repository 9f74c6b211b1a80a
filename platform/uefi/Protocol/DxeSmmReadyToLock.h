/** @file  DXE SMM ready-to-lock protocol: installed (NULL interface) by the platform just before SMRAM
           is locked and code from outside the platform's own volume may run. **/
#pragma once
#include "../UefiBaseType.h"

inline constexpr EFI_GUID gEfiDxeSmmReadyToLockProtocolGuid = {
  0x60ff8964, 0xe906, 0x41d0, { 0xaf, 0xed, 0xf2, 0x41, 0xe9, 0x74, 0xe0, 0x8e }
};
