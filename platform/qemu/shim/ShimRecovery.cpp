/** @file  The platform services of the OS-recovery run that stock OVMF lacks: the crypto
           service's signature check and hash (the shim's own SHA-256 and RSA), a regular-
           expression protocol (the shim's matcher), the recovery provisioning records and a
           "RAM disk" that hands out the run's blank scratch disk (a guest of 256 MiB cannot
           hold the 1 GiB staging disk in memory). Statements: ShimInternal.h. **/
#include "ShimInternal.h"
#include "ShimCryptoCore.h"
#include "ShimRegex.h"
#include "ShimSettings.h"
#include <BaseMemoryLib.h>
#include <CryptoService.h>
#include <DevicePathLib.h>
#include <DevicePathTextLib.h>
#include <GuidLib.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <OsRecovery.h>
#include <QemuMarker.h>
#include <RamDiskCreate.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DiskIo.h>
#include <Protocol/RegularExpression.h>
#include <StringLib.h>

// The key field of the provisioning record: 256 bytes at RECOVERY_PROVISIONING_KEY_OFFSET.
#define SHIM_RECOVERY_KEY_SIZE  256

//
// Crypto service.
//

EFI_STATUS EFIAPI
ShimVerifySignature (IN CONST VOID *CONST *Data, IN CONST UINTN *DataSizes, IN UINTN PieceCount, IN CONST UINT8 *Key,
                     IN UINTN KeySize, IN CONST UINT8 *Signature, IN UINTN SignatureSize, IN UINTN HashAlgorithm)
{
  UINT8           Digest[SHIM_SHA256_SIZE];
  SHIM_SHA256     Context;
  EFI_STATUS      Status = EFI_SUCCESS;
  QZ_MARKER_LINE  Line;

  // The algorithm is tested before the pointers, so an unsupported algorithm gives EFI_UNSUPPORTED
  // even if the pointers are NULL too.
  if (HashAlgorithm != CRYPTO_HASH_SHA256) {
    Status = EFI_UNSUPPORTED;
  } else if ((Data == NULL) || (DataSizes == NULL) || (Key == NULL) || (Signature == NULL)) {
    Status = EFI_INVALID_PARAMETER;
  }
  // Checks all pieces before any hashing starts. A NULL piece is accepted only with size 0, where
  // it adds nothing to the message.
  for (UINTN Index = 0; !EFI_ERROR (Status) && (Index < PieceCount); Index++) {
    if ((Data[Index] == NULL) && (DataSizes[Index] != 0)) {
      Status = EFI_INVALID_PARAMETER;
    }
  }
  if (!EFI_ERROR (Status)) {
    ShimSha256Init (&Context);
    // The pieces are hashed in order as one continuous message: pieces of 4 and 6 bytes give the
    // same digest as a single 10-byte buffer. Callers can therefore sign a whole and verify it
    // from scattered parts, but the order matters.
    for (UINTN Index = 0; Index < PieceCount; Index++) {
      ShimSha256Update (&Context, Data[Index], DataSizes[Index]);
    }
    ShimSha256Final (&Context, Digest);
    // EFI_SECURITY_VIOLATION is kept for a failed RSA check, so a caller can tell it from the
    // argument errors above.
    Status = ShimRsaVerifySha256 (Key, KeySize, Signature, SignatureSize, Digest) ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
  }
  MarkerBegin (&Line, "SHIM", "CryptoService", "VerifySignature");
  MarkerAddDecimal (&Line, "pieces", PieceCount);
  MarkerAddDecimal (&Line, "key-size", KeySize);
  MarkerAddDecimal (&Line, "signature-size", SignatureSize);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

EFI_STATUS EFIAPI
ShimHashData (IN UINTN HashAlgorithm, IN CONST VOID *Data OPTIONAL, IN UINTN Size, OUT UINT8 *Digest)
{
  SHIM_SHA256  Context;

  // Digest must have room for the full SHA-256 result, 32 bytes, as no size is passed for it. Size
  // 0 with NULL data is valid and yields the digest of the empty message.
  if (HashAlgorithm != CRYPTO_HASH_SHA256) {
    return EFI_UNSUPPORTED;
  }
  if ((Digest == NULL) || ((Data == NULL) && (Size != 0))) {
    return EFI_INVALID_PARAMETER;
  }
  ShimSha256Init (&Context);
  ShimSha256Update (&Context, Data, Size);
  ShimSha256Final (&Context, Digest);
  return EFI_SUCCESS;
}

//
// Regular expressions.
//

STATIC EFI_STATUS EFIAPI
ShimMatchString (IN EFI_REGULAR_EXPRESSION_PROTOCOL *This, IN CONST CHAR16 *String, IN CONST CHAR16 *Pattern,
                 IN CONST EFI_REGEX_SYNTAX_TYPE *SyntaxType OPTIONAL, OUT BOOLEAN *Result,
                 OUT EFI_REGEX_CAPTURE **Captures OPTIONAL, OUT UINTN *CapturesCount)
{
  // Fixed storage on the stack; its element count is handed to the matcher as the limit, so no
  // allocation is needed until a match is known.
  SHIM_REGEX_SPAN  Spans[SHIM_REGEX_MAX_GROUPS + 1];
  UINTN            Count = 0;
  EFI_STATUS       Status;

  // Result and CapturesCount are mandatory, Captures is not: a caller that only wants yes or no
  // passes NULL and still learns the number of captures. The outputs are reset before anything
  // else can fail, so an early return never leaves a stale array pointer or count.
  if ((Result == NULL) || (CapturesCount == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Captures != NULL) {
    *Captures = NULL;
  }
  *CapturesCount = 0;
  // The matcher's syntax is the part POSIX extended and Perl share for these patterns.
  if ((SyntaxType != NULL) && !CompareGuid (SyntaxType, &gEfiRegexSyntaxTypePosixExtendedGuid) &&
      !CompareGuid (SyntaxType, &gEfiRegexSyntaxTypePerlGuid))
  {
    return EFI_UNSUPPORTED;
  }
  Status = ShimRegexMatch (String, Pattern, Result, Spans, ARRAY_SIZE (Spans), &Count);
  // No match is not an error: the matcher's status is returned with Result FALSE, a count of 0 and
  // no array, so there is nothing for the caller to free.
  if (EFI_ERROR (Status) || !*Result) {
    return Status;
  }
  if (Captures != NULL) {
    *Captures = (EFI_REGEX_CAPTURE *)AllocateZeroPool (Count * sizeof (EFI_REGEX_CAPTURE));
    // Result is already TRUE at this point while the count is still 0, so callers have to look at
    // the status first.
    if (*Captures == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Captures point into the caller's String without copying, so they last only as long as String
    // does and must not be freed one by one; the array itself is a pool allocation for the caller
    // to free. A group that took no part in the match keeps the NULL pointer and length 0 of the
    // zeroed array, so the later groups keep their index.
    for (UINTN Index = 0; Index < Count; Index++) {
      if (Spans[Index].Set) {
        (*Captures)[Index].CapturePtr = String + Spans[Index].Start;
        (*Captures)[Index].Length     = Spans[Index].Length;
      }
    }
  }
  *CapturesCount = Count;
  return EFI_SUCCESS;
}

STATIC EFI_STATUS EFIAPI
ShimRegexInfo (IN EFI_REGULAR_EXPRESSION_PROTOCOL *This, IN OUT UINTN *Size, OUT EFI_REGEX_SYNTAX_TYPE *List)
{
  if (Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Supports the usual two-call pattern: the first call learns the size, the second fetches the
  // list. Two GUIDs of 16 bytes need 32, so a Size of 16 returns EFI_BUFFER_TOO_SMALL with Size
  // set to 32. A NULL List gets the same answer whatever Size says.
  if ((*Size < 2 * sizeof (EFI_REGEX_SYNTAX_TYPE)) || (List == NULL)) {
    *Size = 2 * sizeof (EFI_REGEX_SYNTAX_TYPE);
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size   = 2 * sizeof (EFI_REGEX_SYNTAX_TYPE);
  List[0] = gEfiRegexSyntaxTypePosixExtendedGuid;
  List[1] = gEfiRegexSyntaxTypePerlGuid;
  return EFI_SUCCESS;
}

STATIC EFI_REGULAR_EXPRESSION_PROTOCOL  mRegex = { ShimMatchString, ShimRegexInfo };

EFI_STATUS
ShimInstallRegularExpression (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  EFI_HANDLE  Handle = NULL;

  if (Step->ParamCount != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mRegex);
}

//
// Provisioning.
//

typedef struct {
  // What the provisioning calls hand out, kept in the form of the configuration: binary records
  // ready to copy and 8-bit strings that are widened anew for each request.
  UINT8  Key[SHIM_RECOVERY_KEY_SIZE];
  UINT8  Config[RECOVERY_FLAGS_RECORD_SIZE];
  UINT8  Trigger[RECOVERY_FLAGS_RECORD_SIZE];
  CHAR8  Url[SHIM_CONFIG_VALUE_SIZE];        // kind 2 only; empty: no string
  CHAR8  User[SHIM_CONFIG_VALUE_SIZE];
  CHAR8  Password[SHIM_CONFIG_VALUE_SIZE];
} SHIM_PROVISIONING;

// Filled by the installer and only read by the services, so repeated requests get the same
// contents.
STATIC SHIM_PROVISIONING  mProvisioning;

// Exactly Size bytes as hex digits; Default (zero) when Text is NULL.
STATIC BOOLEAN
ParseHexRecord (IN CONST CHAR8 *Text OPTIONAL, OUT UINT8 *Record, IN UINTN Size)
{
  ZeroMem (Record, Size);
  if (Text == NULL) {
    return TRUE;
  }
  // Two digits make one byte, high half first: with Size 2 the text "0A1F" gives 0x0A and 0x1F.
  for (UINTN Index = 0; Index < Size; Index++) {
    INTN  High = ShimHexDigit (Text[2 * Index]);
    // The second digit is read only if the first was valid. A text that ends early stops at its
    // terminator and nothing beyond it is read.
    INTN  Low  = (High < 0) ? -1 : ShimHexDigit (Text[2 * Index + 1]);
    if (Low < 0) {
      return FALSE;
    }
    Record[Index] = (UINT8)((High << 4) | Low);
  }
  // Rejects text that is longer than the record. After any FALSE the record may hold some parsed
  // bytes, so the caller must not use it.
  return Text[2 * Size] == '\0';
}

STATIC VOID
CopyText (OUT CHAR8 *Out, IN CONST CHAR8 *Text OPTIONAL)
{
  UINTN  Index = 0;

  // Out must hold SHIM_CONFIG_VALUE_SIZE characters. The + 1 keeps room for the terminator, so
  // longer text is cut short, and NULL becomes an empty string.
  for (; (Text != NULL) && (Text[Index] != '\0') && (Index + 1 < SHIM_CONFIG_VALUE_SIZE); Index++) {
    Out[Index] = Text[Index];
  }
  Out[Index] = '\0';
}

// A CHAR16 pool copy of Text into the record at Offset (the caller wipes and frees it); none when empty.
STATIC EFI_STATUS
PutRecordString (IN OUT UINT8 *Record, IN UINTN Offset, IN CONST CHAR8 *Text)
{
  CHAR16  *Copy = NULL;
  UINTN   Length = AsciiStrLen (Text);

  if (Length != 0) {
    Copy = (CHAR16 *)AllocateZeroPool ((Length + 1) * sizeof (CHAR16));
    if (Copy == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    for (UINTN Index = 0; Index < Length; Index++) {
      // The cast prevents sign extension where CHAR8 is signed: the byte 0xE9 becomes 0x00E9 and
      // not 0xFFE9. The terminator comes from the zeroed allocation.
      Copy[Index] = (UINT8)Text[Index];
    }
  }
  // Stores the pointer itself, not the characters, and does so bytewise because Offset need not be
  // aligned for a pointer. For empty text this writes NULL over whatever the field held.
  CopyMem (Record + Offset, &Copy, sizeof (Copy));
  return EFI_SUCCESS;
}

// Serves both record kinds: either gets the key, and kind 2 also gets the three strings. Fields
// that are not provisioned are left as the caller had them.
STATIC EFI_STATUS
FillProvisioning (IN UINTN Kind, IN OUT UINT8 *Record, IN UINTN Size)
{
  EFI_STATUS      Status = EFI_SUCCESS;
  QZ_MARKER_LINE  Line;

  if ((Record == NULL) || (Size < RECOVERY_PROVISIONING_RECORD_SIZE)) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    // The size check above guards this and the string writes below, which use fixed offsets into
    // the record.
    CopyMem (Record + RECOVERY_PROVISIONING_KEY_OFFSET, mProvisioning.Key, sizeof (mProvisioning.Key));
    if (Kind == 2) {
      Status = PutRecordString (Record, RECOVERY_PROVISIONING_URL_OFFSET, mProvisioning.Url);
      // Stops at the first failed allocation. Strings stored before it stay in the record and
      // still belong to the caller, who has to release them in that case too.
      if (!EFI_ERROR (Status)) {
        Status = PutRecordString (Record, RECOVERY_PROVISIONING_USER_OFFSET, mProvisioning.User);
      }
      if (!EFI_ERROR (Status)) {
        Status = PutRecordString (Record, RECOVERY_PROVISIONING_PASS_OFFSET, mProvisioning.Password);
      }
    }
  }
  // Logs size and status only; the key, the user name and the password stay out of the log.
  MarkerBegin (&Line, "SHIM", "RecoveryProvisioning", (Kind == 1) ? "GetAgentProvisioning" : "GetImageProvisioning");
  MarkerAddDecimal (&Line, "size", Size);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

STATIC EFI_STATUS
FillFlags (IN CONST CHAR8 *Member, IN CONST UINT8 *Flags, IN OUT UINT8 *Record, IN UINTN Size)
{
  // A larger buffer is accepted, but only RECOVERY_FLAGS_RECORD_SIZE bytes are written and the
  // rest is left alone.
  EFI_STATUS      Status = ((Record == NULL) || (Size < RECOVERY_FLAGS_RECORD_SIZE)) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  QZ_MARKER_LINE  Line;

  if (!EFI_ERROR (Status)) {
    CopyMem (Record, Flags, RECOVERY_FLAGS_RECORD_SIZE);
  }
  MarkerBegin (&Line, "SHIM", "RecoveryProvisioning", Member);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

// The protocol's calls have no kind or member argument, so these thin wrappers supply it.
STATIC EFI_STATUS EFIAPI GetAgent (IN OUT UINT8 *Record, IN UINTN Size) { return FillProvisioning (1, Record, Size); }
STATIC EFI_STATUS EFIAPI GetImage (IN OUT UINT8 *Record, IN UINTN Size) { return FillProvisioning (2, Record, Size); }
STATIC EFI_STATUS EFIAPI GetTrigger (IN OUT UINT8 *Record, IN UINTN Size)
{
  return FillFlags ("GetTriggerFlags", mProvisioning.Trigger, Record, Size);
}
STATIC EFI_STATUS EFIAPI GetConfig (IN OUT UINT8 *Record, IN UINTN Size)
{
  return FillFlags ("GetConfigFlags", mProvisioning.Config, Record, Size);
}

STATIC RECOVERY_PROVISIONING_PROTOCOL  mProvisioningProtocol;

EFI_STATUS
ShimInstallRecoveryProvisioning (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  STATIC CONST CHAR8  *CONST  Keys[] = { "key-file", "config", "trigger", "image-url", "image-user", "image-password" };
  CONST CHAR8                 *KeyFile = ShimStepParam (Step, "key-file");
  CHAR16                      Name[SHIM_CONFIG_VALUE_SIZE];
  CHAR16                      Path[SHIM_PATH_CHARS];
  CHAR8                       *Key  = NULL;
  UINTN                       Size  = 0;
  EFI_HANDLE                  Handle = NULL;
  EFI_STATUS                  Status;

  // Clears what an earlier install left before any check, so a rejected step cannot go on serving
  // the old key or passwords.
  ZeroMem (&mProvisioning, sizeof (mProvisioning));
  // The key file is mandatory, while an absent config or trigger simply means a record of zeros.
  if (!ShimStepKeysKnown (Step, Keys, ARRAY_SIZE (Keys)) || (KeyFile == NULL) ||
      !ParseHexRecord (ShimStepParam (Step, "config"), mProvisioning.Config, RECOVERY_FLAGS_RECORD_SIZE) ||
      !ParseHexRecord (ShimStepParam (Step, "trigger"), mProvisioning.Trigger, RECOVERY_FLAGS_RECORD_SIZE))
  {
    return EFI_INVALID_PARAMETER;
  }
  CopyText (mProvisioning.Url, ShimStepParam (Step, "image-url"));
  CopyText (mProvisioning.User, ShimStepParam (Step, "image-user"));
  CopyText (mProvisioning.Password, ShimStepParam (Step, "image-password"));
  // Widens the file name to CHAR16 for the file call. The terminator is copied before the break,
  // so Name ends properly.
  for (UINTN Index = 0; Index < ARRAY_SIZE (Name); Index++) {
    Name[Index] = (UINT8)KeyFile[Index];
    if (KeyFile[Index] == '\0') {
      break;
    }
  }
  // The public modulus only: the private key never comes near the firmware.
  Status = ShimReadSiblingFile (Name, SHIM_RECOVERY_KEY_SIZE, &Key, &Size, Path, ARRAY_SIZE (Path));
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The read limit alone does not ensure a full key: a file of 255 bytes would leave the last byte
  // of the field zero. The exact length is therefore required, and the pool buffer is freed on
  // this path as well.
  if (Size != SHIM_RECOVERY_KEY_SIZE) {
    FreePool (Key);
    return EFI_BAD_BUFFER_SIZE;
  }
  CopyMem (mProvisioning.Key, Key, SHIM_RECOVERY_KEY_SIZE);
  FreePool (Key);
  // All members are set before the protocol is published, since a notify may call them during the
  // install.
  mProvisioningProtocol.GetAgentProvisioning = GetAgent;
  mProvisioningProtocol.GetImageProvisioning = GetImage;
  mProvisioningProtocol.GetTriggerFlags      = GetTrigger;
  mProvisioningProtocol.GetConfigFlags       = GetConfig;
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mProvisioningProtocol);
}

//
// The staging disk.
//

STATIC BOOLEAN  mRamDiskGiven;

// TRUE for a whole, writable, present disk of Size bytes whose first block is all zero.
STATIC BOOLEAN
IsBlankDisk (IN EFI_HANDLE Handle, IN UINT64 Size)
{
  EFI_BLOCK_IO_PROTOCOL  *BlockIo;
  EFI_DISK_IO_PROTOCOL   *DiskIo;
  UINT8                  *Block;
  BOOLEAN                Blank;

  // The order of the tests matters: both protocols must be found before their pointers are used,
  // and Media is checked for NULL before its fields are read. Partitions are excluded so that only
  // the whole disk qualifies. The size must match exactly: LastBlock 2097151 with 512-byte blocks
  // is 2097152 * 512 = 1073741824 bytes, or 1 GiB.
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) ||
      EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiDiskIoProtocolGuid, (VOID **)&DiskIo)) ||
      (BlockIo->Media == NULL) || !BlockIo->Media->MediaPresent || BlockIo->Media->LogicalPartition ||
      BlockIo->Media->ReadOnly || (BlockIo->Media->BlockSize == 0) ||
      ((BlockIo->Media->LastBlock + 1) * BlockIo->Media->BlockSize != Size))
  {
    return FALSE;
  }
  Block = (UINT8 *)AllocatePool (BlockIo->Media->BlockSize);
  if (Block == NULL) {
    return FALSE;
  }
  // A failed read short-circuits the test, so the uninitialised buffer is never examined and the
  // disk counts as not blank. Block 0 is where a partitioned disk has its MBR, so a disk already
  // in use with a partition table is passed over.
  Blank = !EFI_ERROR (DiskIo->ReadDisk (DiskIo, BlockIo->Media->MediaId, 0, BlockIo->Media->BlockSize, Block)) &&
          IsZeroBuffer (Block, BlockIo->Media->BlockSize);
  FreePool (Block);
  return Blank;
}

// Hands out an existing disk of the requested size instead of creating one. Disk is written only
// on success, and the caller gets the handle of a real block device whose contents persist after
// the run's memory is gone.
STATIC EFI_STATUS EFIAPI
ShimCreateRamDisk (IN RAM_DISK_CREATE_PROTOCOL *This, IN UINT64 Size, OUT EFI_HANDLE *Disk)
{
  EFI_HANDLE      *Handles = NULL;
  UINTN           Count    = 0;
  // Remains the answer when there are no block devices or none of them qualifies.
  EFI_STATUS      Status   = EFI_NOT_FOUND;
  CHAR16          *Text    = NULL;
  QZ_MARKER_LINE  Line;

  if (Disk == NULL) {
    Status = EFI_INVALID_PARAMETER;
  } else if (mRamDiskGiven) {
    Status = EFI_OUT_OF_RESOURCES;   // one scratch disk, one staging disk
  } else if (!EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiBlockIoProtocolGuid, NULL, &Count, &Handles))) {
    // Takes the first disk that qualifies, in the order the handles are returned. The flag is set
    // only here, so a request that found nothing can be repeated later, for example once more
    // disks are connected.
    for (UINTN Index = 0; Index < Count; Index++) {
      if (IsBlankDisk (Handles[Index], Size)) {
        *Disk         = Handles[Index];
        mRamDiskGiven = TRUE;
        Status        = EFI_SUCCESS;
        Text          = ConvertDevicePathToText (DevicePathFromHandle (*Disk), FALSE, FALSE);
        break;
      }
    }
    // Frees only the list; the handles in it, including the one returned, stay valid.
    FreePool (Handles);
  }
  MarkerBegin (&Line, "SHIM", "RamDisk", "CreateRamDisk");
  MarkerAddDecimal (&Line, "size", Size);
  // Text is NULL when no disk was chosen or its path could not be converted. That affects only the
  // log, not the status.
  if (Text != NULL) {
    MarkerAddUnicode (&Line, "disk", Text, 200);
    FreePool (Text);
  }
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

STATIC RAM_DISK_CREATE_PROTOCOL  mRamDisk = { ShimCreateRamDisk };

EFI_STATUS
ShimInstallRamDisk (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  EFI_HANDLE  Handle = NULL;

  if (Step->ParamCount != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Makes the disk available again for this installation. The blank check still applies, so a disk
  // that was written to in its first block is not given out a second time.
  mRamDiskGiven = FALSE;
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mRamDisk);
}
