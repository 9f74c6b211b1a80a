/** @file  LPDDR3 command/address training: with the DRAM reflecting its CA pins onto its data
           lines (CA training mode), a coarse search of command and control settings, the CA-to-DQ
           bit map, per-rank control and clock timing, and command-group centring; and the
           command-timing margin of LPDDR3 channels. **/
#include "MemoryTrainingInternal.h"

// The offsets from CA_RANK_CONTROL to CA_PATTERN_PORT and the two bit-map offsets go through
// ChannelRegister to reach one channel's copy. CA_CYCLE_TRIGGER and ENGINE_CONTROL are used as
// they stand, so one write serves both channels, and ENGINE_SEQUENCE has one register per channel,
// 8 bytes apart.
#define CA_RANK_CONTROL     0x4190
#define CA_LFSR_CONTROL     0x41A0
#define CA_PATTERN_RESET    0x41C0
#define CA_PATTERN_PORT     0x41C8
#define CA_CYCLE_TRIGGER    0x4D98
#define CA_BIT_MAP_LOW      0x4230
#define CA_BIT_MAP_HIGH     0x4234
#define ENGINE_CONTROL      0x4800
#define ENGINE_SEQUENCE     0x48A8

#define LPDDR3_MR41_VALUE   0xA4
#define LPDDR3_MR48_VALUE   0xC0
#define LPDDR3_MR42_VALUE   0xA8

// The first two seeds must differ: the two-sample check runs the same patterns once with each and
// accepts a byte only if its feedback changed in between.
#define CA_SEED_FIRST       0x300000
#define CA_SEED_SECOND      0x700000
#define CA_SEED_2           0x400000
// Passed to McDelay between starting a cycle and reading the feedback. Nothing polls for
// completion, so this wait alone separates the two.
#define CA_FEEDBACK_WAIT    24
// Highest value of a seven-bit delay, matching the 0x7F masks on the stored command delays. It is
// also the upper limit given to a byte that never fails.
#define CA_DELAY_MAX        127
#define CA_MARGIN_RANGE     32

// Both tables step down by 16 and wrap from 0 to 112, so each visits the eight multiples of 16
// below 128 once. They differ only in the starting point, 64 for control and 96 for command.
CONST UINT8       mCaControlSettings[8] = { 64, 48, 32, 16, 0, 112, 96, 80 };
CONST UINT8       mCaCommandSettings[8] = { 96, 80, 64, 48, 32, 16, 0, 112 };
CONST CA_PATTERN_ENTRY  mCaCheckPatterns[4] = { { 0, 0, 0 }, { 0x3FF, 0x3FF, 0 }, { 0x2AA, 0x2AA, 1 }, { 0x155, 0x155, 1 } };

#define ChannelRegister  TrainingChannelRegister
#define Lanes            TrainingByteLanes
#define HasRank          TrainingChannelHasRank

// An x32 device reflects its CA pins on two of its four bytes; the others always count as good.
STATIC BOOLEAN
IsCaExcluded (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Byte)
{
  // BIT1 of the mapped byte number picks the upper pair of each four, so on an x32 device bytes
  // mapped to 2, 3, 6 or 7 are left out. The width is taken from the channel's first DIMM entry.
  return (Context->Outputs.Channels[Channel].Dimms[0].DeviceWidth == 32) &&
         ((Context->Inputs.ChannelInputs[Channel].DqsByteMap[Byte] & BIT1) != 0);
}

STATIC UINT8
ReadByteFeedback (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Byte)
{
  return (UINT8)McRead32 (Context, GetDataTrainFeedbackAddress (Channel, Byte));
}

// A byte passes when its second sample differs from the first and has exactly four bits set. 0x55
// then 0xAA passes; 0xAA twice fails, because a byte that merely holds its old value proves
// nothing about the new pattern. The bit count of the first sample is not checked.
BOOLEAN
IsGoodCaFeedback (IN UINT8 First, IN UINT8 Second)
{
  return (Second != First) && (CountSetBits (Second) == 4);
}

// Command groups 1-3 of a channel, both halves.
STATIC VOID
SetCommandGroups (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN INT32 Value, IN UINT8 Keep)
{
  // Callers pass Keep as 1 when they place a setting and as 0 for the trial values of the command
  // scan.
  SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_1, 0, 0x3, Value, Keep);
  SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_2, 0, 0x3, Value, Keep);
  SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_3, 0, 0x3, Value, Keep);
}

// Spreads a ten-bit command word and a ten-bit address over three fields; higher input bits are
// dropped. X takes the address, command bit 6 at bit 10 and command bits 3-5 from bit 11; Y takes
// bits 7-9; Z takes bits 0-2 with the outer two swapped. With both inputs 0x155, X is 0x1555, Y is
// 2 and Z is 5.
VOID
SplitLpddrCommand (
  IN  UINT16  CommandWord,
  IN  UINT16  Address,
  OUT UINT32  *X,
  OUT UINT32  *Y,
  OUT UINT32  *Z
  )
{
  UINT32  Low = CommandWord & 7u;
  *X = (Address & 0x3FFu) | ((CommandWord >> 6) & 1u) << 10 | ((CommandWord >> 3) & 7u) << 11;
  *Y = (CommandWord >> 7) & 7u;
  *Z = (Low & BIT1) | (Low & BIT0) << 2 | (Low & BIT2) >> 2;
}

// Rotates left by one within 24 bits, so 0x800000 becomes 1. The first mask matters: without it a
// stray bit above 23 would be shifted down into the low end of the result.
UINT32
RotateCaPattern (
  IN UINT32  Value
  )
{
  Value &= 0xFFFFFF;
  return ((Value << 1) | (Value >> 23)) & 0xFFFFFF;
}

// Loads seeds and pattern entries into one channel. It only prepares the pattern;
// StartCaTrainingCycle makes the channel run it. At most eight entries are written, and a longer
// list is cut off there.
VOID
ProgramCaTrainingPattern (
  IN CONST CA_PATTERN        *Pattern,
  IN MEMORY_INIT_CONTEXT     *Context,
  IN UINT8                   Channel
  )
{
  UINT32  Lfsr = McRead32 (Context, ChannelRegister (CA_LFSR_CONTROL, Channel));
  McWrite32 (Context, ChannelRegister (CA_LFSR_CONTROL, Channel), (Lfsr & ~(BIT1 | BIT5 | BIT9)) | BIT0 | BIT4 | BIT8);
  SetPatternSeeds (Context, Channel, Pattern->Seed1, Pattern->Seed2, Pattern->Seed3);
  // This comes before the entries because they all go to one port address, so their place in the
  // pattern depends on the order of the writes and not on an index.
  McWrite32 (Context, ChannelRegister (CA_PATTERN_RESET, Channel), 16);
  for (UINT8 Index = 0; (Index < Pattern->EntryCount) && (Index < 8); Index++) {
    CONST CA_PATTERN_ENTRY  *Entry = &Pattern->Entries[Index];
    UINT32                  X, Y, Z;
    SplitLpddrCommand (Entry->CommandWord, Entry->Address, &X, &Y, &Z);
    UINT32  Low  = (X & 0x1FFFF) | (Y & 0xF) << 24;
    // The low four bits are active low: a flag of 1 clears the bit chosen by Shift, a flag of 0
    // leaves 0xF. For entry { 0x155, 0x155, 1 } with Shift 1 this gives High 0x50D and Low
    // 0x02001555.
    UINT32  High = (Z & 0xF) << 8 | ((((UINT32)Entry->Flag << Pattern->Shift) & 0xF) ^ 0xF);
    McWrite64 (Context, ChannelRegister (CA_PATTERN_PORT, Channel), (UINT64)High << 32 | Low);
  }
}

STATIC VOID
ProgramCheckPatterns (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank, IN UINT32 Seed1)
{
  // The rank goes in as the pattern's Shift, so flagged entries clear that rank's bit and leave
  // the bits of other ranks set.
  CA_PATTERN  Pattern = { Rank, mCaCheckPatterns, ARRAY_SIZE (mCaCheckPatterns), Seed1, CA_SEED_2, 0 };
  ProgramCaTrainingPattern (&Pattern, Context, Channel);
}

// Writes one mode register to each selected rank that is present: mode 0 enters CA training
// through MR41, mode 1 writes MR48, and mode 2 leaves training through MR42. Absent channels and
// ranks are skipped, so an empty mask succeeds without touching anything. The first failing write
// ends the call, with later ranks and channels not yet written.
UINT32
SetCaTrainingMode (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask,
  IN UINT8                RankMask,
  IN UINT8                Mode
  )
{
  STATIC CONST UINT8  Registers[3] = { 41, 48, 42 };
  STATIC CONST UINT8  Values[3]    = { LPDDR3_MR41_VALUE, LPDDR3_MR48_VALUE, LPDDR3_MR42_VALUE };

  // Mode indexes the two three-entry tables, so it is bounded before any register is touched.
  if (Mode > 2) {
    return MEM_STATUS_FAILURE;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!(ChannelMask & (1u << Channel)) || !IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Out = &Context->Outputs.Channels[Channel];
    // The rank bits from 16 up are set, and a delay given, before the mode register write. LPDDR3
    // takes such commands with CKE high.
    McWrite32 (Context, ChannelRegister (CA_RANK_CONTROL, Channel), (UINT32)(Out->CkeRankMask & 0xF) << 16 | 15);
    McDelay (Context, 1);
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (!(RankMask & Out->RankPresentMask & (1u << Rank))) {
        continue;
      }
      UINT32  Status = WriteLpddr3ModeRegister (Context, Channel, Rank, Registers[Mode], Values[Mode], 0, 0);
      if (Status != MEM_STATUS_SUCCESS) {
        return Status;
      }
    }
    // After modes 0 and 1 the rank bits are dropped again, since LPDDR3 samples the CA pins for
    // training with CKE low. Mode 2 ends training and leaves them set for normal operation.
    if (Mode != 2) {
      McDelay (Context, 1);
      McWrite32 (Context, ChannelRegister (CA_RANK_CONTROL, Channel), 15);
    }
  }
  return MEM_STATUS_SUCCESS;
}

// Enters the CA training mode; on an MRW error the mode is left again and the error returned.
STATIC UINT32
EnterCaTrainingMode (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 RankMask)
{
  UINT32  Status = SetCaTrainingMode (Context, ChannelMask, RankMask, 0);
  if (Status != MEM_STATUS_SUCCESS) {
    // Some ranks may already have entered when a later write fails, so the exit goes to the whole
    // mask. Its own status is ignored to keep the first error.
    SetCaTrainingMode (Context, ChannelMask, RankMask, 2);
  }
  return Status;
}

// Runs one pattern cycle on the selected channels at once. Patterns and seeds must be loaded and
// the ranks already in CA training mode; the caller then waits CA_FEEDBACK_WAIT before reading the
// feedback.
VOID
StartCaTrainingCycle (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask
  )
{
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    UINT32  Register = ENGINE_SEQUENCE + 8u * Channel;
    UINT32  Value    = McRead32 (Context, Register);
    // BIT11 selects the channel for this cycle. It is cleared on the other channel too, because
    // the start below is shared and would otherwise run a channel that was not asked for.
    Value = (ChannelMask & (1u << Channel)) ? ((Value & ~BIT13) | BIT11 | BIT12) : (Value & ~BIT11);
    McWrite32 (Context, Register, Value);
  }
  McWrite32 (Context, CA_CYCLE_TRIGGER, 2);
  McWrite32 (Context, ENGINE_CONTROL, 1);
  // Control is read while the trigger is still 2. The final write reuses it with BIT0 taken away
  // and BIT1 added, so the engine's other bits are carried over.
  UINT32  Control = McRead32 (Context, ENGINE_CONTROL);
  McWrite32 (Context, CA_CYCLE_TRIGGER, 0);
  McWrite32 (Context, ENGINE_CONTROL, (Control & ~BIT0) | BIT1);
  McRead32 (Context, ENGINE_CONTROL);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (ChannelMask & (1u << Channel)) {
      UINT32  Register = ENGINE_SEQUENCE + 8u * Channel;
      // The select bit is taken away again, so a later engine start does not pick the channel up
      // by accident.
      McWrite32 (Context, Register, McRead32 (Context, Register) & ~BIT11);
    }
  }
}

// Data control 2 of every byte and the channel's data control 0 from their images, with bits added.
STATIC VOID
WriteDataControl (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Control2Bits, IN UINT32 Control0Bits)
{
  MEMORY_INIT_REGISTER_CACHE  *Cache = Context->RegisterCache;
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
      McWrite32 (Context, GetDataControl2Address (Channel, Byte), Cache->Channels[Channel].DataControl2Image[Byte] | Control2Bits);
    }
    McWrite32 (Context, GetDataControl0Address (Channel, MEM_BYTE_LANES), Cache->Channels[Channel].DataControl0Image | Control0Bits);
  }
}

// Must be paired with RestoreDataControl. The training steps call the restore on their error
// returns as well, or the data lanes would stay in feedback mode for later code.
VOID
EnableCaFeedbackMode (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  WriteDataControl (Context, 0x60, 0x01000008);
}

VOID
RestoreDataControl (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  WriteDataControl (Context, 0, 0);
}

// Tests the current delays on each training rank and returns a mask of the ranks that passed. A
// rank gets its bit only if the checked bytes pass on each channel that has it. With channels 0
// and 1 in Mask and one bad byte on channel 1, Passing ends as 1, not 3, and the bit stays clear.
// Delays are left alone, so callers can step them between rounds.
UINT8
RunCaTrainingRound (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  STATIC CONST UINT32  Seeds[2] = { CA_SEED_FIRST, CA_SEED_SECOND };
  UINT8                Result   = 0;

  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (!(Outputs->TrainRankMask & (1u << Rank))) {
      continue;
    }
    UINT8  Mask = 0;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (HasRank (Context, Channel, Rank)) {
        ProgramCheckPatterns (Context, Channel, Rank, CA_SEED_FIRST);
        Mask |= (UINT8)(1u << Channel);
      }
    }
    // A rank that no channel has, or that cannot enter training, gets no bit. EnterCaTrainingMode
    // has already sent the exit command on failure, so moving to the next rank needs no clean-up.
    if ((Mask == 0) || (EnterCaTrainingMode (Context, Mask, (UINT8)(1u << Rank)) != MEM_STATUS_SUCCESS)) {
      continue;
    }
    UINT8  First[MEM_CHANNELS][MEM_BYTE_LANES];
    UINT8  Passing = Mask;
    // Sample 0 only records the feedback; sample 1 uses the other seed and judges each byte
    // against that record. Only the seeds change between samples, the pattern entries stay loaded.
    for (UINT8 Sample = 0; Sample < 2; Sample++) {
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (Mask & (1u << Channel)) {
          SetPatternSeeds (Context, Channel, Seeds[Sample], CA_SEED_2, 0);
        }
      }
      StartCaTrainingCycle (Context, Mask);
      McDelay (Context, CA_FEEDBACK_WAIT);
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!(Mask & (1u << Channel))) {
          continue;
        }
        for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
          UINT8  Feedback = ReadByteFeedback (Context, Channel, Byte);
          if (Sample == 0) {
            First[Channel][Byte] = Feedback;
          } else if (!IsCaExcluded (Context, Channel, Byte) && !IsGoodCaFeedback (First[Channel][Byte], Feedback)) {
            Passing &= (UINT8)~(1u << Channel);
          }
        }
      }
    }
    if (Passing == Mask) {
      Result |= (UINT8)(1u << Rank);
    }
    // Done for each rank before the next one enters, so only one rank at a time reflects its CA
    // pins.
    SetCaTrainingMode (Context, Mask, (UINT8)(1u << Rank), 2);
  }
  return Result;
}

// The middle of three recorded settings.
STATIC UINT32
MiddleSetting (IN UINT32 *Slots)
{
  // Sorts the caller's array in place. With 96, 80 and 64 recorded the result is 80, a setting
  // with a passing neighbour 16 steps away on each side.
  SortDescending (Slots, 3);
  return Slots[1];
}

// Finds a first working point in two sweeps, moving both channels and all training ranks together.
// The first looks for three passing command settings and keeps the middle one; the second holds
// that command setting and does the same for control. The later steps scan outwards from these
// values, so they need a start that passes.
UINT32
TrainLpddrCaCoarse (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT8                Ranks    = Outputs->TrainRankMask & 0xF;
  UINT32               Slots[3] = { 0, 0, 0 };
  UINT8                Count    = 0;
  BOOLEAN              Passed   = FALSE;

  EnableCaFeedbackMode (Context);
  for (UINT8 c = 0; (c < ARRAY_SIZE (mCaControlSettings)) && (Count < 3); c++) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (IsChannelPresent (Outputs, Channel)) {
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CONTROL, Ranks, 0, mCaControlSettings[c], 1);
      }
    }
    for (UINT8 v = 0; (v < ARRAY_SIZE (mCaCommandSettings)) && (Count < 3); v++) {
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (IsChannelPresent (Outputs, Channel)) {
          SetCommandGroups (Context, Channel, mCaCommandSettings[v], 1);
        }
      }
      // The round must return exactly the training ranks. One failing rank is enough to reject the
      // setting, because the same value is applied to them all.
      Passed = (RunCaTrainingRound (Context) == Ranks);
      if (Passed) {
        // The third recorded pass ends both loops through their Count conditions, with Passed
        // still TRUE.
        Slots[Count++] = mCaCommandSettings[v];
      }
    }
    if ((Count < 3) && Passed) {
      Count = 0;
    }
  }
  if (!Passed) {
    RestoreDataControl (Context);
    return MEM_STATUS_FAILURE;
  }
  UINT32  Command = MiddleSetting (Slots);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (Outputs, Channel)) {
      SetCommandGroups (Context, Channel, (INT32)Command, 1);
    }
  }

  // Control is swept again because the first sweep stopped at a control setting that happened to
  // work, which may lie near an edge. Passes at 64, 48 and 32 now give 48.
  Count  = 0;
  Passed = FALSE;
  Slots[0] = Slots[1] = Slots[2] = 0;
  for (UINT8 c = 0; (c < ARRAY_SIZE (mCaControlSettings)) && (Count < 3); c++) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (IsChannelPresent (Outputs, Channel)) {
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CONTROL, Ranks, 0, mCaControlSettings[c], 1);
      }
    }
    Passed = (RunCaTrainingRound (Context) == Ranks);
    if (Passed) {
      Slots[Count++] = mCaControlSettings[c];
    }
  }
  if (!Passed) {
    RestoreDataControl (Context);
    return MEM_STATUS_FAILURE;
  }
  UINT32  Control = MiddleSetting (Slots);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (Outputs, Channel)) {
      SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CONTROL, Ranks, 0, (INT32)Control, 1);
    }
  }
  RestoreDataControl (Context);
  return MEM_STATUS_SUCCESS;
}

// Records which data line of each byte answered when one CA bit was driven, and returns TRUE if a
// byte answered on more than one. DqsByteMap must be filled in beforehand. For byte 2 with
// feedback 0x10, CaBit 3 and mapped byte 1, entry 20 becomes 11.
BOOLEAN
LearnCaBitMap (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN CONST UINT8          *Feedback,
  IN UINT8                CaBit
  )
{
  CHANNEL_INPUT_RECORD  *Input    = &Context->Inputs.ChannelInputs[Channel];
  BOOLEAN               Ambiguous = FALSE;

  for (UINT8 Byte = 0; Byte < 8; Byte++) {
    UINT8  Value = Feedback[Byte];
    // A silent byte leaves its entries as they were. The check also guarantees that the bit search
    // below ends.
    if (Value == 0) {
      continue;
    }
    UINT8  Bit = 0;
    while (!(Value & (1u << Bit))) {
      Bit++;
    }
    Input->DqBitMap[8 * Byte + Bit] = (UINT8)(CaBit + 8 * Input->DqsByteMap[Byte]);
    // The lowest line has been stored already; further set bits only raise the flag, and the
    // caller turns that into a failure.
    if (Value & ~(1u << Bit)) {
      Ambiguous = TRUE;
    }
  }
  return Ambiguous;
}

// Learns the wiring by driving one CA bit number at a time on rank 0 and seeing which data lines
// respond. The result is kept per channel, and ProgramCaBitMap later searches it in the opposite
// direction. It needs the coarse settings, since the pattern must reach the device correctly.
UINT32
TrainLpddrCaMapping (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  STATIC CONST UINT8   Sequence[24] = { 0, 1 };
  UINT32               Seed         = 0;
  UINT8                Mask         = 0;
  BOOLEAN              Ambiguous    = FALSE;
  UINT32               Status;

  // Builds a 24-bit seed with a single bit set. The 1 enters at the second step, is rotated 22
  // more times to bit 22, and the extra rotation after the loop takes it to bit 23, giving
  // 0x800000.
  for (UINT8 i = 0; i < ARRAY_SIZE (Sequence); i++) {
    Seed = RotateCaPattern (Seed) | (Sequence[i] & 1u);
  }
  Seed = RotateCaPattern (Seed);

  EnableCaFeedbackMode (Context);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (HasRank (Context, Channel, 0)) {
      // 0xFF marks a data line as not yet learned. The learned values are far smaller, so a
      // leftover entry cannot match a later search.
      SetMem (Context->Inputs.ChannelInputs[Channel].DqBitMap, sizeof (Context->Inputs.ChannelInputs[Channel].DqBitMap), 0xFF);
      Mask |= (UINT8)(1u << Channel);
    }
  }
  Status = EnterCaTrainingMode (Context, Mask, BIT0);
  if (Status != MEM_STATUS_SUCCESS) {
    RestoreDataControl (Context);
    return Status;
  }
  for (UINT8 i = 0; i < 8; i++) {
    // Drives two CA pins five apart, because LPDDR3 reflects pins 0-3 on one byte and 5-8 on its
    // neighbour, so each byte should answer on one line. Even steps put the pair in the command
    // word, odd steps in the address: i = 0 and 1 both use 0x21, i = 6 uses 0x108.
    UINT16            D       = (UINT16)((1u << (i / 2 + 5)) | (1u << (i / 2)));
    CA_PATTERN_ENTRY  Entries[2] = { { 0, 0, 0 }, { (UINT16)((i % 2 == 0) ? D : 0), (UINT16)((i % 2 == 1) ? D : 0), 1 } };
    CA_PATTERN        Pattern    = { 0, Entries, 2, Seed, Seed, Seed };
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (Mask & (1u << Channel)) {
        ProgramCaTrainingPattern (&Pattern, Context, Channel);
      }
    }
    StartCaTrainingCycle (Context, Mask);
    McDelay (Context, CA_FEEDBACK_WAIT);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!(Mask & (1u << Channel))) {
        continue;
      }
      UINT8  Feedback[8] = { 0 };
      // The bit map covers eight bytes, so a ninth lane is not read. Excluded bytes are passed as
      // 0, which LearnCaBitMap skips.
      for (UINT8 Byte = 0; Byte < MIN (Lanes (Context), 8); Byte++) {
        Feedback[Byte] = IsCaExcluded (Context, Channel, Byte) ? 0 : ReadByteFeedback (Context, Channel, Byte);
      }
      // The call stands first so that it always runs. With the operands swapped, one ambiguous
      // answer would stop the remaining bits from being learned.
      Ambiguous = LearnCaBitMap (Context, Channel, Feedback, i) || Ambiguous;
    }
  }
  // Training mode and feedback mode are both left before the result is judged. An exit error is
  // reported ahead of an ambiguous map.
  Status = SetCaTrainingMode (Context, Mask, BIT0, 2);
  RestoreDataControl (Context);
  if (Status != MEM_STATUS_SUCCESS) {
    return Status;
  }
  return Ambiguous ? MEM_STATUS_FAILURE : MEM_STATUS_SUCCESS;
}

// One scan direction over the command groups (Control FALSE) or the rank's control delay, with
// the one-sample check (Command) or the two-sample check (Control).
STATIC UINT8
ScanCa (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT8                Rank,
  IN  INT32                Start,
  IN  INT32                End,
  IN  INT32                Step,
  OUT UINT8                Results[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES],
  IN  BOOLEAN              Control
  )
{
  BOOLEAN  Finished[MEM_CHANNELS][MEM_BYTE_LANES];
  UINT8    Mask = 0;

  if (Step == 0) {
    return 0;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (HasRank (Context, Channel, Rank)) {
      Mask |= (UINT8)(1u << Channel);
    }
    for (UINT8 Byte = 0; Byte < MEM_BYTE_LANES; Byte++) {
      // Lanes that do not exist and bytes that carry no CA feedback start as finished. They
      // neither keep the walk going nor get a result.
      Finished[Channel][Byte] = (Byte >= Lanes (Context)) || IsCaExcluded (Context, Channel, Byte);
    }
  }
  for (INT32 Value = Start; (Step > 0) ? (Value <= End) : (Value >= End); Value += Step) {
    UINT8  Open = 0;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!(Mask & (1u << Channel))) {
        continue;
      }
      for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
        if (!Finished[Channel][Byte]) {
          Open |= (UINT8)(1u << Channel);
        }
      }
      if (Control) {
        // Only this rank's control delay moves, while the command groups below are shared by the
        // ranks of the channel. Both channels in Mask are stepped until the last open byte is
        // done, even if one finished earlier.
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CONTROL, (UINT8)(1u << Rank), 0, Value, 1);
      } else {
        SetCommandGroups (Context, Channel, Value, 0);
      }
    }
    if (Open == 0) {
      break;
    }
    UINT8  First[MEM_CHANNELS][MEM_BYTE_LANES] = { { 0 } };
    for (UINT8 Sample = 0; Sample < (Control ? 2 : 1); Sample++) {
      if (Control) {
        for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
          if (Mask & (1u << Channel)) {
            SetPatternSeeds (Context, Channel, (Sample == 0) ? CA_SEED_FIRST : CA_SEED_SECOND, CA_SEED_2, 0);
          }
        }
      }
      StartCaTrainingCycle (Context, Mask);
      McDelay (Context, CA_FEEDBACK_WAIT);
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!(Mask & (1u << Channel))) {
          continue;
        }
        for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
          if (Finished[Channel][Byte]) {
            continue;
          }
          UINT8    Feedback = ReadByteFeedback (Context, Channel, Byte);
          BOOLEAN  Good;
          // The first sample of a control scan is only stored, since the verdict needs the pair.
          // The command scan takes one sample and counts bits alone.
          if (Control && (Sample == 0)) {
            First[Channel][Byte] = Feedback;
            continue;
          }
          Good = Control ? IsGoodCaFeedback (First[Channel][Byte], Feedback) : (CountSetBits (Feedback) == 4);
          if (!Good) {
            Results[Channel][Rank][Byte] = (UINT8)Value;
            Finished[Channel][Byte]      = TRUE;
          }
        }
      }
    }
  }
  return (UINT8)(1u << Rank);
}

// Command-group form of the walk, using the single-sample check.
UINT8
ReadCaFeedback (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT8                Rank,
  IN  INT32                Start,
  IN  INT32                End,
  IN  INT32                Step,
  OUT UINT8                Results[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES]
  )
{
  return ScanCa (Context, Rank, Start, End, Step, Results, FALSE);
}

// Control-delay form of the walk, using the two-sample check.
UINT8
ScanCaWindow (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT8                Rank,
  IN  INT32                Start,
  IN  INT32                End,
  IN  INT32                Step,
  OUT UINT8                Results[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES]
  )
{
  return ScanCa (Context, Rank, Start, End, Step, Results, TRUE);
}

// Centre of the passing window of a byte group over the present ranks: the highest lower and the
// lowest upper failure. FALSE when the group has no byte.
STATIC BOOLEAN
GroupCentre (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT8                Channel,
  IN  UINT8                RankMask,
  IN  UINT8                Bytes,
  IN  UINT8                Lower[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES],
  IN  UINT8                Upper[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES],
  OUT INT32                *Centre
  )
{
  // Starting from the full range makes bytes that never failed, still at 0 and 127, harmless to
  // the result. Lower failures of 40 and 44 with upper failures of 92 and 88 give (44 + 88) / 2 =
  // 66.
  INT32    Low   = 0;
  INT32    High  = CA_DELAY_MAX;
  BOOLEAN  Found = FALSE;

  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (!(RankMask & (1u << Rank))) {
      continue;
    }
    for (UINT8 Byte = 0; Byte < Lanes (Context); Byte++) {
      if (!(Bytes & (1u << Byte))) {
        continue;
      }
      Low   = MAX (Low, (INT32)Lower[Channel][Rank][Byte]);
      High  = MIN (High, (INT32)Upper[Channel][Rank][Byte]);
      Found = TRUE;
    }
  }
  *Centre = (Low + High) / 2;
  return Found;
}

// Computes one centre for each of the two byte groups in DqByteMap[2] and DqByteMap[3]. The
// present ranks are combined because they share the command delays, so the value has to fit the
// tightest of them. An absent channel gets zeros.
VOID
FindCaWindowCentre (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT8                Lower[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES],
  IN  UINT8                Upper[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES],
  OUT INT32                Centres[MEM_CHANNELS][2]
  )
{
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    Centres[Channel][0] = Centres[Channel][1] = 0;
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    UINT8  Ranks = Context->Outputs.Channels[Channel].RankPresentMask;
    for (UINT8 Group = 0; Group < 2; Group++) {
      GroupCentre (Context, Channel, Ranks, Context->Inputs.ChannelInputs[Channel].DqByteMap[2 + Group], Lower, Upper,
                   &Centres[Channel][Group]);
    }
  }
}

// Turns the control scan's failure limits into a control delay per rank and two clock delays per
// channel. It only calculates; TrainLpddrCaTiming applies the values.
VOID
FindCaEdges (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT8                Lower[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES],
  IN  UINT8                Upper[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES],
  OUT INT32                Control[MEM_CHANNELS][MEM_RANKS],
  OUT INT32                Clock[MEM_CHANNELS][2]
  )
{
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    CHANNEL_OUTPUT_RECORD  *Out   = &Context->Outputs.Channels[Channel];
    INT32                  Sum    = 0;
    INT32                  Count  = 0;
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      // Current values are filled in first, so absent ranks and channels come out unchanged and
      // the caller sees no clock move for them.
      Control[Channel][Rank] = Out->ControlDelay[Rank];
    }
    Clock[Channel][0] = Out->ClockDelay[0];
    Clock[Channel][1] = Out->ClockDelay[1];
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (!(Out->RankPresentMask & (1u << Rank))) {
        continue;
      }
      INT32  Centre[2];
      for (UINT8 Group = 0; Group < 2; Group++) {
        GroupCentre (Context, Channel, (UINT8)(1u << Rank), Context->Inputs.ChannelInputs[Channel].DqByteMap[Group], Lower, Upper,
                     &Centre[Group]);
      }
      // The control delay takes the midpoint of the two group centres, and their difference is
      // averaged over the ranks because the clocks are shared. Centres of 60 and 70 give a control
      // delay of 65 and add 10 to Sum.
      Control[Channel][Rank] = (Centre[0] + Centre[1]) / 2;
      Sum                   += Centre[1] - Centre[0];
      Count++;
    }
    // A group whose window lies later sees its clock early: its clock moves down, the other up,
    // by half the spread each (a later clock moves a device's window later, as the command
    // groups that follow each clock show).
    INT32  L = (Count == 0) ? 0 : Sum / Count;
    // Clock 1 is derived from clock 0, so the two differ by exactly L even when L is odd: 10 gives
    // 69 and 59, 5 gives 66 and 61.
    Clock[Channel][0] = 64 + L / 2;
    Clock[Channel][1] = Clock[Channel][0] - L;
  }
}

// Moves one LPDDR3 clock to Value, and the command-group halves driven with it.
STATIC VOID
MoveLpddrClock (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Clock, IN INT32 Value)
{
  CHANNEL_OUTPUT_RECORD  *Out   = &Context->Outputs.Channels[Channel];
  CHANNEL_INPUT_RECORD   *Input = &Context->Inputs.ChannelInputs[Channel];
  // Taken before anything moves, because the same shift is applied to the clock and its command
  // halves. The clock group receives the shift itself, the command groups their stored delay plus
  // the shift. Moving a clock from 64 to 69 takes a command delay of 80 to 85, so the spacing
  // between them is kept.
  INT32                  Diff   = Value - (INT32)Out->ClockDelay[Clock];

  SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CLOCK, 0, (UINT8)(1u << Clock), Diff, 1);
  // Equal byte groups mean that this command half goes to the same bytes as the clock. Half 0
  // covers groups 2 and 3, half 1 below covers groups 2 and 1.
  if (Input->DqByteMap[Clock] == Input->DqByteMap[2]) {
    SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_2, 0, BIT0, (INT32)(Out->CmdDelay1A08[0] & 0x7F) + Diff, 1);
    SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_3, 0, BIT0, (INT32)(Out->CmdDelay1208[0] & 0x7F) + Diff, 1);
  }
  if (Input->DqByteMap[Clock] == Input->DqByteMap[3]) {
    SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_2, 0, BIT1, (INT32)(Out->CmdDelay1A08[1] & 0x7F) + Diff, 1);
    SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_1, 0, BIT1, (INT32)(Out->CmdDelay1408[1] & 0x7F) + Diff, 1);
  }
}

// The per-rank scans of the timing and group steps: up and down from each rank's start.
STATIC UINT32
ScanRanks (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  BOOLEAN              Control,
  OUT UINT8                Lower[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES],
  OUT UINT8                Upper[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES]
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT32               Status;

  // The size is spelled out because an array parameter is a pointer here, and sizeof on it would
  // not give the array size. The fill values, 0 and 127, are the limits for bytes that never fail.
  SetMem (Lower, sizeof (UINT8) * MEM_CHANNELS * MEM_RANKS * MEM_BYTE_LANES, 0);
  SetMem (Upper, sizeof (UINT8) * MEM_CHANNELS * MEM_RANKS * MEM_BYTE_LANES, CA_DELAY_MAX);
  EnableCaFeedbackMode (Context);
  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (!(Outputs->TrainRankMask & (1u << Rank))) {
      continue;
    }
    UINT8  Mask = 0;
    INT32  Start[MEM_CHANNELS] = { 0, 0 };
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (HasRank (Context, Channel, Rank)) {
        Mask          |= (UINT8)(1u << Channel);
        // Saved before the scans, which move the delay, so that it can be put back before the next
        // rank is scanned.
        Start[Channel] = Control ? Outputs->Channels[Channel].ControlDelay[Rank] : (INT32)(Outputs->Channels[Channel].CmdDelay1A08[0] & 0x7F);
      }
    }
    if (Mask == 0) {
      continue;
    }
    Status = EnterCaTrainingMode (Context, Mask, (UINT8)(1u << Rank));
    if (Status != MEM_STATUS_SUCCESS) {
      RestoreDataControl (Context);
      return Status;
    }
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (Mask & (1u << Channel)) {
        ProgramCheckPatterns (Context, Channel, Rank, CA_SEED_FIRST);
      }
    }
    // Both channels scan from their own start: one channel's start is used for the walk, the
    // other channel's bytes are judged by the same value sequence.
    UINT8  Lead = (Mask & BIT0) ? 0 : 1;
    // Both walks begin at the same value, so a byte that fails there gets that value in both
    // arrays and its centre falls on the start.
    if (Control) {
      ScanCaWindow (Context, Rank, Start[Lead], CA_DELAY_MAX, 2, Upper);
      ScanCaWindow (Context, Rank, Start[Lead], 0, -2, Lower);
    } else {
      ReadCaFeedback (Context, Rank, Start[Lead], CA_DELAY_MAX, 2, Upper);
      ReadCaFeedback (Context, Rank, Start[Lead], 0, -2, Lower);
    }
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!(Mask & (1u << Channel))) {
        continue;
      }
      if (Control) {
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CONTROL, 0x3, 0, Start[Channel], 1);
      } else {
        // These four halves are the ones that MoveLpddrClock shifts and TrainLpddrCaGroups
        // centres.
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_2, 0, 0x3, Start[Channel], 1);
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_3, 0, BIT0, Start[Channel], 1);
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_1, 0, BIT1, Start[Channel], 1);
      }
    }
    Status = SetCaTrainingMode (Context, Mask, (UINT8)(1u << Rank), 2);
    if (Status != MEM_STATUS_SUCCESS) {
      RestoreDataControl (Context);
      return Status;
    }
  }
  RestoreDataControl (Context);
  return MEM_STATUS_SUCCESS;
}

// Centres the command groups with control and clocks already in place. It must follow
// TrainLpddrCaTiming, because moving a clock also shifts command halves and the windows have to be
// measured against the final clocks. The static arrays carry nothing over between calls, since
// ScanRanks refills them first.
UINT32
TrainLpddrCaGroups (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  STATIC UINT8  Lower[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES];
  STATIC UINT8  Upper[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES];
  INT32         Centres[MEM_CHANNELS][2];
  UINT32        Status = ScanRanks (Context, FALSE, Lower, Upper);

  if (Status != MEM_STATUS_SUCCESS) {
    return Status;
  }
  FindCaWindowCentre (Context, Lower, Upper, Centres);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    // The first centre goes to the halves tied to DqByteMap[2], the second to those tied to
    // DqByteMap[3], the same pairing as in MoveLpddrClock.
    SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_2, 0, BIT0, Centres[Channel][0], 1);
    SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_3, 0, BIT0, Centres[Channel][0], 1);
    SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_2, 0, BIT1, Centres[Channel][1], 1);
    SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_1, 0, BIT1, Centres[Channel][1], 1);
  }
  return MEM_STATUS_SUCCESS;
}

// Scans the control delay of each rank, then applies the delays and clock positions worked out by
// FindCaEdges. Command delays change here only as a side effect of a clock move.
UINT32
TrainLpddrCaTiming (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  STATIC UINT8  Lower[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES];
  STATIC UINT8  Upper[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES];
  INT32         Control[MEM_CHANNELS][MEM_RANKS];
  INT32         Clock[MEM_CHANNELS][2];
  BOOLEAN       Moved  = FALSE;
  UINT32        Status = ScanRanks (Context, TRUE, Lower, Upper);

  if (Status != MEM_STATUS_SUCCESS) {
    return Status;
  }
  FindCaEdges (Context, Lower, Upper, Control, Clock);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Out = &Context->Outputs.Channels[Channel];
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (Out->RankPresentMask & (1u << Rank)) {
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CONTROL, (UINT8)(1u << Rank), 0, Control[Channel][Rank], 1);
      }
    }
    for (UINT8 k = 0; k < 2; k++) {
      if (Clock[Channel][k] != (INT32)Out->ClockDelay[k]) {
        MoveLpddrClock (Context, Channel, k, Clock[Channel][k]);
        Moved = TRUE;
      }
    }
  }
  // Moving a clock changes the timing under which the DRAM was set up, so it is initialised again,
  // and that status becomes the result. Without a move this is skipped.
  return Moved ? RunJedecInit (Context) : MEM_STATUS_SUCCESS;
}

// Packs the learned wiring into two registers per channel. Word 0 describes mapped bytes 0 and 2,
// word 1 bytes 4 and 6. It must run after TrainLpddrCaMapping has filled DqBitMap.
VOID
ProgramCaBitMap (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    CHANNEL_INPUT_RECORD  *Input = &Context->Inputs.ChannelInputs[Channel];
    BOOLEAN               X32    = (Context->Outputs.Channels[Channel].Dimms[0].DeviceWidth == 32);
    UINT32                Words[2] = { 0, 0 };
    for (UINT8 Word = 0; Word < 2; Word++) {
      for (UINT8 Half = 0; Half < 2; Half++) {
        // FindByteIndex answers the index + 1, 0 when absent.
        UINT8  Map   = (UINT8)(4 * Word + 2 * Half);
        UINT8  Found = FindByteIndex (Map, Input->DqsByteMap, 8);
        if (Found == 0) {
          continue;
        }
        UINT8  Byte = (UINT8)(Found - 1);
        // The physical byte number goes to bit 24 for the first half and bit 28 for the second.
        Words[Word] |= (UINT32)(Byte & 7) << (24 + 4 * Half);
        for (UINT8 CaBit = 0; CaBit < 3; CaBit++) {
          UINT8  Bit = FindByteIndex ((UINT8)(8 * Map + CaBit), &Input->DqBitMap[8 * Byte], 8);
          if (Bit != 0) {
            Words[Word] |= (UINT32)(Bit - 1) << (12 * Half + 4 * CaBit);
          }
        }
      }
      if (X32) {
        UINT32  First = Words[Word];
        // On x32 devices mapped bytes 2 and 6 gave no feedback, so the second half is overwritten
        // with a copy of the first: 0x01000210 becomes 0x11210210.
        Words[Word] = (First & ~(0x777u << 12 | 7u << 28)) | (First & 0x777u) << 12 | ((First >> 24) & 7u) << 28;
      }
    }
    McWrite32 (Context, ChannelRegister (CA_BIT_MAP_LOW, Channel), Words[0]);
    McWrite32 (Context, ChannelRegister (CA_BIT_MAP_HIGH, Channel), Words[1]);
  }
}

// Runs the steps in the order in which they depend on each other: a coarse working point, the
// wiring learned with it, control and clock timing, and then command centring against the final
// clocks. The first failure ends the sequence, so the bit map and CaTrainingFlag are written only
// after complete success. Other memory types return success untouched.
UINT32
TrainLpddrCommandAddress (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT32  Status;

  if (Context->Outputs.DdrType != MEM_LPDDR3) {
    return MEM_STATUS_SUCCESS;
  }
  Status = TrainLpddrCaCoarse (Context);
  if (Status == MEM_STATUS_SUCCESS) {
    Status = TrainLpddrCaMapping (Context);
  }
  if (Status == MEM_STATUS_SUCCESS) {
    Status = TrainLpddrCaTiming (Context);
  }
  if (Status == MEM_STATUS_SUCCESS) {
    Status = TrainLpddrCaGroups (Context);
  }
  if (Status != MEM_STATUS_SUCCESS) {
    return Status;
  }
  ProgramCaBitMap (Context);
  Context->Outputs.CaTrainingFlag = 1;
  return MEM_STATUS_SUCCESS;
}

// Walks the clock offset from 0 towards End and stores for each channel the size of the last
// offset that passed. A channel drops out at its first failure. If -12 passes and -13 fails, the
// result is 12; 0 means that no offset beyond 0 passed.
VOID
TestLpddrCommandOffset (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT8                ChannelMask,
  IN  UINT8                RankMask,
  IN  INT32                End,
  IN  INT32                Step,
  OUT UINT8                Results[MEM_CHANNELS]
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT8                Open     = 0;

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    Results[Channel] = 0;
    if ((ChannelMask & (1u << Channel)) && IsChannelPresent (Outputs, Channel)) {
      Open |= (UINT8)(1u << Channel);
    }
  }
  if (Step == 0) {
    return;
  }
  for (INT32 Offset = 0; (Open != 0) && ((Step > 0) ? (Offset <= End) : (Offset >= End)); Offset += Step) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (Open & (1u << Channel)) {
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CLOCK, RankMask, 0x3, Offset, 0);
      }
    }
    // The DRAM is initialised again under the shifted clock before each test, so the test starts
    // from a fresh setup at that offset.
    RunJedecInit (Context);
    UINT8  Failed = RunPatternTest (Open, Context, Outputs->TestKind, NULL, 1, 0);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!(Open & (1u << Channel))) {
        continue;
      }
      if (Failed & (1u << Channel)) {
        Open &= (UINT8)~(1u << Channel);
      } else {
        Results[Channel] = (UINT8)((Offset < 0) ? -Offset : Offset);
      }
    }
  }
}

// Measures how far the clocks can move each way, up to 32 steps, and stores the margins times ten:
// 12 steps become 120. Ranks in the mask are tested together, so each of them receives its
// channel's figure.
UINT32
MeasureLpddrCommandMargin (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask,
  IN UINT8                RankMask
  )
{
  UINT8  Low[MEM_CHANNELS];
  UINT8  High[MEM_CHANNELS];
  UINT8  Slot = GetMarginResultSlot (MARGIN_COMMAND_TIMING);

  TestLpddrCommandOffset (Context, ChannelMask, RankMask, -CA_MARGIN_RANGE, -1, Low);
  TestLpddrCommandOffset (Context, ChannelMask, RankMask, CA_MARGIN_RANGE, 1, High);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!(ChannelMask & (1u << Channel)) || !IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (RankMask & (1u << Rank)) {
        SetMarginResult (&Context->Outputs.MarginResults, Slot, Rank, Channel, 0, 0, 10u * Low[Channel]);
        SetMarginResult (&Context->Outputs.MarginResults, Slot, Rank, Channel, 0, 1, 10u * High[Channel]);
      }
    }
  }
  return MEM_STATUS_SUCCESS;
}
