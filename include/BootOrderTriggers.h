/** @file  The platform's boot-order triggers, outside this system: protocols whose installation
           starts work of the boot-order driver (their interfaces are not used), and the marker
           that tells that the platform supports legacy boot. BriskBootDxe installs the sync
           trigger's listener too. **/
#pragma once
#include <UefiBaseType.h>

// Installing it starts ProcessBootOrders.
inline constexpr EFI_GUID gBootOrderSyncTriggerProtocolGuid = { 0x2C9BCC51, 0x3E9D, 0x4EFE, { 0x9B, 0xC3, 0xE5, 0x82, 0x3D, 0xE6, 0xF6, 0xC0 } };
// Installing them builds, and refreshes, the boot-order pages of Setup.
inline constexpr EFI_GUID gBootOrderPageBuildTriggerProtocolGuid   = { 0x8199DE6A, 0xAB2B, 0x4F6A, { 0xAF, 0xC0, 0xA1, 0x97, 0x4F, 0x8A, 0x51, 0xCB } };
inline constexpr EFI_GUID gBootOrderPageRefreshTriggerProtocolGuid = { 0x90A19065, 0x70EF, 0x4521, { 0xBE, 0x9A, 0x76, 0xB2, 0x9F, 0x56, 0x9E, 0x89 } };
// Presence only: the platform supports legacy (CSM) boot.
inline constexpr EFI_GUID gLegacySupportMarkerProtocolGuid = { 0xD7F78DFE, 0x17A5, 0x4653, { 0xA7, 0x9D, 0x04, 0x98, 0x1F, 0xDA, 0x92, 0x2A } };

// Signals of the boot-order driver once each list is settled (nothing in this system listens).
inline constexpr EFI_GUID gUefiBootOrderReadySignalGuid   = { 0x55E74ABC, 0xB433, 0x4BD1, { 0x8B, 0x98, 0xEF, 0xBD, 0xCB, 0xD9, 0xE8, 0x5A } };
inline constexpr EFI_GUID gLegacyBootOrderReadySignalGuid = { 0x680FD8D3, 0xF70B, 0x44A3, { 0x99, 0x4A, 0x89, 0x2D, 0x2A, 0x24, 0x29, 0x06 } };
