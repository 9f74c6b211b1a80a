/** @file  SMM communication buffers over a region table built by the test: allocation, the marks
           in the shared table, the send, and the release of this driver's regions only.

           The simulation's own SMM communication is switched off: each test builds the table it
           needs. The library caches the protocol once found (a real image starts fresh at every
           POST), so the test without it comes first and every later test installs one static stub. **/
#include "BootOptionsFixture.h"
#include <HostServices.h>
#include <SmmRegion.h>
#include <Guid/PiSmmCommunicationRegionTable.h>
#include <cstdlib>

using namespace BootOptionsTest;

namespace {

// Unit of NumberOfPages, and also the alignment and guard length of the backing memory. In a
// one-page region, offset kPage is therefore the first guard byte.
constexpr UINTN  kPage = 4096;

// One descriptor as a test writes it. Type 7 with a zero Attribute is free, and type 7 with a mark
// is sent and awaiting release. Type 0 is not available, whatever its Attribute. A mark holds the
// requested size in its upper 32 bits and 1 in the low bits: 100 bytes give (100 << 32) | 1.
struct REGION {
  UINT32  Type;
  UINT64  Pages;
  UINT64  Attribute;
};

// A region table in host memory: the header, entries of Stride bytes, and page-aligned backing
// memory for each region followed by one guard page of 0xEE.
class RegionTable {
 public:
  // Each entry is copied as a whole descriptor at 16 + Index * Stride. With a 32-byte stride the
  // next entry overwrites the previous one's Attribute, which starts at offset 32.
  RegionTable (std::initializer_list<REGION> Regions, UINT32 Stride = sizeof (EFI_MEMORY_DESCRIPTOR))
    : mStride (Stride), mCount (Regions.size ())
  {
    // Room for a whole descriptor after the last entry, so a narrow stride can still be built.
    mTable.assign (16 + mCount * Stride + sizeof (EFI_MEMORY_DESCRIPTOR), 0);
    std::memcpy (&mTable[0], &kVersion, 4);
    UINT32  Count = (UINT32)mCount;
    std::memcpy (&mTable[4], &Count, 4);
    std::memcpy (&mTable[8], &Stride, 4);
    size_t  Index = 0;
    for (const REGION &Region : Regions) {
      // The extra page is the guard. Counting in whole pages also keeps the size a multiple of the
      // alignment, as aligned_alloc requires.
      size_t  Bytes = (Region.Pages + 1) * kPage;
      auto    *Memory = (uint8_t *)std::aligned_alloc (kPage, Bytes);
      // A non-zero fill makes both the library's zeroing and any write past a region's end
      // visible.
      std::memset (Memory, 0xEE, Bytes);
      mMemory.push_back (Memory);
      EFI_MEMORY_DESCRIPTOR  Entry = {};
      Entry.Type          = Region.Type;
      Entry.PhysicalStart = (UINT64)(uintptr_t)Memory;
      Entry.NumberOfPages = Region.Pages;
      Entry.Attribute     = Region.Attribute;
      std::memcpy (&mTable[16 + Index * Stride], &Entry, sizeof (Entry));
      Index++;
    }
  }
  // The table owns the raw blocks, so it must not be copied: both copies would free them.
  ~RegionTable ()
  {
    for (uint8_t *Memory : mMemory) {
      std::free (Memory);
    }
  }
  // Installs the address of mTable's storage, so marks made by the library show up in Entry ().
  // Keep the object in scope while the library works on the table.
  void Publish () { ASSERT_EQ (gBS->InstallConfigurationTable (&gEdkiiPiSmmCommunicationRegionTableGuid, mTable.data ()), EFI_SUCCESS); }
  // Returns a snapshot; call it again after each library call to see new marks.
  EFI_MEMORY_DESCRIPTOR Entry (size_t Index) const
  {
    EFI_MEMORY_DESCRIPTOR  Entry;
    std::memcpy (&Entry, &mTable[16 + Index * mStride], sizeof (Entry));
    return Entry;
  }
  // Offset 32 is Attribute: 4 bytes of Type, 4 of padding, two 8-byte addresses and the 8-byte
  // page count come before it.
  void SetAttribute (size_t Index, UINT64 Attribute) { std::memcpy (&mTable[16 + Index * mStride + 32], &Attribute, 8); }
  uint8_t *Memory (size_t Index) const { return mMemory[Index]; }
  // Index of the region whose memory starts at Buffer, or -1.
  int IndexOf (const void *Buffer) const
  {
    for (size_t Index = 0; Index < mMemory.size (); Index++) {
      if (mMemory[Index] == Buffer) {
        return (int)Index;
      }
    }
    return -1;
  }

 private:
  static constexpr UINT32  kVersion = 1;
  UINT32                mStride;
  size_t                mCount;
  std::vector<uint8_t>  mTable;
  std::vector<uint8_t *> mMemory;
};

// The stub SMM communication protocol: records what was sent.
int    mCommunicateCalls;
Bytes  mSent;

// Copies the message at the moment of sending, so the record doesn't depend on what later happens
// to the region.
EFI_STATUS EFIAPI StubCommunicate (CONST EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize)
{
  mCommunicateCalls++;
  mSent.assign ((uint8_t *)CommBuffer, (uint8_t *)CommBuffer + *CommSize);
  return EFI_DEVICE_ERROR;     // the transport status never reaches the sender
}

// Needs static lifetime, because a pointer cached in one test is still used by the next ones.
EFI_SMM_COMMUNICATION_PROTOCOL  mStubSmmCommunication = { StubCommunicate };

// The library's list of its own regions and its cached protocol outlive a single test, while the
// tables are local to each test. SetUp therefore clears the region list and the stub's records.
class SmmRegionTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    StartPost ([] { QzHost::HostSmm ().SetAbsent (true); });
    SmmRegionReleaseAll ();      // forget regions of an earlier test's table
    mCommunicateCalls = 0;
    mSent.clear ();
  }
  void InstallSmmCommunication ()
  {
    EFI_HANDLE  Handle = nullptr;
    ASSERT_EQ (Core ().InstallProtocol (&Handle, gEfiSmmCommunicationProtocolGuid, &mStubSmmCommunication), EFI_SUCCESS);
  }
};

// Depends on running before any test that installs the stub; in shuffled order the cached protocol
// would make the lookup succeed.
TEST_F (SmmRegionTest, WithoutProtocolCommunicateFailsButStillMarksSent)
{
  RegionTable  Table ({ { 7, 1, 0 }, { 7, 1, 0 } });
  VOID         *Buffer = nullptr;
  UINTN        Size    = 8;
  EFI_SMM_COMMUNICATION_PROTOCOL  *Protocol = nullptr;

  Table.Publish ();
  EXPECT_EQ (LocateSmmCommunication (&Protocol), EFI_NOT_FOUND);
  ASSERT_EQ (SmmRegionAllocate (&Buffer, 8), EFI_SUCCESS);
  EXPECT_EQ (SmmRegionCommunicate (Buffer, &Size), EFI_NOT_FOUND);
  EXPECT_EQ (Table.Entry (1).Type, 7u) << "marked sent even without the protocol";
  SmmRegionReleaseAll ();
  EXPECT_EQ (Table.Entry (1).Attribute, 0u);

  // The earlier failed lookup must not have been remembered: once the protocol is installed, the
  // same call finds it.
  InstallSmmCommunication ();
  ASSERT_EQ (LocateSmmCommunication (&Protocol), EFI_SUCCESS);
  EXPECT_EQ (Protocol, &mStubSmmCommunication);
  EXPECT_EQ (LocateSmmCommunication (nullptr), EFI_INVALID_PARAMETER);
}

TEST_F (SmmRegionTest, AllocationTakesTheFirstFittingFreeRegionFromEntryOne)
{
  RegionTable  Table ({
    { 7, 4, 0 },                       // 0: free and large, never used
    { 7, 1, 0 },                       // 1: free, one page
    { 7, 2, (8ULL << 32) | 1 },        // 2: another driver's sent region, not free
    { 7, 2, 0 },                       // 3: free, two pages
    { 0, 1, (16ULL << 32) | 1 },       // 4: another driver's region in use
    { 7, 1, 0 },                       // 5: free, one page
  });
  // 4097 bytes need two pages, so entry 1 is too small, entry 2 is marked, and entry 3 fits. 100
  // bytes then take entry 1. The next byte passes over entries 2 to 4 and takes entry 5. The last
  // request fails although entry 0 still has four free pages.
  struct { UINTN Size; int Entry; } Steps[] = { { 4097, 3 }, { 100, 1 }, { 1, 5 }, { 1, -1 } };
  VOID  *Buffers[4] = {};

  Table.Publish ();
  for (size_t Step = 0; Step < 4; Step++) {
    EFI_STATUS  Status = SmmRegionAllocate (&Buffers[Step], Steps[Step].Size);
    if (Steps[Step].Entry < 0) {
      EXPECT_EQ (Status, EFI_OUT_OF_RESOURCES) << "step " << Step;
      continue;
    }
    ASSERT_EQ (Status, EFI_SUCCESS) << "step " << Step;
    ASSERT_EQ (Table.IndexOf (Buffers[Step]), Steps[Step].Entry) << "step " << Step;
    EFI_MEMORY_DESCRIPTOR  Entry = Table.Entry (Steps[Step].Entry);
    EXPECT_EQ (Entry.Type, 0u);
    EXPECT_EQ (Entry.Attribute, ((UINT64)Steps[Step].Size << 32) | 1);
    EXPECT_TRUE (std::all_of ((uint8_t *)Buffers[Step], (uint8_t *)Buffers[Step] + Steps[Step].Size, [] (uint8_t B) { return B == 0; }));
    EXPECT_EQ (((uint8_t *)Buffers[Step])[Steps[Step].Size], 0xEE) << "only Size bytes are zeroed";
  }
  EXPECT_EQ (Table.Entry (0).Type, 7u);
  EXPECT_EQ (Table.Entry (0).Attribute, 0u);
}

TEST_F (SmmRegionTest, SendAndReleaseFreeOnlyThisDriversRegions)
{
  // Entries 3 and 4 carry marks of the same form as this driver's own. The table alone can't tell
  // the owners apart, so the library has to remember which regions it took.
  RegionTable  Table ({ { 7, 1, 0 }, { 7, 1, 0 }, { 7, 1, 0 }, { 7, 1, (32ULL << 32) | 1 }, { 0, 1, (32ULL << 32) | 1 } });
  VOID         *Message = nullptr;
  VOID         *Payload = nullptr;
  const char   Data[]   = "payload";
  UINTN        Size     = 24;

  Table.Publish ();
  InstallSmmCommunication ();
  ASSERT_EQ (SmmRegionAllocateCopy (&Payload, sizeof (Data), Data), EFI_SUCCESS);
  ASSERT_EQ (SmmRegionAllocate (&Message, Size), EFI_SUCCESS);
  EXPECT_NE (Table.IndexOf (Payload), Table.IndexOf (Message));
  EXPECT_EQ (std::memcmp (Payload, Data, sizeof (Data)), 0);
  std::memcpy (Message, "message-with-24-bytes...", 24);

  // One send marks each region this driver holds, not just the message: the payload in entry 1
  // becomes type 7 too.
  EXPECT_EQ (SmmRegionCommunicate (Message, &Size), EFI_SUCCESS) << "the transport's failure is not this result";
  EXPECT_EQ (mCommunicateCalls, 1);
  EXPECT_EQ (mSent, Bytes ((uint8_t *)Message, (uint8_t *)Message + 24));
  for (int Own : { 1, 2 }) {
    EXPECT_EQ (Table.Entry (Own).Type, 7u);
    EXPECT_NE (Table.Entry (Own).Attribute, 0u) << "sent, awaiting release";
  }
  EXPECT_EQ (Table.Entry (4).Type, 0u) << "another driver's region in use stays in use";

  // Release clears the mark, and type 7 with a zero Attribute makes the region free for the next
  // allocation.
  SmmRegionReleaseAll ();
  for (int Own : { 1, 2 }) {
    EXPECT_EQ (Table.Entry (Own).Type, 7u);
    EXPECT_EQ (Table.Entry (Own).Attribute, 0u);
  }
  EXPECT_TRUE (std::all_of ((uint8_t *)Message, (uint8_t *)Message + 24, [] (uint8_t B) { return B == 0; })) << "wiped";
  EXPECT_EQ (Table.Entry (3).Attribute, (32ULL << 32) | 1) << "another driver's sent region keeps its mark";
  EXPECT_EQ (Table.Entry (4).Attribute, (32ULL << 32) | 1);
  EXPECT_EQ (Table.Memory (3)[0], 0xEE) << "and its bytes";

  VOID  *Again[2] = {};
  ASSERT_EQ (SmmRegionAllocate (&Again[0], 8), EFI_SUCCESS);
  ASSERT_EQ (SmmRegionAllocate (&Again[1], 8), EFI_SUCCESS);
  EXPECT_EQ (Table.IndexOf (Again[0]), 1) << "both regions are free again";
  EXPECT_EQ (Table.IndexOf (Again[1]), 2);
  SmmRegionReleaseAll ();
}

TEST_F (SmmRegionTest, RegionNeverSentIsNotHandedOutAgain)
{
  RegionTable  Table ({ { 7, 1, 0 }, { 7, 1, 0 }, { 7, 1, 0 } });
  VOID         *First = nullptr;
  VOID         *Second = nullptr;

  Table.Publish ();
  ASSERT_EQ (SmmRegionAllocate (&First, 16), EFI_SUCCESS);
  // Only the send puts type 7 back. Released without one, the region loses its mark but stays type
  // 0, so the next allocation passes over entry 1 and takes entry 2.
  SmmRegionReleaseAll ();
  EXPECT_EQ (Table.Entry (1).Type, 0u);
  EXPECT_EQ (Table.Entry (1).Attribute, 0u);
  ASSERT_EQ (SmmRegionAllocate (&Second, 16), EFI_SUCCESS);
  EXPECT_EQ (Table.IndexOf (Second), 2);

  UINTN  Size = 16;
  InstallSmmCommunication ();
  EXPECT_EQ (SmmRegionCommunicate (Second, &Size), EFI_SUCCESS);
  EXPECT_EQ (Table.Entry (1).Type, 0u) << "a released region is no longer this driver's to free";
  SmmRegionReleaseAll ();
}

TEST_F (SmmRegionTest, ReleaseWipesAtMostTheRegionsOwnPages)
{
  RegionTable  Table ({ { 7, 1, 0 }, { 7, 1, 0 } });
  VOID         *Buffer = nullptr;
  UINTN        Size    = 64;

  Table.Publish ();
  InstallSmmCommunication ();
  ASSERT_EQ (SmmRegionAllocate (&Buffer, 64), EFI_SUCCESS);
  std::memset (Buffer, 0x77, kPage);
  // 0x10000 bytes are 16 pages, but the region has one. The wipe must stop at 4096 bytes, or it
  // would run into the guard page.
  Table.SetAttribute (1, (0x10000ULL << 32) | 1);     // a mark that claims more than the region holds
  EXPECT_EQ (SmmRegionCommunicate (Buffer, &Size), EFI_SUCCESS);
  SmmRegionReleaseAll ();
  EXPECT_TRUE (std::all_of ((uint8_t *)Buffer, (uint8_t *)Buffer + kPage, [] (uint8_t B) { return B == 0; }));
  EXPECT_EQ (((uint8_t *)Buffer)[kPage], 0xEE) << "the page after the region is untouched";
}

TEST_F (SmmRegionTest, TableWalkedByItsDescriptorSize)
{
  // Entries start at 16, 64 and 112. A walk in steps of 40 would read zeros as the Type at 56 and
  // 96 and miss the free entry 2.
  RegionTable  Wide ({ { 7, 1, 0 }, { 0, 1, 0 }, { 7, 1, 0 } }, 48);
  VOID         *Buffer = nullptr;

  Wide.Publish ();
  ASSERT_EQ (SmmRegionAllocate (&Buffer, 8), EFI_SUCCESS);
  EXPECT_EQ (Wide.IndexOf (Buffer), 2);
  EXPECT_EQ (Wide.Entry (2).Type, 0u);
  // Release while Wide is still the published table; installing Narrow under the same GUID
  // replaces it.
  SmmRegionReleaseAll ();

  // Entry 1 would look free by its fields, so the refusal comes from the 32-byte stride, which
  // ends before Attribute.
  RegionTable  Narrow ({ { 7, 1, 0 }, { 7, 1, 0 } }, 32);
  Narrow.Publish ();
  EXPECT_EQ (SmmRegionAllocate (&Buffer, 8), EFI_OUT_OF_RESOURCES) << "descriptors too small to hold the fields";
}

TEST_F (SmmRegionTest, ArgumentsAndMissingTable)
{
  VOID   *Buffer = nullptr;
  UINTN  Size    = 4;

  // The calls without a table must come before Publish.
  EXPECT_EQ (SmmRegionAllocate (&Buffer, 8), EFI_OUT_OF_RESOURCES) << "no table";
  EXPECT_EQ (SmmRegionAllocateCopy (nullptr, 8, &Size), EFI_INVALID_PARAMETER);
  SmmRegionReleaseAll ();
  EXPECT_EQ (SmmRegionCommunicate (&Size, nullptr), EFI_INVALID_PARAMETER);

  RegionTable  Table ({ { 7, 1, 0 }, { 7, 1, 0 } });
  Table.Publish ();
  EXPECT_EQ (SmmRegionAllocate (&Buffer, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ (SmmRegionAllocate (nullptr, 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ (SmmRegionAllocate (&Buffer, 4097), EFI_OUT_OF_RESOURCES) << "no region of two pages";
  // Refused requests leave no mark behind.
  EXPECT_EQ (Table.Entry (1).Attribute, 0u);
}

}  // namespace
