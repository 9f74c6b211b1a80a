/** @file  The processor functions on the simulated board: SKU by signature and host-bridge id,
           PRMRR values, the three mailboxes (sequence, completion, busy time-out, unstable
           read-back), the CPU strap step over one or two POSTs, the BIST HOB and the ICC
           overclocking reset. **/
#include "MeTestBoard.h"

#include <CpuMeHobs.h>
#include <SpiFlashAccessPpi.h>
#include <Ppi/MasterBootMode.h>
#include <Ppi/SecPlatformInformation.h>

#include <functional>
#include <optional>

namespace SiliconInitTest {
namespace {

using QzHost::ResetKind;

// Puts a simulated machine into a chosen state, runs processor code of the module on it, and
// compares registers, logs and HOBs with literal values. Some tests call one function after Boot;
// others run the entry point and then install the policy, which drives the whole sequence. A reset
// ends such a run early, and the harness reports it as a false result plus the kind of the last
// reset. Tests that need another board or boot mode replace the harness, then set registers and
// policy before running anything. StrapTest goes furthest and continues into a second POST, to
// show that the first reset settled the matter.
struct SKU_CASE { uint32_t Signature; std::vector<uint16_t> Ids; UINT8 Sku; };
// The same id can mean different SKUs under different signatures: 0x1904 gives 0 with 0x406E0 but
// 4 with 0x806E0. 4 is the answer for a signature and id that do not belong together, and for a
// signature the function does not know.
const SKU_CASE  kSkus[] = {
  { 0x406E0, { 0x1904, 0x5904 }, 0 },
  { 0x406E0, { 0x190C, 0x1924, 0x590C, 0x590D }, 2 },
  { 0x406E0, { 0x1900, 0x591F }, 4 },
  { 0x806E0, { 0x5904, 0x5914 }, 0 },
  { 0x806E0, { 0x590C, 0x590D }, 2 },
  { 0x806E0, { 0x1904 }, 4 },
  { 0x506E0, { 0x190F, 0x191F, 0x3E0F, 0x3E1F, 0x3E30, 0x3E32, 0x3EC2, 0x3ECA, 0x590F, 0x591F }, 1 },
  { 0x506E0, { 0x1900, 0x1908, 0x1910, 0x1918, 0x5900, 0x5908, 0x5910, 0x5918 }, 3 },
  { 0x506E0, { 0x5904 }, 4 },
  { 0x906E0, { 0x3E0F, 0x3E1F, 0x3E30, 0x3E32, 0x3EC2, 0x3ECA, 0x590F, 0x591F }, 1 },
  { 0x906E0, { 0x5900, 0x5908, 0x5910, 0x5918 }, 3 },
  { 0x906E0, { 0x1900, 0x190F }, 4 },
  { 0x306C0, { 0x591F }, 4 },
};

class CpuTest : public MeTest {
 protected:
  // The PCH step keeps the POST-code decode only when the policy asks.
  void KeepPostCodes () { Harness->Policy ().Set<uint8_t> (gLpcDecodePreMemConfigGuid, 28, 1); }
  // Fetched through Harness at each call, so it follows when a test replaces the harness. A
  // reference kept across that would dangle.
  QzHost::CpuSilicon &Cpu () { return Harness->Board ().Cpu (); }
  QzHost::Machine &M () { return QzHost::HostMachine (); }
};

TEST_F (CpuTest, SkuFromSignatureAndHostBridge)
{
  Boot ();
  for (auto &Case : kSkus) {
    for (uint16_t Id : Case.Ids) {
      // Turns 0x406E0 into 0x406EA, for example; the lookup has to mask the low four bits away.
      M ().SetProcessor (Case.Signature | 0xA);                      // the stepping does not count
      // Offset 2 of PCI configuration space is the device id, which the SKU lookup reads from the
      // host bridge.
      Harness->Board ().SystemAgent ().HostBridge.Config.Set (0x02, 2, Id);
      EXPECT_EQ (GetCpuSku (), Case.Sku) << std::hex << Case.Signature << " " << Id;
    }
  }
  // One signature split in two: 0x906EB gives family and model 0x906E0 and stepping 0xB. The last
  // argument is the initial APIC id.
  M ().SetProcessor (0x906EB, 4, 2, 5);
  EXPECT_EQ (GetCpuFamilyModel (), 0x906E0u);
  EXPECT_EQ (GetCpuStepping (), 0xBu);
  EXPECT_EQ (GetInitialApicId (), 5u);
}

// The mask is the address-width mask without the bits below the size, plus 0xC00. For 39 bits and
// 64 MB: 0x7FFFFFFFFF without 0x3FFFFFF is 0x7FFC000000, and with 0xC00 it is 0x7FFC000C00. With
// size 0 only bit 10, the lock, is set and the base stays as it was.
TEST_F (CpuTest, PrmrrValues)
{
  struct { const char *Label; bool Supported; uint64_t Mask; uint32_t MaxExtended; uint32_t Width; UINT32 Base, Size;
           uint64_t WantBase, WantMask; } Cases[] = {
    { "NotSupported", false, 0, 0x80000008, 39, 0x80000000, 0x4000000, 0x1111, 0 },
    { "SizeZeroUnlocked", true, 0, 0x80000008, 39, 0, 0, 0x1111, 0x400 },
    { "SizeZeroLocked", true, 0x400, 0x80000008, 39, 0, 0, 0x1111, 0x400 },
    { "WidthFromLeaf", true, 0, 0x80000008, 39, 0x80000000, 0x4000000, 0x80000000, 0x0000007FFC000C00ull },
    { "DefaultWidth", true, 0, 0x80000000, 39, 0x80000000, 0x4000000, 0x80000000, 0x0000000FFC000C00ull },
    { "Locked", true, 0xC00, 0x80000008, 39, 0x80000000, 0x4000000, 0x1111, 0xC00 },
  };
  Boot ();
  for (auto &Case : Cases) {
    // The two values differ in bit 12 alone, the capability bit that decides whether the PRMRR
    // registers may be touched.
    M ().SetMsr (0xFE, Case.Supported ? 0x1D0A : 0x0D0A);
    // A marker base: finding 0x1111 afterwards proves that the base register was not written.
    M ().SetMsr (0x2F4, 0x1111);
    M ().SetMsr (0x2F5, Case.Mask);
    // DefaultWidth reports 0x80000000 as the highest extended leaf. Leaf 0x80000008 still answers
    // 39 in the model, so the expected 36-bit mask shows that the code checks the highest leaf
    // first.
    M ().SetCpuid (0x80000000, QzHost::Machine::kAnySubleaf, Case.MaxExtended, 0, 0, 0);
    // The physical width is in bits 7:0. The 0x30 above it is the linear width and has to be
    // masked off.
    M ().SetCpuid (0x80000008, QzHost::Machine::kAnySubleaf, 0x3000 | Case.Width, 0, 0, 0);
    ProgramPrmrr (Case.Base, Case.Size);       // the model fails any write to a locked PRMRR
    EXPECT_EQ (M ().Msr (0x2F4), Case.WantBase) << Case.Label;
    EXPECT_EQ (M ().Msr (0x2F5), Case.WantMask) << Case.Label;
  }
}

TEST_F (CpuTest, MsrMailboxesSequenceAndCompletion)
{
  Boot ();
  Cpu ().OcCompletion = 0x05;
  // Preset to a value the model does not return, so the check below proves that the completion
  // code was stored.
  UINT32  Status = 0xFF;
  EXPECT_EQ (WriteCpuMailbox (CPU_MAILBOX_OVERCLOCKING, 0x1A, 0x12345678, &Status), EFI_SUCCESS);
  EXPECT_EQ (Status, 0x05u);
  ASSERT_EQ (Cpu ().MailboxWrites ().size (), 1u);
  EXPECT_EQ (Cpu ().MailboxWrites ()[0].Index, 0x150u);
  // One 64-bit write carries everything: the run bit 63, the command 0x1A from bit 32 up, and the
  // data in the low half.
  EXPECT_EQ (Cpu ().MailboxWrites ()[0].Value, 0x8000001A12345678ull);

  Cpu ().ClearMailboxWrites ();
  Cpu ().VrCompletion = 0x07;
  EXPECT_EQ (WriteCpuMailbox (CPU_MAILBOX_VR, 0x36, 0xAB, &Status), EFI_SUCCESS);
  EXPECT_EQ (Status, 0x07u);
  // This mailbox takes two writes, and their order matters: the data goes to 0x608 first, because
  // setting bit 31 in 0x607 starts the command that uses it.
  ASSERT_EQ (Cpu ().MailboxWrites ().size (), 2u);
  EXPECT_EQ (Cpu ().MailboxWrites ()[0].Index, 0x608u);
  EXPECT_EQ (Cpu ().MailboxWrites ()[0].Value, 0xABu);
  EXPECT_EQ (Cpu ().MailboxWrites ()[1].Index, 0x607u);
  EXPECT_EQ (Cpu ().MailboxWrites ()[1].Value, 0x80000036u);
}

TEST_F (CpuTest, PcodeMailboxSequenceAndRead)
{
  Boot ();
  auto  &Sa = Harness->Board ().SystemAgent ();
  // The model's handler changes the data and returns 2 as completion code. Command 0x0B answers 1
  // whatever was in the data register, so the read below cannot succeed with stale data.
  Sa.SetPcodeMailbox ([] (uint32_t Command, uint32_t &Data) { Data = (Command == 0x0B) ? 0x1 : Data + 1; return 0x2u; });
  // Switched on after Boot, so the log holds the writes of this test and not those of the boot.
  Sa.EnableWriteLog (true);
  UINT32  Status = 0;
  UINT32  Data   = 0;
  EXPECT_EQ (WriteCpuMailbox (CPU_MAILBOX_PCODE, 0x0A, 0x41, &Status), EFI_SUCCESS);
  EXPECT_EQ (Status, 0x2u);
  std::vector<std::pair<uint32_t, uint64_t>>  Writes;
  for (auto &W : Sa.WriteLog ()) {
    Writes.push_back ({ W.Offset, W.Value });
  }
  // Data first, then the command with run bit 31, the same order as for the VR mailbox.
  EXPECT_EQ (Writes, (std::vector<std::pair<uint32_t, uint64_t>> { { 0x5DA0, 0x41 }, { 0x5DA4, 0x8000000A } }));
  EXPECT_EQ (ReadPcodeMailbox (0x0B, &Data, &Status), EFI_SUCCESS);
  EXPECT_EQ (Data, 1u);
  EXPECT_EQ (Status, 0x2u) << "the whole interface word: the command byte gives way to the completion code";
}

TEST_F (CpuTest, BusyMailboxesTimeOutAfterAThousandMicroseconds)
{
  // Type 7 names no mailbox. It has to end in the same time-out, not in success or an endless
  // wait.
  struct { const char *Label; UINT32 Type; } Cases[] = {
    { "Pcode", CPU_MAILBOX_PCODE }, { "Overclocking", CPU_MAILBOX_OVERCLOCKING }, { "Vr", CPU_MAILBOX_VR }, { "Unknown", 7 },
  };
  for (auto &Case : Cases) {
    Boot ();
    // Both models are made busy, since the Pcode mailbox belongs to the system agent and the other
    // two to the processor.
    Harness->Board ().SystemAgent ().SetStuck (true);
    Cpu ().MailboxStuck = true;
    UINT32    Status = 0;
    uint64_t  Start  = NowUs ();
    EXPECT_EQ (WriteCpuMailbox (Case.Type, 1, 0, &Status), EFI_TIMEOUT) << Case.Label;
    uint64_t  Took = NowUs () - Start;
    // The lower bound shows that the full wait was spent; the upper one leaves room for register
    // accesses and the first wait but catches a wait that runs on.
    EXPECT_GE (Took, 1000u) << Case.Label;
    EXPECT_LT (Took, 6000u) << Case.Label;
    if (Case.Type == CPU_MAILBOX_VR) {
      EXPECT_EQ (Cpu ().Reads (0x607), 1u + 1000u) << "one poll before the command, 1000 after it";
    }
  }
  // A wait on its own, on an idle mailbox, returns at once.
  Boot ();
  // Needs the fresh Boot above, because the last case left the mailboxes stuck.
  EXPECT_EQ (WaitCpuMailboxReady (CPU_MAILBOX_VR), EFI_SUCCESS);
}

TEST_F (CpuTest, AnUnstableReadBackIsRefused)
{
  for (UINT32 Type : { (UINT32)CPU_MAILBOX_OVERCLOCKING, (UINT32)CPU_MAILBOX_VR }) {
    Boot ();
    Cpu ().Unstable = true;
    UINT32  Status = 0xAA;
    EXPECT_EQ (WriteCpuMailbox (Type, 0x24, 1, &Status), EFI_INVALID_PARAMETER) << Type;
    // The caller's status keeps its old value, so after this error it must not be taken for a
    // completion code.
    EXPECT_EQ (Status, 0xAAu) << Type;
  }
}

// The strap step in the whole sequence: policy against strap, PMC field and VMX, and the reset.
struct STRAP_CASE {
  // Also the test-name suffix, and StrapTest compares it with HyperThreadingOn to single out that
  // row.
  const char  *Label;
  uint32_t    Flags;          // CPU_PRE_MEM_CONFIG +28
  uint8_t     FlexRatio;      // +32
  uint16_t    FlashStrap;     // the flash's CPU strap
  uint32_t    PmcField;       // PWRM 0xEC bits 1:0
  uint64_t    FeatureControl; // MSR 0x3A
  uint64_t    FlexMsr;        // MSR 0x194
  uint32_t    Signature;
  uint16_t    HostBridge;
  uint32_t    Threads;
  // No value means that the first POST runs through without a reset.
  std::optional<ResetKind> Reset;
  // 0 stands for no override written, except in HyperThreadingOn, where 0 is the value written.
  uint16_t    Override;       // SSMD after a strap reset
};
// Set in most rows because it agrees with a flash strap of 0: strap bit 0 means hyper-threading
// off, the reverse of the policy bit.
constexpr uint32_t  kHt = BIT0;
// Policy fields land shifted in the strap: 2 active cores from flag bit 4 go to bit 1, giving
// 0x0004, and flex ratio 0x20 goes to bit 6, giving 0x0800. Flag bits 8:7 go to the PMC field
// instead, where the value 1 is ignored for the mobile and ULT rows. VMX asks for a reset only if
// MSR 0x3A is locked (bit 0) and its bit 2 differs from flag bit 11. Other tests pick rows 0, 3
// and 10 by index, so new rows belong at the end.
const STRAP_CASE  kStraps[] = {
  { "Matches", kHt, 0, 0, 0, 0, 0, 0x906E9, 0x591F, 2, std::nullopt, 0 },
  { "HyperThreadingOff", 0, 0, 0, 0, 0, 0, 0x906E9, 0x591F, 2, ResetKind::Warm, 0x0001 },
  { "HyperThreadingOn", kHt, 0, 0x0001, 0, 0, 0, 0x906E9, 0x591F, 2, ResetKind::Warm, 0x0000 },
  { "ActiveCores", kHt | (2u << 4), 0, 0, 0, 0, 0, 0x906E9, 0x591F, 2, ResetKind::Cold, 0x0004 },
  { "Bit10ToBit5", kHt | BIT10, 0, 0, 0, 0, 0, 0x906E9, 0x591F, 2, ResetKind::Warm, 0x0020 },
  { "Bit14ToBit15", kHt | BIT14, 0, 0, 0, 0, 0, 0x906E9, 0x591F, 2, ResetKind::Cold, 0x8000 },
  { "Bit3ToBit12", kHt | BIT3, 0, 0, 0, 0, 0, 0x906E9, 0x591F, 2, ResetKind::Warm, 0x1000 },
  { "Bit9ToBit13", kHt | BIT9, 0, 0, 0, 0, 0, 0x906E9, 0x591F, 2, ResetKind::Warm, 0x2000 },
  { "FlexRatio", kHt | BIT1, 0x20, 0, 0, 0, BIT16, 0x906E9, 0x591F, 2, ResetKind::Warm, 0x0800 },
  { "FlexRatioWithoutOverride", kHt | BIT1, 0x20, 0, 0, 0, 0, 0x906E9, 0x591F, 2, std::nullopt, 0 },
  { "PmcField", kHt | (2u << 7), 0, 0, 0, 0, 0, 0x906E9, 0x591F, 2, ResetKind::Cold, 0 },
  { "PmcOneOnMobileLeft", kHt | (1u << 7), 0, 0, 0, 0, 0, 0x406E3, 0x1904, 2, std::nullopt, 0 },
  { "PmcOneOnUltLeft", kHt | (1u << 7), 0, 0, 0, 0, 0, 0x806E9, 0x590C, 2, std::nullopt, 0 },
  { "PmcOneOnDesktopSet", kHt | (1u << 7), 0, 0, 0, 0, 0, 0x906E9, 0x591F, 2, ResetKind::Cold, 0 },
  { "VmxLockedDiffers", kHt | BIT11, 0, 0, 0, 0x1, 0, 0x906E9, 0x591F, 2, ResetKind::Cold, 0 },
  { "VmxLockedMatches", kHt | BIT11, 0, 0, 0, 0x5, 0, 0x906E9, 0x591F, 2, std::nullopt, 0 },
  { "VmxUnlocked", kHt, 0, 0, 0, 0x4, 0, 0x906E9, 0x591F, 2, std::nullopt, 0 },
  { "OneThreadPerCore", kHt, 0, 0, 0, 0, 0, 0x906E9, 0x591F, 1, std::nullopt, 0 },
};

class StrapTest : public CpuTest, public ::testing::WithParamInterface<STRAP_CASE> {
 protected:
  // Builds a new board for the case and sets its flash, PMC, MSR and policy values. It has to come
  // before RunPost, and register changes a test makes itself have to come after it, or they are
  // lost with the old board.
  void Prepare (const STRAP_CASE &Case, EFI_BOOT_MODE Mode = BOOT_WITH_FULL_CONFIGURATION)
  {
    QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
    Board.CpuSignature           = Case.Signature;
    Board.SystemAgent.DeviceId   = Case.HostBridge;
    Board.Threads                = Case.Threads;
    QzHost::PeiCore::Options  Options;
    Options.BootMode = Mode;
    // Destroys the old harness first. The assignment alone would build the new one while the old
    // one is still alive, and both work on the one host machine.
    Harness.reset ();
    Harness = std::make_unique<QzHost::PeiHarness> (Board, Options);
    KeepPostCodes ();
    // The CPU strap is stored at flash offset 0x300, low byte first.
    Harness->Board ().Pch ().Flash ().Image ()[0x300] = (uint8_t)Case.FlashStrap;
    Harness->Board ().Pch ().Flash ().Image ()[0x301] = (uint8_t)(Case.FlashStrap >> 8);
    Harness->Board ().Pch ().Pwrm ().Set (0xEC, 4, Case.PmcField);
    M ().SetMsr (0x3A, Case.FeatureControl);
    M ().SetMsr (0x194, Case.FlexMsr);
    Harness->Policy ().Set<uint32_t> (gCpuPreMemConfigGuid, 28, Case.Flags);
    Harness->Policy ().Set<uint8_t> (gCpuPreMemConfigGuid, 32, Case.FlexRatio);
  }
  // The tests use three registers here: bit 0 of 0xF0 is the lock, bit 0 of 0xF4 says that an
  // override is pending, and 0xF8 holds the override value.
  QzHost::RegisterFile &Spi () { return Harness->Board ().Pch ().Flash ().Registers (); }
  // Runs one POST and returns the kind of reset that ended it, or no value if it ran through. The
  // entry point has to finish by itself; the strap step runs when the policy is installed.
  std::optional<ResetKind> RunPost ()
  {
    EXPECT_TRUE (Harness->RunEntry (SiliconInitPeiEntryPoint));
    if (Harness->InstallPolicy ()) {
      return std::nullopt;
    }
    return Harness->LastReset ()->Kind;
  }
  // Works only while the policy keeps the POST-code decode, which Prepare arranges.
  bool Posted (uint16_t Code)
  {
    for (auto &P : M ().PostCodes ()) {
      if (P.Code == Code) return true;
    }
    return false;
  }
};

TEST_P (StrapTest, ResetsAsThePolicyNeedsThenSettles)
{
  const STRAP_CASE  &Case = GetParam ();
  Prepare (Case);
  EXPECT_EQ (RunPost (), Case.Reset);
  // 0x0C13 is posted on the way into a reset and 0x0C14 when the step finishes, so just one of
  // them may appear.
  EXPECT_EQ (Posted (0x0C13), Case.Reset.has_value ());
  EXPECT_EQ (Posted (0x0C14), !Case.Reset.has_value ());
  // Locked by the final step, or by the override write; a reset for the PMC field or VMX alone
  // comes before the lock.
  bool  Override = (Spi ().Get (0xF4, 4) & 1) != 0;
  // The label is needed because that row goes from strap 1 to 0: an override is written although
  // its value is 0.
  EXPECT_EQ (Override, Case.Override != 0 || Case.Label == std::string ("HyperThreadingOn"));
  EXPECT_EQ ((Spi ().Get (0xF0, 4) & 1) != 0, !Case.Reset || Override);
  if (Override) {
    EXPECT_EQ (Spi ().Get (0xF8, 2), Case.Override);
  }
  if (Case.Threads == 1) {
    VOID  *Block = NULL;
    ASSERT_EQ (FindConfigBlock ((CONFIG_BLOCK_TABLE *)Harness->PolicyTable (), &gCpuPreMemConfigGuid, &Block), EFI_SUCCESS);
    // Prepare had set this bit, so the module itself must have cleared it in the block. No strap
    // change follows, as the row expects no reset.
    EXPECT_EQ (ConfigBlockRead32 (Block, 28) & BIT0, 0u) << "the policy learns that there is no hyper-threading";
  }
  // The ratio belongs in bits 15:8 of MSR 0x194. FlexRatioWithoutOverride has 0 in this MSR and is
  // skipped, since there the ratio is not applied.
  if (Case.FlexMsr != 0) {
    EXPECT_EQ ((M ().Msr (0x194) >> 8) & 0xFF, Case.FlexRatio);
  }
  if (!Case.Reset) {
    return;
  }
  // The next POST finds what the reset applied (the override, the PMC field) and goes on. A
  // locked VMX setting that differs cannot change: it asks again, as the hardware leaves it.
  Harness->NextPost ();
  if (Case.FeatureControl & 1) {
    // Sets bit 2 as the policy wants it, with the lock kept: 0x1 becomes 0x5 for VmxLockedDiffers.
    // With the old value the second POST would reset again.
    M ().SetMsr (0x3A, Case.FeatureControl | ((Case.Flags & BIT11) ? BIT2 : 0));
  }
  // Otherwise a 0x0C14 could not be told from one posted earlier.
  M ().ClearPostCodes ();
  EXPECT_EQ (RunPost (), std::nullopt) << "second POST";
  EXPECT_TRUE (Posted (0x0C14));
}

INSTANTIATE_TEST_SUITE_P (Policies, StrapTest, ::testing::ValuesIn (kStraps),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

TEST_F (StrapTest, WithoutTheFlashStrapPmcAndVmxStillCount)
{
  STRAP_CASE  Case = kStraps[10];    // PmcField
  Prepare (Case);
  EXPECT_TRUE (Harness->RunEntry (SiliconInitPeiEntryPoint));
  // Placed between entry and policy, so the entry still runs normally and the strap read in the
  // policy step is what fails.
  Harness->Board ().Pch ().Flash ().FailNextCycles (1000);
  EXPECT_FALSE (Harness->InstallPolicy ());
  EXPECT_EQ (Harness->LastReset ()->Kind, ResetKind::Cold);
  // The field holds the policy's 2 although the strap could not be compared, so a flash error does
  // not hold back the PMC setting.
  EXPECT_EQ (Harness->Board ().Pch ().Pwrm ().Get (0xEC, 4) & 3, 2u);
  EXPECT_EQ (Spi ().Get (0xF4, 4) & 1, 0u) << "no strap override written";

  // No SPI PPI at all (the entry did not run; only the reset PPIs are there): the same.
  Prepare (Case);
  // Without the entry nothing of the module reacts to the policy, so this only puts the table in
  // place and returns true.
  ASSERT_TRUE (Harness->InstallPolicy ());
  ASSERT_EQ (InstallResetPpis (Harness->Core ().Services ()), EFI_SUCCESS);
  ASSERT_EQ (Harness->Core ().FindPpi (gSpiFlashAccessPpiGuid), nullptr);
  // Step returns false when the call ended in a reset, which is the expected outcome here.
  EXPECT_FALSE (Harness->Step ([&] { ApplyCpuStrapSettings ((CONFIG_BLOCK_TABLE *)Harness->PolicyTable ()); }));
  EXPECT_EQ (Harness->LastReset ()->Kind, ResetKind::Cold);
  EXPECT_EQ (Harness->Board ().Pch ().Pwrm ().Get (0xEC, 4) & 3, 2u);
  EXPECT_EQ (Spi ().Get (0xF4, 4) & 1, 0u);
}

TEST_F (StrapTest, APendingOverrideIsTheStrap)
{
  STRAP_CASE  Case = kStraps[0];
  Case.Flags = 0;                      // hyper-threading off ...
  Prepare (Case);
  // The flash strap is 0, hyper-threading on, which by itself would give the reset of
  // HyperThreadingOff. The comparison has to use the pending override 0x0001 instead. Set after
  // Prepare, which builds a new board.
  Spi ().Set (0xF4, 4, 1);             // ... and the override already says so
  Spi ().Set (0xF8, 4, 0x0001);
  EXPECT_EQ (RunPost (), std::nullopt);
}

TEST_F (StrapTest, OnS3OnlyTheLockIsSet)
{
  STRAP_CASE  Case = kStraps[3];       // ActiveCores: would reset
  Prepare (Case, BOOT_ON_S3_RESUME);
  // A value that differs from the policy's 0, so the last check can show that the resume left the
  // field alone.
  Harness->Board ().Pch ().Pwrm ().Set (0xEC, 4, 1);
  EXPECT_EQ (RunPost (), std::nullopt);
  EXPECT_TRUE (Posted (0x0C0A));
  EXPECT_FALSE (Posted (0x0C14));
  EXPECT_EQ (Spi ().Get (0xF0, 4) & 1, 1u);
  EXPECT_EQ (Harness->Board ().Pch ().Pwrm ().Get (0xEC, 4), 1u);
}

// The BIST HOB.
UINT32  gBist = 0;
EFI_STATUS EFIAPI SecInformation (CONST EFI_PEI_SERVICES **, UINT64 *Size, EFI_SEC_PLATFORM_INFORMATION_RECORD *Record)
{
  // The caller offers room for four bytes, so the fake may fill the health flags and nothing
  // behind them.
  EXPECT_EQ (*Size, 4u);
  Record->IA32HealthFlags.Uint32 = gBist;
  return EFI_SUCCESS;
}
EFI_SEC_PLATFORM_INFORMATION_PPI  gSecPpi = { SecInformation };

TEST_F (CpuTest, BistHobAndFailureReport)
{
  struct { const char *Label; EFI_BOOT_MODE Mode; bool Sec; UINT32 Bist; bool Hob; bool Reported; } Cases[] = {
    { "Passed", BOOT_WITH_FULL_CONFIGURATION, true, 0, true, false },
    { "Failed", BOOT_WITH_FULL_CONFIGURATION, true, 0x00000040, true, true },
    { "NoSecPpi", BOOT_WITH_FULL_CONFIGURATION, false, 0, false, false },
    { "S3Resume", BOOT_ON_S3_RESUME, true, 0x40, false, false },
  };
  for (auto &Case : Cases) {
    QzHost::PeiCore::Options  Options;
    Options.BootMode = Case.Mode;
    // A new harness for each case, so HOBs and status codes of the previous one cannot be counted
    // again.
    Harness.reset ();
    Harness = std::make_unique<QzHost::PeiHarness> (QzHost::DefaultBoard (), Options);
    M ().SetProcessor (0x906EA, 4, 2, 3);
    if (Case.Sec) {
      // Static because PEI keeps a pointer to an installed descriptor, which must therefore
      // outlive this block.
      static EFI_PEI_PPI_DESCRIPTOR  Descriptor = { EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                    &gEfiSecPlatformInformationPpiGuid, &gSecPpi };
      ASSERT_EQ ((*Harness->Core ().Services ())->InstallPpi (Harness->Core ().Services (), &Descriptor), EFI_SUCCESS);
    }
    gBist = Case.Bist;
    // Called directly as the notify callback it is. The descriptor and PPI arguments may be NULL,
    // and a missing PPI or an S3 resume still returns success.
    EXPECT_EQ (PublishBspBistHob ((EFI_PEI_SERVICES **)Harness->Core ().Services (), NULL, NULL), EFI_SUCCESS) << Case.Label;
    size_t  Size = 0;
    auto    *Hob = (BSP_BIST_HOB *)Harness->Core ().FindGuidHob (gBspBistHobGuid, 0, &Size);
    EXPECT_EQ (Hob != nullptr, Case.Hob) << Case.Label;
    if (Hob != nullptr) {
      EXPECT_EQ (Size, 8u);
      // The last SetProcessor argument above, so the HOB names the processor it ran on.
      EXPECT_EQ (Hob->ApicId, 3u);
      EXPECT_EQ (Hob->Bist, Case.Bist);
    }
    auto  &Codes = Harness->Core ().StatusCodes ();
    EXPECT_EQ (Codes.size (), Case.Reported ? 1u : 0u) << Case.Label;
    if (!Codes.empty ()) {
      EXPECT_EQ (Codes[0].Type, 0x80000002u);
      EXPECT_EQ (Codes[0].Value, 0x00011004u);
      EXPECT_TRUE (Codes[0].HasCallerId);
      EXPECT_EQ (memcmp (&Codes[0].CallerId, &gCpuBistStatusCallerGuid, sizeof (EFI_GUID)), 0);
    }
  }
}

TEST_F (CpuTest, TheProcessorStepRegistersItsNotifiesAndPostCodes)
{
  Start ();
  KeepPostCodes ();
  Harness->Policy ().Set<uint32_t> (gCpuPreMemConfigGuid, 28, BIT0 | BIT12 | BIT13);
  ASSERT_TRUE (Harness->RunEntry (SiliconInitPeiEntryPoint));
  // Drops the codes of the entry, leaving those the policy installation posts.
  M ().ClearPostCodes ();
  ASSERT_TRUE (Harness->InstallPolicy ());
  std::vector<uint16_t>  Cpu;
  for (auto &P : M ().PostCodes ()) {
    // The high byte 0x0C selects the processor step. The list is compared as a whole, so order and
    // repetition count too.
    if ((P.Code >> 8) == 0x0C) Cpu.push_back (P.Code);
  }
  EXPECT_EQ (Cpu, (std::vector<uint16_t> { 0x0C20, 0x0C2F, 0x0C3F, 0x0C4F, 0x0C5F, 0x0C0A, 0x0C14, 0x0C6F, 0x0C7F }));
  // Collected over the whole notify list because the position of an entry does not matter. The
  // entries must be callbacks, not dispatch notifies, and the BIST one must also name the right
  // function.
  bool  Bist = false, Tpm = false;
  for (auto &N : Harness->Core ().Notifies ()) {
    Bist |= !N.Dispatch && (memcmp (&N.Guid, &gEfiPeiMasterBootModePpiGuid, sizeof (EFI_GUID)) == 0) &&
            (N.Descriptor->Notify == PublishBspBistHob);
    Tpm  |= !N.Dispatch && (memcmp (&N.Guid, &gPeiTpmInitializationDonePpiGuid, sizeof (EFI_GUID)) == 0);
  }
  EXPECT_TRUE (Bist);
  EXPECT_TRUE (Tpm);
  EXPECT_NE (Harness->Core ().FindPpi (gHeciAccessPpiGuid), nullptr) << "the default board gets the HECI PPI";
  // CR4 bits 9 and 10 and CR0 bit 1 belong to the processor's SSE setup.
  EXPECT_TRUE (M ().ControlRegister (4) & (BIT9 | BIT10));
  EXPECT_TRUE (M ().ControlRegister (0) & BIT1);
  std::vector<uint64_t>  Vr;
  for (auto &W : Harness->Board ().Cpu ().MailboxWrites ()) {
    // Packs the MSR index above the low 32 bits of the value: command 0x36 in 0x607 becomes
    // 0x60780000036. The expected list is thus data 0 with command 0x36, then data 1 with command
    // 0x24.
    Vr.push_back (((uint64_t)W.Index << 32) | (uint32_t)W.Value);
  }
  EXPECT_EQ (Vr, (std::vector<uint64_t> { 0x60800000000ull, 0x60780000036ull, 0x60800000001ull, 0x60780000024ull }));
}

TEST_F (CpuTest, IccOverclockingReset)
{
  struct { const char *Label; uint32_t Signature; bool TimedOut; uint8_t ReplyBit; EFI_BOOT_MODE Mode; bool Asked;
           std::optional<ResetKind> Reset; } Cases[] = {
    { "MobileSkips", 0x406E9, false, 1, BOOT_WITH_FULL_CONFIGURATION, false, std::nullopt },
    { "UltSkips", 0x806E9, false, 1, BOOT_WITH_FULL_CONFIGURATION, false, std::nullopt },
    { "RecordedTimeout", 0x906E9, true, 1, BOOT_WITH_FULL_CONFIGURATION, false, std::nullopt },
    { "NoResetWanted", 0x906E9, false, 0, BOOT_WITH_FULL_CONFIGURATION, true, std::nullopt },
    { "MeWantsReset", 0x906E9, false, 1, BOOT_WITH_FULL_CONFIGURATION, true, ResetKind::Warm },
    { "MeWantsResetOnS3", 0x906E9, false, 1, BOOT_ON_S3_RESUME, true, ResetKind::Warm },
  };
  for (auto &Case : Cases) {
    QzHost::PeiCore::Options  Options;
    Options.BootMode = Case.Mode;
    QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
    Board.CpuSignature = Case.Signature;
    Harness.reset ();
    Harness = std::make_unique<QzHost::PeiHarness> (Board, Options);
    // The whole sequence up to here: the watchdog and HECI PPIs.
    ASSERT_TRUE (Harness->RunEntry (SiliconInitPeiEntryPoint));
    ASSERT_TRUE (Harness->InstallPolicy ());
    // Bit 23 of the watchdog control register is the recorded failure. Set after the boot
    // sequence, so the value is the one the call sees.
    Harness->Board ().Pch ().Acpi ().Set (0x54, 4, Case.TimedOut ? BIT23 : 0);
    // Byte 4 of the scripted reply carries the ME's wish for a reset, which is what the cases
    // vary.
    Me ().ScriptReply (0x000001F1, { 0xF1, 0x81, 0, 0, Case.ReplyBit, 0, 0, 0 });
    // Leaves only messages sent by the call under test, so the size check at the end counts those.
    Me ().ClearLog ();
    // A value the function is not expected to return, so success below proves that the step really
    // ran to its end.
    EFI_STATUS  Status = EFI_NOT_STARTED;
    bool        Done   = Harness->Step ([&] { Status = CheckIccOverclockingReset (); });
    EXPECT_EQ (Done, !Case.Reset.has_value ()) << Case.Label;
    if (Done) {
      EXPECT_EQ (Status, EFI_SUCCESS) << Case.Label;
    } else {
      EXPECT_EQ (Harness->LastReset ()->Kind, *Case.Reset) << Case.Label;
      // The register holds seconds - 1, so 59 means the watchdog was started for 60 seconds before
      // the reset.
      EXPECT_EQ (WatchdogRegister () & 0x3FF, 59u) << Case.Label;
      // Bit 24 of the PMC register at 0x0C, which has to be set when the reset happens during an
      // S3 resume and clear otherwise.
      EXPECT_EQ ((Harness->Board ().Pch ().Pwrm ().Get (0x0C, 4) >> 16) & BIT8, Case.Mode == BOOT_ON_S3_RESUME ? BIT8 : 0u)
        << Case.Label;
    }
    EXPECT_EQ (Me ().Log ().size (), Case.Asked ? 1u : 0u) << Case.Label;
  }
}

}  // namespace
}  // namespace SiliconInitTest
