/** @file  PcdFastBootSataPortMask: the first QZ_UefiBootOrder entry on a SATA fixed disk, through
           the option or, for a short form, its "Boot%08x" backup; nothing for a disabled list or
           a damaged record. **/
#include "BriskBootFixture.h"
#include <HostServices.h>
#include <UefiBootRefresh.h>
#include <PrintLib.h>

using namespace BriskTest;

namespace {

// The device class sits in a shifted field of the option's extended attributes. A SATA path yields
// a port only with the fixed class; RemovableClass stores the same path as Port3 and publishes
// nothing.
constexpr UINT32  kFixed     = LOAD_OPTION_CLASS_FIXED << EXT_ATTR_CLASS_SHIFT;
constexpr UINT32  kRemovable = LOAD_OPTION_CLASS_REMOVABLE << EXT_ATTR_CLASS_SHIFT;

Bytes SataPath (UINT16 Port) { return Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (Port), HdNode (1, 0x11) }); }
// A full path without a SATA node, so it can never yield a port.
Bytes NvmePath () { return Path ({ PciRootNode (), PciNode (0x1D, 0), Node (MESSAGING_DEVICE_PATH, 0x17, Bytes (12, 1)) }); }
// Begins at the partition and names no controller or port, which is why the port has to come from
// the option's backup.
Bytes ShortForm () { return Path ({ HdNode (1, 0x22), FileNode (u"\\EFI\\OS\\loader.efi") }); }

// A load option to store before the driver starts. Backup selects the variable's name format and
// vendor GUID, so one Number can appear twice, as the option and as its backup.
struct STORED_OPTION { UINT16 Number; Bytes FilePath; UINT32 ExtAttributes; bool Backup = false; };

struct SATA_CASE {
  const char                  *Label;
  BOOT_EXEC_CASE_PRINTS_LABEL (SATA_CASE)
  std::vector<STORED_OPTION>  Options;
  std::vector<UINT16>         Entries;
  UINT8                       ListEnabled;
  long                        Mask;         // -1: nothing published
  UINT16                      Count = 0;    // a damaged record's Count when non-zero
};

// The mask has one bit set, at the port number modulo 32: port 3 gives 8, port 5 gives 32, and
// port 35 gives 8 again. In UnreadableSkipped, entry 1 has no stored option and the search goes on
// to entry 2. In BackupOnlyForHd a SATA backup exists, but the option is a full path, so the
// backup is not used.
const SATA_CASE  mSataCases[] = {
  { "Port3",            { { 1, SataPath (3), kFixed } },                                  { 1 },    1, 8 },
  { "Port35",           { { 1, SataPath (35), kFixed } },                                 { 1 },    1, 8 },
  { "FirstThatYields",  { { 1, NvmePath (), kFixed }, { 2, SataPath (1), kFixed } },      { 1, 2 }, 1, 2 },
  { "UnreadableSkipped", { { 2, SataPath (5), kFixed } },                                 { 1, 2 }, 1, 32 },
  { "RemovableClass",   { { 1, SataPath (3), kRemovable } },                              { 1 },    1, -1 },
  { "ShortFormBackup",  { { 1, ShortForm (), kFixed }, { 1, SataPath (4), kFixed, true } }, { 1 }, 1, 16 },
  { "BackupOnlyForHd",  { { 1, NvmePath (), kFixed }, { 1, SataPath (4), kFixed, true } }, { 1 },  1, -1 },
  { "ListDisabled",     { { 1, SataPath (3), kFixed } },                                  { 1 },    0, -1 },
  { "DamagedRecord",    { { 1, SataPath (3), kFixed } },                                  { 1 },    1, -1, 200 },
};

class SataPortTest : public ::testing::TestWithParam<SATA_CASE> {};

TEST_P (SataPortTest, PublishesTheFirstPort)
{
  const SATA_CASE  &Case = GetParam ();

  // The PCD is defined by the callback given to StartPost, so it exists before the driver can set
  // it.
  StartPost ([] {
    QzHost::HostPcdDefaults ().DefineNumber (kPlatformPcdSpace, PCD_TOKEN_FAST_BOOT_SATA_PORT_MASK, "PcdFastBootSataPortMask",
                                             QzHost::FakePcdStore::Kind::Uint32, 0);
  });
  ApplyDecisionState ({});
  for (const auto &Option : Case.Options) {
    const Bytes  Data = OptionVariable (LOAD_OPTION_ACTIVE, u"disk", Option.FilePath, {}, true, Option.ExtAttributes);
    if (Option.Backup) {
      // "Boot", eight hex digits and the terminator take 13 of the 16 characters.
      CHAR16  Name[16];
      UnicodeSPrint (Name, sizeof (Name), BOOT_OPTION_BACKUP_FORMAT, (UINT32)Option.Number);
      PutVar ((const char16_t *)Name, gQzVendorVariableGuid, Data);
    } else {
      PutVar (BootName (Option.Number), gEfiGlobalVariableGuid, Data);
    }
  }
  BOOT_ORDER_RECORD  Record = MakeRecord ({}, Case.ListEnabled);
  Record.Count = 0;
  // Count is the index of the slot being filled, so it is raised last. Order is one-based: entries
  // 1 and 2 get the order values 1 and 2.
  for (UINT16 Number : Case.Entries) {
    SetBootOrderRecordNumber (&Record, Record.Count, Number);
    Record.Order[Record.Count] = (UINT8)(Record.Count + 1);
    Record.EntryEnabled[Record.Count] = 1;
    Record.Count++;
  }
  // Overwritten after the slots are filled, so the record is sound except for its Count: 200 with
  // one entry filled must publish nothing.
  if (Case.Count != 0) {
    Record.Count = Case.Count;
  }
  PutVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, Bytes ((uint8_t *)&Record, (uint8_t *)&Record + sizeof (Record)));

  StartDriver ();
  InstallVariableServices ();
  // Without this, the rows that expect no mask would also pass in a POST that was never fast.
  ASSERT_TRUE (HasFastBootProtocol ());
  InstallInfoTrigger ();
  if (Case.Mask < 0) {
    // Looks at the recorded sets, not the value, because the default 0 could not be told from a
    // published 0.
    EXPECT_TRUE (QzHost::HostPcdSets ().empty ());
  } else {
    ASSERT_EQ (QzHost::HostPcdSets ().size (), 1u);
    EXPECT_EQ (QzHost::HostPcdNumber ("PcdFastBootSataPortMask"), (UINT64)Case.Mask);
  }
  InstallInfoTrigger ();
  // At most one, not exactly one, because the rows without a mask have no set at all.
  EXPECT_LE (QzHost::HostPcdSets ().size (), 1u) << "published once";
}

INSTANTIATE_TEST_SUITE_P (Records, SataPortTest, ::testing::ValuesIn (mSataCases), CaseName<SATA_CASE>);

// The option and record would publish 8, as in Port3. The found user turns the POST full between
// the decision and the info trigger, so the publisher must check the state again when it runs.
TEST (SataPort, NotPublishedOnceThePostTurnedFull)
{
  StartPost ([] {
    QzHost::HostPcdDefaults ().DefineNumber (kPlatformPcdSpace, PCD_TOKEN_FAST_BOOT_SATA_PORT_MASK, "PcdFastBootSataPortMask",
                                             QzHost::FakePcdStore::Kind::Uint32, 0);
  });
  ApplyDecisionState ({});
  PutVar (BootName (1), gEfiGlobalVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, u"disk", SataPath (3), {}, true, kFixed));
  BOOT_ORDER_RECORD  Record = MakeRecord ({ 1 });
  PutVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, Bytes ((uint8_t *)&Record, (uint8_t *)&Record + sizeof (Record)));
  StartDriver ();
  InstallVariableServices ();
  InstallCredentialStore (POWER_ON_USER::Present);
  InstallInfoTrigger ();
  EXPECT_TRUE (QzHost::HostPcdSets ().empty ());
}

}  // namespace
