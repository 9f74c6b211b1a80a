/** @file  The HECI transport and HECI_ACCESS_PPI against the fake ME: fragmentation by buffer
           depth, receive buffers that are too small or oddly filled (with sentinels), retries with
           the original message, the ready and reset handshakes with their time-outs (also after
           the HPET moved), the HPET timer's wrap, the message filter, the state and mode maps,
           D0i3 and the device enables. **/
#include "MeTestBoard.h"

#include <memory>

namespace SiliconInitTest {
namespace {

std::vector<UINT32> Words (std::initializer_list<UINT32> List) { return std::vector<UINT32> (List); }

// Length is the message size in bytes and Depth the host buffer size in dwords. Fragments lists
// the byte count expected in each packet header, in sending order.
struct FRAGMENT_CASE { const char *Label; uint32_t Length; uint8_t Depth; std::vector<uint32_t> Fragments; };
// One dword of the buffer is taken by the packet header, so a packet carries at most (Depth - 1) *
// 4 bytes. Depth 128 allows 508, which splits 512 into 508 and 4; depth 4 allows 12, which splits
// 40 into 12, 12, 12 and 4.
const FRAGMENT_CASE  kFragments[] = {
  { "EightBytesDepth128", 8, 128, { 8 } },
  { "DepthMinusOneDwords", 508, 128, { 508 } },
  { "DepthDwordsSplit", 512, 128, { 508, 4 } },
  { "DepthFourThreePackets", 40, 4, { 12, 12, 12, 4 } },
  { "DepthFourExact", 12, 4, { 12 } },
  { "OddLength", 13, 4, { 12, 1 } },
};

class HeciFragmentTest : public MeTest, public ::testing::WithParamInterface<FRAGMENT_CASE> {};

TEST_P (HeciFragmentTest, SplitsByHostBufferDepth)
{
  const FRAGMENT_CASE  &Case = GetParam ();
  Boot ();
  Me ().SetDepths (0, Case.Depth, 128);
  // Rounded up to whole dwords: 13 bytes take four, with zeros behind the last byte, so a sender
  // that works in dwords stays inside the vector.
  std::vector<UINT32>  Message ((Case.Length + 3) / 4, 0);
  for (uint32_t Index = 0; Index < Case.Length; Index++) {
    ((uint8_t *)Message.data ())[Index] = (uint8_t)(Index + 1);
  }
  ASSERT_EQ (HeciSendMessage (0, Message.data (), Case.Length, 0, 7), EFI_SUCCESS);
  ASSERT_EQ (Me ().Log ().size (), 1u);
  auto  &Got = Me ().Log ()[0];
  // The fake ME joins the packets again. Comparing the joined bytes with the original catches
  // padding sent as data and bytes lost at a packet border.
  EXPECT_EQ (Got.Bytes, std::vector<uint8_t> ((uint8_t *)Message.data (), (uint8_t *)Message.data () + Case.Length));
  ASSERT_EQ (Got.Headers.size (), Case.Fragments.size ());
  for (size_t Index = 0; Index < Case.Fragments.size (); Index++) {
    // Bits 16 to 24 of a header hold the packet's byte count. Bit 31 marks the end of the message,
    // so it must be set on the last packet and clear on the earlier ones. The low half holds both
    // addresses, here host 0 and ME 7.
    EXPECT_EQ ((Got.Headers[Index] >> 16) & 0x1FF, Case.Fragments[Index]) << Index;
    EXPECT_EQ ((Got.Headers[Index] >> 31) != 0, Index + 1 == Case.Fragments.size ()) << Index;
    EXPECT_EQ (Got.Headers[Index] & 0xFFFF, 7u);
  }
}

INSTANTIATE_TEST_SUITE_P (Lengths, HeciFragmentTest, ::testing::ValuesIn (kFragments),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

// A reply the test scripts to the request 0x000000AA (a message the filter lets through).
constexpr UINT32  kRequest = 0x000000AA;

class HeciReceiveTest : public MeTest {
 protected:
  // The fake ME answers this request with whatever ScriptReply stored for it, so a test scripts
  // the reply before it calls Ask. A failed assert returns from Ask alone, and the calling test
  // carries on.
  void Ask () { UINT32 Message = kRequest; ASSERT_EQ (HeciSendMessage (0, &Message, 4, 0, 7), EFI_SUCCESS); }
};

TEST_F (HeciReceiveTest, ASmallerBufferIsTooSmallWithoutRetry)
{
  Boot ();
  // The reply is 16 bytes and the buffer below holds 8, so the message cannot fit however it is
  // split.
  Me ().ScriptReply (kRequest, std::vector<uint8_t> (16, 0x5A));
  Ask ();
  UINT32  Buffer[2] = { 0, 0 };
  UINT32  Length    = 8;
  EXPECT_EQ (HeciReceiveMessage (0, 1, Buffer, &Length), EFI_BUFFER_TOO_SMALL);
  // Length goes in as the buffer's capacity and comes back as the bytes received, 0 on failure. No
  // host reset means the error was returned directly, without a recovery attempt.
  EXPECT_EQ (Length, 0u);
  EXPECT_EQ (Me ().HostResets (0), 0u);
}

TEST_F (HeciReceiveTest, RepliesLandInsideTheCallersBufferOnly)
{
  // Each packet is stored from a dword boundary. With packets of 5 and 3 bytes the first fills
  // bytes 0 to 4 and the second starts at byte 8, ending at byte 10. A buffer of 8 is therefore
  // too small for this 8-byte reply, while 12 is enough. The returned length counts message bytes,
  // 8, not the span they occupy.
  struct { const char *Label; std::vector<uint32_t> Fragments; uint32_t Size; EFI_STATUS Status; uint32_t Length;
           std::vector<int> Layout; } Cases[] = {
    // Layout: the reply byte each buffer byte must hold (-1: untouched).
    { "FiveIntoFive", { 5 }, 5, EFI_SUCCESS, 5, { 0, 1, 2, 3, 4 } },
    { "OddFirstFragmentNoRoom", { 5, 3 }, 8, EFI_BUFFER_TOO_SMALL, 0, {} },
    { "OddFirstFragmentAligned", { 5, 3 }, 12, EFI_SUCCESS, 8, { 0, 1, 2, 3, 4, -1, -1, -1, 5, 6, 7, -1 } },
  };
  for (auto &Case : Cases) {
    Boot ();
    uint32_t              Total = 0;
    for (uint32_t F : Case.Fragments) Total += F;
    std::vector<uint8_t>  Reply (Total);
    // Reply bytes count up from 0x10, so a misplaced byte shows which one it was, and none of them
    // equals the 0xEE fill.
    for (uint32_t Index = 0; Index < Total; Index++) Reply[Index] = (uint8_t)(0x10 + Index);
    Me ().ScriptReply (kRequest, Reply, Case.Fragments);
    Ask ();
    // An allocation of exactly Size bytes (AddressSanitizer sees any byte past it) and a copy
    // with sentinels behind it.
    std::unique_ptr<uint8_t[]>  Exact (new uint8_t[Case.Size]);
    memset (Exact.get (), 0xEE, Case.Size);
    UINT32  Length = Case.Size;
    EXPECT_EQ (HeciReceiveMessage (0, 1, (UINT32 *)Exact.get (), &Length), Case.Status) << Case.Label;
    EXPECT_EQ (Length, Case.Length) << Case.Label;
    for (size_t Index = 0; Index < Case.Layout.size (); Index++) {
      int  Want = Case.Layout[Index];
      EXPECT_EQ (Exact[Index], Want < 0 ? 0xEE : Reply[Want]) << Case.Label << " byte " << Index;
    }

    // The exchange is repeated from Boot, so the guarded buffer meets the same reply as the exact
    // one did.
    Boot ();
    Me ().ScriptReply (kRequest, Reply, Case.Fragments);
    Ask ();
    std::vector<uint8_t>  Guarded (Case.Size + 8, 0xEE);
    Length = Case.Size;
    // The status is not looked at again, since the exact buffer already covered it. This pass is
    // about the eight bytes behind the stated size.
    HeciReceiveMessage (0, 1, (UINT32 *)Guarded.data (), &Length);
    for (size_t Index = Case.Size; Index < Guarded.size (); Index++) {
      EXPECT_EQ (Guarded[Index], 0xEE) << Case.Label << " sentinel " << Index;
    }
  }
}

TEST_F (HeciReceiveTest, AnEmptyCompletePacketIsAnEmptyMessage)
{
  Boot ();
  // An empty reply still arrives as a packet, with a byte count of zero. It must be told apart
  // from silence, which is the second half of the test.
  Me ().ScriptReply (kRequest, {});
  Ask ();
  UINT32  Buffer = 0x12345678;
  UINT32  Length = 4;
  EXPECT_EQ (HeciReceiveMessage (0, 1, &Buffer, &Length), EFI_SUCCESS);
  EXPECT_EQ (Length, 0u);
  // Non-blocking with nothing waiting: no response, one attempt.
  Length = 4;
  EXPECT_EQ (HeciReceiveMessage (0, 0, &Buffer, &Length), EFI_NO_RESPONSE);
}

// SendAndReceive: a reply whose tail never comes times out the read; the retry resets the
// interface and sends the original message again, whatever the first attempt read into the buffer.
TEST_F (HeciReceiveTest, RetriesSendTheOriginalMessageAfterAReset)
{
  // Drops is how many replies lose their second packet, Sent how many messages reach the ME, and
  // Resets how often the host resets the interface. A reset comes between attempts, so three sends
  // go with two resets. Bit 11 of the flags turns retries off. Mode 4 and an unusable ME fail
  // before anything is sent, hence 0 and 0.
  struct { const char *Label; uint32_t Flags; uint32_t Drops; uint32_t Hfsts1; EFI_STATUS Status; size_t Sent; uint32_t Resets; } Cases[] = {
    { "RetryAfterTimeout", BIT0, 1, 0x5, EFI_SUCCESS, 2, 1 },
    { "RetriesDisabled", BIT0 | BIT11, 1, 0x5, EFI_TIMEOUT, 1, 0 },
    { "ThreeAttemptsAtMost", BIT0, 3, 0x5, EFI_TIMEOUT, 3, 2 },
    { "UnsupportedNotRetried", BIT0, 0, 0x5 | (4u << 16), EFI_UNSUPPORTED, 0, 0 },
    // An ME unusable for HECI: the device cannot be initialised (the filter is off to get there).
    { "DeviceErrorNotRetried", BIT0 | BIT12, 0, 0x5 | BIT5, EFI_DEVICE_ERROR, 0, 0 },
  };
  for (auto &Case : Cases) {
    Boot (Case.Flags);
    Heci1 ().Set (0x40, 4, Case.Hfsts1);
    // The first packet reads as 0x000080AA while the request is 0x000000AA. A retry built from the
    // partly filled buffer would thus send 0x80 as its second byte and fail the log compare below.
    Me ().ScriptReply (kRequest, { 0xAA, 0x80, 0, 0, 0x11, 0x22, 0x33, 0x44 }, { 4, 4 });
    Me ().DropReplyTails = Case.Drops;
    UINT32  Message[2]   = { kRequest, 0xCAFEF00D };
    UINT32  ReplyLength  = 8;
    EXPECT_EQ (HeciSendAndReceive (0, Message, 8, &ReplyLength, 0, 7), Case.Status) << Case.Label;
    ASSERT_EQ (Me ().Log ().size (), Case.Sent) << Case.Label;
    for (auto &Sent : Me ().Log ()) {
      // These are the two request dwords in memory order; 0xCAFEF00D is sent as 0D F0 FE CA. The
      // loop checks the first send and the retries alike.
      EXPECT_EQ (Sent.Bytes, (std::vector<uint8_t> { 0xAA, 0, 0, 0, 0x0D, 0xF0, 0xFE, 0xCA })) << Case.Label;
    }
    EXPECT_EQ (Me ().HostResets (0), Case.Resets) << Case.Label;
    EXPECT_EQ (ReplyLength, Case.Status == EFI_SUCCESS ? 8u : 0u) << Case.Label;
    if (Case.Status == EFI_SUCCESS) {
      // Request and reply share one buffer, so on success the second request dword has been
      // replaced by reply bytes 11 22 33 44.
      EXPECT_EQ (Message[1], 0x44332211u);
    }
  }
}

TEST_F (HeciReceiveTest, ALongerMessageThanTheCopyGetsOneAttempt)
{
  Boot (BIT0);
  // One dword more than the retry copy can hold. With no complete original to send again, the
  // first time-out is final, although the same single drop is recovered in the RetryAfterTimeout
  // case above.
  std::vector<UINT32>  Message (HECI_RETRY_COPY_SIZE / 4 + 1, 0);
  Message[0] = kRequest;
  Me ().ScriptReply (kRequest, { 0xAA, 0x80, 0, 0, 1, 2, 3, 4 }, { 4, 4 });
  Me ().DropReplyTails = 1;
  UINT32  ReplyLength = (UINT32)(Message.size () * 4);
  EXPECT_EQ (HeciSendAndReceive (0, Message.data (), (UINT32)(Message.size () * 4), &ReplyLength, 0, 7), EFI_TIMEOUT);
  EXPECT_EQ (Me ().Log ().size (), 1u);
}

TEST_F (MeTest, InitializeDeviceByOperationModeAndStatus)
{
  // In Hfsts1 the low four bits give the ME's state and bits 16 to 19 its operation mode, so 0x5 |
  // (2u << 16) is state 5 in mode 2.
  struct { const char *Label; uint32_t Hfsts1; EFI_STATUS Status; bool HostReady; } Cases[] = {
    { "Normal", 0x5, EFI_SUCCESS, true },
    { "ModeTwo", 0x5 | (2u << 16), EFI_UNSUPPORTED, false },
    { "NotUsable", 0x5 | BIT5, EFI_DEVICE_ERROR, false },
    { "NoStatus", 0, EFI_DEVICE_ERROR, false },
  };
  for (auto &Case : Cases) {
    Boot ();
    Heci1 ().Set (0x40, 4, Case.Hfsts1);
    // Preset to 3 so both outcomes show: a successful initialisation clears the register to 0, and
    // a refused one must leave the 3 alone.
    Heci1 ().Set (0xA0, 1, 3);
    EXPECT_EQ (HeciInitializeDevice (0), Case.Status) << Case.Label;
    // Bit 3 of the register at 0x04 is the host's ready flag. It must stay clear when the device
    // is refused, so the ME does not see a host that will not talk to it.
    EXPECT_EQ ((Me ().Mmio (0).Get (0x04, 4) & BIT3) != 0, Case.HostReady) << Case.Label;
    EXPECT_EQ (Heci1 ().Get (0xA0, 1), Case.HostReady ? 0u : 3u) << Case.Label;
  }
  // Mode 4 refuses messages at the send.
  Boot ();
  Heci1 ().Set (0x40, 4, 0x5 | (4u << 16));
  UINT32  Message = kRequest;
  EXPECT_EQ (HeciSendMessage (0, &Message, 4, 0, 7), EFI_UNSUPPORTED);
  // The empty log shows that the refusal comes before anything is written to the ME.
  EXPECT_TRUE (Me ().Log ().empty ());
}

TEST_F (MeTest, ResetHandshakeAndItsFifteenSecondTimeOut)
{
  Boot ();
  ASSERT_EQ (HeciInitializeDevice (0), EFI_SUCCESS);
  // The ME asks for a reset, so waiting for readiness has to carry out the handshake itself. That
  // accounts for the one host reset counted below.
  Me ().RequestReset (0);
  EXPECT_EQ (HeciWaitForMeReady (0), EFI_SUCCESS);
  EXPECT_EQ (Me ().HostResets (0), 1u);
  EXPECT_FALSE (HeciIsInterfaceNotReady (0));

  Me ().StuckReset = true;
  // Time here is the simulation's virtual clock, so the 15 seconds do not slow the test run.
  uint64_t  Start = NowUs ();
  EXPECT_EQ (HeciResetInterface (0), EFI_TIMEOUT);
  uint64_t  Took = NowUs () - Start;
  // The lower bound catches giving up early. The upper one leaves 100 ms for polling steps and
  // fails if a second full wait is added.
  EXPECT_GE (Took, 15000000u);
  EXPECT_LT (Took, 15100000u);
}

// The PCH step may move the HPET after the HECI PPI is installed: every timer reads the base
// again, so a stuck ME still times out after 15 virtual seconds.
TEST_F (MeTest, AStuckMeTimesOutAfterTheHpetMoved)
{
  Boot ();
  // The device is initialised while the HPET is still at its first address. A base remembered from
  // this call would be stale in the wait below.
  ASSERT_EQ (HeciInitializeDevice (0), EFI_SUCCESS);
  // Bit 7 enables the timer block and the low two bits pick its 4 KiB page, so the value 2 moves
  // it from 0xFED00000 to 0xFED02000.
  PciWrite8 (PCI_LIB_ADDRESS (0, 31, 1, 0x60), 0x80 | 2);     // HPET at 0xFED02000
  ASSERT_EQ (Harness->Board ().Pch ().HpetBase (), 0xFED02000u);
  Me ().NeverReady = true;
  Me ().RequestReset (0);
  Me ().StuckReset = true;
  uint64_t  Start = NowUs ();
  // The ME neither becomes ready nor finishes a reset, yet the whole call has to fit into one
  // 15-second period. Following the failed reset with another full wait would break the upper
  // bound.
  EXPECT_EQ (HeciWaitForMeReady (0), EFI_TIMEOUT);
  EXPECT_GE (NowUs () - Start, 15000000u);
  EXPECT_LT (NowUs () - Start, 15100000u);
}

TEST (HeciTimer, ExpiresOnlyPastItsEndAcrossTheWrap)
{
  // If End is not below Start, the timer has expired once the counter is at or past End, or has
  // dropped below Start. If End is below Start, the period crosses the wrap, and the timer has
  // expired only strictly between End and Start: with End 0x100 the counter 0x100 still runs and
  // 0x101 has expired.
  struct { const char *Label; UINT32 Start, End, Counter; BOOLEAN Expired; } Cases[] = {
    { "Running", 100, 200, 150, FALSE },
    { "AtEnd", 100, 200, 200, TRUE },
    { "CounterWrappedBelowStart", 100, 200, 50, TRUE },
    { "WrappedEndBeforeWrap", 0xFFFFFF00u, 0x100, 0xFFFFFFF0u, FALSE },
    { "WrappedEndAfterWrapBeforeEnd", 0xFFFFFF00u, 0x100, 0x80, FALSE },
    { "WrappedEndAtEnd", 0xFFFFFF00u, 0x100, 0x100, FALSE },
    { "WrappedEndPassed", 0xFFFFFF00u, 0x100, 0x101, TRUE },
    { "EmptyTimer", 5, 5, 5, TRUE },
  };
  for (auto &Case : Cases) {
    // The counter value is passed in, so these cases need neither a board nor a running HPET.
    HECI_TIMER  Timer = { 0xFED00000, Case.Start, Case.End };
    EXPECT_EQ (HeciTimerExpiredAt (&Timer, Case.Counter), Case.Expired) << Case.Label;
  }
}

TEST_F (MeTest, ALiveTimerAcrossTheCounterWrap)
{
  Boot ();
  // The counter runs at 24 ticks per microsecond, so 2400 ticks remain before it wraps.
  Harness->Board ().Pch ().SetHpetCounter (0xFFFFFFFFull - 24 * 100);    // 100 us before the wrap
  HECI_TIMER  Timer;
  HeciStartTimer (&Timer, 1000);
  // A period of 1000 us is 24000 ticks. Of these 2400 lie before the wrap, so End lands near
  // 21600, far below Start. This confirms that the test really covers the wrapped case.
  EXPECT_LT (Timer.End, Timer.Start);
  QzHost::HostMachine ().AdvanceUs (500);
  EXPECT_FALSE (HeciTimerExpired (&Timer));
  // Together with the 500 us above this makes 1100 us, past the 1000 us period.
  QzHost::HostMachine ().AdvanceUs (600);
  EXPECT_TRUE (HeciTimerExpired (&Timer));
}

// Policy is the full word expected from the two status values. Its low half decides which message
// kinds may pass, as the test of allowed messages shows.
struct FILTER_CASE { const char *Label; uint32_t Hfsts1; uint32_t Hfsts4; uint32_t Policy; };
// Bits 12 to 15 of Hfsts1 are the error code. The last row sets error 3 together with mode 3 and
// expects the word of mode 3, so the mode is decided before the error. For mode 15 the state
// matters too: state 2 gives 0x0A0C0061 and state 5 gives 0x0A0C8000.
const FILTER_CASE  kFilter[] = {
  { "Normal", 0x5, 0, 0x00008000 },
  { "NormalBit11", 0x5 | BIT11, 0, 0x01008000 },
  { "ModeFifteenEarly", 0x2 | (0xFu << 16), 0, 0x0A0C0061 },
  { "ModeFifteenLate", 0x5 | (0xFu << 16), 0, 0x0A0C8000 },
  { "ErrorThree", 0x5 | (3u << 12), 0, 0x040E0000 },
  { "OtherError", 0x5 | (1u << 12), 0, 0x020A0001 },
  { "NotUsable", 0x5 | BIT5, 0, 0x020A0001 },
  { "StateTwo", 0x2, 0, 0x030A0001 },
  { "Hfsts4Bit9", 0x5, BIT9, 0x090F0000 },
  { "ModeTwo", 0x5 | (2u << 16), 0, 0x080F0000 },
  { "ModeThree", 0x5 | (3u << 16), 0, 0x060E0019 },
  { "ModeFour", 0x5 | (4u << 16), 0, 0x070F0001 },
  { "ModeFive", 0x5 | (5u << 16), 0, 0x050E0005 },
  { "ModeThreeUnderErrorThree", 0x5 | (3u << 12) | (3u << 16), 0, 0x060E0019 },
};

class HeciFilterTest : public MeTest, public ::testing::WithParamInterface<FILTER_CASE> {};

TEST_P (HeciFilterTest, PolicyWordFromTheStatusRegisters)
{
  Boot ();
  Heci1 ().Set (0x40, 4, GetParam ().Hfsts1);
  Heci1 ().Set (0x64, 4, GetParam ().Hfsts4);
  EXPECT_EQ (HeciGetMessagePolicy (), GetParam ().Policy);
}

INSTANTIATE_TEST_SUITE_P (Status, HeciFilterTest, ::testing::ValuesIn (kFilter),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

// First is the first dword of a message: the group in bits 0 to 7, the command in bits 8 to 14,
// and bit 15, which is left out of the match. So 0x000001F0 is group 0xF0, command 1, and
// 0x000081F0 is treated the same.
TEST_F (MeTest, MessagesTheFilterAllows)
{
  // Policy 0x060E0019 (mode 3): bits 0, 3, 4 set; bit 15 clear.
  struct { const char *Label; UINT32 Heci; UINT8 Host, MeAddr; UINT32 First; BOOLEAN Allowed; } Cases[] = {
    { "OtherFunction", 1, 0, 7, 0x000001F0, TRUE },
    { "GroupFfCommand12", 0, 0, 7, 0x00000CFF, TRUE },
    { "Bit0GroupF0Command1", 0, 0, 7, 0x000001F0, TRUE },
    { "Bit2NotSet", 0, 0, 7, 0x000004F0, FALSE },
    { "Bit3GroupF0Command3", 0, 0, 7, 0x000003F0, TRUE },
    { "Bit4GroupZeroCommand11", 0, 0, 7, 0x00000B00, TRUE },
    { "CommandIgnoresBit15", 0, 0, 7, 0x000081F0, TRUE },
    { "Bit5NotSet", 0, 0, 7, 0x00000005, FALSE },
    { "Bit7NotSet", 0, 0, 0, 0x00000077, FALSE },
  };
  Boot ();
  // State 5 in mode 3 yields the policy word 0x060E0019, whose low half 0x0019 has bits 0, 3 and 4
  // set.
  Heci1 ().Set (0x40, 4, 0x5 | (3u << 16));
  for (auto &Case : Cases) {
    EXPECT_EQ (HeciIsMessageAllowed (Case.Heci, Case.Host, Case.MeAddr, &Case.First), Case.Allowed) << Case.Label;
  }
  // Refused by the filter unless the policy turns it off (flags bit 12).
  UINT32  Refused = 0x00000005;
  EXPECT_EQ (HeciSendMessage (0, &Refused, 4, 0, 7), EFI_UNSUPPORTED);
  Boot (BIT0 | BIT12);
  // Mode 3 is set again after the second boot, so that the policy flags and not the ME's mode
  // decide the different result.
  Heci1 ().Set (0x40, 4, 0x5 | (3u << 16));
  EXPECT_EQ (HeciSendMessage (0, &Refused, 4, 0, 7), EFI_SUCCESS);
  EXPECT_EQ (Me ().Log ().size (), 1u);
}

TEST_F (MeTest, StateAndOperationModeMaps)
{
  // Values are translated, not passed through: state 5 becomes 0, an error code turns it into 15,
  // modes 4 and 5 both become 4, and mode 15 becomes 5. In the last row three flag bits show up as
  // three bits of the state, 0x380.
  struct { uint32_t Hfsts1; UINT32 State; UINT32 Mode; } Cases[] = {
    { 0x5, 0, 0 },
    { 0x5 | (1u << 12), 15, 0 },
    { 0x1 | (2u << 16), 1, 2 },
    { 0x2 | (3u << 16), 2, 3 },
    { 0x6 | (4u << 16), 6, 4 },
    { 0x7 | (5u << 16), 7, 4 },
    { 0x3 | (0xFu << 16), 15, 5 },
    { 0x5 | (1u << 16) | BIT11 | BIT9 | BIT24, 0x380, 6 },
  };
  Boot ();
  for (auto &Case : Cases) {
    Heci1 ().Set (0x40, 4, Case.Hfsts1);
    // 0xFFFF is not a result of any row, so an output the call did not write is noticed.
    UINT32  State = 0xFFFF, Mode = 0xFFFF;
    EXPECT_EQ (HeciGetMeState (&State), EFI_SUCCESS);
    EXPECT_EQ (HeciGetMeOperationMode (&Mode), EFI_SUCCESS);
    EXPECT_EQ (State, Case.State) << std::hex << Case.Hfsts1;
    EXPECT_EQ (Mode, Case.Mode) << std::hex << Case.Hfsts1;
  }
  EXPECT_EQ (HeciGetMeState (NULL), EFI_INVALID_PARAMETER);
  EXPECT_EQ (HeciGetMeOperationMode (NULL), EFI_INVALID_PARAMETER);
  // The value 4 keeps the BAR's 64-bit type flag but has no address bits, so there are no
  // registers to reach.
  Heci1 ().Set (0x10, 4, 0x4);                      // BAR unassigned
  UINT32  State;
  EXPECT_EQ (HeciGetMeState (&State), EFI_DEVICE_ERROR);
}

TEST_F (MeTest, D0i3EntryAndExit)
{
  Boot ();
  QzHost::RegisterFile  &Mmio = Me ().Mmio (0);
  HeciSetD0i3 (0);
  EXPECT_TRUE (Mmio.Get (0x800, 4) & BIT2);
  EXPECT_FALSE (Me ().Function (0).MemoryEnabled ());
  // HeciSetD0 has to reach a register behind the BAR while memory decoding is off. The command
  // value is kept here to check that decoding is put back as it was found.
  uint16_t  Command = (uint16_t)Heci1 ().Get (0x04, 2);
  HeciSetD0 (0);
  EXPECT_FALSE (Mmio.Get (0x800, 4) & BIT2);
  EXPECT_FALSE (Mmio.Get (0x800, 4) & BIT0) << "the exit waits for the transition";
  EXPECT_EQ (Heci1 ().Get (0x04, 2), Command);
  // A function that delivers interrupts in another mode stays in D0.
  Heci1 ().Set (0xA0, 1, 1);
  HeciSetD0i3 (0);
  EXPECT_FALSE (Mmio.Get (0x800, 4) & BIT2);
}

TEST_F (MeTest, DeviceEnablesOnHAndLpPch)
{
  // A device's disable bit is bit 8 at its offset plus 0x1C. The LP offsets lie 0x400 above those
  // of H, so the first device uses 0x61C on H and 0xA1C on LP. Offsets 1 to 3 belong to the
  // devices the policy turned off.
  struct { const char *Label; uint16_t Lpc; uint16_t Offsets[5]; } Series[] = {
    { "H", 0xA2C5, { 0x600, 0x400, 0x800, 0x700, 0x300 } },
    { "Lp", 0x9D48, { 0xA00, 0x800, 0xC00, 0xB00, 0x700 } },
  };
  for (auto &S : Series) {
    QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
    // The LPC device ID tells the code which PCH series it runs on, so it must be set before the
    // boot.
    Board.Pch.LpcDeviceId = S.Lpc;
    Boot (BIT0, Board);
    QzHost::RegisterFile  &Psf = Harness->Board ().Pch ().Pcr (0xBA);
    // The policy left HECI2, 0:22.2 and 0:22.3 off.
    EXPECT_FALSE (Psf.Get (S.Offsets[0] + 0x1C, 4) & BIT8) << S.Label;
    EXPECT_TRUE (Psf.Get (S.Offsets[1] + 0x1C, 4) & BIT8) << S.Label;
    EXPECT_TRUE (Psf.Get (S.Offsets[2] + 0x1C, 4) & BIT8) << S.Label;
    EXPECT_TRUE (Psf.Get (S.Offsets[3] + 0x1C, 4) & BIT8) << S.Label;
    EXPECT_FALSE (Psf.Get (S.Offsets[4] + 0x1C, 4) & BIT8) << S.Label;
    EXPECT_EQ (Me ().Function (2).Config.Get (0x54, 4) & 3, 3u) << S.Label;
    EXPECT_TRUE (Me ().Function (1).Hidden) << S.Label;
    for (UINT32 Device = 1; Device <= 4; Device++) {
      EXPECT_EQ (SetMeDeviceEnable (Device, 1), EFI_SUCCESS);
    }
    // All five offsets are checked after four enable calls, so the last one also shows that a
    // device already on was left on.
    for (uint16_t Offset : S.Offsets) {
      EXPECT_FALSE (Psf.Get (Offset + 0x1C, 4) & BIT8) << S.Label << " " << Offset;
    }
  }
  // Device 5 is switched in a power management register instead, and with the opposite sense: bit
  // 31 set means enabled, while bit 8 above means disabled. This part runs on the LP board left by
  // the loop's last pass.
  QzHost::RegisterFile  &Pwrm = Harness->Board ().Pch ().Pwrm ();
  EXPECT_EQ (SetMeDeviceEnable (5, 0), EFI_SUCCESS);
  EXPECT_FALSE (Pwrm.Get (0x620, 4) & BIT31);
  EXPECT_EQ (SetMeDeviceEnable (5, 1), EFI_SUCCESS);
  EXPECT_TRUE (Pwrm.Get (0x620, 4) & BIT31);
  // Device numbers end at 5, so 6 is the first one to be refused.
  EXPECT_EQ (SetMeDeviceEnable (6, 1), EFI_INVALID_PARAMETER);
}

TEST_F (MeTest, InstallHeciAccessPpiOnlyWithAnMe)
{
  Boot ();
  size_t  First = PostCodeCount ();
  EXPECT_EQ (InstallHeciAccessPpi (), EFI_SUCCESS);
  // The first code marks the start of the installation and the second its result: 0x0E23 for
  // success here, 0x0E83 for the failure below.
  EXPECT_EQ (PostCodesSince (First), (std::vector<uint16_t> { 0x0E03, 0x0E23 }));
  auto  *Ppi = (HECI_ACCESS_PPI *)Harness->Core ().FindPpi (gHeciAccessPpiGuid);
  ASSERT_NE (Ppi, nullptr);
  // Both sides are cast to plain addresses, so the compare does not depend on how the PPI declares
  // its function types.
  EXPECT_EQ ((void *)Ppi->SendAndReceive, (void *)HeciSendAndReceive);
  EXPECT_EQ ((void *)Ppi->GetMeOperationMode, (void *)HeciGetMeOperationMode);

  QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
  Board.Me.Present = false;
  Boot (BIT0, Board);
  First = PostCodeCount ();
  EXPECT_EQ (InstallHeciAccessPpi (), EFI_DEVICE_ERROR);
  EXPECT_EQ (PostCodesSince (First), (std::vector<uint16_t> { 0x0E03, 0x0E83 }));
  // The failed installation must not leave a PPI behind, or a caller would find an interface with
  // no ME to talk to.
  EXPECT_EQ (Harness->Core ().FindPpi (gHeciAccessPpiGuid), nullptr);
}

}  // namespace
}  // namespace SiliconInitTest
