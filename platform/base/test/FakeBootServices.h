/** @file  Test doubles for the base-library tests: a pool over the C heap that tracks every
           block, with a one-shot allocation failure, HandleProtocol over a small handle table,
           and a system table with a configurable configuration table. **/
#pragma once
#include <Uefi.h>
#include <ImageEntry.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace QzBaseTest {

struct FakeBootServicesState {
  std::map<void *, UINTN>                         Blocks;                // live pool blocks and sizes
  UINTN                                           Allocations        = 0;
  UINTN                                           Frees              = 0;
  bool                                            FailNextAllocation = false;
  EFI_MEMORY_TYPE                                 LastPoolType       = EfiMaxMemoryType;
  std::vector<std::pair<EFI_HANDLE, EFI_GUID>>    ProtocolKeys;          // installed (handle, protocol) pairs
  std::vector<void *>                             ProtocolInterfaces;    // their interfaces
};

inline FakeBootServicesState &FakeBootServices ()
{
  static FakeBootServicesState  State;
  return State;
}

inline EFI_STATUS EFIAPI FakeAllocatePool (EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer)
{
  FakeBootServicesState  &State = FakeBootServices ();

  State.LastPoolType = Type;
  if (State.FailNextAllocation) {
    State.FailNextAllocation = false;
    return EFI_OUT_OF_RESOURCES;
  }
  void  *Block = std::malloc ((Size == 0) ? 1 : Size);
  std::memset (Block, 0xCC, (Size == 0) ? 1 : Size);   // pool is not zeroed: catch reliance on it
  State.Blocks[Block] = Size;
  State.Allocations++;
  *Buffer = Block;
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI FakeFreePool (VOID *Buffer)
{
  FakeBootServicesState  &State = FakeBootServices ();

  if (State.Blocks.erase (Buffer) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  std::free (Buffer);
  State.Frees++;
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI FakeHandleProtocol (EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID **Interface)
{
  FakeBootServicesState  &State = FakeBootServices ();

  for (size_t Index = 0; Index < State.ProtocolKeys.size (); Index++) {
    if ((State.ProtocolKeys[Index].first == Handle) &&
        (std::memcmp (&State.ProtocolKeys[Index].second, Protocol, sizeof (EFI_GUID)) == 0)) {
      *Interface = State.ProtocolInterfaces[Index];
      return EFI_SUCCESS;
    }
  }
  *Interface = NULL;
  return EFI_UNSUPPORTED;
}

inline void FakeInstallProtocol (EFI_HANDLE Handle, const EFI_GUID &Protocol, void *Interface)
{
  FakeBootServices ().ProtocolKeys.emplace_back (Handle, Protocol);
  FakeBootServices ().ProtocolInterfaces.push_back (Interface);
}

// Boot services and a system table behind gBS/gST. Install sets the globals; Remove clears
// them and frees whatever the code under test leaked (tests check LeakedBlocks first).
struct FakeSystem {
  EFI_BOOT_SERVICES                     BootServices {};
  EFI_RUNTIME_SERVICES                  RuntimeServices {};
  EFI_SYSTEM_TABLE                      SystemTable {};
  std::vector<EFI_CONFIGURATION_TABLE>  ConfigurationTable;

  void Install ()
  {
    FakeBootServices ()         = FakeBootServicesState ();
    BootServices.AllocatePool   = FakeAllocatePool;
    BootServices.FreePool       = FakeFreePool;
    BootServices.HandleProtocol = FakeHandleProtocol;
    SystemTable.BootServices    = &BootServices;
    SystemTable.RuntimeServices = &RuntimeServices;
    PublishConfigurationTable ();
    gST = &SystemTable;
    gBS = &BootServices;
    gRT = &RuntimeServices;
  }

  void PublishConfigurationTable ()
  {
    SystemTable.NumberOfTableEntries = ConfigurationTable.size ();
    SystemTable.ConfigurationTable   = ConfigurationTable.empty () ? NULL : ConfigurationTable.data ();
  }

  static UINTN LeakedBlocks () { return FakeBootServices ().Blocks.size (); }

  void Remove ()
  {
    for (auto &Block : FakeBootServices ().Blocks) {
      std::free (Block.first);
    }
    FakeBootServices ().Blocks.clear ();
    gST = NULL;
    gBS = NULL;
    gRT = NULL;
  }
};

}  // namespace QzBaseTest
