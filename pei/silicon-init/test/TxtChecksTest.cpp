/** @file  The TXT checks on the simulated PEI platform: the TPM-initialisation notify over the
           states of SMX, GETSEC, the TPM and the TXT error status (signal PPIs, MSR 0x2E6, the
           global reset with its data, the wake-error launch), the launch context's table of
           incomplete contexts, the launch code as the machine sees it (POST bytes, the hand-over
           registers, the MTRR cover, the APs parked), the end-of-PEI update and the launch after
           memory initialisation. **/
#include "PeiTestSupport.h"
#include "MtrrDecode.h"

#include <CpuMeHobs.h>
#include <SiliconPolicy.h>
#include <SystemAgentDataHob.h>
#include <TxtInfoHob.h>
#include <TxtSignalPpis.h>
#include <Ppi/EndOfPeiPhase.h>

#include <algorithm>
#include <cstring>

#include "TxtLaunch.h"

namespace {

using SiliconInitTest::InstallSignalPpi;
using SiliconInitTest::SiliconInitPeiTest;

constexpr uint32_t kAcmBase   = 0x10000000;
constexpr uint32_t kApStartup = 0x0009F000;
constexpr uint64_t kMemoryLockUntouched = 0x1;   // MSR 0x2E6 before the notify; the checks write 0

struct SETUP {
  bool      Smx           = true;
  uint32_t  Getsec        = 1;
  bool      Ptt           = false;
  uint8_t   TpmAccess     = 0x81;        // valid, not established
  uint64_t  Ests          = 0;           // TXT 0x008: bit 0 reset status, bit 6 wake error
  uint32_t  ErrorCode     = 0;
  uint32_t  AcmBase       = kAcmBase;
  uint32_t  AcmFlags      = 0;           // header +12 (bit 31 debug)
  uint32_t  AcmDwords     = 0x5400;      // 84 KB: a 64 KB, a 16 KB and a 4 KB pair
  uint32_t  ApStartup     = kApStartup;
  uint32_t  SecurityFlags = BIT2;        // TXT enabled
  uint32_t  ChipsetFuses  = 0x80000000;  // production
  bool      TpmInitialized = true;
  uint64_t  ApicMsr       = 0xFEE00900;
  bool      IcrStuck      = false;       // the local APIC never ends a delivery
};

std::vector<uint8_t>  gResetData;
EFI_RESET_TYPE        gResetType;

VOID EFIAPI
RecordResetSystem (EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData)
{
  gResetType = ResetType;
  gResetData.assign ((uint8_t *)ResetData, (uint8_t *)ResetData + DataSize);
  throw QzHost::ResetEscape (QzHost::ResetKind::Global, "recorded ResetSystem2");
}

const EFI_PEI_RESET2_PPI  kRecordingReset2 = { RecordResetSystem };

class TxtChecksTest : public SiliconInitPeiTest {
 protected:
  QzHost::Machine &M () { return QzHost::HostMachine (); }
  QzHost::RegisterFile &Txt () { return Harness->Board ().Security ().Txt (); }

  // Board and policy of Setup, the entry and the policy step run; the TPM-done notify not yet.
  void Prepare (const SETUP &Setup, bool RecordReset = false)
  {
    QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
    Board.Security.TxtErrorStatus  = Setup.Ests;
    Board.Security.TxtPttSelect    = Setup.Ptt ? 0x00070000u : 0;
    Board.Security.TpmInterface    = Setup.Ptt ? 1 : 0;
    Board.Security.TxtChipsetFuses = Setup.ChipsetFuses;
    Board.TxtLaunch.IcrStuck       = Setup.IcrStuck;
    Start (Board);
    uint32_t  Regs[4];
    M ().Cpuid (1, 0, Regs);
    M ().SetCpuid (1, QzHost::Machine::kAnySubleaf, Regs[0], Regs[1], Setup.Smx ? Regs[2] | BIT6 : Regs[2] & ~BIT6, Regs[3]);
    M ().SetGetsecCapabilities (Setup.Getsec);
    M ().SetMsr (0x2E6, kMemoryLockUntouched);
    M ().SetMsr (0x1B, Setup.ApicMsr);
    uint8_t  Header[ACM_HEADER_BYTES] = {};
    memcpy (Header + ACM_HEADER_FLAGS, &Setup.AcmFlags, 4);
    memcpy (Header + ACM_HEADER_SIZE, &Setup.AcmDwords, 4);
    if (Setup.AcmBase != 0 && Setup.AcmBase < 0xC0000000u) {
      M ().WritePhysical (Setup.AcmBase & ~0xFFFu, Header, sizeof (Header));
    }
    if (!Setup.Ptt) {
      Harness->Board ().Security ().Tpm ().Set (0, 1, Setup.TpmAccess);
    }
    Txt ().Set (TXT_ERROR_CODE, 4, Setup.ErrorCode);
    auto  &Policy = Harness->Policy ();
    Policy.Set<uint32_t> (gTxtPreMemConfigGuid, 72, Setup.AcmBase);
    Policy.Set<uint32_t> (gTxtPreMemConfigGuid, 64, Setup.ApStartup);
    Policy.Set<uint32_t> (gTxtPreMemConfigGuid, 40, 0x7F000000);        // the configured DPR base
    Policy.Set<uint32_t> (gTxtPreMemConfigGuid, 36, 3u << 20);
    Policy.Set<uint32_t> (gCpuSecurityPreMemConfigGuid, 36, Setup.SecurityFlags);
    Policy.Set<uint8_t> (gLpcDecodePreMemConfigGuid, 28, 1);            // keep the POST-code decode
    gResetData.clear ();
    if (RecordReset) {
      Install (gEfiPeiReset2PpiGuid, (VOID *)&kRecordingReset2);       // found before the module's own
    }
    ASSERT_TRUE (RunEntry ());
    ASSERT_TRUE (Harness->InstallPolicy ());
    Harness->Board ().Pch ().Acpi ().Set (0x04, 4, 5u << 10);          // SLP_TYP left from the sleep
    if (Setup.TpmInitialized) {
      ASSERT_TRUE (Harness->Step ([&] { InstallSignalPpi (Harness->Core (), gPeiTpmInitializedPpiGuid); }));
    }
  }
  void Install (const EFI_GUID &Guid, VOID *Interface)
  {
    static EFI_PEI_PPI_DESCRIPTOR  Descriptor;
    Descriptor = { EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Guid, Interface };
    ASSERT_EQ ((*Harness->Core ().Services ())->InstallPpi (Harness->Core ().Services (), &Descriptor), EFI_SUCCESS);
  }
  // The notify; false when it reset the machine.
  bool TpmInitDone ()
  {
    return Harness->Step ([&] { InstallSignalPpi (Harness->Core (), gPeiTpmInitializationDonePpiGuid); });
  }
  TXT_INFO_HOB *Hob ()
  {
    uint8_t  *Data = (uint8_t *)Harness->Core ().FindGuidHob (gTxtInfoHobGuid);   // the data, after the header
    return (Data == nullptr) ? nullptr : (TXT_INFO_HOB *)(Data - sizeof (EFI_HOB_GUID_TYPE));
  }
  bool Has (const EFI_GUID &Guid) { return Harness->Core ().FindPpi (Guid) != nullptr || Harness->Core ().PpiCount (Guid) != 0; }
  bool EndOfPeiNotifyRegistered ()
  {
    for (const auto &Notify : Harness->Core ().Notifies ()) {
      if (memcmp (&Notify.Guid, &gEfiEndOfPeiSignalPpiGuid, sizeof (EFI_GUID)) == 0) {
        return true;
      }
    }
    return false;
  }
};

TEST_F (TxtChecksTest, TpmInitNotifyOverTheTxtStates)
{
  enum OUTCOME { Nothing, LockReleased, GlobalReset, Launch };
  struct CASE {
    const char *Label; SETUP Setup; OUTCOME Outcome; bool EndOfPei; bool TxtEnabled;
  };
  auto  S = [] (auto Change) { SETUP Setup; Change (Setup); return Setup; };
  const CASE  Cases[] = {
    { "no SMX: only the HOB", S ([] (SETUP &X) { X.Smx = false; X.TpmAccess = 0x80; X.Ests = 0x41; }), Nothing, false, true },
    { "no GETSEC chipset bit", S ([] (SETUP &X) { X.Getsec = 0; X.TpmAccess = 0x80; X.Ests = 0x41; }), Nothing, false, true },
    { "complete, not established", S ([] (SETUP &) {}), LockReleased, true, true },
    { "complete, established, no wake error", S ([] (SETUP &X) { X.TpmAccess = 0x80; }), LockReleased, true, true },
    { "complete, wake error and reset status", S ([] (SETUP &X) { X.TpmAccess = 0x80; X.Ests = 0x41; }), GlobalReset, false, true },
    { "complete, wake error alone", S ([] (SETUP &X) { X.TpmAccess = 0x80; X.Ests = 0x40; }), Launch, false, true },
    { "PTT: taken as not established", S ([] (SETUP &X) { X.Ptt = true; X.Ests = 0x41; }), LockReleased, true, true },
    { "no TPM-initialised PPI, not established", S ([] (SETUP &X) { X.TpmInitialized = false; }), LockReleased, false, false },
    { "incomplete, established, no wake error", S ([] (SETUP &X) { X.TpmAccess = 0x80; X.ApStartup = 0; }), Nothing, false, false },
    { "incomplete, wake error and reset status", S ([] (SETUP &X) { X.TpmAccess = 0x80; X.Ests = 0x41; X.AcmFlags = BIT31; }), GlobalReset, false, false },
    { "incomplete (debug ACM), wake error: still launched", S ([] (SETUP &X) { X.TpmAccess = 0x80; X.Ests = 0x40; X.AcmFlags = BIT31; }), Launch, false, false },
    { "incomplete (no AP address), wake error: no launch", S ([] (SETUP &X) { X.TpmAccess = 0x80; X.Ests = 0x40; X.ApStartup = 0; }), Nothing, false, false },
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE (Case.Label);
    Prepare (Case.Setup, true);
    bool  Returned = TpmInitDone ();
    EXPECT_TRUE (Has (gTxtCheckStartSignalPpiGuid));
    EXPECT_EQ (Returned, Case.Outcome != GlobalReset && Case.Outcome != Launch);
    EXPECT_EQ (Has (gTxtCheckDoneSignalPpiGuid), Returned);
    ASSERT_NE (Hob (), nullptr);
    EXPECT_EQ ((Hob ()->Flags160 & TXT_INFO_SMX_SUPPORTED) != 0, Case.Setup.Smx);
    EXPECT_EQ ((Hob ()->Flags160 & TXT_INFO_CHIPSET_PRESENT) != 0, Case.Setup.Smx && Case.Setup.Getsec != 0);
    EXPECT_EQ (Hob ()->Flags160 & TXT_INFO_ACPI_BASE_MASK, 0x1800u);
    EXPECT_EQ ((Hob ()->Flags112 & TXT_INFO_NO_TPM_INITIALIZED_PPI) != 0, !Case.Setup.TpmInitialized);
    if (Returned) {
      EXPECT_EQ ((Hob ()->Flags160 & TXT_INFO_TXT_ENABLED) != 0, Case.TxtEnabled);
    }
    EXPECT_EQ (M ().Msr (0x2E6), Case.Outcome == LockReleased ? 0u : kMemoryLockUntouched);
    EXPECT_EQ (EndOfPeiNotifyRegistered (), Case.EndOfPei);
    EXPECT_EQ (M ().AcmLaunches ().size (), Case.Outcome == Launch ? 1u : 0u);
    if (Case.Outcome == GlobalReset) {
      // Before any launch, with the data that asks for a global reset.
      EXPECT_EQ (gResetType, EfiResetPlatformSpecific);
      ASSERT_EQ (gResetData.size (), sizeof (GLOBAL_RESET_DATA));
      GLOBAL_RESET_DATA  Data;
      memcpy (&Data, gResetData.data (), sizeof (Data));
      EXPECT_EQ (std::u16string ((const char16_t *)Data.Description), u"PCH_RESET");
      EXPECT_EQ (memcmp (&Data.Guid, &gChipsetGlobalResetGuid, sizeof (EFI_GUID)), 0);
    } else {
      EXPECT_TRUE (gResetData.empty ());
    }
    if (Case.Outcome == Launch) {
      EXPECT_EQ (M ().AcmLaunches ()[0].Esi, (uint32_t)ACM_FUNCTION_WAKE);
      ASSERT_TRUE (Harness->LastReset ().has_value ());
      EXPECT_EQ (Harness->LastReset ()->Kind, QzHost::ResetKind::Global) << "the ACM's return ends in a global reset";
    }
  }
}

// What the launch code hands the ACM and leaves behind, checked on the models.
TEST_F (TxtChecksTest, WakeErrorLaunchAsTheMachineSeesIt)
{
  SETUP  Setup;
  Setup.TpmAccess = 0x80;
  Setup.Ests      = 0x40;
  Prepare (Setup);
  M ().ClearPostCodes ();
  ASSERT_FALSE (TpmInitDone ());
  ASSERT_EQ (M ().AcmLaunches ().size (), 1u);
  const auto  &Launch = M ().AcmLaunches ()[0];
  EXPECT_EQ (Launch.Ebx, kAcmBase);
  EXPECT_EQ (Launch.Ecx, Setup.AcmDwords * 4);
  EXPECT_EQ (Launch.Esi, 0u);
  EXPECT_FALSE (Launch.InterruptFlag);
  EXPECT_EQ (Launch.Cr4 & 0x4208, 0x4208u);
  EXPECT_EQ (Launch.Cr0 & (BIT30 | BIT29), 0u) << "caches back on";
  EXPECT_EQ (Launch.MtrrDefType, 0x800u);
  // The pairs in use tile the ACM exactly, from pair 0 on; the rest are cleared.
  std::vector<std::pair<uint64_t, uint64_t>>  Used;
  for (const auto &Pair : Launch.Mtrrs) {
    if (Pair.second & 0x800) {
      Used.push_back (Pair);
    } else {
      EXPECT_EQ (Pair.first | Pair.second, 0u);
    }
  }
  ASSERT_EQ (Used.size (), 3u);
  EXPECT_EQ (Used[0], Launch.Mtrrs[0]);
  uint64_t  At = kAcmBase;
  for (const MtrrRange &Range : DecodeMtrrPairs (Used)) {
    EXPECT_EQ (Range.Base, At);
    At = Range.Base + Range.Size;
  }
  EXPECT_EQ (At, kAcmBase + Setup.AcmDwords * 4);
  // Hand-over registers, the context in the HOB, no sleep type, cache-as-RAM left.
  EXPECT_EQ (Txt ().Get (TXT_ACM_BASE, 4), kAcmBase);
  EXPECT_EQ (Txt ().Get (TXT_AP_STARTUP, 4), kApStartup);
  EXPECT_EQ (Hob ()->AcmBase, kAcmBase);
  EXPECT_EQ (Hob ()->AcmSize, Setup.AcmDwords * 4);
  EXPECT_EQ (Harness->Board ().Pch ().Acpi ().Get (0x04, 4) & (7u << 10), 0u);
  EXPECT_EQ (M ().Msr (0x2E0), 0u);
  EXPECT_EQ (Harness->Board ().TxtLaunch ().Apic ().Get (0xF0, 4), 0x1FFu);
  // POST code 0xA0 over the low byte, 0x11 on the wider display.
  ASSERT_FALSE (M ().PostCodes ().empty ());
  EXPECT_EQ (M ().PostCodes ().back ().Code >> 8, 0xA0);
  const std::vector<std::pair<uint16_t, uint8_t>>  Extra = { { 0x82, 0x11 }, { 0x83, 0x11 } };
  EXPECT_EQ (Harness->Board ().Pch ().ExtraPostBytes (), Extra);
  // The APs: INIT, two SIPIs with vector 0x9F, INIT; all seven arrived; waiting for SIPI.
  std::vector<uint32_t>  Icr;
  for (const auto &Ipi : Harness->Board ().TxtLaunch ().Ipis ()) {
    Icr.push_back (Ipi.Icr);
  }
  EXPECT_EQ (Icr, (std::vector<uint32_t> { 0xC0500, 0xC069F, 0xC069F, 0xC0500 }));
  EXPECT_EQ (Txt ().Get (TXT_AP_ARRIVALS, 4), 7u);
  EXPECT_EQ (Harness->Board ().TxtLaunch ().Aps (), QzHost::TxtLaunchModel::ApState::WaitForSipi);
}

// A wake error over three POSTs: the launch, the global reset the ACM's return ends in, then
// POSTs that find the status clear and boot on without launching again.
TEST_F (TxtChecksTest, WakeErrorIsHandledOnceOverSeveralPosts)
{
  SETUP  Setup;
  Setup.TpmAccess = 0x80;
  Setup.Ests      = 0x40;
  Prepare (Setup);
  ASSERT_FALSE (TpmInitDone ());
  ASSERT_EQ (M ().AcmLaunches ().size (), 1u);
  for (int Post = 2; Post <= 3; Post++) {
    SCOPED_TRACE (Post);
    ASSERT_TRUE (Harness->LastReset ().has_value () || Post > 2);
    if (Harness->LastReset ().has_value ()) {
      EXPECT_EQ (Harness->LastReset ()->Kind, QzHost::ResetKind::Global);
      Harness->NextPost ();
    } else {
      Harness->RestartAfter (QzHost::ResetKind::Cold, "the OS restarts");
    }
    EXPECT_EQ (Txt ().Get (TXT_ERROR_STATUS, 8) & TXT_ESTS_WAKE_ERROR, 0u) << "cleared by the ACM, kept by the resets";
    ASSERT_TRUE (RunEntry ());
    ASSERT_TRUE (Harness->InstallPolicy ());
    ASSERT_TRUE (Harness->Step ([&] { InstallSignalPpi (Harness->Core (), gPeiTpmInitializedPpiGuid); }));
    Harness->Board ().Security ().Tpm ().Set (0, 1, 0x80);
    M ().SetMsr (0x2E6, kMemoryLockUntouched);
    uint8_t  Header[ACM_HEADER_BYTES] = {};
    memcpy (Header + ACM_HEADER_SIZE, &Setup.AcmDwords, 4);
    M ().WritePhysical (kAcmBase, Header, sizeof (Header));       // the ACM is in flash: there again
    ASSERT_TRUE (TpmInitDone ());
    EXPECT_EQ (M ().AcmLaunches ().size (), 1u) << "no second launch";
    EXPECT_EQ (M ().Msr (0x2E6), 0u);
    EXPECT_TRUE (Has (gTxtCheckDoneSignalPpiGuid));
    EXPECT_NE (Hob ()->Flags160 & TXT_INFO_TXT_ENABLED, 0u);
  }
}

// APs that never reach the start-up code: the arrival wait ends after about 112 ms, the launch
// goes on.
TEST_F (TxtChecksTest, ApArrivalWaitIsBounded)
{
  SETUP  Setup;
  Setup.TpmAccess = 0x80;
  Setup.Ests      = 0x40;
  Prepare (Setup);
  Txt ().OnRead (TXT_AP_ARRIVALS, 4, [] (QzHost::RegisterFile &File, uint32_t) { File.Set (TXT_AP_ARRIVALS, 4, 0); });
  uint64_t  Start = M ().NowNs ();
  ASSERT_FALSE (TpmInitDone ());
  ASSERT_EQ (M ().AcmLaunches ().size (), 1u);
  uint64_t  SpentMs = (M ().AcmLaunches ()[0].TimeNs - Start) / 1000000;
  EXPECT_GE (SpentMs, 11u + 112u + 11u);
  EXPECT_LT (SpentMs, 140u);
}

// In x2APIC mode the xAPIC window does not answer: the IPIs go through the ICR MSR 0x830, which has
// no delivery bit to wait for, and the APs are parked as in xAPIC mode.
TEST_F (TxtChecksTest, X2ApicLaunchParksTheApsThroughTheIcrMsr)
{
  SETUP  Setup;
  Setup.TpmAccess = 0x80;
  Setup.Ests      = 0x40;
  Setup.ApicMsr   = 0xFEE00D00;
  Prepare (Setup);
  ASSERT_FALSE (TpmInitDone ());
  ASSERT_EQ (M ().AcmLaunches ().size (), 1u);
  std::vector<uint32_t>  Icr;
  for (const auto &Ipi : Harness->Board ().TxtLaunch ().Ipis ()) {
    Icr.push_back (Ipi.Icr);
  }
  EXPECT_EQ (Icr, (std::vector<uint32_t> { 0xC0500, 0xC069F, 0xC069F, 0xC0500 }));
  EXPECT_EQ (Harness->Board ().TxtLaunch ().Aps (), QzHost::TxtLaunchModel::ApState::WaitForSipi);
  EXPECT_EQ (M ().Msr (0x80F), 0x1FFu);
}

// A local APIC whose delivery never ends: each ICR wait gives up after its 200 steps (800 PM-timer
// ticks), the IPIs are written all the same and lost, the arrival wait runs out, and GETSEC is
// reached with the APs never parked, which the processor refuses: no wait hangs the launch.
TEST_F (TxtChecksTest, StuckIcrWaitsEndAndTheLaunchGoesOn)
{
  SETUP  Setup;
  Setup.TpmAccess = 0x80;
  Setup.Ests      = 0x40;
  Setup.IcrStuck  = true;
  Prepare (Setup);
  uint64_t     Start = M ().NowNs ();
  std::string  Fault;
  try {
    (void)TpmInitDone ();
  } catch (const QzHost::UnmodelledAccess &Error) {
    Fault = Error.what ();
  }
  EXPECT_NE (Fault.find ("wait-for-SIPI"), std::string::npos) << Fault;
  EXPECT_TRUE (M ().AcmLaunches ().empty ());
  const auto  &Ipis = Harness->Board ().TxtLaunch ().Ipis ();
  std::vector<uint32_t>  Icr;
  for (const auto &Ipi : Ipis) {
    Icr.push_back (Ipi.Icr);
    EXPECT_TRUE (Ipi.Lost);
  }
  EXPECT_EQ (Icr, (std::vector<uint32_t> { 0xC0500, 0xC069F, 0xC069F, 0xC0500 }));
  ASSERT_FALSE (Ipis.empty ());
  EXPECT_GE (Ipis[0].TimeNs - Start, 800ull * 1000000000ull / 3579545ull) << "the first wait ran to its bound";
  EXPECT_EQ (Harness->Board ().TxtLaunch ().Aps (), QzHost::TxtLaunchModel::ApState::Running);
  uint64_t  SpentMs = (M ().NowNs () - Start) / 1000000;
  EXPECT_GE (SpentMs, 11u + 112u + 11u);
  EXPECT_LT (SpentMs, 140u);
}

TEST_F (TxtChecksTest, LaunchContextTable)
{
  struct CASE { const char *Label; SETUP Setup; bool Complete; bool AcmInContext; };
  auto  S = [] (auto Change) { SETUP Setup; Change (Setup); return Setup; };
  const CASE  Cases[] = {
    { "complete", S ([] (SETUP &) {}), true, true },
    { "x2APIC", S ([] (SETUP &X) { X.ApicMsr = 0xFEE00D00; }), true, true },
    { "ACM base 0", S ([] (SETUP &X) { X.AcmBase = 0; }), false, false },
    { "ACM base not 4 KB aligned", S ([] (SETUP &X) { X.AcmBase = kAcmBase + 0x800; }), false, false },
    { "debug ACM, production chipset", S ([] (SETUP &X) { X.AcmFlags = BIT31; }), false, true },
    { "production ACM, debug chipset", S ([] (SETUP &X) { X.ChipsetFuses = 0; }), false, true },
    { "debug ACM, debug chipset", S ([] (SETUP &X) { X.AcmFlags = BIT31; X.ChipsetFuses = 0; }), true, true },
    { "AP address 0", S ([] (SETUP &X) { X.ApStartup = 0; }), false, true },
    // The header is flash content: sizes that cannot be launched leave no ACM in the context.
    { "ACM size 0", S ([] (SETUP &X) { X.AcmDwords = 0; }), false, false },
    { "ACM size past 4 GB", S ([] (SETUP &X) { X.AcmDwords = 0x3C000400; }), false, false },
    { "ACM size wrapping 32 bits", S ([] (SETUP &X) { X.AcmDwords = 0x40000400; }), false, false },
    { "cover needs more MTRRs than there are", S ([] (SETUP &X) { X.AcmBase = kAcmBase + 0x1000; X.AcmDwords = 0x7FF000 / 4; }), false, false },
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE (Case.Label);
    Prepare (Case.Setup);
    TXT_LAUNCH_CONTEXT  Context;
    EFI_STATUS          Status = EFI_SUCCESS;
    ASSERT_TRUE (Harness->Step ([&] { Status = TxtPrepareLaunchContext (&Context); }));
    EXPECT_EQ (Status, Case.Complete ? EFI_SUCCESS : EFI_UNSUPPORTED);
    ASSERT_NE (Context.Hob, nullptr);
    EXPECT_EQ (Context.Hob, Hob ());
    EXPECT_EQ ((Hob ()->Flags160 & TXT_INFO_TXT_ENABLED) != 0, Case.Complete);
    EXPECT_EQ (Context.AcmBase, Case.AcmInContext ? Case.Setup.AcmBase : 0u);
    EXPECT_EQ (Context.ApStartup, Case.Setup.ApStartup);
    if (Case.AcmInContext) {
      EXPECT_EQ (Hob ()->AcmBase, Case.Setup.AcmBase);
      EXPECT_EQ (Hob ()->AcmSize, Case.Setup.AcmDwords * 4u);
    } else {
      EXPECT_EQ (Hob ()->AcmBase, Case.Setup.AcmBase) << "the configured value stays";
    }
    bool  X2Apic = (Case.Setup.ApicMsr & 0xC00) == 0xC00;
    EXPECT_EQ (M ().Msr (0x80F), X2Apic ? 0x1FFu : 0xFFu);
    EXPECT_EQ (Harness->Board ().TxtLaunch ().Apic ().Get (0xF0, 4), X2Apic ? 0xFFu : 0x1FFu);
    // A second preparation finds the HOB and uses it unchanged.
    TXT_LAUNCH_CONTEXT  Again;
    ASSERT_TRUE (Harness->Step ([&] { (VOID)TxtPrepareLaunchContext (&Again); }));
    EXPECT_EQ (Again.Hob, Context.Hob);
    EXPECT_EQ (Harness->Core ().FindGuidHob (gTxtInfoHobGuid, 1), nullptr) << "one TXT_INFO_HOB";
  }
}

TEST_F (TxtChecksTest, HobFieldsFromThePolicy)
{
  SETUP  Setup;
  Setup.SecurityFlags = BIT2 | BIT7 | BIT8;
  Prepare (Setup);
  ASSERT_TRUE (TpmInitDone ());
  size_t  Size = 0;
  ASSERT_NE (Harness->Core ().FindGuidHob (gTxtInfoHobGuid, 0, &Size), nullptr);
  EXPECT_GE (Size, TXT_INFO_HOB_DATA_SIZE);
  EXPECT_EQ (Hob ()->DprBase, 0x7F000000u);
  EXPECT_EQ (Hob ()->DprSize, 3u << 20);
  EXPECT_EQ (Hob ()->ApStartup, kApStartup);
  EXPECT_EQ (Hob ()->Flags160 & (TXT_INFO_SECURITY_BIT7 | TXT_INFO_LAUNCH_AFTER_MEMORY | TXT_INFO_TXT_ENABLED),
             TXT_INFO_SECURITY_BIT7 | TXT_INFO_LAUNCH_AFTER_MEMORY | TXT_INFO_TXT_ENABLED);
  EXPECT_EQ (Hob ()->Reserved116, 0u);
}

TEST_F (TxtChecksTest, EndOfPeiPutsTheDprBaseInTheHob)
{
  struct CASE { const char *Label; uint8_t Type0, Type1; uint64_t Want; };
  const CASE  Cases[] = {
    { "type 1 first", 1, 2, 0x7A000000 },
    { "type 1 second", 2, 1, 0x7B000000 },
    { "no type-1 carve-out", 2, 3, 0 },
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE (Case.Label);
    Prepare (SETUP ());
    ASSERT_TRUE (TpmInitDone ());
    ASSERT_TRUE (EndOfPeiNotifyRegistered ());
    uint8_t  *Sa = (uint8_t *)Harness->Core ().FindGuidHob (gSystemAgentDataHobGuid);
    ASSERT_NE (Sa, nullptr);
    Sa -= sizeof (EFI_HOB_GUID_TYPE);                   // offsets count from the HOB start
    const uint32_t  Bases[2] = { 0x7A000000, 0x7B000000 };
    Sa[SYSTEM_AGENT_DATA_CARVE_OUT0] = Case.Type0;
    Sa[SYSTEM_AGENT_DATA_CARVE_OUT1] = Case.Type1;
    memcpy (Sa + SYSTEM_AGENT_DATA_CARVE_OUT0 + 2, &Bases[0], 4);
    memcpy (Sa + SYSTEM_AGENT_DATA_CARVE_OUT1 + 2, &Bases[1], 4);
    EXPECT_EQ (Hob ()->DprBase, 0x7F000000u);
    ASSERT_TRUE (Harness->Step ([&] { InstallSignalPpi (Harness->Core (), gEfiEndOfPeiSignalPpiGuid); }));
    EXPECT_EQ (Hob ()->DprBase, Case.Want);
  }
}

TEST_F (TxtChecksTest, LaunchAfterMemoryInit)
{
  struct CASE { const char *Label; uint32_t ErrorCode; uint32_t SecurityFlags; bool TpmInitialized; bool Launch; };
  const CASE  Cases[] = {
    { "error 0xC00040B0, bit 19 clear", 0xC00040B0, BIT2, true, true },
    { "error under the mask", 0xC00040BF | 0x01FF8000u, BIT2, true, true },
    { "no error, bit 19 set", 0, BIT2 | BIT8, true, true },
    { "no error, bit 19 clear", 0, BIT2, true, false },
    { "TXT disabled", 0xC00040B0, BIT8, true, false },
    { "no TPM-initialised PPI", 0xC00040B0, BIT2, false, false },
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE (Case.Label);
    SETUP  Setup;
    Setup.ErrorCode      = Case.ErrorCode;
    Setup.SecurityFlags  = Case.SecurityFlags;
    Setup.TpmInitialized = Case.TpmInitialized;
    Prepare (Setup);
    M ().ClearPostCodes ();
    EFI_STATUS  Status = EFI_SUCCESS;
    bool        Returned = Harness->Step ([&] { Status = LaunchBiosAcmAfterMemoryInit (); });
    EXPECT_EQ (Returned, !Case.Launch);
    if (Case.Launch) {
      ASSERT_EQ (M ().AcmLaunches ().size (), 1u);
      EXPECT_EQ (M ().AcmLaunches ()[0].Esi, (uint32_t)ACM_FUNCTION_AFTER_MEMORY);
      EXPECT_EQ (M ().PostCodes ().back ().Code >> 8, 0xA7);
    } else {
      EXPECT_EQ (Status, EFI_UNSUPPORTED);
      EXPECT_TRUE (M ().AcmLaunches ().empty ());
    }
  }
}

TEST_F (TxtChecksTest, OtherFunctionsOnlyHandOver)
{
  Prepare (SETUP ());
  TXT_LAUNCH_CONTEXT  Context;
  EFI_STATUS          Status = EFI_DEVICE_ERROR;
  Txt ().Set (TXT_AP_ARRIVALS, 4, 5);
  ASSERT_TRUE (Harness->Step ([&] { ASSERT_EQ (TxtPrepareLaunchContext (&Context), EFI_SUCCESS); Status = LaunchBiosAcm (&Context, 3); }));
  EXPECT_EQ (Status, EFI_SUCCESS);
  EXPECT_TRUE (M ().AcmLaunches ().empty ());
  EXPECT_EQ (Txt ().Get (TXT_AP_ARRIVALS, 4), 0u);
  EXPECT_EQ (Txt ().Get (TXT_ACM_BASE, 4), kAcmBase);
  EXPECT_EQ (Txt ().Get (TXT_AP_STARTUP, 4), kApStartup);
}

}  // namespace
