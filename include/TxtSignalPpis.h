/** @file  The signal PPIs (NULL interface) around SiliconInitPei's TXT checks: the start, and the end
           that memory initialisation may wait for. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gTxtCheckStartSignalPpiGuid = { 0x38CDD10B, 0x767D, 0x4F6E, { 0xA7, 0x44, 0x67, 0xEE, 0x1D, 0xFE, 0x2F, 0xA5 } };
inline constexpr EFI_GUID gTxtCheckDoneSignalPpiGuid  = { 0x9ECAFD30, 0x29E2, 0x42F6, { 0xBA, 0xF3, 0x8B, 0x7D, 0xB8, 0xFE, 0x1F, 0x22 } };
