/** @file  HII configuration access protocol: a driver's answer to the form browser for its stores and
           question callbacks. **/
#pragma once
#include "../UefiServiceTables.h"
#include "../UefiHii.h"

/* Declares the three-entry function table through which configuration data is read out, written
   back and acted on question by question. ExtractConfig turns a request string into a results
   string, RouteConfig takes a configuration string in, and Callback handles a browser action on
   one question. Each entry receives the table itself as This, from which an implementation can
   reach its own state. */
inline constexpr EFI_GUID gEfiHiiConfigAccessProtocolGuid = {
  0x330d4706, 0xf2a0, 0x4e4f, { 0xa3, 0x69, 0xb6, 0x6f, 0xa8, 0xd5, 0x43, 0x85 }
};

struct EFI_HII_CONFIG_ACCESS_PROTOCOL;
typedef struct EFI_HII_CONFIG_ACCESS_PROTOCOL EFI_HII_CONFIG_ACCESS_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_HII_ACCESS_EXTRACT_CONFIG) (IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                            IN CONST EFI_STRING Request, OUT EFI_STRING *Progress,
                                                            OUT EFI_STRING *Results);
typedef EFI_STATUS (EFIAPI *EFI_HII_ACCESS_ROUTE_CONFIG) (IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                          IN CONST EFI_STRING Configuration, OUT EFI_STRING *Progress);
/* Value travels in both directions and is a union: Type tells which member applies, so look at
   Type before reading or writing Value. */
typedef EFI_STATUS (EFIAPI *EFI_HII_ACCESS_FORM_CALLBACK) (IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                           IN EFI_BROWSER_ACTION Action, IN EFI_QUESTION_ID QuestionId,
                                                           IN UINT8 Type, IN OUT EFI_IFR_TYPE_VALUE *Value,
                                                           OUT EFI_BROWSER_ACTION_REQUEST *ActionRequest);

struct EFI_HII_CONFIG_ACCESS_PROTOCOL {
  EFI_HII_ACCESS_EXTRACT_CONFIG  ExtractConfig;
  EFI_HII_ACCESS_ROUTE_CONFIG    RouteConfig;
  EFI_HII_ACCESS_FORM_CALLBACK   Callback;
};
/* Separately built callers find entries by position. On a 64-bit build RouteConfig must sit at
   byte 8 and Callback at 16. */
static_assert (OFFSET_OF (EFI_HII_CONFIG_ACCESS_PROTOCOL, RouteConfig) == 1 * sizeof (VOID *), "access RouteConfig");
static_assert (OFFSET_OF (EFI_HII_CONFIG_ACCESS_PROTOCOL, Callback) == 2 * sizeof (VOID *), "access Callback");
static_assert (sizeof (EFI_HII_CONFIG_ACCESS_PROTOCOL) == 3 * sizeof (VOID *), "access size");
