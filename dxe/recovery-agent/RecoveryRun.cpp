/** @file  The recovery run: provisioning, manifests from the embedded device, the "KD_OXW" volume
           and the network, their signatures and ranking, staging onto the RAM disk with SHA-256
           before and after each write, the hand-off variables and the agent's boot, the fallback
           to the local recovery partition and the failure road. Every run ends in a reset.

           Downloaded code is never run unchecked: a manifest counts only with a valid signature
           under the provisioned key, a file only with the manifest's hash, both as fetched and as
           read back from the RAM disk; any failure keeps the agent from being booted. **/
#include "RecoveryAgentInternal.h"
#include "RecoveryNetwork.h"
#include "RecoveryRun.h"
#include "StagingRamDisk.h"

#include <BaseMemoryLib.h>
#include <BootExecution.h>
#include <CryptoService.h>
#include <DebugLog.h>
#include <DevicePathLib.h>
#include <DriverUtilities.h>
#include <ExcludedVolume.h>
#include <ImageEntry.h>
#include <LoadOption.h>
#include <MemoryAllocationLib.h>
#include <NetworkStackStart.h>
#include <PcdLib.h>
#include <RecoveryBoot.h>
#include <SetupVariables.h>
#include <StringLib.h>
#include <Protocol/RegularExpression.h>
#include <Protocol/SimpleTextOut.h>

// Sorted by falling AgentVersion without gaps, so the first NULL ends the list. A listed candidate
// owns its manifest and signature buffers.
RECOVERY_MANIFEST_CANDIDATE  *mCandidates[RECOVERY_MAX_CANDIDATES];
// Stays NULL when no base URL could be built; JoinUrlPath then yields the bare file path.
CHAR16                       *mBaseUrl;
// A pool copy of RECOVERY_PUBLIC_KEY_SIZE bytes. While it is NULL, VerifyAndInsertCandidate
// accepts nothing.
UINT8                        *mPublicKey;

// Looked up by the first ParseManifestLine call and reused until ResetManifestParser clears it.
STATIC EFI_REGULAR_EXPRESSION_PROTOCOL  *mRegex;
// Gives a zero-length write a valid address; its content is not part of the file, since the size
// passed along is 0.
STATIC UINT8                            mEmptyFile;

// Without the non-volatile attribute these variables, the credentials among them, disappear at the
// next reset. Runtime access keeps them readable after boot services have ended.
#define AGENT_VARIABLE_ATTRIBUTES  (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
// The log, unlike the agent variables, has to outlive the reset that ends a run.
#define INFO_LOG_ATTRIBUTES        (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

//
// Small helpers.
//

// Zeroes Size bytes of Buffer, then frees it (credentials and keys).
STATIC
VOID
WipeAndFree (
  IN VOID   *Buffer OPTIONAL,
  IN UINTN  Size
  )
{
  if (Buffer != NULL) {
    // The wipe must precede the free: afterwards the pool may hand the same bytes to another
    // owner.
    ZeroMem (Buffer, Size);
    FreePool (Buffer);
  }
}

STATIC
VOID
WipeAndFreeAscii (
  IN CHAR8  *Text OPTIONAL
  )
{
  if (Text != NULL) {
    WipeAndFree (Text, AsciiStrLen (Text) + 1);
  }
}

STATIC
VOID
WipeAndFreeUnicode (
  IN CHAR16  *Text OPTIONAL
  )
{
  if (Text != NULL) {
    WipeAndFree (Text, StrSize (Text));
  }
}

// A pool UCS-2 copy of Count ASCII bytes of Text (NUL-terminated).
STATIC
CHAR16 *
AsciiToUnicodePool (
  IN CONST CHAR8  *Text,
  IN UINTN        Count
  )
{
  CHAR16  *Out;

  // Keeps (Count + 1) * 2 from wrapping, which would produce a small buffer and a long copy.
  if (Count >= MAX_UINTN / sizeof (CHAR16)) {
    return NULL;
  }
  Out = (CHAR16 *)AllocatePool ((Count + 1) * sizeof (CHAR16));
  if (Out != NULL) {
    // The copy does not stop at a NUL, so Text must have Count readable bytes; it need not be
    // terminated itself.
    for (UINTN Index = 0; Index < Count; Index++) {
      Out[Index] = (UINT8)Text[Index];
    }
    Out[Count] = L'\0';
  }
  return Out;
}

STATIC
EFI_STATUS
LocateProvisioning (
  OUT RECOVERY_PROVISIONING_PROTOCOL  **Protocol
  )
{
  EFI_STATUS  Status;

  Status = gBS->LocateProtocol ((EFI_GUID *)&gRecoveryProvisioningProtocolGuid, NULL, (VOID **)Protocol);
  // A protocol can be installed with a NULL interface. Turning that into an error lets callers use
  // *Protocol after checking the status alone.
  if (!EFI_ERROR (Status) && (*Protocol == NULL)) {
    Status = EFI_NOT_FOUND;
  }
  return Status;
}

// The UINT32 at byte 4 of a flags record; 0 when the member is missing or fails.
STATIC
EFI_STATUS
ReadFlagsRecord (
  IN  RECOVERY_PROVISIONING_GET_RECORD  Member OPTIONAL,
  OUT UINT8                             Record[RECOVERY_FLAGS_RECORD_SIZE],
  OUT UINT32                            *Flags
  )
{
  EFI_STATUS  Status;

  ZeroMem (Record, RECOVERY_FLAGS_RECORD_SIZE);
  Status = (Member == NULL) ? EFI_UNSUPPORTED : Member (Record, RECOVERY_FLAGS_RECORD_SIZE);
  if (EFI_ERROR (Status)) {
    // A member that fails halfway may have left bytes behind. Clearing the record again makes the
    // flags read as 0 for callers that ignore the status, as PublishAgentVariables does.
    ZeroMem (Record, RECOVERY_FLAGS_RECORD_SIZE);
  }
  // A byte array promises no UINT32 alignment, hence the copy instead of a cast pointer.
  CopyMem (Flags, Record + 4, sizeof (*Flags));
  return Status;
}

//
// Provisioning.
//

// One CHAR16 string of the record (NULL counts as empty) as ASCII pool; the source is wiped and
// freed. EFI_OUT_OF_RESOURCES leaves *Out NULL.
STATIC
EFI_STATUS
TakeRecordString (
  IN OUT UINT8  *Record,
  IN     UINTN  Offset,
  OUT    CHAR8  **Out
  )
{
  CHAR16  *Text;
  UINTN   Length;

  *Out = NULL;
  // The record holds a pointer, not the characters, and it is copied out bytewise because Offset
  // need not be aligned.
  CopyMem (&Text, Record + Offset, sizeof (Text));
  // The pointer leaves the record before the string is freed, so the record never refers to
  // released memory.
  ZeroMem (Record + Offset, sizeof (Text));
  if (Text == NULL) {
    return EFI_SUCCESS;
  }
  Length = StrLen (Text);
  *Out   = (CHAR8 *)AllocatePool (Length + 1);
  if (*Out != NULL) {
    // Characters outside ASCII cannot be carried over and become '?': 00E9 turns into '?', while
    // 0041 stays 'A'.
    for (UINTN Index = 0; Index < Length; Index++) {
      (*Out)[Index] = (Text[Index] < 0x80) ? (CHAR8)Text[Index] : '?';
    }
    (*Out)[Length] = '\0';
  }
  // Runs whether or not the ASCII copy could be allocated, so the source string does not outlive
  // this call in either case.
  WipeAndFree (Text, (Length + 1) * sizeof (CHAR16));
  return (*Out == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

VOID
FreeProvisioning (
  IN OUT RECOVERY_PROVISIONING  *Prov
  )
{
  if (Prov == NULL) {
    return;
  }
  WipeAndFreeAscii (Prov->UserName);
  WipeAndFreeAscii (Prov->Password);
  WipeAndFreeAscii (Prov->Url);
  // Clears the key along with the three pointers, so a second call finds only NULL strings and
  // does nothing more.
  ZeroMem (Prov, sizeof (*Prov));
}

// Moves the strings out of Record and copies the key. On failure Prov comes back zeroed, so the
// caller has nothing to free.
EFI_STATUS
ConvertProvisioningRecord (
  IN OUT UINT8                  *Record,
  OUT    RECOVERY_PROVISIONING  *Prov
  )
{
  EFI_STATUS  Status;
  EFI_STATUS  Next;

  ZeroMem (Prov, sizeof (*Prov));
  CopyMem (Prov->PublicKey, Record + RECOVERY_PROVISIONING_KEY_OFFSET, RECOVERY_PUBLIC_KEY_SIZE);
  // Every string is taken (and so wiped and freed) even after a failure.
  Status = TakeRecordString (Record, RECOVERY_PROVISIONING_USER_OFFSET, &Prov->UserName);
  Next   = TakeRecordString (Record, RECOVERY_PROVISIONING_PASS_OFFSET, &Prov->Password);
  // The first failure is the one reported; a later success does not hide it.
  Status = EFI_ERROR (Status) ? Status : Next;
  Next   = TakeRecordString (Record, RECOVERY_PROVISIONING_URL_OFFSET, &Prov->Url);
  Status = EFI_ERROR (Status) ? Status : Next;
  if (EFI_ERROR (Status)) {
    FreeProvisioning (Prov);
  }
  return Status;
}

EFI_STATUS
ReadProvisioning (
  IN  UINTN                  Kind,
  OUT RECOVERY_PROVISIONING  *Prov
  )
{
  RECOVERY_PROVISIONING_PROTOCOL    *Protocol;
  RECOVERY_PROVISIONING_GET_RECORD  Member;
  UINT8                             *Record;
  EFI_STATUS                        Status;

  // Kind 1 selects the agent provisioning; 0 and 2 both select the image provisioning.
  if ((Prov == NULL) || (Kind > 2)) {
    return EFI_INVALID_PARAMETER;
  }
  // Zeroed before the first thing that can fail, so FreeProvisioning may be called on Prov after
  // every later error return.
  ZeroMem (Prov, sizeof (*Prov));
  Status = LocateProvisioning (&Protocol);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Member = (Kind == 1) ? Protocol->GetAgentProvisioning : Protocol->GetImageProvisioning;
  if (Member == NULL) {
    return EFI_UNSUPPORTED;
  }
  // The provisioning service fills a zeroed runtime-services record.
  if (EFI_ERROR (gBS->AllocatePool (EfiRuntimeServicesData, RECOVERY_PROVISIONING_RECORD_SIZE, (VOID **)&Record))) {
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroMem (Record, RECOVERY_PROVISIONING_RECORD_SIZE);
  Status = Member (Record, RECOVERY_PROVISIONING_RECORD_SIZE);
  if (!EFI_ERROR (Status)) {
    Status = ConvertProvisioningRecord (Record, Prov);
  }
  // The strings were already taken out by the conversion; what remains to be wiped here is mainly
  // the key bytes.
  WipeAndFree (Record, RECOVERY_PROVISIONING_RECORD_SIZE);
  return Status;
}

//
// Sources and candidates.
//

BOOLEAN
IsRecoverySourceEnabled (
  IN BOOLEAN  Embedded
  )
{
  RECOVERY_PROVISIONING_PROTOCOL  *Protocol;
  UINT8                           Record[RECOVERY_FLAGS_RECORD_SIZE];
  UINT8                           Settings[OS_RECOVERY_SETTINGS_SIZE];
  UINT32                          Flags;

  if (!Embedded) {
    // Settings that cannot be read leave the network source enabled; only a readable record with
    // byte 1 equal to 0 turns it off.
    return (EFI_ERROR (ReadOsRecoverySettings (Settings)) || (Settings[1] != 0)) ? TRUE : FALSE;
  }
  if (!IsOxwFactoryConfigured ()) {
    return FALSE;
  }
  // On a factory-configured system, a missing protocol or unreadable flags leave the embedded
  // device enabled. Only a record that was read and lacks the bit disables it.
  if (EFI_ERROR (LocateProvisioning (&Protocol)) || EFI_ERROR (ReadFlagsRecord (Protocol->GetConfigFlags, Record, &Flags))) {
    return TRUE;
  }
  return ((Record[0] & RECOVERY_CONFIG_EMBEDDED_DEVICE) != 0) ? TRUE : FALSE;
}

// Finds the first "agent_version=" and reads up to five digits after it: "agent_version=123"
// followed by a line feed gives 123. Without the key, or without a digit behind it, the result is
// 0, which ranks last.
UINT16
ManifestAgentVersion (
  IN CONST CHAR8  *Manifest,
  IN UINTN        Size
  )
{
  STATIC CONST CHAR8  Key[]     = "agent_version=";
  // sizeof counts the NUL, which the manifest does not have at this place: 15 - 1 = 14 bytes to
  // compare.
  CONST UINTN         KeyLength = sizeof (Key) - 1;
  UINT16              Version   = 0;

  // The size test comes first because Size - KeyLength would wrap for a manifest shorter than the
  // key.
  for (UINTN At = 0; (Size >= KeyLength) && (At <= Size - KeyLength); At++) {
    if (CompareMem (Manifest + At, Key, KeyLength) != 0) {
      continue;
    }
    for (UINTN Digit = At + KeyLength; (Digit < Size) && (Digit < At + KeyLength + 5); Digit++) {
      if ((Manifest[Digit] < '0') || (Manifest[Digit] > '9')) {
        break;
      }
      Version = (UINT16)(Version * 10 + (Manifest[Digit] - '0'));
    }
    break;
  }
  return Version;
}

STATIC
VOID
FreeCandidate (
  IN RECOVERY_MANIFEST_CANDIDATE  *Candidate OPTIONAL
  )
{
  if (Candidate != NULL) {
    // Needs no NULL test, as InsertManifestCandidate refuses a NULL manifest; the signature is not
    // checked there, so it is tested here.
    FreePool (Candidate->Manifest);
    if (Candidate->Signature != NULL) {
      FreePool (Candidate->Signature);
    }
    FreePool (Candidate);
  }
}

VOID
FreeManifestCandidates (
  VOID
  )
{
  for (UINTN Index = 0; Index < RECOVERY_MAX_CANDIDATES; Index++) {
    FreeCandidate (mCandidates[Index]);
    mCandidates[Index] = NULL;
  }
}

// Forgets the pointers without freeing them, unlike FreeManifestCandidates. It suits a state whose
// pool no longer exists, and would leak a live list.
VOID
ResetManifestCandidates (
  VOID
  )
{
  ZeroMem (mCandidates, sizeof (mCandidates));
  mBaseUrl   = NULL;
  mPublicKey = NULL;
}

// On success the list takes over both buffers. On every error they still belong to the caller, and
// the list is unchanged.
EFI_STATUS
InsertManifestCandidate (
  IN CHAR8   *Manifest,
  IN UINTN   ManifestSize,
  IN UINT32  SourceKind,
  IN UINT8   *Signature,
  IN UINTN   SignatureSize
  )
{
  RECOVERY_MANIFEST_CANDIDATE  *Candidate;
  UINT16                       Version;
  UINTN                        Slot;

  if ((Manifest == NULL) || (ManifestSize < RECOVERY_MANIFEST_MIN_SIZE)) {
    return EFI_INVALID_PARAMETER;
  }
  Version = ManifestAgentVersion (Manifest, ManifestSize);
  // Stops at the first lower version, so equal versions keep their order of arrival. With 7, 5, 5
  // listed, a 6 goes to slot 1 and another 5 to slot 3.
  for (Slot = 0; (Slot < RECOVERY_MAX_CANDIDATES) && (mCandidates[Slot] != NULL); Slot++) {
    if (mCandidates[Slot]->AgentVersion < Version) {
      break;
    }
  }
  // The list is full and no entry in it ranks below the new one.
  if (Slot == RECOVERY_MAX_CANDIDATES) {
    return EFI_OUT_OF_RESOURCES;
  }
  Candidate = (RECOVERY_MANIFEST_CANDIDATE *)AllocateZeroPool (sizeof (*Candidate));
  if (Candidate == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Candidate->SourceKind    = SourceKind;
  Candidate->Manifest      = Manifest;
  Candidate->ManifestSize  = ManifestSize;
  Candidate->AgentVersion  = Version;
  Candidate->Signature     = Signature;
  Candidate->SignatureSize = SignatureSize;
  // In a full list the lowest-ranked candidate drops out to make room. Otherwise the last slot is
  // NULL, which FreeCandidate ignores. This follows the allocation so that a lack of memory costs
  // no entry.
  FreeCandidate (mCandidates[RECOVERY_MAX_CANDIDATES - 1]);
  // Moving from the back copies each pointer before its slot is overwritten.
  for (UINTN Index = RECOVERY_MAX_CANDIDATES - 1; Index > Slot; Index--) {
    mCandidates[Index] = mCandidates[Index - 1];
  }
  mCandidates[Slot] = Candidate;
  return EFI_SUCCESS;
}

// A NULL *Cursor starts at the highest version; each further call steps to the next slot. The list
// must not change between calls, since the position is found again by comparing pointers.
EFI_STATUS
NextManifestCandidate (
  IN OUT RECOVERY_MANIFEST_CANDIDATE  **Cursor
  )
{
  UINTN  Next = 0;

  if (Cursor == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Cursor != NULL) {
    for (Next = 0; (Next < RECOVERY_MAX_CANDIDATES) && (mCandidates[Next] != *Cursor); Next++) {
    }
    // For a cursor that is not in the list this goes one past the limit, and the walk ends with
    // EFI_NOT_FOUND.
    Next++;
  }
  *Cursor = (Next < RECOVERY_MAX_CANDIDATES) ? mCandidates[Next] : NULL;
  return (*Cursor == NULL) ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Key must point to RECOVERY_PUBLIC_KEY_SIZE bytes. The stored key and signature are left as they
// are; the reversed forms are separate copies.
EFI_STATUS
VerifyManifestSignature (
  IN CONST CHAR8  *Manifest,
  IN UINTN        ManifestSize,
  IN CONST UINT8  *Signature,
  IN UINTN        SignatureSize,
  IN CONST UINT8  *Key
  )
{
  CRYPTO_SERVICE_PROTOCOL  *Crypto = NULL;
  UINT8                    ReversedKey[RECOVERY_PUBLIC_KEY_SIZE];
  UINT8                    *ReversedSignature;
  CONST VOID               *Pieces[1]    = { Manifest };
  UINTN                    PieceSizes[1] = { ManifestSize };
  EFI_STATUS               Status        = OS_RECOVERY_ERROR_BAD_SIGNATURE;

  if ((Manifest == NULL) || (Signature == NULL) || (SignatureSize == 0) || (Key == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // Without a usable crypto service nothing can be verified, so the manifest is treated like one
  // with a bad signature.
  if (EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gCryptoServiceProtocolGuid, NULL, (VOID **)&Crypto)) ||
      (Crypto == NULL) || (Crypto->VerifySignature == NULL))
  {
    return OS_RECOVERY_ERROR_BAD_SIGNATURE;
  }
  ReversedSignature = (UINT8 *)AllocatePool (SignatureSize);
  if (ReversedSignature == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyReversed (ReversedKey, sizeof (ReversedKey), Key, RECOVERY_PUBLIC_KEY_SIZE);
  CopyReversed (ReversedSignature, SignatureSize, Signature, SignatureSize);

  // Keys and signatures come in either byte order: stored, both reversed, one or the other.
  CONST UINT8  *Keys[4]       = { Key, ReversedKey, Key, ReversedKey };
  CONST UINT8  *Signatures[4] = { Signature, ReversedSignature, ReversedSignature, Signature };
  // One accepted pairing is enough and ends the loop. If all four are refused, Status keeps the
  // bad-signature value it was given at the start.
  for (UINTN Try = 0; Try < 4; Try++) {
    if (!EFI_ERROR (Crypto->VerifySignature (Pieces, PieceSizes, 1, Keys[Try], RECOVERY_PUBLIC_KEY_SIZE,
                                             Signatures[Try], SignatureSize, CRYPTO_HASH_SHA256)))
    {
      Status = EFI_SUCCESS;
      break;
    }
  }
  FreePool (ReversedSignature);
  ZeroMem (ReversedKey, sizeof (ReversedKey));
  return Status;
}

EFI_STATUS
VerifyAndInsertCandidate (
  IN CHAR8   *Manifest,
  IN UINTN   ManifestSize,
  IN UINT8   *Signature,
  IN UINTN   SignatureSize,
  IN UINT32  SourceKind
  )
{
  EFI_STATUS  Status;

  if ((Manifest == NULL) || (Signature == NULL) || (mPublicKey == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // The signature check comes before the ranking, so a refused manifest can neither take a slot
  // nor push out a listed candidate.
  Status = VerifyManifestSignature (Manifest, ManifestSize, Signature, SignatureSize, mPublicKey);
  if (!EFI_ERROR (Status)) {
    Status = InsertManifestCandidate (Manifest, ManifestSize, SourceKind, Signature, SignatureSize);
  }
  LOG_INFO ("manifest of source %u: %r\n", SourceKind, Status);
  return Status;
}

// Both files of SourceKind, verified and listed; the buffers are freed unless listed.
STATIC
EFI_STATUS
CollectFromSource (
  IN UINT32  SourceKind
  )
{
  VOID        *Manifest  = NULL;
  VOID        *Signature = NULL;
  UINTN       ManifestSize  = 0;
  UINTN       SignatureSize = 0;
  EFI_STATUS  Status;

  // Both sizes start at 0, which tells FetchRecoveryFile that no expected length is known; the
  // real lengths come back in them.
  Status = FetchRecoveryFile (SourceKind, RECOVERY_MANIFEST_FILE, &Manifest, &ManifestSize);
  if (!EFI_ERROR (Status)) {
    Status = FetchRecoveryFile (SourceKind, RECOVERY_SIGNATURE_FILE, &Signature, &SignatureSize);
  }
  if (!EFI_ERROR (Status)) {
    Status = VerifyAndInsertCandidate ((CHAR8 *)Manifest, ManifestSize, (UINT8 *)Signature, SignatureSize, SourceKind);
  }
  // An error means the list did not take the buffers, so they are freed here. After a success,
  // freeing them would leave the candidate with dangling pointers.
  if (EFI_ERROR (Status)) {
    if (Manifest != NULL) {
      FreePool (Manifest);
    }
    if (Signature != NULL) {
      FreePool (Signature);
    }
  }
  return Status;
}

STATIC
BOOLEAN
StartRecoveryNetworkDriver (
  VOID
  )
{
  NETWORK_STACK_START_PROTOCOL  *Stack = NULL;
  EFI_HANDLE                    Image  = NULL;
  EFI_STATUS                    Status;

  Status = StartFvImage (&gRecoveryNetworkDriverFileGuid, NULL, 0, &Image);
  // A driver that is already running is as good as one just started, so that status does not count
  // as a failure.
  if (EFI_ERROR (Status) && (Status != EFI_ALREADY_STARTED)) {
    LOG_WARN ("recovery network driver: %r\n", Status);
    return FALSE;
  }
  // Loading the driver is not enough: the stack it provides must be found and must start before a
  // download is tried.
  if (EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gNetworkStackStartProtocolGuid, NULL, (VOID **)&Stack)) ||
      (Stack == NULL) || (Stack->StartNetworkStack == NULL) || EFI_ERROR (Stack->StartNetworkStack ()))
  {
    return FALSE;
  }
  return TRUE;
}

EFI_STATUS
CollectManifestCandidates (
  IN UINT8  SourceChoice
  )
{
  // The embedded device and the local drive share one choice; only the network has its own.
  BOOLEAN  Local = ((SourceChoice == RECOVERY_CHOICE_LOCAL) || (SourceChoice == RECOVERY_CHOICE_ANY)) ? TRUE : FALSE;
  BOOLEAN  Found = FALSE;

  if (IsRecoverySourceEnabled (TRUE) && Local) {
    // Each source is tried even if an earlier one delivered, so the versions compete. As equal
    // versions keep their order of arrival, the embedded device wins a tie against the local
    // drive, and both win against the network.
    Found |= !EFI_ERROR (CollectFromSource (RECOVERY_SOURCE_EMBEDDED_DEVICE));
  }
  if (Local && IsOxwFactoryConfigured ()) {
    Found |= !EFI_ERROR (CollectFromSource (RECOVERY_SOURCE_LOCAL_DRIVE));
  }
  // The driver start stands last in the condition, so it runs only when the network source is both
  // enabled and requested.
  if (IsRecoverySourceEnabled (FALSE) && ((SourceChoice == RECOVERY_CHOICE_NETWORK) || (SourceChoice == RECOVERY_CHOICE_ANY)) &&
      StartRecoveryNetworkDriver ())
  {
    // The result is not examined; whether the fetch that follows succeeds decides.
    // StageManifestFiles brings the network up again for itself, so it need not stay up after the
    // manifest has been fetched.
    SetRecoveryNetwork (TRUE);
    Found |= !EFI_ERROR (CollectFromSource (RECOVERY_SOURCE_NETWORK));
    SetRecoveryNetwork (FALSE);
  }
  if (!Found) {
    SetInfoLogFailureStage (INFO_LOG_STAGE_COLLECT);
    return OS_RECOVERY_ERROR_NO_MANIFEST;
  }
  return EFI_SUCCESS;
}

//
// The info log. Its creator fixes its size; one shorter than the layout is left alone.
//

STATIC
EFI_STATUS
UpdateInfoLog (
  IN UINTN        Offset,
  IN CONST VOID   *Data,
  IN UINTN        Size
  )
{
  UINT8       *Log;
  UINTN       LogSize;
  EFI_STATUS  Status;

  // A variable is written as a whole, so changing a few bytes means reading it, patching the copy
  // and writing everything back.
  Status = GetVariableAlloc (OS_RECOVERY_INFO_LOG_VARIABLE, &gOsRecoveryInfoLogGuid, (VOID **)&Log, &LogSize);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Offset + Size must lie within OS_RECOVERY_INFO_LOG_SIZE; this check then guarantees room for
  // the patch. Callers pass offsets of the fixed layout.
  if (LogSize < OS_RECOVERY_INFO_LOG_SIZE) {
    FreePool (Log);
    return EFI_BAD_BUFFER_SIZE;
  }
  CopyMem (Log + Offset, Data, Size);
  // Written with the length that was read, so a longer log keeps the bytes behind the known
  // layout.
  Status = gRT->SetVariable ((CHAR16 *)OS_RECOVERY_INFO_LOG_VARIABLE, (EFI_GUID *)&gOsRecoveryInfoLogGuid,
                             INFO_LOG_ATTRIBUTES, LogSize, Log);
  FreePool (Log);
  return Status;
}

EFI_STATUS
WriteInfoLogCandidates (
  VOID
  )
{
  // The block ends where the copied marker begins, so writing the candidates leaves that marker
  // alone.
  UINT8  Block[INFO_LOG_COPIED_OFFSET];
  UINTN  Count = 0;

  ZeroMem (Block, sizeof (Block));
  for (; (Count < RECOVERY_MAX_CANDIDATES) && (mCandidates[Count] != NULL); Count++) {
    UINT8  *Entry = Block + INFO_LOG_ENTRY_OFFSET + Count * INFO_LOG_ENTRY_SIZE;
    // An entry is packed, two bytes of version and then four bytes of source kind, which puts the
    // UINT32 at an offset of 2; hence the copies.
    CopyMem (Entry, &mCandidates[Count]->AgentVersion, sizeof (UINT16));
    CopyMem (Entry + 2, &mCandidates[Count]->SourceKind, sizeof (UINT32));
  }
  Block[0] = (UINT8)Count;
  // Only the filled entries are written: two candidates give INFO_LOG_ENTRY_OFFSET + 2 *
  // INFO_LOG_ENTRY_SIZE bytes. Entries behind them keep their old content, and the count in byte 0
  // tells how many are valid.
  return UpdateInfoLog (0, Block, INFO_LOG_ENTRY_OFFSET + Count * INFO_LOG_ENTRY_SIZE);
}

// The callers in the run ignore the result: a missing or short log must not change how the
// recovery ends.
EFI_STATUS
SetInfoLogFailureStage (
  IN UINT32  Stage
  )
{
  return UpdateInfoLog (INFO_LOG_FAILURE_STAGE_OFFSET, &Stage, sizeof (Stage));
}

//
// Manifest lines and hashes.
//

VOID
ResetManifestParser (
  VOID
  )
{
  mRegex = NULL;
}

VOID
ResetRecoveryRunState (
  VOID
  )
{
  ResetManifestCandidates ();
  ResetManifestParser ();
  ForgetRecoveryReadyToBootEvents ();
}

// Reads one entry at the start of Text: capture 1 is the hash, 2 the path and 3 the size.
// EFI_NOT_FOUND means no entry begins here, which StageEntries takes as the end of the list. On
// success the caller owns Entry->Path and moves on by *Consumed characters.
EFI_STATUS
ParseManifestLine (
  IN  CHAR16                   *Text,
  OUT RECOVERY_MANIFEST_ENTRY  *Entry,
  OUT UINTN                    *Consumed
  )
{
  EFI_REGEX_CAPTURE  *Captures = NULL;
  UINTN              Count     = 0;
  BOOLEAN            Matched   = FALSE;
  CHAR16             Hex[2 * RECOVERY_SHA256_SIZE + 1];
  UINTN              HashSize;
  UINT64             Size = 0;
  EFI_STATUS         Status;

  if ((Text == NULL) || (Entry == NULL) || (Consumed == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem (Entry, sizeof (*Entry));
  *Consumed = 0;
  if ((mRegex == NULL) &&
      EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gEfiRegularExpressionProtocolGuid, NULL, (VOID **)&mRegex)))
  {
    // Cleared again so that the next call repeats the lookup.
    mRegex = NULL;
    return EFI_NOT_FOUND;
  }
  Status = mRegex->MatchString (mRegex, Text, OS_RECOVERY_MANIFEST_PATTERN, &gEfiRegexSyntaxTypePerlGuid, &Matched,
                                &Captures, &Count);
  // The match must begin at the cursor: a later one would pass over a line that is no entry.
  if (EFI_ERROR (Status) || !Matched || (Captures == NULL) || (Count < 4) || (Captures[0].CapturePtr != Text)) {
    Status = EFI_NOT_FOUND;
    goto Exit;
  }
  // Hex has room for two digits per hash byte and a NUL; a longer capture would overrun it in the
  // copy below.
  if (Captures[1].Length > 2 * RECOVERY_SHA256_SIZE) {
    Status = EFI_BUFFER_TOO_SMALL;
    goto Exit;
  }
  for (UINTN Index = 0; Index < Captures[3].Length; Index++) {
    UINT64  Digit = (UINT64)(Captures[3].CapturePtr[Index] - L'0');
    // A character below '0' wraps to a huge Digit, so the one test catches both sides. The second
    // test refuses an overflow before it happens: after 1844674407370955161 a 5 is still accepted
    // and a 6 is not.
    if ((Digit > 9) || (Size > (0xFFFFFFFFFFFFFFFFULL - Digit) / 10)) {
      Status = EFI_NOT_FOUND;   // not a size that fits 64 bits
      goto Exit;
    }
    Size = Size * 10 + Digit;
  }
  // Captures point into the text and have no NUL of their own, so the digits are copied out and
  // terminated for the conversion.
  CopyMem (Hex, Captures[1].CapturePtr, Captures[1].Length * sizeof (CHAR16));
  Hex[Captures[1].Length] = L'\0';
  HashSize = sizeof (Entry->Sha256);
  Status   = HexTextToByteArray (Entry->Sha256, &HashSize, Hex);
  if (EFI_ERROR (Status)) {
    goto Exit;
  }
  // The last step that can fail, so a failed call never leaves a path for the caller to free. The
  // zeroed pool also supplies the terminator.
  Entry->Path = (CHAR16 *)AllocateZeroPool ((Captures[2].Length + 1) * sizeof (CHAR16));
  if (Entry->Path == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Exit;
  }
  CopyMem (Entry->Path, Captures[2].CapturePtr, Captures[2].Length * sizeof (CHAR16));
  Entry->Size = Size;
  *Consumed   = Captures[0].Length;

Exit:
  if (Captures != NULL) {
    FreePool (Captures);
  }
  if (EFI_ERROR (Status)) {
    ZeroMem (Entry->Sha256, sizeof (Entry->Sha256));
  }
  return Status;
}

EFI_STATUS
CheckSha256 (
  IN CONST VOID   *Data OPTIONAL,
  IN UINTN        Size,
  IN CONST UINT8  *Expected
  )
{
  STATIC CONST UINT8       Empty = 0;
  CRYPTO_SERVICE_PROTOCOL  *Crypto = NULL;
  UINT8                    Digest[RECOVERY_SHA256_SIZE];
  EFI_STATUS               Status;

  // An empty file hashes as the empty input; only then may Data be NULL.
  if ((Expected == NULL) || ((Data == NULL) && (Size != 0))) {
    return EFI_INVALID_PARAMETER;
  }
  Status = gBS->LocateProtocol ((EFI_GUID *)&gCryptoServiceProtocolGuid, NULL, (VOID **)&Crypto);
  if (!EFI_ERROR (Status) && ((Crypto == NULL) || (Crypto->HashData == NULL))) {
    Status = EFI_UNSUPPORTED;
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // For an empty input the service still gets a valid address, with a length of 0.
  Status = Crypto->HashData (CRYPTO_HASH_SHA256, (Size == 0) ? &Empty : Data, Size, Digest);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // A mismatch has its own status, distinct from a missing or failing service. StageEntry treats
  // all of them as failure.
  return (CompareMem (Digest, Expected, sizeof (Digest)) == 0) ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

//
// Fetching files.
//

// The first Simple File System handle, not excluded, that Accept takes.
STATIC
EFI_STATUS
FindVolume (
  IN  BOOLEAN     (*Accept) (IN EFI_HANDLE Handle, IN CONST VOID *Context),
  IN  CONST VOID  *Context,
  OUT EFI_HANDLE  *Volume
  )
{
  EFI_HANDLE  *Handles = NULL;
  UINTN       Count    = 0;
  VOID        *Excluded;

  *Volume = NULL;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &Count, &Handles))) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; (Index < Count) && (*Volume == NULL); Index++) {
    // The mere presence of the protocol excludes a volume; the returned interface is not used.
    if (!EFI_ERROR (gBS->HandleProtocol (Handles[Index], (EFI_GUID *)&gExcludedVolumeProtocolGuid, &Excluded))) {
      continue;
    }
    if (Accept (Handles[Index], Context)) {
      *Volume = Handles[Index];
    }
  }
  FreePool (Handles);
  return (*Volume == NULL) ? EFI_NOT_FOUND : EFI_SUCCESS;
}

STATIC
BOOLEAN
IsLocalRecoveryHandle (
  IN EFI_HANDLE  Handle,
  IN CONST VOID  *Context
  )
{
  EFI_FILE_PROTOCOL  *Root;
  BOOLEAN            Match;

  // Context is unused here. A volume whose root cannot be opened simply does not match, and the
  // search goes on.
  Root = OpenVolumeRoot (Handle);
  if (Root == NULL) {
    return FALSE;
  }
  Match = IsLocalRecoveryVolume (Root);
  Root->Close (Root);
  return Match;
}

STATIC
BOOLEAN
IsEmbeddedDeviceHandle (
  IN EFI_HANDLE  Handle,
  IN CONST VOID  *Context
  )
{
  CONST UINT8               *Location = (CONST UINT8 *)Context;
  EFI_DEVICE_PATH_PROTOCOL  *Node     = DevicePathFromHandle (Handle);

  for (; (Node != NULL) && !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    // A node shorter than its header is malformed; with a length of 0, the step to the next node
    // would stay in place forever.
    if (DevicePathNodeLength (Node) < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }
    if ((DevicePathType (Node) == HARDWARE_DEVICE_PATH) && (DevicePathSubType (Node) == HW_PCI_DP)) {
      if (DevicePathNodeLength (Node) < sizeof (PCI_DEVICE_PATH)) {
        return FALSE;
      }
      // The first PCI node decides, and later ones are not looked at. For a path with Pci(1C,0)
      // followed by Pci(0,0), device 1C and function 0 are compared with Location[1] and
      // Location[2].
      return ((((PCI_DEVICE_PATH *)Node)->Device == Location[1]) && (((PCI_DEVICE_PATH *)Node)->Function == Location[2]))
               ? TRUE : FALSE;
    }
  }
  return FALSE;
}

EFI_STATUS
FindEmbeddedDeviceVolume (
  OUT EFI_HANDLE  *Volume
  )
{
  UINT8  Location[EMBEDDED_DEVICE_LOCATION_SIZE];

  if (Volume == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Volume = NULL;
  if (EFI_ERROR (GetEmbeddedDeviceLocation (Location))) {
    return EFI_NOT_FOUND;
  }
  return FindVolume (IsEmbeddedDeviceHandle, Location, Volume);
}

// Path from the root of Volume (at most *Size bytes when *Size is non-zero), with progress.
STATIC
EFI_STATUS
ReadVolumeFile (
  IN     EFI_STATUS                  Found,
  IN     EFI_HANDLE                  Volume,
  IN     CONST CHAR16                *Path,
  OUT    VOID                        **Buffer,
  IN OUT UINTN                       *Size,
  IN     RECOVERY_DOWNLOAD_PROGRESS  Progress OPTIONAL
  )
{
  CHAR16      *Native;
  EFI_STATUS  Status;

  *Buffer = NULL;
  // The lookup status comes in as a parameter so that both local sources report a missing volume
  // alike, with the same error as an unreadable file.
  if (EFI_ERROR (Found)) {
    return OS_RECOVERY_ERROR_BAD_HASH;
  }
  if (Progress != NULL) {
    // Reading from a volume reports only two points, 5 of 100 before and 100 of 100 after, in
    // contrast to a download, where the callback is handed on.
    Progress (100, 5);
  }
  // Manifest paths use '/'; a UEFI file system takes only '\' between names.
  Native = (CHAR16 *)AllocateCopyPool (StrSize (Path), Path);
  if (Native == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ToBackslashes (Native);
  // The current *Size goes in by value as the limit, while the pointer brings back the length
  // actually read.
  Status = ReadFileFromVolume (Volume, Native, Buffer, Size, *Size);
  FreePool (Native);
  if (EFI_ERROR (Status)) {
    return OS_RECOVERY_ERROR_BAD_HASH;
  }
  if (Progress != NULL) {
    Progress (100, 100);
  }
  return EFI_SUCCESS;
}

EFI_STATUS
ReadLocalDriveFile (
  IN     CONST CHAR16                *Path,
  OUT    VOID                        **Buffer,
  IN OUT UINTN                       *Size,
  IN     RECOVERY_DOWNLOAD_PROGRESS  Progress OPTIONAL
  )
{
  EFI_HANDLE  Volume = NULL;
  EFI_STATUS  Found;

  // The volume is searched again for each file, so no handle is kept between calls that might have
  // gone stale.
  Found = FindVolume (IsLocalRecoveryHandle, NULL, &Volume);
  return ReadVolumeFile (Found, Volume, Path, Buffer, Size, Progress);
}

EFI_STATUS
ReadEmbeddedDeviceFile (
  IN     CONST CHAR16                *Path,
  OUT    VOID                        **Buffer,
  IN OUT UINTN                       *Size,
  IN     RECOVERY_DOWNLOAD_PROGRESS  Progress OPTIONAL
  )
{
  EFI_HANDLE  Volume = NULL;
  EFI_STATUS  Found;

  Found = FindEmbeddedDeviceVolume (&Volume);
  return ReadVolumeFile (Found, Volume, Path, Buffer, Size, Progress);
}

// The single entry point for manifests and listed files alike. *Size goes in as the expected
// length, 0 for unknown, and comes back as the real one; on success the caller frees *Buffer.
EFI_STATUS
FetchRecoveryFile (
  IN     UINT32        SourceKind,
  IN     CONST CHAR16  *Path,
  OUT    VOID          **Buffer,
  IN OUT UINTN         *Size
  )
{
  CHAR16      *Url;
  UINTN       Expected;
  EFI_STATUS  Status;

  if ((Path == NULL) || (Buffer == NULL) || (Size == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = NULL;
  // Name and source are set before the transfer, as OnTransferProgress may be called as soon as it
  // runs.
  SetProgressFileName (Path);
  SetProgressSourceKind ((UINT8)SourceKind);
  switch (SourceKind) {
    case RECOVERY_SOURCE_NETWORK:
      Url = JoinUrlPath (mBaseUrl, Path);
      if (Url == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      ToForwardSlashes (Url);
      // DownloadFile writes the length to *Size, so the expected value needs a variable of its
      // own.
      Expected = *Size;
      Status   = DownloadFile (Url, Buffer, Size, (Expected != 0) ? &Expected : NULL, OnTransferProgress);
      // The URL contains the base URL and with it possibly credentials, so it is wiped after
      // success and failure alike.
      WipeAndFreeUnicode (Url);
      return Status;
    case RECOVERY_SOURCE_EMBEDDED_DEVICE:
      return ReadEmbeddedDeviceFile (Path, Buffer, Size, OnTransferProgress);
    case RECOVERY_SOURCE_LOCAL_DRIVE:
      return ReadLocalDriveFile (Path, Buffer, Size, OnTransferProgress);
    default:
      return EFI_INVALID_PARAMETER;
  }
}

//
// Staging.
//

// One manifest entry: fetched, checked, written with '\' separators, read back and checked again.
STATIC
EFI_STATUS
StageEntry (
  IN EFI_FILE_PROTOCOL        *Root,
  IN UINT32                   SourceKind,
  IN RECOVERY_MANIFEST_ENTRY  *Entry
  )
{
  VOID        *Data     = NULL;
  VOID        *ReadBack = NULL;
  UINTN       Size;
  UINTN       BackSize  = 0;
  EFI_STATUS  Status;

  // Where UINTN has 32 bits, the cast below would cut off a larger size; with 64 bits this is
  // never true.
  if (Entry->Size > MAX_UINTN) {
    return OS_RECOVERY_ERROR_BAD_HASH;
  }
  // The parent directories have to exist before the file can be created in them.
  CreateDirectoryPath (Entry->Path, Root);
  // The manifest's size becomes the expected length for the fetch; the length that really arrived
  // replaces it.
  Size   = (UINTN)Entry->Size;
  Status = FetchRecoveryFile (SourceKind, Entry->Path, &Data, &Size);
  if (EFI_ERROR (Status)) {
    LOG_WARN ("fetching %s: %r\n", Entry->Path, Status);
    return Status;
  }
  // Checked before anything is written, so data that does not match the manifest never reaches the
  // RAM disk.
  if (EFI_ERROR (CheckSha256 (Data, Size, Entry->Sha256))) {
    Status = OS_RECOVERY_ERROR_BAD_HASH;
    goto Exit;
  }
  // Converted after the fetch, which used the manifest's spelling. The write and the read-back
  // then share the same name.
  ToBackslashes (Entry->Path);
  // An empty file arrives as no buffer at all; the write still gets one.
  if (EFI_ERROR (WriteFileFromBuffer (Root, Entry->Path, (Data != NULL) ? Data : (VOID *)&mEmptyFile, Size))) {
    Status = OS_RECOVERY_ERROR_WRITE_FILE;
    goto Exit;
  }
  // The second check covers what the volume really holds, because the agent is started from there
  // and not from the Data buffer.
  if (EFI_ERROR (ReadFileToPool (Root, Entry->Path, &ReadBack, &BackSize, (UINTN)Entry->Size)) ||
      EFI_ERROR (CheckSha256 (ReadBack, BackSize, Entry->Sha256)))
  {
    Status = OS_RECOVERY_ERROR_READ_FILE;
  }

Exit:
  if (EFI_ERROR (Status)) {
    LOG_WARN ("staging %s: %r\n", Entry->Path, Status);
  }
  if (Data != NULL) {
    FreePool (Data);
  }
  if (ReadBack != NULL) {
    FreePool (ReadBack);
  }
  return Status;
}

STATIC
EFI_STATUS
StageEntries (
  IN EFI_FILE_PROTOCOL            *Root,
  IN RECOVERY_MANIFEST_CANDIDATE  *Candidate,
  IN CHAR16                       *Text
  )
{
  RECOVERY_MANIFEST_ENTRY  Entry;
  UINTN                    Consumed;
  UINTN                    Staged = 0;
  EFI_STATUS               Status;

  // The signed manifest and its signature go onto the volume too, under their usual names and
  // before the files they describe.
  if (EFI_ERROR (WriteFileFromBuffer (Root, RECOVERY_MANIFEST_FILE, Candidate->Manifest, Candidate->ManifestSize)) ||
      EFI_ERROR (WriteFileFromBuffer (Root, RECOVERY_SIGNATURE_FILE, Candidate->Signature, Candidate->SignatureSize)))
  {
    return OS_RECOVERY_ERROR_WRITE_FILE;
  }
  for (;;) {
    Status = ParseManifestLine (Text, &Entry, &Consumed);
    if (Status == EFI_NOT_FOUND) {
      // Running out of entries is the normal end, but a manifest without a single one is a
      // failure, so that no empty volume is booted.
      return (Staged == 0) ? EFI_NOT_FOUND : EFI_SUCCESS;
    }
    if (EFI_ERROR (Status)) {
      return Status;
    }
    Status = StageEntry (Root, Candidate->SourceKind, &Entry);
    // The path belongs to this loop since the parser returned it, and it is freed before the
    // status is looked at, so no exit leaks it.
    FreePool (Entry.Path);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    Staged++;
    // The next match has to start exactly here, behind the characters just used.
    Text += Consumed;
  }
}

EFI_STATUS
StageManifestFiles (
  IN EFI_HANDLE                   StagingVolume,
  IN RECOVERY_MANIFEST_CANDIDATE  *Candidate
  )
{
  EFI_FILE_PROTOCOL  *Root;
  CHAR16             *Text;
  UINTN              FirstLf;
  EFI_STATUS         Status;

  if ((Candidate == NULL) || (Candidate->Manifest == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // The manifest has exactly ManifestSize bytes: the text is a terminated copy of them.
  Text = AsciiToUnicodePool (Candidate->Manifest, Candidate->ManifestSize);
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The entries begin on the second line, so everything up to the first line feed is skipped.
  for (FirstLf = 0; (FirstLf < Candidate->ManifestSize) && (Text[FirstLf] != L'\n'); FirstLf++) {
  }
  Root = OpenVolumeRoot (StagingVolume);
  if (FirstLf == Candidate->ManifestSize) {
    Status = EFI_INVALID_PARAMETER;
  } else if (Root == NULL) {
    Status = OS_RECOVERY_ERROR_WRITE_FILE;
  } else {
    // The network is up only while a network candidate is staged, and is taken down whatever the
    // outcome.
    if (Candidate->SourceKind == RECOVERY_SOURCE_NETWORK) {
      SetRecoveryNetwork (TRUE);
    }
    // If the line feed is the last character, this points at the terminator; no entry is found
    // there and staging fails.
    Status = StageEntries (Root, Candidate, Text + FirstLf + 1);
    if (Candidate->SourceKind == RECOVERY_SOURCE_NETWORK) {
      SetRecoveryNetwork (FALSE);
    }
  }
  if (Root != NULL) {
    Root->Close (Root);
  }
  FreePool (Text);
  if (EFI_ERROR (Status)) {
    SetInfoLogFailureStage (INFO_LOG_STAGE_STAGING);
  }
  return Status;
}

STATIC
EFI_STATUS
EmptyVolume (
  IN EFI_HANDLE  Volume
  )
{
  EFI_FILE_PROTOCOL  *Root;
  EFI_STATUS         Status;

  Root = OpenVolumeRoot (Volume);
  if (Root == NULL) {
    return EFI_NOT_FOUND;
  }
  // No keep list is passed, so nothing is exempt from the deletion.
  Status = DeleteTree (Root, NULL, NULL, 0);
  Root->Close (Root);
  return Status;
}

// Stores the staged files on the embedded device, where a later run can find them as a source. The
// info log is marked as copied only after everything succeeded.
EFI_STATUS
CopyToEmbeddedDevice (
  IN EFI_HANDLE  StagingVolume
  )
{
  EFI_HANDLE         Embedded;
  EFI_FILE_PROTOCOL  *From = NULL;
  EFI_FILE_PROTOCOL  *To   = NULL;
  UINT8              Copied = 1;
  EFI_STATUS         Status;

  Status = FindEmbeddedDeviceVolume (&Embedded);
  if (!EFI_ERROR (Status)) {
    // Emptied first, so that files from an earlier set do not stay beside the new ones.
    Status = EmptyVolume (Embedded);
  }
  if (!EFI_ERROR (Status)) {
    From = OpenVolumeRoot (StagingVolume);
    To   = OpenVolumeRoot (Embedded);
    Status = ((From == NULL) || (To == NULL)) ? EFI_NOT_FOUND : CopyTree (From, To);
  }
  if (From != NULL) {
    From->Close (From);
  }
  if (To != NULL) {
    To->Close (To);
  }
  // Copied only when no entry failed on the way.
  if (!EFI_ERROR (Status)) {
    Status = UpdateInfoLog (INFO_LOG_COPIED_OFFSET, &Copied, sizeof (Copied));
  }
  if (EFI_ERROR (Status)) {
    LOG_WARN ("copy to the embedded device: %r\n", Status);
    SetInfoLogFailureStage (INFO_LOG_STAGE_COPY);
  }
  return Status;
}

//
// Hand-off and boot.
//

STATIC
EFI_STATUS
SetAgentVariable (
  IN CONST CHAR16  *Name,
  IN UINTN         Size,
  IN CONST VOID    *Data
  )
{
  return gRT->SetVariable ((CHAR16 *)Name, (EFI_GUID *)&gOsRecoveryAgentVariableGuid, AGENT_VARIABLE_ATTRIBUTES, Size,
                           (VOID *)Data);
}

// An ASCII string with its NUL, only when non-empty.
STATIC
EFI_STATUS
SetAgentText (
  IN CONST CHAR16  *Name,
  IN CONST CHAR8   *Text OPTIONAL
  )
{
  if ((Text == NULL) || (*Text == '\0')) {
    // An empty text counts as success, so the chain in PublishAgentVariables goes on without that
    // variable.
    return EFI_SUCCESS;
  }
  return SetAgentVariable (Name, AsciiStrLen (Text) + 1, Text);
}

// Sets the variables one after another; the first failure skips all the rest and is returned.
// Those already set stay, but they are volatile and vanish with the reset that ends a failed run.
EFI_STATUS
PublishAgentVariables (
  IN UINT8                  RequestType,
  IN RECOVERY_PROVISIONING  *Prov
  )
{
  RECOVERY_PROVISIONING_PROTOCOL  *Protocol = NULL;
  UINT8                           Record[RECOVERY_FLAGS_RECORD_SIZE];
  UINT8                           Managed;
  UINT32                          Flags;
  EFI_STATUS                      Status;

  Status = (Prov == NULL) ? EFI_INVALID_PARAMETER : LocateProvisioning (&Protocol);
  if (!EFI_ERROR (Status)) {
    Status = SetAgentText (AGENT_VAR_IMAGE_SOURCE, Prov->Url);
  }
  if (!EFI_ERROR (Status)) {
    Status = SetAgentText (AGENT_VAR_USER_NAME, Prov->UserName);
  }
  if (!EFI_ERROR (Status)) {
    Status = SetAgentText (AGENT_VAR_PASSWORD, Prov->Password);
  }
  if (!EFI_ERROR (Status)) {
    Status = SetAgentVariable (AGENT_VAR_IMAGE_SIGN, sizeof (Prov->PublicKey), Prov->PublicKey);
  }
  Managed = IsOsRecoveryNeeded () ? 1 : 0;
  if (!EFI_ERROR (Status)) {
    Status = SetAgentVariable (AGENT_VAR_MANAGED, sizeof (Managed), &Managed);
  }
  // The trigger flags are handed over only when the recovery is a needed one or an application
  // asked for it; otherwise the variable is not set.
  if (!EFI_ERROR (Status) && ((Managed != 0) || (RequestType == OS_RECOVERY_REQUEST_APPLICATION))) {
    // The status is ignored on purpose of the helper's contract: when the flags cannot be read,
    // Flags is 0, and that is what is published.
    ReadFlagsRecord (Protocol->GetTriggerFlags, Record, &Flags);
    Status = SetAgentVariable (AGENT_VAR_TRIGGER_FLAGS, sizeof (Flags), &Flags);
  }
  if (!EFI_ERROR (Status)) {
    ReadFlagsRecord (Protocol->GetConfigFlags, Record, &Flags);
    Status = SetAgentVariable (AGENT_VAR_CONFIG_FLAGS, sizeof (Flags), &Flags);
  }
  if (EFI_ERROR (Status)) {
    LOG_WARN ("agent variables: %r\n", Status);
    SetInfoLogFailureStage (INFO_LOG_STAGE_AGENT_VARS);
  }
  return Status;
}

// Path on the device of Volume; NULL without a device path or pool.
STATIC
EFI_DEVICE_PATH_PROTOCOL *
VolumeFilePath (
  IN EFI_HANDLE    Volume,
  IN CONST CHAR16  *Path
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Device;
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  EFI_DEVICE_PATH_PROTOCOL  *Full;
  UINTN                     Size = StrSize (Path);

  Device = DevicePathFromHandle (Volume);
  if (Device == NULL) {
    return NULL;
  }
  // The node length is the 4-byte header plus the path with its NUL: a two-character path takes 6
  // bytes, so the node has 10.
  Node = CreateDeviceNode (MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, (UINT16)(sizeof (EFI_DEVICE_PATH_PROTOCOL) + Size));
  if (Node == NULL) {
    return NULL;
  }
  CopyMem ((UINT8 *)Node + sizeof (EFI_DEVICE_PATH_PROTOCOL), Path, Size);
  // Appending builds a new path in pool. Only the temporary node is freed here; Device belongs to
  // the handle, and the caller frees the result.
  Full = AppendDevicePathNode (Device, Node);
  FreePool (Node);
  return Full;
}

EFI_STATUS
BootRecoveryAgent (
  IN EFI_HANDLE  StagingVolume
  )
{
  LOAD_OPTION_RECORD  Option;
  EFI_STATUS          Status;

  // The boot option exists only in this variable, so every field not set below must read as zero
  // or NULL.
  ZeroMem (&Option, sizeof (Option));
  Option.FilePath = VolumeFilePath (StagingVolume, RECOVERY_AGENT_PATH);
  if (Option.FilePath == NULL) {
    SetInfoLogFailureStage (INFO_LOG_STAGE_AGENT_PATH);
    return EFI_INVALID_PARAMETER;
  }
  Option.OptionNumber = RECOVERY_AGENT_OPTION_NUMBER;
  Option.OptionType   = LOAD_OPTION_TYPE_BOOT;
  Option.Attributes   = LOAD_OPTION_ACTIVE;
  // A constant string, so unlike FilePath it must not be freed afterwards.
  Option.Description  = (CHAR16 *)RECOVERY_AGENT_PATH;
  Option.Signature    = LOAD_OPTION_TRAILER_SIGNATURE;
  SetGopLargestMode ();
  gST->ConOut->ClearScreen (gST->ConOut);
  LaunchBootOption (&Option);
  // Control comes back here only if the agent could not be started or has returned; the outcome
  // stands in the option record.
  Status = Option.Status;
  LOG_INFO ("recovery agent returned: %r\n", Status);
  FreePool (Option.FilePath);
  if (Option.ExitData != NULL) {
    FreePool (Option.ExitData);
  }
  // An agent that could not be loaded or started is a failure, not a finished recovery.
  return Status;
}

//
// The run.
//

// The kind-1 provisioning: the download base URL and the key. FALSE when the key is missing.
STATIC
EFI_STATUS
TakeAgentProvisioning (
  VOID
  )
{
  RECOVERY_PROVISIONING  Prov;
  CHAR8                  *Url = NULL;
  EFI_STATUS             Status;

  Status = ReadProvisioning (1, &Prov);
  if (EFI_ERROR (Status)) {
    LOG_WARN ("recovery provisioning: %r\n", Status);
    return Status;
  }
  // Failing to build a URL does not end the run, since the embedded device and the local drive can
  // still deliver a manifest.
  if (!EFI_ERROR (BuildDownloadBaseUrl (&Prov, &Url))) {
    mBaseUrl = AsciiToUnicodePool (Url, AsciiStrLen (Url));
    WipeAndFreeAscii (Url);
  }
  // Copied before FreeProvisioning zeroes the structure. Unlike the URL the key is indispensable,
  // so a failed copy ends the run.
  mPublicKey = (UINT8 *)AllocateCopyPool (RECOVERY_PUBLIC_KEY_SIZE, Prov.PublicKey);
  FreeProvisioning (&Prov);
  return (mPublicKey == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Stages candidate after candidate; *SourceKind is the kind of the last one tried.
STATIC
EFI_STATUS
StageCandidates (
  OUT EFI_HANDLE  *StagingVolume,
  OUT UINT32      *SourceKind
  )
{
  RECOVERY_MANIFEST_CANDIDATE  *Candidate = NULL;
  EFI_STATUS                   Status;

  Status = CreateStagingRamDisk (NULL, StagingVolume);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Goes from the highest version down and stops at the first candidate that stages completely.
  // CollectManifestCandidates has made sure that there is at least one.
  while (!EFI_ERROR (NextManifestCandidate (&Candidate))) {
    *SourceKind = Candidate->SourceKind;
    Status      = StageManifestFiles (*StagingVolume, Candidate);
    if (!EFI_ERROR (Status)) {
      break;
    }
    // What a failed candidate left must not mix with the next one's files.
    if (EFI_ERROR (EmptyVolume (*StagingVolume))) {
      // Files that cannot be removed rule out another attempt. Status still holds the staging
      // failure, so the run does not take this for a success.
      break;
    }
  }
  return Status;
}

STATIC
VOID
WriteRecoveryStatus (
  IN UINT32  Value
  )
{
  gRT->SetVariable ((CHAR16 *)OS_RECOVERY_STATUS_VARIABLE, (EFI_GUID *)&gOsRecoveryVariableGuid,
                    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                    sizeof (Value), &Value);
}

// The local recovery partition after a failed run; EFI_SUCCESS when it found nothing to boot.
STATIC
EFI_STATUS
FallBackToLocalRecovery (
  IN UINTN        RequestType,
  IN CONST UINT8  *Token OPTIONAL
  )
{
  RECOVERY_BOOT_PROTOCOL  *RecoveryBoot = NULL;
  EFI_STATUS              Status;

  // Written before the boot, because control may not return from it. If it does, RunRecovery
  // replaces the 0 with the failure.
  WriteRecoveryStatus (0);
  CloseRecoveryReadyToBootEvents ();
  Status = gBS->LocateProtocol ((EFI_GUID *)&gRecoveryBootProtocolGuid, NULL, (VOID **)&RecoveryBoot);
  if (!EFI_ERROR (Status) && (RecoveryBoot == NULL)) {
    Status = EFI_NOT_FOUND;
  }
  if (!EFI_ERROR (Status)) {
    Status = RecoveryBoot->BootLocalRecovery ((UINT32)RequestType, (VOID *)Token);
  }
  LOG_INFO ("local recovery fallback: %r\n", Status);
  return Status;
}

// Gathers and stages in one chain of status checks, then either boots the agent or falls back.
// Every path that comes back from there runs into a cold reset.
EFI_STATUS
RunRecovery (
  IN UINTN        RequestType,
  IN UINT8        SourceChoice,
  IN CONST UINT8  *Token OPTIONAL
  )
{
  EMBEDDED_RECOVERY_DEVICE_PROTOCOL  *Embedded = NULL;
  RECOVERY_PROVISIONING              Image;
  EFI_HANDLE                         StagingVolume = NULL;
  UINT32                             SourceKind    = RECOVERY_SOURCE_NONE;
  EFI_STATUS                         Status;
  EFI_STATUS                         Fallback;

  LOG_INFO ("RunRecovery: type %u, source %u\n", (UINT32)RequestType, (UINT32)SourceChoice);
  // The embedded device is prepared before manifests are collected, as that step may read from it.
  if (IsRecoverySourceEnabled (TRUE) &&
      !EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gEmbeddedRecoveryDeviceProtocolGuid, NULL, (VOID **)&Embedded)) &&
      (Embedded != NULL) && (Embedded->PrepareDevice != NULL))
  {
    Embedded->PrepareDevice ();
  }
  LibPcdSetBoolS (PCD_TOKEN_UPDATE_MEMORY_TYPE_INFO, FALSE);
  SendRecoverySmmMessage (OS_RECOVERY_SMM_DOWNLOAD, Token, (UINT8)RequestType);

  // Comes first because no manifest can be verified without the key, and no download works without
  // the base URL.
  Status = TakeAgentProvisioning ();
  if (!EFI_ERROR (Status)) {
    Status = CollectManifestCandidates (SourceChoice);
  }
  if (!EFI_ERROR (Status)) {
    WriteInfoLogCandidates ();
    Status = StageCandidates (&StagingVolume, &SourceKind);
  }
  // The base URL may hold credentials: gone once the last download is done.
  WipeAndFreeUnicode (mBaseUrl);
  mBaseUrl = NULL;
  LOG_INFO ("recovery staging: %r (source %u)\n", Status, SourceKind);

  // Sent after failure as well as success; SourceKind is still RECOVERY_SOURCE_NONE if no
  // candidate was tried.
  SendRecoveryFinishedMessage (Token, (UINT8)RequestType, SourceKind);

  if (EFI_ERROR (Status)) {
    // The local partition is no substitute when the caller asked for the network alone, nor on a
    // factory-configured system.
    if (!IsOxwFactoryConfigured () && (SourceChoice != RECOVERY_CHOICE_NETWORK)) {
      // A fallback that finds nothing keeps the run's own failure: stored, shown, reset.
      Fallback = FallBackToLocalRecovery (RequestType, Token);
      if (EFI_ERROR (Fallback)) {
        Status = Fallback;
      }
    }
  } else {
    // The copy is skipped when the files came from the embedded device itself. Its result is
    // ignored, since the agent boots from the RAM disk either way.
    if (IsOxwFactoryConfigured () && (SourceKind != RECOVERY_SOURCE_EMBEDDED_DEVICE) && (SourceKind != RECOVERY_SOURCE_NONE)) {
      CopyToEmbeddedDevice (StagingVolume);
    }
    // This is the provisioning meant for the agent's own image download, separate from the kind-1
    // record used for the manifests.
    Status = ReadProvisioning (2, &Image);
    if (!EFI_ERROR (Status)) {
      Status = PublishAgentVariables ((UINT8)RequestType, &Image);
      FreeProvisioning (&Image);
    }
    if (!EFI_ERROR (Status)) {
      // Done only once the variables are set, directly before the boot; the fallback path closes
      // these events for itself.
      CloseRecoveryReadyToBootEvents ();
      Status = BootRecoveryAgent (StagingVolume);
    }
    if (!EFI_ERROR (Status)) {
      // An agent that returns successfully has finished, so the machine restarts without a status
      // being stored or a failure shown.
      gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
    }
  }

  LOG_WARN ("recovery failed: %r\n", Status);
  // Only the low 32 bits are kept, so the error bits at the top are lost: C000000000010093 is
  // stored as 00010093.
  WriteRecoveryStatus ((UINT32)Status);
  ShowRecoveryFailureScreen (Status);
  gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
  return Status;
}
