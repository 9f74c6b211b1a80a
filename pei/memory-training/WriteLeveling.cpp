/** @file  Write leveling: the fine sweep of each byte's write strobe over one clock with the DRAM
           in its write-leveling mode, the whole-clock correction with real write/read traffic,
           and the balancing of the per-rank write-cycle fields with the clock and command delays
           re-centred around the trained data delays. **/
#include "MemoryTrainingInternal.h"

#define WL_ODT_CONTROL          0x4194
#define WRITE_CYCLES            0x4278
#define WRITE_CYCLES_MODE       BIT31
#define TURNAROUND_RDRD         0x400C
#define TURNAROUND_WRRD         0x4014
#define TURNAROUND_WRWR         0x4018
#define DATA_ERROR_CONTROL      0x4100
#define BYTE_FAILURE_FLAGS      0x434C
#define DDR_IO_CONTROL          0x2008

// With this option set, a high run of implausible length ends the fine sweep with an error.
// Without it the sweep carries on and uses the result anyway.
#define TRAINING_OPTION_STOP_ON_FAILURE  BIT3
#define TRAINING_OPTION_TIED_CLOCKS      BIT9

// One clock is 128 delay steps. The sweep starts one clock up and takes 64 points; the next point,
// 256, would have the same phase as 128. Sixty-four points also just fit the one-bit-per-point
// UINT64 map of the fine step, so a finer step or a longer sweep needs a wider map.
#define WL_SWEEP_FIRST  128
#define WL_SWEEP_LAST   254
#define WL_SWEEP_STEP   2
#define WL_SWEEP_POINTS (((WL_SWEEP_LAST - WL_SWEEP_FIRST) / WL_SWEEP_STEP) + 1)
// A feedback count of at least this much, out of the nine bits read, counts as the clock being
// high.
#define WL_HIGH_SAMPLE  16
// Data and strobe delays are nine-bit fields, so 511 is the largest value that can be loaded.
#define WL_DELAY_MAX    511
// tDLLK is 512 clocks on DDR3 and at most 1024 on DDR4: the wait after a DLL reset.
#define WL_DLL_RESET_WAIT  1024

CONST UINT32  mWriteLevelingPatternControl[3] = { 0x00AAAAAA, 0x00CCCCCC, 0x00F0F0F0 };
CONST UINT8   mWriteLevelingBytePatterns[8]   = { 0x00, 0xFF, 0xFF, 0x00, 0xC3, 0x3C, 0x3C, 0xC3 };
CONST UINT8   mWriteLevelingIndexList[8]      = { 0, 0, 1, 1, 1, 1, 0, 0 };
// Offsets tried around the write timing at each whole-clock position, so a byte can pass even when
// its fine delay is a little off centre.
CONST INT8    mWriteLevelingProbeOffsets[7]   = { -15, -10, -5, 0, 5, 10, 15 };

STATIC CONST TEST_ADDRESS_SETUP  mWriteLevelingTestAddress = {
  { 0, 0, 0, 0 }, { 0, 0, 0, 1023 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 1 }
};

// Per-channel registers repeat every 0x400 bytes: WRITE_CYCLES is 0x4278 for channel 0 and 0x4678
// for channel 1.
UINT32
TrainingChannelRegister (IN UINT32 Offset, IN UINT8 Channel)
{
  return Offset + 0x400u * Channel;
}

BOOLEAN
TrainingChannelHasRank (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank)
{
  return IsChannelPresent (&Context->Outputs, Channel) && (Context->Outputs.Channels[Channel].RankPresentMask & (1u << Rank));
}

#define ChannelRegister  TrainingChannelRegister
#define Lanes            TrainingByteLanes
#define HasRank          TrainingChannelHasRank

// Two ranks share a DIMM, so rank 3 resolves to slot 1, second rank. The modulo keeps the slot
// index inside the array. The shadow holds the normal mode-register values; write leveling derives
// temporary values from it and leaves the shadow itself unchanged.
STATIC RANK_MODE_REGISTERS *
RankShadow (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank)
{
  return &Context->Outputs.Channels[Channel].Dimms[(Rank / 2) % MEM_SLOTS].RankModeRegisters[Rank & 1];
}

// Gives the window that trained delays should stay in, from LowestDelay up to 511 - TopGuard. At a
// data rate of 1600 that is 64 to 479, at 2400 it is 64 to 495 and at 2666 it is 96 to 495. A
// nonzero timing profile opens the full range, 0 to 511.
VOID
GetWriteLevelingLimits (
  IN  MEMORY_INIT_CONTEXT  *Context,
  OUT UINT16               *LowestDelay,
  OUT UINT16               *TopGuard
  )
{
  UINT32  Rate = Context->Outputs.DataRate;
  if (Context->Inputs.Config.TimingProfile != 0) {
    *LowestDelay = 0;
    *TopGuard    = 0;
    return;
  }
  *LowestDelay = (Rate > 2400) ? 96 : 64;
  *TopGuard    = (Rate > 2133) ? 16 : 32;
}

// Packs data into bits 0-8, strobe into bits 9-17 and equalization from bit 20. Equalization is
// taken from the shadow because the word is written whole, and leaving it out would clear it.
// Delays are masked to nine bits, so the caller must keep them within 0 to 511 or they wrap.
STATIC VOID
WriteTxWord (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank, IN UINT8 Byte, IN UINT32 Strobe, IN UINT32 Data)
{
  UINT32  Eq = Context->Outputs.Channels[Channel].TxEqualization[Rank][Byte] & 0x3Fu;
  SetTxRankDelays (Context, Channel, Rank, Byte, TX_FIELD_WORD, (Data & 0x1FF) | (Strobe & 0x1FF) << 9 | Eq << 20);
}

// Rewrites every byte's TX word of the rank from its shadows and loads them.
STATIC VOID
ReloadRankTx (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank)
{
  CHANNEL_OUTPUT_RECORD  *Out = &Context->Outputs.Channels[Channel];
  for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
    WriteTxWord (Context, Channel, Rank, Byte, Out->TxStrobeDelay[Rank][Byte], Out->TxDataDelay[Rank][Byte]);
  }
  UpdateRankDelays (Context, Channel, TRUE, Rank, RANK_UPDATE_GIVEN, MEM_BYTE_LANES, FALSE, TRUE);
}

// Each rank owns two bits at position 2 * Rank. The read-modify-write keeps the other ranks'
// fields and the mode bit 31 as they are.
STATIC VOID
WriteCycleField (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank, IN UINT32 Field)
{
  UINT32  Register = ChannelRegister (WRITE_CYCLES, Channel);
  UINT32  Value    = McRead32 (Context, Register);
  Value = (Value & ~(3u << (2 * Rank))) | ((Field & 3u) << (2 * Rank));
  McWrite32 (Context, Register, Value);
}

STATIC UINT32
ReadCycleField (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank)
{
  return (McRead32 (Context, ChannelRegister (WRITE_CYCLES, Channel)) >> (2 * Rank)) & 3u;
}

// The MR0 DLL reset that follows a change of the write-cycle field (not on LPDDR3).
STATIC UINT32
ResetRankDll (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank)
{
  if (Context->Outputs.DdrType == MEM_LPDDR3) {
    return MEM_STATUS_SUCCESS;
  }
  // Bit 8 of MR0 requests the DLL reset. It is added to the value sent and not to the shadow, so
  // later writes of MR0 from the shadow do not reset the DLL again.
  UINT32  Status = ProgramModeRegister (Context, Channel, (UINT8)(1u << Rank), 0, (UINT16)(RankShadow (Context, Channel, Rank)->Mr[0] | 0x100));
  McDelay (Context, WL_DLL_RESET_WAIT);
  return Status;
}

// Field and delay change of a whole-clock move k.
STATIC VOID
WholeClockMove (IN INT32 K, OUT UINT32 *Field, OUT INT32 *Change)
{
  if (K < 0) {
    *Field  = 0;
    *Change = 128 * K;
  } else if (K <= 2) {
    *Field  = (UINT32)K;
    *Change = 0;
  } else {
    *Field  = 2;
    *Change = 128 * (K - 2);
  }
}

/**
  The longest run of high samples of one byte's sweep. The window is circular: a run that reaches
  the last point continues with the run that starts at the first point, one clock later.

  @param[in]  High   WL_SWEEP_POINTS samples, TRUE = clock high.
  @param[out] Start  first delay of the run (the point before the sweep when nothing was high).
  @param[out] End    last delay of the run.
**/
VOID
FindWriteLevelingRun (
  IN  CONST BOOLEAN  *High,
  OUT INT32          *Start,
  OUT INT32          *End
  )
{
  // Start and end begin equal, so the best length is zero. A run must be longer than that to win,
  // so a single high point is ignored and an all-low sweep returns 126 for both.
  INT32  BestStart = WL_SWEEP_FIRST - WL_SWEEP_STEP;
  INT32  BestEnd   = BestStart;
  INT32  FirstEnd  = -1;
  INT32  RunStart  = -1;

  // The loop goes one step past the last point and treats that step as low, which closes a run
  // still open at the end of the sweep.
  for (UINT32 i = 0; i <= WL_SWEEP_POINTS; i++) {
    BOOLEAN  Sample = (i < WL_SWEEP_POINTS) && High[i];
    INT32    Delay  = WL_SWEEP_FIRST + WL_SWEEP_STEP * (INT32)i;
    if (Sample) {
      if (RunStart < 0) {
        RunStart = Delay;
      }
      continue;
    }
    if (RunStart < 0) {
      continue;
    }
    INT32  RunEnd = Delay - WL_SWEEP_STEP;
    // The end of a run that begins at the first point is kept, because a run at the far end may
    // continue into it.
    if (RunStart == WL_SWEEP_FIRST) {
      FirstEnd = RunEnd;
    }
    // Joins the tail of the window to its head. With 128-150 and 230-254 high, the tail run ends
    // at 150 + 128 = 278, so the result is 230 to 278, a length of 48. A sweep that is high
    // throughout starts at the first point and is excluded here, or it would be counted twice.
    if ((RunEnd == WL_SWEEP_LAST) && High[0] && (RunStart != WL_SWEEP_FIRST)) {
      RunEnd = FirstEnd + 128;
    }
    // On equal lengths the earlier run is kept.
    if (RunEnd - RunStart > BestEnd - BestStart) {
      BestStart = RunStart;
      BestEnd   = RunEnd;
    }
    RunStart = -1;
  }
  *Start = BestStart;
  *End   = BestEnd;
}

// Puts one rank into write leveling with a suitable termination. Mode-register values are built
// from the shadow, which stays unchanged so that ExitWriteLeveling can restore from it.
STATIC UINT32
EnterWriteLeveling (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank)
{
  MEMORY_INIT_OUTPUTS    *Outputs = &Context->Outputs;
  CHANNEL_OUTPUT_RECORD  *Out     = &Outputs->Channels[Channel];
  RANK_MODE_REGISTERS    *Shadow  = RankShadow (Context, Channel, Rank);
  UINT8                  Mask     = (UINT8)(1u << Rank);
  UINT32                 Status;

  if (Outputs->DdrType == MEM_LPDDR3) {
    // Bit 7 of MR2 is the LPDDR3 write-leveling enable.
    Status = WriteLpddr3ModeRegister (Context, Channel, Rank, 2, (UINT8)(Shadow->Mr[2] | 0x80), 0, 0);
    if (Status == MEM_STATUS_SUCCESS) {
      McWrite32 (Context, ChannelRegister (WL_ODT_CONTROL, Channel), 0x10001);
    }
    return Status;
  }
  CONST UINT8  *Row = GetDimmOdtValues (Context, Channel, Rank / 2);
  if (Row == NULL) {
    return MEM_STATUS_FAILURE;
  }
  UINT32  RttWr = Row[0];
  if (Outputs->DdrType == MEM_DDR4) {
    // The write termination is lent to the rank through RTT_PARK in MR5 for the length of the
    // sweep, with 255 passed on as 0. ExitWriteLeveling puts the normal MR5 back.
    UINT16  Mr5 = EncodeDdr4RttPark ((RttWr == 255) ? 0 : RttWr, Shadow->Mr[5]);
    Status = ProgramModeRegister (Context, Channel, Mask, 5, Mr5);
    if (Status == MEM_STATUS_SUCCESS) {
      // Bit 7 of MR1 enables write leveling. Bit 12 turns the DRAM outputs off when set, so it is
      // cleared here to let the rank drive its feedback onto the data lines.
      Status = ProgramModeRegister (Context, Channel, Mask, 1, (UINT16)((Shadow->Mr[1] & ~BIT12) | 0x80));
    }
    return Status;
  }
  // DDR3 accepts just 40, 60 or 120 ohms as nominal termination while leveling with the outputs
  // on, so another value on a single-DIMM channel becomes 120.
  if ((Out->DimmCount == 1) && (RttWr != 120) && (RttWr != 60) && (RttWr != 40)) {
    RttWr = 120;
  }
  Status = ProgramModeRegister (Context, Channel, Mask, 1, EncodeDdr3RttNom (RttWr, (UINT16)((Shadow->Mr[1] & ~BIT12) | 0x80)));
  if (Status != MEM_STATUS_SUCCESS) {
    return Status;
  }
  UINT8  OdtMask = Mask;
  // With two DIMMs the first rank of the other DIMM gets its termination turned on too. For rank 1
  // the other rank is 2, so the mask is 0110 binary and the register value is 0x6000F.
  if (Out->DimmCount == 2) {
    UINT8  Other = (Rank < 2) ? 2 : 0;
    if (Out->RankPresentMask & (1u << Other)) {
      OdtMask |= (UINT8)(1u << Other);
    }
  }
  McWrite32 (Context, ChannelRegister (WL_ODT_CONTROL, Channel), (UINT32)OdtMask << 16 | 0xF);
  return MEM_STATUS_SUCCESS;
}

// Undoes EnterWriteLeveling: the ODT override goes first, then the mode registers return to their
// shadow values. On DDR3 and DDR4, MR1 is written with bit 12 set, so this rank's outputs stay off
// the shared data lines while other ranks are swept. TrainWriteLevelingFine programs MR1 once more
// after the last rank.
STATIC UINT32
ExitWriteLeveling (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank)
{
  RANK_MODE_REGISTERS  *Shadow = RankShadow (Context, Channel, Rank);
  UINT8                Mask    = (UINT8)(1u << Rank);
  UINT32               Status;

  McWrite32 (Context, ChannelRegister (WL_ODT_CONTROL, Channel), 0);
  if (Context->Outputs.DdrType == MEM_LPDDR3) {
    return WriteLpddr3ModeRegister (Context, Channel, Rank, 2, (UINT8)Shadow->Mr[2], 0, 0);
  }
  Status = ProgramModeRegister (Context, Channel, Mask, 1, (UINT16)(Shadow->Mr[1] | BIT12));
  if ((Status == MEM_STATUS_SUCCESS) && (Context->Outputs.DdrType == MEM_DDR4)) {
    Status = ProgramModeRegister (Context, Channel, Mask, 5, Shadow->Mr[5]);
  }
  return Status;
}

/**
  Steps 1-4 of write leveling: each byte's strobe at the clock edge the DRAM reports, within one
  clock (the whole-clock error is the coarse step's).
**/
UINT32
TrainWriteLevelingFine (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS         *Outputs = &Context->Outputs;
  MEMORY_INIT_REGISTER_CACHE  *Cache   = Context->RegisterCache;
  BOOLEAN                     Lpddr3   = (Outputs->DdrType == MEM_LPDDR3);
  BOOLEAN                     Ddr4     = (Outputs->DdrType == MEM_DDR4);
  BOOLEAN                     Stop     = (Context->Inputs.Config.TrainingOptions & TRAINING_OPTION_STOP_ON_FAILURE) != 0;
  // Selects the doubled clock count in the wait below, together with bit 18 of data control 2.
  BOOLEAN                     LongWait = Lpddr3 || (Ddr4 && (Outputs->DataRate > 1333));
  UINT8                       Saved    = Outputs->SavedDimmsVerified;
  UINT32                      Status   = MEM_STATUS_SUCCESS;
  UINT64                      High[MEM_CHANNELS][MEM_BYTE_LANES];   // bit p: point p sampled high

  // The flag is cleared for the length of the sweep. Each return below has to put the saved value
  // back, so a new exit path must do the same.
  Outputs->SavedDimmsVerified = 0;
  // The division rounds up, and the result is scaled by 24. The 64-bit product is needed because
  // ClockValue * 2048 passes 32 bits from 2097152 on.
  UINT32  Wait = 24 * (UINT32)(((UINT64)Outputs->ClockValue * (LongWait ? 2048 : 1024) + 999999) / 1000000);

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
      // Just the register takes the sweep bits. The cached image stays as it was and is written
      // back at the end, which holds for data control 0 and the IO control as well.
      UINT32  Dc2 = (Cache->Channels[Channel].DataControl2Image[Byte] & ~BIT6) | BIT5 | (LongWait ? BIT18 : 0);
      McWrite32 (Context, GetDataControl2Address (Channel, Byte), Dc2);
    }
  }
  McWrite32 (Context, DDR_IO_CONTROL, Cache->IoControlImage | 0x00800000);
  if (!Lpddr3) {
    Status = Ddr4 ? ProgramDdr4Mr1 (Context, 1) : ProgramDdr3Mr1 (Context, 1);
    if (Status != MEM_STATUS_SUCCESS) {
      Outputs->SavedDimmsVerified = Saved;
      return Status;
    }
  }

  // Ranks are swept one at a time, with both channels in parallel, since ranks of a channel share
  // the data lines and one alone may drive feedback. For each rank the order is enter, sweep,
  // exit, then compute and load the delays.
  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (!(Outputs->TrainRankMask & (1u << Rank))) {
      continue;
    }
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (HasRank (Context, Channel, Rank)) {
        Status = EnterWriteLeveling (Context, Channel, Rank);
        if (Status != MEM_STATUS_SUCCESS) {
          Outputs->SavedDimmsVerified = Saved;
          return Status;
        }
      }
    }
    for (UINT32 Point = 0; Point < WL_SWEEP_POINTS; Point++) {
      UINT32  Delay = WL_SWEEP_FIRST + WL_SWEEP_STEP * Point;
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!HasRank (Context, Channel, Rank)) {
          continue;
        }
        for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
          SetTxRankDelays (Context, Channel, Rank, Byte, TX_FIELD_STROBE, Delay);
        }
        // The rank number goes into bits 22-23, after the old rank and bit 20 have been cleared
        // from a copy of the image.
        UINT32  Dc0 = (Cache->Channels[Channel].DataControl0Image & ~(BIT20 | (3u << 22))) | ((UINT32)Rank << 22) | BIT1 | BIT7 | BIT21;
        McWrite32 (Context, GetDataControl0Address (Channel, MEM_BYTE_LANES), Dc0);
      }
      // The first point needs the long settling time, once before and once after the IO reset,
      // because the rank has just entered leveling. Later points move the strobe by two steps and
      // are read without a further wait.
      if (Point == 0) {
        McDelay (Context, Wait);
        ResetDdrIo (Context);
        McDelay (Context, Wait);
      }
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!HasRank (Context, Channel, Rank)) {
          continue;
        }
        for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
          // The map is reused from rank to rank, so it has to be emptied before the first point is
          // recorded.
          if (Point == 0) {
            High[Channel][Byte] = 0;
          }
          if ((McRead32 (Context, GetDataTrainFeedbackAddress (Channel, Byte)) & 0x1FF) >= WL_HIGH_SAMPLE) {
            High[Channel][Byte] |= 1ull << Point;
          }
        }
      }
    }
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!HasRank (Context, Channel, Rank)) {
        continue;
      }
      Status = ExitWriteLeveling (Context, Channel, Rank);
      if (Status != MEM_STATUS_SUCCESS) {
        Outputs->SavedDimmsVerified = Saved;
        return Status;
      }
      CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
      BOOLEAN                X16 = (Out->Dimms[(Rank / 2) % MEM_SLOTS].DeviceWidth == 16);
      for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
        INT32    Start, End;
        BOOLEAN  Samples[WL_SWEEP_POINTS];
        for (UINT32 Point = 0; Point < WL_SWEEP_POINTS; Point++) {
          Samples[Point] = (High[Channel][Byte] >> Point) & 1;
        }
        FindWriteLevelingRun (Samples, &Start, &End);
        // The clock should be high for about half the sweep, which makes End - Start about 62.
        // Accepted lengths run from 33 to 95, roughly a quarter to three quarters of a clock. A
        // dead or stuck feedback line falls outside that: all low gives 0 and all high gives 126.
        if (((End - Start) < 33) || ((End - Start) > 95)) {
          if (Stop) {
            Outputs->SavedDimmsVerified = Saved;
            return MEM_STATUS_WRITE_LEVELING_ERROR;
          }
        }
        // The even byte's strobe was stored earlier in this same loop, so the bytes must be
        // processed in ascending order.
        if (X16 && (Byte & 1)) {
          // Both bytes of an x16 device see one clock: the odd byte stays within a clock of its partner.
          INT32  Partner = Out->TxStrobeDelay[Rank][Byte - 1];
          if (Start > Partner + 64) {
            Start -= 128;
          } else if (Start < Partner - 64) {
            Start += 128;
          }
        }
        // The strobe goes half a clock after the start of the run and the data a quarter clock
        // after the strobe. Start = 230 gives strobe 294 and data 326. The coarse step relies on
        // this distance of 32.
        Out->TxStrobeDelay[Rank][Byte] = (UINT16)(Start + 64);
        Out->TxDataDelay[Rank][Byte]   = (UINT16)(Start + 96);
      }
      ReloadRankTx (Context, Channel, Rank);
      McWrite32 (Context, GetDataControl0Address (Channel, MEM_BYTE_LANES), Cache->Channels[Channel].DataControl0Image);
    }
    ResetDdrIo (Context);
  }

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    McWrite32 (Context, GetDataControl0Address (Channel, MEM_BYTE_LANES), Cache->Channels[Channel].DataControl0Image);
    for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
      McWrite32 (Context, GetDataControl2Address (Channel, Byte), Cache->Channels[Channel].DataControl2Image[Byte]);
    }
  }
  McWrite32 (Context, DDR_IO_CONTROL, Cache->IoControlImage);
  if (!Lpddr3) {
    Status = Ddr4 ? ProgramDdr4Mr1 (Context, 0) : ProgramDdr3Mr1 (Context, 0);
  }
  Outputs->SavedDimmsVerified = Saved;
  return Status;
}

// Runs the fine sweep and then the coarse search, which starts from the delay shadows that the
// fine sweep leaves behind. The order cannot be swapped.
UINT32
TrainWriteLeveling (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS         *Outputs = &Context->Outputs;
  MEMORY_INIT_REGISTER_CACHE  *Cache   = Context->RegisterCache;
  UINT32                      Status   = TrainWriteLevelingFine (Context);

  if (Status != MEM_STATUS_SUCCESS) {
    return Status;
  }
  // The coarse reads run back to back within a rank: more same-rank read spacing.
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (Outputs, Channel)) {
      UINT32  Image = Cache->Channels[Channel].TurnaroundRdRd;
      // The field is six bits wide; the mask keeps a carry out of the neighbouring bits. The
      // cached image is not changed, so the normal spacing can be restored from it.
      UINT32  Low   = ((Image & 0x3F) + 8) & 0x3F;
      UINT32  High  = (((Image >> 8) & 0x3F) + 8) & 0x3F;
      McWrite32 (Context, ChannelRegister (TURNAROUND_RDRD, Channel), (Image & ~0x3F3Fu) | Low | High << 8);
    }
  }
  // The status is held until the read spacing has been restored, so a failed search also leaves
  // the register at its normal value.
  Status = TrainWriteLevelingCoarse (Context);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (Outputs, Channel)) {
      McWrite32 (Context, ChannelRegister (TURNAROUND_RDRD, Channel), Cache->Channels[Channel].TurnaroundRdRd);
    }
  }
  return Status;
}

// Largest excess of the rank's delays beyond [LD, 511 - HG] with every byte moved to K, and the
// direction of K that brings them back (the last byte out of range decides).
STATIC UINT32
CheckWholeClock (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT8                Channel,
  IN  UINT8                Rank,
  IN  CONST INT32          *Found,
  IN  INT32                K,
  OUT INT32                *Direction
  )
{
  CHANNEL_OUTPUT_RECORD  *Out = &Context->Outputs.Channels[Channel];
  UINT16                 Ld, Hg;
  UINT32                 Field;
  INT32                  FieldChange;
  UINT32                 Excess = 0;

  GetWriteLevelingLimits (Context, &Ld, &Hg);
  WholeClockMove (K, &Field, &FieldChange);
  *Direction = 0;
  for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
    // A byte that passed at Found but is placed at K makes up the difference in its own delay.
    // Found = 2 with K = 1 adds 128 steps.
    INT32  Change    = (Found[Byte] - K) * 128 + FieldChange;
    INT32  Values[2] = { Out->TxDataDelay[Rank][Byte] + Change, Out->TxStrobeDelay[Rank][Byte] + Change };
    for (INT32 Value : Values) {
      if (Value > WL_DELAY_MAX - Hg) {
        *Direction = 1;
        Excess     = MAX (Excess, (UINT32)(Value - (WL_DELAY_MAX - Hg)));
      } else if (Value < Ld) {
        *Direction = -1;
        Excess     = MAX (Excess, (UINT32)(Ld - Value));
      }
    }
  }
  return Excess;
}

// Settles on one cycle field for the rank, although its bytes may have passed at different whole
// clocks. The field comes from the rounded mean, and each byte absorbs its remainder in its
// delays. With six bytes at 1 and two at 2 the mean gives K = 1, and the last two bytes gain 128.
// Every byte must have a result in Found, since the 0x7FFF marker would ruin the sum.
STATIC UINT32
ApplyWholeClock (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank, IN CONST INT32 *Found)
{
  CHANNEL_OUTPUT_RECORD  *Out   = &Context->Outputs.Channels[Channel];
  INT32                  Sum    = 0;
  INT32                  Direction;
  UINT32                 Field;
  INT32                  FieldChange;

  for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
    Sum += Found[Byte];
  }
  INT32   K      = RoundedDivide (Sum, Lanes (Context));
  UINT32  Excess = CheckWholeClock (Context, Channel, Rank, Found, K, &Direction);
  // When delays leave the window, the neighbouring K is tried and taken if its excess is smaller.
  // If the neighbour overshoots at the opposite end instead, NextDirection points back and the sum
  // returns to the K it started from.
  if (Excess != 0) {
    INT32  Next = K + Direction;
    INT32  NextDirection;
    if (CheckWholeClock (Context, Channel, Rank, Found, Next, &NextDirection) < Excess) {
      K = Next;
    } else {
      K = Next + NextDirection;
    }
  }
  WholeClockMove (K, &Field, &FieldChange);
  WriteCycleField (Context, Channel, Rank, Field);
  for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
    INT32  Change = (Found[Byte] - K) * 128 + FieldChange;
    // The shadows change here for the first time since the fine sweep. The search itself wrote
    // trial values to the registers alone.
    Out->TxDataDelay[Rank][Byte]   = (UINT16)(Out->TxDataDelay[Rank][Byte] + Change);
    Out->TxStrobeDelay[Rank][Byte] = (UINT16)(Out->TxStrobeDelay[Rank][Byte] + Change);
  }
  ReloadRankTx (Context, Channel, Rank);
  return ResetRankDll (Context, Channel, Rank);
}

// Finds the whole-clock error that the fine sweep cannot see, because write leveling reports phase
// alone. For each rank it writes and reads back patterns at rising whole-clock positions K, notes
// the first K at which each byte passes, and hands these to ApplyWholeClock. It then trades cycle
// fields for delay where there is room, puts the normal patterns and spacing back, balances the
// ranks and re-initialises the DRAM.
UINT32
TrainWriteLevelingCoarse (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS         *Outputs = &Context->Outputs;
  MEMORY_INIT_REGISTER_CACHE  *Cache   = Context->RegisterCache;
  BOOLEAN                     Lpddr3   = (Outputs->DdrType == MEM_LPDDR3);
  TEST_CONTROL_SETUP          Control  = { 1, 0, 3, 0 };
  STATIC CONST UINT8          Ones[8]  = { 1, 1, 1, 1, 1, 1, 1, 1 };
  UINT16                      Ld, Hg;
  UINT32                      Status;

  GetWriteLevelingLimits (Context, &Ld, &Hg);
  WritePatternControlWords (Context, mWriteLevelingPatternControl);
  Status = SetupPatternTest (Outputs->TrainChannelMask, Context, 0, 2, 4, &mWriteLevelingTestAddress, 0, &Control, FALSE, 0, 0);
  if (Status != MEM_STATUS_SUCCESS) {
    return Status;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (Outputs, Channel)) {
      McWrite32 (Context, ChannelRegister (DATA_ERROR_CONTROL, Channel), 0x8049);
      // Both low six-bit fields are set to 30 to spread the writes out during the search. The
      // cached image keeps the normal spacing.
      McWrite32 (Context, ChannelRegister (TURNAROUND_WRWR, Channel), (Cache->Channels[Channel].TurnaroundWrWr & ~0x3F3Fu) | 30 | 30 << 8);
    }
  }

  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (!(Outputs->TrainRankMask & (1u << Rank))) {
      continue;
    }
    UINT8  Mask = 0;
    INT32  Low[MEM_CHANNELS] = { 0, 0 }, High[MEM_CHANNELS] = { 0, 0 };
    INT32  RangeLow = 0x7FFF, RangeHigh = -0x7FFF;
    INT32  Found[MEM_CHANNELS][MEM_BYTE_LANES];
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      SelectTestRanks (Context, Channel, (UINT8)(1u << Rank));
      if (!HasRank (Context, Channel, Rank)) {
        continue;
      }
      CHANNEL_OUTPUT_RECORD  *Out      = &Outputs->Channels[Channel];
      UINT16                 MinStrobe = WL_DELAY_MAX, MaxData = 0;
      for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
        MinStrobe = MIN (MinStrobe, Out->TxStrobeDelay[Rank][Byte]);
        MaxData   = MAX (MaxData, Out->TxDataDelay[Rank][Byte]);
        // 0x7FFF marks a byte that has not passed yet; it lies far outside any K the search can
        // reach.
        Found[Channel][Byte] = 0x7FFF;
      }
      Mask          |= (UINT8)(1u << Channel);
      // The lowest K is the one that still keeps the smallest strobe at zero or above. A strobe of
      // 300 gives -2, which moves it to 44.
      Low[Channel]   = -(INT32)(MinStrobe >> 7);
      // The highest K adds whole clocks of delay on top of field 2 while the largest data delay
      // still fits. Data at 350 leaves 161 steps, so one more clock is possible and the limit is
      // 3, which puts the data at 478.
      High[Channel]  = (WL_DELAY_MAX - (INT32)MaxData) / 128 + 2;
      RangeLow       = MIN (RangeLow, Low[Channel]);
      RangeHigh      = MAX (RangeHigh, High[Channel]);
    }
    if (Mask == 0) {
      continue;
    }

    // K rises from the earliest position, so the first pass recorded for a byte is the smallest K
    // that works. The range spans both channels, and a channel is moved just within its own
    // limits.
    for (INT32 K = RangeLow; K <= RangeHigh; K++) {
      UINT32  Field;
      INT32   Change;
      WholeClockMove (K, &Field, &Change);
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!(Mask & (1u << Channel)) || (K < Low[Channel]) || (K > High[Channel])) {
          continue;
        }
        CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
        for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
          // Each trial starts from the unchanged shadow, so Change is the full move for this K and
          // does not add up from one step to the next.
          INT32  Strobe = Out->TxStrobeDelay[Rank][Byte] + Change;
          WriteTxWord (Context, Channel, Rank, Byte, (UINT32)Strobe, (UINT32)(Strobe + 32));
        }
        UpdateRankDelays (Context, Channel, TRUE, Rank, RANK_UPDATE_GIVEN, MEM_BYTE_LANES, FALSE, TRUE);
        WriteCycleField (Context, Channel, Rank, Field);
        if (!Lpddr3) {
          ResetDdrIo (Context);
          Status = ResetRankDll (Context, Channel, Rank);
          if (Status != MEM_STATUS_SUCCESS) {
            return Status;
          }
        }
      }

      BOOLEAN  AllFound = FALSE;
      // A byte needs to pass at one of the offsets, and the probing stops as soon as no byte is
      // left without a result.
      for (UINT8 Probe = 0; (Probe < ARRAY_SIZE (mWriteLevelingProbeOffsets)) && !AllFound; Probe++) {
        UINT8  Patterns[8];
        CopyMem (Patterns, mWriteLevelingBytePatterns, sizeof (Patterns));
        SetMarginOffset (Context, MARGIN_WRITE_TIMING, mWriteLevelingProbeOffsets[Probe], 0, 1, 0, Rank, MARGIN_ALL_BYTES, 0, 0,
                         RANK_UPDATE_GIVEN);
        for (UINT8 Entry = 0; Entry < 4; Entry++) {
          LoadBytePatterns (Context, &Patterns[2 * Entry], mWriteLevelingIndexList, ARRAY_SIZE (mWriteLevelingIndexList), Entry);
          Patterns[2 * Entry]     = (UINT8)~Patterns[2 * Entry];
          Patterns[2 * Entry + 1] = (UINT8)~Patterns[2 * Entry + 1];
        }
        RunPatternTest (Mask, Context, TEST_KIND_DATA, Ones, 1, 0);
        AllFound = TRUE;
        for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
          if (!(Mask & (1u << Channel))) {
            continue;
          }
          UINT32  Flags = McRead32 (Context, ChannelRegister (BYTE_FAILURE_FLAGS, Channel));
          for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
            // A channel outside its own range still has the delays of another K loaded, so a pass
            // there says nothing about this K and must not be recorded.
            BOOLEAN  InRange = (K >= Low[Channel]) && (K <= High[Channel]);
            // A set flag bit means that byte failed. A byte that already has a result keeps it,
            // even if it passes again at a later K.
            if (InRange && !(Flags & (1u << Byte)) && (Found[Channel][Byte] == 0x7FFF)) {
              Found[Channel][Byte] = K;
            }
            AllFound = AllFound && (Found[Channel][Byte] != 0x7FFF);
          }
        }
      }
      if (AllFound) {
        break;
      }
    }

    BOOLEAN  Restart = FALSE;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!(Mask & (1u << Channel))) {
        continue;
      }
      BOOLEAN  Complete = TRUE;
      for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
        Complete = Complete && (Found[Channel][Byte] != 0x7FFF);
      }
      if (Complete) {
        Status = ApplyWholeClock (Context, Channel, Rank, Found[Channel]);
        if (Status != MEM_STATUS_SUCCESS) {
          return Status;
        }
        continue;
      }
      UINT32  Register = ChannelRegister (WRITE_CYCLES, Channel);
      UINT32  Cycles   = McRead32 (Context, Register);
      // A channel with a missing byte gets one more search with the mode bit cleared. If the bit
      // is already clear there is nothing left to try, and the training fails.
      if (!(Cycles & WRITE_CYCLES_MODE)) {
        return MEM_STATUS_WRITE_LEVELING_ERROR;
      }
      McWrite32 (Context, Register, Cycles & ~WRITE_CYCLES_MODE);
      Restart = TRUE;
    }
    if (Restart) {
      // The loop increment wraps 255 to 0, so the next pass starts at rank 0. A rank that was
      // already applied is searched again from its updated shadows.
      Rank = (UINT8)-1;   // from the first rank again; bit 31 is clear now, so at most once
    }
  }

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (!(Out->RankPresentMask & (1u << Rank))) {
        continue;
      }
      UINT16   MinData = WL_DELAY_MAX;
      BOOLEAN  Fits    = TRUE;
      for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
        MinData = MIN (MinData, Out->TxDataDelay[Rank][Byte]);
        Fits    = Fits && (Out->TxDataDelay[Rank][Byte] + 128 <= WL_DELAY_MAX - Hg);
      }
      UINT32  Field = ReadCycleField (Context, Channel, Rank);
      // Trades one clock of cycle field for 128 steps of delay when the smallest data delay is
      // under a clock and each byte has room above. Field 1 with data at 100-140 becomes field 0
      // with data at 228-268. The total write timing stays the same, while the delays gain room to
      // move down in later steps.
      if ((MinData < 128) && (Field != 0) && Fits) {
        WriteCycleField (Context, Channel, Rank, Field - 1);
        for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
          Out->TxDataDelay[Rank][Byte]   = (UINT16)(Out->TxDataDelay[Rank][Byte] + 128);
          Out->TxStrobeDelay[Rank][Byte] = (UINT16)(Out->TxStrobeDelay[Rank][Byte] + 128);
        }
        ReloadRankTx (Context, Channel, Rank);
      }
    }
  }

  LoadRepeatedPattern (Context, 0, 0x01010101, 8, 0);
  // The search replaced the pattern control words with its own, so the general ones are put back
  // for the tests that follow.
  WritePatternControlWords (Context, mPatternControlWords);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (Outputs, Channel)) {
      McWrite32 (Context, ChannelRegister (TURNAROUND_WRWR, Channel), Cache->Channels[Channel].TurnaroundWrWr);
    }
  }
  // This needs the final cycle fields and delay shadows, so it comes after the trade above. It may
  // also move clock, control and command delays, which is why the DRAM is initialised again as the
  // last step.
  AdjustRankWriteCycles (Context);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (Outputs, Channel)) {
      McWrite32 (Context, GetDataControl3Address (Channel, MEM_BYTE_LANES), 0);
      for (UINT8 Byte = 0; Byte < MEM_BYTE_LANES; Byte++) {
        Outputs->Channels[Channel].DataOffsetShadow[Byte] = 0;
      }
    }
  }
  return RunJedecInit (Context);
}

// Whether every byte of the rank stays within [LD, 511 - HG] after its delays move by Move.
STATIC BOOLEAN
RankMoveFits (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank, IN INT32 Move, IN UINT16 Ld, IN UINT16 Hg)
{
  CHANNEL_OUTPUT_RECORD  *Out = &Context->Outputs.Channels[Channel];
  for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
    if ((Out->TxStrobeDelay[Rank][Byte] + Move < Ld) || (Out->TxDataDelay[Rank][Byte] + Move > WL_DELAY_MAX - Hg)) {
      return FALSE;
    }
  }
  return TRUE;
}

// Takes the absolute difference byte by byte, for data and strobe alike, and returns the largest
// of them.
STATIC UINT32
LargestRankDifference (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 A, IN UINT8 B)
{
  CHANNEL_OUTPUT_RECORD  *Out     = &Context->Outputs.Channels[Channel];
  UINT32                 Largest = 0;
  for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
    INT32  Data   = Out->TxDataDelay[A][Byte] - Out->TxDataDelay[B][Byte];
    INT32  Strobe = Out->TxStrobeDelay[A][Byte] - Out->TxStrobeDelay[B][Byte];
    Largest = MAX (Largest, (UINT32)((Data < 0) ? -Data : Data));
    Largest = MAX (Largest, (UINT32)((Strobe < 0) ? -Strobe : Strobe));
  }
  return Largest;
}

// Adds to one six-bit field of a register image and keeps the sum within six bits, so the
// neighbouring fields cannot be disturbed. With shift 24, a field of 10 and a count of 2, bits
// 24-29 become 12.
STATIC UINT32
AddToField (IN UINT32 Image, IN UINT32 Shift, IN UINT32 Count)
{
  UINT32  Field = (((Image >> Shift) & 0x3F) + Count) & 0x3F;
  return (Image & ~(0x3Fu << Shift)) | Field << Shift;
}

// Evens out the cycle fields between the ranks of a channel, moving 128 steps of delay for each
// clock so that the write timing holds. It then centres the delays by shifting clock, control and
// command together, and on two-DIMM channels widens the write turnarounds for rank pairs that
// still differ. The cycle fields come from the register and the delays from the shadows, so both
// must be final when it is called.
VOID
AdjustRankWriteCycles (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS         *Outputs = &Context->Outputs;
  MEMORY_INIT_REGISTER_CACHE  *Cache   = Context->RegisterCache;
  BOOLEAN                     Lpddr3   = (Outputs->DdrType == MEM_LPDDR3);
  BOOLEAN                     Tied     = (Context->Inputs.Config.TrainingOptions & TRAINING_OPTION_TIED_CLOCKS) != 0;
  UINT16                      Ld, Hg;

  GetWriteLevelingLimits (Context, &Ld, &Hg);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Out     = &Outputs->Channels[Channel];
    UINT8                  Present  = Out->RankPresentMask & 0xF;
    BOOLEAN                TwoDimms = (Out->DimmCount == 2);
    INT32                  Cycles[MEM_RANKS];
    INT32                  Change[MEM_RANKS] = { 0, 0, 0, 0 };
    UINT32                 D = 0;
    UINT32                 Count = 0;

    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      Cycles[Rank] = (INT32)ReadCycleField (Context, Channel, Rank);
      if (Present & (1u << Rank)) {
        Count++;
      }
    }
    // Above 2666 with two DIMMs, the present ranks all move to the mean field. Fields 1, 1, 1, 2
    // have the mean 1, so the last rank drops one clock and gains 128 steps. No field difference
    // remains, and D stays 0.
    if (TwoDimms && (Outputs->DataRate > 2666)) {
      INT32  Sum = 0;
      for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
        Sum += (Present & (1u << Rank)) ? Cycles[Rank] : 0;
      }
      INT32  Mean = RoundedDivide (Sum, (INT32)Count);
      for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
        Change[Rank] = (Present & (1u << Rank)) ? Mean - Cycles[Rank] : 0;
      }
    } else {
      // The largest field difference across the DIMMs is kept in clocks, as the starting value for
      // the extra cross-DIMM turnaround below. It is taken before the ranks within a DIMM are
      // aligned.
      if (TwoDimms) {
        for (UINT8 A = 0; A < 2; A++) {
          for (UINT8 B = 2; B < 4; B++) {
            if ((Present & (1u << A)) && (Present & (1u << B))) {
              INT32  Diff = Cycles[A] - Cycles[B];
              D = MAX (D, (UINT32)((Diff < 0) ? -Diff : Diff));
            }
          }
        }
      }
      for (UINT8 Even = 0; Even < MEM_RANKS; Even += 2) {
        UINT8  Odd = Even + 1;
        if (!(Present & (1u << Even)) || !(Present & (1u << Odd)) || (Cycles[Even] == Cycles[Odd])) {
          continue;
        }
        // The second rank follows the first when its delays allow, else the other way round.
        INT32  Diff = Cycles[Even] - Cycles[Odd];
        // With fields 2 and 1 the difference is 1: the odd rank would go to 2 and lose 128 steps.
        // If that leaves the window, the even rank goes to 1 and gains 128 instead. When neither
        // fits, both keep their fields.
        if (RankMoveFits (Context, Channel, Odd, -128 * Diff, Ld, Hg)) {
          Change[Odd] = Diff;
        } else if (RankMoveFits (Context, Channel, Even, 128 * Diff, Ld, Hg)) {
          Change[Even] = -Diff;
        }
      }
    }
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (Change[Rank] == 0) {
        continue;
      }
      WriteCycleField (Context, Channel, Rank, (UINT32)(Cycles[Rank] + Change[Rank]) & 3u);
      for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
        // A higher field delays the write by whole clocks, so the delays drop by the same amount,
        // and the reverse for a lower field.
        Out->TxDataDelay[Rank][Byte]   = (UINT16)(Out->TxDataDelay[Rank][Byte] - 128 * Change[Rank]);
        Out->TxStrobeDelay[Rank][Byte] = (UINT16)(Out->TxStrobeDelay[Rank][Byte] - 128 * Change[Rank]);
      }
      ReloadRankTx (Context, Channel, Rank);
    }

    // Centre the rank's delays in [LD, 511 - HG] by moving its clock (the data follow it).
    INT32    Sum         = 0;
    BOOLEAN  ClockShared = FALSE;
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (!(Present & (1u << Rank))) {
        continue;
      }
      UINT16  Min, Max;
      // With tied clocks a shift moves the ranks together, so the range has to cover all of them
      // and not just this one.
      GetRankDataDelayRange (Context, Channel, Tied ? 0xF : (UINT8)(1u << Rank), &Min, &Max);
      INT32  Room  = WL_DELAY_MAX - (INT32)Max;
      INT32  Shift = 0;
      // Short at both ends, the shift splits the shortage evenly. With the window 64 to 479, Min =
      // 40 and Max = 500, Room is 11 and the shift is (11 - 40 - 32 + 64) / 2 = 1.
      if ((Min < Ld) && (Room < Hg)) {
        Shift = (Room - (INT32)Min - Hg + Ld) / 2;
      } else if (Min < Ld) {
        // Short at the low end alone, the shift is what is missing, capped by the spare room
        // above. Min = 40 with a low limit of 64 and Room = 100 with a guard of 32 gives the
        // smaller of 68 and 24, which is 24.
        Shift = MIN (Room - Hg, Ld - (INT32)Min);
      } else if (Room < Hg) {
        // The mirror case moves down. Room = 11 with a guard of 32 and Min = 200 gives -21, capped
        // so that Min does not fall below the low limit.
        Shift = -MIN (Hg - Room, (INT32)Min - Ld);
      }
      if (Shift == 0) {
        continue;
      }
      // LPDDR3 clocks are left out here and moved further down by the channel's mean shift.
      if (!Lpddr3) {
        if (!Tied) {
          SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CLOCK, (UINT8)(1u << Rank), 0, Shift, 1);
        } else if (!ClockShared) {
          // Tied clocks are moved together and just once per channel, by the first rank that needs
          // a shift.
          SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CLOCK, 0x3, 0, Shift, 1);
          ClockShared = TRUE;
        }
      }
      // The control signals of the rank must keep their distance to its clock, so they take the
      // same shift on top of their present delay.
      SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CONTROL, (UINT8)(1u << Rank), 0, Out->ControlDelay[Rank] + Shift, 1);
      Sum += Shift;
    }
    // Command signals are shared by the ranks, so they follow the mean shift. Ranks that did not
    // move still count: shifts of 24 and 0 give 12. The division drops the fraction.
    if ((Sum != 0) && (Count != 0)) {
      INT32  A = Sum / (INT32)Count;
      // The low seven bits of the shadow are the present delay, and the new value is that plus the
      // mean shift.
      SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_2, 0, BIT0, (INT32)(Out->CmdDelay1A08[0] & 0x7F) + A, 1);
      if (!Lpddr3) {
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_1, 0, BIT0, (INT32)(Out->CmdDelay1408[0] & 0x7F) + A, 1);
      } else {
        for (UINT8 Clock = 0; Clock < 2; Clock++) {
          // An LPDDR3 clock with an empty byte map serves no bytes and is left where it is.
          if (Context->Inputs.ChannelInputs[Channel].DqByteMap[Clock] != 0) {
            SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CLOCK, 0, (UINT8)(1u << Clock), A, 1);
          }
        }
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_3, 0, BIT0, (INT32)(Out->CmdDelay1208[0] & 0x7F) + A, 1);
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_2, 0, BIT1, (INT32)(Out->CmdDelay1A08[1] & 0x7F) + A, 1);
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_1, 0, BIT1, (INT32)(Out->CmdDelay1408[1] & 0x7F) + A, 1);
      }
    }

    if (TwoDimms) {
      UINT32  DimmCount = D;
      UINT32  RankCount = 0;
      for (UINT8 A = 0; A < MEM_RANKS; A++) {
        for (UINT8 B = A + 1; B < MEM_RANKS; B++) {
          // Rank pairs more than half a clock apart need extra time when writes switch between
          // them. The count goes to the cross-DIMM or the same-DIMM total, depending on where the
          // two ranks sit. With D = 1 and one cross-DIMM pair 80 steps apart, DimmCount becomes 2.
          if (!(Present & (1u << A)) || !(Present & (1u << B)) || (LargestRankDifference (Context, Channel, A, B) <= 64)) {
            continue;
          }
          if ((A / 2) != (B / 2)) {
            DimmCount++;
          } else {
            RankCount++;
          }
        }
      }
      CHANNEL_REGISTER_CACHE  *Images = &Cache->Channels[Channel];
      // The cross-DIMM count is added at bit 24 and the same-DIMM count at bit 16. The cached
      // images are updated before the registers, so a later restore from the cache keeps the wider
      // spacing. Calling this method twice would add the counts twice.
      Images->TurnaroundWrRd = AddToField (AddToField (Images->TurnaroundWrRd, 24, DimmCount), 16, RankCount);
      Images->TurnaroundWrWr = AddToField (AddToField (Images->TurnaroundWrWr, 24, DimmCount), 16, RankCount);
      McWrite32 (Context, ChannelRegister (TURNAROUND_WRRD, Channel), Images->TurnaroundWrRd);
      McWrite32 (Context, ChannelRegister (TURNAROUND_WRWR, Channel), Images->TurnaroundWrWr);
    }
  }
}
