// BriskBootDxe inside stock OVMF: the shell writes QZ_BootOptions for a fast boot (Fast Boot on,
// no Startup Delay), loads the shim (the boot-order sync trigger as a marker, the SATA-port PCD)
// and the driver. OVMF's variable services are up, so the driver decides while it loads. q35
// maps nothing at I/O 0x72/0x73: bank-2 reads give 0xFF, so the hot-key cell 0x6D is non-zero
// and the second test makes every POST under OVMF a full one. The protocol check and dmpstore
// then show the full path.
#include "QemuRun.h"

#include <gtest/gtest.h>
#include <string>

namespace {

const char  *const  mVendorGuid        = "FB3B9ECE-4ABA-4933-B49D-B4D67D892351";
const char  *const  mFullBootGuid      = "43B3C11F-2B67-4261-AE45-7B81D2310067";
const char  *const  mFastBootGuid      = "74A06BC3-0869-4A5E-AB54-D2C213483B16";
const char  *const  mFastBootStatusGuid = "15C1B9F9-C24F-4586-9BE8-F8FB57B14708";

const std::string  mShimConfig =
  "# the platform around BriskBootDxe: boot-order processing has started, the SATA-port PCD\n"
  "marker 2C9BCC51-3E9D-4EFE-9BC3-E5823DE6F6C0 label=BootOrderSyncTrigger\n"
  "pcd 346 u32 0 name=PcdFastBootSataPortMask\n";

TEST (BriskBootQemuTest, UnmappedBank2MakesEveryPostFull)
{
  QEMU_RUN_OPTIONS  Options;
  Options.Name    = "BriskBootFullPath";
  Options.Images  = { "QzShimDxe", "BriskBootDxe", "QzProtocolCheckApp" };
  Options.Files   = { { mShimConfig, "QzShim.cfg" } };
  Options.Startup = ShellScript ({
    std::string ("setvar QZ_BootOptions -guid ") + mVendorGuid + " -nv -bs -rt =000001000101",
    std::string ("dmpstore QZ_BootOptions -guid ") + mVendorGuid,
    "load fs0:\\QzShimDxe.efi", "load fs0:\\BriskBootDxe.efi",
    std::string ("fs0:\\QzProtocolCheckApp.efi +") + mFullBootGuid + " -" + mFastBootGuid,
    std::string ("dmpstore FastBootStatus -guid ") + mFastBootStatusGuid,
    // What the driver read: index 0x6D written to port 0x72, then port 0x73 read.
    "mm 72 6D -IO -w 1 -n", "mm 73 -IO -w 1 -n",
    "reset -s" });
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 1U);
  const QEMU_LOG  &Log = Result.Boots[0];

  // The settings ask for a fast boot: the first test passes, so the bank-2 cells decide.
  long  Settings = Log.FindLine (std::string ("Variable NV+RT+BS '") + mVendorGuid + ":QZ_BootOptions' DataSize = 0x06");
  ASSERT_NE (Settings, -1) << Result.Describe ();
  EXPECT_EQ (Log.FindLine ("00000000: 00 00 01 00 01 01", (size_t)Settings + 1), Settings + 1) << Result.Describe ();
  EXPECT_NE (Log.FindLine ("Image 'FS0:\\BriskBootDxe.efi' loaded at "), -1) << Result.Describe ();

  EXPECT_EQ (KitVerdict (Log, "ProtocolCheck"), "") << Result.Describe ();
  long  Status = Log.FindLine (std::string ("Variable RT+BS '") + mFastBootStatusGuid + ":FastBootStatus' DataSize = 0x01");
  ASSERT_NE (Status, -1) << Result.Describe ();
  EXPECT_EQ (Log.FindLine ("00000000: 00", (size_t)Status + 1), Status + 1) << Result.Describe ();

  // Bank 2 as q35 answers it: nothing behind the data port.
  long  Read = Log.FindLine ("Shell> mm 73 -IO -w 1 -n");
  ASSERT_NE (Read, -1) << Result.Describe ();
  ASSERT_LT ((size_t)Read + 1, Log.Lines.size ());
  EXPECT_EQ (Log.Lines[Read + 1], "0xFF") << Result.Describe ();
}

}  // namespace
