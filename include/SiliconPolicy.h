/** @file  The pre-memory silicon policy PPI: its GUID, the config-block table that is its interface,
           the config-block GUIDs, FindConfigBlock and the byte-offset accessors for block fields.
           The platform builds the table; SiliconInitPei and memory initialisation only read it
           (and write back a few fields through the same accessors). **/
#pragma once
#include <UefiBaseType.h>

// The policy PPI; its interface pointer is the CONFIG_BLOCK_TABLE.
inline constexpr EFI_GUID gPreMemSiliconPolicyPpiGuid = { 0xC133FE57, 0x17C7, 0x4B09, { 0x8B, 0x3C, 0x97, 0xC1, 0x89, 0xD0, 0xAB, 0x8D } };
// Installed by the platform to skip the whole pre-memory silicon sequence; only its presence counts.
inline constexpr EFI_GUID gPreMemInitBypassPpiGuid    = { 0xAEBFFA01, 0x7EDC, 0x49FF, { 0x8D, 0x88, 0xCB, 0x84, 0x8C, 0x5E, 0x86, 0x70 } };

// Config-block GUIDs.
inline constexpr EFI_GUID gCpuPreMemConfigGuid          = { 0xA6FBF224, 0x1BF6, 0x4B24, { 0x83, 0x79, 0xCC, 0x4E, 0x40, 0x6F, 0x22, 0x46 } };
inline constexpr EFI_GUID gCpuSecurityPreMemConfigGuid  = { 0x371D96B3, 0x4B33, 0x4E6D, { 0xAC, 0x1E, 0xF2, 0xBF, 0x65, 0x84, 0xF1, 0xFE } };
inline constexpr EFI_GUID gTxtPreMemConfigGuid          = { 0x4DEBE24D, 0x53C9, 0x4777, { 0xAF, 0x28, 0x0F, 0x21, 0xD9, 0x28, 0x35, 0xE5 } };
inline constexpr EFI_GUID gOverclockingPreMemConfigGuid = { 0x09ECC29D, 0xDBBE, 0x49FB, { 0xA6, 0x49, 0x4B, 0xF6, 0x40, 0xE2, 0xEB, 0xD6 } };
inline constexpr EFI_GUID gMePreMemConfigGuid           = { 0x67ED113B, 0xD4AB, 0x43F5, { 0x9C, 0x3C, 0x35, 0x44, 0x15, 0xAA, 0x47, 0x5C } };
inline constexpr EFI_GUID gPchGeneralPreMemConfigGuid   = { 0xC65F62FA, 0x52B9, 0x4837, { 0x86, 0xEB, 0x1A, 0xFB, 0xD4, 0xAD, 0xBB, 0x3E } };
inline constexpr EFI_GUID gPchAuxPreMemConfigGuid       = { 0xC26AC3F6, 0xDAD0, 0x4E91, { 0xB6, 0xD6, 0xD8, 0x51, 0x6F, 0x8F, 0x9B, 0x7B } };
inline constexpr EFI_GUID gWatchdogPreMemConfigGuid     = { 0xFBCE08CC, 0x60F2, 0x4BDF, { 0xB7, 0x88, 0x09, 0xBB, 0x81, 0x65, 0x52, 0x2B } };
inline constexpr EFI_GUID gPcieRootPortPreMemConfigGuid = { 0x8377AB38, 0xF8B0, 0x476A, { 0x9C, 0xA1, 0x68, 0xEA, 0x78, 0x57, 0xD8, 0x2A } };
inline constexpr EFI_GUID gHsioPreMemConfigGuid         = { 0xBC9E5787, 0x3DDB, 0x4916, { 0x8C, 0xCC, 0x82, 0xB8, 0x09, 0x43, 0xE2, 0xF0 } };
inline constexpr EFI_GUID gPcieLanePreMemConfigGuid     = { 0xE8FB0C12, 0x0DA1, 0x4A20, { 0xB3, 0x36, 0xFB, 0x75, 0x93, 0x8C, 0xE0, 0x14 } };
inline constexpr EFI_GUID gSataLanePreMemConfigGuid     = { 0x732260D0, 0xA5C1, 0x4119, { 0xAA, 0x0C, 0x93, 0xDC, 0xAC, 0x67, 0x0A, 0x31 } };
inline constexpr EFI_GUID gPchDebugPreMemConfigGuid     = { 0xAB4AF366, 0x2250, 0x40C3, { 0x92, 0xDB, 0x36, 0x61, 0xC6, 0x71, 0x3C, 0x5A } };
inline constexpr EFI_GUID gHpetPreMemConfigGuid         = { 0x7C75C0F1, 0xA20F, 0x42EB, { 0x83, 0xDE, 0xE8, 0x58, 0xAB, 0x81, 0xC5, 0xDC } };
inline constexpr EFI_GUID gLpcDecodePreMemConfigGuid    = { 0xA6E6032F, 0x1E58, 0x407E, { 0x9A, 0xB8, 0xC6, 0x30, 0xC6, 0xC4, 0x11, 0x8E } };
inline constexpr EFI_GUID gSmbusPreMemConfigGuid        = { 0x77A6E62C, 0x716B, 0x4386, { 0x9E, 0x9C, 0x23, 0xA0, 0x2E, 0x13, 0x7B, 0x3A } };
inline constexpr EFI_GUID gSaPlatformPreMemConfigGuid   = { 0x4A525577, 0x3469, 0x4F11, { 0x99, 0xCF, 0xFB, 0xCD, 0x5E, 0xF1, 0x84, 0xE4 } };
inline constexpr EFI_GUID gSaAuxPreMemConfigGuid        = { 0xC7956998, 0xC065, 0x46C4, { 0x8E, 0x2F, 0x58, 0x2B, 0x67, 0xEB, 0xBE, 0x2F } };
inline constexpr EFI_GUID gPciePreMemConfigGuid         = { 0x81BAF3C9, 0xF295, 0x4572, { 0x8B, 0x21, 0x79, 0x3F, 0xA3, 0x1B, 0xA5, 0xDB } };
inline constexpr EFI_GUID gGraphicsPreMemConfigGuid     = { 0x0319C56B, 0xC43A, 0x42F1, { 0x80, 0xBE, 0xCA, 0x5B, 0xD1, 0xD5, 0xC9, 0x28 } };
inline constexpr EFI_GUID gMemoryInitConfigGuid         = { 0x26CF084C, 0xC9DB, 0x41BB, { 0x92, 0xC6, 0xD1, 0x97, 0xB8, 0xA1, 0xE4, 0xBF } };
inline constexpr EFI_GUID gMemoryPlatformConfigGuid     = { 0xC56C73D0, 0x1CDB, 0x4C0C, { 0xA9, 0x57, 0xEA, 0x62, 0xA9, 0xE6, 0xF5, 0x0C } };

//
// The table: a 36-byte header, then the blocks back to back. Only the used length and the block
// count are read; the other header bytes belong to the table's builder.
//
typedef struct {
  UINT16  Reserved0;        // +0
  UINT16  UsedLength;       // +2  bytes in use, counted from the table start
  UINT8   Reserved4[26];    // +4
  UINT16  BlockCount;       // +30
  UINT8   Reserved32[4];    // +32
} CONFIG_BLOCK_TABLE;
static_assert (sizeof (CONFIG_BLOCK_TABLE) == 36, "CONFIG_BLOCK_TABLE header is 36 bytes");
static_assert (OFFSET_OF (CONFIG_BLOCK_TABLE, UsedLength) == 2, "used length at +2");
static_assert (OFFSET_OF (CONFIG_BLOCK_TABLE, BlockCount) == 30, "block count at +30");

// The header at the start of every block (the shape of a GUID HOB header plus a revision word).
typedef struct {
  UINT16    Reserved0;      // +0
  UINT16    BlockLength;    // +2  bytes, header included: the step to the next block
  UINT32    Reserved4;      // +4
  EFI_GUID  Guid;           // +8
  UINT32    Revision;       // +24 (not read)
} CONFIG_BLOCK_ENTRY_HEADER;
static_assert (sizeof (CONFIG_BLOCK_ENTRY_HEADER) == 28, "CONFIG_BLOCK_ENTRY_HEADER is 28 bytes");
static_assert (OFFSET_OF (CONFIG_BLOCK_ENTRY_HEADER, BlockLength) == 2, "block length at +2");
static_assert (OFFSET_OF (CONFIG_BLOCK_ENTRY_HEADER, Guid) == 8, "block GUID at +8");

// Field offsets of every block count from the block start, so the first data field is at +28.
#define CONFIG_BLOCK_DATA_OFFSET  28

/**
  Finds the first block with the given GUID in table order.

  A block is considered only when its whole header lies inside the table's used length, its
  length covers at least its header, and it ends at or before the used length; the walk stops at
  the first block that breaks one of these rules.

  @retval EFI_SUCCESS            *Block is the block's start (its header).
  @retval EFI_NOT_FOUND          no such block; *Block is left as it was.
  @retval EFI_INVALID_PARAMETER  Table, Guid or Block is NULL; *Block is left as it was.
**/
EFI_STATUS
FindConfigBlock (
  IN  CONST CONFIG_BLOCK_TABLE  *Table,
  IN  CONST EFI_GUID            *Guid,
  OUT VOID                      **Block
  );

//
// Byte-offset accessors for block fields. Many fields sit at odd or unaligned offsets, so they are
// read and written a byte at a time (little-endian), never through a cast pointer. The table comes
// from the platform: a field that does not lie inside the block's own length (header +2) reads as
// 0 and is not written, and a NULL block (a lookup that failed) is no block at all.
//
inline UINT16
ConfigBlockLength (IN CONST VOID *Block)
{
  CONST UINT8  *Bytes = (CONST UINT8 *)Block;

  return (Block == NULL) ? 0 : (UINT16)(Bytes[2] | (Bytes[3] << 8));
}

inline BOOLEAN
ConfigBlockHasField (IN CONST VOID *Block, IN UINTN Offset, IN UINTN Size)
{
  UINTN  Length = ConfigBlockLength (Block);

  return (BOOLEAN)((Block != NULL) && (Offset <= Length) && (Size <= Length - Offset));
}

inline UINT8
ConfigBlockRead8 (IN CONST VOID *Block, IN UINTN Offset)
{
  return ConfigBlockHasField (Block, Offset, 1) ? ((CONST UINT8 *)Block)[Offset] : 0;
}

inline UINT16
ConfigBlockRead16 (IN CONST VOID *Block, IN UINTN Offset)
{
  if (!ConfigBlockHasField (Block, Offset, 2)) {
    return 0;
  }
  CONST UINT8  *Bytes = (CONST UINT8 *)Block + Offset;

  return (UINT16)(Bytes[0] | (Bytes[1] << 8));
}

inline UINT32
ConfigBlockRead32 (IN CONST VOID *Block, IN UINTN Offset)
{
  if (!ConfigBlockHasField (Block, Offset, 4)) {
    return 0;
  }
  CONST UINT8  *Bytes = (CONST UINT8 *)Block + Offset;

  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

inline UINT64
ConfigBlockRead64 (IN CONST VOID *Block, IN UINTN Offset)
{
  if (!ConfigBlockHasField (Block, Offset, 8)) {
    return 0;
  }
  return (UINT64)ConfigBlockRead32 (Block, Offset) | ((UINT64)ConfigBlockRead32 (Block, Offset + 4) << 32);
}

inline VOID
ConfigBlockWrite8 (IN VOID *Block, IN UINTN Offset, IN UINT8 Value)
{
  if (ConfigBlockHasField (Block, Offset, 1)) {
    ((UINT8 *)Block)[Offset] = Value;
  }
}

inline VOID
ConfigBlockWrite16 (IN VOID *Block, IN UINTN Offset, IN UINT16 Value)
{
  if (!ConfigBlockHasField (Block, Offset, 2)) {
    return;
  }
  UINT8  *Bytes = (UINT8 *)Block + Offset;

  Bytes[0] = (UINT8)Value;
  Bytes[1] = (UINT8)(Value >> 8);
}

inline VOID
ConfigBlockWrite32 (IN VOID *Block, IN UINTN Offset, IN UINT32 Value)
{
  if (!ConfigBlockHasField (Block, Offset, 4)) {
    return;
  }
  UINT8  *Bytes = (UINT8 *)Block + Offset;

  Bytes[0] = (UINT8)Value;
  Bytes[1] = (UINT8)(Value >> 8);
  Bytes[2] = (UINT8)(Value >> 16);
  Bytes[3] = (UINT8)(Value >> 24);
}
