/** @file  Pool and pages of the simulated core: faults, the freed-buffer record, guard bytes,
           CRC32 and the configuration table. **/
#include <gtest/gtest.h>

#include "HostDxe.h"
#include <HwAccess.h>

#include <cstring>

using namespace QzHost;

namespace {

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
  HostDxe ().Core ().FailAllocation (2);
  EXPECT_EQ (Bs->AllocatePool (EfiBootServicesData, 16, &Buffers[0]), EFI_SUCCESS);
  EXPECT_EQ (Bs->AllocatePool (EfiBootServicesData, 16, &Buffers[1]), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Buffers[1], nullptr);
  EXPECT_EQ (Bs->AllocatePool (EfiBootServicesData, 16, &Buffers[2]), EFI_SUCCESS);

  HostDxe ().Core ().FailAllocationsFrom (1);
  EFI_PHYSICAL_ADDRESS  Pages = 0;
  EXPECT_EQ (Bs->AllocatePages (AllocateAnyPages, EfiBootServicesData, 1, &Pages), EFI_OUT_OF_RESOURCES);
  UINTN       Count;
  EFI_HANDLE  *Handles;
  EXPECT_EQ (Bs->LocateHandleBuffer (AllHandles, nullptr, nullptr, &Count, &Handles), EFI_OUT_OF_RESOURCES);
  HostDxe ().Core ().ClearAllocationFaults ();
  EXPECT_EQ (Bs->AllocatePages (AllocateAnyPages, EfiBootServicesData, 1, &Pages), EFI_SUCCESS);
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
  Bs->FreePool (Cleared);
  Bs->FreePool (Kept);

  const auto  &Freed = HostDxe ().Core ().FreedBuffers ();
  ASSERT_EQ (Freed.size (), 2u);
  EXPECT_TRUE (Freed[0].Zeroed);
  EXPECT_FALSE (Freed[1].Zeroed);
  EXPECT_EQ (HostDxe ().Core ().FreedContaining (Secret, sizeof (Secret) - 2), 1u);
}

TEST_F (DxeMemoryTest, PoolRulesAndOverrunDetection)
{
  VOID  *Buffer = nullptr;
  EXPECT_EQ (Bs->AllocatePool (EfiConventionalMemory, 8, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Bs->AllocatePool (EfiMaxMemoryType, 8, &Buffer), EFI_INVALID_PARAMETER);
  ASSERT_EQ (Bs->AllocatePool (EfiBootServicesData, 8, &Buffer), EFI_SUCCESS);
  EXPECT_NE (((uint8_t *)Buffer)[0], 0);       // fresh pool is not zeroed
  int  NotPool;
  EXPECT_EQ (Bs->FreePool (&NotPool), EFI_INVALID_PARAMETER);
  ((uint8_t *)Buffer)[8] = 0;                  // one byte past the end
  EXPECT_THROW (Bs->FreePool (Buffer), CoreFault);
}

TEST_F (DxeMemoryTest, CalculateCrc32MatchesTheStandardCheckValue)
{
  UINT32  Crc = 0;
  ASSERT_EQ (Bs->CalculateCrc32 ("123456789", 9, &Crc), EFI_SUCCESS);
  EXPECT_EQ (Crc, 0xCBF43926u);
  EXPECT_EQ (Bs->CalculateCrc32 ("1", 0, &Crc), EFI_INVALID_PARAMETER);
  EFI_SYSTEM_TABLE  *St = HostDxe ().Core ().SystemTable ();
  UINT32            Stored = St->Hdr.CRC32;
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
  Bs->InstallConfigurationTable (&Guid, &Table2);
  ASSERT_EQ (St->NumberOfTableEntries, Before + 1);
  EXPECT_EQ (St->ConfigurationTable[Before].VendorTable, &Table2);
  Bs->InstallConfigurationTable (&Guid, nullptr);
  EXPECT_EQ (St->NumberOfTableEntries, Before);
}

}  // namespace
