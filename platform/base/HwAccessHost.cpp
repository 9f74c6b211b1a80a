/** @file  Host builds only: the access layer forwarded to the machine's QZ_HOST_ACCESS_TABLE.
           Owns gQzHostAccess. A call while no table is registered ASSERTs. **/
#include "HwAccess.h"
#include "DebugLog.h"

// Lets code written against the hardware access layer run on a host by routing its port, MMIO,
// PCI, MSR and CPU calls to callbacks. The functions fetch the table through Machine on each call,
// so it has to be registered before the first access and may be exchanged between calls. Access
// widths are passed in bytes, and the write functions return the value they were given, not what
// the machine kept.
CONST QZ_HOST_ACCESS_TABLE  *gQzHostAccess = NULL;

STATIC
CONST QZ_HOST_ACCESS_TABLE *
Machine (
  VOID
  )
{
  // Checked on each access, so a missing table shows up at the call that needed it.
  ASSERT (gQzHostAccess != NULL);
  return gQzHostAccess;
}

// One callback serves the three port widths; the second argument is the width in bytes, and the
// cast cuts the result to it.
UINT8  IoRead8 (IN UINTN Port)  { return (UINT8)Machine ()->IoRead (Port, 1); }
UINT16 IoRead16 (IN UINTN Port) { return (UINT16)Machine ()->IoRead (Port, 2); }
UINT32 IoRead32 (IN UINTN Port) { return (UINT32)Machine ()->IoRead (Port, 4); }

// The return value is the argument itself, with no read back from the port.
UINT8  IoWrite8 (IN UINTN Port, IN UINT8 Value)   { Machine ()->IoWrite (Port, 1, Value); return Value; }
UINT16 IoWrite16 (IN UINTN Port, IN UINT16 Value) { Machine ()->IoWrite (Port, 2, Value); return Value; }
UINT32 IoWrite32 (IN UINTN Port, IN UINT32 Value) { Machine ()->IoWrite (Port, 4, Value); return Value; }

UINT8  MmioRead8 (IN UINTN Address)  { return (UINT8)Machine ()->MmioRead (Address, 1); }
UINT16 MmioRead16 (IN UINTN Address) { return (UINT16)Machine ()->MmioRead (Address, 2); }
UINT32 MmioRead32 (IN UINTN Address) { return (UINT32)Machine ()->MmioRead (Address, 4); }
// No cast is needed, as the callback's result is already used at its full width.
UINT64 MmioRead64 (IN UINTN Address) { return Machine ()->MmioRead (Address, 8); }

UINT8  MmioWrite8 (IN UINTN Address, IN UINT8 Value)   { Machine ()->MmioWrite (Address, 1, Value); return Value; }
UINT16 MmioWrite16 (IN UINTN Address, IN UINT16 Value) { Machine ()->MmioWrite (Address, 2, Value); return Value; }
UINT32 MmioWrite32 (IN UINTN Address, IN UINT32 Value) { Machine ()->MmioWrite (Address, 4, Value); return Value; }
UINT64 MmioWrite64 (IN UINTN Address, IN UINT64 Value) { Machine ()->MmioWrite (Address, 8, Value); return Value; }

// Address goes to the machine unchanged and is not checked here for range or alignment.
UINT8  PciRead8 (IN UINTN Address)  { return (UINT8)Machine ()->PciRead (Address, 1); }
UINT16 PciRead16 (IN UINTN Address) { return (UINT16)Machine ()->PciRead (Address, 2); }
UINT32 PciRead32 (IN UINTN Address) { return (UINT32)Machine ()->PciRead (Address, 4); }

UINT8  PciWrite8 (IN UINTN Address, IN UINT8 Value)   { Machine ()->PciWrite (Address, 1, Value); return Value; }
UINT16 PciWrite16 (IN UINTN Address, IN UINT16 Value) { Machine ()->PciWrite (Address, 2, Value); return Value; }
UINT32 PciWrite32 (IN UINTN Address, IN UINT32 Value) { Machine ()->PciWrite (Address, 4, Value); return Value; }

UINT64 AsmReadMsr64 (IN UINT32 Index)                 { return Machine ()->ReadMsr (Index); }
UINT64 AsmWriteMsr64 (IN UINT32 Index, IN UINT64 Value) { Machine ()->WriteMsr (Index, Value); return Value; }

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
  // Zeroed first, so registers the callback leaves alone are reported as 0.
  UINT32  Registers[4] = { 0, 0, 0, 0 };

  // The callback fills the array in the order EAX, EBX, ECX, EDX.
  Machine ()->Cpuid (Index, SubIndex, Registers);
  // Callers pass NULL for the registers they do not need.
  if (Eax != NULL) {
    *Eax = Registers[0];
  }
  if (Ebx != NULL) {
    *Ebx = Registers[1];
  }
  if (Ecx != NULL) {
    *Ecx = Registers[2];
  }
  if (Edx != NULL) {
    *Edx = Registers[3];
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
  // Leaves that have subleaves are read at subleaf 0; the others need AsmCpuidEx.
  AsmCpuidEx (Index, 0, Eax, Ebx, Ecx, Edx);
}

// Control registers share one pair of callbacks and are told apart by number: 0, 3 or 4.
UINTN AsmReadCr0 (VOID)               { return (UINTN)Machine ()->ReadControlRegister (0); }
UINTN AsmWriteCr0 (IN UINTN Value)    { Machine ()->WriteControlRegister (0, Value); return Value; }
UINTN AsmReadCr3 (VOID)               { return (UINTN)Machine ()->ReadControlRegister (3); }
UINTN AsmReadCr4 (VOID)               { return (UINTN)Machine ()->ReadControlRegister (4); }
UINTN AsmWriteCr4 (IN UINTN Value)    { Machine ()->WriteControlRegister (4, Value); return Value; }
UINT64 AsmReadTsc (VOID)              { return Machine ()->ReadTsc (); }
VOID  CpuPause (VOID)                 { Machine ()->Pause (); }
// Enabling and disabling go through the same callback, so the machine keeps a single flag that
// GetInterruptState can report.
VOID  EnableInterrupts (VOID)         { Machine ()->SetInterruptFlag (TRUE); }
VOID  DisableInterrupts (VOID)        { Machine ()->SetInterruptFlag (FALSE); }
BOOLEAN GetInterruptState (VOID)      { return Machine ()->GetInterruptFlag (); }
// There is no loop here, so whether the call returns depends on the machine's DeadLoop.
VOID  CpuDeadLoop (VOID)              { Machine ()->DeadLoop (); }

VOID AsmReadIdtr (OUT IA32_DESCRIPTOR *Idtr)       { Machine ()->ReadIdtr (Idtr); }
VOID AsmWriteIdtr (IN CONST IA32_DESCRIPTOR *Idtr) { Machine ()->WriteIdtr (Idtr); }

// The address stays 64 bits wide and is never used as a host pointer here; the machine decides
// what memory lies behind it.
VOID
PhysicalMemoryRead (
  IN  UINT64  Address,
  OUT VOID    *Buffer,
  IN  UINTN   Size
  )
{
  Machine ()->PhysicalRead (Address, Buffer, Size);
}

VOID
PhysicalMemoryWrite (
  IN UINT64      Address,
  IN CONST VOID  *Buffer,
  IN UINTN       Size
  )
{
  Machine ()->PhysicalWrite (Address, Buffer, Size);
}

UINT32
AsmGetsecCapabilities (
  VOID
  )
{
  return Machine ()->GetsecCapabilities ();
}

// Passes the three values through in order; what entering the module means on a host is left to
// the callback.
VOID
AsmGetsecEnteraccs (
  IN UINT32  AcmBase,
  IN UINT32  AcmSize,
  IN UINT32  Function
  )
{
  Machine ()->GetsecEnteraccs (AcmBase, AcmSize, Function);
}
