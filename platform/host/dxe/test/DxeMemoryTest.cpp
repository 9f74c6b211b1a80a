/** @file  Pool and pages of the simulated core: faults, the freed-buffer record, guard bytes,
           CRC32 and the configuration table. **/
#include <gtest/gtest.h>

#include "HostDxe.h"
#include <HwAccess.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace QzHost;

namespace {

// Calls the memory services, and a few others, through Bs, the boot services table of a freshly
// reset core. Misuse shows up in two ways: some calls return an error status, others throw
// CoreFault, which FaultOf turns into text for comparison. Inside RunPost the fault arrives in the
// outcome instead. Bs belongs to the current core, so a test that resets the platform in its body
// must fetch it again.
class DxeMemoryTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostPlatformReset ();
    Bs = HostDxe ().Core ().BootServices ();
  }
  EFI_BOOT_SERVICES  *Bs = nullptr;
};

TEST_F (DxeMemoryTest, InjectedAllocationFaultsHitTheNthAllocationOnly)
{
  VOID  *Buffers[3] = {};
  // Counting starts at this call: allocation 1 succeeds, 2 fails, 3 succeeds again.
  HostDxe ().Core ().FailAllocation (2);
  EXPECT_EQ (Bs->AllocatePool (EfiBootServicesData, 16, &Buffers[0]), EFI_SUCCESS);
  EXPECT_EQ (Bs->AllocatePool (EfiBootServicesData, 16, &Buffers[1]), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Buffers[1], nullptr);
  EXPECT_EQ (Bs->AllocatePool (EfiBootServicesData, 16, &Buffers[2]), EFI_SUCCESS);

  // Unlike FailAllocation, this stays in force for all allocations from the first one on, pages
  // included, until it is cleared.
  HostDxe ().Core ().FailAllocationsFrom (1);
  EFI_PHYSICAL_ADDRESS  Pages = 0;
  EXPECT_EQ (Bs->AllocatePages (AllocateAnyPages, EfiBootServicesData, 1, &Pages), EFI_OUT_OF_RESOURCES);
  UINTN       Count;
  EFI_HANDLE  *Handles;
  // The service allocates the handle array it returns, so a caller has to expect this error even
  // though it asked for no memory itself.
  EXPECT_EQ (Bs->LocateHandleBuffer (AllHandles, nullptr, nullptr, &Count, &Handles), EFI_OUT_OF_RESOURCES);
  HostDxe ().Core ().ClearAllocationFaults ();
  EXPECT_EQ (Bs->AllocatePages (AllocateAnyPages, EfiBootServicesData, 1, &Pages), EFI_SUCCESS);
  // A page count larger than the allocation is refused without freeing anything, which is why the
  // correct call below still succeeds.
  EXPECT_EQ (Bs->FreePages (Pages, 2), EFI_NOT_FOUND);
  EXPECT_EQ (Bs->FreePages (Pages, 1), EFI_SUCCESS);
}

TEST_F (DxeMemoryTest, FreedBuffersRecordWhetherTheyWereZeroedAndWhatTheyHeld)
{
  static const char16_t  Secret[] = u"hunter2";
  VOID  *Cleared, *Kept;
  Bs->AllocatePool (EfiBootServicesData, sizeof (Secret), &Cleared);
  Bs->AllocatePool (EfiBootServicesData, sizeof (Secret), &Kept);
  std::memcpy (Cleared, Secret, sizeof (Secret));
  std::memcpy (Kept, Secret, sizeof (Secret));
  std::memset (Cleared, 0, sizeof (Secret));
  // The free order fixes the record's order: Freed[0] is the cleared buffer, Freed[1] the one
  // still holding the text.
  Bs->FreePool (Cleared);
  Bs->FreePool (Kept);

  const auto  &Freed = HostDxe ().Core ().FreedBuffers ();
  ASSERT_EQ (Freed.size (), 2u);
  EXPECT_TRUE (Freed[0].Zeroed);
  EXPECT_FALSE (Freed[1].Zeroed);
  // Seven characters and the terminator make 16 bytes; subtracting 2 searches for the 14 bytes of
  // text, which only the buffer freed without clearing still holds.
  EXPECT_EQ (HostDxe ().Core ().FreedContaining (Secret, sizeof (Secret) - 2), 1u);
}

TEST_F (DxeMemoryTest, PoolRulesAndOverrunDetection)
{
  VOID  *Buffer = nullptr;
  // Neither type can be handed out as pool: conventional memory means free memory, and
  // EfiMaxMemoryType is the end marker of the enumeration.
  EXPECT_EQ (Bs->AllocatePool (EfiConventionalMemory, 8, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Bs->AllocatePool (EfiMaxMemoryType, 8, &Buffer), EFI_INVALID_PARAMETER);
  ASSERT_EQ (Bs->AllocatePool (EfiBootServicesData, 8, &Buffer), EFI_SUCCESS);
  EXPECT_NE (((uint8_t *)Buffer)[0], 0);       // fresh pool is not zeroed
  EXPECT_EQ (Bs->FreePool (nullptr), EFI_INVALID_PARAMETER);
  ((uint8_t *)Buffer)[8] = 0;                  // one byte past the end
  // The stray write goes unnoticed when it happens; the guard bytes behind the 8-byte buffer are
  // checked when it is freed.
  EXPECT_THROW (Bs->FreePool (Buffer), CoreFault);
}

// The CoreFault text of Body, "" when it returned.
template <class BODY>
std::string
FaultOf (BODY Body)
{
  // Catches CoreFault alone; any other exception passes through and fails the test.
  try {
    Body ();
  } catch (const CoreFault &Fault) {
    return Fault.what ();
  }
  return "";
}

// Label becomes part of the test's name, so it must be unique and made of letters and digits.
// Misuse is a plain function pointer, so its lambdas cannot capture and get Bs as an argument.
// Fault is a piece of the expected text, not all of it.
struct MISUSE_CASE { const char *Label; void (*Misuse) (EFI_BOOT_SERVICES *Bs); const char *Fault; };

const MISUSE_CASE  mMisuseCases[] = {
  { "DoubleFree", [] (EFI_BOOT_SERVICES *Bs) {
      VOID  *Buffer;
      Bs->AllocatePool (EfiBootServicesData, 32, &Buffer);
      Bs->FreePool (Buffer);
      Bs->FreePool (Buffer);
    }, "FreePool of a buffer already freed" },
  { "UnknownPointer", [] (EFI_BOOT_SERVICES *Bs) {
      static int  NotPool;
      Bs->FreePool (&NotPool);
    }, "which AllocatePool never returned" },
  { "InteriorPointer", [] (EFI_BOOT_SERVICES *Bs) {
      VOID  *Buffer;
      Bs->AllocatePool (EfiBootServicesData, 32, &Buffer);
      // Inside a live buffer and correctly aligned, yet not the address AllocatePool returned, so
      // it is reported like an unknown pointer.
      Bs->FreePool ((uint8_t *)Buffer + 8);
    }, "which AllocatePool never returned" },
  { "PagesToFreePool", [] (EFI_BOOT_SERVICES *Bs) {
      EFI_PHYSICAL_ADDRESS  Pages;
      Bs->AllocatePages (AllocateAnyPages, EfiBootServicesData, 1, &Pages);
      Bs->FreePool ((VOID *)(uintptr_t)Pages);
    }, "FreePool of memory from AllocatePages" },
  { "WriteAfterFreeSeenByTheNextAllocation", [] (EFI_BOOT_SERVICES *Bs) {
      VOID  *Buffer, *Next;
      Bs->AllocatePool (EfiBootServicesData, 32, &Buffer);
      Bs->FreePool (Buffer);
      ((uint8_t *)Buffer)[31] = 0;
      // This allocation does the detecting, not the write before it. Index 31 is the last byte of
      // the buffer and appears as 0x1f in the message.
      Bs->AllocatePool (EfiBootServicesData, 32, &Next);
    }, "pool written after FreePool: byte 0x1f of a 32-byte buffer" },
};

// Takes the fresh core and Bs from the first base and GetParam from the second.
class DxePoolMisuseTest : public DxeMemoryTest, public ::testing::WithParamInterface<MISUSE_CASE> {};

TEST_P (DxePoolMisuseTest, Faults)
{
  std::string  Fault = FaultOf ([this] () { GetParam ().Misuse (Bs); });
  EXPECT_NE (Fault.find (GetParam ().Fault), std::string::npos) << Fault;
}

INSTANTIATE_TEST_SUITE_P (Misuse, DxePoolMisuseTest, ::testing::ValuesIn (mMisuseCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

TEST_F (DxeMemoryTest, WriteAfterFreeOfAnOldBufferIsReportedAtTheEndOfThePost)
{
  VOID  *Old = nullptr;
  PostOutcome  Outcome = HostDxe ().RunPost ([&] () {
    Bs->AllocatePool (EfiBootServicesData, 64, &Old);
    Bs->FreePool (Old);
    // Enough later traffic that the allocations' own checks have moved past it.
    for (int Index = 0; Index < 16; Index++) {
      VOID  *Buffer;
      Bs->AllocatePool (EfiBootServicesData, 16, &Buffer);
      Bs->FreePool (Buffer);
    }
    ((uint8_t *)Old)[0] = 0x11;
  });
  // No allocation or free follows the last write, so the check at the end of the POST has to find
  // it. RunPost returns the fault as text instead of letting it throw.
  EXPECT_NE (Outcome.Fault.find ("pool written after FreePool: byte 0x0 of a 64-byte buffer"), std::string::npos)
    << Outcome.Fault;
}

TEST_F (DxeMemoryTest, FreedAddressesAreNotReusedAndPoolIsEightByteAlignedOnly)
{
  std::set<uintptr_t>  Seen;
  // Becomes true once an address is a multiple of 8 but not of 16, such as one ending in 8. One
  // among the 64 is enough.
  bool                 Only8 = false;
  for (int Index = 0; Index < 64; Index++) {
    VOID  *Buffer = nullptr;
    ASSERT_EQ (Bs->AllocatePool (EfiBootServicesData, 24, &Buffer), EFI_SUCCESS);
    // Each buffer is freed before the next is allocated, which would invite an ordinary allocator
    // to reuse the address; insert reports false for an address already seen.
    EXPECT_TRUE (Seen.insert ((uintptr_t)Buffer).second) << "address handed out twice in one POST";
    EXPECT_EQ ((uintptr_t)Buffer % 8, 0u);
    Only8 = Only8 || ((uintptr_t)Buffer % 16 != 0);
    Bs->FreePool (Buffer);
  }
  EXPECT_TRUE (Only8) << "pool gives more alignment than the 8 bytes code may rely on";
  // Freed pages keep their address too.
  EFI_PHYSICAL_ADDRESS  First = 0, Second = 0;
  ASSERT_EQ (Bs->AllocatePages (AllocateAnyPages, EfiBootServicesData, 1, &First), EFI_SUCCESS);
  ASSERT_EQ (Bs->FreePages (First, 1), EFI_SUCCESS);
  ASSERT_EQ (Bs->AllocatePages (AllocateAnyPages, EfiBootServicesData, 1, &Second), EFI_SUCCESS);
  EXPECT_NE (First, Second);
}

VOID EFIAPI
AllocatingExitNotify (IN EFI_EVENT Event, IN VOID *Context)
{
  VOID  *Buffer = nullptr;
  HostDxe ().Core ().BootServices ()->AllocatePool (EfiBootServicesData, 16, &Buffer);
}

// Context is the pool buffer the test passes to CreateEvent, so the pointer itself is valid and
// the fault comes from the moment of the call.
VOID EFIAPI
FreeingExitNotify (IN EFI_EVENT Event, IN VOID *Context)
{
  HostDxe ().Core ().BootServices ()->FreePool (Context);
}

TEST_F (DxeMemoryTest, ExitBootServicesNotifyThatAllocatesOrFreesFaults)
{
  for (EFI_EVENT_NOTIFY Notify : { AllocatingExitNotify, FreeingExitNotify }) {
    // Each notify needs its own core, because the previous round stopped in the middle of
    // ExitBootServices; Bs is fetched again for the same reason.
    HostPlatformReset ();
    Bs = HostDxe ().Core ().BootServices ();
    VOID       *Buffer = nullptr;
    EFI_EVENT  Event   = nullptr;
    // Allocated before the map is read: a pool allocation after GetMemoryMap could change the map
    // and make Key stale.
    Bs->AllocatePool (EfiBootServicesData, 16, &Buffer);
    ASSERT_EQ (Bs->CreateEvent (EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, Notify, Buffer, &Event), EFI_SUCCESS);
    UINTN   Size = 0, Key = 0, DescriptorSize = 0;
    UINT32  Version = 0;
    // With a size of 0 this call just reports the size needed.
    Bs->GetMemoryMap (&Size, nullptr, &Key, &DescriptorSize, &Version);
    // The vector lives on the host's heap, not in simulated pool, so making room for the map does
    // not alter it.
    std::vector<uint8_t>  Map (Size);
    ASSERT_EQ (Bs->GetMemoryMap (&Size, (EFI_MEMORY_DESCRIPTOR *)Map.data (), &Key, &DescriptorSize, &Version), EFI_SUCCESS);
    std::string  Fault = FaultOf ([&] () { Bs->ExitBootServices (HostDxe ().Core ().CoreImageHandle (), Key); });
    EXPECT_NE (Fault.find ("called from an ExitBootServices notify"), std::string::npos) << Fault;
  }
}

TEST_F (DxeMemoryTest, CalculateCrc32MatchesTheStandardCheckValue)
{
  UINT32  Crc = 0;
  ASSERT_EQ (Bs->CalculateCrc32 ("123456789", 9, &Crc), EFI_SUCCESS);
  EXPECT_EQ (Crc, 0xCBF43926u);
  EXPECT_EQ (Bs->CalculateCrc32 ("1", 0, &Crc), EFI_INVALID_PARAMETER);
  EFI_SYSTEM_TABLE  *St = HostDxe ().Core ().SystemTable ();
  UINT32            Stored = St->Hdr.CRC32;
  // The header's CRC is computed with its own field as zero, so the field is cleared for the
  // calculation and put back before the comparison.
  St->Hdr.CRC32 = 0;
  Bs->CalculateCrc32 (St, St->Hdr.HeaderSize, &Crc);
  St->Hdr.CRC32 = Stored;
  EXPECT_EQ (Crc, Stored);
}

TEST_F (DxeMemoryTest, ConfigurationTablesCarryTheAccessTableAndChange)
{
  constexpr EFI_GUID  Guid = { 0x12345678, 0x1, 0x2, { 1, 2, 3, 4, 5, 6, 7, 8 } };
  EFI_SYSTEM_TABLE    *St  = HostDxe ().Core ().SystemTable ();
  int                 Table1 = 1, Table2 = 2;
  UINTN               Before = St->NumberOfTableEntries;
  ASSERT_GE (Before, 1u);
  EXPECT_TRUE (GuidEqual (St->ConfigurationTable[0].VendorGuid, gQzHostAccessTableGuid));

  EXPECT_EQ (Bs->InstallConfigurationTable (&Guid, nullptr), EFI_NOT_FOUND);
  Bs->InstallConfigurationTable (&Guid, &Table1);
  // The same GUID again replaces the pointer in the existing entry, so the count grows by 1 and
  // not by 2.
  Bs->InstallConfigurationTable (&Guid, &Table2);
  ASSERT_EQ (St->NumberOfTableEntries, Before + 1);
  EXPECT_EQ (St->ConfigurationTable[Before].VendorTable, &Table2);
  // A null table removes the entry; for a GUID that is not installed, as above, the same call
  // gives EFI_NOT_FOUND.
  Bs->InstallConfigurationTable (&Guid, nullptr);
  EXPECT_EQ (St->NumberOfTableEntries, Before);
}

}  // namespace
