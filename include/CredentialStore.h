/** @file  CREDENTIAL_STORE_PROTOCOL: the platform's credential store, outside this system, which
           keeps, verifies and changes every password, response code and fingerprint; and
           CREDENTIAL_USER_RECORD, the user record it fills. Members are called without an
           interface pointer. The slots no caller here uses are left untyped. **/
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gCredentialStoreProtocolGuid = { 0xDC6FB3A7, 0x45C9, 0x6444, { 0xFC, 0xDE, 0x37, 0x9C, 0x56, 0xAD, 0x38, 0x7B } };

// The built-in users the store knows.
#define CREDENTIAL_USER_ADMIN             u"AdminPW"            // administrator password
#define CREDENTIAL_USER_POWER_ON          u"PowerOnPW"          // power-on password
#define CREDENTIAL_USER_PENDING_POWER_ON  u"PendingPowerOnPW"   // asked for by the OS, not yet accepted
#define CREDENTIAL_USER_LOCAL_TOLVAR      u"TolvarLocalUser1"   // administrator by response code
#define CREDENTIAL_USER_REMOTE_TOLVAR     u"TolvarRemoteUser"   // never offered at POST

// Credential kinds passed to the verify and authenticate members.
#define CREDENTIAL_KIND_PASSWORD          1
#define CREDENTIAL_KIND_DIRECTORY         6   // a directory user's password or fingerprint
#define CREDENTIAL_KIND_RESPONSE_CODE     8

#define CREDENTIAL_USER_NAME_CHARS        21
#define CREDENTIAL_USER_QUALIFIER_CHARS   65
#define CREDENTIAL_STATE_AUTHENTICATED    2

#pragma pack(push, 4)
// 188 bytes, filled by the store; arrays of records have a stride of 188. A record is named N
// when Name equals N and Qualifier is empty.
typedef struct {
  UINT64  Handle;                                       // first argument of verify/change/commit
  CHAR16  Name[CREDENTIAL_USER_NAME_CHARS];
  CHAR16  Qualifier[CREDENTIAL_USER_QUALIFIER_CHARS];   // empty for the built-in users
  UINT32  State;                                        // CREDENTIAL_STATE_AUTHENTICATED, ...
  UINT32  LayoutId;                                     // a directory user's keyboard layout
} CREDENTIAL_USER_RECORD;
#pragma pack(pop)

static_assert (sizeof (CREDENTIAL_USER_RECORD) == 188, "CREDENTIAL_USER_RECORD is 188 bytes");
static_assert (OFFSET_OF (CREDENTIAL_USER_RECORD, Name) == 8, "user name at byte 8");
static_assert (OFFSET_OF (CREDENTIAL_USER_RECORD, Qualifier) == 50, "qualifier at byte 50");
static_assert (OFFSET_OF (CREDENTIAL_USER_RECORD, State) == 180, "state at byte 180");
static_assert (OFFSET_OF (CREDENTIAL_USER_RECORD, LayoutId) == 184, "layout id at byte 184");

// +0x00: creates user Name with the credential Text; *Handle (preset 0xFFFFFFFF) gets its handle.
typedef EFI_STATUS (EFIAPI *CREDENTIAL_CREATE_USER) (IN CONST CHAR16 *Name, IN CONST CHAR16 *Text, IN OUT UINT32 *Handle);
// +0x08: replaces OldText by NewText (Mode 1).
typedef EFI_STATUS (EFIAPI *CREDENTIAL_CHANGE) (IN UINT64 Handle, IN UINTN Mode, IN CONST CHAR16 *OldText, IN CONST CHAR16 *NewText);
// +0x10: deletes the user; TRUE when it was deleted.
typedef BOOLEAN (EFIAPI *CREDENTIAL_DELETE_USER) (IN UINT64 Handle);
// +0x18 and +0x20: TRUE when the credential (Bytes long, NUL included for a text) is accepted;
// +0x20 also marks the user authenticated.
typedef BOOLEAN (EFIAPI *CREDENTIAL_VERIFY) (IN UINT64 Handle, IN UINTN Kind, IN UINTN Mode, IN CONST VOID *Data, IN UINTN Bytes);
typedef EFI_STATUS (EFIAPI *CREDENTIAL_VOID_CALL) (VOID);
// +0x38: the users named Name with Qualifier; *Size is the record buffer's size (188 for one).
typedef EFI_STATUS (EFIAPI *CREDENTIAL_FIND_USER) (IN CONST CHAR16 *Name, IN CONST CHAR16 *Qualifier, IN OUT UINTN *Size,
                                                   OUT CREDENTIAL_USER_RECORD *Records, OUT UINTN *Count);
// +0x48: the record of the user being authenticated, its State filled.
typedef EFI_STATUS (EFIAPI *CREDENTIAL_GET_USER_STATE) (IN OUT UINTN *Size, OUT CREDENTIAL_USER_RECORD *Record);
// +0x50: a user's 16-byte credential id (*Size 16, *One 1).
typedef EFI_STATUS (EFIAPI *CREDENTIAL_GET_ID) (IN UINT64 Handle, IN OUT UINTN *Size, OUT VOID *Buffer, IN OUT UINTN *One);
// +0x58: the credential kinds of a user (0 password, 1 fingerprint); a size probe answers
// EFI_BUFFER_TOO_SMALL.
typedef EFI_STATUS (EFIAPI *CREDENTIAL_GET_KINDS) (IN UINT64 Handle, IN CONST VOID *Id, IN OUT UINTN *Bytes,
                                                   OUT UINT32 *Kinds, OUT UINTN *Count);
// +0x60: makes the pending user the user Name.
typedef EFI_STATUS (EFIAPI *CREDENTIAL_COMMIT_PENDING) (IN UINT64 Handle, IN CONST CHAR16 *Name);
// +0x70: ends the change session opened by +0x68, keeping its changes when Commit.
typedef EFI_STATUS (EFIAPI *CREDENTIAL_END_CHANGE) (IN BOOLEAN Commit);
// +0x78: the user whose fingerprint templates match.
typedef EFI_STATUS (EFIAPI *CREDENTIAL_IDENTIFY) (IN UINTN Kind, IN UINTN Mode, IN CONST VOID *Templates, IN UINTN Bytes,
                                                  OUT UINT64 *UserHandle);
// +0x90: the response-code challenge of User (Kind 2, Format 8). The caller presets *Flags to 1;
// a size probe (Buffer NULL) answers EFI_BUFFER_TOO_SMALL with *Flags 0 and *Size set.
typedef EFI_STATUS (EFIAPI *CREDENTIAL_GET_CHALLENGE) (IN UINT64 Handle, IN UINTN Kind, IN UINTN Format,
                                                       IN CONST CREDENTIAL_USER_RECORD *User, IN OUT UINT32 *Flags,
                                                       OUT VOID *Buffer OPTIONAL, IN OUT UINTN *Size);
// +0x98 and +0xA0: EFI_SUCCESS when the response code is accepted, EFI_ACCESS_DENIED to lock.
typedef EFI_STATUS (EFIAPI *CREDENTIAL_CHECK_RESPONSE) (IN UINT64 Handle, IN UINTN Kind, IN UINTN Mode, IN CONST VOID *Text,
                                                        IN UINTN Bytes);

typedef struct {
  CREDENTIAL_CREATE_USER     CreateUser;                 // +0x00
  CREDENTIAL_CHANGE          ChangeCredential;           // +0x08
  CREDENTIAL_DELETE_USER     DeleteUser;                 // +0x10
  CREDENTIAL_VERIFY          VerifyCredential;           // +0x18
  CREDENTIAL_VERIFY          AuthenticateCredential;     // +0x20
  CREDENTIAL_VOID_CALL       BeginAuthentication;        // +0x28
  VOID                       *Slot6;                     // +0x30
  CREDENTIAL_FIND_USER       FindUser;                   // +0x38
  VOID                       *Slot8;                     // +0x40
  CREDENTIAL_GET_USER_STATE  GetUserState;               // +0x48
  CREDENTIAL_GET_ID          GetCredentialId;            // +0x50
  CREDENTIAL_GET_KINDS       GetCredentialKinds;         // +0x58
  CREDENTIAL_COMMIT_PENDING  CommitPendingUser;          // +0x60
  CREDENTIAL_VOID_CALL       BeginChange;                // +0x68
  CREDENTIAL_END_CHANGE      EndChange;                  // +0x70
  CREDENTIAL_IDENTIFY        IdentifyTemplates;          // +0x78
  VOID                       *Slots16To17[2];            // +0x80
  CREDENTIAL_GET_CHALLENGE   GetResponseChallenge;       // +0x90
  CREDENTIAL_CHECK_RESPONSE  VerifyResponseCode;         // +0x98
  CREDENTIAL_CHECK_RESPONSE  AuthenticateResponseCode;   // +0xA0
} CREDENTIAL_STORE_PROTOCOL;

// Offsets as x64 images see them (8-byte slots).
static_assert (OFFSET_OF (CREDENTIAL_STORE_PROTOCOL, FindUser) == 7 * sizeof (VOID *), "FindUser at +0x38");
static_assert (OFFSET_OF (CREDENTIAL_STORE_PROTOCOL, GetUserState) == 9 * sizeof (VOID *), "GetUserState at +0x48");
static_assert (OFFSET_OF (CREDENTIAL_STORE_PROTOCOL, IdentifyTemplates) == 15 * sizeof (VOID *), "IdentifyTemplates at +0x78");
static_assert (OFFSET_OF (CREDENTIAL_STORE_PROTOCOL, GetResponseChallenge) == 18 * sizeof (VOID *), "GetResponseChallenge at +0x90");
static_assert (OFFSET_OF (CREDENTIAL_STORE_PROTOCOL, AuthenticateResponseCode) == 20 * sizeof (VOID *), "AuthenticateResponseCode at +0xA0");
