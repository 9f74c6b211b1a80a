/** @file  HII string protocol: strings of string packages by id and language. **/
#pragma once
#include "../UefiServiceTables.h"
#include "../UefiHii.h"

// Declares the table that stores strings under an id within a package list, with one text per
// language. NewString hands out the id, and GetString and SetString read and replace the text for
// one id and language. GetLanguages and GetSecondaryLanguages tell which languages a package list
// offers, so a caller can choose one before asking for text. Strings are CHAR16, while language
// codes are CHAR8.
inline constexpr EFI_GUID gEfiHiiStringProtocolGuid = {
  0x0fd96974, 0x23aa, 0x4cdc, { 0xb9, 0xcb, 0x98, 0xd1, 0x77, 0x50, 0x32, 0x2a }
};

struct EFI_HII_STRING_PROTOCOL;
typedef struct EFI_HII_STRING_PROTOCOL EFI_HII_STRING_PROTOCOL;

// StringId is an output here: the caller stores it, as it is the only way back to the new string.
typedef EFI_STATUS (EFIAPI *EFI_HII_NEW_STRING) (IN CONST EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
                                                 OUT EFI_STRING_ID *StringId, IN CONST CHAR8 *Language,
                                                 IN CONST CHAR16 *LanguageName OPTIONAL, IN CONST CHAR16 *String,
                                                 IN CONST EFI_FONT_INFO *StringFontInfo OPTIONAL);
// StringSize is in bytes and includes the NUL; EFI_BUFFER_TOO_SMALL gives the size needed.
typedef EFI_STATUS (EFIAPI *EFI_HII_GET_STRING) (IN CONST EFI_HII_STRING_PROTOCOL *This, IN CONST CHAR8 *Language,
                                                 IN EFI_HII_HANDLE PackageList, IN EFI_STRING_ID StringId,
                                                 OUT EFI_STRING String, IN OUT UINTN *StringSize,
                                                 OUT EFI_FONT_INFO **StringFontInfo OPTIONAL);
// The argument order differs from GetString: here PackageList and StringId come before Language,
// while GetString takes Language first. Take care when turning one call into the other.
typedef EFI_STATUS (EFIAPI *EFI_HII_SET_STRING) (IN CONST EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
                                                 IN EFI_STRING_ID StringId, IN CONST CHAR8 *Language,
                                                 IN CONST CHAR16 *String,
                                                 IN CONST EFI_FONT_INFO *StringFontInfo OPTIONAL);
// Languages receives a ";"-separated, NUL-terminated list.
typedef EFI_STATUS (EFIAPI *EFI_HII_GET_LANGUAGES) (IN CONST EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
                                                    IN OUT CHAR8 *Languages, IN OUT UINTN *LanguagesSize);
// LanguagesSize and SecondaryLanguagesSize count bytes, which equal characters for CHAR8. The list
// "en;fr" needs 6 with its NUL.
typedef EFI_STATUS (EFIAPI *EFI_HII_GET_2ND_LANGUAGES) (IN CONST EFI_HII_STRING_PROTOCOL *This,
                                                        IN EFI_HII_HANDLE PackageList,
                                                        IN CONST CHAR8 *PrimaryLanguage,
                                                        IN OUT CHAR8 *SecondaryLanguages,
                                                        IN OUT UINTN *SecondaryLanguagesSize);

struct EFI_HII_STRING_PROTOCOL {
  EFI_HII_NEW_STRING         NewString;
  EFI_HII_GET_STRING         GetString;
  EFI_HII_SET_STRING         SetString;
  EFI_HII_GET_LANGUAGES      GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES  GetSecondaryLanguages;
};
// With GetLanguages fixed at index 3 and a total of five pointers, GetSecondaryLanguages can only
// be at index 4.
static_assert (OFFSET_OF (EFI_HII_STRING_PROTOCOL, GetString) == 1 * sizeof (VOID *), "hii string GetString");
static_assert (OFFSET_OF (EFI_HII_STRING_PROTOCOL, SetString) == 2 * sizeof (VOID *), "hii string SetString");
static_assert (OFFSET_OF (EFI_HII_STRING_PROTOCOL, GetLanguages) == 3 * sizeof (VOID *), "hii string GetLanguages");
static_assert (sizeof (EFI_HII_STRING_PROTOCOL) == 5 * sizeof (VOID *), "hii string size");
