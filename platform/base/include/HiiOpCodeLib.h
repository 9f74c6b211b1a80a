/** @file  The firmware core's IFR opcode encoder: opcode buffers that grow as opcodes are added,
           the statements and questions the drivers' forms use, and HiiUpdateForm, which replaces
           the opcodes between two labels of a registered form. **/
#pragma once
#include <Uefi.h>
#include <UefiHii.h>

// A growing buffer of opcodes; NULL when memory ran out.
VOID *HiiAllocateOpCodeHandle (VOID);
VOID  HiiFreeOpCodeHandle (IN VOID *OpCodeHandle);
// The opcodes added so far and their size in bytes (for building a whole form package).
UINT8 *HiiOpCodeHandleBuffer (IN VOID *OpCodeHandle, OUT UINTN *Size);

// Each returns the new opcode inside the buffer (valid until the next one is added), or NULL when
// the buffer could not grow or an argument is out of range.
UINT8 *HiiCreateRawOpCodes (IN VOID *OpCodeHandle, IN UINT8 *RawBuffer, IN UINTN RawBufferSize);
UINT8 *HiiCreateEndOpCode (IN VOID *OpCodeHandle);
UINT8 *HiiCreateLabelOpCode (IN VOID *OpCodeHandle, IN UINT16 LabelNumber);
UINT8 *HiiCreateGuidOpCode (IN VOID *OpCodeHandle, IN CONST EFI_GUID *Guid, IN CONST VOID *GuidOpCode OPTIONAL,
                            IN UINTN OpCodeSize);
UINT8 *HiiCreateSubTitleOpCode (IN VOID *OpCodeHandle, IN EFI_STRING_ID Prompt, IN EFI_STRING_ID Help, IN UINT8 Flags,
                                IN UINT8 Scope);
UINT8 *HiiCreateTextOpCode (IN VOID *OpCodeHandle, IN EFI_STRING_ID Prompt, IN EFI_STRING_ID Help,
                            IN EFI_STRING_ID TextTwo);
UINT8 *HiiCreateActionOpCode (IN VOID *OpCodeHandle, IN EFI_QUESTION_ID QuestionId, IN EFI_STRING_ID Prompt,
                              IN EFI_STRING_ID Help, IN UINT8 QuestionFlags, IN EFI_STRING_ID QuestionConfig);
UINT8 *HiiCreateGotoOpCode (IN VOID *OpCodeHandle, IN EFI_FORM_ID FormId, IN EFI_STRING_ID Prompt,
                            IN EFI_STRING_ID Help, IN UINT8 QuestionFlags, IN EFI_QUESTION_ID QuestionId);
UINT8 *HiiCreateOneOfOptionOpCode (IN VOID *OpCodeHandle, IN UINT16 StringId, IN UINT8 Flags, IN UINT8 Type,
                                   IN UINT64 Value);
UINT8 *HiiCreateDefaultOpCode (IN VOID *OpCodeHandle, IN UINT16 DefaultId, IN UINT8 Type, IN UINT64 Value);
UINT8 *HiiCreateCheckBoxOpCode (IN VOID *OpCodeHandle, IN EFI_QUESTION_ID QuestionId, IN EFI_VARSTORE_ID VarStoreId,
                                IN UINT16 VarOffset, IN EFI_STRING_ID Prompt, IN EFI_STRING_ID Help,
                                IN UINT8 QuestionFlags, IN UINT8 CheckBoxFlags, IN VOID *DefaultsOpCodeHandle OPTIONAL);
UINT8 *HiiCreateNumericOpCode (IN VOID *OpCodeHandle, IN EFI_QUESTION_ID QuestionId, IN EFI_VARSTORE_ID VarStoreId,
                               IN UINT16 VarOffset, IN EFI_STRING_ID Prompt, IN EFI_STRING_ID Help, IN UINT8 QuestionFlags,
                               IN UINT8 NumericFlags, IN UINT64 Minimum, IN UINT64 Maximum, IN UINT64 Step,
                               IN VOID *DefaultsOpCodeHandle OPTIONAL);
UINT8 *HiiCreateStringOpCode (IN VOID *OpCodeHandle, IN EFI_QUESTION_ID QuestionId, IN EFI_VARSTORE_ID VarStoreId,
                              IN UINT16 VarOffset, IN EFI_STRING_ID Prompt, IN EFI_STRING_ID Help, IN UINT8 QuestionFlags,
                              IN UINT8 StringFlags, IN UINT8 MinSize, IN UINT8 MaxSize,
                              IN VOID *DefaultsOpCodeHandle OPTIONAL);
UINT8 *HiiCreateOneOfOpCode (IN VOID *OpCodeHandle, IN EFI_QUESTION_ID QuestionId, IN EFI_VARSTORE_ID VarStoreId,
                             IN UINT16 VarOffset, IN EFI_STRING_ID Prompt, IN EFI_STRING_ID Help, IN UINT8 QuestionFlags,
                             IN UINT8 OneOfFlags, IN VOID *OptionsOpCodeHandle, IN VOID *DefaultsOpCodeHandle OPTIONAL);
UINT8 *HiiCreateOrderedListOpCode (IN VOID *OpCodeHandle, IN EFI_QUESTION_ID QuestionId, IN EFI_VARSTORE_ID VarStoreId,
                                   IN UINT16 VarOffset, IN EFI_STRING_ID Prompt, IN EFI_STRING_ID Help,
                                   IN UINT8 QuestionFlags, IN UINT8 OrderedListFlags, IN UINT8 DataType,
                                   IN UINT8 MaxContainers, IN VOID *OptionsOpCodeHandle,
                                   IN VOID *DefaultsOpCodeHandle OPTIONAL);

/**
  Updates form FormId of the form set FormSetGuid (the list's first form set when NULL): the
  first opcode of StartOpCodeHandle (a label) is searched in the form; without EndOpCodeHandle the
  other opcodes of StartOpCodeHandle are inserted after it; with it, everything between the start
  label and the first opcode of EndOpCodeHandle is replaced by them.

  @retval EFI_SUCCESS            the form was updated in the HII database.
  @retval EFI_INVALID_PARAMETER  HiiHandle or StartOpCodeHandle is NULL, or a buffer is empty.
  @retval EFI_NOT_FOUND          the list, form set, form or a label is not there.
  @retval EFI_OUT_OF_RESOURCES   memory ran out.
**/
EFI_STATUS HiiUpdateForm (IN EFI_HII_HANDLE HiiHandle, IN CONST EFI_GUID *FormSetGuid OPTIONAL, IN EFI_FORM_ID FormId,
                          IN VOID *StartOpCodeHandle, IN VOID *EndOpCodeHandle OPTIONAL);
