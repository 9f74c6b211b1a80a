/** @file  Which device an option names: the Block I/O lookup, the short-form expansion with the
           HDDP cache and connect-all, and the protected descriptions.

           Most cases use hand-made device handles (logical partitions the simulation's partition
           driver leaves alone) and a test-only DXE services table whose Dispatch brings a late
           disk; one case runs on the simulation's own GPT disk and partition driver.
           BOOT_DEVICE_CLASS_PROTOCOL is a small stub. **/
#include "BootOptionsFixture.h"
#include <HostStorage.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/LoadFile.h>
#include <Guid/DxeServices.h>
#include <BootManagerLib.h>
#include <BootDeviceClass.h>
#include <memory>

using namespace BootOptionsTest;

namespace {

// Device handles of the test: each keeps its path bytes alive.
struct DEVICE {
  Bytes                  PathBytes;
  EFI_BLOCK_IO_MEDIA     Media;
  EFI_BLOCK_IO_PROTOCOL  BlockIo;
  EFI_HANDLE             Handle = nullptr;
};

// Held by pointer because the installed protocols and the references AddDevice returns point into
// each DEVICE. When the vector grows, only the pointers move and the objects keep their addresses.
std::vector<std::unique_ptr<DEVICE>>  mDevices;

// Protocol is the GUID under which the BlockIo structure is installed, also for file-system and
// load-file devices. Those tests only ask whether the protocol is there, so nothing may call
// through that interface. A null Protocol installs the path alone.
DEVICE &AddDevice (const Bytes &PathBytes, const EFI_GUID *Protocol = &gEfiBlockIoProtocolGuid)
{
  mDevices.push_back (std::make_unique<DEVICE> ());
  DEVICE  &Device = *mDevices.back ();
  Device.PathBytes = PathBytes;
  std::memset (&Device.Media, 0, sizeof (Device.Media));
  std::memset (&Device.BlockIo, 0, sizeof (Device.BlockIo));
  Device.Media.MediaId          = 1;
  Device.Media.MediaPresent     = TRUE;
  Device.Media.LogicalPartition = TRUE;
  Device.Media.BlockSize        = 512;
  Device.Media.LastBlock        = 0xFFFFF;
  Device.BlockIo.Media          = &Device.Media;
  // Handle is null at first, so this install creates it and the next one adds to it. EXPECT is
  // used because the ASSERT macros need a function that returns void.
  EXPECT_EQ (Core ().InstallProtocol (&Device.Handle, gEfiDevicePathProtocolGuid, Device.PathBytes.data ()), EFI_SUCCESS);
  if (Protocol != nullptr) {
    EXPECT_EQ (Core ().InstallProtocol (&Device.Handle, *Protocol, &Device.BlockIo), EFI_SUCCESS);
  }
  return Device;
}

const Bytes  kDisk       = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0) });
const Bytes  kPartition1 = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0), HdNode (1, 0x10) });
const Bytes  kPartition2 = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0), HdNode (2, 0x30) });
const Bytes  kClone      = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (1), HdNode (1, 0x10) });   // same partition GUID
// Starts at the partition node, with nothing about controller or disk. As kClone carries the same
// partition GUID, this short form fits both kPartition1 and kClone.
const Bytes  kShort1     = Path ({ HdNode (1, 0x10) });
const Bytes  kShort1File = Path ({ HdNode (1, 0x10), FileNode (u"\\EFI\\BOOT\\BOOTX64.EFI") });

// Test-only DXE services table: Dispatch counts and may bring a device.
DXE_SERVICES  mDxeServices;
int           mDispatchCalls;
Bytes         mLateDevicePath;

EFI_STATUS EFIAPI StubDispatch (VOID)
{
  mDispatchCalls++;
  if (!mLateDevicePath.empty ()) {
    AddDevice (mLateDevicePath);
    // Cleared so that a second dispatch does not add the same device again.
    mLateDevicePath.clear ();
  }
  return EFI_SUCCESS;
}

class OptionDeviceTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    StartPost ();
    mDevices.clear ();
    std::memset (&mDxeServices, 0, sizeof (mDxeServices));
    mDxeServices.Dispatch = StubDispatch;
    mDispatchCalls        = 0;
    mLateDevicePath.clear ();
    // The table must be in place before the library constructors run, since that is when gDS is
    // looked up. Rerunning them for each fixture test also brings gDS back after a test that set
    // it to null.
    ASSERT_EQ (gBS->InstallConfigurationTable (&gEfiDxeServicesTableGuid, &mDxeServices), EFI_SUCCESS);
    RunLibraryConstructors (Core ().CoreImageHandle (), Core ().SystemTable ());
    ASSERT_EQ ((VOID *)gDS, (VOID *)&mDxeServices);
  }
  void TearDown () override { mDevices.clear (); }

  static Bytes Hddp () { return GetVar (HDDP_VARIABLE_NAME, gHdBootDevicePathVariableGuid); }
  static Bytes Expand (const Bytes &ShortForm)
  {
    // The returned path belongs to the caller, so it is copied and then freed. Empty bytes stand
    // for a null result, meaning that nothing was expanded.
    EFI_DEVICE_PATH_PROTOCOL  *Full = ExpandHdShortForm (Dp (ShortForm));
    Bytes                     Out   = (Full == nullptr) ? Bytes () : QzHost::DevicePathCopy (Full);
    FreePool (Full);
    return Out;
  }
};

// The HDDP image of a list of instances.
Bytes HddpOf (std::initializer_list<Bytes> Instances)
{
  Bytes  Out;
  for (const Bytes &Instance : Instances) {
    if (!Out.empty ()) {
      // An end node is 4 bytes: type, subtype and a two-byte length. The subtype is thus 3 from
      // the end, index 71 in a 74-byte partition path. The last instance keeps its whole-path end,
      // which closes the list.
      Out[Out.size () - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;    // the previous end becomes an instance end
    }
    Out.insert (Out.end (), Instance.begin (), Instance.end ());
  }
  return Out;
}

TEST_F (OptionDeviceTest, FindOptionBlockIoByWholePath)
{
  BOOLEAN       Present = 7;
  OptionHolder  Option;

  DEVICE &Disk = AddDevice (kDisk);
  DEVICE &Part = AddDevice (kPartition1);

  ASSERT_EQ (MakeOption (&Option.Record, 1, u"p", kPartition1), EFI_SUCCESS);
  EXPECT_EQ (FindOptionBlockIo (&Option.Record, &Present), &Part.BlockIo);
  EXPECT_TRUE (Present);

  FreeLoadOption (&Option.Record);
  ASSERT_EQ (MakeOption (&Option.Record, 1, u"d", kDisk), EFI_SUCCESS);
  EXPECT_EQ (FindOptionBlockIo (&Option.Record, &Present), &Disk.BlockIo);

  FreeLoadOption (&Option.Record);
  // kDisk is a prefix of this path, so a search for the closest handle would stop there with the
  // hard-drive node left over. Such a partial match must not count as present.
  ASSERT_EQ (MakeOption (&Option.Record, 1, u"p2", kPartition2), EFI_SUCCESS);
  EXPECT_EQ (FindOptionBlockIo (&Option.Record, &Present), nullptr) << "a device on the path is not the device";
  EXPECT_FALSE (Present);
  EXPECT_EQ (FindOptionBlockIo (nullptr, &Present), nullptr);
  EXPECT_FALSE (Present);
}

TEST_F (OptionDeviceTest, FileSystemAndLoadFileDevicesArePresentWithoutBlockIo)
{
  BOOLEAN       Present = FALSE;
  OptionHolder  Option;
  const Bytes   Volume = Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (), HdNode (1, 0x50) });
  const Bytes   Nic    = Path ({ PciRootNode (), PciNode (0x1C, 0), MacNode () });

  AddDevice (Volume, &gEfiSimpleFileSystemProtocolGuid);
  AddDevice (Nic, &gEfiLoadFileProtocolGuid);

  ASSERT_EQ (MakeOption (&Option.Record, 1, u"v", Volume), EFI_SUCCESS);
  // A null result does not mean that the device is missing. Without Block I/O, only Present tells
  // that the volume or network device is there, so callers have to look at both.
  EXPECT_EQ (FindOptionBlockIo (&Option.Record, &Present), nullptr);
  EXPECT_TRUE (Present);
  FreeLoadOption (&Option.Record);
  ASSERT_EQ (MakeOption (&Option.Record, 1, u"n", Nic), EFI_SUCCESS);
  // Reset because the lookup before left TRUE, which would hide a call that never sets it.
  Present = FALSE;
  EXPECT_EQ (FindOptionBlockIo (&Option.Record, &Present), nullptr);
  EXPECT_TRUE (Present);
}

TEST_F (OptionDeviceTest, ShortFormExpandsAndIsCached)
{
  BOOLEAN       Present = FALSE;
  OptionHolder  Option;

  AddDevice (kDisk);
  DEVICE &Part = AddDevice (kPartition1);
  AddDevice (kPartition2);

  // Expected is the partition's path without its 4-byte end node, then the file node, then a new
  // end. The cache check below shows that only the partition's path is stored, without the file.
  EXPECT_EQ (Expand (kShort1File), Concat ({ Bytes (kPartition1.begin (), kPartition1.end () - 4), FileNode (u"\\EFI\\BOOT\\BOOTX64.EFI"), QzHost::DevicePathEnd () }))
    << "the nodes after the hard-drive node follow the partition's path";
  EXPECT_EQ (Hddp (), kPartition1) << "the found partition is cached";
  EXPECT_EQ (Store ().Find (HDDP_VARIABLE_NAME, gHdBootDevicePathVariableGuid)->Attributes,
             (UINT32)(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS));
  EXPECT_EQ (mDispatchCalls, 0) << "no connect-all while the partition is found";

  ASSERT_EQ (MakeOption (&Option.Record, 1, u"short", kShort1), EFI_SUCCESS);
  EXPECT_EQ (FindOptionBlockIo (&Option.Record, &Present), &Part.BlockIo);
  EXPECT_TRUE (Present);
  EXPECT_EQ (QzHost::DevicePathCopy (Option->FilePath), kShort1) << "the record keeps its short form";

  // The dispatch count below covers this call and the next one: a path that does not start with a
  // hard-drive node is turned away without connect-all.
  EXPECT_EQ (Expand (kDisk), Bytes ()) << "not a short form";
  EXPECT_EQ (Expand (Path ({ HdNode (3, 0x70) })), Bytes ()) << "no such partition";
  EXPECT_EQ (mDispatchCalls, 1) << "an unknown partition connects everything once";
}

TEST_F (OptionDeviceTest, CachedInstanceWinsAndMovesToTheFront)
{
  AddDevice (kPartition1);
  AddDevice (kClone);
  AddDevice (kPartition2);

  // Without a cache the first handle in handle order is taken.
  EXPECT_EQ (Expand (kShort1), kPartition1);

  // A cache that names the clone (behind a stale instance of partition 2's GUID on another disk).
  const Bytes  Stale = Path ({ PciRootNode (), PciNode (0x1D, 0), NvmeNode (), HdNode (2, 0x30) });
  // Replaces the cache that the expansion above left. The search passes Stale, whose GUID is
  // partition 2's, and takes kClone, although kPartition1 has the same GUID and comes first in
  // handle order.
  PutVar (HDDP_VARIABLE_NAME, gHdBootDevicePathVariableGuid, HddpOf ({ Stale, kClone }), EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ (Expand (kShort1), kClone);
  EXPECT_EQ (Hddp (), HddpOf ({ kClone, Stale })) << "the used instance moves to the front";

  Store ().ClearWriteLog ();
  EXPECT_EQ (Expand (kShort1), kClone);
  EXPECT_EQ (Store ().SetCount (HDDP_VARIABLE_NAME), 0u) << "a cache hit at the front is not rewritten";

  // Partition 2: the stale cached instance is absent, the present disk is found and replaces it.
  EXPECT_EQ (Expand (Path ({ HdNode (2, 0x30) })), kPartition2);
  // Stale matches the requested partition, but no handle has its path, so the handle search
  // supplies kPartition2. That goes to the front and Stale is dropped, while kClone, an entry for
  // another partition, is kept behind it.
  EXPECT_EQ (Hddp (), HddpOf ({ kPartition2, kClone }));
}

TEST_F (OptionDeviceTest, DamagedCacheIsIgnored)
{
  AddDevice (kPartition1);
  Bytes  Damaged = kClone;
  // Bytes 2 and 3 of a node are its length, and at 0 a walk would never get past this node. The
  // cache is given up, the handles are searched, and the variable is rewritten with the partition
  // found.
  Damaged[12 + 2] = 0;    // the PCI node (after the 12-byte PciRoot node) gets length 0
  Damaged[12 + 3] = 0;
  PutVar (HDDP_VARIABLE_NAME, gHdBootDevicePathVariableGuid, Damaged, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ (Expand (kShort1), kPartition1);
  EXPECT_EQ (Hddp (), kPartition1);

  // With no end node, a walk guided by node lengths alone would run past the data, so it has to be
  // bounded by the variable's size.
  PutVar (HDDP_VARIABLE_NAME, gHdBootDevicePathVariableGuid, Bytes (kClone.begin (), kClone.end () - 4),
          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);   // no end node inside
  EXPECT_EQ (Expand (kShort1), kPartition1);
}

TEST_F (OptionDeviceTest, LateDiskAppearsAfterConnectAll)
{
  mLateDevicePath = kPartition2;
  EXPECT_EQ (Expand (Path ({ HdNode (2, 0x30) })), kPartition2);
  EXPECT_EQ (mDispatchCalls, 1);
  // Despite the name there is no limit of one per boot: the expansion above dispatched once, and
  // this direct call dispatches again.
  EXPECT_EQ (ConnectAllControllersOnce (), EFI_SUCCESS);
  EXPECT_EQ (mDispatchCalls, 2);
  gDS = nullptr;
  EXPECT_EQ (ConnectAllControllersOnce (), EFI_NOT_FOUND) << "no DXE services: nothing to dispatch";
}

// The simulation's own disk: a GPT disk whose partition child the partition driver made.
TEST (ShortFormOnSimulatedDisk, ExpandsToThePartitionDriversChild)
{
  const EFI_GUID  DiskGuid = { 0x1D15C0DE, 0x0001, 0x4000, { 0x80, 1, 2, 3, 4, 5, 6, 7 } };
  const EFI_GUID  EspType  = { 0xC12A7328, 0xF81F, 0x11D2, { 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B } };
  const EFI_GUID  Unique   = { 0x5A5A0001, 0x0002, 0x4003, { 0x84, 5, 6, 7, 8, 9, 10, 11 } };

  // The disk is added in the callback so that the partition driver has made its child by the time
  // StartPost returns; nothing below connects it.
  StartPost ([&] {
    QzHost::FakeDisk &Disk = QzHost::HostStorage ().AddDisk ("disk0", Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0) }), 512, 0x40000);
    QzHost::FakeStorage::WriteGpt (Disk, { { EspType, Unique, 0x800, 0x27FFF, u"EFI" } }, DiskGuid);
  });
  std::vector<EFI_HANDLE>  Children = QzHost::HostPartitionHandles (QzHost::HostDiskHandle ("disk0"));
  ASSERT_EQ (Children.size (), 1u);
  Bytes  Partition = QzHost::DevicePathCopy ((EFI_DEVICE_PATH_PROTOCOL *)Core ().Interface (Children[0], gEfiDevicePathProtocolGuid));
  // The hard-drive node takes 42 bytes and the end node 4. More than 46 means that the slice below
  // starts inside the path and leaves a hardware part in front for the expansion to restore.
  ASSERT_GT (Partition.size (), 46u);
  Bytes  HdOnly (Partition.end () - 4 - 42, Partition.end ());     // the child's own hard-drive node and the end

  EFI_DEVICE_PATH_PROTOCOL  *Full = ExpandHdShortForm (Dp (HdOnly));
  ASSERT_NE (Full, nullptr);
  EXPECT_EQ (QzHost::DevicePathCopy (Full), Partition);
  FreePool (Full);

  OptionHolder  Option;
  BOOLEAN       Present = FALSE;
  ASSERT_EQ (MakeOption (&Option.Record, 1, u"esp", HdOnly), EFI_SUCCESS);
  EXPECT_EQ ((VOID *)FindOptionBlockIo (&Option.Record, &Present), Core ().Interface (Children[0], gEfiBlockIoProtocolGuid));
  EXPECT_TRUE (Present);
}

TEST (BootManagerMatchPartitionNode, SignatureKinds)
{
  const Bytes  Gpt1    = HdNode (1, 0x10);
  const Bytes  Gpt1b   = HdNode (1, 0x10);
  const Bytes  GptPart = HdNode (2, 0x10);
  Bytes        Mbr1    = HdNode (1, 0x10, SIGNATURE_TYPE_MBR);
  Bytes        Mbr1b   = Mbr1;
  Bytes        None    = HdNode (1, 0x10, NO_DISK_SIGNATURE);

  // The signature starts at offset 24, after the 4-byte header, 4-byte partition number, 8-byte
  // start and 8-byte size. An MBR disk uses only the first 4 of its 16 bytes, so a change in byte
  // 8 must not matter.
  Mbr1b[24 + 8] ^= 0xFF;     // beyond the 4 MBR signature bytes: still the same disk
  EXPECT_TRUE (BootManagerMatchPartitionNode (Gpt1.data (), Gpt1b.data ()));
  // An equal signature is not enough: the partition number has to agree, and, as the next check
  // shows, the signature type too.
  EXPECT_FALSE (BootManagerMatchPartitionNode (Gpt1.data (), GptPart.data ()));
  EXPECT_FALSE (BootManagerMatchPartitionNode (Gpt1.data (), Mbr1.data ()));
  EXPECT_TRUE (BootManagerMatchPartitionNode (Mbr1.data (), Mbr1b.data ()));
  EXPECT_FALSE (BootManagerMatchPartitionNode (None.data (), None.data ())) << "no signature names no partition";
  EXPECT_FALSE (BootManagerMatchPartitionNode (PciNode (1, 0).data (), Gpt1.data ()));
}

//
// Protected descriptions
//
CHAR16                      *mNames[] = { (CHAR16 *)u"Windows Boot Manager", nullptr, (CHAR16 *)u"ubuntu" };
PROTECTED_DESCRIPTION_LIST  mProtected;
// Has static storage because the library keeps the protocol pointer, which must stay valid after
// the test has returned.
BOOT_DEVICE_CLASS_PROTOCOL  mBootDeviceClass;

// The only test that installs BOOT_DEVICE_CLASS_PROTOCOL: the library caches it once found.
TEST_F (OptionDeviceTest, ProtectedDescriptionsComeFromTheClassProtocol)
{
  OptionHolder  Option;
  OptionHolder  Bbs;
  EFI_HANDLE    Handle = nullptr;

  ASSERT_EQ (MakeOption (&Option.Record, 1, u"ubuntu", kPartition1), EFI_SUCCESS);
  ASSERT_EQ (MakeOption (&Bbs.Record, 2, u"ubuntu", Path ({ BbsNode (BBS_TYPE_HARDDRIVE) }), U16 ({ 1 })), EFI_SUCCESS);
  // Has to run before the install: once the library has found the protocol it keeps it, and the
  // case without one can no longer be reached.
  EXPECT_FALSE (IsProtectedDescription (&Option.Record)) << "no class protocol";

  std::memset (&mBootDeviceClass, 0, sizeof (mBootDeviceClass));
  // The null entry between the two names counts towards the 3. Since "ubuntu" at index 2 is still
  // found below, a null is skipped and does not end the list.
  mProtected = { mNames, 3 };
  ASSERT_EQ (Core ().InstallProtocol (&Handle, gBootDeviceClassProtocolGuid, &mBootDeviceClass), EFI_SUCCESS);
  EXPECT_FALSE (IsProtectedDescription (&Option.Record)) << "no list in slot 45";

  mBootDeviceClass.ProtectedDescriptions = &mProtected;
  EXPECT_TRUE (IsProtectedDescription (&Option.Record));
  EXPECT_FALSE (IsProtectedDescription (&Bbs.Record)) << "BBS options are never protected";
  EXPECT_FALSE (IsProtectedDescription (nullptr));
  FreePoolAndNull ((VOID **)&Option->Description);
  Option->Description = (CHAR16 *)AllocateCopyPool (sizeof (u"Ubuntu"), u"Ubuntu");
  EXPECT_FALSE (IsProtectedDescription (&Option.Record)) << "exact match only";
  mProtected.Count = 1;
  FreePoolAndNull ((VOID **)&Option->Description);
  // Back to the name that matched before, so the lowered Count is the only cause of the FALSE:
  // with 1, the list ends after "Windows Boot Manager".
  Option->Description = (CHAR16 *)AllocateCopyPool (sizeof (u"ubuntu"), u"ubuntu");
  EXPECT_FALSE (IsProtectedDescription (&Option.Record)) << "only Count names are read";
}

}  // namespace
