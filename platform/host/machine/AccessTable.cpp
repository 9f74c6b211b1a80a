/** @file  The QZ_HOST_ACCESS_TABLE over HostMachine (): what module code's IoRead8, MmioRead32,
           PciRead32, AsmReadMsr64, ... end up calling on the host. Widths and port numbers are
           checked here, so a bad call fails with the value that was wrong. **/
#include "HostMachine.h"

#include <cstdio>

namespace QzHost {

namespace {

// Adapts the calls of module code to the simulated machine: each wrapper fits one slot of the
// table at the end and passes its arguments to HostMachine (). Width and port are checked before
// the machine is called, and a refused access leaves as an UnmodelledAccess exception. The
// wrappers for control registers, time stamp counter, pause and physical memory count the access
// themselves. CheckWidth takes 1, 2 and 4, and 8 only with Allow8; width 3 gives "I/O read with
// width 3".
void CheckWidth (const char *What, uint32_t Width, bool Allow8)
{
  if ((Width == 1) || (Width == 2) || (Width == 4) || (Allow8 && (Width == 8))) {
    return;
  }
  throw UnmodelledAccess (std::string (What) + " with width " + std::to_string (Width));
}

// Compares before narrowing. A plain cast would turn port 0x10070 into 0x70 and quietly reach a
// different device.
uint16_t CheckPort (UINTN Port)
{
  if (Port > 0xFFFF) {
    char  Text[64];
    snprintf (Text, sizeof (Text), "I/O access to port 0x%llX beyond 0xFFFF", (unsigned long long)Port);
    throw UnmodelledAccess (Text);
  }
  return (uint16_t)Port;
}

UINT64 EFIAPI TableIoRead (UINTN Port, UINT32 Width)
{
  CheckWidth ("I/O read", Width, false);
  return HostMachine ().IoRead (CheckPort (Port), Width);
}

VOID EFIAPI TableIoWrite (UINTN Port, UINT32 Width, UINT64 Value)
{
  CheckWidth ("I/O write", Width, false);
  HostMachine ().IoWrite (CheckPort (Port), Width, Value);
}

// Memory-mapped access may be 8 bytes wide, unlike port and PCI access.
UINT64 EFIAPI TableMmioRead (UINT64 Address, UINT32 Width)
{
  CheckWidth ("MMIO read", Width, true);
  return HostMachine ().MmioRead (Address, Width);
}

VOID EFIAPI TableMmioWrite (UINT64 Address, UINT32 Width, UINT64 Value)
{
  CheckWidth ("MMIO write", Width, true);
  HostMachine ().MmioWrite (Address, Width, Value);
}

UINT64 EFIAPI TablePciRead (UINTN Address, UINT32 Width)
{
  CheckWidth ("PCI read", Width, false);
  return HostMachine ().PciRead (Address, Width);
}

VOID EFIAPI TablePciWrite (UINTN Address, UINT32 Width, UINT64 Value)
{
  CheckWidth ("PCI write", Width, false);
  HostMachine ().PciWrite (Address, Width, Value);
}

UINT64 EFIAPI TableReadMsr (UINT32 Index)
{
  return HostMachine ().ReadMsr (Index);
}

VOID EFIAPI TableWriteMsr (UINT32 Index, UINT64 Value)
{
  HostMachine ().WriteMsr (Index, Value);
}

VOID EFIAPI TableCpuid (UINT32 Index, UINT32 SubIndex, UINT32 Registers[4])
{
  HostMachine ().Cpuid (Index, SubIndex, Registers);
}

UINT64 EFIAPI TableReadControlRegister (UINT32 Number)
{
  // Counted first, so the access is on record whatever the machine does with it.
  HostMachine ().CountAccess (AccessKind::ControlRegister, Number);
  return HostMachine ().ControlRegister (Number);
}

VOID EFIAPI TableWriteControlRegister (UINT32 Number, UINT64 Value)
{
  HostMachine ().CountAccess (AccessKind::ControlRegister, Number);
  HostMachine ().SetControlRegister (Number, Value);
}

UINT64 EFIAPI TableReadTsc (VOID)
{
  HostMachine ().CountAccess (AccessKind::Tsc);
  return HostMachine ().Tsc ();
}

VOID EFIAPI TablePause (VOID)
{
  HostMachine ().CountAccess (AccessKind::Pause);
}

VOID EFIAPI TableSetInterruptFlag (BOOLEAN Enable)
{
  // Any nonzero BOOLEAN counts as enable, not just TRUE.
  HostMachine ().SetInterruptFlag (Enable != FALSE);
}

BOOLEAN EFIAPI TableGetInterruptFlag (VOID)
{
  return HostMachine ().InterruptFlag () ? TRUE : FALSE;
}

VOID EFIAPI TableDeadLoop (VOID)
{
  // The module expects never to get control back. If the machine's DeadLoop returns, it is called
  // again; only an exception leaves this loop.
  for (;;) {
    HostMachine ().DeadLoop ();
  }
}

VOID EFIAPI TableReadIdtr (IA32_DESCRIPTOR *Idtr)
{
  *Idtr = HostMachine ().Idtr ();
}

VOID EFIAPI TableWriteIdtr (CONST IA32_DESCRIPTOR *Idtr)
{
  HostMachine ().SetIdtr (*Idtr);
}

VOID EFIAPI TablePhysicalRead (UINT64 Address, VOID *Buffer, UINTN Size)
{
  // One call counts as one access at its start address, whatever its size.
  HostMachine ().CountAccess (AccessKind::Physical, Address);
  HostMachine ().ReadPhysical (Address, Buffer, Size);
}

VOID EFIAPI TablePhysicalWrite (UINT64 Address, CONST VOID *Buffer, UINTN Size)
{
  HostMachine ().CountAccess (AccessKind::Physical, Address);
  HostMachine ().WritePhysical (Address, Buffer, Size);
}

UINT32 EFIAPI TableGetsecCapabilities (VOID)
{
  return HostMachine ().GetsecCapabilities ();
}

VOID EFIAPI TableGetsecEnteraccs (UINT32 AcmBase, UINT32 AcmSize, UINT32 Function)
{
  HostMachine ().GetsecEnteraccs (AcmBase, AcmSize, Function);
}

VOID EFIAPI TableAssertFailed (CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description)
{
  // Throwing keeps the module from running on past a failed ASSERT. Null texts become "?", since a
  // std::string must not be built from null.
  throw ModuleAssert (std::string ("ASSERT ") + (FileName ? FileName : "?") + "(" + std::to_string (LineNumber) +
                      "): " + (Description ? Description : "?"));
}

// Filled by position, so the order must match the fields of QZ_HOST_ACCESS_TABLE. TableIoWrite and
// TablePciWrite have the same signature, and the compiler would not notice them swapped.
const QZ_HOST_ACCESS_TABLE  mTable = {
  TableIoRead,
  TableIoWrite,
  TableMmioRead,
  TableMmioWrite,
  TablePciRead,
  TablePciWrite,
  TableReadMsr,
  TableWriteMsr,
  TableCpuid,
  TableReadControlRegister,
  TableWriteControlRegister,
  TableReadTsc,
  TablePause,
  TableSetInterruptFlag,
  TableGetInterruptFlag,
  TableDeadLoop,
  TableReadIdtr,
  TableWriteIdtr,
  TablePhysicalRead,
  TablePhysicalWrite,
  TableAssertFailed,
  TableGetsecCapabilities,
  TableGetsecEnteraccs,
};

}  // namespace

// The table is shared and constant, so the pointer stays valid. Its functions go to HostMachine
// (), not to the object this is called on.
const QZ_HOST_ACCESS_TABLE *
Machine::AccessTable ()
{
  return &mTable;
}

}  // namespace QzHost
