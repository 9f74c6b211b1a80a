/** @file  SETTING_TEXT_PROTOCOL: the platform's setting-text service. SetSettingText stores a
           text under the HII string that the setting id maps to (boot-order texts, the BIOS
           build text, System Information fields). **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gSettingTextProtocolGuid = { 0x4C55150B, 0x5245, 0x4F24, { 0xAE, 0x9E, 0x9C, 0xEA, 0x02, 0x55, 0xF9, 0x86 } };

// Setting ids posted by the modules.
#define SETTING_TEXT_ID_BIOS_BUILD  127   // "%04d" of the BIOS build number
#define LEGACY_BOOT_ORDER_SETTING_ID  124   // the legacy boot-order text
#define UEFI_BOOT_ORDER_SETTING_ID    125   // the UEFI boot-order text

// Called without an interface pointer; callers rely on nothing it returns.
typedef EFI_STATUS (EFIAPI *SETTING_TEXT_SET) (IN UINT32 SettingId, IN CHAR16 *Text);

typedef struct {
  SETTING_TEXT_SET  SetSettingText;   // +0x00
} SETTING_TEXT_PROTOCOL;
