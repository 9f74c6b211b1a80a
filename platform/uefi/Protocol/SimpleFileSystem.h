/** @file  Simple file system protocol and the file protocol (revision 1 members). **/
#pragma once
#include "../UefiServiceTables.h"
#include "../Guid/FileInfo.h"
#include "../Guid/FileSystemInfo.h"
#include "../Guid/FileSystemVolumeLabelInfo.h"

// Declares the interfaces for reaching files on a volume. A caller locates the file system by its
// GUID, calls OpenVolume for the root directory handle, and opens further files relative to a
// handle it already holds. Every handle is itself a protocol instance that carries its own
// position and must be ended with Close or Delete. Both structures begin with a 64-bit revision,
// so the function pointers start at offset 8 whatever the pointer size.
inline constexpr EFI_GUID gEfiSimpleFileSystemProtocolGuid = {
  0x964e5b22, 0x6459, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b }
};

#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION  0x00010000
#define EFI_FILE_PROTOCOL_REVISION                0x00010000
#define EFI_FILE_PROTOCOL_REVISION2               0x00020000
#define EFI_FILE_PROTOCOL_LATEST_REVISION         EFI_FILE_PROTOCOL_REVISION2

// Open modes: READ, READ|WRITE or READ|WRITE|CREATE.
#define EFI_FILE_MODE_READ    0x0000000000000001ULL
#define EFI_FILE_MODE_WRITE   0x0000000000000002ULL
// Bit 63 is valid only together with the two low bits, so creating a file passes
// 0x8000000000000003. The 64-bit suffix matters, as the value does not fit in 32 bits.
#define EFI_FILE_MODE_CREATE  0x8000000000000000ULL

// File attributes (Attributes of Open when creating, Attribute of EFI_FILE_INFO).
#define EFI_FILE_READ_ONLY   0x0000000000000001ULL
#define EFI_FILE_HIDDEN      0x0000000000000002ULL
#define EFI_FILE_SYSTEM      0x0000000000000004ULL
#define EFI_FILE_RESERVED    0x0000000000000008ULL
#define EFI_FILE_DIRECTORY   0x0000000000000010ULL
#define EFI_FILE_ARCHIVE     0x0000000000000020ULL
// Union of the defined attributes without the reserved bit: 0x01 + 0x02 + 0x04 + 0x10 + 0x20 =
// 0x37, leaving out 0x08.
#define EFI_FILE_VALID_ATTR  0x0000000000000037ULL

struct EFI_FILE_PROTOCOL;
typedef struct EFI_FILE_PROTOCOL EFI_FILE_PROTOCOL;
typedef EFI_FILE_PROTOCOL EFI_FILE;
typedef EFI_FILE_PROTOCOL *EFI_FILE_HANDLE;

// FileName is resolved relative to This, which may be a directory or a file within it. Attributes
// counts only when the file is created.
typedef EFI_STATUS (EFIAPI *EFI_FILE_OPEN) (IN EFI_FILE_PROTOCOL *This, OUT EFI_FILE_PROTOCOL **NewHandle,
                                            IN CONST CHAR16 *FileName, IN UINT64 OpenMode, IN UINT64 Attributes);
typedef EFI_STATUS (EFIAPI *EFI_FILE_CLOSE) (IN EFI_FILE_PROTOCOL *This);
// Closes the handle in any case; EFI_WARN_DELETE_FAILURE when the file was not deleted.
typedef EFI_STATUS (EFIAPI *EFI_FILE_DELETE) (IN EFI_FILE_PROTOCOL *This);
// On a file, *BufferSize returns the bytes read, and 0 means the end was reached. On a directory
// each call returns one EFI_FILE_INFO entry, and 0 means no more entries. If an entry does not
// fit, the call fails with EFI_BUFFER_TOO_SMALL, stores the needed size and leaves the position
// unchanged, so the caller can retry.
typedef EFI_STATUS (EFIAPI *EFI_FILE_READ) (IN EFI_FILE_PROTOCOL *This, IN OUT UINTN *BufferSize, OUT VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FILE_WRITE) (IN EFI_FILE_PROTOCOL *This, IN OUT UINTN *BufferSize, IN VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FILE_GET_POSITION) (IN EFI_FILE_PROTOCOL *This, OUT UINT64 *Position);
// 0xFFFFFFFFFFFFFFFF moves to the end of the file.
typedef EFI_STATUS (EFIAPI *EFI_FILE_SET_POSITION) (IN EFI_FILE_PROTOCOL *This, IN UINT64 Position);
// InformationType selects which record Buffer receives: file, volume or volume label information.
// These records end in a string of variable length, so callers usually ask once for the size and
// again with a buffer of that size.
typedef EFI_STATUS (EFIAPI *EFI_FILE_GET_INFO) (IN EFI_FILE_PROTOCOL *This, IN CONST EFI_GUID *InformationType,
                                                IN OUT UINTN *BufferSize, OUT VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FILE_SET_INFO) (IN EFI_FILE_PROTOCOL *This, IN CONST EFI_GUID *InformationType,
                                                IN UINTN BufferSize, IN VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FILE_FLUSH) (IN EFI_FILE_PROTOCOL *This);

// Revision 1 layout. A revision-2 file system appends OpenEx, ReadEx, WriteEx and FlushEx after
// Flush; callers here use only the members below.
struct EFI_FILE_PROTOCOL {
  UINT64                 Revision;
  EFI_FILE_OPEN          Open;
  EFI_FILE_CLOSE         Close;
  EFI_FILE_DELETE        Delete;
  EFI_FILE_READ          Read;
  EFI_FILE_WRITE         Write;
  EFI_FILE_GET_POSITION  GetPosition;
  EFI_FILE_SET_POSITION  SetPosition;
  EFI_FILE_GET_INFO      GetInfo;
  EFI_FILE_SET_INFO      SetInfo;
  EFI_FILE_FLUSH         Flush;
};
// The 8 is the Revision field ahead of the pointers. Flush, slot 9, is thus at 8 + 9 * 8 = 80 with
// 8-byte pointers and at 44 with 4-byte pointers.
#define QZ_FILE_SLOT(Index)  (8 + (Index) * sizeof (VOID *))
static_assert (OFFSET_OF (EFI_FILE_PROTOCOL, Open) == QZ_FILE_SLOT (0), "file Open");
static_assert (OFFSET_OF (EFI_FILE_PROTOCOL, Close) == QZ_FILE_SLOT (1), "file Close");
static_assert (OFFSET_OF (EFI_FILE_PROTOCOL, Delete) == QZ_FILE_SLOT (2), "file Delete");
static_assert (OFFSET_OF (EFI_FILE_PROTOCOL, Read) == QZ_FILE_SLOT (3), "file Read");
static_assert (OFFSET_OF (EFI_FILE_PROTOCOL, Write) == QZ_FILE_SLOT (4), "file Write");
static_assert (OFFSET_OF (EFI_FILE_PROTOCOL, GetPosition) == QZ_FILE_SLOT (5), "file GetPosition");
static_assert (OFFSET_OF (EFI_FILE_PROTOCOL, SetPosition) == QZ_FILE_SLOT (6), "file SetPosition");
static_assert (OFFSET_OF (EFI_FILE_PROTOCOL, GetInfo) == QZ_FILE_SLOT (7), "file GetInfo");
static_assert (OFFSET_OF (EFI_FILE_PROTOCOL, SetInfo) == QZ_FILE_SLOT (8), "file SetInfo");
static_assert (OFFSET_OF (EFI_FILE_PROTOCOL, Flush) == QZ_FILE_SLOT (9), "file Flush");
static_assert (sizeof (EFI_FILE_PROTOCOL) == ALIGN_VALUE (QZ_FILE_SLOT (10), 8), "file size");

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
typedef struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;

// Root is a new open handle that the caller must close like any other.
typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME) (IN EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                                                          OUT EFI_FILE_PROTOCOL **Root);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64                                       Revision;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME  OpenVolume;
};
static_assert (OFFSET_OF (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8, "sfs OpenVolume");
// With 4-byte pointers the members end at 12, and the 64-bit Revision's alignment pads the size to
// 16.
static_assert (sizeof (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == ALIGN_VALUE (8 + sizeof (VOID *), 8), "sfs size");
