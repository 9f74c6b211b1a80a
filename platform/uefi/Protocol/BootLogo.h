/** @file  Boot logo protocol of the firmware core: records the logo on screen so that the boot graphics
           resource table can describe it. SetBootLogo with a NULL BltBuffer and zero sizes withdraws it. **/
#pragma once
#include "../UefiBaseType.h"
#include "GraphicsOutput.h"

inline constexpr EFI_GUID gEfiBootLogoProtocolGuid = {
  0xcdea2bd3, 0xfc25, 0x4c1c, { 0xb9, 0x7c, 0xb3, 0x11, 0x86, 0x06, 0x49, 0x90 }
};

struct EFI_BOOT_LOGO_PROTOCOL;
typedef struct EFI_BOOT_LOGO_PROTOCOL EFI_BOOT_LOGO_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_SET_BOOT_LOGO) (IN EFI_BOOT_LOGO_PROTOCOL *This,
                                                IN EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer OPTIONAL,
                                                IN UINTN DestinationX, IN UINTN DestinationY, IN UINTN Width,
                                                IN UINTN Height);

struct EFI_BOOT_LOGO_PROTOCOL {
  EFI_SET_BOOT_LOGO  SetBootLogo;
};
static_assert (sizeof (EFI_BOOT_LOGO_PROTOCOL) == sizeof (VOID *), "boot logo size");
