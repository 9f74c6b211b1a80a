/** @file  TCG storage discovery: the protocol list and the Level 0 discovery of a drive, parsed
           with every length bounded by the bytes the drive actually transferred. **/
#include <TcgStorageDiscovery.h>
#include <BaseMemoryLib.h>
#include <MemoryAllocationLib.h>

// A discovery command that the drive does not answer within 30 s is abandoned (100 ns units).
#define TCG_RECEIVE_TIMEOUT  300000000ULL

// Asks a drive which security protocols it supports and reads its Level 0 discovery, turning the
// big-endian replies into attribute and locking structures. ReceiveInto fetches a reply into a
// pool buffer, a parser that does no I/O checks and decodes it, and the caller of ReceiveInto
// frees the buffer. TcgGetSupportedAttributes first confirms protocol 1 in the protocol list and
// then runs the discovery; TcgGetLockingFeature goes straight to the discovery and needs a session
// whose BaseComId is not 0.
STATIC
UINT16
ReadBe16 (
  IN CONST UINT8  *Bytes
  )
{
  return (UINT16)(((UINT16)Bytes[0] << 8) | Bytes[1]);
}

STATIC
UINT32
ReadBe32 (
  IN CONST UINT8  *Bytes
  )
{
  // The casts matter: a UINT8 promotes to int, and a top byte of 0x80 or more shifted by 24 would
  // reach the sign bit.
  return ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) | Bytes[3];
}

// The reply has an 8-byte header whose last two bytes give the number of one-byte protocol codes
// that follow. *HasProtocol1 is meaningful only on EFI_SUCCESS.
EFI_STATUS
TcgParseProtocolList (
  IN  CONST UINT8  *Data,
  IN  UINTN        Size,
  OUT BOOLEAN      *HasProtocol1
  )
{
  if ((Data == NULL) || (HasProtocol1 == NULL) || (Size < 8)) {
    return EFI_UNSUPPORTED;
  }
  *HasProtocol1 = FALSE;
  UINTN  Count = ReadBe16 (Data + 6);
  // Size is at least 8 here, so the subtraction cannot wrap. A reply of 11 bytes may list 3 codes;
  // a count of 4 is refused.
  if (Count > Size - 8) {
    return EFI_UNSUPPORTED;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Data[8 + Index] == TCG_SECURITY_PROTOCOL_1) {
      *HasProtocol1 = TRUE;
    }
  }
  return EFI_SUCCESS;
}

// Records one descriptor. The SSC cases that set Flag share the tail, which also picks up the base
// ComID; the Enterprise and Locking cases return before it, and unknown codes are ignored so that
// other features do not fail the discovery.
STATIC
VOID
NoteFeature (
  IN     UINT16                    Code,
  IN     CONST UINT8               *Body,
  IN     UINTN                     BodySize,
  IN OUT TCG_SUPPORTED_ATTRIBUTES  *Attributes,
  IN OUT TCG_LOCKING_FEATURE       *Locking
  )
{
  BOOLEAN  *Flag = NULL;
  switch (Code) {
    case TCG_FEATURE_OPAL_SSC_1:   Flag = &Attributes->OpalSsc1;   break;
    case TCG_FEATURE_OPAL_SSC_2:   Flag = &Attributes->OpalSsc2;   break;
    case TCG_FEATURE_OPALITE:      Flag = &Attributes->Opalite;    break;
    case TCG_FEATURE_PYRITE_SSC_1: Flag = &Attributes->PyriteSsc1; break;
    case TCG_FEATURE_PYRITE_SSC_2: Flag = &Attributes->PyriteSsc2; break;
    case TCG_FEATURE_ENTERPRISE:   Attributes->Enterprise = TRUE;  return;
    case TCG_FEATURE_LOCKING:
      // The state bits are in the first body byte; with an empty body the feature stays marked as
      // not present.
      if (BodySize >= 1) {
        Locking->Present          = TRUE;
        Locking->LockingSupported = (Body[0] & BIT0) != 0;
        Locking->LockingEnabled   = (Body[0] & BIT1) != 0;
        Locking->Locked           = (Body[0] & BIT2) != 0;
      }
      return;
    default:
      return;
  }
  *Flag = TRUE;
  // Every SSC descriptor starts with its base ComID.
  if ((Attributes->BaseComId == 0) && (BodySize >= 2)) {
    // The first nonzero ComID wins, so the order of descriptors decides when a drive reports
    // several SSCs.
    Attributes->BaseComId = ReadBe16 (Body);
  }
}

// Results are gathered in locals and copied out only after the last descriptor has passed, so a
// malformed reply leaves the caller's structures as they were. Either output may be NULL.
EFI_STATUS
TcgParseLevel0Discovery (
  IN  CONST UINT8               *Data,
  IN  UINTN                     Size,
  OUT TCG_SUPPORTED_ATTRIBUTES  *Attributes OPTIONAL,
  OUT TCG_LOCKING_FEATURE       *Locking OPTIONAL
  )
{
  if ((Data == NULL) || (Size < TCG_LEVEL0_HEADER_SIZE)) {
    return EFI_UNSUPPORTED;
  }
  // The header's length counts the bytes after its own field.
  UINT64  Total = (UINT64)ReadBe32 (Data) + 4;
  // Total is 64 bits wide, so a length field of 0xFFFFFFFF becomes 0x100000003 and does not wrap
  // to 3. Bytes received beyond Total are ignored.
  if ((Total < TCG_LEVEL0_HEADER_SIZE) || (Total > Size)) {
    return EFI_UNSUPPORTED;
  }
  TCG_SUPPORTED_ATTRIBUTES  Found;
  TCG_LOCKING_FEATURE       Lock;
  ZeroMem (&Found, sizeof (Found));
  ZeroMem (&Lock, sizeof (Lock));
  UINTN  Offset = TCG_LEVEL0_HEADER_SIZE;
  while (Offset < (UINTN)Total) {
    // Leftover bytes too few for a descriptor header fail the whole parse. The loop condition
    // keeps Offset below Total, so the subtraction cannot wrap.
    if ((UINTN)Total - Offset < TCG_FEATURE_HEADER_SIZE) {
      return EFI_UNSUPPORTED;
    }
    UINT16  Code     = ReadBe16 (Data + Offset);
    UINTN   BodySize = Data[Offset + 3];
    // The header is known to fit, so this difference is not negative; it is the most the body may
    // occupy. A body of length 0 is valid, and Offset still advances by the header.
    if (BodySize > (UINTN)Total - Offset - TCG_FEATURE_HEADER_SIZE) {
      return EFI_UNSUPPORTED;
    }
    NoteFeature (Code, Data + Offset + TCG_FEATURE_HEADER_SIZE, BodySize, &Found, &Lock);
    Offset += TCG_FEATURE_HEADER_SIZE + BodySize;
  }
  if (Attributes != NULL) {
    // Discovery data does not carry this flag. It comes from the protocol list, so the caller's
    // value is saved before the structure is overwritten.
    Found.SecurityProtocol1 = Attributes->SecurityProtocol1;
    *Attributes             = Found;
  }
  if (Locking != NULL) {
    *Locking = Lock;
  }
  return EFI_SUCCESS;
}

/**
  One SECURITY PROTOCOL IN into a new pool buffer of BufferSize bytes.

  @retval EFI_SUCCESS  *Data (the caller frees it) holds *Received bytes, at most BufferSize.
**/
STATIC
EFI_STATUS
ReceiveInto (
  IN  TCG_STORAGE_SESSION  *Session,
  IN  UINT8                Protocol,
  IN  UINT16               ComId,
  IN  UINTN                BufferSize,
  OUT UINT8                **Data,
  OUT UINTN                *Received
  )
{
  *Data     = (UINT8 *)AllocateZeroPool (BufferSize);
  *Received = 0;
  if (*Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN  Transferred = 0;
  // The protocol-specific field goes to the drive as it stands on the wire: big-endian.
  UINT16      WireComId = (UINT16)((ComId >> 8) | (ComId << 8));
  // A ComId of 0x0001 is passed as 0x0100, which a little-endian CPU stores as the bytes 00 01.
  EFI_STATUS  Status    = Session->Sscp->ReceiveData (Session->Sscp, Session->MediaId, TCG_RECEIVE_TIMEOUT, Protocol,
                                                      WireComId, BufferSize, *Data, &Transferred);
  // EFI_ERROR is false for warnings, so a reply reported as cut short by EFI_WARN_BUFFER_TOO_SMALL
  // is kept and left to the parser's length checks. On a real error the buffer is freed here, so
  // callers free it only after success.
  if (EFI_ERROR (Status)) {
    FreePool (*Data);
    *Data = NULL;
    return Status;
  }
  *Received = (Transferred < BufferSize) ? Transferred : BufferSize;
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
ReadLevel0 (
  IN  TCG_STORAGE_SESSION       *Session,
  OUT TCG_SUPPORTED_ATTRIBUTES  *Attributes OPTIONAL,
  OUT TCG_LOCKING_FEATURE       *Locking OPTIONAL
  )
{
  UINT8       *Data;
  UINTN       Received;
  EFI_STATUS  Status = ReceiveInto (Session, TCG_SECURITY_PROTOCOL_1, TCG_LEVEL0_DISCOVERY_COMID,
                                    TCG_DISCOVERY_BUFFER_SIZE, &Data, &Received);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = TcgParseLevel0Discovery (Data, Received, Attributes, Locking);
  // The parser copies values and keeps no pointer into the reply, so the buffer can go whatever
  // the parse returned.
  FreePool (Data);
  return Status;
}

EFI_STATUS
TcgGetSupportedAttributes (
  IN  TCG_STORAGE_SESSION       *Session,
  OUT TCG_SUPPORTED_ATTRIBUTES  *Attributes
  )
{
  if ((Session == NULL) || (Session->Sscp == NULL) || (Attributes == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // Cleared before any I/O, so that each later failure leaves the structure all zero.
  ZeroMem (Attributes, sizeof (*Attributes));
  UINT8       *Data;
  UINTN       Received;
  // The security protocol information request with a specific field of 0 returns the list of
  // supported protocols.
  EFI_STATUS  Status = ReceiveInto (Session, TCG_SECURITY_PROTOCOL_INFO, 0, TCG_PROTOCOL_LIST_BUFFER_SIZE, &Data,
                                    &Received);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  BOOLEAN  HasProtocol1 = FALSE;
  Status = TcgParseProtocolList (Data, Received, &HasProtocol1);
  FreePool (Data);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (!HasProtocol1) {
    return EFI_UNSUPPORTED;
  }
  // Must be set before ReadLevel0, whose parser carries it over into the final result.
  Attributes->SecurityProtocol1 = TRUE;
  Status = ReadLevel0 (Session, Attributes, NULL);
  if (EFI_ERROR (Status)) {
    // Takes back the flag set above, so a failed discovery does not leave a half-filled answer.
    ZeroMem (Attributes, sizeof (*Attributes));
  }
  return Status;
}

EFI_STATUS
TcgGetLockingFeature (
  IN  TCG_STORAGE_SESSION  *Session,
  OUT TCG_LOCKING_FEATURE  *Locking
  )
{
  // BaseComId is only a precondition: the request itself goes to the fixed discovery ComID.
  if ((Session == NULL) || (Session->Sscp == NULL) || (Locking == NULL) || (Session->BaseComId == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem (Locking, sizeof (*Locking));
  // Success does not mean that the drive can lock: without a usable Locking descriptor, Present
  // stays FALSE, and the caller must test it.
  return ReadLevel0 (Session, NULL, Locking);
}
