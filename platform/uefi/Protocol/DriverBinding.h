/** @file  Driver binding protocol: how a UEFI driver model driver tells ConnectController whether it
           can manage a controller, and starts or stops managing it. **/
#pragma once
#include "../UefiServiceTables.h"
#include "DevicePath.h"

inline constexpr EFI_GUID gEfiDriverBindingProtocolGuid = {
  0x18a031ab, 0xb443, 0x4d1a, { 0xa5, 0xc0, 0x0c, 0x09, 0x26, 0x1e, 0x9f, 0x71 }
};

struct EFI_DRIVER_BINDING_PROTOCOL;
typedef struct EFI_DRIVER_BINDING_PROTOCOL EFI_DRIVER_BINDING_PROTOCOL;

// RemainingDevicePath NULL asks about (or starts) every child; an end node asks for no child at all.
typedef EFI_STATUS (EFIAPI *EFI_DRIVER_BINDING_SUPPORTED) (IN EFI_DRIVER_BINDING_PROTOCOL *This,
                                                           IN EFI_HANDLE ControllerHandle,
                                                           IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_DRIVER_BINDING_START) (IN EFI_DRIVER_BINDING_PROTOCOL *This,
                                                       IN EFI_HANDLE ControllerHandle,
                                                       IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL);
// NumberOfChildren 0 stops the controller itself; otherwise only the children listed are stopped.
typedef EFI_STATUS (EFIAPI *EFI_DRIVER_BINDING_STOP) (IN EFI_DRIVER_BINDING_PROTOCOL *This,
                                                      IN EFI_HANDLE ControllerHandle, IN UINTN NumberOfChildren,
                                                      IN EFI_HANDLE *ChildHandleBuffer OPTIONAL);

struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED  Supported;
  EFI_DRIVER_BINDING_START      Start;
  EFI_DRIVER_BINDING_STOP       Stop;
  UINT32                        Version;               // higher versions are tried first
  EFI_HANDLE                    ImageHandle;           // the image that produced this instance
  EFI_HANDLE                    DriverBindingHandle;   // the handle this instance is installed on
};
static_assert (OFFSET_OF (EFI_DRIVER_BINDING_PROTOCOL, Start) == sizeof (VOID *), "db Start");
static_assert (OFFSET_OF (EFI_DRIVER_BINDING_PROTOCOL, Stop) == 2 * sizeof (VOID *), "db Stop");
static_assert (OFFSET_OF (EFI_DRIVER_BINDING_PROTOCOL, Version) == 3 * sizeof (VOID *), "db Version");
static_assert (OFFSET_OF (EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 4 * sizeof (VOID *), "db ImageHandle");
static_assert (OFFSET_OF (EFI_DRIVER_BINDING_PROTOCOL, DriverBindingHandle) == 5 * sizeof (VOID *),
               "db DriverBindingHandle");
static_assert (sizeof (EFI_DRIVER_BINDING_PROTOCOL) == 6 * sizeof (VOID *), "db size");
