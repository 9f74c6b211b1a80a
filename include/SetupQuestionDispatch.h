/** @file  The platform's setup question dispatcher (SETUP_QUESTION_DISPATCH_PROTOCOL), outside this
           system: drivers register handlers per question id; SetupFormsDxe's Callback asks it for
           the handlers of a question one by one and calls each with a QUESTION_CALLBACK_RECORD.
           Its members are called without an interface pointer. **/
#pragma once
#include <Uefi.h>
#include <UefiHii.h>
#include <Protocol/HiiConfigAccess.h>

inline constexpr EFI_GUID gSetupQuestionDispatchProtocolGuid = { 0xEE63CE96, 0xB809, 0x41D5, { 0xAB, 0x97, 0xFC, 0x97, 0x8D, 0xA5, 0x26, 0xF0 } };

// The browser callback's arguments, built on the stack for every callback (35 bytes, packed).
// Value and ActionRequest sit at odd offsets: read and write them through the accessors.
#pragma pack(push, 1)
typedef struct {
  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This;            // 0
  UINT64                                Action;           // 8: EFI_BROWSER_ACTION
  EFI_QUESTION_ID                       QuestionId;       // 16
  UINT8                                 Type;             // 18
  UINT8                                 ValueBytes[8];    // 19: EFI_IFR_TYPE_VALUE *
  UINT8                                 ActionRequestBytes[8];  // 27: EFI_BROWSER_ACTION_REQUEST *
} QUESTION_CALLBACK_RECORD;
#pragma pack(pop)

static_assert (sizeof (QUESTION_CALLBACK_RECORD) == 35, "QUESTION_CALLBACK_RECORD is 35 bytes");
static_assert (OFFSET_OF (QUESTION_CALLBACK_RECORD, Action) == 8, "Action");
static_assert (OFFSET_OF (QUESTION_CALLBACK_RECORD, QuestionId) == 16, "QuestionId");
static_assert (OFFSET_OF (QUESTION_CALLBACK_RECORD, Type) == 18, "Type");
static_assert (OFFSET_OF (QUESTION_CALLBACK_RECORD, ValueBytes) == 19, "Value");
static_assert (OFFSET_OF (QUESTION_CALLBACK_RECORD, ActionRequestBytes) == 27, "ActionRequest");

inline EFI_IFR_TYPE_VALUE *
QuestionRecordValue (IN CONST QUESTION_CALLBACK_RECORD *Record)
{
  EFI_IFR_TYPE_VALUE  *Value;
  __builtin_memcpy (&Value, Record->ValueBytes, sizeof (Value));
  return Value;
}

inline VOID
SetQuestionRecordValue (IN OUT QUESTION_CALLBACK_RECORD *Record, IN EFI_IFR_TYPE_VALUE *Value)
{
  __builtin_memcpy (Record->ValueBytes, &Value, sizeof (Value));
}

inline EFI_BROWSER_ACTION_REQUEST *
QuestionRecordActionRequest (IN CONST QUESTION_CALLBACK_RECORD *Record)
{
  EFI_BROWSER_ACTION_REQUEST  *Request;
  __builtin_memcpy (&Request, Record->ActionRequestBytes, sizeof (Request));
  return Request;
}

inline VOID
SetQuestionRecordActionRequest (IN OUT QUESTION_CALLBACK_RECORD *Record, IN EFI_BROWSER_ACTION_REQUEST *Request)
{
  __builtin_memcpy (Record->ActionRequestBytes, &Request, sizeof (Request));
}

// A handler answers EFI_INVALID_PARAMETER for a question id that is not its own.
typedef EFI_STATUS (EFIAPI *QUESTION_HANDLER) (IN QUESTION_CALLBACK_RECORD *Record);

typedef struct {
  UINT64            QuestionId;
  QUESTION_HANDLER  Handler;
} QUESTION_HANDLER_ENTRY;

typedef EFI_STATUS (EFIAPI *SETUP_QUESTION_REGISTER_HANDLER) (IN UINTN QuestionId, IN QUESTION_HANDLER Handler);
// EFI_SUCCESS for the last handler of the question, EFI_VOLUME_FULL while more follow; any other
// answer means there is none (left).
typedef EFI_STATUS (EFIAPI *SETUP_QUESTION_GET_NEXT_HANDLER) (IN UINTN QuestionId, OUT QUESTION_HANDLER *Handler);

typedef struct {
  SETUP_QUESTION_REGISTER_HANDLER  RegisterQuestionHandler;   // +0x00
  VOID                             *PlatformSlot;             // +0x08: the platform's
  SETUP_QUESTION_GET_NEXT_HANDLER  GetNextQuestionHandler;    // +0x10
} SETUP_QUESTION_DISPATCH_PROTOCOL;

static_assert (OFFSET_OF (SETUP_QUESTION_DISPATCH_PROTOCOL, GetNextQuestionHandler) == 2 * sizeof (VOID *), "+0x10");
