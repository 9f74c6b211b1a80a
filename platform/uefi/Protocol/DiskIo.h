/** @file  Disk I/O protocol: byte-granular access on top of block I/O. **/
#pragma once
#include "../UefiServiceTables.h"

/* Fixes the table through which callers read and write a disk at byte offsets, with no need to
   align to blocks themselves. */
inline constexpr EFI_GUID gEfiDiskIoProtocolGuid = {
  0xce345171, 0xba0b, 0x11d2, { 0x8e, 0x4f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b }
};

#define EFI_DISK_IO_PROTOCOL_REVISION  0x00010000

struct EFI_DISK_IO_PROTOCOL;
typedef struct EFI_DISK_IO_PROTOCOL EFI_DISK_IO_PROTOCOL;
typedef EFI_DISK_IO_PROTOCOL EFI_DISK_IO;

/* MediaId must match the medium now present, so a request made for a removed disk fails instead of
   reaching its replacement. */
typedef EFI_STATUS (EFIAPI *EFI_DISK_READ) (IN EFI_DISK_IO_PROTOCOL *This, IN UINT32 MediaId, IN UINT64 Offset,
                                            IN UINTN BufferSize, OUT VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_DISK_WRITE) (IN EFI_DISK_IO_PROTOCOL *This, IN UINT32 MediaId, IN UINT64 Offset,
                                             IN UINTN BufferSize, IN VOID *Buffer);

struct EFI_DISK_IO_PROTOCOL {
  UINT64          Revision;
  EFI_DISK_READ   ReadDisk;
  EFI_DISK_WRITE  WriteDisk;
};
/* Revision is 64 bits wide on every build, so ReadDisk starts at 8 even where pointers are 4
   bytes. */
static_assert (OFFSET_OF (EFI_DISK_IO_PROTOCOL, ReadDisk) == 8, "disk io ReadDisk");
static_assert (OFFSET_OF (EFI_DISK_IO_PROTOCOL, WriteDisk) == 8 + sizeof (VOID *), "disk io WriteDisk");
static_assert (sizeof (EFI_DISK_IO_PROTOCOL) == 8 + 2 * sizeof (VOID *), "disk io size");
