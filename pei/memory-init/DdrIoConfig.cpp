/** @file  The controller and DDR-IO configuration before the first JEDEC initialisation: the
           frequency change, rank and channel enables, the initial training shadows, the data,
           command, clock, comp and Vref registers of the DDR-IO and their register images, then
           the timing, scheduler and address-decode registers; and the comp targets of mobile
           processors. **/
#include "ModeRegisters.h"
#include "MemoryTimings.h"
#include "MemoryTrainingInternal.h"

// Turns the chosen timing profile, data rate and supply voltage into register values for the
// memory controller and its DDR-IO. McConfigStep leads: it settles the frequency first, because
// ClockValue and the rate-dependent codes come from it, then collects the rank masks that decide
// which ranks get starting delays, then writes the DDR-IO words. Many of those words are also kept
// in RegisterCache or the channel records as shadows, so a value changed in one place must change
// in both. ProgramCompTargets edits the cached comp control word and divides by ClockValue, so
// both must be set before it runs.
#define MEM_CONFIG_LPDDR3_DATA_CONTROL1  180

// Weight of each byte lane in the lane-dependent low field of data control 2. McConfigStep
// multiplies it by a CAS-latency term, so neighbouring lanes get values far apart instead of a
// steady ramp.
CONST UINT8  mDataControl2LaneOrder[MEM_BYTE_LANES] = { 0, 4, 1, 5, 2, 6, 3, 7, 8 };
// Slew targets of comp types 5-8.
CONST UINT8  mSlewCompTargets[4] = { 59, 53, 53, 53 };

namespace {

// True for two CpuFamily values. The result picks 0x7700 instead of 0 for register 0x1808 of a
// channel and leaves bits 27 and 28 of CompTargetImage1 clear.
BOOLEAN
IsProcessorB (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  return (Context->Inputs.CpuFamily == 0x506E0) || (Context->Inputs.CpuFamily == 0x906E0);
}

// A supply, clock or target of 0 would make a divisor zero: it counts as 1.
UINT32 AtLeastOne (UINT32 Value) { return (Value == 0) ? 1 : Value; }

// The field of an impedance ratio: 127 (its cap) when the divisor is zero.
UINT32
CappedRatio (
  IN UINT32  Dividend,
  IN UINT32  Divisor
  )
{
  // The cap is also the width limit: McConfigStep packs two of these ratios side by side at bits
  // 17 and 24, and a value above 127 would spill out of its 7 bits into the neighbour.
  return (Divisor == 0) ? 127 : MIN (Dividend / Divisor, 127u);
}

/** Rank enables and the CKE mask of one channel (0 for an absent one). **/
VOID
ProgramRankEnables (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel
  )
{
  MEMORY_INIT_OUTPUTS    *Outputs = &Context->Outputs;
  MEMORY_INIT_INPUTS     *Inputs  = &Context->Inputs;
  CHANNEL_OUTPUT_RECORD  *Record  = &Outputs->Channels[Channel];
  UINT32                 c        = 0x100 * Channel;
  BOOLEAN                Lpddr3   = Outputs->DdrType == MEM_LPDDR3;
  UINT8                  Ranks    = Record->RankPresentMask & 0xF;

  // Written before the presence test, so an absent channel gets its rank mask here too. This
  // register repeats every 0x400 per channel, the others in this function every 0x100.
  McWrite8 (Context, 0x4254 + 0x400 * Channel, Record->RankPresentMask);
  if (!IsChannelPresent (Outputs, Channel)) {
    McWrite32 (Context, 0x1800 + c, 0);
    McWrite32 (Context, 0x1C20 + c, 0);
    McWrite32 (Context, 0x1220 + c, 0);
    return;
  }
  // Both masks only accumulate here. TrainRankMask becomes the union over the channels, and
  // SeedRankDelays reads it, so this function has to run for every channel before that one.
  Outputs->TrainChannelMask |= (UINT8)(1u << Channel);
  Outputs->TrainRankMask    |= Record->RankPresentMask;

  UINT32  Enables = Ranks;
  UINT8   Cke     = Ranks;
  if (Lpddr3) {
    Enables = 0;
    for (UINT8 m = 0; m < 2; m++) {
      // For LPDDR3 the enables come from the DQ byte map, not from the ranks: a non-zero entry m
      // sets bit m.
      if (Inputs->ChannelInputs[Channel].DqByteMap[m] != 0) {
        Enables |= 1u << m;
      }
    }
    Cke = 0;
    for (UINT8 m = 0; m < 4; m++) {
      // Each channel owns four bits of the map, and bit m names the rank, 0 or 1, that drives CKE
      // m. With the bits 1010b and only rank 0 present, CKE 0 and 2 follow rank 0 and the mask is
      // 0x5; with both ranks present it is 0xF.
      UINT8  Rank = (Inputs->Config.Lpddr3ControlMap >> (4 * Channel + m)) & 1;
      if (Record->RankPresentMask & (1u << Rank)) {
        Cke |= (UINT8)(1u << m);
      }
    }
    if (Inputs->Config.Flags & BIT31) {
      // Sets CKE 1 whether or not the rank mapped to it is present.
      Cke |= BIT1;
    }
  } else if (Inputs->Config.TrainingOptions & BIT9) {
    // Only the 0x1800 enables lose rank 1; the rank mask at 0x1C20 and the CKE mask keep it.
    Enables &= ~BIT1;
  }
  McWrite32 (Context, 0x1800 + c, Enables);
  McWrite32 (Context, 0x1C20 + c, Ranks);
  McWrite32 (Context, 0x1220 + c, Cke);
  // Kept for EnableChannelCke, which uses this mask instead of the rank mask when its
  // FromCkeRankMask is TRUE.
  Record->CkeRankMask = Cke;
}

/** Per-rank RX and TX starting values in the DDR-IO and in both channels' shadows. **/
VOID
SeedRankDelays (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;

  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    // A rank present in just one channel is enough to be seeded, and its shadows are then set in
    // both channels.
    if ((Outputs->TrainRankMask & (1u << Rank)) == 0) {
      continue;
    }
    // The word and the shadows below describe the same delays and must stay in step: 64 + (32 <<
    // 9) + (32 << 20) = 0x02004040. The TX word is built alike: 96 + (64 << 9) + (63 << 20) =
    // 0x03F08060.
    McWrite32 (Context, 0x3600 + 4 * Rank, 0x02004040);   // receive enable 64, read strobes 32
    McWrite32 (Context, 0x3610 + 4 * Rank, 0x88888888);
    McWrite32 (Context, 0x3620 + 4 * Rank, 0x03F08060);   // TX data 96, TX strobe 64, equalisation 63
    McWrite32 (Context, 0x3630 + 4 * Rank, 0x88888888);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      CHANNEL_OUTPUT_RECORD  *Record = &Outputs->Channels[Channel];
      for (UINT8 Byte = 0; Byte < MEM_BYTE_LANES; Byte++) {
        Record->TxStrobeDelay[Rank][Byte]  = 64;
        Record->TxDataDelay[Rank][Byte]    = 96;
        Record->TxEqualization[Rank][Byte] = 63;
        Record->RcvEnDelay[Rank][Byte]     = 64;
        Record->ReadStrobeP[Rank][Byte]    = 32;
        Record->ReadStrobeN[Rank][Byte]    = 32;
        Record->RxEqualization[Rank][Byte] = 0;
      }
    }
  }
}

/** Command, control and clock registers of a present channel and their shadows. **/
VOID
ProgramCommandClock (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN BOOLEAN              HighVoltage
  )
{
  MEMORY_INIT_OUTPUTS    *Outputs = &Context->Outputs;
  CHANNEL_OUTPUT_RECORD  *Record  = &Outputs->Channels[Channel];
  UINT32                 c        = 0x100 * Channel;
  BOOLEAN                Lpddr3   = Outputs->DdrType == MEM_LPDDR3;
  UINT32                 z        = ((Context->Inputs.Generation == 1) && (Outputs->DataRate <= 1333)) ? 7 : 0;
  UINT32                 s        = ((UINT32)HighVoltage << 27) | z | 0x10 | (Lpddr3 ? 0x20000000u : 0);
  UINT32                 g        = Lpddr3 ? 0x60 : 0x40;
  // Clears bits 6, 13-16 and 31 of the common word, then puts 13 into bits 13-16. DDR4 at 1200 mV
  // and 2133 has s = 0x10 and so Cmd = 0x1A010.
  UINT32                 Cmd      = (s & 0x7FFE1FBF) | 0x1A000;

  McWrite32 (Context, 0x1810 + c, s);
  McWrite32 (Context, 0x320C + c, Cmd);
  // Bits 18 and 19 are cleared first so that bits 17-20 hold exactly 9; Cmd = 0x1A010 becomes
  // 0x13A010. The next write puts the same 9 into s without the 13 in bits 13-16.
  McWrite32 (Context, 0x121C + c, (Cmd & ~(BIT18 | BIT19)) | 0x120000);
  McWrite32 (Context, 0x1C1C + c, (s & 0x7FE1FFBF) | 0x120000);
  // Two 7-bit delays in one word: 64 gives 0x2040, the 96 of LPDDR3 gives 0x3060. The shadows
  // below hold the single delay, not the packed word.
  McWrite32 (Context, 0x3208 + c, (g << 7) | g);
  McWrite32 (Context, 0x1208 + c, (g << 7) | g);
  for (UINT8 Half = 0; Half < 2; Half++) {
    Record->CmdDelay1208[Half] = g;
    Record->CmdDelay1A08[Half] = g;
    Record->CmdDelay1408[Half] = g;
  }
  // Four 7-bit clock fields of 64; bits 28-31 stay clear.
  McWrite32 (Context, 0x3418 + c, 0x08102040);
  McWrite32 (Context, 0x180C + c, 0x08102040);
  for (UINT8 i = 0; i < 4; i++) {
    Record->ClockDelay[i]   = 64;
    Record->ControlDelay[i] = 64;
  }
  McWrite32 (Context, 0x3204 + c, 0);
  McWrite32 (Context, 0x3414 + c, 0);
  McWrite32 (Context, 0x1808 + c, IsProcessorB (Context) ? 0x7700 : 0);
}

/** The byte-lane 0x8C registers, in the order the lane layout of Config.Flags bit 7 gives. **/
VOID
ProgramByteLaneOptions (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  STATIC CONST UINT16  Straight[8] = { 0xD8C, 0xC8C, 0x58C, 0x48C, 0x78C, 0x68C, 0x38C, 0x88C };
  STATIC CONST UINT16  Swapped[8]  = { 0xD8C, 0x58C, 0x98C, 0x18C, 0xB8C, 0x38C, 0xA8C, 0x48C };
  CONST UINT16         *Order      = (Context->Inputs.Config.Flags & BIT7) ? Swapped : Straight;
  UINT32               t           = (Context->Inputs.Config.TrainingOptions & BIT2) ? 0x10000 : 0;

  for (UINT8 i = 0; i < 8; i++) {
    // The value goes by position in the list, not by address: 0x48C gets 0x80 in the straight
    // layout but t in the swapped one. Reordering a table therefore changes what its registers
    // receive.
    McWrite32 (Context, Order[i], (i < 2) ? 0xC0 : (i < 6) ? 0x80 : t);
  }
  McWrite32 (Context, 0x3920, t);
}

}  // namespace

/**
  The comp targets of a mobile processor from the CPU- and DRAM-side impedances.

  @return the result of ForceCompUpdate.
**/
UINT32
ProgramCompTargets (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  MEMORY_INIT_INPUTS   *Inputs  = &Context->Inputs;
  // The mask keeps the index below MEM_PROFILES whatever the configuration holds.
  UINT8                p        = Inputs->Config.TimingProfile & (MEM_PROFILES - 1);
  UINT32               Vdd      = Outputs->SupplyVoltage[p];
  UINT32               Cpu      = GetCpuSideOhms (Context, 0, 0, 0, 4, FALSE, 0, FALSE, 0, 0);
  UINT32               Sum      = 0;
  UINT32               n        = 0;

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    // Steps over the first rank of each DIMM, so a DIMM counts once in the average however many
    // ranks it has.
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank += 2) {
      if (Outputs->Channels[Channel].RankPresentMask & (1u << Rank)) {
        Sum += GetDramSideOhms (Context, Channel, Rank, 17, TRUE, 0);
        n++;
      }
    }
  }
  UINT32  Average = Sum / AtLeastOne (n);
  // Cpu + Average is a divisor below, so the sum must not be zero.
  if ((Cpu == 0) && (Average == 0)) {
    Average = 1;
  }
  UINT32  u     = AtLeastOne ((Outputs->DdrType == MEM_LPDDR3) ? 160 : Inputs->CompTargets[2] * 5u);
  UINT32  Clock = AtLeastOne (Outputs->ClockValue);
  // With Vdd 1200, Clock 468 and both impedances 40 the two terms are 397000 and 480000, and X is
  // 877000 >> 5 = 27406.
  UINT32  X     = (((Vdd * 29800) / (Clock * 192)) * 1000 + (Vdd * 64000) / ((Cpu + Average) * 2)) >> 5;
  // Computed signed because IoVoltageMv may lie below half the supply; a result under 1 is then
  // replaced by 1 before it becomes a divisor.
  INT32   High  = ((INT32)Inputs->IoVoltageMv - (INT32)(Vdd / 2)) * 1000 / (INT32)u;
  UINT32  Lo    = AtLeastOne (((Vdd / 2) * 1000) / (2 * u));
  UINT32  Hi    = (High < 1) ? 1 : (UINT32)High;
  UINT32  Image = Context->RegisterCache->CompControlImage & ~(0xFu << 8) & ~(0x1Fu << 12);

  // Doubling after the integer division makes both fields even unless the cap applies. For X =
  // 27406, Lo = 3000 gives 9 * 2 = 18, capped to 15, and Hi = 3500 gives 7 * 2 = 14. The caps
  // match the 4 and 5 bits cleared above.
  Image |= MIN ((X / Lo) * 2, 15u) << 8;
  Image |= MIN ((X / Hi) * 2, 31u) << 12;
  Context->RegisterCache->CompControlImage = Image;
  McWrite32 (Context, 0x3A28, Image);
  return ForceCompUpdate (Context);
}

/**
  Row 6: configures the controller and its DDR-IO for the chosen type, rate and population.

  @return 0, or the failing status of the frequency change (before any DDR-IO register is written).
**/
UINT32
McConfigStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS         *Outputs = &Context->Outputs;
  MEMORY_INIT_INPUTS          *Inputs  = &Context->Inputs;
  MEMORY_INIT_REGISTER_CACHE  *Cache   = Context->RegisterCache;
  UINT8                       p        = Inputs->Config.TimingProfile & (MEM_PROFILES - 1);
  UINT32                      Vdd      = Outputs->SupplyVoltage[p];
  // 1350 mV itself still counts as low voltage; 1500 mV sets the high-voltage bits in the words
  // below.
  BOOLEAN                     Hv       = Vdd > 1350;
  MEMORY_DDR_TYPE             Type     = Outputs->DdrType;
  BOOLEAN                     Lpddr3   = Type == MEM_LPDDR3;
  UINT32                      Rate;
  UINT32                      Status;
  UINT8                       Lanes;

  Outputs->HostBridgeDeviceId = (UINT16)(ReadHostBridgeConfig32 (Context, 0x00) >> 16);
  Outputs->HostBridgeRevision = (UINT8)ReadHostBridgeConfig32 (Context, 0x08);

  // Two DIMMs in a channel: CWL no more than 4 below CL (a CWL above CL is left as it is).
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    TIMING_PROFILE_RECORD  *Timing = &Outputs->Channels[Channel].Timing[p];
    if (IsChannelPresent (Outputs, Channel) && (Outputs->Channels[Channel].DimmCount == 2) &&
        ((INT32)Timing->CasLatency - (INT32)Timing->CasWriteLatency > 4)) {
      // CL 19 with CWL 12 becomes CWL 15. The change is stored in the profile record, ahead of the
      // frequency and timing steps that follow.
      Timing->CasWriteLatency = Timing->CasLatency - 4;
    }
  }

  // A non-zero answer from the hook leaves out the frequency change, and the rest works with the
  // DataRate and ClockPeriodFs already in Outputs. The answer of the second hook is not used.
  if (IsStepSkipped (Context, MEM_STEP_HOOK_PRE_FREQUENCY) == 0) {
    Status = ChangeMemoryFrequency (Context);
    if (Status != MEM_STATUS_SUCCESS) {
      return Status;
    }
  }
  IsStepSkipped (Context, MEM_STEP_HOOK_POST_FREQUENCY);
  Rate                = Outputs->DataRate;
  // Half the clock period in picoseconds: 1,250,000 fs gives 625.
  Outputs->ClockValue = (UINT16)(Outputs->ClockPeriodFs / 2000);

  McWrite32 (Context, 0x2008, ((Inputs->Config.Flags & BIT7) ? 0 : 0x400) | ((Inputs->Config.Flags & BIT10) ? 0x400000u : 0) |
                              (Lpddr3 ? (((UINT32)Inputs->Config.Lpddr3ControlMap << 12) | 0x800) : 0) |
                              ((Type == MEM_DDR4) ? 0x100000u : 0));
  McWrite32 (Context, 0x5034, ((UINT32)Outputs->MemoryCodeVersion[0] << 24) | ((UINT32)Outputs->MemoryCodeVersion[1] << 16) |
                              ((UINT32)Outputs->MemoryCodeVersion[2] << 8) | Outputs->MemoryCodeVersion[3]);

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    // Absent channels are included on purpose, since their enables have to be written as 0.
    ProgramRankEnables (Context, Channel);
  }
  SeedRankDelays (Context);
  if (Type == MEM_DDR4) {
    InitReadVref (Context, TRUE);
  }
  McWrite32 (Context, 0x3648, 0);
  WriteDataRegisterAll (Context, 0xFF, 0x88888888);
  McWrite32 (Context, 0x367C, 0);
  McWrite32 (Context, 0x3668, 0);

  UINT32  CompControl = BIT17 | BIT18 | BIT23 | (Inputs->MobileCpu ? BIT1 : 0) |
                        (((Type == MEM_DDR4) && !Inputs->MobileCpu) ? BIT0 : 0);
  // Cached because ProgramCompTargets later replaces only bits 8-16 of this image and writes the
  // whole word again.
  Cache->CompControlImage = CompControl;
  McWrite32 (Context, 0x3A28, CompControl);

  UINT32  y0 = ((UINT32)Hv << 19) | (Lpddr3 ? 0x90000000u : 0);
  McWrite32 (Context, 0x3680, y0);

  UINT32  Code = (Rate >= 1867) ? 8 : (Rate >= 1600) ? 10 : (Rate >= 1333) ? 13 : 15;
  // Slower rates take a larger code, placed from bit 10 up, where the constant is clear. At 2133
  // the code is 8 and the word 0x0FDFA010.
  UINT32  y1   = 0x0FDF8010 | (Code << 10);
  if (Lpddr3) {
    // Reads the configuration as raw bytes at a fixed offset, so a change to the layout of Config
    // must keep this setting at byte 180. Its low three bits land in bits 28-30.
    y1 |= (UINT32)(((CONST UINT8 *)&Inputs->Config)[MEM_CONFIG_LPDDR3_DATA_CONTROL1] & 7) << 28;
  }
  McWrite32 (Context, 0x366C, y1);

  UINT32  y2 = (Lpddr3 ? 0x3F180u : 0x3F000u) & ~((3u << 21) | (0xFu << 25));
  // Copies comp control bits into this word: bit 1 to 25, bits 0-1 to 21-22, bits 17-19 to 26-28.
  // A mobile processor with DDR4 at 1600 or more ends up with 0x0E53F000. A change to CompControl
  // therefore changes this word too.
  y2 |= ((CompControl >> 1) & 1) << 25;
  y2 |= (CompControl & 3) << 21;
  y2 |= ((CompControl >> 17) & 7) << 26;
  y2 |= (Type == MEM_DDR4) ? BIT20 : 0;
  y2 |= (Rate < 1600) ? BIT29 : 0;

  // The limit keeps the lane loop inside the shadow arrays. A count of 0 skips the loop, and with
  // it the division by Lanes.
  Lanes = MIN (Outputs->ByteLanes, (UINT8)MEM_BYTE_LANES);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    BOOLEAN  Present = IsChannelPresent (Outputs, Channel);
    // On a mobile processor an absent channel is programmed as well, with a CAS latency of 0.
    if (!Present && !Inputs->MobileCpu) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD   *Record = &Outputs->Channels[Channel];
    CHANNEL_REGISTER_CACHE  *Images = &Cache->Channels[Channel];
    UINT32                  Cl      = Present ? (Record->Timing[p].CasLatency & 0xFF) : 0;
    Images->DataControl0Image = y0;
    for (UINT8 Byte = 0; Byte < Lanes; Byte++) {
      Record->DataOffsetShadow[Byte]     = 0;
      Record->DataOffsetCompShadow[Byte] = 0;
      Images->DataControl1Image[Byte]    = y1;
      // Spreads 2 * CL - 6 over the lanes by their weights and keeps five bits. CL 15 gives 24, so
      // with 8 lanes the values are 0, 12, 3, 15, 6, 18, 9, 21.
      UINT32  Value = (y2 & ~0x1Fu) | (((mDataControl2LaneOrder[Byte] * ((2 * Cl - 6) & 0xFF)) / Lanes) & 0x1F);
      McWrite32 (Context, GetDataControl2Address (Channel, Byte), Value);
      Images->DataControl2Image[Byte] = Value;
    }
  }

  UINT32  Supply = AtLeastOne (Vdd);
  UINT32  a      = (Vdd - 950) & 0xFFFF;
  // At 1200 mV the rounded quotient is 4, a is 250 and the last term 40 - 20 = 20, giving
  // 0x518154. The low six bits, 20 here, are used again in the 0x3A1C word below.
  UINT32  y3     = 0x418140 + (((4608 + Supply / 2) / Supply) << 18) + (((a * 192) / Supply - 20) & 0xFFFF);
  McWrite32 (Context, 0x3678, y3);
  McWrite32 (Context, 0x3A24, y3);

  INT16  Target = (INT16)((UINT32)Inputs->IoVoltageMv * 192000 / (Supply * 128) - 1000);
  // Target is signed as it drops below zero once IoVoltageMv is under two thirds of the supply.
  // With 950 and 1200 mV it is 1187 - 1000 = 187, and 2880 / 1200 adds 2 * 64 = 128 to the pair
  // found for it.
  McWrite32 (Context, 0x74, ((FindClockOffsetPair (Target) + (2880 / Supply) * 64) << 12) + 0x51C);

  Cache->VrefImage = ((UINT32)Hv << 26) | 0x03E00000;
  McWrite32 (Context, 0x3684, Cache->VrefImage);

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (Outputs, Channel)) {
      ProgramCommandClock (Context, Channel, Hv);
    }
  }
  McWrite32 (Context, 0x5F08, 0x15);

  Cache->CompTargetImage1 = ((UINT32)Hv << 25) | (IsProcessorB (Context) ? 0 : (BIT27 | BIT28)) | ((Vdd <= 1200) ? BIT26 : 0);
  BOOLEAN  TwoN = FALSE;
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    // One present channel at command rate 2 is enough, because the slew target chosen from it is
    // shared by both channels.
    TwoN = TwoN || (IsChannelPresent (Outputs, Channel) && (Outputs->Channels[Channel].Timing[p].CommandRate == 2));
  }
  for (UINT8 i = 0; i < 4; i++) {
    UINT8  Slew = mSlewCompTargets[i];
    if (i == 1) {
      // Only comp type 6 depends on the configuration. LPDDR3 takes precedence over the command
      // rate, and the table value 53 remains for the rest.
      Slew = Lpddr3 ? 63 : TwoN ? 89 : Slew;
    }
    SetSlewCompTarget (Context, 5 + i, Slew);
  }
  for (UINT8 t = 0; t < 5; t++) {
    SetCompTargetFromOhms (Context, t, Inputs->CompTargets[t]);
  }

  // Drive-strength ratios: a zero divisor (a supply of 950 mV, or of IoVoltageMv + 950 mV) caps the field.
  UINT32  S = (50000 / AtLeastOne (Outputs->ClockValue)) * Inputs->CompResistors[2];
  // With ClockValue 468 and a resistor of 100, S is 106 * 100 = 10600. At a = 250 and IoVoltageMv
  // 950 the fields are 10600 / 700 = 15 and 10600 / 250 = 42.
  McWrite32 (Context, 0x3A1C, (CappedRatio (S, (UINT16)(Inputs->IoVoltageMv - a)) << 24) | (CappedRatio (S, a) << 17) |
                              (y3 & 0x3F) | 0xE7C0);

  // Reads back the word written near the start of this function, so its layout and type bits
  // survive; only bits 0, 3, 6 and 7 are cleared before the new ones are set.
  Cache->IoControlImage = (McRead32 (Context, 0x2008) & ~0xC9u) | 0x800316;
  McWrite32 (Context, 0x2008, Cache->IoControlImage);
  McWrite32 (Context, 0x2000, 0);
  McWrite32 (Context, 0x2004, 0);
  McWrite32 (Context, 0x3A20, (McRead32 (Context, 0x3A20) & ~(7u << 24)) | ((Type == MEM_DDR3) ? 3u : 6u) << 24);
  McWrite32 (Context, 0x3664, 0x80000000);
  McWrite32 (Context, 0x3824, 0x02000000);
  McWrite32 (Context, 0x3914, 0x02000000);
  McWrite32 (Context, 0x3724, 0x02000000);
  if (Inputs->MobileCpu) {
    // Comes after ClockValue and the comp control image are in place, as it needs both.
    ProgramCompTargets (Context);
  }
  ProgramByteLaneOptions (Context);
  // Compares exact voltages: a supply other than 1200 or 1350 mV selects 0.
  McWrite32 (Context, 0x58A4, (Vdd == 1200) ? ((Type == MEM_DDR4) ? 7 : 3) : (Vdd == 1350) ? 1 : 0);

  ProgramMcTimings (Context);
  ProgramMcMiscTimings (Context);
  ProgramSchedulerConfig (Context);
  ProgramChannelAddressDecode (Context);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (Outputs, Channel)) {
      ProgramDimmAddressDecode (Context, Channel);
    }
  }
  if (Type == MEM_DDR4) {
    ProgramOdtRankMatrix (Context);
  }
  ForceCompUpdate (Context);

  // Early steppings: toggle the DDR-IO clock-gating bits to settle the receivers.
  if (((Inputs->CpuFamily == 0x406E0) && (Inputs->SteppingCode <= 1)) ||
      ((Inputs->CpuFamily == 0x506E0) && (Inputs->SteppingCode == 0))) {
    // Each pass pulses bit 7, then bit 6, and returns to y0 after each pulse, so the register ends
    // up matching DataControl0Image.
    for (UINT32 i = 0; i < 254; i++) {
      McWrite32 (Context, 0x3680, y0 | 0x80);
      McWrite32 (Context, 0x3680, y0);
      McWrite32 (Context, 0x3680, y0 | 0x40);
      McWrite32 (Context, 0x3680, y0);
      ResetDdrIo (Context);
    }
  }
  return MEM_STATUS_SUCCESS;
}
