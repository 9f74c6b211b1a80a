/** @file  INFO_PUBLISH_TRIGGER_PROTOCOL: the platform's trigger, outside this system, whose
           installation starts the System Information fill of SetupFormsDxe and the fast-boot
           SATA-port publication of BriskBootDxe. Its interface is not used. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gInfoPublishTriggerProtocolGuid = { 0x769ECFD6, 0xAA42, 0x4DE4, { 0x84, 0x1C, 0xE7, 0x74, 0xB7, 0x9D, 0x55, 0xBD } };
