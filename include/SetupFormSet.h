/** @file  Services SetupFormsDxe offers to other drivers: SETUP_FORM_SET_PROTOCOL (the HII handles of
           its form sets and where the boot-order lists go in the Advanced "Boot Options" form) and
           SETTING_STRING_LOOKUP_PROTOCOL (the HII string behind a System Information setting id). **/
#pragma once
#include <Uefi.h>
#include <UefiHii.h>

inline constexpr EFI_GUID gSetupFormSetProtocolGuid = { 0x456D3AC5, 0xCAF0, 0x4E4A, { 0xA0, 0x6C, 0x9E, 0xBE, 0x60, 0xD3, 0xC5, 0xF1 } };
inline constexpr EFI_GUID gSettingStringLookupProtocolGuid = { 0xBD5C43F3, 0x7BEB, 0x4764, { 0x85, 0x5C, 0x22, 0xA1, 0xD7, 0x93, 0xAD, 0xEC } };

// The four form sets SetupFormsDxe publishes.
inline constexpr EFI_GUID gSetupUefiDriversFormSetGuid = { 0x23D6D0FE, 0x1F6F, 0x4260, { 0x8A, 0xE2, 0x5E, 0x97, 0xBF, 0x09, 0xB0, 0xC9 } };
inline constexpr EFI_GUID gSetupAdvancedFormSetGuid    = { 0x61F90F18, 0x922D, 0x4F5A, { 0xBA, 0x21, 0x5D, 0x11, 0xED, 0x8D, 0xD1, 0xD5 } };
inline constexpr EFI_GUID gSetupSecurityFormSetGuid    = { 0xD6E5D4DD, 0x1537, 0x4680, { 0xB8, 0x04, 0x67, 0x6F, 0xB7, 0xE3, 0x6D, 0xB5 } };
inline constexpr EFI_GUID gSetupMainFormSetGuid        = { 0x4D2B0B66, 0x3C1E, 0x4115, { 0xB8, 0x10, 0x30, 0xEF, 0x86, 0x69, 0xEB, 0x08 } };

// The HII handle of the package list of the form set FormSetGuid; NULL when it is not registered.
typedef EFI_HII_HANDLE (EFIAPI *SETUP_GET_FORM_SET_HII_HANDLE) (IN CONST EFI_GUID *FormSetGuid);

// A static table: the labels and var-store ids of the Advanced "Boot Options" form, where the
// boot-order driver places its two ordered lists.
typedef struct {
  SETUP_GET_FORM_SET_HII_HANDLE  GetFormSetHiiHandle;
  UINT16                         BootOptionsEndLabel;         // 0xFFFF
  UINT16                         BootOptionsFormId;           // 2
  UINT16                         LegacyBootOrderLabel;        // 3
  UINT16                         LegacyBootOrderVarStoreId;   // 8: QZ_LegacyBootOrder
  UINT16                         UefiBootOrderLabel;          // 4
  UINT16                         UefiBootOrderVarStoreId;     // 9: QZ_UefiBootOrder
} SETUP_FORM_SET_PROTOCOL;

static_assert (OFFSET_OF (SETUP_FORM_SET_PROTOCOL, BootOptionsEndLabel) == sizeof (VOID *), "labels follow the member");
static_assert (OFFSET_OF (SETUP_FORM_SET_PROTOCOL, UefiBootOrderVarStoreId) == sizeof (VOID *) + 10, "six UINT16 fields");

// EFI_INVALID_PARAMETER for SettingId above 128 or a NULL output; EFI_NOT_FOUND when no row has the
// id or its package list is not registered.
typedef EFI_STATUS (EFIAPI *SETTING_GET_STRING_ID) (IN UINT32 SettingId, OUT EFI_HII_HANDLE *HiiHandle, OUT EFI_STRING_ID *StringId);

typedef struct {
  SETTING_GET_STRING_ID  GetSettingStringId;
} SETTING_STRING_LOOKUP_PROTOCOL;
