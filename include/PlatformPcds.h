/** @file  The platform's dynamic PCDs that the boot drivers and the dialogs read and write: the
           factory-mode and fast-boot USB flags by token number (PCD protocol), and the
           dialog-active flag, which lives in a token space of its own (PI PCD protocol). **/
#pragma once
#include <UefiBaseType.h>

#define PCD_TOKEN_FAST_BOOT_USB_CONNECTED  315   // BOOLEAN: USB host controllers were connected on a fast boot
#define PCD_TOKEN_FACTORY_MODE_ENABLE      316   // BOOLEAN: with FactoryConfigFlags byte 19, factory mode
#define PCD_TOKEN_FINGERPRINT_CAPTURE_ACTIVE 345 // BOOLEAN: TRUE while a fingerprint capture runs

// PcdDialogActive: BOOLEAN, TRUE while a POST dialog is shown.
inline constexpr EFI_GUID gQzDialogPcdTokenSpaceGuid = { 0xBA97826D, 0xC092, 0x440B, { 0xB3, 0xCD, 0x88, 0x48, 0xEF, 0x0B, 0xE4, 0x7F } };
#define PCD_TOKEN_DIALOG_ACTIVE            1
