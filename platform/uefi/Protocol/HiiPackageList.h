/** @file  HII package list protocol: installed on an image handle by the loader when the image carries
           HII resources; the interface is the EFI_HII_PACKAGE_LIST_HEADER of those packages. **/
#pragma once
#include "../UefiHii.h"

inline constexpr EFI_GUID gEfiHiiPackageListProtocolGuid = {
  0x6a1ee763, 0xd47a, 0x43b4, { 0xaa, 0xbe, 0xef, 0x1d, 0xe2, 0xab, 0x56, 0xfc }
};

typedef EFI_HII_PACKAGE_LIST_HEADER *EFI_HII_PACKAGE_LIST_PROTOCOL;
