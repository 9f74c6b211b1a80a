/** @file  IFR opcode buffers and the opcodes of the drivers' forms, and HiiUpdateForm over the HII
           database. An opcode buffer owns its bytes; every walk of a form package checks each
           opcode's length against the bytes left. **/
#include "HiiOpCodeLib.h"
#include "ImageEntry.h"
#include "BaseMemoryLib.h"
#include "GuidLib.h"
#include "MemoryAllocationLib.h"

#include <Guid/HiiTianoExtension.h>
#include <Protocol/HiiDatabase.h>

// Builds IFR opcodes in growable byte buffers and splices the contents of such a buffer into a
// form held by the HII database. The create functions append at the end of a handle through
// Reserve and return a pointer into its buffer, which goes stale once a later append moves the
// buffer. Scoped questions are finished by CloseQuestion, which adds opcodes collected in separate
// option and default handles, then END. HiiUpdateForm exports a package list, has RebuildList
// write a changed copy with the help of FindForm and FindOpCode, and hands that copy back to the
// database.
typedef struct {
  // Pool memory owned by the handle. Reserve may replace it, so code that must find an opcode
  // again after an append keeps an offset, not a pointer.
  UINT8  *Buffer;
  // Bytes allocated, which is not the amount of valid data.
  UINTN  BufferSize;
  // Bytes used, and also the offset of the next opcode. It never exceeds BufferSize.
  UINTN  Position;
} HII_OPCODE_BUFFER;

// Both the first allocation and the slack added at each growth, so a run of small opcodes does not
// reallocate every time.
#define HII_OPCODE_GROWTH  0x200
#define OP_HEADER_SIZE     2
// The question header fills bytes 2 to 12 of an opcode, so the fields particular to a question
// type start at byte 13.
#define QUESTION_SIZE      11     // statement (prompt, help), id, store, offset, flags

// Bytes of a value of an IFR type (EFI_IFR_TYPE_NUM_SIZE_8 .. EFI_IFR_TYPE_BOOLEAN); 0 for others.
STATIC
UINTN
TypeWidth (
  IN UINT8  Type
  )
{
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:  return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16: return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32: return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64: return 8;
    case EFI_IFR_TYPE_BOOLEAN:     return 1;
    // A string value is stored as its 16-bit string ID, not as text.
    case EFI_IFR_TYPE_STRING:      return 2;
    // Callers take a width of 0 as a refusal and create no opcode for the type.
    default:                       return 0;
  }
}

// Gives the caller either a complete handle or NULL. The zeroed allocation is what starts Position
// at 0.
VOID *
HiiAllocateOpCodeHandle (
  VOID
  )
{
  HII_OPCODE_BUFFER  *Handle = (HII_OPCODE_BUFFER *)AllocateZeroPool (sizeof (HII_OPCODE_BUFFER));

  if (Handle == NULL) {
    return NULL;
  }
  Handle->Buffer = (UINT8 *)AllocateZeroPool (HII_OPCODE_GROWTH);
  if (Handle->Buffer == NULL) {
    // The handle is not yet visible to the caller, so it has to be released here when its buffer
    // cannot be had.
    FreePool (Handle);
    return NULL;
  }
  Handle->BufferSize = HII_OPCODE_GROWTH;
  return Handle;
}

// Accepts NULL. Pointers returned by the create functions for this handle point into Buffer and
// die with it.
VOID
HiiFreeOpCodeHandle (
  IN VOID  *OpCodeHandle
  )
{
  HII_OPCODE_BUFFER  *Handle = (HII_OPCODE_BUFFER *)OpCodeHandle;

  if (Handle != NULL) {
    FreePool (Handle->Buffer);
    FreePool (Handle);
  }
}

// Lends the opcode bytes without giving up ownership. Size receives the used length, not the
// capacity, and the pointer holds only until the next append or the free.
UINT8 *
HiiOpCodeHandleBuffer (
  IN VOID    *OpCodeHandle,
  OUT UINTN  *Size
  )
{
  HII_OPCODE_BUFFER  *Handle = (HII_OPCODE_BUFFER *)OpCodeHandle;

  if ((Handle == NULL) || (Size == NULL)) {
    return NULL;
  }
  *Size = Handle->Position;
  return Handle->Buffer;
}

// Room for Size more bytes at the end; NULL when the buffer could not grow.
STATIC
UINT8 *
Reserve (
  IN HII_OPCODE_BUFFER  *Handle,
  IN UINTN              Size
  )
{
  UINT8  *Grown;
  UINTN  NewSize;

  // Keeps Position + Size + HII_OPCODE_GROWTH from wrapping, so the sums below need no further
  // checks.
  if ((Handle == NULL) || (Size > MAX_UINTN - Handle->Position - HII_OPCODE_GROWTH)) {
    return NULL;
  }
  // With 0x200 bytes allocated and 0x1F8 used, a request for 0x10 needs 0x208, so the buffer grows
  // to 0x408. A request that ends exactly at BufferSize does not grow it.
  if (Handle->Position + Size > Handle->BufferSize) {
    NewSize = Handle->Position + Size + HII_OPCODE_GROWTH;
    Grown   = (UINT8 *)ReallocatePool (Handle->BufferSize, NewSize, Handle->Buffer);
    // Buffer, BufferSize and Position are still unchanged here, so the handle keeps its earlier
    // opcodes after a failed growth.
    if (Grown == NULL) {
      return NULL;
    }
    Handle->Buffer     = Grown;
    Handle->BufferSize = NewSize;
  }
  Grown = Handle->Buffer + Handle->Position;
  // The space counts as used from here on, so the caller has to fill every byte it asked for.
  Handle->Position += Size;
  return Grown;
}

// An opcode of Length bytes (header included), zeroed but for the header.
STATIC
UINT8 *
NewOpCode (
  IN VOID     *OpCodeHandle,
  IN UINT8    OpCode,
  IN UINTN    Length,
  IN BOOLEAN  Scope
  )
{
  UINT8  *Op;

  // The length shares its byte with the scope flag and has seven bits, which makes 127 the longest
  // opcode.
  if ((Length < OP_HEADER_SIZE) || (Length > 0x7F)) {
    return NULL;
  }
  Op = Reserve ((HII_OPCODE_BUFFER *)OpCodeHandle, Length);
  if (Op == NULL) {
    return NULL;
  }
  // Fields a creator leaves unwritten therefore read as zero; HiiCreateOneOfOpCode depends on this
  // for its range fields.
  ZeroMem (Op, Length);
  Op[0] = OpCode;
  // Bit 7 says that the opcode opens a scope, which a later END must close. A scoped opcode of 14
  // bytes gets 0x8E here.
  Op[1] = (UINT8)(Length | (Scope ? 0x80 : 0));
  return Op;
}

STATIC
VOID
Put16 (
  OUT UINT8  *At,
  IN UINT16  Value
  )
{
  // Copied bytewise because opcodes are packed and 16-bit fields can fall on odd addresses, such
  // as byte 13 or 19 of an opcode.
  CopyMem (At, &Value, sizeof (Value));
}

// The question header at Op + 2.
STATIC
VOID
PutQuestion (
  OUT UINT8            *Op,
  IN EFI_STRING_ID     Prompt,
  IN EFI_STRING_ID     Help,
  IN EFI_QUESTION_ID   QuestionId,
  IN EFI_VARSTORE_ID   VarStoreId,
  IN UINT16            VarOffset,
  IN UINT8             Flags
  )
{
  Put16 (Op + 2, Prompt);
  Put16 (Op + 4, Help);
  Put16 (Op + 6, QuestionId);
  Put16 (Op + 8, VarStoreId);
  Put16 (Op + 10, VarOffset);
  Op[12] = Flags;
}

// Appends bytes as they are, without checking that they form whole opcodes. The source must stay
// valid during the call, and a size of 0 just returns the current end of the buffer.
UINT8 *
HiiCreateRawOpCodes (
  IN VOID   *OpCodeHandle,
  IN UINT8  *RawBuffer,
  IN UINTN  RawBufferSize
  )
{
  UINT8  *At;

  if (RawBuffer == NULL) {
    return NULL;
  }
  At = Reserve ((HII_OPCODE_BUFFER *)OpCodeHandle, RawBufferSize);
  if (At != NULL) {
    CopyMem (At, RawBuffer, RawBufferSize);
  }
  return At;
}

// Appends the opcodes of another buffer.
STATIC
BOOLEAN
AppendHandle (
  IN VOID  *OpCodeHandle,
  IN VOID  *Other
  )
{
  HII_OPCODE_BUFFER  *From = (HII_OPCODE_BUFFER *)Other;

  // A missing or empty handle counts as success, which lets CloseQuestion pass optional handles
  // straight through.
  if ((From == NULL) || (From->Position == 0)) {
    return TRUE;
  }
  return HiiCreateRawOpCodes (OpCodeHandle, From->Buffer, From->Position) != NULL;
}

// Closes the innermost open scope. A scope opened by hand, as with a scoped subtitle, needs this
// call from whoever opened it.
UINT8 *
HiiCreateEndOpCode (
  IN VOID  *OpCodeHandle
  )
{
  return NewOpCode (OpCodeHandle, EFI_IFR_END_OP, OP_HEADER_SIZE, FALSE);
}

UINT8 *
HiiCreateGuidOpCode (
  IN VOID            *OpCodeHandle,
  IN CONST EFI_GUID  *Guid,
  IN CONST VOID      *GuidOpCode OPTIONAL,
  IN UINTN           OpCodeSize
  )
{
  UINT8  *Op;

  // The opcode must at least hold its header and the GUID, 18 bytes together; NewOpCode sets the
  // upper limit of 127.
  if ((Guid == NULL) || (OpCodeSize < OP_HEADER_SIZE + sizeof (EFI_GUID))) {
    return NULL;
  }
  Op = NewOpCode (OpCodeHandle, EFI_IFR_GUID_OP, OpCodeSize, FALSE);
  if (Op == NULL) {
    return NULL;
  }
  if (GuidOpCode != NULL) {
    // The template's own two header bytes are skipped, since NewOpCode has already written them
    // from OpCodeSize.
    CopyMem (Op + OP_HEADER_SIZE, (CONST UINT8 *)GuidOpCode + OP_HEADER_SIZE, OpCodeSize - OP_HEADER_SIZE);
  }
  // Written after the template so that the Guid argument wins over any GUID the template carries.
  CopyGuid ((EFI_GUID *)(VOID *)(Op + OP_HEADER_SIZE), Guid);
  return Op;
}

// Creates a 21-byte GUID opcode: header, Tiano GUID, the extended opcode at byte 18 and the number
// at bytes 19 and 20. Labels with the same number are byte for byte equal, which lets
// HiiUpdateForm use them as start and end marks.
UINT8 *
HiiCreateLabelOpCode (
  IN VOID    *OpCodeHandle,
  IN UINT16  LabelNumber
  )
{
  UINT8  *Op = HiiCreateGuidOpCode (OpCodeHandle, &gEfiIfrTianoGuid, NULL, OP_HEADER_SIZE + sizeof (EFI_GUID) + 3);

  if (Op != NULL) {
    Op[18] = EFI_IFR_EXTEND_OP_LABEL;
    Put16 (Op + 19, LabelNumber);
  }
  return Op;
}

UINT8 *
HiiCreateSubTitleOpCode (
  IN VOID           *OpCodeHandle,
  IN EFI_STRING_ID  Prompt,
  IN EFI_STRING_ID  Help,
  IN UINT8          Flags,
  IN UINT8          Scope
  )
{
  // Any nonzero Scope opens a scope, and the caller must then append the nested opcodes and an
  // END.
  UINT8  *Op = NewOpCode (OpCodeHandle, EFI_IFR_SUBTITLE_OP, 7, Scope != 0);

  if (Op != NULL) {
    Put16 (Op + 2, Prompt);
    Put16 (Op + 4, Help);
    Op[6] = Flags;
  }
  return Op;
}

UINT8 *
HiiCreateTextOpCode (
  IN VOID           *OpCodeHandle,
  IN EFI_STRING_ID  Prompt,
  IN EFI_STRING_ID  Help,
  IN EFI_STRING_ID  TextTwo
  )
{
  UINT8  *Op = NewOpCode (OpCodeHandle, EFI_IFR_TEXT_OP, 8, FALSE);

  if (Op != NULL) {
    Put16 (Op + 2, Prompt);
    Put16 (Op + 4, Help);
    Put16 (Op + 6, TextTwo);
  }
  return Op;
}

UINT8 *
HiiCreateActionOpCode (
  IN VOID             *OpCodeHandle,
  IN EFI_QUESTION_ID  QuestionId,
  IN EFI_STRING_ID    Prompt,
  IN EFI_STRING_ID    Help,
  IN UINT8            QuestionFlags,
  IN EFI_STRING_ID    QuestionConfig
  )
{
  UINT8  *Op = NewOpCode (OpCodeHandle, EFI_IFR_ACTION_OP, OP_HEADER_SIZE + QUESTION_SIZE + 2, FALSE);

  if (Op != NULL) {
    // Store and offset are 0 because an action has no variable behind it.
    PutQuestion (Op, Prompt, Help, QuestionId, 0, 0, QuestionFlags);
    Put16 (Op + 13, QuestionConfig);
  }
  return Op;
}

UINT8 *
HiiCreateGotoOpCode (
  IN VOID             *OpCodeHandle,
  IN EFI_FORM_ID      FormId,
  IN EFI_STRING_ID    Prompt,
  IN EFI_STRING_ID    Help,
  IN UINT8            QuestionFlags,
  IN EFI_QUESTION_ID  QuestionId
  )
{
  UINT8  *Op = NewOpCode (OpCodeHandle, EFI_IFR_REF_OP, OP_HEADER_SIZE + QUESTION_SIZE + 2, FALSE);

  if (Op != NULL) {
    PutQuestion (Op, Prompt, Help, QuestionId, 0, 0, QuestionFlags);
    // The target form follows the question header, in the place where an action keeps its config
    // string.
    Put16 (Op + 13, FormId);
  }
  return Op;
}

UINT8 *
HiiCreateOneOfOptionOpCode (
  IN VOID    *OpCodeHandle,
  IN UINT16  StringId,
  IN UINT8   Flags,
  IN UINT8   Type,
  IN UINT64  Value
  )
{
  UINTN  Width = TypeWidth (Type);
  UINT8  *Op;

  // An unsupported type is refused before anything is appended, so the handle stays as it was.
  if (Width == 0) {
    return NULL;
  }
  Op = NewOpCode (OpCodeHandle, EFI_IFR_ONE_OF_OPTION_OP, 6 + Width, FALSE);
  if (Op != NULL) {
    Put16 (Op + 2, StringId);
    Op[4] = Flags;
    Op[5] = Type;
    // Takes the low Width bytes of Value, which relies on little-endian order. A 16-bit option of
    // 0x1234 is stored as 34 12 in an opcode of 8 bytes, and higher bits are dropped.
    CopyMem (Op + 6, &Value, Width);
  }
  return Op;
}

UINT8 *
HiiCreateDefaultOpCode (
  IN VOID    *OpCodeHandle,
  IN UINT16  DefaultId,
  IN UINT8   Type,
  IN UINT64  Value
  )
{
  UINTN  Width = TypeWidth (Type);
  UINT8  *Op;

  if (Width == 0) {
    return NULL;
  }
  // Two header bytes, the default ID and the type come before the value, so a 32-bit default takes
  // 9 bytes.
  Op = NewOpCode (OpCodeHandle, EFI_IFR_DEFAULT_OP, 5 + Width, FALSE);
  if (Op != NULL) {
    Put16 (Op + 2, DefaultId);
    Op[4] = Type;
    CopyMem (Op + 5, &Value, Width);
  }
  return Op;
}

// Ends a scoped question: its options and defaults, then END. Returns Question, or NULL.
STATIC
UINT8 *
CloseQuestion (
  IN VOID   *OpCodeHandle,
  IN UINTN  QuestionOffset,
  IN VOID   *OptionsOpCodeHandle OPTIONAL,
  IN VOID   *DefaultsOpCodeHandle OPTIONAL
  )
{
  // The order matters: options, then defaults, then END, all inside the question's scope. The
  // short-circuit stops at the first append that fails.
  if (!AppendHandle (OpCodeHandle, OptionsOpCodeHandle) || !AppendHandle (OpCodeHandle, DefaultsOpCodeHandle) ||
      (HiiCreateEndOpCode (OpCodeHandle) == NULL)) {
    return NULL;
  }
  // Computed from the offset because the appends above may have moved the buffer since the
  // question was created.
  return ((HII_OPCODE_BUFFER *)OpCodeHandle)->Buffer + QuestionOffset;
}

UINT8 *
HiiCreateCheckBoxOpCode (
  IN VOID             *OpCodeHandle,
  IN EFI_QUESTION_ID  QuestionId,
  IN EFI_VARSTORE_ID  VarStoreId,
  IN UINT16           VarOffset,
  IN EFI_STRING_ID    Prompt,
  IN EFI_STRING_ID    Help,
  IN UINT8            QuestionFlags,
  IN UINT8            CheckBoxFlags,
  IN VOID             *DefaultsOpCodeHandle OPTIONAL
  )
{
  // Without a defaults handle the checkbox opens no scope and gets no END. An empty handle still
  // makes it scoped, followed directly by END.
  BOOLEAN  Scoped = (DefaultsOpCodeHandle != NULL);
  UINTN    Offset;
  UINT8    *Op;

  // Checked here because Position is read from the handle before NewOpCode could refuse a NULL.
  if (OpCodeHandle == NULL) {
    return NULL;
  }
  // Taken before the append, so it is the offset at which the new question will start.
  Offset = ((HII_OPCODE_BUFFER *)OpCodeHandle)->Position;
  Op     = NewOpCode (OpCodeHandle, EFI_IFR_CHECKBOX_OP, OP_HEADER_SIZE + QUESTION_SIZE + 1, Scoped);
  if (Op == NULL) {
    return NULL;
  }
  PutQuestion (Op, Prompt, Help, QuestionId, VarStoreId, VarOffset, QuestionFlags);
  Op[13] = CheckBoxFlags;
  return Scoped ? CloseQuestion (OpCodeHandle, Offset, NULL, DefaultsOpCodeHandle) : Op;
}

UINT8 *
HiiCreateNumericOpCode (
  IN VOID             *OpCodeHandle,
  IN EFI_QUESTION_ID  QuestionId,
  IN EFI_VARSTORE_ID  VarStoreId,
  IN UINT16           VarOffset,
  IN EFI_STRING_ID    Prompt,
  IN EFI_STRING_ID    Help,
  IN UINT8            QuestionFlags,
  IN UINT8            NumericFlags,
  IN UINT64           Minimum,
  IN UINT64           Maximum,
  IN UINT64           Step,
  IN VOID             *DefaultsOpCodeHandle OPTIONAL
  )
{
  // The size bits of the flags hold the base-2 logarithm of the width: 0, 1, 2 and 3 give 1, 2, 4
  // and 8 bytes.
  UINTN  Width = (UINTN)1 << (NumericFlags & EFI_IFR_NUMERIC_SIZE);
  UINTN  Offset;
  UINT8  *Op;

  if (OpCodeHandle == NULL) {
    return NULL;
  }
  Offset = ((HII_OPCODE_BUFFER *)OpCodeHandle)->Position;
  // The length follows the width, from 17 bytes for 8-bit values to 38 for 64-bit ones. The scope
  // is opened even without defaults, so CloseQuestion always has to run.
  Op     = NewOpCode (OpCodeHandle, EFI_IFR_NUMERIC_OP, OP_HEADER_SIZE + QUESTION_SIZE + 1 + 3 * Width, TRUE);
  if (Op == NULL) {
    return NULL;
  }
  PutQuestion (Op, Prompt, Help, QuestionId, VarStoreId, VarOffset, QuestionFlags);
  Op[13] = NumericFlags;
  // Minimum, maximum and step lie back to back, each cut to Width bytes. With a width of 2 they
  // start at bytes 14, 16 and 18.
  CopyMem (Op + 14, &Minimum, Width);
  CopyMem (Op + 14 + Width, &Maximum, Width);
  CopyMem (Op + 14 + 2 * Width, &Step, Width);
  return CloseQuestion (OpCodeHandle, Offset, NULL, DefaultsOpCodeHandle);
}

UINT8 *
HiiCreateStringOpCode (
  IN VOID             *OpCodeHandle,
  IN EFI_QUESTION_ID  QuestionId,
  IN EFI_VARSTORE_ID  VarStoreId,
  IN UINT16           VarOffset,
  IN EFI_STRING_ID    Prompt,
  IN EFI_STRING_ID    Help,
  IN UINT8            QuestionFlags,
  IN UINT8            StringFlags,
  IN UINT8            MinSize,
  IN UINT8            MaxSize,
  IN VOID             *DefaultsOpCodeHandle OPTIONAL
  )
{
  UINTN  Offset;
  UINT8  *Op;

  // Equal sizes are allowed and describe a string of fixed length.
  if ((OpCodeHandle == NULL) || (MinSize > MaxSize)) {
    return NULL;
  }
  Offset = ((HII_OPCODE_BUFFER *)OpCodeHandle)->Position;
  Op     = NewOpCode (OpCodeHandle, EFI_IFR_STRING_OP, OP_HEADER_SIZE + QUESTION_SIZE + 3, TRUE);
  if (Op == NULL) {
    return NULL;
  }
  PutQuestion (Op, Prompt, Help, QuestionId, VarStoreId, VarOffset, QuestionFlags);
  // The two size limits come before the flags, unlike the numeric opcode, which has its flags at
  // byte 13.
  Op[13] = MinSize;
  Op[14] = MaxSize;
  Op[15] = StringFlags;
  return CloseQuestion (OpCodeHandle, Offset, NULL, DefaultsOpCodeHandle);
}

UINT8 *
HiiCreateOneOfOpCode (
  IN VOID             *OpCodeHandle,
  IN EFI_QUESTION_ID  QuestionId,
  IN EFI_VARSTORE_ID  VarStoreId,
  IN UINT16           VarOffset,
  IN EFI_STRING_ID    Prompt,
  IN EFI_STRING_ID    Help,
  IN UINT8            QuestionFlags,
  IN UINT8            OneOfFlags,
  IN VOID             *OptionsOpCodeHandle,
  IN VOID             *DefaultsOpCodeHandle OPTIONAL
  )
{
  UINTN  Width = (UINTN)1 << (OneOfFlags & EFI_IFR_NUMERIC_SIZE);
  UINTN  Offset;
  UINT8  *Op;

  // A one-of needs an options handle, but only its presence is checked; an empty one adds nothing.
  if ((OpCodeHandle == NULL) || (OptionsOpCodeHandle == NULL)) {
    return NULL;
  }
  Offset = ((HII_OPCODE_BUFFER *)OpCodeHandle)->Position;
  // Reserves the same three range fields as a numeric. They are not written below and keep the
  // zeros from NewOpCode, because the choices come from the option opcodes.
  Op     = NewOpCode (OpCodeHandle, EFI_IFR_ONE_OF_OP, OP_HEADER_SIZE + QUESTION_SIZE + 1 + 3 * Width, TRUE);
  if (Op == NULL) {
    return NULL;
  }
  PutQuestion (Op, Prompt, Help, QuestionId, VarStoreId, VarOffset, QuestionFlags);
  Op[13] = OneOfFlags;
  return CloseQuestion (OpCodeHandle, Offset, OptionsOpCodeHandle, DefaultsOpCodeHandle);
}

UINT8 *
HiiCreateOrderedListOpCode (
  IN VOID             *OpCodeHandle,
  IN EFI_QUESTION_ID  QuestionId,
  IN EFI_VARSTORE_ID  VarStoreId,
  IN UINT16           VarOffset,
  IN EFI_STRING_ID    Prompt,
  IN EFI_STRING_ID    Help,
  IN UINT8            QuestionFlags,
  IN UINT8            OrderedListFlags,
  IN UINT8            DataType,
  IN UINT8            MaxContainers,
  IN VOID             *OptionsOpCodeHandle,
  IN VOID             *DefaultsOpCodeHandle OPTIONAL
  )
{
  UINTN  Offset;
  UINT8  *Op;

  // DataType is only checked for being a known type. It is not stored in the opcode; the option
  // opcodes carry their own types.
  if ((OpCodeHandle == NULL) || (OptionsOpCodeHandle == NULL) || (TypeWidth (DataType) == 0)) {
    return NULL;
  }
  Offset = ((HII_OPCODE_BUFFER *)OpCodeHandle)->Position;
  Op     = NewOpCode (OpCodeHandle, EFI_IFR_ORDERED_LIST_OP, OP_HEADER_SIZE + QUESTION_SIZE + 2, TRUE);
  if (Op == NULL) {
    return NULL;
  }
  PutQuestion (Op, Prompt, Help, QuestionId, VarStoreId, VarOffset, QuestionFlags);
  Op[13] = MaxContainers;
  Op[14] = OrderedListFlags;
  return CloseQuestion (OpCodeHandle, Offset, OptionsOpCodeHandle, DefaultsOpCodeHandle);
}

//
// HiiUpdateForm.
//

// Length of the opcode at Offset of a package of Size bytes; 0 when it does not fit.
STATIC
UINTN
OpLength (
  IN CONST UINT8  *Package,
  IN UINTN        Size,
  IN UINTN        Offset
  )
{
  UINTN  Length;

  // Both header bytes must be inside the package before the length byte may be read. This also
  // keeps Size - Offset below from wrapping.
  if (Offset + OP_HEADER_SIZE > Size) {
    return 0;
  }
  // Drops the scope flag, so 0x8E means 14 bytes.
  Length = Package[Offset + 1] & 0x7F;
  // A length below 2 would leave a walk stuck on the same opcode or inside a header, so it ends
  // the walk just as an overlong one does.
  return ((Length < OP_HEADER_SIZE) || (Length > Size - Offset)) ? 0 : Length;
}

/**
  Finds form FormId of the form set in a form package: the offsets just after the FORM opcode and
  of the END that closes it.

  @retval TRUE when found.
**/
STATIC
BOOLEAN
FindForm (
  IN CONST UINT8     *Package,
  IN UINTN           Size,
  IN CONST EFI_GUID  *FormSetGuid OPTIONAL,
  IN EFI_FORM_ID     FormId,
  OUT UINTN          *Start,
  OUT UINTN          *End
  )
{
  // Opcodes begin after the package header, and the offsets returned also count from the start of
  // the package.
  UINTN    Offset    = sizeof (EFI_HII_PACKAGE_HEADER);
  UINTN    Depth     = 0;
  UINTN    FormDepth = 0;
  BOOLEAN  InSet     = FALSE;
  BOOLEAN  InForm    = FALSE;
  UINTN    Length;
  UINT16   Id;

  while ((Length = OpLength (Package, Size, Offset)) != 0) {
    CONST UINT8  *Op = Package + Offset;
    if ((Op[0] == EFI_IFR_FORM_SET_OP) && (Length >= OP_HEADER_SIZE + sizeof (EFI_GUID))) {
      // Evaluated anew at each form set, so a form with the right ID in another form set is passed
      // over. With no GUID given, the first form with that ID in the package matches.
      InSet = (FormSetGuid == NULL) || CompareGuid ((CONST EFI_GUID *)(CONST VOID *)(Op + 2), FormSetGuid);
    } else if (InSet && !InForm && (Op[0] == EFI_IFR_FORM_OP) && (Length >= 4)) {
      CopyMem (&Id, Op + 2, sizeof (Id));
      if (Id == FormId) {
        InForm    = TRUE;
        // The depth before the form opens its own scope. For a form directly inside a form set
        // this is 1; the form raises Depth to 2, and the END that brings it back to 1 is the
        // form's own.
        FormDepth = Depth;
        *Start    = Offset + Length;
      }
    }
    if ((Op[1] & 0x80) != 0) {
      Depth++;
    } else if ((Op[0] == EFI_IFR_END_OP) && (Depth > 0)) {
      // ENDs of questions and other nested scopes leave Depth above FormDepth and are passed over.
      Depth--;
      if (InForm && (Depth == FormDepth)) {
        *End = Offset;
        return TRUE;
      }
    }
    Offset += Length;
  }
  // Reached when the package ends or an opcode is malformed before the form has been closed. Start
  // may have been set by then, so callers use the offsets only after TRUE.
  return FALSE;
}

// Offset of the first opcode in [From, To) equal to the first opcode of Handle, or To.
STATIC
UINTN
FindOpCode (
  IN CONST UINT8              *Package,
  IN UINTN                    Size,
  IN UINTN                    From,
  IN UINTN                    To,
  IN CONST HII_OPCODE_BUFFER  *Handle
  )
{
  UINTN  Wanted = OpLength (Handle->Buffer, Handle->Position, 0);
  UINTN  Offset = From;
  UINTN  Length;

  while ((Offset < To) && ((Length = OpLength (Package, Size, Offset)) != 0)) {
    // The whole opcode must match, header and scope flag included. For a label this means the same
    // number as well as the same GUID.
    if ((Length == Wanted) && (CompareMem (Package + Offset, Handle->Buffer, Length) == 0)) {
      return Offset;
    }
    Offset += Length;
  }
  // To doubles as the not-found result, since a match always lies below it.
  return To;
}

// Replaces the first form package of the list that holds the form; Out gets the new list.
STATIC
EFI_STATUS
RebuildList (
  IN CONST EFI_HII_PACKAGE_LIST_HEADER  *List,
  IN CONST EFI_GUID                     *FormSetGuid OPTIONAL,
  IN EFI_FORM_ID                        FormId,
  IN HII_OPCODE_BUFFER                  *StartHandle,
  IN HII_OPCODE_BUFFER                  *EndHandle OPTIONAL,
  OUT EFI_HII_PACKAGE_LIST_HEADER       **Out
  )
{
  CONST UINT8  *Bytes  = (CONST UINT8 *)List;
  UINTN        Total   = List->PackageLength;
  UINTN        Offset  = sizeof (EFI_HII_PACKAGE_LIST_HEADER);
  // The first opcode of StartHandle serves only as a search mark; what follows it gets inserted. A
  // 21-byte label followed by two 8-byte texts gives 37 - 21 = 16. A result of 0 is valid and,
  // with an end mark, just empties the range.
  UINTN        Insert  = StartHandle->Position - OpLength (StartHandle->Buffer, StartHandle->Position, 0);
  UINT8        *New;
  UINTN        Write;
  BOOLEAN      Done = FALSE;

  // Room for the original list plus the inserted opcodes.
  New = (UINT8 *)AllocateZeroPool (Total + Insert);
  if (New == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem (New, Bytes, sizeof (EFI_HII_PACKAGE_LIST_HEADER));
  Write = sizeof (EFI_HII_PACKAGE_LIST_HEADER);
  while (Offset + sizeof (EFI_HII_PACKAGE_HEADER) <= Total) {
    UINT32  Word;
    // The package header packs the length into the low 24 bits and the type into the top 8. It is
    // copied out because a package may start at an unaligned offset.
    CopyMem (&Word, Bytes + Offset, sizeof (Word));
    UINTN   Length = Word & 0xFFFFFF;
    UINT8   Type   = (UINT8)(Word >> 24);
    UINTN   FormStart, FormEnd, StartAt, EndAt;
    // The END package is not copied here; a new one is written after the loop. A package with an
    // impossible length stops the walk as well.
    if ((Length < sizeof (EFI_HII_PACKAGE_HEADER)) || (Length > Total - Offset) || (Type == EFI_HII_PACKAGE_END)) {
      break;
    }
    // Once Done is set, FindForm is skipped and later form packages fall through to the plain copy
    // below.
    if ((Type != EFI_HII_PACKAGE_FORMS) ||
        (!Done && !FindForm (Bytes + Offset, Length, FormSetGuid, FormId, &FormStart, &FormEnd))) {
      // Other package types are left out of the new list, because UpdatePackageList replaces only
      // the types the list contains. Form packages must all be carried over, or the update would
      // delete them.
      if (Type == EFI_HII_PACKAGE_FORMS) {
        CopyMem (New + Write, Bytes + Offset, Length);
        Write += Length;
      }
      Offset += Length;
      continue;
    }
    if (Done) {
      CopyMem (New + Write, Bytes + Offset, Length);
      Write += Length;
      Offset += Length;
      continue;
    }
    StartAt = FindOpCode (Bytes + Offset, Length, FormStart, FormEnd, StartHandle);
    // The form exists but lacks the start mark, so the update is given up without looking in later
    // packages.
    if (StartAt == FormEnd) {
      FreePool (New);
      return EFI_NOT_FOUND;
    }
    // Moves past the matched opcode, so the start mark stays in the form and can be found again by
    // the next update.
    StartAt += OpLength (Bytes + Offset, Length, StartAt);
    // With no end mark the replaced range is empty, making this a pure insertion after the start
    // mark.
    EndAt    = StartAt;
    if (EndHandle != NULL) {
      // The search starts behind the start mark, so both handles may begin with an identical
      // opcode and still match two different places.
      EndAt = FindOpCode (Bytes + Offset, Length, StartAt, FormEnd, EndHandle);
      if (EndAt == FormEnd) {
        FreePool (New);
        return EFI_NOT_FOUND;
      }
    }
    UINTN  PackageAt = Write;
    // Joins three pieces: the package through the start mark, the new opcodes, and the rest from
    // the end mark on. With Length 200, StartAt 100, EndAt 130 and 16 new bytes, the result is 100
    // + 16 + 70 = 186 bytes.
    CopyMem (New + Write, Bytes + Offset, StartAt);
    Write += StartAt;
    CopyMem (New + Write, StartHandle->Buffer + (StartHandle->Position - Insert), Insert);
    Write += Insert;
    CopyMem (New + Write, Bytes + Offset + EndAt, Length - EndAt);
    Write += Length - EndAt;
    // The header copied with the first piece still has the old length, so it is rewritten once the
    // new one is known.
    Word = (UINT32)(Write - PackageAt) | ((UINT32)EFI_HII_PACKAGE_FORMS << 24);
    CopyMem (New + PackageAt, &Word, sizeof (Word));
    Done = TRUE;
    Offset += Length;
  }
  if (!Done) {
    FreePool (New);
    return EFI_NOT_FOUND;
  }
  // A list must end with an END package, which consists of a header alone. It counts towards the
  // PackageLength stored below.
  UINT32  EndPackage = sizeof (EFI_HII_PACKAGE_HEADER) | ((UINT32)EFI_HII_PACKAGE_END << 24);
  CopyMem (New + Write, &EndPackage, sizeof (EndPackage));
  Write += sizeof (EndPackage);
  ((EFI_HII_PACKAGE_LIST_HEADER *)New)->PackageLength = (UINT32)Write;
  *Out = (EFI_HII_PACKAGE_LIST_HEADER *)New;
  return EFI_SUCCESS;
}

EFI_STATUS
HiiUpdateForm (
  IN EFI_HII_HANDLE  HiiHandle,
  IN CONST EFI_GUID  *FormSetGuid OPTIONAL,
  IN EFI_FORM_ID     FormId,
  IN VOID            *StartOpCodeHandle,
  IN VOID            *EndOpCodeHandle OPTIONAL
  )
{
  EFI_HII_DATABASE_PROTOCOL    *Database = NULL;
  EFI_HII_PACKAGE_LIST_HEADER  *List     = NULL;
  EFI_HII_PACKAGE_LIST_HEADER  *Updated  = NULL;
  HII_OPCODE_BUFFER            *Start    = (HII_OPCODE_BUFFER *)StartOpCodeHandle;
  HII_OPCODE_BUFFER            *End      = (HII_OPCODE_BUFFER *)EndOpCodeHandle;
  UINTN                        Size      = 0;
  EFI_STATUS                   Status;

  // Both marks need a well-formed first opcode, because RebuildList searches for it and subtracts
  // its length from the start buffer.
  if ((HiiHandle == NULL) || (Start == NULL) || (OpLength (Start->Buffer, Start->Position, 0) == 0) ||
      ((End != NULL) && (OpLength (End->Buffer, End->Position, 0) == 0))) {
    return EFI_INVALID_PARAMETER;
  }
  if ((gBS == NULL) || EFI_ERROR (gBS->LocateProtocol (&gEfiHiiDatabaseProtocolGuid, NULL, (VOID **)&Database))) {
    return EFI_NOT_FOUND;
  }
  // First of two calls: with Size 0 and no buffer it only reports the size needed. An outcome
  // other than EFI_BUFFER_TOO_SMALL means there is nothing to fetch.
  Status = Database->ExportPackageLists (Database, HiiHandle, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }
  List = (EFI_HII_PACKAGE_LIST_HEADER *)AllocatePool (Size);
  if (List == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Database->ExportPackageLists (Database, HiiHandle, &Size, List);
  // RebuildList walks the list by its PackageLength, so that field must fit the buffer and cover
  // at least the list header.
  if (!EFI_ERROR (Status) && ((List->PackageLength > Size) || (List->PackageLength < sizeof (*List)))) {
    Status = EFI_NOT_FOUND;
  }
  if (!EFI_ERROR (Status)) {
    Status = RebuildList (List, FormSetGuid, FormId, Start, End, &Updated);
  }
  if (!EFI_ERROR (Status)) {
    Status = Database->UpdatePackageList (Database, HiiHandle, Updated);
    // Updated is allocated only when RebuildList succeeds, so it is freed in this branch, whatever
    // UpdatePackageList returned.
    FreePool (Updated);
  }
  FreePool (List);
  return Status;
}
