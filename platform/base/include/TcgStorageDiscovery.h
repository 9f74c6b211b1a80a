/** @file  The firmware core's TCG storage discovery: the security protocol list (security protocol 0)
           and the Level 0 discovery (security protocol 1, ComID 1) of a drive, read through
           EFI_STORAGE_SECURITY_COMMAND_PROTOCOL, as the TCG Storage Architecture Core and the Opal,
           Opalite and Pyrite SSC specifications define them. All multi-byte fields the drive sends
           are big-endian. Every length the drive gives is checked against the bytes it sent. **/
#pragma once
#include <Uefi.h>
#include <Protocol/StorageSecurityCommand.h>

#pragma pack(1)
// One drive's discovery session: zeroed per drive, the protocol and MediaId filled by the caller,
// BaseComId by the caller from what TcgGetSupportedAttributes reported.
typedef struct {
  UINT8                                  Reserved0[0x0A];
  UINT16                                 BaseComId;
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL  *Sscp;
  UINT32                                 MediaId;
} TCG_STORAGE_SESSION;
#pragma pack()
#if defined (__x86_64__)
static_assert (sizeof (TCG_STORAGE_SESSION) == 24, "TCG_STORAGE_SESSION is 24 bytes");
static_assert (OFFSET_OF (TCG_STORAGE_SESSION, BaseComId) == 0x0A, "BaseComId");
static_assert (OFFSET_OF (TCG_STORAGE_SESSION, Sscp) == 0x0C, "Sscp");
static_assert (OFFSET_OF (TCG_STORAGE_SESSION, MediaId) == 0x14, "MediaId");
#endif

// Feature codes of the Level 0 discovery descriptors.
#define TCG_FEATURE_TPER          0x0001
#define TCG_FEATURE_LOCKING       0x0002
#define TCG_FEATURE_OPAL_SSC_1    0x0200
#define TCG_FEATURE_OPAL_SSC_2    0x0203
#define TCG_FEATURE_OPALITE       0x0301
#define TCG_FEATURE_PYRITE_SSC_1  0x0302
#define TCG_FEATURE_PYRITE_SSC_2  0x0303
#define TCG_FEATURE_ENTERPRISE    0x0100

#define TCG_SECURITY_PROTOCOL_INFO  0x00
#define TCG_SECURITY_PROTOCOL_1     0x01
#define TCG_LEVEL0_DISCOVERY_COMID  0x0001
#define TCG_LEVEL0_HEADER_SIZE      48
#define TCG_FEATURE_HEADER_SIZE     4

// Buffers the discovery reads into (the drive sends at most that much).
#define TCG_PROTOCOL_LIST_BUFFER_SIZE  512
#define TCG_DISCOVERY_BUFFER_SIZE      2048

typedef struct {
  BOOLEAN  SecurityProtocol1;   // protocol 1 is in the drive's protocol list
  BOOLEAN  OpalSsc1;
  BOOLEAN  OpalSsc2;
  BOOLEAN  Opalite;
  BOOLEAN  PyriteSsc1;
  BOOLEAN  PyriteSsc2;
  BOOLEAN  Enterprise;
  UINT16   BaseComId;           // of the first Opal, Opalite or Pyrite descriptor; 0 without one
} TCG_SUPPORTED_ATTRIBUTES;

typedef struct {
  BOOLEAN  Present;             // the drive sent a Locking descriptor
  BOOLEAN  LockingSupported;    // byte 4 bit 0
  BOOLEAN  LockingEnabled;      // byte 4 bit 1
  BOOLEAN  Locked;              // byte 4 bit 2
} TCG_LOCKING_FEATURE;

/**
  Parses a security-protocol-0 list (6 reserved bytes, a big-endian UINT16 count, the protocol ids).

  @retval EFI_SUCCESS      *HasProtocol1 tells whether protocol 1 is listed.
  @retval EFI_UNSUPPORTED  fewer than 8 bytes, or a count running past the bytes received.
**/
EFI_STATUS
TcgParseProtocolList (
  IN  CONST UINT8  *Data,
  IN  UINTN        Size,
  OUT BOOLEAN      *HasProtocol1
  );

/**
  Parses a Level 0 discovery response (the 48-byte header, then feature descriptors). The
  header's length (which excludes its own 4 bytes) and each descriptor's length must lie within
  Size; the first one that does not ends the parse.

  @param[out] Attributes  the SSC descriptors found and their base ComID (SecurityProtocol1 is
                          left as it was). Optional.
  @param[out] Locking     the Locking descriptor. Optional.

  @retval EFI_SUCCESS      the descriptors were walked to the header's end.
  @retval EFI_UNSUPPORTED  a length runs past the bytes received; nothing is reported.
**/
EFI_STATUS
TcgParseLevel0Discovery (
  IN  CONST UINT8               *Data,
  IN  UINTN                     Size,
  OUT TCG_SUPPORTED_ATTRIBUTES  *Attributes OPTIONAL,
  OUT TCG_LOCKING_FEATURE       *Locking OPTIONAL
  );

/**
  Reads the drive's protocol list and, when protocol 1 is listed, its Level 0 discovery.

  @retval EFI_SUCCESS            *Attributes holds what the drive reported (zeroed first).
  @retval EFI_INVALID_PARAMETER  Session, its protocol or Attributes is NULL.
  @retval EFI_UNSUPPORTED        protocol 1 is not listed, or a response is damaged.
  @retval EFI_OUT_OF_RESOURCES   no pool for the response.
  @retval other                  ReceiveData's status.
**/
EFI_STATUS
TcgGetSupportedAttributes (
  IN  TCG_STORAGE_SESSION       *Session,
  OUT TCG_SUPPORTED_ATTRIBUTES  *Attributes
  );

/**
  Reads the Level 0 discovery again for the Locking descriptor; Session->BaseComId must be set.

  @retval EFI_SUCCESS            *Locking is filled (zeroed first; Present FALSE without one).
  @retval EFI_INVALID_PARAMETER  Session, its protocol or Locking is NULL, or BaseComId is 0.
  @retval EFI_UNSUPPORTED        the response is damaged.
  @retval EFI_OUT_OF_RESOURCES   no pool for the response.
  @retval other                  ReceiveData's status.
**/
EFI_STATUS
TcgGetLockingFeature (
  IN  TCG_STORAGE_SESSION  *Session,
  OUT TCG_LOCKING_FEATURE  *Locking
  );
