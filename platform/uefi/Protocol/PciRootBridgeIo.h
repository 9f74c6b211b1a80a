/** @file  PCI root bridge I/O protocol: memory, I/O and configuration access below one root bridge. **/
#pragma once
#include "../UefiServiceTables.h"

// Declares the binary interface through which drivers reach memory, I/O ports and configuration
// space behind one root bridge. A caller finds an instance by the GUID and calls through its
// function pointers, passing the instance back as This. Register access goes through the Mem, Io
// and Pci pairs, while common-buffer DMA runs through AllocateBuffer, Map, Unmap and FreeBuffer in
// that order. Caller and firmware may be built separately, so member order and size are fixed, and
// the assertions at the end stop the build if a checked one moves.
inline constexpr EFI_GUID gEfiPciRootBridgeIoProtocolGuid = {
  0x2f707ebb, 0x4a1a, 0x11d4, { 0x9a, 0x38, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d }
};

// Each group of four repeats the sizes 1, 2, 4 and 8 bytes, so the low two bits hold log2 of the
// size: EfiPciWidthFifoUint32 is 6, and 1 << (6 & 3) is 4 bytes. Plain widths advance both the
// device address and the buffer, Fifo widths hold the device address still, and Fill widths hold
// the buffer position still. Inserting a value would break this arithmetic.
typedef enum {
  EfiPciWidthUint8,
  EfiPciWidthUint16,
  EfiPciWidthUint32,
  EfiPciWidthUint64,
  EfiPciWidthFifoUint8,
  EfiPciWidthFifoUint16,
  EfiPciWidthFifoUint32,
  EfiPciWidthFifoUint64,
  EfiPciWidthFillUint8,
  EfiPciWidthFillUint16,
  EfiPciWidthFillUint32,
  EfiPciWidthFillUint64,
  EfiPciWidthMaximum
} EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH;

// Direction is seen from the device: a bus master read fetches from system memory, a bus master
// write stores into it. The 64 variants let Map return device addresses above 4 GB.
typedef enum {
  EfiPciOperationBusMasterRead,
  EfiPciOperationBusMasterWrite,
  EfiPciOperationBusMasterCommonBuffer,
  EfiPciOperationBusMasterRead64,
  EfiPciOperationBusMasterWrite64,
  EfiPciOperationBusMasterCommonBuffer64,
  EfiPciOperationMaximum
} EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION;

// Configuration address of Pci.Read/Write: register below 256 in the low byte, an extended register
// (256 and up) in the upper 32 bits with the low byte 0.
typedef struct {
  UINT8   Register;
  UINT8   Function;
  UINT8   Device;
  UINT8   Bus;
  UINT32  ExtendedRegister;
} EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_PCI_ADDRESS;
static_assert (sizeof (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_PCI_ADDRESS) == 8, "root bridge PCI address");

// Bus 1, device 2, function 3 gives 0x01020310 for register 0x10 and 0x0000010001020300 for
// register 0x100, which matches the structure above on a little-endian CPU. Fields are not masked,
// so each argument must be in range or it spills into its neighbour. Register is expanded more
// than once and must have no side effects.
#define EFI_PCI_ADDRESS(Bus, Device, Function, Register)                                     \
  (((UINT64)(Bus) << 24) | ((UINT64)(Device) << 16) | ((UINT64)(Function) << 8) |             \
   (((UINT64)(Register) < 256) ? (UINT64)(Register) : ((UINT64)(Register) << 32)))

#define EFI_PCI_ATTRIBUTE_ISA_MOTHERBOARD_IO    0x0001
#define EFI_PCI_ATTRIBUTE_ISA_IO                0x0002
#define EFI_PCI_ATTRIBUTE_VGA_PALETTE_IO        0x0004
#define EFI_PCI_ATTRIBUTE_VGA_MEMORY            0x0008
#define EFI_PCI_ATTRIBUTE_VGA_IO                0x0010
#define EFI_PCI_ATTRIBUTE_IDE_PRIMARY_IO        0x0020
#define EFI_PCI_ATTRIBUTE_IDE_SECONDARY_IO      0x0040
#define EFI_PCI_ATTRIBUTE_MEMORY_WRITE_COMBINE  0x0080
#define EFI_PCI_ATTRIBUTE_MEMORY_CACHED         0x0800
#define EFI_PCI_ATTRIBUTE_MEMORY_DISABLE        0x1000
#define EFI_PCI_ATTRIBUTE_DUAL_ADDRESS_CYCLE    0x8000
#define EFI_PCI_ATTRIBUTE_ISA_IO_16             0x10000
#define EFI_PCI_ATTRIBUTE_VGA_PALETTE_IO_16     0x20000
#define EFI_PCI_ATTRIBUTE_VGA_IO_16             0x40000

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;
typedef struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

// Reads repeatedly until (data & Mask) == Value or until Delay, in units of 100 ns, runs out.
// Result receives the last value read, so it is useful after a timeout too.
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM) (
  IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, IN UINT64 Address,
  IN UINT64 Mask, IN UINT64 Value, IN UINT64 Delay, OUT UINT64 *Result);
// Count is in elements of Width, not bytes: Count 3 with EfiPciWidthUint16 moves 6 bytes, and
// Buffer must be at least that large.
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM) (
  IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, IN UINT64 Address,
  IN UINTN Count, IN OUT VOID *Buffer);
typedef struct {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM  Read;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM  Write;
} EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS;
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_COPY_MEM) (
  IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, IN UINT64 DestAddress,
  IN UINT64 SrcAddress, IN UINTN Count);
// DeviceAddress is what the device must be programmed with and may differ from HostAddress.
// *NumberOfBytes can come back smaller than requested, so a long transfer may need several rounds
// of mapping. Mapping is an opaque token to keep for Unmap.
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_MAP) (
  IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation,
  IN VOID *HostAddress, IN OUT UINTN *NumberOfBytes, OUT EFI_PHYSICAL_ADDRESS *DeviceAddress, OUT VOID **Mapping);
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_UNMAP) (IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                    IN VOID *Mapping);
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ALLOCATE_BUFFER) (
  IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, IN EFI_ALLOCATE_TYPE Type, IN EFI_MEMORY_TYPE MemoryType,
  IN UINTN Pages, OUT VOID **HostAddress, IN UINT64 Attributes);
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FREE_BUFFER) (IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                          IN UINTN Pages, IN VOID *HostAddress);
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FLUSH) (IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES) (IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                             OUT UINT64 *Supports OPTIONAL,
                                                                             OUT UINT64 *Attributes OPTIONAL);
// ResourceBase and ResourceLength describe the range for attributes that apply to a memory region,
// such as write combining.
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_SET_ATTRIBUTES) (
  IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, IN UINT64 Attributes, IN OUT UINT64 *ResourceBase OPTIONAL,
  IN OUT UINT64 *ResourceLength OPTIONAL);
// Resources: ACPI 2.0 resource descriptors ending with an end tag; owned by the root bridge.
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION) (IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                            OUT VOID **Resources);

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  EFI_HANDLE                                       ParentHandle;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM      PollMem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM      PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS           Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS           Io;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS           Pci;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_COPY_MEM         CopyMem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_MAP              Map;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_UNMAP            Unmap;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ALLOCATE_BUFFER  AllocateBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FREE_BUFFER      FreeBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FLUSH            Flush;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES   GetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_SET_ATTRIBUTES   SetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION    Configuration;
  // Bus numbers are unique only within a segment, so this number is needed to tell apart equal
  // bus, device and function triples.
  UINT32                                           SegmentNumber;
};
static_assert (OFFSET_OF (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, PollMem) == 1 * sizeof (VOID *), "rb PollMem");
static_assert (OFFSET_OF (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Mem) == 3 * sizeof (VOID *), "rb Mem");
static_assert (OFFSET_OF (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Pci) == 7 * sizeof (VOID *), "rb Pci");
static_assert (OFFSET_OF (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, CopyMem) == 9 * sizeof (VOID *), "rb CopyMem");
static_assert (OFFSET_OF (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Flush) == 14 * sizeof (VOID *), "rb Flush");
static_assert (OFFSET_OF (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Configuration) == 17 * sizeof (VOID *), "rb Configuration");
static_assert (OFFSET_OF (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, SegmentNumber) == 18 * sizeof (VOID *), "rb SegmentNumber");
// With 8-byte pointers the last member ends at 18 * 8 + 4 = 148 and the size rounds up to 152;
// with 4-byte pointers it is 76 without padding.
static_assert (sizeof (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL) == ALIGN_VALUE (18 * sizeof (VOID *) + 4, sizeof (VOID *)),
               "rb size");
