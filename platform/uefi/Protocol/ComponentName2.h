/** @file  Component name 2 protocol (RFC 4646 language codes such as "en-US"). **/
#pragma once
#include "../UefiServiceTables.h"

// Offers the same driver and controller names as the older component name protocol, but selects
// them by RFC 4646 codes. A caller splits SupportedLanguages, picks a code and passes it to either
// function.
inline constexpr EFI_GUID gEfiComponentName2ProtocolGuid = {
  0x6a7a5cff, 0xe8d9, 0x4f70, { 0xba, 0xda, 0x75, 0xab, 0x30, 0x25, 0xce, 0x14 }
};

struct EFI_COMPONENT_NAME2_PROTOCOL;
typedef struct EFI_COMPONENT_NAME2_PROTOCOL EFI_COMPONENT_NAME2_PROTOCOL;

// Returned names belong to the driver; the caller does not free them.
typedef EFI_STATUS (EFIAPI *EFI_COMPONENT_NAME2_GET_DRIVER_NAME) (IN EFI_COMPONENT_NAME2_PROTOCOL *This,
                                                                  IN CONST CHAR8 *Language, OUT CHAR16 **DriverName);
// ChildHandle is NULL when the controller itself is meant, and a child's handle when a bus driver
// should name that child.
typedef EFI_STATUS (EFIAPI *EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME) (IN EFI_COMPONENT_NAME2_PROTOCOL *This,
                                                                      IN EFI_HANDLE ControllerHandle,
                                                                      IN EFI_HANDLE ChildHandle OPTIONAL,
                                                                      IN CONST CHAR8 *Language,
                                                                      OUT CHAR16 **ControllerName);

struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_COMPONENT_NAME2_GET_DRIVER_NAME      GetDriverName;
  EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME  GetControllerName;
  // Codes vary in length, so split at the semicolons: en;fr-FR holds en and fr-FR.
  CHAR8                                    *SupportedLanguages;   // ";"-separated codes
};
// The layout equals that of the older protocol, so only the GUID tells a caller which code format
// to expect.
static_assert (OFFSET_OF (EFI_COMPONENT_NAME2_PROTOCOL, GetControllerName) == sizeof (VOID *), "cn2 GetControllerName");
static_assert (OFFSET_OF (EFI_COMPONENT_NAME2_PROTOCOL, SupportedLanguages) == 2 * sizeof (VOID *), "cn2 languages");
static_assert (sizeof (EFI_COMPONENT_NAME2_PROTOCOL) == 3 * sizeof (VOID *), "cn2 size");
