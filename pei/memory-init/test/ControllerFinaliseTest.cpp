/** @file  The finalisation rows: the memory-map lock against the host bridge's lock bits, normal
           mode, the self-refresh cycle, the two-point pass switch, the resume hold, the LPDDR3
           vendor record and the data-control-2 rule of the final configuration. **/
#include "MemoryInitTestSupport.h"

#include <cstring>
#include <utility>
#include <vector>

using namespace MemoryInitTest;

namespace {

// Runs the finalisation steps on the simulated board and judges them by register contents, write
// order, return codes and simulated time. MapMemory lays out two populated channels for the lock
// and normal-mode cases, while other cases set just the outputs they need. Build starts again from
// a fresh default board, so a scenario that follows it has to set its inputs again. A stuck system
// agent or a read hook on 0x5074 plays the hardware that does not answer, and the millisecond
// clock then shows that the wait lasted its ten seconds.
class ControllerFinaliseTest : public MemoryInitFixture {
 protected:
  QzHost::RegisterFile &HostBridge () { return Board->SystemAgent ().HostBridge.Config; }
  // A 16 GB map with remap, as the memory-map step leaves it.
  void MapMemory ()
  {
    auto  &O = Ctx ().Outputs;
    O.ControllerStatus   = 2;
    O.ChannelSizeLimitMb = 32768;
    for (uint32_t Channel = 0; Channel < 2; Channel++) {
      O.Channels[Channel].Status          = 2;
      O.Channels[Channel].RankPresentMask = 1;
      O.Channels[Channel].Dimms[0].Status = 2;
      O.Channels[Channel].Dimms[0].SizeMb = 8192;
    }
    O.ByteLanes                 = 8;
    Ctx ().Inputs.MmioSizeMb    = 1024;
    Ctx ().Inputs.TsegSizeMb    = 8;
    Ctx ().Inputs.PrmrrMb       = 128;
    Ctx ().Inputs.Config.Flags |= BIT2;
    ASSERT_EQ (MemoryMapStep (&Ctx ()), 0u);
  }
  uint64_t ElapsedMs (uint64_t Since) { return QzHost::FakeMemoryPlatform ().NowMs - Since; }
};

TEST_F (ControllerFinaliseTest, LockOptionLocksTheMapAgainstLaterWrites)
{
  for (uint8_t Lock : { 0, 1 }) {
    // Each lock value needs a new board, since registers locked in one round would refuse the
    // set-up writes of the next.
    Build (QzHost::DefaultBoard ());
    MapMemory ();
    Ctx ().Inputs.Config.LockMemoryMap = Lock;
    Ctx ().Inputs.Config.Flags        |= BIT19;
    // Emptied after the map step so that the count below covers LockMemoryMapRegisters alone.
    QzHost::FakeMemorySilicon ().PrmrrCalls.clear ();
    LockMemoryMapRegisters (&Ctx ());
    // Written either way: the controller's lock and PRMRR.
    EXPECT_EQ (Mch ().Get (0x50FC, 4), 0x8Fu);
    ASSERT_EQ (QzHost::FakeMemorySilicon ().PrmrrCalls.size (), 1u);
    // The map keeps the base in megabytes and the call takes bytes, hence the shift by 20; the
    // size of 128 MB becomes 0x8000000 in the same way.
    EXPECT_EQ (QzHost::FakeMemorySilicon ().PrmrrCalls[0].Base, Copy (Ctx ().Outputs.MemoryMap.PrmrrBase) << 20);
    EXPECT_EQ (QzHost::FakeMemorySilicon ().PrmrrCalls[0].Size, 128u << 20);
    // These registers carry their lock in bit 0. The two checked after the loop differ: 0x78 uses
    // bit 10 and 0x5880 uses bit 5.
    for (uint32_t Register : { 0xA0u, 0xBCu, 0xA8u, 0x90u, 0x98u, 0xB0u, 0xB4u, 0x50u }) {
      EXPECT_EQ (HostBridge ().Get (Register, 4) & 1, Lock) << std::hex << Register;
    }
    EXPECT_EQ ((HostBridge ().Get (0x78, 4) >> 10) & 1, Lock);
    EXPECT_EQ ((Mch ().Get (0x5880, 4) >> 5) & 1, Lock);
    // A write after the lock: a locked register keeps its value, an unlocked one takes it.
    uint64_t  Tolud = HostBridge ().Get (0xBC, 4), Base = HostBridge ().Get (0x90, 8), Limit = HostBridge ().Get (0x98, 8);
    HostBridge ().Write (0xBC, 4, 0x40000000);
    // A four-byte write reaches just the low half of this eight-byte register, so the unlocked
    // case below expects the upper half of the old base to survive.
    HostBridge ().Write (0x90, 4, 0x10000000);
    HostBridge ().Write (0x98, 4, 0x10000000);
    EXPECT_EQ (HostBridge ().Get (0xBC, 4), Lock ? Tolud : 0x40000000u);
    EXPECT_EQ (HostBridge ().Get (0x90, 8), Lock ? Base : ((Base & ~0xFFFFFFFFull) | 0x10000000));
    EXPECT_EQ (HostBridge ().Get (0x98, 8), Lock ? Limit : ((Limit & ~0xFFFFFFFFull) | 0x10000000));
  }
}

TEST_F (ControllerFinaliseTest, NormalModeSetsTheMarkerOrTimesOut)
{
  MapMemory ();
  Board->SystemAgent ().EnableWriteLog (true);
  EXPECT_EQ (McNormalModeStep (&Ctx ()), 0u);
  EXPECT_EQ (Mch ().Get (0x5030, 4) & 0xA9, 0xA9u);     // the request and its report
  EXPECT_EQ (Mch ().Get (0x5F08, 4), 0x14u);
  EXPECT_EQ (Mch ().Get (0x5D10, 8), 1u);
  EXPECT_TRUE (QzHost::FakeMemoryPlatform ().Mailbox.empty ());

  // The report never comes: 1 after 10,000 ms, and the marker stays clear.
  Build (QzHost::DefaultBoard ());
  MapMemory ();
  Board->SystemAgent ().SetStuck (true);
  uint64_t  Start = QzHost::FakeMemoryPlatform ().NowMs;
  EXPECT_EQ (McNormalModeStep (&Ctx ()), 1u);
  EXPECT_GE (ElapsedMs (Start), 10000u);
  EXPECT_EQ (Mch ().Get (0x5D10, 8), 0u);

  // Pass 0 of two-point mode 3 leaves normal mode for the second pass.
  Build (QzHost::DefaultBoard ());
  Ctx ().Inputs.Config.TwoPointMode = 3;
  Board->SystemAgent ().EnableWriteLog (true);
  EXPECT_EQ (McNormalModeStep (&Ctx ()), 0u);
  // An empty log means that the step returned before its first register write, not merely that it
  // ended without the marker.
  EXPECT_TRUE (Board->SystemAgent ().WriteLog ().empty ());
}

TEST_F (ControllerFinaliseTest, TwoPointModeOneCyclesSelfRefreshBeforeNormalMode)
{
  MapMemory ();
  Ctx ().Inputs.Config.TwoPointMode = 1;
  Board->SystemAgent ().EnableWriteLog (true);
  EXPECT_EQ (McNormalModeStep (&Ctx ()), 0u);
  std::vector<uint32_t>  Scheduler;
  for (const auto &W : Board->SystemAgent ().WriteLog ()) {
    if (W.Offset == 0x5030) {
      // The mask keeps bits 12, 11, 7, 3 and 0, enough to tell the three requests apart. Bit 5,
      // which the normal-mode case sees set as well, is dropped, so normal mode shows as 0x0089.
      Scheduler.push_back ((uint32_t)W.Value & 0x1889);
    }
  }
  const std::vector<uint32_t>  Expected = { 0x0800, 0x1000, 0x0089 };   // entry, exit, then normal mode
  EXPECT_EQ (Scheduler, Expected);
  // The self-refresh cycle sends a single mailbox command; a second entry would mean that the
  // cycle ran twice.
  ASSERT_EQ (QzHost::FakeMemoryPlatform ().Mailbox.size (), 1u);
  auto  Call = QzHost::FakeMemoryPlatform ().Mailbox[0];
  EXPECT_TRUE (Call.Write);
  EXPECT_EQ (Call.Type, 1u);
  EXPECT_EQ (Call.Command, 0x122u);
  EXPECT_EQ (Call.Data, 0u);
  EXPECT_FALSE (Board->SystemAgent ().InSelfRefresh ());
}

TEST_F (ControllerFinaliseTest, SelfRefreshCycleWithoutTheMailboxSlotStillSucceeds)
{
  // The mailbox call is optional: with an empty slot the cycle leaves it out and still enters and
  // leaves self-refresh.
  Table.WriteMailbox = NULL;
  EXPECT_EQ (McSelfRefreshCycle (&Ctx ()), 0u);
  EXPECT_TRUE (QzHost::FakeMemoryPlatform ().Mailbox.empty ());
  EXPECT_FALSE (Board->SystemAgent ().InSelfRefresh ());
  Board->SystemAgent ().SetStuck (true);
  EXPECT_EQ (McSelfRefreshCycle (&Ctx ()), MEM_STATUS_TIMEOUT);
}

TEST_F (ControllerFinaliseTest, PassSwitchEntersSelfRefreshInPassZeroAndLeavesItInPassOne)
{
  Ctx ().Inputs.Config.TwoPointMode  = 3;
  Ctx ().Inputs.Config.PowerDownMode = 2;
  Cache->Pass                        = 0;
  EXPECT_EQ (McPassSwitchStep (&Ctx ()), 0u);
  EXPECT_TRUE (Board->SystemAgent ().InSelfRefresh ());
  // Bits 11 and 12 are the entry and exit requests seen in the cycle test. Both must be clear once
  // pass 0 is done, leaving only bit 3 of the masked bits.
  EXPECT_EQ (Mch ().Get (0x5030, 4) & 0x1808, 0x0008u);
  EXPECT_EQ (Copy (Ctx ().Inputs.Config.PowerDownMode), 2);   // only lent to the timer
  Cache->Pass = 1;
  EXPECT_EQ (McPassSwitchStep (&Ctx ()), 0u);
  EXPECT_FALSE (Board->SystemAgent ().InSelfRefresh ());
  EXPECT_EQ (Mch ().Get (0x5074, 4) & 0x100, 0u);

  // Each wait has its bound: the entry request, the engine's self-refresh report, the exit request.
  for (int Wait = 0; Wait < 3; Wait++) {
    Build (QzHost::DefaultBoard ());
    Ctx ().Inputs.Config.TwoPointMode = 3;
    // Waits 0 and 1 belong to the entry in pass 0, whereas the exit request is made only in pass
    // 1.
    Cache->Pass                       = (Wait == 2) ? 1 : 0;
    if (Wait == 1) {
      // The agent is not stuck here, so the entry request completes. Clearing the register at
      // every read hides bit 8, the self-refresh report, and the step runs into its second wait.
      Mch ().OnRead (0x5074, 4, [] (QzHost::RegisterFile &File, uint32_t) { File.Set (0x5074, 4, 0); });
    } else {
      Board->SystemAgent ().SetStuck (true);
    }
    uint64_t  Start = QzHost::FakeMemoryPlatform ().NowMs;
    EXPECT_EQ (McPassSwitchStep (&Ctx ()), MEM_STATUS_TIMEOUT) << "wait " << Wait;
    EXPECT_GE (ElapsedMs (Start), 10000u) << "wait " << Wait;
    EXPECT_LE (ElapsedMs (Start), 10100u) << "wait " << Wait;   // the earlier waits cost a few
  }
}

TEST_F (ControllerFinaliseTest, ResumeHoldsTheQueuesOnWarmTwoPointBoots)
{
  Ctx ().Inputs.Config.TwoPointMode = 3;
  Ctx ().Inputs.Mode                = MEM_MODE_WARM;
  // Distinct starting values make the restore visible. The hold adds 0x81 to 0x1200, giving
  // 0x1281, and clears bits 8 to 24 of the other two: 0x12345678 becomes 0x12000078. After the
  // drain the log must show the original values again.
  Mch ().Set (0x402C, 4, 0x1200);
  Mch ().Set (0x4210, 4, 0xFFFFFFFF);
  Mch ().Set (0x4610, 4, 0x12345678);
  Board->SystemAgent ().EnableWriteLog (true);
  EXPECT_EQ (McResumeStep (&Ctx ()), 0u);
  std::vector<std::pair<uint32_t, uint32_t>>  Writes;
  for (const auto &W : Board->SystemAgent ().WriteLog ()) {
    Writes.push_back ({ W.Offset, (uint32_t)W.Value });
  }
  // The order matters as much as the values: the hold comes first, then the drain through 0x5060
  // and 0x4FD0, and the old settings return only after that.
  const std::vector<std::pair<uint32_t, uint32_t>>  Expected = {
    { 0x4C2C, 0x1281 }, { 0x4210, 0xFE0000FF }, { 0x4610, 0x12000078 }, { 0x48A8, 0x3000 }, { 0x48B0, 0x3000 },
    { 0x5060, 0x200 }, { 0x4FD0, 1 }, { 0x5060, 0x10200 },                  // the queues drained
    { 0x4C2C, 0x1200 }, { 0x4210, 0xFFFFFFFF }, { 0x4610, 0x12345678 }, { 0x4C40, 128 },   // then the power-down timer
  };
  EXPECT_EQ (Writes, Expected);

  // A cold boot goes straight to the IO reset; a busy engine that never idles is 1.
  Build (QzHost::DefaultBoard ());
  // Every read finds bit 8 set, so the wait for an idle engine can end only by its time limit.
  Mch ().OnRead (0x5074, 4, [] (QzHost::RegisterFile &File, uint32_t) { File.Set (0x5074, 4, 0x100); });
  uint64_t  Start = QzHost::FakeMemoryPlatform ().NowMs;
  EXPECT_EQ (McResumeStep (&Ctx ()), 1u);
  EXPECT_GE (ElapsedMs (Start), 10000u);
}

TEST_F (ControllerFinaliseTest, Lpddr3VendorComesFromTheFourthMr5ByteOnly)
{
  struct { uint8_t Mr5[4]; uint8_t Type; uint32_t At[2]; uint16_t Maker; } Cases[] = {
    { { 0, 0, 0, 0x06 }, 0xF1, { 117, 148 }, 0xAD00 },       // DDR3 layout
    { { 0, 0, 0, 0x03 }, 0x0F, { 320, 350 }, 0xFE02 },       // DDR4 layout
    { { 0x01, 0x01, 0x01, 0x00 }, 0xF1, { 117, 148 }, 0 },   // Samsung's id in the first three only
  };
  for (auto &C : Cases) {
    Build (QzHost::DefaultBoard ());
    UINT8  *Spd = Ctx ().Inputs.ChannelInputs[1].Dimms[1].Spd;
    // SPD byte 2 is the DRAM type, and it decides where the maker id is stored: 117 and 148 for
    // 0xF1, 320 and 350 for 0x0F.
    Spd[2] = C.Type;
    RecordLpddr3Vendor (&Ctx (), 1, 1, C.Mr5);
    for (uint32_t At : C.At) {
      uint16_t  Value;
      // Copied as two bytes because offset 117 is odd; 0xAD00 therefore lies in the SPD as 0x00
      // followed by 0xAD.
      memcpy (&Value, &Spd[At], 2);
      EXPECT_EQ (Value, C.Maker) << "byte " << At;
    }
  }
  // Not in pass 0 of two-point mode 3.
  Build (QzHost::DefaultBoard ());
  Ctx ().Inputs.Config.TwoPointMode = 3;
  const UINT8  Micron[4] = { 0, 0, 0, 0xFF };
  RecordLpddr3Vendor (&Ctx (), 0, 0, Micron);
  EXPECT_EQ (Ctx ().Inputs.ChannelInputs[0].Dimms[0].Spd[320], 0);
  EXPECT_STREQ (mLpddr3Vendors[3].Name, "Micron");
}

// One row of the read-window rule: the images and delay that go in, and the five-bit field
// expected in byte 1's data-control-2 register.
struct WindowCase {
  const char *Label;
  uint32_t    Control1;         // byte 1's data-control-1 image (byte 0 carries Byte0Bit31)
  bool        Byte0Bit31;
  bool        Control0Bit30;
  uint16_t    RcvEn;            // largest receive-enable delay of the channel
  uint32_t    Current;          // field already in data-control-2
  uint32_t    Field;
};

// Control1 holds signed four-bit offsets at bits 14 and 18: 5 and 3 expect 22, while 0xF, read as
// -1, and 7 expect 20. A receive-enable delay counts in units of 64, so 0x200 adds 8 and 0x600
// adds 24. The latter would make 2 + 24 + 15 = 41, beyond the field's maximum of 31.
const WindowCase  mWindowCases[] = {
  { "FloorOf17", 0, false, false, 0, 0, 17 },
  { "FromTheOffsets", (5u << 14) | (3u << 18), false, false, 0, 0, 22 },
  { "NegativeOffset", (0xFu << 14) | (7u << 18), false, false, 0, 0, 20 },
  { "FromReceiveEnable", 0, false, true, 0x200, 20, 25 },    // 2 + 8 + 15
  { "KeepsALargerField", 0, false, true, 0x200, 28, 28 },
  { "OneMoreWithBit31", 0, true, true, 0x200, 0, 26 },
  { "CappedAt31", 0, false, true, 0x600, 0, 31 },
};

class DataControlWindowTest : public ControllerFinaliseTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P (DataControlWindowTest, FinalConfigurationSetsTheReadWindowEnd)
{
  const WindowCase  &C = GetParam ();
  auto              &O = Ctx ().Outputs;
  O.ControllerStatus              = 2;
  O.ByteLanes                     = 8;
  O.Channels[0].Status            = 2;
  // Ranks 0 and 1 are present, and the largest delay sits in rank 1, byte 5, so a search of only
  // the first rank or of byte 1 would miss it.
  O.Channels[0].RankPresentMask   = 0x3;
  O.Channels[0].RcvEnDelay[1][5]  = C.RcvEn;
  // If it were counted, 0x7C0 would add 31 and push the receive-enable rows to the cap, so a
  // missed presence check shows up at once.
  O.Channels[0].RcvEnDelay[2][6]  = 0x7C0;        // rank 2 is not present: not counted
  auto  &Images = Cache->Channels[0];
  Images.DataControl0Image    = C.Control0Bit30 ? BIT30 : 0;
  Images.DataControl1Image[0] = C.Byte0Bit31 ? BIT31 : 0;
  Images.DataControl1Image[1] = C.Control1;
  // The field fills bits 13 to 17. The ones in bits 0 to 4 and in bit 18, directly above it,
  // reveal a write that spills over or clears its neighbours.
  Images.DataControl2Image[1] = (C.Current << 13) | 0x1F | (1u << 18);
  Ctx ().Inputs.Config.TrainingEnables = BIT25;  // no receive-timing update (not built yet either way)
  EXPECT_EQ (McConfigureStep (&Ctx ()), 0u);
  uint32_t  Written = (uint32_t)Mch ().Get (GetDataControl2Address (0, 1), 4);
  EXPECT_EQ ((Written >> 13) & 0x1F, C.Field);
  EXPECT_EQ (Written & ~(0x1Fu << 13), 0x1Fu | (1u << 18));  // the other bits kept
  // The cached image has to follow the register, or the two would disagree about the new field.
  EXPECT_EQ (Copy (Images.DataControl2Image[1]), Written);
}

INSTANTIATE_TEST_SUITE_P (Fields, DataControlWindowTest, ::testing::ValuesIn (mWindowCases),
                          [] (const ::testing::TestParamInfo<WindowCase> &Info) { return std::string (Info.param.Label); });

TEST_F (ControllerFinaliseTest, FinalConfigurationPerChannelSettings)
{
  auto  &O = Ctx ().Outputs;
  O.ControllerStatus      = 2;
  O.ByteLanes             = 8;
  O.EccEnabled            = 1;
  O.Channels[1].Status    = 2;
  Ctx ().Inputs.Config.Flags = BIT3;
  // Bits 23, 22 and 10 are set here, and the step is expected to clear only bit 23, leaving
  // 0x00400400 in 0x2008.
  Cache->IoControlImage   = 0x00C00400;
  // Bit 0 is set beside bit 23 to show that the step clears the one without disturbing the other.
  Mch ().Set (0x441C, 4, 0x00800001);
  EXPECT_EQ (McConfigureStep (&Ctx ()), 0u);
  EXPECT_EQ (Mch ().Get (0x2008, 4), 0x00400400u);
  // The mask covers bit 0 and bits 17 to 21. Channel 1 is the one present, so 0x2004 is filled and
  // channel 0's 0x2000 stays zero.
  EXPECT_EQ (Mch ().Get (0x2004, 4) & 0x3E0001, 0x3E0001u);   // a seed for the present channel only
  EXPECT_EQ (Mch ().Get (0x2000, 4), 0u);
  EXPECT_EQ (Mch ().Get (0x441C, 4), 0x1u);
  EXPECT_EQ (Mch ().Get (0x5008, 4), 0x3000u);
  EXPECT_EQ (Mch ().Get (0x5004, 4), 0u);
  // Flags bit 11 keeps bit 23.
  Build (QzHost::DefaultBoard ());
  Ctx ().Outputs.ControllerStatus   = 2;
  Ctx ().Outputs.Channels[1].Status = 2;
  Ctx ().Inputs.Config.Flags        = BIT11;
  Mch ().Set (0x441C, 4, 0x00800001);
  EXPECT_EQ (McConfigureStep (&Ctx ()), 0u);
  EXPECT_EQ (Mch ().Get (0x441C, 4), 0x00800001u);
}

}  // namespace
