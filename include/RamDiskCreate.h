/** @file  RAM_DISK_CREATE_PROTOCOL: the platform's memory-backed disk service, outside this system.
           It creates a disk of the requested size with Block I/O and Disk I/O on a new handle.

           GUID chosen here (no value was given for it): 7D3E1B52-C8A4-4F19-9E6B-2A51D0C47F83. **/
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gRamDiskCreateProtocolGuid = { 0x7D3E1B52, 0xC8A4, 0x4F19, { 0x9E, 0x6B, 0x2A, 0x51, 0xD0, 0xC4, 0x7F, 0x83 } };

typedef struct _RAM_DISK_CREATE_PROTOCOL RAM_DISK_CREATE_PROTOCOL;

// A zero-filled disk of Size bytes; *Disk is its handle (Block I/O and Disk I/O installed).
typedef EFI_STATUS (EFIAPI *RAM_DISK_CREATE) (
  IN  RAM_DISK_CREATE_PROTOCOL  *This,
  IN  UINT64                    Size,
  OUT EFI_HANDLE                *Disk
  );

struct _RAM_DISK_CREATE_PROTOCOL {
  RAM_DISK_CREATE  CreateRamDisk;   // +0x00
};
