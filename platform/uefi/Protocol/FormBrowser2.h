/** @file  Form browser 2 protocol: shows form sets and gives drivers the browser's current store data. **/
#pragma once
#include "../UefiServiceTables.h"
#include "../UefiHii.h"

// Fixes the table through which a driver shows its forms and exchanges data with the browser while
// they are open. SendForm takes HII handles and runs the display; BrowserCallback works on the
// values the browser holds, which may not yet have been saved to the driver's own storage.
inline constexpr EFI_GUID gEfiFormBrowser2ProtocolGuid = {
  0xb9d4c360, 0xbcfb, 0x4f9b, { 0x92, 0x98, 0x53, 0xc1, 0x36, 0x98, 0x22, 0x58 }
};

// The edges are counted in text columns and rows, not pixels.
typedef struct {
  UINTN  LeftColumn;
  UINTN  RightColumn;
  UINTN  TopRow;
  UINTN  BottomRow;
} EFI_SCREEN_DESCRIPTOR;

struct EFI_FORM_BROWSER2_PROTOCOL;
typedef struct EFI_FORM_BROWSER2_PROTOCOL EFI_FORM_BROWSER2_PROTOCOL;

// Handle points to an array of HandleCount entries, so a single form package is passed as the
// address of its handle with a count of 1.
typedef EFI_STATUS (EFIAPI *EFI_SEND_FORM2) (IN CONST EFI_FORM_BROWSER2_PROTOCOL *This, IN EFI_HII_HANDLE *Handle,
                                             IN UINTN HandleCount, IN EFI_GUID *FormSetGuid OPTIONAL,
                                             IN EFI_FORM_ID FormId OPTIONAL,
                                             IN CONST EFI_SCREEN_DESCRIPTOR *ScreenDimensions OPTIONAL,
                                             OUT EFI_BROWSER_ACTION_REQUEST *ActionRequest OPTIONAL);
// RetrieveData TRUE reads the browser's copy of a store as <ConfigResp>, FALSE writes it back.
typedef EFI_STATUS (EFIAPI *EFI_BROWSER_CALLBACK2) (IN CONST EFI_FORM_BROWSER2_PROTOCOL *This,
                                                    IN OUT UINTN *ResultsDataSize, IN OUT EFI_STRING ResultsData,
                                                    IN BOOLEAN RetrieveData, IN CONST EFI_GUID *VariableGuid OPTIONAL,
                                                    IN CONST CHAR16 *VariableName OPTIONAL);

struct EFI_FORM_BROWSER2_PROTOCOL {
  EFI_SEND_FORM2         SendForm;
  EFI_BROWSER_CALLBACK2  BrowserCallback;
};
static_assert (OFFSET_OF (EFI_FORM_BROWSER2_PROTOCOL, BrowserCallback) == sizeof (VOID *), "browser BrowserCallback");
static_assert (sizeof (EFI_FORM_BROWSER2_PROTOCOL) == 2 * sizeof (VOID *), "browser size");
