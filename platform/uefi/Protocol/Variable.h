/** @file  Variable architectural protocol: installed with a NULL interface once the runtime variable
           services can read (GetVariable, GetNextVariableName). **/
#pragma once
#include "../UefiBaseType.h"

inline constexpr EFI_GUID gEfiVariableArchProtocolGuid = {
  0x1e5668e2, 0x8481, 0x11d4, { 0xbc, 0xf1, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81 }
};
