/** @file  FakeSetupFormsDxe: what BootSequenceDxe meets of SetupFormsDxe, for its tests. An Advanced
           form set whose form 2 "Boot Options" holds the two list checkboxes and the label pairs
           4/0xFFFF and 3/0xFFFF (and a string question over each record), with buffer stores 6 QZ_BootOptions, 8 QZ_LegacyBootOrder and 9
           QZ_UefiBootOrder; a config access over those variables; SETUP_FORM_SET_PROTOCOL; and a
           Callback that hands every action to the dispatcher's handlers of the question, one by
           one. Owns the form set's handle. **/
#include <Uefi.h>
#include <UefiHii.h>
#include <ImageEntry.h>
#include <BaseMemoryLib.h>
#include <MemoryAllocationLib.h>
#include <StringLib.h>
#include <HiiLib.h>
#include <HiiOpCodeLib.h>
#include <GuidLib.h>
#include <QzVariables.h>
#include <SetupFormSet.h>
#include <SetupQuestionDispatch.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include "FakeSetupFormsStrings.h"

#define BOOT_OPTIONS_FORM_ID  2

typedef struct {
  EFI_VARSTORE_ID  Id;
  CONST CHAR8      *Name;
  CONST CHAR16     *Name16;
  UINT16           Size;
} FAKE_STORE;

STATIC CONST FAKE_STORE  mStores[] = {
  { 6, "QZ_BootOptions",     u"QZ_BootOptions",     6 },
  { 8, "QZ_LegacyBootOrder", u"QZ_LegacyBootOrder", 104 },
  { 9, "QZ_UefiBootOrder",   u"QZ_UefiBootOrder",   104 },
};

#pragma pack(push, 1)
typedef struct {
  VENDOR_DEVICE_PATH        Vendor;
  EFI_DEVICE_PATH_PROTOCOL  End;
} FAKE_DEVICE_PATH;
#pragma pack(pop)

STATIC FAKE_DEVICE_PATH  mDevicePath = {
  { { HARDWARE_DEVICE_PATH, HW_VENDOR_DP, { sizeof (VENDOR_DEVICE_PATH), 0 } },
    { 0x61F90F18, 0x922D, 0x4F5A, { 0xBA, 0x21, 0x5D, 0x11, 0xED, 0x8D, 0xD1, 0xD5 } } },
  { END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, { 4, 0 } }
};

STATIC EFI_HII_HANDLE                   mAdvancedHandle;
STATIC EFI_HII_CONFIG_ROUTING_PROTOCOL  *mRouting;

STATIC EFI_HII_HANDLE EFIAPI
FakeGetFormSetHiiHandle (
  IN CONST EFI_GUID  *FormSetGuid
  )
{
  return ((FormSetGuid != NULL) && CompareGuid (FormSetGuid, &gSetupAdvancedFormSetGuid)) ? mAdvancedHandle : NULL;
}

STATIC SETUP_FORM_SET_PROTOCOL  mFormSet = { FakeGetFormSetHiiHandle, 0xFFFF, BOOT_OPTIONS_FORM_ID, 3, 8, 4, 9 };

// The store a config header names (its NAME=, 4 hex digits per character); NULL for another.
STATIC CONST FAKE_STORE *
StoreOfConfig (
  IN CONST CHAR16  *Config
  )
{
  CONST CHAR16  *Name = StrStr (Config, u"&NAME=");
  CHAR16        Decoded[32];
  UINTN         Length = 0;

  if (Name == NULL) {
    return NULL;
  }
  for (Name += 6; (*Name != 0) && (*Name != u'&') && (Length + 1 < ARRAY_SIZE (Decoded)); Name += 4) {
    CHAR16  Digits[5] = { 0 };
    for (UINTN At = 0; At < 4; At++) {
      if (Name[At] == 0) {
        return NULL;
      }
      Digits[At] = Name[At];
    }
    Decoded[Length++] = (CHAR16)StrHexToUintn (Digits);
  }
  Decoded[Length] = 0;
  for (UINTN Index = 0; Index < ARRAY_SIZE (mStores); Index++) {
    if (StrCmp (Decoded, mStores[Index].Name16) == 0) {
      return &mStores[Index];
    }
  }
  return NULL;
}

STATIC EFI_STATUS EFIAPI
FakeExtractConfig (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  CONST EFI_STRING                      Request,
  OUT EFI_STRING                            *Progress,
  OUT EFI_STRING                            *Results
  )
{
  CONST FAKE_STORE  *Store;
  UINT8             Data[104];
  UINTN             Size;

  if ((Progress == NULL) || (Results == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Request == NULL) {
    return EFI_NOT_FOUND;
  }
  *Progress = Request;
  Store     = StoreOfConfig (Request);
  if (Store == NULL) {
    return EFI_NOT_FOUND;
  }
  ZeroMem (Data, sizeof (Data));
  Size = Store->Size;
  // A store without its variable reads as zeros, as the browser shows a fresh one.
  gRT->GetVariable ((CHAR16 *)Store->Name16, (EFI_GUID *)&gQzVendorVariableGuid, NULL, &Size, Data);
  return mRouting->BlockToConfig (mRouting, Request, Data, Store->Size, Results, Progress);
}

STATIC EFI_STATUS EFIAPI
FakeRouteConfig (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  CONST EFI_STRING                      Configuration,
  OUT EFI_STRING                            *Progress
  )
{
  CONST FAKE_STORE  *Store;
  UINT8             Data[104];
  UINTN             Size;
  UINT32            Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  EFI_STATUS        Status;

  if ((Configuration == NULL) || (Progress == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  Store     = StoreOfConfig (Configuration);
  if (Store == NULL) {
    return EFI_NOT_FOUND;
  }
  ZeroMem (Data, sizeof (Data));
  Size = Store->Size;
  gRT->GetVariable ((CHAR16 *)Store->Name16, (EFI_GUID *)&gQzVendorVariableGuid, &Attributes, &Size, Data);
  Size   = Store->Size;
  Status = mRouting->ConfigToBlock (mRouting, Configuration, Data, &Size, Progress);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return gRT->SetVariable ((CHAR16 *)Store->Name16, (EFI_GUID *)&gQzVendorVariableGuid, Attributes, Store->Size, Data);
}

// Every registered handler of the question in turn; the status of the last one called.
STATIC EFI_STATUS EFIAPI
FakeCallback (
  IN     CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN     EFI_BROWSER_ACTION                    Action,
  IN     EFI_QUESTION_ID                       QuestionId,
  IN     UINT8                                 Type,
  IN OUT EFI_IFR_TYPE_VALUE                    *Value,
  OUT    EFI_BROWSER_ACTION_REQUEST            *ActionRequest
  )
{
  SETUP_QUESTION_DISPATCH_PROTOCOL  *Dispatch = NULL;
  QUESTION_CALLBACK_RECORD          Record;
  QUESTION_HANDLER                  Handler;
  EFI_STATUS                        Answer;
  EFI_STATUS                        Status;

  Status = gBS->LocateProtocol ((EFI_GUID *)&gSetupQuestionDispatchProtocolGuid, NULL, (VOID **)&Dispatch);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  ZeroMem (&Record, sizeof (Record));
  Record.This       = This;
  Record.Action     = Action;
  Record.QuestionId = QuestionId;
  Record.Type       = Type;
  SetQuestionRecordValue (&Record, Value);
  SetQuestionRecordActionRequest (&Record, ActionRequest);

  Status = EFI_SUCCESS;
  do {
    Handler = NULL;
    Answer  = Dispatch->GetNextQuestionHandler (QuestionId, &Handler);
    if (((Answer == EFI_SUCCESS) || (Answer == EFI_VOLUME_FULL)) && (Handler != NULL)) {
      Status = Handler (&Record);
    }
  } while ((Answer == EFI_VOLUME_FULL) && (Handler != NULL));
  return Status;
}

STATIC EFI_HII_CONFIG_ACCESS_PROTOCOL  mConfigAccess = { FakeExtractConfig, FakeRouteConfig, FakeCallback };

// Raw bytes as one opcode; FALSE when the buffer could not grow.
STATIC BOOLEAN
AddRaw (
  IN VOID   *Handle,
  IN VOID   *Bytes,
  IN UINTN  Size
  )
{
  return HiiCreateRawOpCodes (Handle, (UINT8 *)Bytes, Size) != NULL;
}

STATIC BOOLEAN
AddVarStore (
  IN VOID              *Handle,
  IN CONST FAKE_STORE  *Store
  )
{
  UINT8  Op[22 + 32];
  UINTN  NameSize = AsciiStrLen (Store->Name) + 1;

  ZeroMem (Op, sizeof (Op));
  Op[0] = EFI_IFR_VARSTORE_OP;
  Op[1] = (UINT8)(22 + NameSize);
  CopyMem (Op + 2, &gQzVendorVariableGuid, sizeof (EFI_GUID));
  CopyMem (Op + 18, &Store->Id, 2);
  CopyMem (Op + 20, &Store->Size, 2);
  CopyMem (Op + 22, Store->Name, NameSize);
  return AddRaw (Handle, Op, 22 + NameSize);
}

// The form package: form set, stores, form 2 with its checkboxes and label pairs.
STATIC BOOLEAN
BuildForms (
  IN VOID  *Handle
  )
{
  UINT8          FormSetOp[2 + 16 + 2 + 2 + 1 + 16];
  UINT8          FormOp[6];
  EFI_FORM_ID    FormId = BOOT_OPTIONS_FORM_ID;
  EFI_STRING_ID  Title  = STR_FAKE_ADVANCED_TITLE;
  EFI_STRING_ID  Form   = STR_FAKE_BOOT_OPTIONS;
  BOOLEAN        Built;

  ZeroMem (FormSetOp, sizeof (FormSetOp));
  FormSetOp[0] = EFI_IFR_FORM_SET_OP;
  FormSetOp[1] = (UINT8)(sizeof (FormSetOp) | 0x80);
  CopyMem (FormSetOp + 2, &gSetupAdvancedFormSetGuid, sizeof (EFI_GUID));
  CopyMem (FormSetOp + 18, &Title, 2);
  CopyMem (FormSetOp + 20, &Title, 2);
  FormSetOp[22] = 1;
  CopyMem (FormSetOp + 23, &gEfiHiiPlatformSetupFormsetGuid, sizeof (EFI_GUID));
  FormOp[0] = EFI_IFR_FORM_OP;
  FormOp[1] = sizeof (FormOp) | 0x80;
  CopyMem (FormOp + 2, &FormId, 2);
  CopyMem (FormOp + 4, &Form, 2);

  Built = AddRaw (Handle, FormSetOp, sizeof (FormSetOp));
  for (UINTN Index = 0; Index < ARRAY_SIZE (mStores); Index++) {
    Built = Built && AddVarStore (Handle, &mStores[Index]);
  }
  // A browser keeps, hands out and saves only the bytes its form's questions cover: a string
  // question over each whole record lets the entries' flags travel with the ordered list.
  Built = Built && AddRaw (Handle, FormOp, sizeof (FormOp)) &&
          (HiiCreateStringOpCode (Handle, 0x7F09, 9, 0, STR_FAKE_UEFI_LIST, STR_FAKE_UEFI_LIST, 0, 0, 0, 52, NULL) != NULL) &&
          (HiiCreateStringOpCode (Handle, 0x7F08, 8, 0, STR_FAKE_LEGACY_LIST, STR_FAKE_LEGACY_LIST, 0, 0, 0, 52, NULL) != NULL) &&
          (HiiCreateCheckBoxOpCode (Handle, 29, 9, 77, STR_FAKE_UEFI_LIST, STR_FAKE_UEFI_LIST, 0, EFI_IFR_CHECKBOX_DEFAULT, NULL) != NULL) &&
          (HiiCreateLabelOpCode (Handle, 4) != NULL) && (HiiCreateLabelOpCode (Handle, 0xFFFF) != NULL) &&
          (HiiCreateCheckBoxOpCode (Handle, 30, 8, 77, STR_FAKE_LEGACY_LIST, STR_FAKE_LEGACY_LIST, 0, EFI_IFR_CHECKBOX_DEFAULT, NULL) != NULL) &&
          (HiiCreateLabelOpCode (Handle, 3) != NULL) && (HiiCreateLabelOpCode (Handle, 0xFFFF) != NULL) &&
          (HiiCreateEndOpCode (Handle) != NULL) && (HiiCreateEndOpCode (Handle) != NULL);
  return Built;
}

// The form package in HiiAddPackages form (a UINT32 length, then the package); NULL without pool.
STATIC UINT8 *
FormPackages (
  VOID
  )
{
  VOID   *Handle = HiiAllocateOpCodeHandle ();
  UINT8  *Out    = NULL;
  UINT8  *Ops;
  UINTN  Size = 0;
  UINT32 Length;
  UINT32 Header;

  if ((Handle != NULL) && BuildForms (Handle)) {
    Ops    = HiiOpCodeHandleBuffer (Handle, &Size);
    Length = (UINT32)(4 + 4 + Size);
    Header = (UINT32)((4 + Size) | ((UINT32)EFI_HII_PACKAGE_FORMS << 24));
    Out    = (UINT8 *)AllocatePool (Length);
    if (Out != NULL) {
      CopyMem (Out, &Length, 4);
      CopyMem (Out + 4, &Header, 4);
      CopyMem (Out + 8, Ops, Size);
    }
  }
  if (Handle != NULL) {
    HiiFreeOpCodeHandle (Handle);
  }
  return Out;
}

/**
  Registers the fake Advanced form set and installs SETUP_FORM_SET_PROTOCOL.

  @retval EFI_SUCCESS           both are in place.
  @retval EFI_OUT_OF_RESOURCES  the form package or the package list could not be made.
  @retval other                 an installation failed.
**/
EFI_STATUS
EFIAPI
FakeSetupFormsEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_HANDLE  Driver = NULL;
  EFI_HANDLE  Handle = NULL;
  UINT8       *Forms;
  EFI_STATUS  Status;

  if (EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gEfiHiiConfigRoutingProtocolGuid, NULL, (VOID **)&mRouting))) {
    return EFI_NOT_FOUND;
  }
  Status = gBS->InstallMultipleProtocolInterfaces (&Driver, &gEfiDevicePathProtocolGuid, &mDevicePath,
                                                   &gEfiHiiConfigAccessProtocolGuid, &mConfigAccess, NULL);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Forms = FormPackages ();
  if (Forms == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  mAdvancedHandle = HiiAddPackages (&gSetupAdvancedFormSetGuid, Driver, gFakeSetupFormsHiiPackages, Forms, NULL);
  FreePool (Forms);
  if (mAdvancedHandle == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  return gBS->InstallProtocolInterface (&Handle, (EFI_GUID *)&gSetupFormSetProtocolGuid, EFI_NATIVE_INTERFACE, &mFormSet);
}
