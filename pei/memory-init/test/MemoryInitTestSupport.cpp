/** @file  The memory-initialisation fixture (see MemoryInitTestSupport.h). **/
#include "MemoryInitTestSupport.h"

#include <HwAccess.h>

#include <cstring>

namespace MemoryInitTest {

// Builds the simulated board and the records a memory-initialisation test works on, as fixture
// set-up and again whenever a test calls it with another description. The board must exist before
// the platform fake and the controller registers are attached to it, and the two BARs are then
// opened through the host bridge. After that a zeroed context is linked to the cache and call
// table by raw pointers, which hold only while the fixture keeps those members.
void
MemoryInitFixture::Build (const QzHost::BoardDescription &Description)
{
  // Assigning alone would construct the new board while the old one still exists.
  Board.reset ();
  Board = std::make_unique<QzHost::SimBoard> (Description);
  gQzHostAccess = QzHost::Machine::AccessTable ();      // the access layer of module code
  QzHost::FakeMemoryPlatformReset ();
  QzHost::FakeMemorySiliconReset ();
  QzHost::FakeMemoryPlatformSetBoard (Board.get ());
  QzHost::DefineMemoryControllerRegisters (*Board);
  Board->SystemAgent ().HostBridge.Config.Write (0x48, 4, kMchBar | 1);   // configuration cycles are 32-bit
  Board->SystemAgent ().HostBridge.Config.Write (0x40, 4, kAuxBar | 1);
  Board->Pch ().Hpet ().Write (0x10, 8, 1);

  Context = std::make_unique<MEMORY_INIT_CONTEXT> ();
  Cache   = std::make_unique<MEMORY_INIT_REGISTER_CACHE> ();
  memset (Context.get (), 0, sizeof (MEMORY_INIT_CONTEXT));
  memset (Cache.get (), 0, sizeof (MEMORY_INIT_REGISTER_CACHE));
  // This assignment replaces the whole table, so the two overrides below must follow it.
  Table                            = QzHost::FakeMemoryPlatformCallTable ();
  Table.TxtMemoryInitHook          = CallTxtMemoryInitHook;
  Table.ProgramPrmrrSlot           = [] (UINT32 Base, UINT32 Size) { QzHost::FakeMemorySilicon ().PrmrrCalls.push_back ({ Base, Size }); };
  Context->Signature               = MEMORY_INIT_CONTEXT_SIGNATURE;
  Context->Size                    = MEMORY_INIT_CONTEXT_SIZE;
  Context->SaveData.Size           = MEMORY_INIT_SAVE_DATA_SIZE;
  Context->Outputs.Size            = MEMORY_INIT_OUTPUTS_SIZE;
  Context->RegisterCache           = Cache.get ();
  Cache->Size                      = MEMORY_INIT_CACHE_SIZE;
  Context->Inputs.CallTable        = &Table;
  Context->Inputs.MchBar           = kMchBar;
  // The configuration image carries the block's header, whose length bounds every field read.
  Context->Inputs.Config.BlockHeader[2] = (UINT8)MEMORY_INIT_CONFIG_SIZE;
  // The length is stored low byte first: a size of 0x0123 would give 0x23 and then 0x01.
  Context->Inputs.Config.BlockHeader[3] = (UINT8)(MEMORY_INIT_CONFIG_SIZE >> 8);
  Context->Inputs.Config.PciConfigAddressPort = 0xCF8;
  Context->Inputs.Config.PciConfigDataPort    = 0xCFC;
  Context->Inputs.Bar52            = kAuxBar;
  Context->Inputs.PciExpressBase   = 0xF0000000;
  Context->Inputs.HpetBase         = 0xFED00000;
}

}  // namespace MemoryInitTest
