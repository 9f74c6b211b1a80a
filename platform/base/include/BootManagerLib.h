/** @file  Boot-manager helpers of the firmware core that the boot libraries rely on: the standard
           load-option check, connecting every controller, and the expansion of a short-form
           hard-drive path through the boot manager's "HDDP" cache. **/
#pragma once
#include <Uefi.h>
#include <Protocol/DevicePath.h>

// The boot manager's cache of expanded hard-drive short forms: a multi-instance device path,
// one instance per partition (the partition's Block I/O path, ending in its hard-drive node),
// most recently used first. NV|BS: the OS has no business with it.
#define HDDP_VARIABLE_NAME        u"HDDP"
#define HDDP_VARIABLE_ATTRIBUTES  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)
#define HDDP_MAX_INSTANCES        16
inline constexpr EFI_GUID gHdBootDevicePathVariableGuid = { 0xFAB7E9E1, 0x39DD, 0x4F2B, { 0x84, 0x08, 0xE2, 0x0E, 0x90, 0x6C, 0xB6, 0xDE } };

// Where the parts of an EFI_LOAD_OPTION image lie, as BootManagerCheckLoadOption found them.
typedef struct {
  UINT32  Attributes;
  UINT16  FilePathListLength;
  UINTN   DescriptionOffset;    // always 6; the description is NUL-terminated inside the image
  UINTN   FilePathOffset;       // first byte of the file-path list
  UINTN   OptionalDataOffset;   // first byte after the file-path list (may equal the image size)
} BOOT_MANAGER_OPTION_LAYOUT;

/**
  The standard load-option check: more than 6 bytes; a NUL-terminated CHAR16 description that
  lies inside the image; a non-zero FilePathListLength that fits in the image; and a file path
  whose nodes are all at least 4 bytes long, lie inside the list and reach an end-entire node
  inside it.

  @param[out] Layout  where the parts lie, when the image passes.
  @return  TRUE when the image is a well-formed load option.
**/
BOOLEAN
BootManagerCheckLoadOption (
  IN  CONST VOID                  *Image,
  IN  UINTN                       ImageSize,
  OUT BOOT_MANAGER_OPTION_LAYOUT  *Layout OPTIONAL
  );

/**
  The instances of the HDDP cache, each split into a pool path of its own that ends in an
  end-entire node; empty instances are skipped and at most HDDP_MAX_INSTANCES are kept (the
  most recently used partitions come first). A cache with a node shorter than a node header or
  reaching beyond the variable, or without an end-entire node, gives no instance. Each reader
  keeps its own rule for which instance names a partition.

  @return  how many Instances hold a path; release them with BootManagerFreeHddpInstances.
**/
UINTN
BootManagerReadHddpInstances (
  OUT EFI_DEVICE_PATH_PROTOCOL  *Instances[HDDP_MAX_INSTANCES]
  );

/** Frees the first Count Instances and clears them. **/
VOID
BootManagerFreeHddpInstances (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  *Instances[],
  IN     UINTN                     Count
  );

typedef EFI_STATUS (*BOOT_MANAGER_CONNECT_ALL) (VOID);

/**
  ConnectController (recursive) once on every handle of the handle database.

  @retval EFI_SUCCESS  every handle was offered to its drivers (single connections may fail).
  @retval other        LocateHandleBuffer's status.
**/
EFI_STATUS
BootManagerConnectAllHandles (
  VOID
  );

/**
  TRUE when two hard-drive nodes name the same partition: equal partition number, MBR type,
  signature type and signature (4 bytes for an MBR signature, 16 for a GPT GUID). Nodes without
  a signature never match. The nodes may be unaligned.
**/
BOOLEAN
BootManagerMatchPartitionNode (
  IN CONST VOID  *HardDriveNode1,
  IN CONST VOID  *HardDriveNode2
  );

/**
  The full device path of a hard-drive short form (a path that starts with a hard-drive node):
  the partition's Block I/O path followed by the nodes after the short form's hard-drive node.
  The HDDP cache is tried first, then every Block I/O handle; when neither gives the partition,
  ConnectAll (BootManagerConnectAllHandles when NULL) runs once and the handles are searched
  again. A found partition moves to the front of the cache.

  @return  a pool path the caller frees, or NULL when ShortForm is not a well-formed short form
           or the partition is not present.
**/
EFI_DEVICE_PATH_PROTOCOL *
BootManagerExpandPartitionShortForm (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *ShortForm,
  IN BOOT_MANAGER_CONNECT_ALL        ConnectAll OPTIONAL
  );
