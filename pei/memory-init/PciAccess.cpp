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

//
// Host-bridge registers through the PCI Express window at Base (the memory map is programmed
// there; configuration cycles are at most 32 bits, so 64-bit registers go as two halves).
//
STATIC UINT32
HostBridgeAddress (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Base,
  IN UINT16               Register
  )
{
  return Base + Context->Inputs.CallTable->GetPciExpressOffset (0, 0, 0, Register);
}

UINT16
HostBridgeRead16 (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Base,
  IN UINT16               Register
  )
{
  return Context->Inputs.CallTable->ReadMmio16 (HostBridgeAddress (Context, Base, Register));
}

UINT32
HostBridgeRead32 (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Base,
  IN UINT16               Register
  )
{
  return Context->Inputs.CallTable->ReadMmio32 (HostBridgeAddress (Context, Base, Register));
}

VOID
HostBridgeWrite16 (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Base,
  IN UINT16               Register,
  IN UINT16               Value
  )
{
  Context->Inputs.CallTable->WriteMmio16 (HostBridgeAddress (Context, Base, Register), Value);
}

VOID
HostBridgeWrite32 (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Base,
  IN UINT16               Register,
  IN UINT32               Value
  )
{
  Context->Inputs.CallTable->WriteMmio32 (HostBridgeAddress (Context, Base, Register), Value);
}

// Low half first: the register latches the pair on the high half.
VOID
HostBridgeWrite64 (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Base,
  IN UINT16               Register,
  IN UINT64               Value
  )
{
  HostBridgeWrite32 (Context, Base, Register, (UINT32)Value);
  HostBridgeWrite32 (Context, Base, (UINT16)(Register + 4),
                     (UINT32)Context->Inputs.CallTable->RightShift64 (Value, 32));
}
