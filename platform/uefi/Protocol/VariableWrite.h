/** @file  Variable write architectural protocol: installed with a NULL interface once SetVariable can
           write non-volatile variables. **/
#pragma once
#include "../UefiBaseType.h"

inline constexpr EFI_GUID gEfiVariableWriteArchProtocolGuid = {
  0x6441f818, 0x6362, 0x4e44, { 0xb5, 0x70, 0x7d, 0xba, 0x31, 0xdd, 0x24, 0x53 }
};
