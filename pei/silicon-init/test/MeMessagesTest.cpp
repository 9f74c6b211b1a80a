/** @file  The ME pre-memory messages on the simulated PEI platform with the HECI PPI installed: the
           DRAM-init-done message (policy flags, status override, ME base, PTT step and its waits,
           the reset actions), the processor-replaced status, the global-reset request and the
           global reset that asks the ME first, the HSIO version that the PCH check takes, and the
           policy without an ME block. **/
#include "MeTestBoard.h"

#include <CpuMeHobs.h>
#include <MeDramInitDoneSentPpi.h>
#include <PchHobs.h>

#include "PchHsio.h"

#include <functional>
#include <optional>

namespace SiliconInitTest {
namespace {

using QzHost::ResetKind;

// Fixture for the ME message tests, built on the board that MeTest starts. Ready boots with the
// given policy flags and installs the HECI PPI; a test that needs the PPI to be absent calls Boot
// instead. A test then sets registers or scripts a reply, calls the function under test and judges
// it by four traces: the returned status, the fake ME's message log, the count of DRAM-init-done
// signals and the POST codes. Calls that may reset the platform go through Run, which turns the
// reset into a value to compare.
class MeMessagesTest : public MeTest {
 protected:
  // Policy, ME devices and the HECI PPI, as the pre-memory sequence leaves them.
  void Ready (uint32_t MeFlags = BIT0 | BIT10, const QzHost::BoardDescription &Board = QzHost::DefaultBoard ())
  {
    // The loops below call Ready once per case and expect a signal count of 0 or 1 in each pass,
    // so they rely on Boot starting a fresh platform here.
    Boot (MeFlags, Board);
    ASSERT_EQ (InstallHeciAccessPpi (), EFI_SUCCESS);
  }
  bool Signalled () { return Harness->Core ().FindPpi (gMeDramInitDoneSentPpiGuid) != nullptr || SignalCount () > 0; }
  // A count, not a yes or no, so that a signal installed twice fails the tests too.
  size_t SignalCount () { return Harness->Core ().PpiCount (gMeDramInitDoneSentPpiGuid); }
  // The data word of the last DRAM-init-done message the ME received.
  std::optional<uint32_t> DramInitDoneData ()
  {
    // The search runs from the newest entry back, so messages logged earlier don't hide the latest
    // one. Eight bytes starting F0 01 pick out the DRAM-init-done request; a global-reset request,
    // which starts 00 0B, is passed over.
    for (auto It = Me ().Log ().rbegin (); It != Me ().Log ().rend (); ++It) {
      if ((It->Bytes.size () == 8) && (It->Bytes[0] == 0xF0) && (It->Bytes[1] == 0x01)) {
        // The word is little-endian: bytes F0 07 00 10 give 0x100007F0. Each byte is widened to
        // unsigned before its shift, since a byte of 0x80 or more shifted by 24 would not fit a
        // signed int.
        return (uint32_t)It->Bytes[4] | ((uint32_t)It->Bytes[5] << 8) | ((uint32_t)It->Bytes[6] << 16) |
               ((uint32_t)It->Bytes[7] << 24);
      }
    }
    // An empty result keeps "nothing was sent" apart from a message whose data word is 0.
    return std::nullopt;
  }
  // The key 0x000001F0 is the first two request bytes, F0 01, read as a little-endian number. The
  // reply has bit 7 of the second byte set, a result byte of 0 at index 3 and the action at index
  // 4.
  void ReplyAction (uint8_t Action) { Me ().ScriptReply (0x000001F0, { 0xF0, 0x81, 0, 0, Action, 0, 0, 0 }); }
  // Runs Body; returns the reset it caused, if any.
  std::optional<ResetKind> Run (const std::function<void ()> &Body)
  {
    // True means that Body ran to its end. Otherwise a reset cut it short, and code after the
    // resetting call inside Body has not run.
    if (Harness->Step (Body)) {
      return std::nullopt;
    }
    // LastReset is dereferenced only on this path, where Step has just reported a reset.
    return Harness->LastReset ()->Kind;
  }
};

TEST_F (MeMessagesTest, DramInitDoneByPolicyAndStatus)
{
  // The data word joins bit 28, a status from bit 24 up and the ME base in MB. Base 0x7F000000
  // gives 0x7F0 and base 0x3_40000000 gives 0x3400. Status 0x85 is cut to 5, hence 0x15000000. A
  // non-zero override, held from flag bit 1 up, replaces the status with its value less one: 1
  // sends 0 although MemoryStatus is 1, and 3 sends 2. Flag bit 10 asks for the message.
  struct { const char *Label; uint32_t Flags; UINT8 MemoryStatus; uint32_t MeBaseLow, MeBaseHigh; bool Sent; uint32_t Data; } Cases[] = {
    { "NotWanted", BIT0, 0, 0, 0, false, 0 },
    { "Success", BIT0 | BIT10, 0, 0x7F000000, 0, true, 0x100007F0 },
    { "Failure", BIT0 | BIT10, 1, 0x7F000000, 0, true, 0x110007F0 },
    { "StatusMasked", BIT0 | BIT10, 0x85, 0, 0, true, 0x15000000 },
    { "OverrideOneSendsZero", BIT0 | BIT10 | (1u << 1), 1, 0, 0, true, 0x10000000 },
    { "OverrideThree", BIT0 | BIT10 | (3u << 1), 0, 0, 0, true, 0x12000000 },
    { "BaseAboveFourGb", BIT0 | BIT10, 0, 0x40000000, 0x3, true, 0x10003400 },
  };
  for (auto &Case : Cases) {
    Ready (Case.Flags);
    auto  &Host = Harness->Board ().SystemAgent ().HostBridge.Config;
    // The ME base is split over two host bridge registers, the low half at 0x70 and the high half
    // at 0x74. They are set after Ready because the values must be on the board that this pass
    // uses.
    Host.Set (0x70, 4, Case.MeBaseLow);
    Host.Set (0x74, 4, Case.MeBaseHigh);
    // Taken just before the call, so that POST codes from booting don't enter the comparison.
    size_t  First = PostCodeCount ();
    EXPECT_EQ (SendDramInitDoneToMe (Case.MemoryStatus, 0), EFI_SUCCESS) << Case.Label;
    EXPECT_EQ (DramInitDoneData ().has_value (), Case.Sent) << Case.Label;
    if (Case.Sent) {
      EXPECT_EQ (*DramInitDoneData (), Case.Data) << Case.Label;
    }
    // The signal goes with the message: where the policy doesn't want the message, no signal comes
    // either, though the call still succeeds with the same two POST codes.
    EXPECT_EQ (SignalCount (), Case.Sent ? 1u : 0u) << Case.Label;
    EXPECT_EQ (PostCodesSince (First), (std::vector<uint16_t> { 0x0E01, 0x0E21 })) << Case.Label;
  }
}

TEST_F (MeMessagesTest, OperationModeTwoSendsNothing)
{
  Ready ();
  // The operation mode is in bits 19:16, so this writes 0x20005. The low digit 5 is what the other
  // tests use as well, which leaves the mode as the reason for the silence.
  Heci1 ().Set (0x40, 4, 0x5 | (2u << 16));
  // The skipped message counts as success, so a caller can't tell it from a sent one by the
  // status.
  EXPECT_EQ (SendDramInitDoneToMe (0, 0), EFI_SUCCESS);
  EXPECT_FALSE (DramInitDoneData ().has_value ());
  EXPECT_EQ (SignalCount (), 0u);
}

TEST_F (MeMessagesTest, WithoutTheHeciPpiTheSignalStillComes)
{
  // Boot sets up the ME devices but, unlike Ready, leaves out the HECI PPI.
  Boot ();
  size_t  First = PostCodeCount ();
  EXPECT_EQ (SendDramInitDoneToMe (0, 0), EFI_SUCCESS);
  EXPECT_EQ (SignalCount (), 1u);
  // The closing code is 0x0EA1 where a good exchange ends in 0x0E21. It is the trace of the
  // failure, as SendDramInitDoneToMe itself returns success.
  EXPECT_EQ (PostCodesSince (First), (std::vector<uint16_t> { 0x0E01, 0x0EA1 }));
  // 9 is none of the actions used in these tests, so the last check can show that the failed call
  // left the output alone.
  UINT8   Action = 9;
  UINT16  Version = 0;
  UINT8   Request = 0;
  // Called directly, the single exchanges do report the missing PPI, while SendDramInitDoneToMe
  // above hides it from its caller.
  EXPECT_EQ (SendDramInitDoneMessage (0, &Action), EFI_NOT_FOUND);
  EXPECT_EQ (GetHsioVersionFromMe (&Version), EFI_NOT_FOUND);
  EXPECT_EQ (GetIccOverclockingRequest (&Request), EFI_NOT_FOUND);
  EXPECT_EQ (Action, 9);
}

TEST_F (MeMessagesTest, AFailedReplyIsReportedAndSignalled)
{
  Ready ();
  Me ().ScriptReply (0x000001F0, { 0xF0, 0x81, 0, 0x01, 6, 0, 0, 0 });     // result byte set
  size_t  First = PostCodeCount ();
  // Action 6 in a good reply leads to a global reset, as the next test shows. Here the non-zero
  // result byte must stop it, so Run has to come back without a reset.
  EXPECT_EQ (Run ([] { SendDramInitDoneToMe (0, 0); }), std::nullopt) << "a failed reply's action is not taken";
  EXPECT_EQ (SignalCount (), 1u);
  EXPECT_EQ (PostCodesSince (First).back (), 0x0EA1);
}

// The reset an ME reply asks for; actions other than 1, 2 and 6 are not passed on by the
// DRAM-init-done exchange, and PerformMeRequestedReset itself writes 0xCF9 without a reset bit.
TEST_F (MeMessagesTest, ResetActionsAsTheMeAsks)
{
  // Cold and global resets both leave 0x0A in 0xCF9; bit 20 of PMC register 0xAC tells them apart.
  // With action 0 the two routes differ: through the reply nothing is touched and 0x08 stays,
  // while the direct call clears 0xCF9 to 0x00 and bit 20 with it.
  struct { const char *Label; uint8_t Action; bool Direct; std::optional<ResetKind> Kind; uint8_t Cf9; bool GlobalBit;
           bool Watchdog; } Cases[] = {
    { "Warm", 1, false, ResetKind::Warm, 0x02, false, false },
    { "ColdWithWatchdog", 2, false, ResetKind::Cold, 0x0A, false, true },
    { "Global", 6, false, ResetKind::Global, 0x0A, true, false },
    { "NoResetFromTheReply", 0, false, std::nullopt, 0x08, true, false },
    { "UnknownFromTheReply", 3, false, std::nullopt, 0x08, true, false },
    { "NoResetDirect", 0, true, std::nullopt, 0x00, false, false },
  };
  for (auto &Case : Cases) {
    Ready ();
    ASSERT_TRUE (Harness->RunEntry (SiliconInitPeiEntryPoint));     // the watchdog PPI
    // Both bits start set so that a clear can be seen. Bit 20 must survive a global reset and be
    // cleared by a warm or cold one.
    Harness->Board ().Pch ().Pmc.Config.Set (0xAC, 4, BIT18 | BIT20);
    QzHost::HostMachine ().IoWrite (0xCF9, 1, 0x08);                 // a full-reset bit left from before
    ReplyAction (Case.Action);
    auto  Body = [&Case] { if (Case.Direct) { PerformMeRequestedReset (Case.Action); } else { SendDramInitDoneToMe (0, 0); } };
    EXPECT_EQ (Run (Body), Case.Kind) << Case.Label;
    EXPECT_EQ (QzHost::HostMachine ().ResetControl (), Case.Cf9) << Case.Label;
    uint32_t  Etr3 = (uint32_t)Harness->Board ().Pch ().Pmc.Config.Get (0xAC, 4);
    EXPECT_EQ ((Etr3 & BIT20) != 0, Case.GlobalBit) << Case.Label;
    // Bit 18 survives only when the reset routine was never entered; the direct call with action 0
    // clears it although no reset follows.
    EXPECT_EQ ((Etr3 & BIT18) != 0, !Case.Direct && !Case.Kind) << Case.Label;
    uint32_t  Watchdog = WatchdogRegister ();
    EXPECT_EQ ((Watchdog & BIT14) != 0, Case.Watchdog) << Case.Label;
    if (Case.Watchdog) {
      // The cold reset leaves the watchdog running with 1 in its low ten bits.
      EXPECT_EQ (Watchdog & 0x3FF, 1u) << Case.Label;
    }
    // The requested reset is taken before the signal would be installed, so a resetting case has
    // none. The direct call is not part of the exchange and doesn't signal.
    EXPECT_EQ (SignalCount (), (Case.Kind || Case.Direct) ? 0u : 1u) << Case.Label;
  }
}

// PTT: the platform TPM is the PTT (TXT 0x800 bits 18:16) behind a CRB interface.
class PttTest : public MeMessagesTest {
 public:
  using MeTest::Heci1;
  // Public, as are the accessors below, because the lambdas in a case table reach the fixture
  // through a PttTest reference, where protected members are out of their reach.
  void ReadyPtt (uint32_t Flags = BIT0 | BIT10)
  {
    QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
    Board.Security.TxtPttSelect = 7u << 16;
    Board.Security.TpmInterface = 1;
    // Bit 19 of HFSTS4 is what the first PTT wait looks for. With it set from the start, that wait
    // ends at once; a case below clears the register to make it run out.
    Board.Me.Hfsts4             = BIT19;
    Ready (Flags, Board);
  }
  QzHost::RegisterFile &Tpm () { return Harness->Board ().Security ().Tpm (); }
  // Null means that no PTT HOB was built, which the tests use as proof that the PTT step was
  // skipped.
  PTT_INIT_STATE_HOB *Hob () { return (PTT_INIT_STATE_HOB *)Harness->Core ().FindGuidHob (gPttInitStateHobGuid); }
};

TEST_F (PttTest, HandsTheValueToThePttBeforeTheMessage)
{
  ReadyPtt ();
  // Switched on only after the board is ready, so the log holds the writes of the call alone.
  Tpm ().EnableWriteLog (true);
  EXPECT_EQ (SendDramInitDoneToMe (0, 0x1234ABCD), EFI_SUCCESS);
  ASSERT_NE (Hob (), nullptr);
  EXPECT_EQ (Hob ()->Value, 0x1234ABCDu);
  EXPECT_EQ (Hob ()->Reserved4, 0u);
  EXPECT_EQ (Hob ()->LocalityState, 0x81u);
  std::vector<std::pair<uint32_t, uint64_t>>  Writes;
  for (auto &W : Tpm ().WriteLog ()) {
    Writes.push_back ({ W.Offset, W.Value });
  }
  // The order is the CRB handshake: request the locality at 0x08, ask for command ready at 0x40,
  // put the value into the data buffer at 0x80, then start at 0x4C. The value must be in the
  // buffer before the start write.
  EXPECT_EQ (Writes, (std::vector<std::pair<uint32_t, uint64_t>> { { 0x08, 1 }, { 0x40, 1 }, { 0x80, 0x1234ABCD }, { 0x4C, 3 } }));
  EXPECT_TRUE (DramInitDoneData ().has_value ());

  // MemoryStatus 1 skips the PTT but still sends.
  ReadyPtt ();
  EXPECT_EQ (SendDramInitDoneToMe (1, 0x55), EFI_SUCCESS);
  EXPECT_EQ (Hob (), nullptr);
  EXPECT_TRUE (DramInitDoneData ().has_value ());
}

TEST_F (PttTest, EveryWaitThatRunsOutStillSendsTheMessage)
{
  // All ones in HFSTS4 also sets its bit 9, which closes the message filter: that case turns the
  // filter off (flags bit 12) so the message can show.
  struct { const char *Label; uint32_t Flags; std::function<void (PttTest &)> Break; uint64_t AtLeastUs; } Cases[] = {
    { "Hfsts4NeverReady", BIT0 | BIT10, [] (PttTest &T) { T.Heci1 ().Set (0x64, 4, 0); }, 90000 },
    { "Hfsts4AllOnes", BIT0 | BIT10 | BIT12, [] (PttTest &T) { T.Heci1 ().Set (0x64, 4, 0xFFFFFFFF); }, 90000 },
    { "LocalityNeverGranted", BIT0 | BIT10, [] (PttTest &T) { T.Tpm ().SetStuck (true); }, 750000 },
    { "CommandReadyNeverComes", BIT0 | BIT10, [] (PttTest &T) {
        // 0x83 makes the locality look granted before the registers are frozen, so the locality
        // wait passes and the later command-ready wait is the one that runs out.
        T.Tpm ().Set (0x00, 4, 0x83);
        T.Tpm ().SetStuck (true);
      }, 200000 },
  };
  for (auto &Case : Cases) {
    ReadyPtt (Case.Flags);
    // Broken only after ReadyPtt, so that in each case one condition differs from the working PTT
    // set-up.
    Case.Break (*this);
    uint64_t  Start = NowUs ();
    EXPECT_EQ (SendDramInitDoneToMe (0, 7), EFI_SUCCESS) << Case.Label;
    // Time is read from the simulated machine, so a 750 ms wait is measured without really being
    // spent.
    EXPECT_GE (NowUs () - Start, Case.AtLeastUs) << Case.Label;
    EXPECT_TRUE (DramInitDoneData ().has_value ()) << Case.Label;
    EXPECT_EQ (SignalCount (), 1u) << Case.Label;
  }
}

TEST_F (MeMessagesTest, ProcessorReplacedStatus)
{
  // In HFSTS2, bit 8 says the answer is valid, bit 4 that the processor was replaced and bit 7
  // that a reset is wanted. All ones has these bits set too, yet must count as no answer. Without
  // a valid answer the result is a forced cold boot, at once if flag bit 9 forbids the wait and
  // after 50 ms otherwise.
  struct { const char *Label; uint32_t Hfsts1; uint32_t Hfsts2; uint32_t ValidOnReread; uint32_t Flags; UINT8 ForceCold;
           std::optional<ResetKind> Kind; uint64_t WaitUs; } Cases[] = {
    { "TypeTwo", 0x5 | (0xFu << 16), 0, 0, BIT0, 1, std::nullopt, 0 },
    { "AllOnes", 0x5, 0xFFFFFFFF, 0, BIT0, 0, std::nullopt, 0 },
    { "ValidNotReplaced", 0x5, BIT8, 0, BIT0, 0, std::nullopt, 0 },
    { "Replaced", 0x5, BIT8 | BIT4, 0, BIT0, 1, std::nullopt, 0 },
    { "ReplacedWantsReset", 0x5, BIT8 | BIT7 | BIT4, 0, BIT0, 0, ResetKind::Warm, 0 },
    { "NoWaitWhenAsked", 0x5, 0, 0, BIT0 | BIT9, 1, std::nullopt, 0 },
    { "ValidOnTheFiftiethReread", 0x5, BIT4, 50, BIT0, 1, std::nullopt, 50000 },
    { "NeverValid", 0x5, 0, 0, BIT0, 1, std::nullopt, 50000 },
  };
  for (auto &Case : Cases) {
    Ready (Case.Flags);
    ASSERT_TRUE (Harness->RunEntry (SiliconInitPeiEntryPoint));
    Heci1 ().Set (0x40, 4, Case.Hfsts1);
    Heci1 ().Set (0x48, 4, Case.Hfsts2);
    // Byte 2 starts as 0xAB, so clearing it before the reset is visible even with bit 21 masked
    // out: 0xAB and 0xDF leave 0x8B.
    Harness->Board ().Pch ().Pmc.Config.Set (0xA0, 4, 0x00AB0000);
    uint32_t  Reads = 0;
    if (Case.ValidOnReread != 0) {
      Heci1 ().OnRead (0x48, 4, [&Reads, Case] (QzHost::RegisterFile &File, uint32_t) {
        // The counter is compared before it is raised, so with 50 the first read and 49 rereads
        // see no valid bit and the fiftieth reread sees it. At 1 ms per reread this gives the
        // expected 50000 us.
        File.Set (0x48, 4, (Reads++ >= Case.ValidOnReread) ? (Case.Hfsts2 | BIT8) : Case.Hfsts2);
      });
    }
    UINT8       ForceCold = 0;
    // A value that the successful call can't leave behind. When a reset cuts the call short,
    // Status keeps it, so it is checked only in cases without a reset.
    EFI_STATUS  Status    = EFI_NOT_STARTED;
    uint64_t    Start     = NowUs ();
    EXPECT_EQ (Run ([&] { Status = CheckCpuReplacedWithMe (&ForceCold); }), Case.Kind) << Case.Label;
    EXPECT_EQ (ForceCold, Case.ForceCold) << Case.Label;
    EXPECT_GE (NowUs () - Start, Case.WaitUs) << Case.Label;
    // The 5 ms of slack also proves the cases with no wait: they must end within 5 ms, far below
    // the 50 ms of a full wait.
    EXPECT_LT (NowUs () - Start, Case.WaitUs + 5000) << Case.Label;
    if (Case.Kind) {
      // Byte 2 cleared before the reset; bit 21 is the hardware's (DRAM kept in self-refresh).
      EXPECT_EQ (Harness->Board ().Pch ().Pmc.Config.Get (0xA0, 4) & 0x00DF0000u, 0u) << Case.Label;
    } else {
      EXPECT_EQ (Status, EFI_SUCCESS) << Case.Label;
    }
  }
}

TEST_F (MeMessagesTest, GlobalResetRequestPostCodes)
{
  // The first POST code is 0x0E06 in each case and the second names the outcome, from 0x0E26 for
  // success to 0x0EC6 for a timeout. Unlike the DRAM-init-done call, this one returns the failure
  // to its caller.
  struct { const char *Label; bool Ppi; uint32_t Mode; bool Fail; bool NoReply; EFI_STATUS Status; uint16_t Last; } Cases[] = {
    { "Accepted", true, 0, false, false, EFI_SUCCESS, 0x0E26 },
    { "NoPpi", false, 0, false, false, EFI_NOT_FOUND, 0x0EA6 },
    { "NotModeZero", true, 3, false, false, EFI_UNSUPPORTED, 0x0E86 },
    { "MeRefuses", true, 0, true, false, EFI_DEVICE_ERROR, 0x0EE6 },
    { "NoAnswer", true, 0, false, true, EFI_TIMEOUT, 0x0EC6 },
  };
  for (auto &Case : Cases) {
    if (Case.Ppi) {
      Ready (BIT0 | BIT10 | BIT11);
    } else {
      Boot ();
    }
    Heci1 ().Set (0x40, 4, 0x5 | (Case.Mode << 16));
    if (Case.Fail) {
      // The reply echoes 00 0B with bit 7 set in the second byte; the non-zero fourth byte is the
      // result that becomes EFI_DEVICE_ERROR.
      Me ().ScriptReply (0x00000B00, { 0x00, 0x8B, 0, 0x80 });
    }
    Me ().NoReply = Case.NoReply;
    size_t  First = PostCodeCount ();
    EXPECT_EQ (SendMeGlobalResetRequest (), Case.Status) << Case.Label;
    auto  Codes = PostCodesSince (First);
    ASSERT_EQ (Codes.size (), 2u) << Case.Label;
    EXPECT_EQ (Codes[0], 0x0E06) << Case.Label;
    EXPECT_EQ (Codes[1], Case.Last) << Case.Label;
    // A refused or unanswered request has still reached the ME, so its bytes are checked too.
    // Without the PPI or in another mode nothing is sent.
    if (Case.Ppi && (Case.Mode == 0)) {
      ASSERT_FALSE (Me ().Log ().empty ()) << Case.Label;
      EXPECT_EQ (Me ().Log ().back ().Bytes, (std::vector<uint8_t> { 0x00, 0x0B, 0, 0, 0x02, 0x01 })) << Case.Label;
    }
  }
}

// A global reset after the DRAM-init-done signal asks the ME first, and resets even when the ME
// does not answer.
TEST_F (MeMessagesTest, GlobalResetAsksTheMeOnceTheSignalIsThere)
{
  for (bool Answers : { true, false }) {
    Ready (BIT0 | BIT10 | BIT11);
    ASSERT_TRUE (Harness->RunEntry (SiliconInitPeiEntryPoint));
    ASSERT_EQ (SendDramInitDoneToMe (0, 0), EFI_SUCCESS);
    // Silenced only after the DRAM-init-done exchange, so that the global-reset request alone goes
    // unanswered.
    Me ().NoReply = !Answers;
    size_t  Messages = Me ().Log ().size ();
    EXPECT_EQ (Run ([] { PerformGlobalReset (); }), ResetKind::Global) << Answers;
    // One more message, no repeat: a silent ME is asked once and then the reset goes ahead.
    ASSERT_EQ (Me ().Log ().size (), Messages + 1) << Answers;
    EXPECT_EQ (Me ().Log ().back ().Bytes[1], 0x0B) << Answers;
  }
}

TEST_F (MeMessagesTest, TheHsioCheckTakesTheMesVersion)
{
  for (uint16_t Version : { (uint16_t)0x2D00, (uint16_t)0x1234 }) {
    QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
    Board.Me.HsioVersion = Version;
    Start (Board);
    // Boot sets only the ME flags. The HSIO check flag has to be in the policy before it is
    // installed, so the steps of Boot and Ready are spelled out here.
    Harness->Policy ().Set<uint8_t> (gHsioPreMemConfigGuid, 28, 1);
    ASSERT_TRUE (Harness->InstallPolicy ());
    ASSERT_EQ (ConfigureMeDevices (), EFI_SUCCESS);
    ASSERT_EQ (InstallHeciAccessPpi (), EFI_SUCCESS);
    UINT16  Got = 0;
    EXPECT_EQ (GetHsioVersionFromMe (&Got), EFI_SUCCESS);
    EXPECT_EQ (Got, Version);
    EXPECT_EQ (CheckHsioTableVersion (), Version == 0x2D00 ? EFI_SUCCESS : EFI_UNSUPPORTED);
    // This test adds no version HOB of its own, so the one found comes from the code under test.
    // It must hold the ME's version on a mismatch as well.
    auto  *Hob = (HSIO_VERSION_HOB *)Harness->Core ().FindGuidHob (gHsioVersionHobGuid);
    ASSERT_NE (Hob, nullptr);
    EXPECT_EQ (Hob->MeVersion, Version);
  }
}

TEST_F (MeMessagesTest, IccRequestTakesBitZeroEvenFromAFailedReply)
{
  // The request is bit 0 of reply byte 4. A non-zero result byte changes the status but not the
  // request taken, while a four-byte reply has no byte 4, so the output keeps its 0.
  struct { const char *Label; std::vector<uint8_t> Reply; EFI_STATUS Status; UINT8 Request; } Cases[] = {
    { "NoReset", { 0xF1, 0x81, 0, 0, 0, 0, 0, 0 }, EFI_SUCCESS, 0 },
    { "Reset", { 0xF1, 0x81, 0, 0, 1, 0, 0, 0 }, EFI_SUCCESS, 1 },
    { "FailedButAsks", { 0xF1, 0x81, 0, 0x02, 1, 0, 0, 0 }, EFI_DEVICE_ERROR, 1 },
    { "TooShort", { 0xF1, 0x81, 0, 0 }, EFI_PROTOCOL_ERROR, 0 },
  };
  for (auto &Case : Cases) {
    Ready ();
    Me ().ScriptReply (0x000001F1, Case.Reply);
    UINT8  Request = 0;
    EXPECT_EQ (GetIccOverclockingRequest (&Request), Case.Status) << Case.Label;
    EXPECT_EQ (Request, Case.Request) << Case.Label;
    EXPECT_EQ (Me ().Log ().back ().Bytes, (std::vector<uint8_t> { 0xF1, 0x01, 0, 0, 0, 0, 0, 0 })) << Case.Label;
  }
}

// Without ME_PRE_MEM_CONFIG: no temporary BARs, HECI1 and HECI3 on, the rest off, no PPI, no
// message, and the replaced-processor check waits its 50 ms and says the block is missing.
TEST_F (MeMessagesTest, APolicyWithoutTheMeBlock)
{
  Start ();
  Harness->Policy ().RemoveBlock (Harness->Policy ().Find (gMePreMemConfigGuid));
  // The test doesn't call ConfigureMeDevices itself. The entry point runs first and the policy is
  // installed after it, so the device states and the serial message come from the module's own
  // sequence.
  ASSERT_TRUE (Harness->RunEntry (SiliconInitPeiEntryPoint));
  ASSERT_TRUE (Harness->InstallPolicy ());
  EXPECT_EQ (Me ().Function (0).BarAddress (0), 0u);
  EXPECT_FALSE (Me ().Function (0).Hidden);
  EXPECT_TRUE (Me ().Function (1).Hidden);
  EXPECT_TRUE (Me ().Function (2).Hidden);
  EXPECT_TRUE (Me ().Function (3).Hidden);
  EXPECT_FALSE (Me ().Function (4).Hidden);
  EXPECT_EQ (Harness->Core ().FindPpi (gHeciAccessPpiGuid), nullptr);
  EXPECT_NE (QzHost::HostMachine ().SerialOutput ().find ("ConfigureMeDevices: Not Found"), std::string::npos);
  EXPECT_EQ (SendDramInitDoneToMe (0, 0), EFI_SUCCESS);
  // The call reports success, yet without the block neither message nor signal appears.
  EXPECT_EQ (SignalCount (), 0u);
  EXPECT_TRUE (Me ().Log ().empty ());
  // The valid bit is kept clear so that the wait has to run to its end.
  Heci1 ().Set (0x48, 4, 0);
  UINT8     ForceCold = 0;
  uint64_t  Begin     = NowUs ();
  EXPECT_EQ (CheckCpuReplacedWithMe (&ForceCold), EFI_NOT_FOUND);
  // The missing block is reported as an error, but the output still asks for a cold boot.
  EXPECT_EQ (ForceCold, 1);
  EXPECT_GE (NowUs () - Begin, 50000u);
}

}  // namespace
}  // namespace SiliconInitTest
