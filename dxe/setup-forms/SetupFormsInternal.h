/** @file  What the sources of SetupFormsDxe share: the per-form-set records, the module state and
           the prototypes of its steps. Each file owns the state it names; this header owns none. **/
#pragma once
#include <Uefi.h>
#include <UefiHii.h>
#include <BaseMemoryLib.h>
#include <MemoryAllocationLib.h>
#include <StringLib.h>
#include <DebugLog.h>
#include <HiiLib.h>
#include <GuidLib.h>
#include <LinkedList.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>
#include <DriverUtilities.h>
#include <ModuleGuids.h>
#include <QzVariables.h>
#include <SetupVariables.h>
#include <SetupFormSet.h>
#include <SetupQuestionDispatch.h>
#include <SetupServices.h>
#include <SetupCatalogue.h>
#include <PasswordDialog.h>

#define SETUP_FORMS_PRIVATE_SIGNATURE  0x56524B47ULL   // "GKRV"
#define SETUP_FORM_SET_ROWS            4

typedef struct {
  UINT64                          Signature;
  EFI_HANDLE                      DriverHandle;
  EFI_HII_HANDLE                  HiiHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL  ConfigAccess;
  EFI_GUID                        FormSetGuid;
} SETUP_FORMS_PRIVATE_DATA;

// A row of the registration table: the form set and its forms package (NULL: strings only).
typedef struct {
  CONST EFI_GUID        *FormSetGuid;
  SETUP_FORM_SET_INDEX  Index;
} SETUP_FORM_SET_ROW;

#pragma pack(push, 1)
typedef struct {
  VENDOR_DEVICE_PATH        Vendor;
  EFI_DEVICE_PATH_PROTOCOL  End;
} SETUP_VENDOR_DEVICE_PATH;
#pragma pack(pop)
static_assert (sizeof (SETUP_VENDOR_DEVICE_PATH) == 24, "SETUP_VENDOR_DEVICE_PATH is 24 bytes");

// String ids of the shared package that code uses.
#define SETUP_STR_OK                    271
#define SETUP_STR_CURRENT_SETTING       907
#define SETUP_STR_CLEAR_SETTING_HINT    908
#define SETUP_STR_INVALID_FEATURE_BYTE  912
#define SETUP_STR_BUILD_ID              994
#define SETUP_STR_SYSTEM_BOARD_CT       1000
#define SETUP_STR_SKU_NUMBER            1002
#define SETUP_STR_PRODUCT_NAME          1043
#define SETUP_STR_SERIAL_NUMBER         1052
#define SETUP_STR_FEATURE_BYTE          1103
#define SETUP_STR_ASSET_TRACKING        1147
#define SETUP_STR_OWNERSHIP_TAG         1148
#define SETUP_STR_PRODUCT_FAMILY        1149
#define SETUP_STR_SMBIOS_UUID           1162

// The setting whose row names no form set: it lives in this driver's string-only list.
#define SETTING_ID_NO_FORM_SET          23
#define SETTING_ID_HIGHEST              128

// Config-string header: "GUID=" 32 digits "&NAME=" name digits "&PATH=...".
#define CONFIG_GUID_DIGITS_AT   5
#define CONFIG_NAME_AMP_AT      37
#define CONFIG_NAME_DIGITS_AT   43

//
// Module state.
//
extern SETUP_FORMS_PRIVATE_DATA           *mSetupPrivate;          // the four records, one block
extern SETUP_VENDOR_DEVICE_PATH           *mSetupDevicePaths;      // their device paths, one block
extern CONST SETUP_FORM_SET_ROW           mSetupFormSets[SETUP_FORM_SET_ROWS];
extern EFI_HII_HANDLE                     mSetupStringHandle;      // the string-only list
extern BOOLEAN                            mQuestionHandlersRegistered;
extern SETUP_QUESTION_DISPATCH_PROTOCOL   *mQuestionDispatch;
extern PLATFORM_DATA_PROTOCOL             *mPlatformData;
extern BOOLEAN                            mPasswordChanged;
extern CONST QUESTION_HANDLER_ENTRY       mQuestionHandlerTable[26];
extern CONST SETUP_FORM_SET_PROTOCOL      mSetupFormSetProtocol;
extern CONST SETTING_STRING_LOOKUP_PROTOCOL  mSettingStringLookup;

//
// Registration and lookups (SetupFormsDxe.cpp).
//
EFI_STATUS EFIAPI SetupFormsDxeEntryPoint (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
EFI_HII_HANDLE EFIAPI GetFormSetHiiHandle (IN CONST EFI_GUID *FormSetGuid);
EFI_STATUS EFIAPI GetSettingStringId (IN UINT32 SettingId, OUT EFI_HII_HANDLE *HiiHandle, OUT EFI_STRING_ID *StringId);
VOID ResetVolatileSetupVariable (IN CONST CHAR16 *Name, IN VOID *Buffer, IN UINTN Size);
VOID EFIAPI OnEndOfDxeRefreshPlatformSupport (IN EFI_EVENT Event, IN VOID *Context);
VOID BuildPlatformSupportVariable (VOID);
EFI_STATUS ReadPlatformData (OUT VOID *Buffer);
// The record behind a ConfigAccess interface of this driver; NULL for any other.
SETUP_FORMS_PRIVATE_DATA *SetupPrivateFromAccess (IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This);
// The catalogue index of a form set GUID; SetupFormSetCount when it is not one of the four.
SETUP_FORM_SET_INDEX SetupFormSetIndexOf (IN CONST EFI_GUID *FormSetGuid);

//
// Config access (ConfigAccess.cpp).
//
EFI_STATUS EFIAPI ExtractConfig (IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN CONST EFI_STRING Request,
                                 OUT EFI_STRING *Progress, OUT EFI_STRING *Results);
EFI_STATUS EFIAPI RouteConfig (IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN CONST EFI_STRING Configuration,
                               OUT EFI_STRING *Progress);
EFI_STATUS EFIAPI Callback (IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN EFI_BROWSER_ACTION Action,
                            IN EFI_QUESTION_ID QuestionId, IN UINT8 Type, IN OUT EFI_IFR_TYPE_VALUE *Value,
                            OUT EFI_BROWSER_ACTION_REQUEST *ActionRequest);
EFI_STATUS DecodeConfigHeader (IN CONST CHAR16 *Config, OUT EFI_GUID *Guid, OUT CHAR16 **Name);
EFI_STATUS DecodeConfigName (IN CONST CHAR16 *Digits, IN UINTN DigitCount, OUT CHAR16 **Name);
EFI_STATUS HexTextToBytes (OUT UINT8 *Out, IN OUT UINTN *OutSize, IN CONST CHAR16 *Hex, OUT UINTN *DigitCount);
EFI_STATUS BytesToHexText (OUT CHAR16 *Out, IN OUT UINTN *OutChars, IN CONST UINT8 *Bytes, IN UINTN Count);
// The catalogue entry of a store the form set declares; NULL for any other.
CONST SETUP_STORE_ENTRY *FindDeclaredStore (IN SETUP_FORM_SET_INDEX FormSet, IN CONST EFI_GUID *Guid,
                                            IN CONST CHAR16 *Name);

//
// SMM requests (SmmRequests.cpp).
//
VOID QueryPasswordJumper (IN OUT UINT8 Data[2]);
EFI_STATUS SendFactoryDataRequest (IN OUT FACTORY_DATA_SMM_REQUEST *Request);
// A NUL-ended pool copy of the text at the start of a Size-byte store: up to its first NUL
// inside the store. NULL when there is no pool.
CHAR16 *BoundedTextCopy (IN CONST VOID *Store, IN UINTN Size);

//
// Question handlers (QuestionHandlers.cpp) and the credential steps that come with them.
//
#define SETUP_TEXT_MAX_CHARS  250   // the longest field: the Feature Byte
VOID SetDefaultsRequestData (OUT DEFAULTS_SERVICE_REQUEST *Request, IN VOID *Data OPTIONAL, IN UINTN Size);
EFI_STATUS TextEntryDialog (IN OUT CHAR16 *Buffer, IN UINT16 MaxChars, IN CONST CHAR16 *Heading, IN BOOLEAN AllowClear);
EFI_STATUS EditTagField (IN UINT16 QuestionId);
EFI_STATUS EditFeatureByte (VOID);
EFI_STATUS EditBuildId (VOID);
EFI_STATUS EditMachineUniqueDataField (IN UINT16 QuestionId);
EFI_STATUS EditSmbiosUuid (VOID);
EFI_STATUS StartDiagnosticsApplication (VOID);

//
// Password questions and the restore of the security defaults (Passwords.cpp).
//
EFI_STATUS CheckClearPasswordJumper (VOID);
EFI_STATUS CreatePassword (IN CONST CHAR16 *UserName);
EFI_STATUS ChangePassword (IN CONST CHAR16 *UserName);
VOID NotifyPasswordChange (IN CONST CHAR16 *UserName, IN UINTN Event);
VOID ShowPasswordPolicyError (IN PASSWORD_DIALOG_PROTOCOL *Dialog);
VOID FinishCredentialChanges (IN BOOLEAN Commit);
EFI_STATUS IsSmcInProgress (OUT BOOLEAN *Out);
BOOLEAN IsTolvarLocalUserPresent (VOID);
// The administrator check before the restore. *Secret (the typed credential, *SecretBytes =
// 2 x its characters) is the caller's to zero and free, whatever the answer.
BOOLEAN ReauthenticateAdminForDefaults (OUT CHAR16 **Secret, OUT UINT16 *SecretBytes);
BOOLEAN AuthenticateAndRestoreSecurity (VOID);

//
// System Information (SystemInformation.cpp).
//
VOID EFIAPI FillSystemInformation (IN EFI_EVENT Event, IN VOID *Context);

//
// Custom defaults (CustomDefaults.cpp).
//
typedef struct {
  LIST_ENTRY  Link;
  EFI_GUID    Guid;
  CHAR16      *Name;
  UINT16      Size;
} SETUP_VAR_STORE_RECORD;

// Appends to List a record for every VARSTORE of the forms package list Exported (Size bytes, an
// exported package list of another driver's or ours) whose name and GUID it does not hold yet.
// A malformed list adds nothing; EFI_VOLUME_CORRUPTED then.
EFI_STATUS CollectVarStoresOfList (IN CONST UINT8 *Exported, IN UINTN Size, IN OUT LIST_ENTRY *List);
LIST_ENTRY *CollectSetupVarStores (VOID);
VOID FreeSetupVarStores (IN LIST_ENTRY *List);
EFI_STATUS ExportFormSetPackage (IN EFI_HII_HANDLE Handle, OUT UINTN *Size, OUT VOID **FormOpcodes);
CHAR16 *BuildCustomDefaultsName (IN CONST CHAR16 *StoreName);
VOID CaptureCustomDefaults (VOID);
