/** @file  NETWORK_STACK_START_PROTOCOL: the platform's start of its network stack before a network
           boot or a network recovery (outside this system). The member is called without an
           interface pointer; its result is not used. The GUID is this system's choice. **/
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gNetworkStackStartProtocolGuid = { 0xD4EC3E9D, 0xE7B8, 0x4E7E, { 0xAF, 0x6F, 0xB9, 0x2F, 0x0D, 0x82, 0xC1, 0x72 } };

typedef EFI_STATUS (EFIAPI *NETWORK_STACK_START) (VOID);

typedef struct {
  NETWORK_STACK_START  StartNetworkStack;   // slot 0
} NETWORK_STACK_START_PROTOCOL;
