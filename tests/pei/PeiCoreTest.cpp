/** @file  The simulated PEI foundation: PPI database order and instances, NOTIFY_CALLBACK at
           install and at registration, NOTIFY_DISPATCH deferral, HOB creation and walking, pool
           and pages, the services pointer below the IDT, and the recorded services. **/
#include <gtest/gtest.h>

#include <PeiCore.h>
#include <HostMachine.h>
#include <Ppi/Reset2.h>

#include <cstring>
#include <string>
#include <vector>

using namespace QzHost;

namespace {

// Drives a PeiCore through its PEI services table and compares the results with what the core
// recorded. The PeiCoreTest fixture builds a new core for each test and makes the PPI and notify
// descriptors. Notifies registered through it all use RecordNotify, which appends one text line to
// mCalls, so a test can check which notify ran, with which interface, in what order and whether
// inside an install. That state is global and shared, so SetUp must reset it before a test starts.
constexpr EFI_GUID  mGuidA = { 0x11111111, 0x2222, 0x3333, { 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55 } };
constexpr EFI_GUID  mGuidB = { 0xAAAAAAAA, 0xBBBB, 0xCCCC, { 0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE } };

// What the notifies saw, in order: "<tag>:<interface value>".
std::vector<std::string>  mCalls;
// Set while InstallPpi runs, so a notify can tell whether it ran inside it.
bool                      mInsideInstall = false;

// The values differ so that a recorded line identifies the interface: index 1 shows up as 11.
int  mInterfaces[4] = { 10, 11, 12, 13 };

// Names of the notify descriptors, by address; "!" marks a call made inside InstallPpi.
std::vector<std::pair<EFI_PEI_NOTIFY_DESCRIPTOR *, std::string>>  mTags;

// Finds the name by descriptor address and reads the interface as an int, so it suits only PPIs
// that point into mInterfaces. Descriptor "cb" with &mInterfaces[1] gives "cb:11!" inside Install
// and "cb:11" elsewhere; an unknown descriptor gives "?".
std::string Tag (EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, VOID *Ppi)
{
  std::string  Name = "?";
  for (auto &[Key, Value] : mTags) {
    if (Key == Descriptor) {
      Name = Value;
    }
  }
  return Name + ":" + (Ppi ? std::to_string (*(int *)Ppi) : std::string ("null")) + (mInsideInstall ? "!" : "");
}

EFI_STATUS EFIAPI
RecordNotify (EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, VOID *Ppi)
{
  mCalls.push_back (Tag (Descriptor, Ppi));
  return EFI_SUCCESS;
}

// Owns the core and the descriptors handed to it. Ppi and Notify only build descriptors; a test
// must still pass them to the services.
class PeiCoreTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostMachine ().Clear ();
    mCalls.clear ();
    // Tags are keyed by address, and a new descriptor could reuse the address of one freed with an
    // earlier test.
    mTags.clear ();
    mInsideInstall = false;
    Core = std::make_unique<PeiCore> ();
    Services = Core->Services ();
  }
  void TearDown () override
  {
    // Drops the core while the descriptors still exist. Members are destroyed in reverse order of
    // declaration, so without this the stores would go before Core.
    Core.reset ();
    HostMachine ().Clear ();
  }

  // The default flags make the descriptor a complete one-entry list. It is allocated on its own,
  // so its address stays valid when PpiStore grows. Guid is kept by address and must outlive the
  // descriptor, so pass a global, not a temporary.
  EFI_PEI_PPI_DESCRIPTOR *Ppi (const EFI_GUID &Guid, int Index, UINTN Flags = EFI_PEI_PPI_DESCRIPTOR_PPI |
                                                                               EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST)
  {
    auto  Descriptor = std::make_unique<EFI_PEI_PPI_DESCRIPTOR> ();
    Descriptor->Flags = Flags;
    Descriptor->Guid  = &Guid;
    Descriptor->Ppi   = &mInterfaces[Index];
    PpiStore.push_back (std::move (Descriptor));
    return PpiStore.back ().get ();
  }
  // Type chooses between NOTIFY_CALLBACK and NOTIFY_DISPATCH. The name goes into mTags here,
  // before registration, because a callback may run during NotifyPpi itself.
  EFI_PEI_NOTIFY_DESCRIPTOR *Notify (const EFI_GUID &Guid, UINTN Type, const char *Name)
  {
    auto  Descriptor = std::make_unique<EFI_PEI_NOTIFY_DESCRIPTOR> ();
    Descriptor->Flags  = Type | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
    Descriptor->Guid   = &Guid;
    Descriptor->Notify = RecordNotify;
    mTags.push_back ({ Descriptor.get (), Name });
    NotifyStore.push_back (std::move (Descriptor));
    return NotifyStore.back ().get ();
  }
  EFI_STATUS Install (EFI_PEI_PPI_DESCRIPTOR *Descriptor)
  {
    // The flag is up only during the service call, so a notify run from NotifyPpi or Dispatch is
    // recorded without "!".
    mInsideInstall = true;
    EFI_STATUS  Status = (*Services)->InstallPpi (Services, Descriptor);
    mInsideInstall = false;
    return Status;
  }

  std::unique_ptr<PeiCore>                                Core;
  CONST EFI_PEI_SERVICES                                  **Services = nullptr;
  std::vector<std::unique_ptr<EFI_PEI_PPI_DESCRIPTOR>>    PpiStore;
  std::vector<std::unique_ptr<EFI_PEI_NOTIFY_DESCRIPTOR>> NotifyStore;
};

TEST_F (PeiCoreTest, CallbackRunsInsideTheInstallThatSatisfiesIt)
{
  ASSERT_EQ ((*Services)->NotifyPpi (Services, Notify (mGuidA, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, "cb")),
             EFI_SUCCESS);
  EXPECT_TRUE (mCalls.empty ());
  // A PPI with another GUID must not trigger the callback.
  ASSERT_EQ (Install (Ppi (mGuidB, 0)), EFI_SUCCESS);
  EXPECT_TRUE (mCalls.empty ());
  ASSERT_EQ (Install (Ppi (mGuidA, 1)), EFI_SUCCESS);
  // The "!" proves that the callback ran before InstallPpi returned.
  EXPECT_EQ (mCalls, std::vector<std::string> ({ "cb:11!" }));
  EXPECT_EQ (Core->Dispatch (), 0u);                  // nothing is left for a dispatch point
}

TEST_F (PeiCoreTest, CallbackRunsAtOnceForEachInstalledInstance)
{
  Install (Ppi (mGuidA, 0));
  Install (Ppi (mGuidB, 1));
  Install (Ppi (mGuidA, 2));
  ASSERT_EQ ((*Services)->NotifyPpi (Services, Notify (mGuidA, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, "late")),
             EFI_SUCCESS);
  // Value 11 is missing because it belongs to mGuidB, and there is no "!" because the calls came
  // from NotifyPpi. The order is that of installation.
  EXPECT_EQ (mCalls, std::vector<std::string> ({ "late:10", "late:12" }));
  // The registration stays in force after its first calls, so a later install triggers it too,
  // this time inside InstallPpi.
  Install (Ppi (mGuidA, 3));
  EXPECT_EQ (mCalls.back (), "late:13!");
}

TEST_F (PeiCoreTest, DispatchNotifyWaitsForTheDispatchPoint)
{
  Install (Ppi (mGuidA, 0));                         // installed before the registration
  ASSERT_EQ ((*Services)->NotifyPpi (Services, Notify (mGuidA, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, "d")),
             EFI_SUCCESS);
  Install (Ppi (mGuidA, 1));                         // and after it
  EXPECT_TRUE (mCalls.empty ()) << "a dispatch notify ran outside a dispatch point";
  // Dispatch returns the number of notify calls it made: one for the PPI installed before
  // registration and one for the PPI installed after it.
  EXPECT_EQ (Core->Dispatch (), 2u);
  EXPECT_EQ (mCalls, std::vector<std::string> ({ "d:10", "d:11" }));
  EXPECT_EQ (Core->Dispatch (), 0u);                 // each PPI is delivered once
  Install (Ppi (mGuidA, 2));
  // Still the two earlier calls; the new PPI waits for the next Dispatch.
  EXPECT_EQ (mCalls.size (), 2u);
  EXPECT_EQ (Core->Dispatch (), 1u);
  EXPECT_EQ (mCalls.back (), "d:12");
}

TEST_F (PeiCoreTest, LocateFindsInstancesInInstallOrderAndReinstallKeepsThePlace)
{
  EFI_PEI_PPI_DESCRIPTOR  *First = Ppi (mGuidA, 0);
  Install (First);
  Install (Ppi (mGuidB, 1));
  Install (Ppi (mGuidA, 2));
  VOID                    *Interface  = nullptr;
  EFI_PEI_PPI_DESCRIPTOR  *Descriptor = nullptr;
  for (UINTN Instance = 0; Instance < 2; Instance++) {
    ASSERT_EQ ((*Services)->LocatePpi (Services, &mGuidA, Instance, &Descriptor, &Interface), EFI_SUCCESS);
    // Instances count only PPIs with the same GUID, so instances 0 and 1 are interfaces 0 and 2;
    // interface 1 belongs to mGuidB.
    EXPECT_EQ (Interface, &mInterfaces[Instance * 2]);
  }
  // Only two instances exist, so index 2 is past the end. The null descriptor pointer shows that
  // this output is optional.
  EXPECT_EQ ((*Services)->LocatePpi (Services, &mGuidA, 2, nullptr, &Interface), EFI_NOT_FOUND);

  // A reinstall replaces the interface in place and satisfies callbacks again.
  (*Services)->NotifyPpi (Services, Notify (mGuidA, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, "cb"));
  // Registration has just run the callback for both installed mGuidA instances; those lines are
  // dropped so that only the reinstall is seen.
  mCalls.clear ();
  ASSERT_EQ ((*Services)->ReInstallPpi (Services, First, Ppi (mGuidA, 3)), EFI_SUCCESS);
  // No "!" because ReInstallPpi is called directly, not through Install.
  EXPECT_EQ (mCalls, std::vector<std::string> ({ "cb:13" }));
  // Instance 0 is now the new interface, so the entry kept its place instead of moving behind
  // instance 1.
  ASSERT_EQ ((*Services)->LocatePpi (Services, &mGuidA, 0, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ (Interface, &mInterfaces[3]);
  // First was replaced above and is no longer in the database, so it cannot be replaced again.
  EXPECT_EQ ((*Services)->ReInstallPpi (Services, First, Ppi (mGuidA, 0)), EFI_NOT_FOUND);
}

TEST_F (PeiCoreTest, InvalidDescriptorInAListInstallsNothing)
{
  // The valid entry comes first on purpose: if entries were installed as they were read, mGuidA
  // would remain after the failure.
  EFI_PEI_PPI_DESCRIPTOR  List[2] = {
    { EFI_PEI_PPI_DESCRIPTOR_PPI, &mGuidA, &mInterfaces[0] },
    { EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &mGuidB, &mInterfaces[1] },   // no PPI flag
  };
  EXPECT_EQ ((*Services)->InstallPpi (Services, List), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Core->Ppis ().size (), 0u);
  // Carries neither NOTIFY_CALLBACK nor NOTIFY_DISPATCH, so the core cannot tell when to run it.
  EFI_PEI_NOTIFY_DESCRIPTOR  BadNotify = { EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &mGuidA, RecordNotify };
  EXPECT_EQ ((*Services)->NotifyPpi (Services, &BadNotify), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Core->Notifies ().size (), 0u);
  // A two-entry list is installed whole, in list order.
  List[1].Flags |= EFI_PEI_PPI_DESCRIPTOR_PPI;
  EXPECT_EQ ((*Services)->InstallPpi (Services, List), EFI_SUCCESS);
  ASSERT_EQ (Core->Ppis ().size (), 2u);
  EXPECT_EQ (Core->FindPpi (mGuidB), &mInterfaces[1]);
}

TEST_F (PeiCoreTest, HobsAreWalkedInCreationOrderAndPoolIsSkipped)
{
  VOID  *Hob = nullptr;
  ASSERT_EQ ((*Services)->CreateHob (Services, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof (EFI_HOB_RESOURCE_DESCRIPTOR),
                                     &Hob), EFI_SUCCESS);
  ((EFI_HOB_RESOURCE_DESCRIPTOR *)Hob)->PhysicalStart = 0xFD000000;
  VOID  *Pool = nullptr;
  ASSERT_EQ ((*Services)->AllocatePool (Services, 100, &Pool), EFI_SUCCESS);
  memset (Pool, 0, 100);
  for (int Index = 0; Index < 2; Index++) {
    // The GUID HOB header is 24 bytes, so 24 + 5 = 29 is rounded up to 32, which leaves 8 bytes of
    // data.
    ASSERT_EQ ((*Services)->CreateHob (Services, EFI_HOB_TYPE_GUID_EXTENSION, sizeof (EFI_HOB_GUID_TYPE) + 5, &Hob),
               EFI_SUCCESS);
    ((EFI_HOB_GUID_TYPE *)Hob)->Name = mGuidA;
    // Fills the data with 0x30 in the first HOB and 0x31 in the second, to tell the two apart
    // later.
    memset ((EFI_HOB_GUID_TYPE *)Hob + 1, 0x30 + Index, 5);
  }
  auto  Hobs = Core->Hobs ();
  // The four are the handoff HOB, the resource descriptor and the two GUID HOBs. The pool HOB
  // created between them is left out unless asked for by type.
  ASSERT_EQ (Hobs.size (), 4u);
  EXPECT_EQ (GET_HOB_TYPE (Hobs[0]), EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ (Hobs[1].ResourceDescriptor->PhysicalStart, 0xFD000000u);
  EXPECT_EQ (GET_HOB_TYPE (Hobs[2]), EFI_HOB_TYPE_GUID_EXTENSION);
  // Lengths are rounded to 8 bytes; the GUID data size reflects the rounding.
  EXPECT_EQ (GET_HOB_LENGTH (Hobs[2]) % 8, 0);
  size_t  Size = 0;
  // Instance numbers start at 0, so 1 asks for the second GUID HOB; the returned pointer is to its
  // data, after the header.
  auto   *Second = (uint8_t *)Core->FindGuidHob (mGuidA, 1, &Size);
  ASSERT_NE (Second, nullptr);
  EXPECT_EQ (Second[0], 0x31);
  EXPECT_EQ (Size, 8u);
  EXPECT_EQ (Core->FindGuidHob (mGuidA, 2), nullptr);
  // The pool block lives in the HOB list as a pool HOB.
  EXPECT_EQ (Core->Hobs (EFI_HOB_TYPE_MEMORY_POOL).size (), 1u);
  // The list in the PHIT ends where the core says.
  VOID  *List = nullptr;
  (*Services)->GetHobList (Services, &List);
  auto  *Phit = (EFI_HOB_HANDOFF_INFO_TABLE *)List;
  // Following the PHIT's own end pointer must lead to the end marker, as code that walks or
  // extends the list relies on it.
  EXPECT_EQ (((EFI_HOB_GENERIC_HEADER *)(UINTN)Phit->EfiEndOfHobList)->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
}

TEST_F (PeiCoreTest, AllocationsComeFromTheArenaUntilItIsFull)
{
  EFI_PHYSICAL_ADDRESS  Pages = 0;
  ASSERT_EQ ((*Services)->AllocatePages (Services, EfiBootServicesData, 2, &Pages), EFI_SUCCESS);
  EXPECT_EQ (Pages % 4096, 0u);
  auto  Allocations = Core->Hobs (EFI_HOB_TYPE_MEMORY_ALLOCATION);
  // A page allocation also leaves a memory allocation HOB, whose length is in bytes: 2 pages of
  // 4096 give 8192.
  ASSERT_EQ (Allocations.size (), 1u);
  EXPECT_EQ (Allocations[0].MemoryAllocation->AllocDescriptor.MemoryBaseAddress, Pages);
  EXPECT_EQ (Allocations[0].MemoryAllocation->AllocDescriptor.MemoryLength, 8192u);
  // EfiConventionalMemory denotes free memory, so it is refused as a type for allocated pages.
  EXPECT_EQ ((*Services)->AllocatePages (Services, EfiConventionalMemory, 1, &Pages), EFI_INVALID_PARAMETER);

  VOID  *Pool = nullptr;
  // A HOB length is a 16-bit field, so 0x10000 bytes cannot fit whatever room the arena has left.
  EXPECT_EQ ((*Services)->AllocatePool (Services, 0x10000, &Pool), EFI_OUT_OF_RESOURCES);   // beyond a HOB
  // Lets one allocation pass and fails the next one, after which allocations work again, as the
  // three calls below show.
  Core->FailAllocations (1, 1);
  EXPECT_EQ ((*Services)->AllocatePool (Services, 16, &Pool), EFI_SUCCESS);
  EXPECT_EQ ((*Services)->AllocatePool (Services, 16, &Pool), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ ((*Services)->AllocatePool (Services, 16, &Pool), EFI_SUCCESS);

  EFI_STATUS  Status = EFI_SUCCESS;
  size_t      Count  = 0;
  // Blocks of 32 KB fill 512 KB after at most 16 successes. The cap on Count ends the loop even if
  // the arena never reports that it is full.
  while (!EFI_ERROR (Status) && Count < 100000) {
    Status = (*Services)->AllocatePool (Services, 0x8000, &Pool);
    Count++;
  }
  EXPECT_EQ (Status, EFI_OUT_OF_RESOURCES);
  EXPECT_LT (Count, 100u);                            // 512 KB of temporary RAM
  EXPECT_LE (Core->PoolBytesUsed () + Core->PageBytesUsed (), 512u * 1024);
}

TEST_F (PeiCoreTest, ServicesPointerSitsBelowTheIdtBase)
{
  IA32_DESCRIPTOR  Idtr;
  // Reads the simulated IDT register through the machine's access table, not the host CPU's own.
  Machine::AccessTable ()->ReadIdtr (&Idtr);
  UINTN  Slot;
  // The slot is the one pointer-sized value directly before the IDT base, where PEI code on IA32
  // and X64 looks for the services pointer.
  memcpy (&Slot, (uint8_t *)Idtr.Base - sizeof (UINTN), sizeof (UINTN));
  EXPECT_EQ ((CONST EFI_PEI_SERVICES **)Slot, Services);
  EXPECT_EQ ((*(CONST EFI_PEI_SERVICES **)Slot)->Hdr.Signature, PEI_SERVICES_SIGNATURE);
  // The pointer found there must also lead back to the PeiCore object that owns the table.
  EXPECT_EQ (PeiCore::FromServices ((CONST EFI_PEI_SERVICES **)Slot), Core.get ());
}

TEST_F (PeiCoreTest, BootModeMemoryAndStatusCodesAreRecorded)
{
  // Starts at a value other than the expected mode, so the check fails if GetBootMode writes
  // nothing.
  EFI_BOOT_MODE  Mode = 0xFF;
  (*Services)->GetBootMode (Services, &Mode);
  EXPECT_EQ (Mode, (EFI_BOOT_MODE)BOOT_WITH_FULL_CONFIGURATION);
  (*Services)->SetBootMode (Services, BOOT_ON_S3_RESUME);
  // The mode is read from the handoff HOB, which shows that SetBootMode updates the HOB list
  // itself.
  EXPECT_EQ (((EFI_HOB_HANDOFF_INFO_TABLE *)Core->HobList ())->BootMode, (EFI_BOOT_MODE)BOOT_ON_S3_RESUME);

  EXPECT_EQ ((*Services)->InstallPeiMemory (Services, 0x80000000, 0x4000000), EFI_SUCCESS);
  ASSERT_EQ (Core->InstalledMemoryCalls ().size (), 1u);
  EXPECT_EQ (Core->InstalledMemoryCalls ()[0].Length, 0x4000000u);
  // The core accepts permanent memory once; a second call throws, so a module that installs it
  // twice fails its test.
  EXPECT_THROW ((*Services)->InstallPeiMemory (Services, 0x80000000, 0x4000000), std::logic_error);

  (*Services)->ReportStatusCode (Services, 0x80000002, 0x00011004, 0, &mGuidB, nullptr);
  ASSERT_EQ (Core->StatusCodes ().size (), 1u);
  EXPECT_EQ (Core->StatusCodes ()[0].Value, 0x00011004u);
  // The caller GUID is compared by content, as the record holds a GUID of its own.
  EXPECT_EQ (memcmp (&Core->StatusCodes ()[0].CallerId, &mGuidB, sizeof (EFI_GUID)), 0);
}

// RecordReset has no context parameter, so it reports its arguments through these globals.
EFI_RESET_TYPE  mResetType;
UINTN           mResetDataSize;

VOID EFIAPI
RecordReset (EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData)
{
  mResetType     = ResetType;
  mResetDataSize = DataSize;
}

TEST_F (PeiCoreTest, ResetSystem2GoesToTheInstalledReset2Ppi)
{
  // With no Reset2 PPI installed there is nothing to carry out the reset, and the simulated
  // service throws RunawayLoop.
  EXPECT_THROW ((*Services)->ResetSystem2 (EfiResetWarm, EFI_SUCCESS, 0, nullptr), RunawayLoop);
  static EFI_PEI_RESET2_PPI  Reset2 = { RecordReset };
  EFI_PEI_PPI_DESCRIPTOR     Descriptor = { EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                            &gEfiPeiReset2PpiGuid, &Reset2 };
  ASSERT_EQ ((*Services)->InstallPpi (Services, &Descriptor), EFI_SUCCESS);
  UINT8  Data[20] = {};
  (*Services)->ResetSystem2 (EfiResetCold, EFI_SUCCESS, sizeof (Data), Data);
  // RecordReset returns instead of resetting, so the test goes on and can check that type and data
  // size arrived unchanged. The size of 20 differs from the initial 0 of mResetDataSize.
  EXPECT_EQ (mResetType, EfiResetCold);
  EXPECT_EQ (mResetDataSize, sizeof (Data));
}

}  // namespace
