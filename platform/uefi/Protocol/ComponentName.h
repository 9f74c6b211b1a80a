/** @file  Component name protocol (ISO 639-2 language codes such as "eng"). **/
#pragma once
#include "../UefiServiceTables.h"

// Lets a driver name itself and the controllers it manages in text meant for people. A caller
// picks a code from SupportedLanguages, passes it to either function and gets back a pointer to
// the name.
inline constexpr EFI_GUID gEfiComponentNameProtocolGuid = {
  0x107a772c, 0xd5e1, 0x11d4, { 0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d }
};

struct EFI_COMPONENT_NAME_PROTOCOL;
typedef struct EFI_COMPONENT_NAME_PROTOCOL EFI_COMPONENT_NAME_PROTOCOL;

// Returned names belong to the driver; the caller does not free them.
typedef EFI_STATUS (EFIAPI *EFI_COMPONENT_NAME_GET_DRIVER_NAME) (IN EFI_COMPONENT_NAME_PROTOCOL *This,
                                                                 IN CONST CHAR8 *Language, OUT CHAR16 **DriverName);
// A NULL ChildHandle asks for the name of the controller itself; otherwise a bus driver names that
// child. A driver that does not manage the handle answers EFI_UNSUPPORTED.
typedef EFI_STATUS (EFIAPI *EFI_COMPONENT_NAME_GET_CONTROLLER_NAME) (IN EFI_COMPONENT_NAME_PROTOCOL *This,
                                                                     IN EFI_HANDLE ControllerHandle,
                                                                     IN EFI_HANDLE ChildHandle OPTIONAL,
                                                                     IN CONST CHAR8 *Language,
                                                                     OUT CHAR16 **ControllerName);

struct EFI_COMPONENT_NAME_PROTOCOL {
  EFI_COMPONENT_NAME_GET_DRIVER_NAME      GetDriverName;
  EFI_COMPONENT_NAME_GET_CONTROLLER_NAME  GetControllerName;
  // No separator stands between codes, so read three characters at a time: engfra holds eng and
  // fra.
  CHAR8                                   *SupportedLanguages;   // concatenated 3-letter codes
};
static_assert (OFFSET_OF (EFI_COMPONENT_NAME_PROTOCOL, GetControllerName) == sizeof (VOID *), "cn GetControllerName");
static_assert (OFFSET_OF (EFI_COMPONENT_NAME_PROTOCOL, SupportedLanguages) == 2 * sizeof (VOID *), "cn languages");
static_assert (sizeof (EFI_COMPONENT_NAME_PROTOCOL) == 3 * sizeof (VOID *), "cn size");
