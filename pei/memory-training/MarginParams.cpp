/** @file  The analogue knobs of the DDR-IO every training step moves: the per-byte training offsets
           of data control 3, the per-rank RX/TX delay words and their loads through data control
           0, the per-bit registers, the CPU and DRAM reference voltages and the command-fabric
           delays. The shadows in the channel output records are the knobs' resting values; a
           move without keep-shadow leaves them, so a search ends by rewriting offset 0. **/
#include "MemoryTrainingInternal.h"

// Offsets inside one byte's block for one channel; each names the rank 0 register, and rank R sits
// 4 * R further on. DataRegister adds the byte and channel parts.
#define RX_RANK_REGISTER        0x000
#define TX_RANK_REGISTER        0x020
#define READ_DESKEW_REGISTER    0x010
#define WRITE_DESKEW_REGISTER   0x030
#define READ_BIT_VREF_REGISTER  0x050
// Writes to this group of addresses reach every byte of every channel at once, so they carry no
// channel or byte part.
#define ALL_CHANNELS_DATA_BASE  0x3600
#define DATA_CONTROL3_ALL       0x367C
#define DATA_CONTROL0_ALL       0x3680

// Each channel's index register is 8 bytes apart and read as 64 bits, while the rank lists are
// 32-bit words 4 bytes apart.
#define ENGINE_RANK_INDEX       0x48D8
#define ENGINE_RANK_INDEX_LAST  0x48F8
#define ENGINE_RANK_LIST        0x4930

// Channel 0 addresses; SetCommandGroupTiming adds 0x100 per channel. Each delay in these registers
// is a 7-bit field.
#define CLOCK_DELAYS            0x180C
#define COMMAND_DELAYS_1        0x1408
#define COMMAND_DELAYS_2        0x1A08
#define COMMAND_DELAYS_3        0x1208
#define CONTROL_DELAYS          0x1C18
#define CONTROL_DELAYS_COPY     0x1218

#define TRAINING_OPTION_TIED_CLOCKS  BIT9

// Channels interleave inside each byte's 0x200 block. Channel 1, byte 3, register 0x024 gives
// 0x600 + 0x100 + 0x024 = 0x724.
STATIC UINT32
DataRegister (
  IN UINT32  Channel,
  IN UINT32  Byte,
  IN UINT32  Register
  )
{
  return Byte * 0x200 + Channel * 0x100 + Register;
}

// An empty mask also yields 0, so a caller that must tell "rank 0" from "no rank" has to test the
// mask itself.
STATIC UINT8
LowestRank (
  IN UINT8  Mask
  )
{
  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (Mask & (1u << Rank)) {
      return Rank;
    }
  }
  return 0;
}

// Replaces one bit field and keeps the rest of the word. Negative values go in as two's complement
// cut to Width: -5 at shift 6, width 6 becomes 0x3B << 6 = 0xEC0. Nothing is clamped here, so a
// value too wide for the field loses its upper bits; callers bring it into range first.
STATIC UINT32
PutField (
  IN UINT32  Word,
  IN UINT8   Shift,
  IN UINT8   Width,
  IN INT32   Value
  )
{
  UINT32  Mask = ((1u << Width) - 1) << Shift;
  return (Word & ~Mask) | (((UINT32)Value << Shift) & Mask);
}

// Requests a load of the per-rank delay words through data control 0, for the rank given or for
// the one the test engine points at. The setters below write the words and then call this, so a
// changed word is followed by its load. A channel number past the last one addresses all channels.
VOID
UpdateRankDelays (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                AllBytes,
  IN UINT8                Rank,
  IN UINT8                UpdateMode,
  IN UINT32               Byte,
  IN UINT8                LoadRx,
  IN UINT8                LoadTx
  )
{
  // The all-channels form has no engine of its own, so channel 0's engine registers stand in when
  // the rank comes from the engine.
  UINT8   Engine = (Channel < MEM_CHANNELS) ? Channel : 0;
  UINT32  Address;

  if ((UpdateMode == RANK_UPDATE_ENGINE) || (UpdateMode == RANK_UPDATE_ENGINE_LAST)) {
    UINT32  IndexRegister = (UpdateMode == RANK_UPDATE_ENGINE) ? ENGINE_RANK_INDEX : ENGINE_RANK_INDEX_LAST;
    // The index is the low three bits of the register's top byte; it selects a 4-bit entry of the
    // rank list, whose low two bits are the rank. With index 1 and list 0x31 the entry is 3, so
    // rank 3 replaces the caller's Rank.
    UINT32  Index         = (UINT32)(McRead64 (Context, IndexRegister + 8 * Engine) >> 56) & 7;
    Rank = (UINT8)((McRead32 (Context, ENGINE_RANK_LIST + 4 * Engine) >> (4 * Index)) & 3);
  }
  if (Channel >= MEM_CHANNELS) {
    Address = DATA_CONTROL0_ALL;
  } else {
    Address = GetDataControl0Address (Channel, AllBytes ? MEM_BYTE_LANES : Byte);
  }
  UINT32  Value = McRead32 (Context, Address);
  // All four bits 20 to 23 are rewritten together, so a load bit or rank from an earlier request
  // cannot linger. A TX load of rank 2 sets 0x200000 | 0x800000 = 0xA00000; the other bits keep
  // what was read.
  Value = (Value & ~(0xFu << 20)) | ((LoadRx & 1u) << 20) | ((LoadTx & 1u) << 21) | ((Rank & 3u) << 22);
  McWrite32 (Context, Address, Value);
}

// The register holds five fields in one word, so the word is rebuilt from the channel record's
// resting values with only the chosen field replaced. The record itself is not changed: a second
// call with another field drops the first call's move unless the caller stored it. Loading the
// word is left to UpdateRankDelays.
VOID
SetRxRankDelays (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Rank,
  IN UINT32               Byte,
  IN UINT8                Field,
  IN UINT32               Value
  )
{
  // An index out of range is ignored without a report, because it would otherwise index past the
  // records.
  if ((Channel >= MEM_CHANNELS) || (Rank >= MEM_RANKS) || (Byte >= MEM_BYTE_LANES)) {
    return;
  }
  CHANNEL_OUTPUT_RECORD  *Out    = &Context->Outputs.Channels[Channel];
  UINT32                 RcvEn   = Out->RcvEnDelay[Rank][Byte];
  UINT32                 StrobeP = Out->ReadStrobeP[Rank][Byte];
  UINT32                 Eq      = Out->RxEqualization[Rank][Byte];
  UINT32                 StrobeN = Out->ReadStrobeN[Rank][Byte];
  UINT32                 Vref    = (UINT8)Out->ReadVref[Byte];

  switch (Field) {
    case RX_FIELD_RECEIVE_ENABLE: RcvEn = Value; break;
    case RX_FIELD_STROBE_P:       StrobeP = Value; break;
    case RX_FIELD_EQUALIZATION:   Eq = Value; break;
    case RX_FIELD_STROBE_N:       StrobeN = Value; break;
    case RX_FIELD_READ_VREF:      Vref = Value; break;
    case RX_FIELD_BOTH_STROBES:   StrobeP = StrobeN = Value; break;
    // An unlisted field code replaces nothing, so the word is rewritten with the resting values.
    default: break;
  }
  // Receive enable takes bits 0-8, strobe P 9-14, equalization 15-19, strobe N 20-25 and read Vref
  // 26-31. Receive enable 100 with both strobes at 32 and the rest 0 gives 0x02004064. The masks
  // cut rather than clamp: 512 in receive enable would turn into 0.
  UINT32  Word = (RcvEn & 0x1FF) | (StrobeP & 0x3F) << 9 | (Eq & 0x1F) << 15 | (StrobeN & 0x3F) << 20 | (Vref & 0x3F) << 26;
  McWrite32 (Context, DataRegister (Channel, Byte, RX_RANK_REGISTER + 4 * Rank), Word);
}

// The transmit counterpart of SetRxRankDelays, with the same rule that the record is read but not
// updated. TX_FIELD_WORD bypasses the composition, for callers that change more than one field in
// one write.
VOID
SetTxRankDelays (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Rank,
  IN UINT32               Byte,
  IN UINT8                Field,
  IN UINT32               Value
  )
{
  if ((Channel >= MEM_CHANNELS) || (Rank >= MEM_RANKS) || (Byte >= MEM_BYTE_LANES)) {
    return;
  }
  CHANNEL_OUTPUT_RECORD  *Out   = &Context->Outputs.Channels[Channel];
  UINT32                 Data   = Out->TxDataDelay[Rank][Byte];
  UINT32                 Strobe = Out->TxStrobeDelay[Rank][Byte];
  UINT32                 Eq     = Out->TxEqualization[Rank][Byte];
  UINT32                 Word;

  switch (Field) {
    case TX_FIELD_DATA:          Data = Value; break;
    case TX_FIELD_STROBE:        Strobe = Value; break;
    case TX_FIELD_EQUALIZATION:  Eq = Value; break;
    default: break;
  }
  // Data takes bits 0-8, strobe 9-17 and equalization 20-25; bits 18 and 19 are written as 0 in
  // the composed form. A full word passes through unmasked, so its caller must have placed and
  // limited the fields.
  Word = (Field == TX_FIELD_WORD) ? Value : ((Data & 0x1FF) | (Strobe & 0x1FF) << 9 | (Eq & 0x3F) << 20);
  McWrite32 (Context, DataRegister (Channel, Byte, TX_RANK_REGISTER + 4 * Rank), Word);
}

// Writes first and loads second, since the load has to pick up the new word. Only the RX load bit
// is requested, for this byte alone.
VOID
SetRxRankDelaysAndUpdate (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Rank,
  IN UINT32               Byte,
  IN UINT8                Field,
  IN UINT32               Value
  )
{
  SetRxRankDelays (Context, Channel, Rank, Byte, Field, Value);
  UpdateRankDelays (Context, Channel, FALSE, Rank, RANK_UPDATE_GIVEN, Byte, TRUE, FALSE);
}

// Same order as the RX version, with only the TX load bit requested.
VOID
SetTxRankDelaysAndUpdate (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Rank,
  IN UINT32               Byte,
  IN UINT8                Field,
  IN UINT32               Value
  )
{
  SetTxRankDelays (Context, Channel, Rank, Byte, Field, Value);
  UpdateRankDelays (Context, Channel, FALSE, Rank, RANK_UPDATE_GIVEN, Byte, FALSE, TRUE);
}

// Moves receive enable, write data and write strobe of the chosen bytes by the same amount, which
// keeps them in step with a clock that moved. The base is the resting value in the record, so
// repeated calls without KeepShadow do not add up, and Offset 0 puts the registers back.
VOID
ShiftRankDataDelays (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Rank,
  IN UINT16               ByteMask,
  IN INT8                 Offset,
  IN UINT8                KeepShadow
  )
{
  if ((Channel >= MEM_CHANNELS) || (Rank >= MEM_RANKS)) {
    return;
  }
  CHANNEL_OUTPUT_RECORD  *Out = &Context->Outputs.Channels[Channel];
  for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
    if ((ByteMask != MARGIN_ALL_BYTES) && !(ByteMask & (1u << Byte))) {
      continue;
    }
    // Each delay is clamped on its own, so near an end the distance between them can shrink: data
    // 500 and strobe 505 moved by 10 become 510 and 511.
    UINT16  RcvEn  = (UINT16)ClampValue (Out->RcvEnDelay[Rank][Byte] + Offset, 0, 511);
    UINT16  Data   = (UINT16)ClampValue (Out->TxDataDelay[Rank][Byte] + Offset, 0, 511);
    UINT16  Strobe = (UINT16)ClampValue (Out->TxStrobeDelay[Rank][Byte] + Offset, 0, 511);
    SetRxRankDelaysAndUpdate (Context, Channel, Rank, Byte, RX_FIELD_RECEIVE_ENABLE, RcvEn);
    // Data and strobe both change, and the record still holds their old values at this point. Two
    // single-field calls would each put the other field back to its old value, hence the complete
    // word in one write.
    SetTxRankDelaysAndUpdate (Context, Channel, Rank, Byte, TX_FIELD_WORD,
                              Data | (UINT32)Strobe << 9 | (Out->TxEqualization[Rank][Byte] & 0x3Fu) << 20);
    if (KeepShadow) {
      Out->RcvEnDelay[Rank][Byte]    = RcvEn;
      Out->TxDataDelay[Rank][Byte]   = Data;
      Out->TxStrobeDelay[Rank][Byte] = Strobe;
    }
  }
}

// Reports the smallest and largest of the delays that ShiftRankDataDelays moves, over the present
// ranks of the mask. A result of 40 and 400 means a shift from -40 to +111 stays inside 0 to 511
// without clamping.
VOID
GetRankDataDelayRange (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT8                Channel,
  IN  UINT8                RankMask,
  OUT UINT16               *Minimum OPTIONAL,
  OUT UINT16               *Maximum OPTIONAL
  )
{
  // The starting values are crossed on purpose of the comparisons below: if no rank matches or the
  // channel is out of range, the caller receives minimum 511 and maximum 0.
  UINT16  Low  = 511;
  UINT16  High = 0;

  if (Channel < MEM_CHANNELS) {
    CHANNEL_OUTPUT_RECORD  *Out = &Context->Outputs.Channels[Channel];
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (!(RankMask & Out->RankPresentMask & (1u << Rank))) {
        continue;
      }
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        UINT16  Values[3] = { Out->TxDataDelay[Rank][Byte], Out->TxStrobeDelay[Rank][Byte], Out->RcvEnDelay[Rank][Byte] };
        for (UINT16 Value : Values) {
          Low  = (Value < Low) ? Value : Low;
          High = (Value > High) ? Value : High;
        }
      }
    }
  }
  if (Minimum != NULL) {
    *Minimum = Low;
  }
  if (Maximum != NULL) {
    *Maximum = High;
  }
}

// Gives the largest resting delay among the command groups and the control delays of the chosen
// present ranks; clock delays are not part of it. The result is 0 for a channel out of range. The
// Ignored argument is not read.
VOID
GetCommandGroupRange (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT8                Channel,
  IN  UINT8                RankMask,
  IN  UINT32               Ignored,
  OUT UINT16               *Maximum OPTIONAL
  )
{
  UINT32  High = 0;

  if (Channel < MEM_CHANNELS) {
    CHANNEL_OUTPUT_RECORD  *Out    = &Context->Outputs.Channels[Channel];
    BOOLEAN                Lpddr3  = (Context->Outputs.DdrType == MEM_LPDDR3);
    // On types other than LPDDR3, SetCommandGroupTiming stores the same delay in both halves of a
    // group, so entry 0 speaks for both. LPDDR3 can hold different halves in the 1A08 pair, so
    // both are compared there.
    UINT32                 Values[4] = { Out->CmdDelay1208[0], Out->CmdDelay1A08[0], Lpddr3 ? Out->CmdDelay1408[1] : Out->CmdDelay1408[0],
                                         Lpddr3 ? Out->CmdDelay1A08[1] : 0 };
    for (UINT32 Value : Values) {
      High = (Value > High) ? Value : High;
    }
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (RankMask & Out->RankPresentMask & (1u << Rank)) {
        High = (Out->ControlDelay[Rank] > High) ? Out->ControlDelay[Rank] : High;
        High = (Out->ControlDelayCopy[Rank] > High) ? Out->ControlDelayCopy[Rank] : High;
      }
    }
  }
  if (Maximum != NULL) {
    *Maximum = (UINT16)High;
  }
}

//
// Reference voltages.
//

VOID
SetRankVrefDq (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Rank,
  IN INT32                Offset,
  IN UINT8                KeepShadow
  )
{
  // Rank is a rank number here, not a mask; the mask for the mode register command is built from
  // it below.
  if ((Channel >= MEM_CHANNELS) || (Rank >= MEM_RANKS)) {
    return;
  }
  // Two ranks per DIMM: rank 3 is DIMM 1, rank 1 of that DIMM.
  RANK_MODE_REGISTERS  *Mr   = &Context->Outputs.Channels[Channel].Dimms[Rank / 2].RankModeRegisters[Rank & 1];
  UINT8                Code  = EncodeVrefDqCode (Context, Offset, Channel);
  // Bit 7 of DDR4 MR6 enables Vref training, and the low seven bits hold range and value. Bits
  // above stay as in the resting value. With MR6 at 0x0814 and code 0x19 the first two writes send
  // 0x0899 and the last sends 0x0819.
  UINT16               Value = (UINT16)((Mr->Mr[6] & 0xFF80) | 0x80 | (Code & 0x7F));

  // Training mode on for the two writes that move the value, off with the third.
  ProgramModeRegister (Context, Channel, (UINT8)(1u << Rank), 6, Value);
  McDelay (Context, 3);
  ProgramModeRegister (Context, Channel, (UINT8)(1u << Rank), 6, Value);
  McDelay (Context, 3);
  Value &= (UINT16)~0x80u;
  ProgramModeRegister (Context, Channel, (UINT8)(1u << Rank), 6, Value);
  McDelay (Context, 3);
  // The shadow is taken after bit 7 is cleared, so it holds the normal-operation value. A
  // rank-wide write gives every device the same code, so the per-device codes are overwritten as
  // well; later per-device offsets then start from what the devices hold.
  if (KeepShadow) {
    Mr->Mr[6] = Value;
    for (UINT8 Device = 0; Device < TrainingByteLanes (Context); Device++) {
      Mr->VrefDqCode[Device] = (UINT8)Value;
    }
  }
}

// Brings the rank-wide MR6 shadow in line with the per-device codes by averaging them. Only the
// shadow changes; no command goes to the DRAM. It covers the chosen ranks on every present
// channel.
UINT32
AverageDeviceVrefDq (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                RankMask
  )
{
  UINT8  Lanes = TrainingByteLanes (Context);

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    // The lane test also protects the division by Lanes below.
    if (!IsChannelPresent (&Context->Outputs, Channel) || (Lanes == 0)) {
      continue;
    }
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (!(RankMask & Context->Outputs.Channels[Channel].RankPresentMask & (1u << Rank))) {
        continue;
      }
      RANK_MODE_REGISTERS  *Mr = &Context->Outputs.Channels[Channel].Dimms[Rank / 2].RankModeRegisters[Rank & 1];
      INT32                Sum = 0;
      for (UINT8 Device = 0; Device < Lanes; Device++) {
        // Codes are decoded before adding because DDR4 splits them into two ranges by bit 6, so
        // raw codes are not one linear scale.
        Sum += DecodeVrefDqCode (Mr->VrefDqCode[Device]);
      }
      // The integer division drops the fraction toward zero: a sum of 35 over 8 devices gives 4,
      // and -35 gives -4. Bits 7 and up of MR6 are kept.
      Mr->Mr[6] = (UINT16)((Mr->Mr[6] & ~0x7Fu) | (EncodeVrefDqCode (Context, Sum / Lanes, Channel) & 0x7F));
    }
  }
  return 0;
}

/** The CPU-generated Vref field of a target in register 0x84: shift, request bit, done bit. **/
STATIC VOID
CpuVrefField (
  IN  VREF_TARGET  Target,
  OUT UINT8        *Shift,
  OUT UINT32       *Request,
  OUT UINT32       *Done
  )
{
  // The three 7-bit fields start at bits 0, 7 and 14. The done bits do not follow that order: the
  // field at 7 reports in bit 31, the one at 14 in bit 30. The default case serves every target
  // not listed.
  switch (Target) {
    case VREF_DATA_CHANNEL0: *Shift = 14; *Request = BIT23; *Done = BIT30; break;
    case VREF_COMMAND:       *Shift = 0;  *Request = BIT21; *Done = BIT29; break;
    default:                 *Shift = 7;  *Request = BIT22; *Done = BIT31; break;
  }
}

// Moves a reference voltage from its resting value by one of two routes: the CPU's generator for
// command targets and for data on types other than DDR4, or mode register writes to the DRAM for
// DDR4 data. The generator route does not use the rank mask, device mask or PerDevice.
UINT32
EFIAPI
SetVrefOffset (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN VREF_TARGET          Target,
  IN UINT8                KeepShadow,
  IN INT32                Offset,
  IN UINT8                RankMask,
  IN UINT16               DeviceMask,
  IN UINT8                PerDevice,
  IN UINT8                NoWait
  )
{
  // An unknown target returns its distance past the last valid one, which is nonzero, and nothing
  // is written.
  if (Target > VREF_COMMAND_SECOND) {
    return Target - VREF_COMMAND_SECOND;
  }
  // The test relies on the enumeration order: data targets come before VREF_COMMAND.
  if ((Target >= VREF_COMMAND) || (Context->Outputs.DdrType != MEM_DDR4)) {
    MEMORY_INIT_REGISTER_CACHE  *Cache = Context->RegisterCache;
    UINT8                       Shift;
    UINT32                      Request;
    UINT32                      Done;

    CpuVrefField (Target, &Shift, &Request, &Done);
    // The field is a signed 7-bit number, so 0x7B reads as -5 and an offset of 10 gives 5. The
    // base comes from the cached image, not from the register, so trial moves do not accumulate.
    // The result stays within -63 to 63.
    INT32  Current = (INT8)(SignExtendBits ((UINT8)((Cache->VrefImage >> Shift) & 0x7F), 7, 8));
    INT32  Value   = ClampValue (Current + Offset, -63, 63);
    if (KeepShadow) {
      Cache->VrefImage = PutField (Cache->VrefImage, Shift, 7, Value);
    }
    // The other targets' fields are carried over from the register; the request bit goes out in
    // the same write as the new value.
    McWrite32 (Context, MC_CPU_VREF, PutField (McRead32 (Context, MC_CPU_VREF), Shift, 7, Value) | Request);
    if (!NoWait) {
      // The generator settles within a few microseconds; a slow one is not reported.
      for (UINT32 Poll = 0; Poll < 50; Poll++) {
        // At most 50 polls with a delay of 24 between them. Both a done bit and a timeout lead to
        // the extra delay of 120 and a return of 0.
        if (McRead32 (Context, MC_CPU_VREF) & Done) {
          break;
        }
        McDelay (Context, 24);
      }
      McDelay (Context, 120);
    }
    return 0;
  }

  // A data target's number is the channel number, which lets SetMarginOffset pass its channel
  // index as the target.
  UINT8                  Channel = Target;
  CHANNEL_OUTPUT_RECORD  *Out    = &Context->Outputs.Channels[Channel];
  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (!(RankMask & Out->RankPresentMask & (1u << Rank))) {
      continue;
    }
    RANK_MODE_REGISTERS  *Mr = &Out->Dimms[Rank / 2].RankModeRegisters[Rank & 1];
    // The whole-rank form starts from the code in MR6 and gives all devices one value. The
    // per-device form below starts from each device's own code, so differences between devices
    // survive the move.
    if (!PerDevice) {
      SetRankVrefDq (Context, Channel, Rank, DecodeVrefDqCode ((UINT8)(Mr->Mr[6] & 0x7F)) + Offset, KeepShadow);
      continue;
    }
    // Per-device writes need the devices' outputs terminated by RTT_PARK at the RTT_WR value.
    UINT16  SavedMr5 = Mr->Mr[5];
    // The temporary value is built from SavedMr5, which is written back after the last device of
    // this rank.
    ProgramModeRegister (Context, Channel, (UINT8)(1u << Rank), 5,
                         EncodeDdr4RttPark (GetDramSideOhms (Context, Channel, Rank, OPT_DRAM_RTT_WR, FALSE, 0), SavedMr5));
    for (UINT8 Device = 0; Device < TrainingByteLanes (Context); Device++) {
      if (!(DeviceMask & (1u << Device))) {
        continue;
      }
      UINT8   Code  = EncodeVrefDqCode (Context, DecodeVrefDqCode (Mr->VrefDqCode[Device]) + Offset, Channel);
      UINT16  Value = (UINT16)((Mr->Mr[6] & 0xFF80) | 0x80 | (Code & 0x7F));
      // The same sequence as in SetRankVrefDq, addressed to one device: twice with training mode
      // on, then once with bit 7 cleared.
      SendDdr4PerDeviceMrCommand (Context, Channel, Rank, Value, (UINT16)(1u << Device));
      McDelay (Context, 3);
      SendDdr4PerDeviceMrCommand (Context, Channel, Rank, Value, (UINT16)(1u << Device));
      McDelay (Context, 3);
      SendDdr4PerDeviceMrCommand (Context, Channel, Rank, (UINT16)(Value & ~0x80u), (UINT16)(1u << Device));
      McDelay (Context, 3);
      if (KeepShadow) {
        Mr->VrefDqCode[Device] = (UINT8)(Code & 0x7F);
      }
    }
    ProgramModeRegister (Context, Channel, (UINT8)(1u << Rank), 5, SavedMr5);
    // Runs without KeepShadow too; the device codes are then unchanged, and the average is taken
    // from their resting values.
    AverageDeviceVrefDq (Context, (UINT8)(1u << Rank));
  }
  if (!NoWait) {
    McDelay (Context, 3);
  }
  return 0;
}

//
// The margin-parameter dispatcher.
//

STATIC BOOLEAN
IsRxLoad (
  IN MARGIN_PARAM  Param
  )
{
  // Any code not listed counts as a transmit knob. SetMarginOffset passes this result and its
  // inverse as the two load flags, so exactly one side is loaded per move.
  return (BOOLEAN)((Param == MARGIN_RECEIVE_ENABLE_OFFSET) || (Param == MARGIN_READ_TIMING) || (Param == MARGIN_READ_VREF) ||
                   (Param == MARGIN_READ_BIT_DESKEW) || (Param == MARGIN_READ_BIT_VREF) || (Param == MARGIN_RECEIVE_ENABLE) ||
                   (Param == MARGIN_READ_DIAGONALS) || (Param == MARGIN_READ_VREF_AND_DIAGONALS));
}

/** Per-bit codes: the offset is the whole per-bit word of one rank and byte (or of every byte). **/
STATIC VOID
SetPerBitWord (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN MARGIN_PARAM         Param,
  IN UINT32               Word,
  IN UINT8                AllChannels,
  IN UINT8                Channel,
  IN UINT8                Rank,
  IN UINT16               Byte,
  IN UINT8                KeepShadow,
  IN UINT8                UpdateMode
  )
{
  UINT32  Register = (Param == MARGIN_WRITE_BIT_DESKEW) ? WRITE_DESKEW_REGISTER :
                     (Param == MARGIN_READ_BIT_DESKEW) ? READ_DESKEW_REGISTER : READ_BIT_VREF_REGISTER;
  BOOLEAN Rx       = (Param != MARGIN_WRITE_BIT_DESKEW);

  // One broadcast write covers every byte, so with AllChannels the loops below only update the
  // shadows and request the loads.
  if (AllChannels) {
    McWrite32 (Context, ALL_CHANNELS_DATA_BASE + Register + 4 * Rank, Word);
  }
  for (UINT8 Ch = 0; Ch < MEM_CHANNELS; Ch++) {
    if (AllChannels ? !IsChannelPresent (&Context->Outputs, Ch) : (Ch != Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Out = &Context->Outputs.Channels[Ch];
    for (UINT8 B = 0; B < TrainingByteLanes (Context); B++) {
      // A byte index past the lanes means every byte of the channel.
      if (!AllChannels && (Byte < MEM_BYTE_LANES) && (B != Byte)) {
        continue;
      }
      if (!AllChannels) {
        McWrite32 (Context, DataRegister (Ch, B, Register + 4 * Rank), Word);
      }
      if (KeepShadow) {
        UINT8  *Bits = (Param == MARGIN_WRITE_BIT_DESKEW) ? Out->WriteBitDeskew[Rank][B] :
                       (Param == MARGIN_READ_BIT_DESKEW) ? Out->ReadBitDeskew[Rank][B] : Out->ReadBitVref[Rank][B];
        // Bit k sits in the middle byte of its three-byte record; the outer two hold margins.
        for (UINT8 Bit = 0; Bit < 8; Bit++) {
          // Each data bit owns four bits of the word. For 0x76543210, bit 3 gets the value 3,
          // stored at index 10 of the byte's records.
          Bits[3 * Bit + 1] = (UINT8)((Word >> (4 * Bit)) & 0xF);
        }
      }
    }
    // One load per channel, after its bytes are written. It addresses all bytes even when only one
    // was changed.
    UpdateRankDelays (Context, Ch, TRUE, Rank, UpdateMode, MEM_BYTE_LANES, Rx, !Rx);
  }
}

/**
  Moves one knob by Offset from its resting value (or makes it the resting value with KeepShadow).

  @retval MEM_STATUS_SUCCESS            Moved.
  @retval MEM_STATUS_INVALID_PARAMETER  A code this dispatcher does not move, or a channel above 1;
                                        nothing written.
**/
UINT32
EFIAPI
SetMarginOffset (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN MARGIN_PARAM         Param,
  IN INT32                Offset,
  IN UINT8                SubDirection,
  IN UINT8                AllChannels,
  IN UINT8                Channel,
  IN UINT8                Rank,
  IN UINT16               Byte,
  IN UINT8                KeepShadow,
  IN UINT8                NoWait,
  IN UINT8                UpdateMode
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  BOOLEAN              Ddr4     = (Outputs->DdrType == MEM_DDR4);
  // Must be taken before Rank is reset below: for MARGIN_WRITE_VREF the argument is a mask. A mask
  // of 4, meaning rank 2, is kept in RankMask while Rank itself becomes 0.
  UINT8                RankMask = Rank & 0xF;
  INT32                Bound;
  INT32                Target   = Offset;
  INT32                Sign     = 0;
  INT32                Skew;
  INT32                Value;
  UINT32               E;

  // Acts as the list of accepted codes. It comes ahead of all register and shadow writes, so a
  // rejected code leaves everything as it was.
  switch (Param) {
    case MARGIN_RECEIVE_ENABLE_OFFSET: case MARGIN_READ_TIMING: case MARGIN_WRITE_TIMING: case MARGIN_WRITE_STROBE:
    case MARGIN_READ_VREF: case MARGIN_WRITE_VREF: case MARGIN_WRITE_DATA_AND_STROBE: case MARGIN_WRITE_BIT_DESKEW:
    case MARGIN_READ_BIT_DESKEW: case MARGIN_READ_BIT_VREF: case MARGIN_RECEIVE_ENABLE: case MARGIN_READ_DIAGONALS:
    case MARGIN_WRITE_DIAGONALS: case MARGIN_READ_VREF_AND_DIAGONALS: case MARGIN_WRITE_VREF_AND_DIAGONALS:
      break;
    default:
      return MEM_STATUS_INVALID_PARAMETER;
  }
  // The platform reaches this through its exported record: the channel indexes the records.
  if (Channel >= MEM_CHANNELS) {
    return MEM_STATUS_INVALID_PARAMETER;
  }
  if (Rank >= MEM_RANKS) {
    Rank = 0;
  }

  // Here Offset is a bit pattern, not a distance, so it has to leave before the clamping below
  // would change it.
  if ((Param == MARGIN_WRITE_BIT_DESKEW) || (Param == MARGIN_READ_BIT_DESKEW) || (Param == MARGIN_READ_BIT_VREF)) {
    SetPerBitWord (Context, Param, (UINT32)Offset, AllChannels, Channel, Rank, Byte, KeepShadow, UpdateMode);
    return MEM_STATUS_SUCCESS;
  }

  // The bounds follow the target's width: 31 for signed 6-bit timing fields, 63 for 7-bit Vref
  // fields, 36 for Vref moves that go into DDR4 devices. The comparison depends on the order of
  // the MARGIN_PARAM codes.
  if ((Param <= MARGIN_WRITE_STROBE) || (Param == MARGIN_WRITE_DATA_AND_STROBE)) {
    Bound = 31;
  } else if (Ddr4 && ((Param == MARGIN_WRITE_VREF) || (Param == MARGIN_WRITE_DIAGONALS) || (Param == MARGIN_WRITE_VREF_AND_DIAGONALS))) {
    Bound = 36;
  } else {
    Bound = 63;
  }
  // Plain diagonals take SubDirection 0 as -1 and 1 as +1. The combined codes have three
  // directions: 0 moves Vref alone, stretched by 5/4, so 20 becomes 25; 1 skews the timing
  // negatively and other values positively. This also depends on the enumeration order.
  if (Param >= MARGIN_READ_DIAGONALS) {
    if (Param < MARGIN_READ_VREF_AND_DIAGONALS) {
      Sign = 2 * (INT32)SubDirection - 1;
    } else if (SubDirection == 0) {
      Target = Offset * 5 / 4;
    } else {
      Sign = (SubDirection == 1) ? -1 : 1;
    }
  }
  // Timing moves a third as far as Vref on a diagonal: an offset of 30 with Sign -1 gives a skew
  // of -10. Sign stays 0 for all other knobs, and so does the skew.
  Skew  = ClampValue (Offset * Sign / 3, -32, 31);
  // The lower limit is one further out, as in two's complement: bound 31 allows -32 to 31. A read
  // timing offset of 40 is therefore applied as 31.
  Value = ClampValue (Target, -Bound - 1, Bound);

  if ((Param == MARGIN_WRITE_VREF) || (Param == MARGIN_WRITE_DIAGONALS) || (Param == MARGIN_WRITE_VREF_AND_DIAGONALS)) {
    // Code 5 takes a rank mask; the diagonals move the Vref of the rank they load.
    UINT8  Ranks = (Param == MARGIN_WRITE_VREF) ? RankMask : (UINT8)(1u << Rank);
    for (UINT8 Ch = 0; Ch < MEM_CHANNELS; Ch++) {
      if (!IsChannelPresent (Outputs, Ch) || (!AllChannels && (Ch != Channel))) {
        continue;
      }
      // For the plain write Vref, Byte is a device mask of nine bits; 0 selects the rank-wide
      // move. The diagonals pass 0, so they move the whole rank.
      UINT16  Devices = (Param == MARGIN_WRITE_VREF) ? (UINT16)(Byte & 0x1FF) : 0;
      // All four ranks are requested for a broadcast; SetVrefOffset skips the ones that are
      // absent.
      if (Ddr4 && AllChannels) {
        Ranks = 0xF;
      }
      SetVrefOffset (Context, Ch, KeepShadow, Value, Ranks, Devices, (UINT8)(Ddr4 && (Devices != 0)), NoWait);
    }
    // The write diagonals continue past this point, because their timing skew still has to be
    // written through data control 3.
    if (Param == MARGIN_WRITE_VREF) {
      return MEM_STATUS_SUCCESS;
    }
  }

  if (Param == MARGIN_RECEIVE_ENABLE) {
    for (UINT8 Ch = 0; Ch < MEM_CHANNELS; Ch++) {
      if (!IsChannelPresent (Outputs, Ch) || (!AllChannels && (Ch != Channel))) {
        continue;
      }
      CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Ch];
      for (UINT8 B = 0; B < TrainingByteLanes (Context); B++) {
        if (!AllChannels && (Byte < MEM_BYTE_LANES) && (B != Byte)) {
          continue;
        }
        for (UINT8 R = 0; R < MEM_RANKS; R++) {
          if (Out->RankPresentMask & (1u << R)) {
            // One step equals four units of the delay: a resting value of 100 moved by -5 becomes
            // 80. Every present rank is moved, whatever Rank says, and the load takes its rank
            // from the test engine, so the 0 passed as rank below is replaced.
            SetRxRankDelays (Context, Ch, R, B, RX_FIELD_RECEIVE_ENABLE, (UINT32)ClampValue (Out->RcvEnDelay[R][B] + 4 * Value, 0, 511));
            UpdateRankDelays (Context, Ch, FALSE, 0, RANK_UPDATE_ENGINE, B, TRUE, FALSE);
          }
        }
      }
    }
    return MEM_STATUS_SUCCESS;
  }

  // A byte index past the lanes (the broadcast, or 511) composes from zero, not from a shadow.
  E = (Byte < MEM_BYTE_LANES) ? Outputs->Channels[Channel].DataOffsetShadow[Byte] : 0;
  // The fields are receive enable at bit 0, read timing at 6, write timing at 12 and write strobe
  // at 18, six bits each, then read Vref at 24 with seven bits. Starting from the shadow keeps the
  // other knobs' offsets in place; read timing -5 over an empty word gives 0xEC0.
  switch (Param) {
    case MARGIN_RECEIVE_ENABLE_OFFSET: E = PutField (E, 0, 6, Value); break;
    case MARGIN_READ_TIMING:           E = PutField (E, 6, 6, Value); break;
    case MARGIN_WRITE_TIMING:          E = PutField (E, 12, 6, Value); break;
    case MARGIN_WRITE_STROBE:          E = PutField (E, 18, 6, Value); break;
    case MARGIN_READ_VREF:             E = PutField (E, 24, 7, Value); break;
    case MARGIN_WRITE_DATA_AND_STROBE: E = PutField (PutField (E, 12, 6, Value), 18, 6, Value); break;
    case MARGIN_READ_DIAGONALS:
    case MARGIN_READ_VREF_AND_DIAGONALS:
      // Vref and timing share this word, so both coordinates of the diagonal point change in a
      // single write.
      E = PutField (PutField (E, 24, 7, Value), 6, 6, Skew);
      break;
    default:                           E = PutField (E, 12, 6, Skew); break;   // write diagonals
  }

  BOOLEAN  Rx = IsRxLoad (Param);
  if (!AllChannels) {
    // The offset is written before the rank load is requested, the same order as in the delay
    // setters.
    McWrite32 (Context, GetDataControl3Address (Channel, Byte), E);
    UpdateRankDelays (Context, Channel, FALSE, Rank, UpdateMode, Byte, Rx, !Rx);
    if (KeepShadow) {
      for (UINT8 B = 0; B < MEM_BYTE_LANES; B++) {
        // A byte index past the lanes stands for the whole channel, so every lane's shadow takes
        // the new word.
        if ((Byte >= MEM_BYTE_LANES) || (B == Byte)) {
          Outputs->Channels[Channel].DataOffsetShadow[B] = E;
        }
      }
    }
    return MEM_STATUS_SUCCESS;
  }
  McWrite32 (Context, DATA_CONTROL3_ALL, E);
  for (UINT8 Ch = 0; Ch < MEM_CHANNELS; Ch++) {
    if (!IsChannelPresent (Outputs, Ch)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Out  = &Outputs->Channels[Ch];
    // The requested rank may be missing on one channel. With rank 2 asked for and only ranks 0 and
    // 1 present, rank 0 is loaded instead, so the channel still gets a load.
    UINT8                  Load  = (Out->RankPresentMask & (1u << Rank)) ? Rank : LowestRank (Out->RankPresentMask);
    UpdateRankDelays (Context, Ch, TRUE, Load, UpdateMode, MEM_BYTE_LANES, Rx, !Rx);
    if (KeepShadow) {
      for (UINT8 B = 0; B < MEM_BYTE_LANES; B++) {
        Out->DataOffsetShadow[B] = E;
      }
    }
  }
  return MEM_STATUS_SUCCESS;
}

//
// Command-fabric delays.
//

UINT32
EFIAPI
SetCommandGroupTiming (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN COMMAND_GROUP        Group,
  IN UINT8                RankMask,
  IN UINT8                SubGroupMask,
  IN INT32                Value,
  IN UINT8                KeepShadow
  )
{
  MEMORY_INIT_OUTPUTS    *Outputs = &Context->Outputs;
  BOOLEAN                Lpddr3   = (Outputs->DdrType == MEM_LPDDR3);
  UINT32                 Base     = 0x100u * Channel;
  // Command and control groups take Value as an absolute delay, limited to 0 to 127. The clock
  // group ignores this result and treats Value as a signed change from the resting delay.
  UINT32                 Delay    = (UINT32)ClampValue (Value, 0, 127);
  UINT32                 Fields[4];

  // The platform reaches this through its exported record: the channel indexes the records.
  if (Channel >= MEM_CHANNELS) {
    return 0;
  }
  CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
  RankMask &= 0xF;

  switch (Group) {
    case COMMAND_GROUP_CLOCK:
      // With tied clocks, selecting rank 1 pulls in rank 0: mask 2 becomes 3, and both clocks
      // move.
      if ((Context->Inputs.Config.TrainingOptions & TRAINING_OPTION_TIED_CLOCKS) && (RankMask & BIT1)) {
        RankMask |= BIT0;
      }
      // The register is written as a whole, so unselected clocks need their resting delays in the
      // fields.
      for (UINT8 Field = 0; Field < 4; Field++) {
        Fields[Field] = Out->ClockDelay[Field] & 0x7F;
      }
      if (!Lpddr3) {
        for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
          if (!(RankMask & (1u << Rank))) {
            continue;
          }
          // Clock delays wrap instead of clamping: 120 + 16 gives 8, and 2 - 4 gives 126.
          Fields[Rank] = (UINT32)(Out->ClockDelay[Rank] + Value) & 0x7F;
          if (KeepShadow) {
            Out->ClockDelay[Rank] = (UINT8)Fields[Rank];
          }
          // The rank's data delays follow its clock by the same amount, so their relation to the
          // clock is kept. They clamp at the ends of their range where the clock wraps.
          ShiftRankDataDelays (Context, Channel, Rank, MARGIN_ALL_BYTES, (INT8)Value, KeepShadow);
        }
        McWrite32 (Context, CLOCK_DELAYS + Base, Fields[0] | Fields[1] << 7 | Fields[2] << 14 | Fields[3] << 21);
      } else {
        // LPDDR3 has two clocks, chosen by SubGroupMask rather than by rank. Each one takes along
        // only its bytes from DqByteMap, on all present ranks.
        for (UINT8 Clock = 0; Clock < 2; Clock++) {
          if (!(SubGroupMask & (1u << Clock))) {
            continue;
          }
          Fields[Clock] = (UINT32)(Out->ClockDelay[Clock] + Value) & 0x7F;
          if (KeepShadow) {
            Out->ClockDelay[Clock] = (UINT8)Fields[Clock];
          }
          // The bytes this clock strobes move with it.
          UINT8  Bytes = Context->Inputs.ChannelInputs[Channel].DqByteMap[Clock];
          for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
            if (Out->RankPresentMask & (1u << Rank)) {
              ShiftRankDataDelays (Context, Channel, Rank, Bytes, (INT8)Value, KeepShadow);
            }
          }
        }
        McWrite32 (Context, CLOCK_DELAYS + Base, Fields[0] | Fields[1] << 7);
      }
      break;

    case COMMAND_GROUP_1:
      // Multiplying by 129 puts the delay into both 7-bit halves, as 129 is 1 + 128 and the delay
      // stays below 128: 10 gives 1290, which is 10 | 10 << 7.
      McWrite32 (Context, COMMAND_DELAYS_1 + Base, Delay * 129);
      if (KeepShadow) {
        Out->CmdDelay1408[0] = Out->CmdDelay1408[1] = Delay;
      }
      break;

    case COMMAND_GROUP_2:
      // Outside LPDDR3 this group also drives the register of COMMAND_GROUP_3, so whichever of the
      // two groups is set last decides that delay.
      if (!Lpddr3) {
        McWrite32 (Context, COMMAND_DELAYS_3 + Base, Delay * 129);
        McWrite32 (Context, COMMAND_DELAYS_2 + Base, Delay * 129);
        if (KeepShadow) {
          Out->CmdDelay1208[0] = Out->CmdDelay1208[1] = Delay;
          Out->CmdDelay1A08[0] = Out->CmdDelay1A08[1] = Delay;
        }
      } else {
        // A half that SubGroupMask leaves out keeps its resting delay. Value 40 with only bit 1
        // set and a resting low half of 20 writes 20 | 40 << 7 = 5140.
        UINT32  Low  = (SubGroupMask & BIT0) ? Delay : (Out->CmdDelay1A08[0] & 0x7F);
        UINT32  High = (SubGroupMask & BIT1) ? Delay : (Out->CmdDelay1A08[1] & 0x7F);
        McWrite32 (Context, COMMAND_DELAYS_2 + Base, Low | High << 7);
        if (KeepShadow) {
          Out->CmdDelay1A08[0] = Low;
          Out->CmdDelay1A08[1] = High;
        }
      }
      break;

    case COMMAND_GROUP_3:
      McWrite32 (Context, COMMAND_DELAYS_3 + Base, Delay * 129);
      if (KeepShadow) {
        Out->CmdDelay1208[0] = Out->CmdDelay1208[1] = Delay;
      }
      break;

    case COMMAND_GROUP_CONTROL: {
      for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
        // As with the clocks, ranks outside the mask are written back at their resting delay.
        Fields[Rank] = (RankMask & (1u << Rank)) ? Delay : (Out->ControlDelay[Rank] & 0x7Fu);
        if (KeepShadow && (RankMask & (1u << Rank))) {
          Out->ControlDelay[Rank] = Out->ControlDelayCopy[Rank] = (UINT8)Delay;
        }
      }
      // Mirroring repeats rank 0's delay in the third field of the register only; the shadows are
      // left alone.
      if (Lpddr3 && Outputs->ControlMirroring) {
        Fields[2] = Fields[0];
      }
      McWrite32 (Context, CONTROL_DELAYS + Base, Fields[0] | Fields[1] << 7 | Fields[2] << 14 | Fields[3] << 21);
      if (Lpddr3) {
        // Each channel owns four bits of the map, and each bit picks rank 0 or rank 1 as the
        // source for one field of the copy register. Without KeepShadow the copies still hold old
        // delays, so the new delay is used for all fields.
        UINT8  Map = (UINT8)((Context->Inputs.Config.Lpddr3ControlMap >> (4 * Channel)) & 0xF);
        for (UINT8 Field = 0; Field < 4; Field++) {
          Fields[Field] = KeepShadow ? (Out->ControlDelayCopy[(Map >> Field) & 1] & 0x7Fu) : Delay;
        }
        // The third field serves both of the last two sources, so it gets their mean, rounded
        // down: 30 and 41 give 35. The fourth is written as 0.
        Fields[2] = (Fields[2] + Fields[3]) / 2;
        Fields[3] = 0;
        McWrite32 (Context, CONTROL_DELAYS_COPY + Base, Fields[0] | Fields[1] << 7 | Fields[2] << 14 | Fields[3] << 21);
      }
      break;
    }

    // An unknown group writes nothing and still returns 0, as does a channel out of range; the
    // return value cannot tell a caller that nothing moved.
    default:
      break;
  }
  return 0;
}
