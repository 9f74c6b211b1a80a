/** @file  Vendor GUID of the maker's own UEFI variables (Setup settings, boot-order records and
           the flag variables). **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gQzVendorVariableGuid = { 0xFB3B9ECE, 0x4ABA, 0x4933, { 0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51 } };
