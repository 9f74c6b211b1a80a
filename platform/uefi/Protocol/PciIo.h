/** @file  PCI I/O protocol: BAR, I/O and configuration access to one PCI function, DMA mapping and
           attributes. **/
#pragma once
#include "../UefiServiceTables.h"

/* Lets a driver work with one PCI function without knowing where its registers are mapped.
   Register access names a BAR and an offset, configuration access just an offset, and both move
   Count elements of a chosen width. For DMA, a driver maps host memory, gives the resulting device
   address to the hardware, and unmaps when the transfer ends. The attribute calls enable decoding
   and bus mastering, which has to happen before register access and DMA can work. The asserts pin
   the layout shared with the bus driver. */
inline constexpr EFI_GUID gEfiPciIoProtocolGuid = {
  0x4cf5b200, 0x68b8, 0x4ca5, { 0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a }
};

/* The order carries meaning: the low two bits give the element size as 1 << (Width & 3), and the
   rest selects the mode. EfiPciIoWidthFifoUint16 is 5, so 5 & 3 = 1 and the size is 2 bytes. Plain
   widths advance both device address and buffer, Fifo widths keep the device address fixed, and
   Fill widths keep the buffer fixed. */
typedef enum {
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  EfiPciIoWidthFifoUint8,
  EfiPciIoWidthFifoUint16,
  EfiPciIoWidthFifoUint32,
  EfiPciIoWidthFifoUint64,
  EfiPciIoWidthFillUint8,
  EfiPciIoWidthFillUint16,
  EfiPciIoWidthFillUint32,
  EfiPciIoWidthFillUint64,
  EfiPciIoWidthMaximum
} EFI_PCI_IO_PROTOCOL_WIDTH;

/* Used in place of a BAR index to pass the offset through as an address, with no BAR base added. */
#define EFI_PCI_IO_PASS_THROUGH_BAR  0xFF

/* Bit flags, combined with OR. A typical driver enables IO, MEMORY and BUS_MASTER together: 0x0100
   | 0x0200 | 0x0400 = 0x0700. */
#define EFI_PCI_IO_ATTRIBUTE_ISA_MOTHERBOARD_IO   0x0001
#define EFI_PCI_IO_ATTRIBUTE_ISA_IO               0x0002
#define EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO       0x0004
#define EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY           0x0008
#define EFI_PCI_IO_ATTRIBUTE_VGA_IO               0x0010
#define EFI_PCI_IO_ATTRIBUTE_IDE_PRIMARY_IO       0x0020
#define EFI_PCI_IO_ATTRIBUTE_IDE_SECONDARY_IO     0x0040
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE 0x0080
#define EFI_PCI_IO_ATTRIBUTE_IO                   0x0100
#define EFI_PCI_IO_ATTRIBUTE_MEMORY               0x0200
#define EFI_PCI_IO_ATTRIBUTE_BUS_MASTER           0x0400
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED        0x0800
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_DISABLE       0x1000
#define EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE      0x2000
#define EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM         0x4000
/* States that the device can issue addresses above 4 GB. Without it, Map has to keep device
   addresses below that limit, which can mean copying through a low buffer. */
#define EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE   0x8000
/* The _16 flags stand for decoding all 16 I/O address bits, where their counterparts above decode
   10 and so also respond at aliases. They lie beyond bit 15, so a UINT16 cannot hold the
   attributes. */
#define EFI_PCI_IO_ATTRIBUTE_ISA_IO_16            0x10000
#define EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16    0x20000
#define EFI_PCI_IO_ATTRIBUTE_VGA_IO_16            0x40000

/* The direction is seen from the device: BusMasterRead means that it reads system memory, as when
   sending data. A common buffer is accessed by both sides while mapped and must come from
   AllocateBuffer. */
typedef enum {
  EfiPciIoOperationBusMasterRead,
  EfiPciIoOperationBusMasterWrite,
  EfiPciIoOperationBusMasterCommonBuffer,
  EfiPciIoOperationMaximum
} EFI_PCI_IO_PROTOCOL_OPERATION;

/* Get and Supported deliver their answer in Result, the others act on the Attributes argument.
   With 0x0300 active, Enable of 0x0400 gives 0x0700, while Set of 0x0400 leaves only 0x0400. */
typedef enum {
  EfiPciIoAttributeOperationGet,
  EfiPciIoAttributeOperationSet,
  EfiPciIoAttributeOperationEnable,
  EfiPciIoAttributeOperationDisable,
  EfiPciIoAttributeOperationSupported,
  EfiPciIoAttributeOperationMaximum
} EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION;

struct EFI_PCI_IO_PROTOCOL;
typedef struct EFI_PCI_IO_PROTOCOL EFI_PCI_IO_PROTOCOL;

/* Reads repeatedly until (value & Mask) == Value or Delay runs out. Delay counts 100 ns units, so
   10,000 is 1 ms. Result receives the last value read, even on a timeout. */
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_POLL_IO_MEM) (IN EFI_PCI_IO_PROTOCOL *This,
                                                              IN EFI_PCI_IO_PROTOCOL_WIDTH Width, IN UINT8 BarIndex,
                                                              IN UINT64 Offset, IN UINT64 Mask, IN UINT64 Value,
                                                              IN UINT64 Delay, OUT UINT64 *Result);
/* Count is in elements, not bytes: Count 4 with EfiPciIoWidthUint32 moves 16 bytes, and Buffer
   must hold them all. */
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_IO_MEM) (IN EFI_PCI_IO_PROTOCOL *This, IN EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                         IN UINT8 BarIndex, IN UINT64 Offset, IN UINTN Count,
                                                         IN OUT VOID *Buffer);
typedef struct {
  EFI_PCI_IO_PROTOCOL_IO_MEM  Read;
  EFI_PCI_IO_PROTOCOL_IO_MEM  Write;
} EFI_PCI_IO_PROTOCOL_ACCESS;

typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG) (IN EFI_PCI_IO_PROTOCOL *This, IN EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                         IN UINT32 Offset, IN UINTN Count, IN OUT VOID *Buffer);
typedef struct {
  EFI_PCI_IO_PROTOCOL_CONFIG  Read;
  EFI_PCI_IO_PROTOCOL_CONFIG  Write;
} EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS;

typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_COPY_MEM) (IN EFI_PCI_IO_PROTOCOL *This,
                                                           IN EFI_PCI_IO_PROTOCOL_WIDTH Width, IN UINT8 DestBarIndex,
                                                           IN UINT64 DestOffset, IN UINT8 SrcBarIndex,
                                                           IN UINT64 SrcOffset, IN UINTN Count);
/* NumberOfBytes may come back smaller than requested. If 0x10000 bytes were asked for and 0x8000
   returned, only that part is mapped, and the rest needs another Map. Program the device with
   DeviceAddress, which can differ from HostAddress, and keep Mapping for Unmap. */
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_MAP) (IN EFI_PCI_IO_PROTOCOL *This,
                                                      IN EFI_PCI_IO_PROTOCOL_OPERATION Operation, IN VOID *HostAddress,
                                                      IN OUT UINTN *NumberOfBytes,
                                                      OUT EFI_PHYSICAL_ADDRESS *DeviceAddress, OUT VOID **Mapping);
/* Ends the mapping. After a BusMasterWrite, read the host buffer only once this has succeeded,
   since the data may still have to be copied there. */
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_UNMAP) (IN EFI_PCI_IO_PROTOCOL *This, IN VOID *Mapping);
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER) (IN EFI_PCI_IO_PROTOCOL *This, IN EFI_ALLOCATE_TYPE Type,
                                                                  IN EFI_MEMORY_TYPE MemoryType, IN UINTN Pages,
                                                                  OUT VOID **HostAddress, IN UINT64 Attributes);
/* Pages must equal the count given to AllocateBuffer; unmap the buffer before freeing it. */
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_FREE_BUFFER) (IN EFI_PCI_IO_PROTOCOL *This, IN UINTN Pages,
                                                              IN VOID *HostAddress);
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_FLUSH) (IN EFI_PCI_IO_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_GET_LOCATION) (IN EFI_PCI_IO_PROTOCOL *This, OUT UINTN *SegmentNumber,
                                                               OUT UINTN *BusNumber, OUT UINTN *DeviceNumber,
                                                               OUT UINTN *FunctionNumber);
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_ATTRIBUTES) (IN EFI_PCI_IO_PROTOCOL *This,
                                                             IN EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                                             IN UINT64 Attributes, OUT UINT64 *Result OPTIONAL);
/* Resources, when requested, returns an allocated list of resource descriptors that the caller
   must free. */
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES) (IN EFI_PCI_IO_PROTOCOL *This, IN UINT8 BarIndex,
                                                                     OUT UINT64 *Supports OPTIONAL,
                                                                     OUT VOID **Resources OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES) (IN EFI_PCI_IO_PROTOCOL *This, IN UINT64 Attributes,
                                                                     IN UINT8 BarIndex, IN OUT UINT64 *Offset,
                                                                     IN OUT UINT64 *Length);

/* Mem, Io and Pci are embedded pairs of pointers, not pointers to pairs, so each takes two slots
   and a read is written as PciIo->Mem.Read. */
struct EFI_PCI_IO_PROTOCOL {
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM         PollMem;
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM         PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS              Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS              Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS       Pci;
  EFI_PCI_IO_PROTOCOL_COPY_MEM            CopyMem;
  EFI_PCI_IO_PROTOCOL_MAP                 Map;
  EFI_PCI_IO_PROTOCOL_UNMAP               Unmap;
  EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER     AllocateBuffer;
  EFI_PCI_IO_PROTOCOL_FREE_BUFFER         FreeBuffer;
  EFI_PCI_IO_PROTOCOL_FLUSH               Flush;
  EFI_PCI_IO_PROTOCOL_GET_LOCATION        GetLocation;
  EFI_PCI_IO_PROTOCOL_ATTRIBUTES          Attributes;
  EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES  GetBarAttributes;
  EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES  SetBarAttributes;
  UINT64                                  RomSize;
  VOID                                    *RomImage;
};
static_assert (OFFSET_OF (EFI_PCI_IO_PROTOCOL, Mem) == 2 * sizeof (VOID *), "pci io Mem");
static_assert (OFFSET_OF (EFI_PCI_IO_PROTOCOL, Io) == 4 * sizeof (VOID *), "pci io Io");
static_assert (OFFSET_OF (EFI_PCI_IO_PROTOCOL, Pci) == 6 * sizeof (VOID *), "pci io Pci");
static_assert (OFFSET_OF (EFI_PCI_IO_PROTOCOL, CopyMem) == 8 * sizeof (VOID *), "pci io CopyMem");
static_assert (OFFSET_OF (EFI_PCI_IO_PROTOCOL, Map) == 9 * sizeof (VOID *), "pci io Map");
static_assert (OFFSET_OF (EFI_PCI_IO_PROTOCOL, Flush) == 13 * sizeof (VOID *), "pci io Flush");
static_assert (OFFSET_OF (EFI_PCI_IO_PROTOCOL, GetLocation) == 14 * sizeof (VOID *), "pci io GetLocation");
static_assert (OFFSET_OF (EFI_PCI_IO_PROTOCOL, Attributes) == 15 * sizeof (VOID *), "pci io Attributes");
static_assert (OFFSET_OF (EFI_PCI_IO_PROTOCOL, SetBarAttributes) == 17 * sizeof (VOID *), "pci io SetBarAttributes");
static_assert (OFFSET_OF (EFI_PCI_IO_PROTOCOL, RomSize) == 18 * sizeof (VOID *), "pci io RomSize");
/* RomSize is 8 bytes wide whatever the pointer size, so from here on offsets are no longer plain
   multiples of a pointer: 18 * 4 + 8 = 80 or 18 * 8 + 8 = 152. */
static_assert (OFFSET_OF (EFI_PCI_IO_PROTOCOL, RomImage) == 18 * sizeof (VOID *) + 8, "pci io RomImage");
/* With 4-byte pointers the members end at 84 and the alignment of RomSize rounds that up to 88;
   with 8-byte ones they end at 160 exactly. */
static_assert (sizeof (EFI_PCI_IO_PROTOCOL) == ALIGN_VALUE (19 * sizeof (VOID *) + 8, 8), "pci io size");
