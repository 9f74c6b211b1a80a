/** @file  FACTORY_MODE_PROTOCOL: the platform's factory state, saved and set around an image start
           and around dialogs while the system is in factory mode (outside this system). Called
           without an interface pointer. State 2 is what the drivers set while they run an image
           or show a dialog, 1 what a dialog restores; other values are the platform's. **/
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gFactoryModeProtocolGuid = { 0x1759F9A6, 0x8B86, 0x42FB, { 0xBC, 0xBF, 0xEA, 0x98, 0x71, 0xBF, 0xAE, 0x49 } };

#define FACTORY_STATE_NORMAL  1
#define FACTORY_STATE_BUSY    2

typedef EFI_STATUS (EFIAPI *FACTORY_MODE_GET_STATE) (OUT UINT32 *State);
typedef EFI_STATUS (EFIAPI *FACTORY_MODE_SET_STATE) (IN UINT32 *State);

typedef struct {
  FACTORY_MODE_GET_STATE  GetFactoryState;   // slot 0
  FACTORY_MODE_SET_STATE  SetFactoryState;   // slot 1
} FACTORY_MODE_PROTOCOL;

static_assert (OFFSET_OF (FACTORY_MODE_PROTOCOL, SetFactoryState) == 1 * sizeof (VOID *), "factory mode slot 1");
