/** @file  Hand-off blocks: the HOB header and types, the phase handoff table, memory allocation (with its
           stack, BSP-store and module variants), resource descriptors, GUID extensions, firmware volumes,
           CPU, memory pool and capsule HOBs, and the generic walking macros. **/
#pragma once
#include "../UefiServiceTables.h"
#include "PiBootMode.h"

// Defines the list through which the early boot phase hands its findings to the DXE phase. The
// list is a run of variable-length records in contiguous memory, opening with the handoff table
// and closing with an end marker. Each record starts with the same header, whose type selects the
// structure to read and whose length leads to the next record. A consumer holds an
// EFI_PEI_HOB_POINTERS, tests for the end, checks the type, reads through the matching member and
// steps on. The asserts fix the layouts, as producer and consumer may be separate builds.
#define EFI_HOB_TYPE_HANDOFF              0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION    0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR  0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION       0x0004
#define EFI_HOB_TYPE_FV                   0x0005
#define EFI_HOB_TYPE_CPU                  0x0006
#define EFI_HOB_TYPE_MEMORY_POOL          0x0007
#define EFI_HOB_TYPE_FV2                  0x0009
#define EFI_HOB_TYPE_LOAD_PEIM_UNUSED     0x000A
#define EFI_HOB_TYPE_UEFI_CAPSULE         0x000B
#define EFI_HOB_TYPE_FV3                  0x000C
// Marks a record to be skipped. Records are contiguous, so one is retired by changing its type
// while its length still carries the walk past it.
#define EFI_HOB_TYPE_UNUSED               0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST      0xFFFF

// HobLength counts the whole HOB, header included, and is a multiple of 8.
typedef struct {
  UINT16  HobType;
  // Being 16 bits wide and a multiple of 8, the length is at most 0xFFF8, or 65528 bytes; larger
  // data has to live elsewhere and be referred to by address.
  UINT16  HobLength;
  UINT32  Reserved;
} EFI_HOB_GENERIC_HEADER;

#define EFI_HOB_HANDOFF_TABLE_VERSION  0x0009

// The phase handoff table, the first record of the list, so the list's start address is also the
// address of this structure.
typedef struct {
  EFI_HOB_GENERIC_HEADER  Header;
  UINT32                  Version;
  EFI_BOOT_MODE           BootMode;
  EFI_PHYSICAL_ADDRESS    EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS    EfiMemoryBottom;
  // The two free-memory fields bound the part still unused, which lies within the range given by
  // EfiMemoryBottom and EfiMemoryTop.
  EFI_PHYSICAL_ADDRESS    EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS    EfiFreeMemoryBottom;
  // Address of the end of the list, stored as a 64-bit physical address and not a pointer, so the
  // layout is the same for 32-bit and 64-bit phases.
  EFI_PHYSICAL_ADDRESS    EfiEndOfHobList;
} EFI_HOB_HANDOFF_INFO_TABLE;

// Name is zero for a plain allocation, or one of the GUIDs below for the typed variants.
typedef struct {
  EFI_GUID              Name;
  EFI_PHYSICAL_ADDRESS  MemoryBaseAddress;
  UINT64                MemoryLength;
  EFI_MEMORY_TYPE       MemoryType;
  // Spells out the padding: the fields before it end at 36, and the UINT64 members would round the
  // size up to 40 anyway.
  UINT8                 Reserved[4];
} EFI_HOB_MEMORY_ALLOCATION_HEADER;

typedef struct {
  EFI_HOB_GENERIC_HEADER            Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER  AllocDescriptor;
} EFI_HOB_MEMORY_ALLOCATION;

// Laid out exactly like the plain allocation and sharing its HobType; Name, equal to the stack
// GUID, is what tells them apart.
typedef struct {
  EFI_HOB_GENERIC_HEADER            Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER  AllocDescriptor;
} EFI_HOB_MEMORY_ALLOCATION_STACK;

typedef struct {
  EFI_HOB_GENERIC_HEADER            Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER  AllocDescriptor;
} EFI_HOB_MEMORY_ALLOCATION_BSP_STORE;

// Starts like the other allocation records but adds 24 bytes, so compare Name with the module GUID
// before reading ModuleName or EntryPoint. The descriptor member also has a different name here,
// though its offset is the same.
typedef struct {
  EFI_HOB_GENERIC_HEADER            Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER  MemoryAllocationHeader;
  EFI_GUID                          ModuleName;
  EFI_PHYSICAL_ADDRESS              EntryPoint;
} EFI_HOB_MEMORY_ALLOCATION_MODULE;

// The three GUIDs are compared with AllocDescriptor.Name, or MemoryAllocationHeader.Name for a
// module, once HobType has shown a memory allocation.
inline constexpr EFI_GUID gEfiHobMemoryAllocStackGuid = {
  0x4ed4bf27, 0x4092, 0x42e9, { 0x80, 0x7d, 0x52, 0x7b, 0x1d, 0x00, 0xc9, 0xbd }
};
inline constexpr EFI_GUID gEfiHobMemoryAllocBspStoreGuid = {
  0x564b33cd, 0xc92a, 0x4593, { 0x90, 0xbf, 0x24, 0x02, 0xe6, 0xf5, 0x90, 0x73 }
};
inline constexpr EFI_GUID gEfiHobMemoryAllocModuleGuid = {
  0xf8e21975, 0x0899, 0x4f58, { 0xa4, 0xbe, 0x55, 0x25, 0xa9, 0xc6, 0xd7, 0x7a }
};

typedef UINT32 EFI_RESOURCE_TYPE;
#define EFI_RESOURCE_SYSTEM_MEMORY          0x00000000
#define EFI_RESOURCE_MEMORY_MAPPED_IO       0x00000001
#define EFI_RESOURCE_IO                     0x00000002
#define EFI_RESOURCE_FIRMWARE_DEVICE        0x00000003
#define EFI_RESOURCE_MEMORY_MAPPED_IO_PORT  0x00000004
#define EFI_RESOURCE_MEMORY_RESERVED        0x00000005
#define EFI_RESOURCE_IO_RESERVED            0x00000006
#define EFI_RESOURCE_MEMORY_UNACCEPTED      0x00000007
// One past the last type above, for range checks; not a resource type.
#define EFI_RESOURCE_MAX_MEMORY_TYPE        0x00000008

typedef UINT32 EFI_RESOURCE_ATTRIBUTE_TYPE;
// Independent bits that are combined: present, initialized and tested memory has 0x1 | 0x2 | 0x4 =
// 0x7.
#define EFI_RESOURCE_ATTRIBUTE_PRESENT                  0x00000001
#define EFI_RESOURCE_ATTRIBUTE_INITIALIZED              0x00000002
#define EFI_RESOURCE_ATTRIBUTE_TESTED                   0x00000004
#define EFI_RESOURCE_ATTRIBUTE_SINGLE_BIT_ECC           0x00000008
#define EFI_RESOURCE_ATTRIBUTE_MULTIPLE_BIT_ECC         0x00000010
#define EFI_RESOURCE_ATTRIBUTE_ECC_RESERVED_1           0x00000020
#define EFI_RESOURCE_ATTRIBUTE_ECC_RESERVED_2           0x00000040
// The PROTECTED bits report protection in force, while the PROTECTABLE bits further down say that
// the range can be given it. A range may carry one without the other, so they need separate tests.
#define EFI_RESOURCE_ATTRIBUTE_READ_PROTECTED           0x00000080
#define EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTED          0x00000100
#define EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTED      0x00000200
// The cacheability bits list what the range supports, so several can be set at once.
#define EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE              0x00000400
#define EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE        0x00000800
#define EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE  0x00001000
#define EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE     0x00002000
#define EFI_RESOURCE_ATTRIBUTE_16_BIT_IO                0x00004000
#define EFI_RESOURCE_ATTRIBUTE_32_BIT_IO                0x00008000
#define EFI_RESOURCE_ATTRIBUTE_64_BIT_IO                0x00010000
#define EFI_RESOURCE_ATTRIBUTE_UNCACHED_EXPORTED        0x00020000
#define EFI_RESOURCE_ATTRIBUTE_READ_ONLY_PROTECTED      0x00040000
#define EFI_RESOURCE_ATTRIBUTE_READ_ONLY_PROTECTABLE    0x00080000
#define EFI_RESOURCE_ATTRIBUTE_READ_PROTECTABLE         0x00100000
#define EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTABLE        0x00200000
#define EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTABLE    0x00400000
#define EFI_RESOURCE_ATTRIBUTE_PERSISTENT               0x00800000
#define EFI_RESOURCE_ATTRIBUTE_PERSISTABLE              0x01000000
#define EFI_RESOURCE_ATTRIBUTE_MORE_RELIABLE            0x02000000

// Reports one range of memory or I/O space. ResourceType says what it is, and PhysicalStart with
// ResourceLength bounds it; for an I/O resource the start is a port number.
typedef struct {
  EFI_HOB_GENERIC_HEADER       Header;
  EFI_GUID                     Owner;
  EFI_RESOURCE_TYPE            ResourceType;
  EFI_RESOURCE_ATTRIBUTE_TYPE  ResourceAttribute;
  EFI_PHYSICAL_ADDRESS         PhysicalStart;
  UINT64                       ResourceLength;
} EFI_HOB_RESOURCE_DESCRIPTOR;

// The GUID HOB's data follows Name; its size is HobLength - sizeof (EFI_HOB_GUID_TYPE).
typedef struct {
  EFI_HOB_GENERIC_HEADER  Header;
  EFI_GUID                Name;
} EFI_HOB_GUID_TYPE;

typedef struct {
  EFI_HOB_GENERIC_HEADER  Header;
  EFI_PHYSICAL_ADDRESS    BaseAddress;
  UINT64                  Length;
} EFI_HOB_FIRMWARE_VOLUME;

// The basic volume record plus two names: the volume's own and that of the file it was extracted
// from. The first 24 bytes match EFI_HOB_FIRMWARE_VOLUME, but HobType differs, so a search for one
// type does not find the other.
typedef struct {
  EFI_HOB_GENERIC_HEADER  Header;
  EFI_PHYSICAL_ADDRESS    BaseAddress;
  UINT64                  Length;
  EFI_GUID                FvName;
  EFI_GUID                FileName;
} EFI_HOB_FIRMWARE_VOLUME2;

typedef struct {
  EFI_HOB_GENERIC_HEADER  Header;
  EFI_PHYSICAL_ADDRESS    BaseAddress;
  UINT64                  Length;
  UINT32                  AuthenticationStatus;
  // Says whether the volume was extracted from a file in another volume; FvName and FileName have
  // meaning just when it is TRUE.
  BOOLEAN                 ExtractedFv;
  EFI_GUID                FvName;
  EFI_GUID                FileName;
} EFI_HOB_FIRMWARE_VOLUME3;

typedef struct {
  EFI_HOB_GENERIC_HEADER  Header;
  // Both sizes are address widths in bits and not byte counts: 36 means 64 GB of memory space, and
  // 16 means 64 KB of I/O space.
  UINT8                   SizeOfMemorySpace;
  UINT8                   SizeOfIoSpace;
  UINT8                   Reserved[6];
} EFI_HOB_CPU;

// The pool data follows the header directly, so its size is HobLength - 8, including any rounding
// up to a multiple of 8.
typedef struct {
  EFI_HOB_GENERIC_HEADER  Header;
} EFI_HOB_MEMORY_POOL;

typedef struct {
  EFI_HOB_GENERIC_HEADER  Header;
  EFI_PHYSICAL_ADDRESS    BaseAddress;
  UINT64                  Length;
} EFI_HOB_UEFI_CAPSULE;

// One address seen as any record type. Choosing a member converts nothing and checks nothing, so
// read Header->HobType first; a wrong choice reads past the record or misreads its fields. Raw
// exists for byte arithmetic.
typedef union {
  EFI_HOB_GENERIC_HEADER               *Header;
  EFI_HOB_HANDOFF_INFO_TABLE           *HandoffInformationTable;
  EFI_HOB_MEMORY_ALLOCATION            *MemoryAllocation;
  EFI_HOB_MEMORY_ALLOCATION_BSP_STORE  *MemoryAllocationBspStore;
  EFI_HOB_MEMORY_ALLOCATION_STACK      *MemoryAllocationStack;
  EFI_HOB_MEMORY_ALLOCATION_MODULE     *MemoryAllocationModule;
  EFI_HOB_RESOURCE_DESCRIPTOR          *ResourceDescriptor;
  EFI_HOB_GUID_TYPE                    *Guid;
  EFI_HOB_FIRMWARE_VOLUME              *FirmwareVolume;
  EFI_HOB_FIRMWARE_VOLUME2             *FirmwareVolume2;
  EFI_HOB_FIRMWARE_VOLUME3             *FirmwareVolume3;
  EFI_HOB_CPU                          *Cpu;
  EFI_HOB_MEMORY_POOL                  *Pool;
  EFI_HOB_UEFI_CAPSULE                 *Capsule;
  UINT8                                *Raw;
} EFI_PEI_HOB_POINTERS;

// Walking macros; Hob is an EFI_PEI_HOB_POINTERS. A HOB list ends with an END_OF_HOB_LIST HOB.
#define GET_HOB_TYPE(Hob)    ((Hob).Header->HobType)
#define GET_HOB_LENGTH(Hob)  ((Hob).Header->HobLength)
// Adds HobLength in bytes through Raw: a 48-byte record at 0x1000 is followed by one at 0x1030. A
// length of 0 would yield the same address and stall the walk. The result is a VOID pointer, to be
// stored back into Raw, and Hob is evaluated twice, so pass an expression without side effects.
#define GET_NEXT_HOB(Hob)    ((VOID *)((Hob).Raw + GET_HOB_LENGTH (Hob)))
// Test this before GET_NEXT_HOB, since nothing valid is promised behind the end marker.
#define END_OF_HOB_LIST(Hob) (GET_HOB_TYPE (Hob) == (UINT16)EFI_HOB_TYPE_END_OF_HOB_LIST)
// HobStart points at an EFI_HOB_GUID_TYPE.
#define GET_GUID_HOB_DATA(HobStart) \
  ((VOID *)(((UINT8 *)&((EFI_HOB_GUID_TYPE *)(HobStart))->Name) + sizeof (EFI_GUID)))
// A HobLength of 40 gives 40 - 24 = 16 bytes. The result includes padding added to reach a
// multiple of 8, so it can exceed what the producer stored. It needs HobLength to be at least 24,
// or the UINT16 cast wraps to a large size.
#define GET_GUID_HOB_DATA_SIZE(HobStart) \
  ((UINT16)(((EFI_HOB_GENERIC_HEADER *)(HobStart))->HobLength - sizeof (EFI_HOB_GUID_TYPE)))

static_assert (sizeof (EFI_HOB_GENERIC_HEADER) == 8, "HOB header");
static_assert (sizeof (EFI_HOB_HANDOFF_INFO_TABLE) == 56, "PHIT HOB");
static_assert (OFFSET_OF (EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12, "PHIT BootMode");
static_assert (OFFSET_OF (EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop) == 16, "PHIT EfiMemoryTop");
static_assert (OFFSET_OF (EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48, "PHIT EfiEndOfHobList");
// GUID 16, base 8, length 8, type 4 and reserved 4 make 40. This also relies on EFI_MEMORY_TYPE,
// if it is an enum, occupying 4 bytes.
static_assert (sizeof (EFI_HOB_MEMORY_ALLOCATION_HEADER) == 40, "allocation descriptor");
static_assert (OFFSET_OF (EFI_HOB_MEMORY_ALLOCATION_HEADER, MemoryType) == 32, "allocation descriptor type");
static_assert (sizeof (EFI_HOB_MEMORY_ALLOCATION) == 48, "allocation HOB");
static_assert (sizeof (EFI_HOB_MEMORY_ALLOCATION_STACK) == 48, "stack allocation HOB");
static_assert (sizeof (EFI_HOB_MEMORY_ALLOCATION_BSP_STORE) == 48, "BSP store allocation HOB");
// Header 8, descriptor 40, GUID 16 and entry point 8 make 72.
static_assert (sizeof (EFI_HOB_MEMORY_ALLOCATION_MODULE) == 72, "module allocation HOB");
static_assert (OFFSET_OF (EFI_HOB_MEMORY_ALLOCATION_MODULE, ModuleName) == 48, "module allocation ModuleName");
static_assert (OFFSET_OF (EFI_HOB_MEMORY_ALLOCATION_MODULE, EntryPoint) == 64, "module allocation EntryPoint");
// With the 8-byte header and 16-byte owner, the two UINT32 fields fill 24 to 31, so PhysicalStart
// is 8-aligned at 32 without padding.
static_assert (sizeof (EFI_HOB_RESOURCE_DESCRIPTOR) == 48, "resource HOB");
static_assert (OFFSET_OF (EFI_HOB_RESOURCE_DESCRIPTOR, ResourceType) == 24, "resource HOB type");
static_assert (OFFSET_OF (EFI_HOB_RESOURCE_DESCRIPTOR, ResourceAttribute) == 28, "resource HOB attribute");
static_assert (OFFSET_OF (EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart) == 32, "resource HOB start");
static_assert (OFFSET_OF (EFI_HOB_RESOURCE_DESCRIPTOR, ResourceLength) == 40, "resource HOB length");
static_assert (sizeof (EFI_HOB_GUID_TYPE) == 24, "GUID HOB");
static_assert (sizeof (EFI_HOB_FIRMWARE_VOLUME) == 24, "FV HOB");
static_assert (sizeof (EFI_HOB_FIRMWARE_VOLUME2) == 56, "FV2 HOB");
// ExtractedFv sits at 28 behind the UINT32; 3 padding bytes put the 4-aligned FvName at 32.
static_assert (OFFSET_OF (EFI_HOB_FIRMWARE_VOLUME3, ExtractedFv) == 28, "FV3 HOB ExtractedFv");
static_assert (OFFSET_OF (EFI_HOB_FIRMWARE_VOLUME3, FvName) == 32, "FV3 HOB FvName");
// Two 16-byte GUIDs from offset 32 end at 64, already a multiple of 8, so there is no padding at
// the end.
static_assert (sizeof (EFI_HOB_FIRMWARE_VOLUME3) == 64, "FV3 HOB");
static_assert (sizeof (EFI_HOB_CPU) == 16, "CPU HOB");
static_assert (sizeof (EFI_HOB_MEMORY_POOL) == 8, "pool HOB");
static_assert (sizeof (EFI_HOB_UEFI_CAPSULE) == 24, "capsule HOB");
