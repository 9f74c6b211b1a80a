/** @file  The one access layer for hardware: port I/O, MMIO, PCI configuration, MSRs, CPUID,
           control registers, the interrupt flag, the TSC, the IDTR and physical memory.
           In an image these are inline assembly and volatile accesses (HwAccessImage.cpp); on the
           host every call goes through the QZ_HOST_ACCESS_TABLE that a simulation registers
           (HwAccessHost.cpp), so module code never touches an address or a port itself. **/
#pragma once
#include <UefiBaseType.h>

// PCI configuration addresses: Bus << 20 | Device << 15 | Function << 12 | Register,
// the layout of the PCI Express configuration window.
#define PCI_LIB_ADDRESS(Bus, Device, Function, Register) \
  ((UINTN)((((UINTN)(Bus) & 0xFF) << 20) | (((UINTN)(Device) & 0x1F) << 15) | \
           (((UINTN)(Function) & 0x07) << 12) | ((UINTN)(Register) & 0xFFF)))

UINT8   IoRead8 (IN UINTN Port);
UINT16  IoRead16 (IN UINTN Port);
UINT32  IoRead32 (IN UINTN Port);
UINT8   IoWrite8 (IN UINTN Port, IN UINT8 Value);
UINT16  IoWrite16 (IN UINTN Port, IN UINT16 Value);
UINT32  IoWrite32 (IN UINTN Port, IN UINT32 Value);

UINT8   MmioRead8 (IN UINTN Address);
UINT16  MmioRead16 (IN UINTN Address);
UINT32  MmioRead32 (IN UINTN Address);
UINT64  MmioRead64 (IN UINTN Address);
UINT8   MmioWrite8 (IN UINTN Address, IN UINT8 Value);
UINT16  MmioWrite16 (IN UINTN Address, IN UINT16 Value);
UINT32  MmioWrite32 (IN UINTN Address, IN UINT32 Value);
UINT64  MmioWrite64 (IN UINTN Address, IN UINT64 Value);

UINT8   PciRead8 (IN UINTN Address);
UINT16  PciRead16 (IN UINTN Address);
UINT32  PciRead32 (IN UINTN Address);
UINT8   PciWrite8 (IN UINTN Address, IN UINT8 Value);
UINT16  PciWrite16 (IN UINTN Address, IN UINT16 Value);
UINT32  PciWrite32 (IN UINTN Address, IN UINT32 Value);

UINT64  AsmReadMsr64 (IN UINT32 Index);
UINT64  AsmWriteMsr64 (IN UINT32 Index, IN UINT64 Value);
VOID    AsmCpuid (IN UINT32 Index, OUT UINT32 *Eax OPTIONAL, OUT UINT32 *Ebx OPTIONAL,
                  OUT UINT32 *Ecx OPTIONAL, OUT UINT32 *Edx OPTIONAL);
VOID    AsmCpuidEx (IN UINT32 Index, IN UINT32 SubIndex, OUT UINT32 *Eax OPTIONAL, OUT UINT32 *Ebx OPTIONAL,
                    OUT UINT32 *Ecx OPTIONAL, OUT UINT32 *Edx OPTIONAL);
UINTN   AsmReadCr0 (VOID);
UINTN   AsmWriteCr0 (IN UINTN Value);
UINTN   AsmReadCr3 (VOID);
UINTN   AsmReadCr4 (VOID);
UINTN   AsmWriteCr4 (IN UINTN Value);
UINT64  AsmReadTsc (VOID);
VOID    CpuPause (VOID);
VOID    EnableInterrupts (VOID);
VOID    DisableInterrupts (VOID);
BOOLEAN GetInterruptState (VOID);
VOID    CpuDeadLoop (VOID);

// Interrupt descriptor table register; on IA-32 the PEI-services pointer sits in the 4 bytes
// below the IDT base.
#pragma pack(1)
typedef struct {
  UINT16  Limit;
  UINTN   Base;
} IA32_DESCRIPTOR;
#pragma pack()
VOID  AsmReadIdtr (OUT IA32_DESCRIPTOR *Idtr);
VOID  AsmWriteIdtr (IN CONST IA32_DESCRIPTOR *Idtr);

// Physical memory outside the image's own buffers (legacy low memory, DRAM under test).
VOID  PhysicalMemoryRead (IN UINT64 Address, OUT VOID *Buffer, IN UINTN Size);
VOID  PhysicalMemoryWrite (IN UINT64 Address, IN CONST VOID *Buffer, IN UINTN Size);

// GETSEC[CAPABILITIES] (leaf 0): the EAX result. Only valid with CR4.SMXE set.
UINT32  AsmGetsecCapabilities (VOID);

#if defined (QZ_HOST_BUILD)
// GETSEC[ENTERACCS] (leaf 2) with EBX = ACM base, ECX = ACM size, ESI = function (EDX = EDI = 0).
// Host only: on target the launch code issues it itself, having torn down the stack.
VOID    AsmGetsecEnteraccs (IN UINT32 AcmBase, IN UINT32 AcmSize, IN UINT32 Function);
#endif

#if defined (QZ_HOST_BUILD)
//
// Host side: the simulation registers one table of machine models. Members may be added at the
// end only. Width is 1, 2, 4 or 8 bytes.
//
typedef struct {
  UINT64 (EFIAPI *IoRead)(UINTN Port, UINT32 Width);
  VOID   (EFIAPI *IoWrite)(UINTN Port, UINT32 Width, UINT64 Value);
  UINT64 (EFIAPI *MmioRead)(UINT64 Address, UINT32 Width);
  VOID   (EFIAPI *MmioWrite)(UINT64 Address, UINT32 Width, UINT64 Value);
  UINT64 (EFIAPI *PciRead)(UINTN Address, UINT32 Width);
  VOID   (EFIAPI *PciWrite)(UINTN Address, UINT32 Width, UINT64 Value);
  UINT64 (EFIAPI *ReadMsr)(UINT32 Index);
  VOID   (EFIAPI *WriteMsr)(UINT32 Index, UINT64 Value);
  VOID   (EFIAPI *Cpuid)(UINT32 Index, UINT32 SubIndex, UINT32 Registers[4]);
  UINT64 (EFIAPI *ReadControlRegister)(UINT32 Number);
  VOID   (EFIAPI *WriteControlRegister)(UINT32 Number, UINT64 Value);
  UINT64 (EFIAPI *ReadTsc)(VOID);
  VOID   (EFIAPI *Pause)(VOID);
  VOID   (EFIAPI *SetInterruptFlag)(BOOLEAN Enable);
  BOOLEAN (EFIAPI *GetInterruptFlag)(VOID);
  VOID   (EFIAPI *DeadLoop)(VOID);
  VOID   (EFIAPI *ReadIdtr)(IA32_DESCRIPTOR *Idtr);
  VOID   (EFIAPI *WriteIdtr)(CONST IA32_DESCRIPTOR *Idtr);
  VOID   (EFIAPI *PhysicalRead)(UINT64 Address, VOID *Buffer, UINTN Size);
  VOID   (EFIAPI *PhysicalWrite)(UINT64 Address, CONST VOID *Buffer, UINTN Size);
  // A failed ASSERT in module code (see DebugLog.h); NULL leaves it to QzHostAssertDefault.
  VOID   (EFIAPI *AssertFailed)(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description);
  UINT32 (EFIAPI *GetsecCapabilities)(VOID);
  VOID   (EFIAPI *GetsecEnteraccs)(UINT32 AcmBase, UINT32 AcmSize, UINT32 Function);
} QZ_HOST_ACCESS_TABLE;

// The table in use. A host DXE image finds it at entry in the configuration table under
// gQzHostAccessTableGuid; host32 tests set it directly.
extern CONST QZ_HOST_ACCESS_TABLE  *gQzHostAccess;
inline constexpr EFI_GUID gQzHostAccessTableGuid = { 0x5E0C9B71, 0x2F4A, 0x4C83, { 0xA1, 0x6D, 0x93, 0x0E, 0x7B, 0x42, 0xC5, 0x18 } };
#endif
