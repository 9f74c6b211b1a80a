/** @file  Regular expression protocol and the GUIDs of its pattern syntaxes. **/
#pragma once
#include "../UefiBaseType.h"

inline constexpr EFI_GUID gEfiRegularExpressionProtocolGuid = {
  0xb3f79d9a, 0x436c, 0xdc11, { 0xb0, 0x52, 0xcd, 0x85, 0xdf, 0x52, 0x4c, 0xe6 }
};

inline constexpr EFI_GUID gEfiRegexSyntaxTypePosixExtendedGuid = {
  0x5f05b20f, 0x4a56, 0xc231, { 0xfa, 0x0b, 0xa7, 0xb1, 0xf1, 0x10, 0x04, 0x1d }
};
inline constexpr EFI_GUID gEfiRegexSyntaxTypeEcma262Guid = {
  0x9a473a4a, 0x4ceb, 0xb95a, { 0x41, 0x5e, 0x5b, 0xa0, 0xbc, 0x63, 0x9b, 0x2e }
};
inline constexpr EFI_GUID gEfiRegexSyntaxTypePerlGuid = {
  0x63e60a51, 0x497d, 0xd427, { 0xc4, 0xa5, 0xb8, 0xab, 0xdc, 0x3a, 0xae, 0xb6 }
};

typedef EFI_GUID EFI_REGEX_SYNTAX_TYPE;

// A capture points into the matched String; Length is in characters.
typedef struct {
  CONST CHAR16  *CapturePtr;
  UINTN         Length;
} EFI_REGEX_CAPTURE;

struct EFI_REGULAR_EXPRESSION_PROTOCOL;
typedef struct EFI_REGULAR_EXPRESSION_PROTOCOL EFI_REGULAR_EXPRESSION_PROTOCOL;

// SyntaxType NULL selects the protocol's default syntax. *Captures is pool the caller frees; entry 0
// is the whole match.
typedef EFI_STATUS (EFIAPI *EFI_REGULAR_EXPRESSION_MATCH) (IN EFI_REGULAR_EXPRESSION_PROTOCOL *This,
                                                           IN CONST CHAR16 *String, IN CONST CHAR16 *Pattern,
                                                           IN CONST EFI_REGEX_SYNTAX_TYPE *SyntaxType OPTIONAL,
                                                           OUT BOOLEAN *Result,
                                                           OUT EFI_REGEX_CAPTURE **Captures OPTIONAL,
                                                           OUT UINTN *CapturesCount);
// RegExSyntaxTypeListSize is in bytes.
typedef EFI_STATUS (EFIAPI *EFI_REGULAR_EXPRESSION_GET_INFO) (IN EFI_REGULAR_EXPRESSION_PROTOCOL *This,
                                                              IN OUT UINTN *RegExSyntaxTypeListSize,
                                                              OUT EFI_REGEX_SYNTAX_TYPE *RegExSyntaxTypeList);

struct EFI_REGULAR_EXPRESSION_PROTOCOL {
  EFI_REGULAR_EXPRESSION_MATCH     MatchString;
  EFI_REGULAR_EXPRESSION_GET_INFO  GetInfo;
};
static_assert (OFFSET_OF (EFI_REGULAR_EXPRESSION_PROTOCOL, GetInfo) == sizeof (VOID *), "regex GetInfo");
static_assert (sizeof (EFI_REGULAR_EXPRESSION_PROTOCOL) == 2 * sizeof (VOID *), "regex size");
