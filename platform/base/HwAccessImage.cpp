/** @file  Images only: the access layer as inline assembly and volatile accesses.
           PCI configuration goes through the PCI Express window at 0xF0000000 in the IA-32
           image and through ports 0xCF8/0xCFC in the x64 images, where registers from 0x100 up
           are out of reach (reads give all ones, writes are dropped). No globals. **/
#include "HwAccess.h"
#include "DebugLog.h"

// Keeps the compiler from moving memory accesses across a device access.
#define QZ_BARRIER()  __asm__ __volatile__ ("" ::: "memory")

// Callers' PCI addresses already have the layout of this window: bus from bit 20, device from bit
// 15, function from bit 12, register in the low 12 bits. Bus 1, device 2, function 0, register
// 0x10 is 0x110010 and appears at 0xF0110010.
#define PCI_EXPRESS_BASE     0xF0000000U
// Exclusive limit: 256 buses of 1 MiB each.
#define PCI_ADDRESS_LIMIT    0x10000000U   // bus 255, device 31, function 7, register 0xFFF
#define PCI_CF8_PORT         0xCF8
#define PCI_CFC_PORT         0xCFC
#define PCI_CF8_ENABLE       0x80000000U
// The address port has room for an 8-bit register number only, which leaves the extended registers
// out.
#define PCI_CF8_REGISTER_END 0x100

//
// Port I/O.
//
UINT8
IoRead8 (
  IN UINTN  Port
  )
{
  UINT8  Value;

  // The port must be a constant below 256 or sit in DX, which is what "Nd" allows. The memory
  // clobber orders the access like QZ_BARRIER does.
  __asm__ __volatile__ ("inb %w1, %b0" : "=a" (Value) : "Nd" ((UINT16)Port) : "memory");
  return Value;
}

UINT16
IoRead16 (
  IN UINTN  Port
  )
{
  UINT16  Value;

  __asm__ __volatile__ ("inw %w1, %w0" : "=a" (Value) : "Nd" ((UINT16)Port) : "memory");
  return Value;
}

UINT32
IoRead32 (
  IN UINTN  Port
  )
{
  UINT32  Value;

  __asm__ __volatile__ ("inl %w1, %0" : "=a" (Value) : "Nd" ((UINT16)Port) : "memory");
  return Value;
}

UINT8
IoWrite8 (
  IN UINTN  Port,
  IN UINT8  Value
  )
{
  // Value is returned as passed in; the port is not read back, since reading a device register can
  // have side effects.
  __asm__ __volatile__ ("outb %b0, %w1" : : "a" (Value), "Nd" ((UINT16)Port) : "memory");
  return Value;
}

UINT16
IoWrite16 (
  IN UINTN   Port,
  IN UINT16  Value
  )
{
  __asm__ __volatile__ ("outw %w0, %w1" : : "a" (Value), "Nd" ((UINT16)Port) : "memory");
  return Value;
}

UINT32
IoWrite32 (
  IN UINTN   Port,
  IN UINT32  Value
  )
{
  __asm__ __volatile__ ("outl %0, %w1" : : "a" (Value), "Nd" ((UINT16)Port) : "memory");
  return Value;
}

//
// MMIO.
//
UINT8 MmioRead8 (IN UINTN Address)   { UINT8 V;  QZ_BARRIER (); V = *(volatile UINT8 *)Address;  QZ_BARRIER (); return V; }
// The volatile access keeps the compiler from dropping or merging the read. The barriers on both
// sides bind the compiler only and emit no fence instruction.
UINT16 MmioRead16 (IN UINTN Address) { UINT16 V; QZ_BARRIER (); V = *(volatile UINT16 *)Address; QZ_BARRIER (); return V; }
UINT32 MmioRead32 (IN UINTN Address) { UINT32 V; QZ_BARRIER (); V = *(volatile UINT32 *)Address; QZ_BARRIER (); return V; }
// The IA-32 image has 32-bit general registers, so this access may be split in two there.
UINT64 MmioRead64 (IN UINTN Address) { UINT64 V; QZ_BARRIER (); V = *(volatile UINT64 *)Address; QZ_BARRIER (); return V; }

UINT8 MmioWrite8 (IN UINTN Address, IN UINT8 Value)    { QZ_BARRIER (); *(volatile UINT8 *)Address = Value;  QZ_BARRIER (); return Value; }
UINT16 MmioWrite16 (IN UINTN Address, IN UINT16 Value) { QZ_BARRIER (); *(volatile UINT16 *)Address = Value; QZ_BARRIER (); return Value; }
UINT32 MmioWrite32 (IN UINTN Address, IN UINT32 Value) { QZ_BARRIER (); *(volatile UINT32 *)Address = Value; QZ_BARRIER (); return Value; }
// As with the 64-bit read, the IA-32 image may carry this out as two writes.
UINT64 MmioWrite64 (IN UINTN Address, IN UINT64 Value) { QZ_BARRIER (); *(volatile UINT64 *)Address = Value; QZ_BARRIER (); return Value; }

//
// Interrupt flag and CPU state.
//
VOID EnableInterrupts (VOID)  { __asm__ __volatile__ ("sti" ::: "memory"); }
VOID DisableInterrupts (VOID) { __asm__ __volatile__ ("cli" ::: "memory"); }

BOOLEAN
GetInterruptState (
  VOID
  )
{
  UINTN  Flags;

  __asm__ __volatile__ ("pushf\n\tpop %0" : "=r" (Flags) : : "memory");
  // Bit 9 of the flags register is the interrupt flag: 0x246 gives TRUE, 0x046 gives FALSE.
  return (BOOLEAN)((Flags & BIT9) != 0);
}

VOID CpuPause (VOID) { __asm__ __volatile__ ("pause" ::: "memory"); }

VOID
CpuDeadLoop (
  VOID
  )
{
  // Must be volatile, or the compiler could take the condition as constant and never look at Index
  // again.
  volatile UINTN  Index;

  // A debugger ends the loop by setting Index.
  for (Index = 0; Index == 0; ) {
    CpuPause ();
  }
}

UINT64
AsmReadMsr64 (
  IN UINT32  Index
  )
{
  UINT32  Low;
  UINT32  High;

  // The processor returns the value in EDX:EAX in both image types, so the halves are taken
  // separately and joined below. Reading an MSR the processor lacks raises a general protection
  // fault.
  __asm__ __volatile__ ("rdmsr" : "=a" (Low), "=d" (High) : "c" (Index) : "memory");
  return ((UINT64)High << 32) | Low;
}

UINT64
AsmWriteMsr64 (
  IN UINT32  Index,
  IN UINT64  Value
  )
{
  // Splits the value the same way: 0x100000002 puts 2 in EAX and 1 in EDX.
  __asm__ __volatile__ ("wrmsr" : : "c" (Index), "a" ((UINT32)Value), "d" ((UINT32)(Value >> 32)) : "memory");
  return Value;
}

VOID
AsmCpuidEx (
  IN  UINT32  Index,
  IN  UINT32  SubIndex,
  OUT UINT32  *Eax OPTIONAL,
  OUT UINT32  *Ebx OPTIONAL,
  OUT UINT32  *Ecx OPTIONAL,
  OUT UINT32  *Edx OPTIONAL
  )
{
  UINT32  A;
  UINT32  B;
  UINT32  C;
  UINT32  D;

  // CPUID overwrites all four registers, so all are declared as outputs even if the caller wants
  // just one.
  __asm__ __volatile__ ("cpuid" : "=a" (A), "=b" (B), "=c" (C), "=d" (D) : "a" (Index), "c" (SubIndex));
  if (Eax != NULL) {
    *Eax = A;
  }
  if (Ebx != NULL) {
    *Ebx = B;
  }
  if (Ecx != NULL) {
    *Ecx = C;
  }
  if (Edx != NULL) {
    *Edx = D;
  }
}

VOID
AsmCpuid (
  IN  UINT32  Index,
  OUT UINT32  *Eax OPTIONAL,
  OUT UINT32  *Ebx OPTIONAL,
  OUT UINT32  *Ecx OPTIONAL,
  OUT UINT32  *Edx OPTIONAL
  )
{
  // Passes subleaf 0 explicitly, so ECX never holds a leftover value on leaves that look at it.
  AsmCpuidEx (Index, 0, Eax, Ebx, Ecx, Edx);
}

UINTN AsmReadCr0 (VOID)            { UINTN V; __asm__ __volatile__ ("mov %%cr0, %0" : "=r" (V) : : "memory"); return V; }
// The memory clobber matters because CR0 can change paging and caching, so no memory access may be
// moved across the write.
UINTN AsmWriteCr0 (IN UINTN Value) { __asm__ __volatile__ ("mov %0, %%cr0" : : "r" (Value) : "memory"); return Value; }
UINTN AsmReadCr3 (VOID)            { UINTN V; __asm__ __volatile__ ("mov %%cr3, %0" : "=r" (V) : : "memory"); return V; }
UINTN AsmReadCr4 (VOID)            { UINTN V; __asm__ __volatile__ ("mov %%cr4, %0" : "=r" (V) : : "memory"); return V; }
UINTN AsmWriteCr4 (IN UINTN Value) { __asm__ __volatile__ ("mov %0, %%cr4" : : "r" (Value) : "memory"); return Value; }

UINT64
AsmReadTsc (
  VOID
  )
{
  UINT32  Low;
  UINT32  High;

  // RDTSC does not serialize, so the processor may run it ahead of earlier instructions; short
  // measurements need their own fence.
  __asm__ __volatile__ ("rdtsc" : "=a" (Low), "=d" (High) : : "memory");
  return ((UINT64)High << 32) | Low;
}

// The operand is the whole descriptor, limit and base, so the compiler knows that all of it is
// written.
VOID AsmReadIdtr (OUT IA32_DESCRIPTOR *Idtr)       { __asm__ __volatile__ ("sidt %0" : "=m" (*Idtr) : : "memory"); }
VOID AsmWriteIdtr (IN CONST IA32_DESCRIPTOR *Idtr) { __asm__ __volatile__ ("lidt %0" : : "m" (*Idtr) : "memory"); }

//
// PCI configuration space.
//
// TRUE when Address is a naturally aligned register of Width bytes; a misaligned or
// out-of-range address is a caller's bug.
STATIC
BOOLEAN
PciAddressValid (
  IN UINTN  Address,
  IN UINTN  Width
  )
{
  BOOLEAN  Valid;

  // Width must be a power of two for the mask to work. A 4-byte access to 0x1002 gives 0x1002 & 3
  // = 2 and is refused, while a 1-byte access passes at any address below the limit.
  Valid = (BOOLEAN)((Address < PCI_ADDRESS_LIMIT) && ((Address & (Width - 1)) == 0));
  ASSERT (Valid);
  // Returned as well as asserted, so a caller still drops the access if ASSERT does not stop
  // execution.
  return Valid;
}

#if defined (__i386__)

STATIC
UINTN
PciWindowAddress (
  IN UINTN  Address
  )
{
  // Cannot wrap in 32 bits: the highest valid address, 0x0FFFFFFF, lands exactly on 0xFFFFFFFF.
  return PCI_EXPRESS_BASE + Address;
}

// A refused read gives all ones, the value PCI returns for an absent device.
UINT8  PciRead8 (IN UINTN Address)  { return PciAddressValid (Address, 1) ? MmioRead8 (PciWindowAddress (Address)) : 0xFF; }
UINT16 PciRead16 (IN UINTN Address) { return PciAddressValid (Address, 2) ? MmioRead16 (PciWindowAddress (Address)) : 0xFFFF; }
UINT32 PciRead32 (IN UINTN Address) { return PciAddressValid (Address, 4) ? MmioRead32 (PciWindowAddress (Address)) : 0xFFFFFFFFU; }

UINT8
PciWrite8 (
  IN UINTN  Address,
  IN UINT8  Value
  )
{
  if (PciAddressValid (Address, 1)) {
    MmioWrite8 (PciWindowAddress (Address), Value);
  }
  return Value;
}

UINT16
PciWrite16 (
  IN UINTN   Address,
  IN UINT16  Value
  )
{
  if (PciAddressValid (Address, 2)) {
    MmioWrite16 (PciWindowAddress (Address), Value);
  }
  return Value;
}

UINT32
PciWrite32 (
  IN UINTN   Address,
  IN UINT32  Value
  )
{
  if (PciAddressValid (Address, 4)) {
    MmioWrite32 (PciWindowAddress (Address), Value);
  }
  return Value;
}

#else

// Selects the register through 0xCF8 with interrupts off (a handler's own configuration
// access in between would reselect). Returns FALSE, selecting nothing, when the register is
// beyond 0xCF8's reach. *Interrupts receives the interrupt state to restore.
STATIC
BOOLEAN
PciCf8Select (
  IN  UINTN    Address,
  IN  UINTN    Width,
  OUT BOOLEAN  *Interrupts
  )
{
  UINTN  Register;

  // Both refusals come before the interrupt flag is touched and leave *Interrupts unset, so
  // callers must return without calling PciCf8Release.
  if (!PciAddressValid (Address, Width)) {
    return FALSE;
  }
  Register = Address & 0xFFF;
  if (Register >= PCI_CF8_REGISTER_END) {
    return FALSE;
  }
  *Interrupts = GetInterruptState ();
  // The state has to be read first, since it is lost once interrupts are off.
  DisableInterrupts ();
  // Repacks the address into the port's layout: bus from bit 16, device from bit 11, function from
  // bit 8. Address 0x110010 becomes 0x80011010. The low two register bits are dropped here and
  // picked up again in the data port number.
  IoWrite32 (PCI_CF8_PORT, (UINT32)(PCI_CF8_ENABLE | (((Address >> 20) & 0xFF) << 16) | (((Address >> 15) & 0x1F) << 11) |
                                    (((Address >> 12) & 0x07) << 8) | (Register & 0xFC)));
  return TRUE;
}

// Turns interrupts on only if they were on before the select, so a caller that already runs with
// them off keeps them off.
STATIC
VOID
PciCf8Release (
  IN BOOLEAN  Interrupts
  )
{
  if (Interrupts) {
    EnableInterrupts ();
  }
}

STATIC
UINT32
PciCf8Read (
  IN UINTN  Address,
  IN UINTN  Width
  )
{
  BOOLEAN  Interrupts;
  UINT32   Value;
  UINTN    Port;

  if (!PciCf8Select (Address, Width, &Interrupts)) {
    // The narrower read functions cut this down to 0xFF or 0xFFFF.
    return 0xFFFFFFFFU;
  }
  // The low address bits pick the byte lane within the selected dword. A 2-byte read of register
  // 0x12 selects 0x10 and reads port 0xCFE; the alignment check keeps it from running past 0xCFF.
  Port = PCI_CFC_PORT + (Address & 3);
  if (Width == 1) {
    Value = IoRead8 (Port);
  } else if (Width == 2) {
    Value = IoRead16 (Port);
  } else {
    Value = IoRead32 (Port);
  }
  // Only after the data port has been read, because select and data access must not be separated.
  PciCf8Release (Interrupts);
  return Value;
}

STATIC
VOID
PciCf8Write (
  IN UINTN   Address,
  IN UINTN   Width,
  IN UINT32  Value
  )
{
  BOOLEAN  Interrupts;
  UINTN    Port;

  if (!PciCf8Select (Address, Width, &Interrupts)) {
    return;
  }
  // Uses the same byte lanes as the read, so a narrow write leaves the other bytes of the dword
  // alone.
  Port = PCI_CFC_PORT + (Address & 3);
  if (Width == 1) {
    IoWrite8 (Port, (UINT8)Value);
  } else if (Width == 2) {
    IoWrite16 (Port, (UINT16)Value);
  } else {
    IoWrite32 (Port, Value);
  }
  PciCf8Release (Interrupts);
}

UINT8  PciRead8 (IN UINTN Address)  { return (UINT8)PciCf8Read (Address, 1); }
UINT16 PciRead16 (IN UINTN Address) { return (UINT16)PciCf8Read (Address, 2); }
UINT32 PciRead32 (IN UINTN Address) { return PciCf8Read (Address, 4); }

UINT8  PciWrite8 (IN UINTN Address, IN UINT8 Value)   { PciCf8Write (Address, 1, Value); return Value; }
UINT16 PciWrite16 (IN UINTN Address, IN UINT16 Value) { PciCf8Write (Address, 2, Value); return Value; }
UINT32 PciWrite32 (IN UINTN Address, IN UINT32 Value) { PciCf8Write (Address, 4, Value); return Value; }

#endif

//
// Physical memory.
//
// TRUE when the range is addressable from this image (below 4 GiB in the IA-32 image).
STATIC
BOOLEAN
PhysicalRangeReachable (
  IN UINT64  Address,
  IN UINTN   Size
  )
{
  BOOLEAN  Reachable;

  // Tests the last byte, Address + Size - 1, by subtraction so that nothing can wrap. In the IA-32
  // image 0xFFFFFFF0 with size 0x10 passes as 15 <= 15, while size 0x11 fails. An empty range
  // passes at any address.
  Reachable = (BOOLEAN)((Size == 0) ||
                        ((Address <= (UINT64)MAX_UINTN) && ((UINT64)Size - 1 <= (UINT64)MAX_UINTN - Address)));
  ASSERT (Reachable);
  return Reachable;
}

VOID
PhysicalMemoryRead (
  IN  UINT64  Address,
  OUT VOID    *Buffer,
  IN  UINTN   Size
  )
{
  volatile CONST UINT8  *From;
  UINT8                 *To;
  UINTN                 Index;

  To = (UINT8 *)Buffer;
  if (!PhysicalRangeReachable (Address, Size)) {
    // Fills the buffer as an unreachable bus would, so the caller never works with uninitialized
    // bytes.
    for (Index = 0; Index < Size; Index++) {
      To[Index] = 0xFF;
    }
    return;
  }
  From = (volatile CONST UINT8 *)(UINTN)Address;
  // Copies byte by byte through a volatile pointer, so neither side needs alignment. Device
  // registers that expect wider accesses belong to the Mmio functions.
  for (Index = 0; Index < Size; Index++) {
    To[Index] = From[Index];
  }
}

VOID
PhysicalMemoryWrite (
  IN UINT64      Address,
  IN CONST VOID  *Buffer,
  IN UINTN       Size
  )
{
  volatile UINT8  *To;
  CONST UINT8     *From;
  UINTN           Index;

  // An unreachable write is dropped whole; no part of the range is written.
  if (!PhysicalRangeReachable (Address, Size)) {
    return;
  }
  To   = (volatile UINT8 *)(UINTN)Address;
  From = (CONST UINT8 *)Buffer;
  for (Index = 0; Index < Size; Index++) {
    To[Index] = From[Index];
  }
}

UINT32
AsmGetsecCapabilities (
  VOID
  )
{
  UINT32  Eax = 0;   // leaf 0: CAPABILITIES
  UINT32  Ebx = 0;   // index 0

  // EAX carries the leaf in and the capability bits out, hence the "+a". GETSEC raises an
  // invalid-opcode exception unless SMX has been enabled in CR4, so the caller must see to that
  // first.
  __asm__ __volatile__ ("getsec" : "+a" (Eax) : "b" (Ebx) : "ecx", "edx", "memory");
  return Eax;
}
