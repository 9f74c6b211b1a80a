/** @file  PLATFORM_FEATURE_PROTOCOL: a service of the platform, outside this system. The library
           constructors only keep its interface pointer; its members are the platform's. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gPlatformFeatureProtocolGuid = { 0x2303A642, 0x7CCC, 0x4AC4, { 0xBA, 0x62, 0x85, 0x5F, 0xD4, 0x42, 0xFD, 0x39 } };

typedef struct PLATFORM_FEATURE_PROTOCOL PLATFORM_FEATURE_PROTOCOL;
