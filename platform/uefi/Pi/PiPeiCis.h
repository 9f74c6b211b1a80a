/** @file  PI PEI services table, PPI and notify descriptors and boot modes (PI 1.x, volume 1). **/
#pragma once
#include "../UefiServiceTables.h"
#include "PiStatusCode.h"
#include "PiBootMode.h"

/* Lays out the table of function pointers that PEI modules call, and the descriptors through which
   they publish interfaces (PPIs) and ask to be told of them. A module holds a pointer to a pointer
   to the table, calls a service through it and passes that double pointer back as the first
   argument; CopyMem, SetMem and ResetSystem2 take none. Descriptor lists are arrays ended by a
   flag in the last entry, not by a count. The assertions at the end pin the offsets that
   separately built firmware relies on. */
typedef VOID   *EFI_PEI_FV_HANDLE;
typedef VOID   *EFI_PEI_FILE_HANDLE;

typedef struct EFI_PEI_SERVICES EFI_PEI_SERVICES;
/* Needed before the callback type, which takes a pointer to this descriptor while the descriptor
   itself holds the callback. */
struct EFI_PEI_NOTIFY_DESCRIPTOR;

/* Bits of a descriptor's Flags, combined with OR: a PPI list of one entry carries 0x10 |
   0x80000000 = 0x80000010. */
#define EFI_PEI_PPI_DESCRIPTOR_PIC              0x00000001
#define EFI_PEI_PPI_DESCRIPTOR_PPI              0x00000010
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK  0x00000020
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH  0x00000040
/* Mask of both notify kinds, 0x20 | 0x40 = 0x60, which tells a notify entry from a PPI entry in
   one test. */
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES     0x00000060
/* Goes on the last real entry, which is still processed. Without it a walk of the list runs past
   the end of the array. */
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST   0x80000000

typedef struct {
  UINTN           Flags;
  CONST EFI_GUID  *Guid;
  /* NULL for a PPI that only signals an event, such as the end-of-PEI and memory-discovered ones. */
  VOID            *Ppi;
} EFI_PEI_PPI_DESCRIPTOR;

/* Receives the descriptor it was registered with, so one function can serve several GUIDs by
   looking at NotifyDescriptor->Guid. */
typedef EFI_STATUS (EFIAPI *EFI_PEIM_NOTIFY_ENTRY_POINT) (IN EFI_PEI_SERVICES **PeiServices,
                                                          IN struct EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                                          IN VOID *Ppi);
/* Same layout as the PPI descriptor with the callback in the interface's place, so Flags and Guid
   can be read before the kind of entry is known. */
typedef struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN                        Flags;
  CONST EFI_GUID               *Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT  Notify;
} EFI_PEI_NOTIFY_DESCRIPTOR;
/* Both descriptors are three pointer-sized slots, 12 bytes in a 32-bit build and 24 in a 64-bit
   one. A list is walked by this size, so a change here would misread the entries after the first. */
static_assert (sizeof (EFI_PEI_PPI_DESCRIPTOR) == 3 * sizeof (VOID *), "PPI descriptor");
static_assert (OFFSET_OF (EFI_PEI_PPI_DESCRIPTOR, Ppi) == 2 * sizeof (VOID *), "PPI descriptor Ppi");
static_assert (sizeof (EFI_PEI_NOTIFY_DESCRIPTOR) == 3 * sizeof (VOID *), "notify descriptor");
static_assert (OFFSET_OF (EFI_PEI_NOTIFY_DESCRIPTOR, Notify) == 2 * sizeof (VOID *), "notify descriptor Notify");

typedef EFI_STATUS (EFIAPI *EFI_PEI_INSTALL_PPI) (IN CONST EFI_PEI_SERVICES **PeiServices,
                                                  IN CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
/* Each argument is a single descriptor, and OldPpi must be one that is already installed. */
typedef EFI_STATUS (EFIAPI *EFI_PEI_REINSTALL_PPI) (IN CONST EFI_PEI_SERVICES **PeiServices,
                                                    IN CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                    IN CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi);
/* Instance counts from 0 among installs of the same GUID; count up until EFI_NOT_FOUND to see them
   all. The descriptor returned is what ReInstallPpi takes as OldPpi. */
typedef EFI_STATUS (EFIAPI *EFI_PEI_LOCATE_PPI) (IN CONST EFI_PEI_SERVICES **PeiServices, IN CONST EFI_GUID *Guid,
                                                 IN UINTN Instance, IN OUT EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor OPTIONAL,
                                                 IN OUT VOID **Ppi);
/* A callback also runs for a PPI installed before the registration, so the order of producer and
   consumer does not matter. */
typedef EFI_STATUS (EFIAPI *EFI_PEI_NOTIFY_PPI) (IN CONST EFI_PEI_SERVICES **PeiServices,
                                                 IN CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
typedef EFI_STATUS (EFIAPI *EFI_PEI_GET_BOOT_MODE) (IN CONST EFI_PEI_SERVICES **PeiServices, OUT EFI_BOOT_MODE *BootMode);
typedef EFI_STATUS (EFIAPI *EFI_PEI_SET_BOOT_MODE) (IN CONST EFI_PEI_SERVICES **PeiServices, IN EFI_BOOT_MODE BootMode);
/* Ask again after permanent memory is installed, because the list moves out of temporary memory. */
typedef EFI_STATUS (EFIAPI *EFI_PEI_GET_HOB_LIST) (IN CONST EFI_PEI_SERVICES **PeiServices, OUT VOID **HobList);
/* Length includes the generic HOB header and is 16 bits wide, which keeps one HOB below 64 KiB. */
typedef EFI_STATUS (EFIAPI *EFI_PEI_CREATE_HOB) (IN CONST EFI_PEI_SERVICES **PeiServices, IN UINT16 Type, IN UINT16 Length,
                                                 IN OUT VOID **Hob);
typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_FIND_NEXT_VOLUME2) (IN CONST EFI_PEI_SERVICES **PeiServices, IN UINTN Instance,
                                                            OUT EFI_PEI_FV_HANDLE *VolumeHandle);
/* FileHandle goes both ways: pass NULL in it for the first file, then hand back the returned
   handle to get the next one. */
typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_FIND_NEXT_FILE2) (IN CONST EFI_PEI_SERVICES **PeiServices, IN UINT8 SearchType,
                                                          IN CONST EFI_PEI_FV_HANDLE FvHandle,
                                                          IN OUT EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA2) (IN CONST EFI_PEI_SERVICES **PeiServices, IN UINT8 SectionType,
                                                             IN EFI_PEI_FILE_HANDLE FileHandle, OUT VOID **SectionData);
typedef EFI_STATUS (EFIAPI *EFI_PEI_LOAD_HOB_MEMORY) (IN CONST EFI_PEI_SERVICES **PeiServices,
                                                      IN EFI_PHYSICAL_ADDRESS MemoryBegin, IN UINT64 MemoryLength);
/* Pages counts 4 KiB units, so 16 asks for 64 KiB. */
typedef EFI_STATUS (EFIAPI *EFI_PEI_ALLOCATE_PAGES) (IN CONST EFI_PEI_SERVICES **PeiServices, IN EFI_MEMORY_TYPE MemoryType,
                                                     IN UINTN Pages, OUT EFI_PHYSICAL_ADDRESS *Memory);
/* The table has no service that gives pool back; FreePages returns pages only. */
typedef EFI_STATUS (EFIAPI *EFI_PEI_ALLOCATE_POOL) (IN CONST EFI_PEI_SERVICES **PeiServices, IN UINTN Size, OUT VOID **Buffer);
typedef VOID (EFIAPI *EFI_PEI_COPY_MEM) (IN VOID *Destination, IN CONST VOID *Source, IN UINTN Length);
/* Size comes before Value, the reverse of memset, and a swapped call still compiles. */
typedef VOID (EFIAPI *EFI_PEI_SET_MEM) (IN VOID *Buffer, IN UINTN Size, IN UINT8 Value);
typedef EFI_STATUS (EFIAPI *EFI_PEI_REPORT_STATUS_CODE) (IN CONST EFI_PEI_SERVICES **PeiServices,
                                                         IN EFI_STATUS_CODE_TYPE Type, IN EFI_STATUS_CODE_VALUE Value,
                                                         IN UINT32 Instance, IN CONST EFI_GUID *CallerId OPTIONAL,
                                                         IN CONST EFI_STATUS_CODE_DATA *Data OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_PEI_RESET_SYSTEM) (IN CONST EFI_PEI_SERVICES **PeiServices);
typedef VOID (EFIAPI *EFI_PEI_RESET2_SYSTEM) (IN EFI_RESET_TYPE ResetType, IN EFI_STATUS ResetStatus, IN UINTN DataSize,
                                              IN VOID *ResetData OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_PEI_FREE_PAGES) (IN CONST EFI_PEI_SERVICES **PeiServices, IN EFI_PHYSICAL_ADDRESS Memory,
                                                 IN UINTN Pages);

#define PEI_SERVICES_SIGNATURE  0x5652455320494550ULL
/* Major version in the high 16 bits, minor in the low: (1 << 16) | 70 = 0x00010046. */
#define PEI_SERVICES_REVISION   ((1 << 16) | 70)

/* Callers reach a service by its offset, so the order of members is fixed and none may be removed
   or inserted between others. */
struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER                Hdr;
  EFI_PEI_INSTALL_PPI             InstallPpi;
  EFI_PEI_REINSTALL_PPI           ReInstallPpi;
  EFI_PEI_LOCATE_PPI              LocatePpi;
  EFI_PEI_NOTIFY_PPI              NotifyPpi;
  EFI_PEI_GET_BOOT_MODE           GetBootMode;
  EFI_PEI_SET_BOOT_MODE           SetBootMode;
  EFI_PEI_GET_HOB_LIST            GetHobList;
  EFI_PEI_CREATE_HOB              CreateHob;
  EFI_PEI_FFS_FIND_NEXT_VOLUME2   FfsFindNextVolume;
  EFI_PEI_FFS_FIND_NEXT_FILE2     FfsFindNextFile;
  EFI_PEI_FFS_FIND_SECTION_DATA2  FfsFindSectionData;
  EFI_PEI_LOAD_HOB_MEMORY         InstallPeiMemory;
  EFI_PEI_ALLOCATE_PAGES          AllocatePages;
  EFI_PEI_ALLOCATE_POOL           AllocatePool;
  EFI_PEI_COPY_MEM                CopyMem;
  EFI_PEI_SET_MEM                 SetMem;
  EFI_PEI_REPORT_STATUS_CODE      ReportStatusCode;
  EFI_PEI_RESET_SYSTEM            ResetSystem;
  /* This slot and the seven after it are untyped here but still take one pointer each; dropping
     one would shift ResetSystem2 and FreePages. */
  VOID                            *CpuIo;
  VOID                            *PciCfg;
  VOID                            *FfsFindFileByName;
  VOID                            *FfsGetFileInfo;
  VOID                            *FfsGetVolumeInfo;
  VOID                            *RegisterForShadow;
  VOID                            *FindSectionData3;
  VOID                            *FfsGetFileInfo2;
  EFI_PEI_RESET2_SYSTEM           ResetSystem2;
  EFI_PEI_FREE_PAGES              FreePages;
};
/* An offset is the 24-byte header plus slot number times pointer size. ResetSystem2 is slot 26: 24
   + 26 * 8 = 232 in a 64-bit build, 24 + 26 * 4 = 128 in a 32-bit one. */
static_assert (OFFSET_OF (EFI_PEI_SERVICES, InstallPpi) == 24, "pei InstallPpi");
static_assert (OFFSET_OF (EFI_PEI_SERVICES, InstallPeiMemory) == 24 + 11 * sizeof (VOID *), "pei InstallPeiMemory");
static_assert (OFFSET_OF (EFI_PEI_SERVICES, ReportStatusCode) == 24 + 16 * sizeof (VOID *), "pei ReportStatusCode");
static_assert (OFFSET_OF (EFI_PEI_SERVICES, ResetSystem2) == 24 + 26 * sizeof (VOID *), "pei ResetSystem2");
static_assert (OFFSET_OF (EFI_PEI_SERVICES, CpuIo) == 24 + 18 * sizeof (VOID *), "pei CpuIo");
static_assert (OFFSET_OF (EFI_PEI_SERVICES, FreePages) == 24 + 27 * sizeof (VOID *), "pei FreePages");
static_assert (sizeof (EFI_PEI_SERVICES) == 24 + 28 * sizeof (VOID *), "pei size");
