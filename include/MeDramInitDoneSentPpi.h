/** @file  Signal PPI (NULL interface) installed once the DRAM-init-done exchange with the ME is over;
           a global reset asks the ME first only when it is present. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gMeDramInitDoneSentPpiGuid = { 0x45DC3106, 0xEF67, 0x4C71, { 0xB0, 0xF0, 0x97, 0x15, 0x9C, 0x7D, 0xBB, 0x7C } };
