/** @file  Block I/O protocol and its media record. **/
#pragma once
#include "../UefiServiceTables.h"

// Describes how a driver offers a disk or partition as numbered blocks of fixed size. A caller
// finds the protocol by this GUID, reads the block size, last block and alignment from Media, and
// passes the current MediaId with each transfer so that exchanged media is noticed. Revision tells
// which of the later media fields may be read.
inline constexpr EFI_GUID gEfiBlockIoProtocolGuid = {
  0x964e5b21, 0x6459, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b }
};

#define EFI_BLOCK_IO_PROTOCOL_REVISION   0x00010000
#define EFI_BLOCK_IO_PROTOCOL_REVISION2  0x00020001
// Equals 0x0002001F, above revision 2's 0x00020001, so a plain >= test on Revision works.
#define EFI_BLOCK_IO_PROTOCOL_REVISION3  ((2 << 16) | 31)
// Names the first revision, not the newest; a producer that fills the later media fields has to
// report a higher one.
#define EFI_BLOCK_IO_INTERFACE_REVISION  EFI_BLOCK_IO_PROTOCOL_REVISION

// LowestAlignedLba and LogicalBlocksPerPhysicalBlock are valid from revision 2,
// OptimalTransferLengthGranularity from revision 3.
typedef struct {
  UINT32   MediaId;
  BOOLEAN  RemovableMedia;
  BOOLEAN  MediaPresent;
  BOOLEAN  LogicalPartition;
  BOOLEAN  ReadOnly;
  BOOLEAN  WriteCaching;
  UINT32   BlockSize;
  // Alignment the transfer buffer needs; 0 and 1 mean that any address will do.
  UINT32   IoAlign;
  // An address, not a count: with 512-byte blocks a LastBlock of 999 means 1000 blocks, or 512000
  // bytes.
  EFI_LBA  LastBlock;
  EFI_LBA  LowestAlignedLba;
  UINT32   LogicalBlocksPerPhysicalBlock;
  UINT32   OptimalTransferLengthGranularity;
} EFI_BLOCK_IO_MEDIA;

struct EFI_BLOCK_IO_PROTOCOL;
typedef struct EFI_BLOCK_IO_PROTOCOL EFI_BLOCK_IO_PROTOCOL;
typedef EFI_BLOCK_IO_PROTOCOL EFI_BLOCK_IO;

typedef EFI_STATUS (EFIAPI *EFI_BLOCK_RESET) (IN EFI_BLOCK_IO_PROTOCOL *This, IN BOOLEAN ExtendedVerification);
// BufferSize is in bytes and must be a multiple of the block size: 4096 bytes at 512 each covers 8
// blocks from Lba.
typedef EFI_STATUS (EFIAPI *EFI_BLOCK_READ) (IN EFI_BLOCK_IO_PROTOCOL *This, IN UINT32 MediaId, IN EFI_LBA Lba,
                                             IN UINTN BufferSize, OUT VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_BLOCK_WRITE) (IN EFI_BLOCK_IO_PROTOCOL *This, IN UINT32 MediaId, IN EFI_LBA Lba,
                                              IN UINTN BufferSize, IN VOID *Buffer);
// Needed after writes when Media->WriteCaching is set, since the data may not have reached the
// device yet.
typedef EFI_STATUS (EFIAPI *EFI_BLOCK_FLUSH) (IN EFI_BLOCK_IO_PROTOCOL *This);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64              Revision;
  EFI_BLOCK_IO_MEDIA  *Media;
  EFI_BLOCK_RESET     Reset;
  EFI_BLOCK_READ      ReadBlocks;
  EFI_BLOCK_WRITE     WriteBlocks;
  EFI_BLOCK_FLUSH     FlushBlocks;
};

// LastBlock follows IoAlign at 16: 4 padding bytes in every build.
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, WriteCaching) == 8, "media WriteCaching");
// The five BOOLEANs fill offsets 4 to 8, which leaves 3 padding bytes.
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, BlockSize) == 12, "media BlockSize");
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, IoAlign) == 16, "media IoAlign");
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, LastBlock) == 24, "media LastBlock");
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, LowestAlignedLba) == 32, "media LowestAlignedLba");
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, OptimalTransferLengthGranularity) == 44, "media granularity");
static_assert (sizeof (EFI_BLOCK_IO_MEDIA) == 48, "media size");
static_assert (OFFSET_OF (EFI_BLOCK_IO_PROTOCOL, Media) == 8, "block io Media");
static_assert (OFFSET_OF (EFI_BLOCK_IO_PROTOCOL, Reset) == 8 + 1 * sizeof (VOID *), "block io Reset");
static_assert (OFFSET_OF (EFI_BLOCK_IO_PROTOCOL, ReadBlocks) == 8 + 2 * sizeof (VOID *), "block io ReadBlocks");
static_assert (OFFSET_OF (EFI_BLOCK_IO_PROTOCOL, WriteBlocks) == 8 + 3 * sizeof (VOID *), "block io WriteBlocks");
static_assert (OFFSET_OF (EFI_BLOCK_IO_PROTOCOL, FlushBlocks) == 8 + 4 * sizeof (VOID *), "block io FlushBlocks");
// In a 32-bit build 8 + 5 * 4 = 28 is rounded up to 32 for the UINT64; in a 64-bit one it is 48
// already.
static_assert (sizeof (EFI_BLOCK_IO_PROTOCOL) == ALIGN_VALUE (8 + 5 * sizeof (VOID *), 8), "block io size");
