/** @file  PCI configuration access of the memory code, through the call table: the 0xCF8/0xCFC
           mechanism at the ports of Inputs.Config, and the PCI Express window at
           Inputs.PciExpressBase. Owns no state. **/
#include "MemoryInitInternal.h"

UINT32
PciConfigRead32 (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Bus,
  IN UINT8                Device,
  IN UINT8                Function,
  IN UINT16               Register
  )
{
  MEMORY_PLATFORM_CALL_TABLE  *Table = Context->Inputs.CallTable;

  Table->WriteIo32 (Context->Inputs.Config.PciConfigAddressPort, Table->GetPciCf8Address (Bus, Device, Function, Register));
  return Table->ReadIo32 (Context->Inputs.Config.PciConfigDataPort);
}

// Writes one byte of a dword register; Register's low two bits select it.
VOID
PciConfigWrite8 (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Bus,
  IN UINT8                Device,
  IN UINT8                Function,
  IN UINT16               Register,
  IN UINT8                Value
  )
{
  MEMORY_PLATFORM_CALL_TABLE  *Table = Context->Inputs.CallTable;

  Table->WriteIo32 (Context->Inputs.Config.PciConfigAddressPort,
                    Table->GetPciCf8Address (Bus, Device, Function, (UINT16)(Register & ~3u)));
  Table->WriteIo8 ((UINT16)(Context->Inputs.Config.PciConfigDataPort + (Register & 3)), Value);
}

UINT32
PciExpressRead32 (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Bus,
  IN UINT8                Device,
  IN UINT8                Function,
  IN UINT16               Register
  )
{
  MEMORY_PLATFORM_CALL_TABLE  *Table = Context->Inputs.CallTable;

  return Table->ReadMmio32 (Context->Inputs.PciExpressBase + Table->GetPciExpressOffset (Bus, Device, Function, Register));
}
