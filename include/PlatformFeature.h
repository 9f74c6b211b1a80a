/** @file  PLATFORM_FEATURE_PROTOCOL: a service of the platform, outside this system. The library
           constructors only keep its interface pointer; its members are the platform's, of which
           this system types and calls member 0. Members are called without an interface pointer. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gPlatformFeatureProtocolGuid = { 0x2303A642, 0x7CCC, 0x4AC4, { 0xBA, 0x62, 0x85, 0x5F, 0xD4, 0x42, 0xFD, 0x39 } };

// Features this system asks about.
#define PLATFORM_FEATURE_VARIABLE_LIST  2   // BootSequenceDxe offers VARIABLE_LIST_PROTOCOL

// TRUE when the platform has Feature (the two further arguments are 0 in every call here).
typedef BOOLEAN (EFIAPI *PLATFORM_FEATURE_IS_ENABLED) (IN UINTN Feature, IN UINTN Argument1, IN UINTN Argument2);

typedef struct PLATFORM_FEATURE_PROTOCOL {
  PLATFORM_FEATURE_IS_ENABLED  IsFeatureEnabled;   // member 0; the later members are the platform's
} PLATFORM_FEATURE_PROTOCOL;
