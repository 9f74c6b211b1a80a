/** @file  CURRENT_LANGUAGE_PROTOCOL: the platform's index of the current language, 0-based in
           the order of the 15 installable languages of the SMBIOS BIOS language record. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gCurrentLanguageProtocolGuid = { 0x009CEE77, 0x47F5, 0x17E7, { 0x56, 0x7D, 0x5D, 0xB9, 0xAB, 0x02, 0xF7, 0x1C } };

// Called without an interface pointer.
typedef EFI_STATUS (EFIAPI *CURRENT_LANGUAGE_GET_INDEX) (OUT UINT8 *Index);

typedef struct {
  CURRENT_LANGUAGE_GET_INDEX  GetCurrentLanguage;   // +0x00
} CURRENT_LANGUAGE_PROTOCOL;
