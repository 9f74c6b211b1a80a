/** @file  The controller's per-channel timing registers from the active profile's timings: the
           primary timing words, the four turnaround registers, CKE and power-down, refresh,
           self-refresh, ZQ, the MR2 shadow, and the late command-rate and round-trip update. **/
#include "MemoryTimings.h"

// Turns the active profile's timings into packed controller register words, limiting values to the
// range of their fields. ProgramMcTimings runs first for each present channel: it writes the
// primary, turnaround and CKE words and keeps the primary and turnaround ones in the register
// cache, from which later steps read fields back. ProgramMcMiscTimings adds refresh, self-refresh
// and ZQ. LateTimingUpdateStep then patches the command-rate and power-down fields in registers
// already written and lowers the round-trip latencies, so it has to follow the CKE setup.
STATIC UINT32
Clamp (
  IN INT32  Value,
  IN INT32  Low,
  IN INT32  High
  )
{
  return (UINT32)((Value < Low) ? Low : (Value > High) ? High : Value);
}

// ceil (t / period), 0 for a period of 0.
STATIC UINT32
CeilDiv (
  IN UINT32  Time,
  IN UINT32  Period
  )
{
  // Both arguments must share a unit: callers pair picoseconds with ClockPs and femtoseconds with
  // ClockPeriod. For example, 7500000 fs at a period of 937500 fs gives 8 clocks.
  return (Period == 0) ? 0 : (UINT32)(((UINT64)Time + Period - 1) / Period);
}

// Returns a pointer into the outputs, not a copy. The mask keeps the profile index inside the
// array, which relies on MEM_PROFILES being a power of two; a larger profile number wraps round.
TIMING_PROFILE_RECORD *
ActiveTiming (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel
  )
{
  return &Context->Outputs.Channels[Channel].Timing[Context->Inputs.Config.TimingProfile & (MEM_PROFILES - 1)];
}

STATIC UINT32
ChannelOffset (
  IN UINT32  Register,
  IN UINT32  Channel
  )
{
  return Register + MC_CHANNEL_STRIDE * Channel;
}

// tCK in ps: twice the outputs' clock value, or the profile's period when that is not set yet.
STATIC UINT32
ClockPs (
  IN MEMORY_INIT_CONTEXT          *Context,
  IN CONST TIMING_PROFILE_RECORD  *T
  )
{
  UINT16  ClockValue;

  CopyMem (&ClockValue, &Context->Outputs.ClockValue, sizeof (ClockValue));
  // A clock value of 469 gives 938 ps, while the fallback truncates, so a period of 937500 fs
  // gives 937. If both are zero the result is 0, which CeilDiv turns into 0 clocks.
  return (ClockValue != 0) ? 2u * ClockValue : T->ClockPeriod / 1000;
}

STATIC BOOLEAN IsLpddr3 (MEMORY_INIT_CONTEXT *Context) { return (BOOLEAN)(Context->Outputs.DdrType == MEM_LPDDR3); }
STATIC BOOLEAN IsDdr4Mc (MEMORY_INIT_CONTEXT *Context) { return (BOOLEAN)(Context->Outputs.DdrType == MEM_DDR4); }

// Copies four bytes, so the cache field can have any declared type or alignment but must be at
// least that large. LoadImage is the counterpart.
STATIC VOID
StoreImage (
  OUT VOID    *Image,
  IN  UINT32  Value
  )
{
  CopyMem (Image, &Value, sizeof (Value));
}

STATIC UINT32
LoadImage (
  IN CONST VOID  *Image
  )
{
  UINT32  Value;
  CopyMem (&Value, Image, sizeof (Value));
  return Value;
}

// Builds three words and stores the same values in the cache that it writes to the controller.
// ProgramMcTimings later takes the write latency from the cached CAS word, so the two must stay
// equal.
VOID
ProgramPrimaryTimings (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel
  )
{
  TIMING_PROFILE_RECORD   T;
  CHANNEL_REGISTER_CACHE  *Cache = &Context->RegisterCache->Channels[Channel];
  BOOLEAN                 Lp     = IsLpddr3 (Context);
  BOOLEAN                 Ddr4   = IsDdr4Mc (Context);
  BOOLEAN                 High   = (BOOLEAN)(Lp && Context->Outputs.HighRateOption);
  UINT32                  TckPs;
  UINT32                  Primary;
  UINT32                  Activate;
  UINT32                  Cas;
  INT32                   D;

  CopyMem (&T, ActiveTiming (Context, Channel), sizeof (T));
  TckPs   = ClockPs (Context, &T);
  // The last field is the write-to-precharge time: CWL 14 and tWR 16 give 34. The first field's
  // limit of 63 leaves bits 6 and 7 free for the LPDDR3 gap added below.
  Primary = Clamp (T.TrcdTrp, 8, 63) | (Clamp (T.Tras, 28, 64) << 8) | (Clamp (T.Trtp, 6, 15) << 16) |
            (Clamp (T.CasWriteLatency + T.Twr + 4, 23, 96) << 24);
  if (Lp) {
    // Unsigned on purpose: a missing all-bank time gives the largest gap.
    Primary |= MIN ((UINT32)T.TrpAllBank - T.TrcdTrp, 3u) << 6;
  }
  // DDR4 has separate long and short activate-to-activate times; the other types put the single
  // tRRD in both fields.
  Activate = Clamp (T.Tfaw, 16, 63) | (Clamp (Ddr4 ? T.TrrdLong : T.Trrd, 4, 15) << 8) |
             (Clamp (Ddr4 ? T.TrrdShort : T.Trrd, 4, 15) << 12) | BIT17;

  Cas = Clamp ((INT32)T.CasLatency - (INT32)T.CasWriteLatency, 0, 7) << 4;
  if (Ddr4 && (Context->Inputs.CpuFamily == 0x906E0)) {
    Cas |= BIT8;
  }
  if (Lp) {
    // Signed, so a short write latency ends at 0 in the clamps below instead of wrapping. At 1072
    // ps, 3500 ps takes 4 clocks, so CWL 8 gives D = 4 and the field at bit 12 becomes 3.
    D = (INT32)T.CasWriteLatency - (INT32)CeilDiv (3500, TckPs);
    if (High) {
      // Shares bit 8 with the DDR4 flag above, which is harmless because a memory type cannot be
      // both. At 1072 ps with D = 10 this is 2 + 1 + 2 = 5.
      Cas |= Clamp ((INT32)CeilDiv (1750, TckPs) + 1 + MAX (D - 8, 0), 0, 7) << 8;
      Cas |= BIT31;
    }
    Cas |= Clamp (D - 1, 0, 7) << 12;
  }
  Cas |= Clamp (T.CasLatency, 5, 31) << 16;
  // The field holds the write latency less 1, or less 2 for LPDDR3. Code that reads it back has to
  // allow for that difference.
  Cas |= Clamp ((INT32)T.CasWriteLatency - (Lp ? 2 : 1), 4, 20) << 21;
  // 8.5 ns in clocks, 10 at a period of 937500 fs. The limit of 31 keeps it in bits 26 to 30, away
  // from the high-rate flag in BIT31.
  Cas |= MIN (CeilDiv (8500000, T.ClockPeriod), 31u) << 26;

  McWrite32 (Context, ChannelOffset (MC_TIMING_PRIMARY, Channel), Primary);
  McWrite32 (Context, ChannelOffset (MC_TIMING_ACTIVATE, Channel), Activate);
  McWrite32 (Context, ChannelOffset (MC_TIMING_CAS, Channel), Cas);
  StoreImage (&Cache->Timing4000, Primary);
  StoreImage (&Cache->Timing4004, Activate);
  StoreImage (&Cache->Timing4070, Cas);
}

// Sends the cached images as they are, so they must be filled first, as ComputeTurnarounds does.
VOID
WriteTurnaroundRegisters (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel
  )
{
  CHANNEL_REGISTER_CACHE  *Cache = &Context->RegisterCache->Channels[Channel];

  McWrite32 (Context, ChannelOffset (MC_TURNAROUND_RDRD, Channel), LoadImage (&Cache->TurnaroundRdRd));
  McWrite32 (Context, ChannelOffset (MC_TURNAROUND_RDWR, Channel), LoadImage (&Cache->TurnaroundRdWr));
  McWrite32 (Context, ChannelOffset (MC_TURNAROUND_WRRD, Channel), LoadImage (&Cache->TurnaroundWrRd));
  McWrite32 (Context, ChannelOffset (MC_TURNAROUND_WRWR, Channel), LoadImage (&Cache->TurnaroundWrWr));
}

// Packs one gap per byte without masking. A value too large for its byte would spill into the
// next, so callers limit their values beforehand.
STATIC UINT32
TurnaroundWord (
  IN UINT32  SameRank,
  IN UINT32  OtherGroup,
  IN UINT32  OtherRank,
  IN UINT32  OtherDimm
  )
{
  return SameRank | (OtherGroup << 8) | (OtherRank << 16) | (OtherDimm << 24);
}

VOID
ComputeTurnarounds (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel
  )
{
  TIMING_PROFILE_RECORD   T;
  CHANNEL_REGISTER_CACHE  *Cache = &Context->RegisterCache->Channels[Channel];
  BOOLEAN                 Lp     = IsLpddr3 (Context);
  BOOLEAN                 Ddr4   = IsDdr4Mc (Context);
  UINT32                  Rate   = Context->Outputs.DataRate;
  UINT32                  Ccd    = 4;
  INT32                   Cl;
  INT32                   Cwl;
  INT32                   R;
  UINT32                  Cross;

  CopyMem (&T, ActiveTiming (Context, Channel), sizeof (T));
  Cl  = T.CasLatency;
  Cwl = T.CasWriteLatency;
  // Back-to-back accesses within a DDR4 bank group need more than 4 clocks above 1333 MT/s: 2133
  // gives 6. The other-group field stays at 4.
  if (Ddr4 && (Rate > 1333)) {
    Ccd = (Rate < 1868) ? 5 : (Rate <= 2400) ? 6 : 7;
  }
  StoreImage (&Cache->TurnaroundRdRd, TurnaroundWord (Ccd, 4, Lp ? 7 : 6, Lp ? 8 : 7));

  if (Lp) {
    R = Cl + 6 + (INT32)CeilDiv (5500, ClockPs (Context, &T)) - Cwl;
  } else {
    // At 2400 MT/s with CL 17 and CWL 12 this is 17 - 12 + 7 + 1 + 1 = 14, and the other-DIMM
    // field gets 15. The arithmetic is signed, so a negative gap becomes 0.
    R = Cl - Cwl + 7 + ((Rate > 1067) ? 1 : 0) + ((Rate > 1600) ? 1 : 0);
  }
  StoreImage (&Cache->TurnaroundRdWr, TurnaroundWord (Clamp (R, 0, 54), Clamp (R, 0, 54), Clamp (R, 0, 54), Clamp (R + 1, 0, 54)));

  // Unsigned on purpose: a CL more than 7 above CWL gives the largest gap.
  Cross = Lp ? 8 : MIN (MAX ((UINT32)(Cwl - Cl + 7), 4u), 54u);
  // The same-rank limit is higher because that field is 7 bits wide and the others 6. CWL 12 with
  // a long tWTR of 9 gives 27. For the cross-rank gap, CL 17 and CWL 12 give 2, raised to 4,
  // whereas CWL 9 gives -1, which wraps and ends at 54.
  StoreImage (&Cache->TurnaroundWrRd,
              TurnaroundWord (MIN ((UINT32)Cwl + 6 + (Ddr4 ? T.TwtrLong : T.Twtr), 86u),
                              MIN ((UINT32)Cwl + 6 + (Ddr4 ? T.TwtrShort : T.Twtr), 54u), Cross, Cross));

  StoreImage (&Cache->TurnaroundWrWr, TurnaroundWord (Ccd, 4, (Lp && Context->Outputs.HighRateOption) ? 9 : 7,
                                                      (Lp && Context->Outputs.HighRateOption) ? 9 : 7));
  WriteTurnaroundRegisters (Context, Channel);
}

// Value matters only for types other than DDR4 up to 1867 MT/s: at 1600, 1 gives 5 and 3 gives 7;
// at 1867, 1 or 2 gives 6 and 3 gives 7. ProgramCkeTimings passes a fixed 3, UpdateCwlOdtTimings
// the command rate.
UINT32
GetTimingClass (
  IN MEMORY_DDR_TYPE  DdrType,
  IN UINT32           DataRate,
  IN UINT32           Value
  )
{
  if (DdrType == MEM_DDR4) {
    return (DataRate <= 1600) ? 5 : (DataRate <= 1867) ? 6 : (DataRate <= 2133) ? 7 : 8;
  }
  return (DataRate <= 1600) ? Value + 4 : (DataRate <= 1867) ? 6 + ((Value > 2) ? 1 : 0) : (DataRate <= 2133) ? 7 : 8;
}

VOID
ProgramCkeTimings (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel
  )
{
  TIMING_PROFILE_RECORD  T;
  BOOLEAN                Lp   = IsLpddr3 (Context);
  UINT32                 Rate = Context->Outputs.DataRate;
  UINT32                 Cke;
  UINT32                 PowerDown;
  UINT32                 Word;

  CopyMem (&T, ActiveTiming (Context, Channel), sizeof (T));
  if (Lp) {
    // LPDDR3 uses 7.5 ns for both fields, 8 clocks at a period of 937500 fs. The other types take
    // theirs from data-rate steps.
    Cke       = CeilDiv (7500000, T.ClockPeriod);
    PowerDown = Cke;
  } else {
    Cke       = (Rate <= 1600) ? 4 : (Rate <= 1867) ? 5 : (Rate <= 2400) ? 6 : (Rate <= 2800) ? 7 : 8;
    PowerDown = GetTimingClass (Context->Outputs.DdrType, Rate, 3);
  }
  // The minimums of 4 and 5 also cover a zero clock period, for which CeilDiv returns 0. Bits 4 to
  // 7 are provisional: UpdateCwlOdtTimings replaces them once it knows the command rate.
  Word = Clamp ((INT32)Cke, 4, 15) | (Clamp ((INT32)PowerDown, 5, 15) << 4) |
         (Clamp ((INT32)CeilDiv (24000000, T.ClockPeriod), 4, 63) << 8) | (((Rate < 2133) ? 1u : 2u) << 14) |
         (Clamp (T.CasLatency + (Lp ? (INT32)CeilDiv (5500, ClockPs (Context, &T)) : 5), 4, 95) << 16) |
         (Clamp (T.CasWriteLatency + T.Twr + 4, 4, 95) << 24);
  McWrite32 (Context, ChannelOffset (MC_TIMING_CKE, Channel), Word);
}

/** Adds Offset to the turnaround fields that follow a read (group 8) or a write (group 9). **/
VOID
AddTurnaroundOffset (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel,
  IN UINT32               Group,
  IN INT32                Offset
  )
{
  // Row order matters: the first six rows are the gaps after a read, the last six those after a
  // write, and the group selection below relies on that split. Register is an index into Images,
  // while Shift and Width locate the field in that image.
  STATIC CONST struct { UINT8 Field; UINT8 Register; UINT8 Shift; UINT8 Width; BOOLEAN Ddr4Only; } Fields[] = {
    { TIMING_RDRD_DIFF_RANK, 0, 16, 6, FALSE }, { TIMING_RDRD_DIFF_DIMM, 0, 24, 6, FALSE },
    { TIMING_RDWR_DIFF_RANK, 1, 16, 6, FALSE }, { TIMING_RDWR_DIFF_DIMM, 1, 24, 6, FALSE },
    { TIMING_RDWR_SAME_RANK, 1, 0, 6, FALSE },  { TIMING_RDWR_SAME_RANK_SHORT, 1, 8, 6, TRUE },
    { TIMING_WRWR_DIFF_RANK, 3, 16, 6, FALSE }, { TIMING_WRWR_DIFF_DIMM, 3, 24, 6, FALSE },
    { TIMING_WRRD_DIFF_RANK, 2, 16, 6, FALSE }, { TIMING_WRRD_DIFF_DIMM, 2, 24, 6, FALSE },
    { TIMING_WRRD_SAME_RANK, 2, 0, 7, FALSE },  { TIMING_WRRD_SAME_RANK_SHORT, 2, 8, 6, TRUE },
  };
  CHANNEL_REGISTER_CACHE  *Cache = &Context->RegisterCache->Channels[Channel];
  CONST VOID              *Images[4];
  UINT32                  First;
  UINT32                  Last;
  UINT32                  Index;
  UINT32                  Current;

  Images[0] = &Cache->TurnaroundRdRd;
  Images[1] = &Cache->TurnaroundRdWr;
  Images[2] = &Cache->TurnaroundWrRd;
  Images[3] = &Cache->TurnaroundWrWr;
  if (Group == 8) {
    First = 0;
    Last  = 6;
  } else if (Group == 9) {
    First = 6;
    Last  = 12;
  } else {
    // An unknown group changes nothing.
    return;
  }
  for (Index = First; Index < Last; Index++) {
    if (Fields[Index].Ddr4Only && !IsDdr4Mc (Context)) {
      continue;
    }
    // The starting value comes from the cached image, so ComputeTurnarounds must have run for this
    // channel.
    Current = (LoadImage (Images[Fields[Index].Register]) >> Fields[Index].Shift) & ((1u << Fields[Index].Width) - 1);
    // The clamp to 127 keeps the sum within the signed byte passed on; a large negative offset
    // stops at 0.
    SetTimingField (Context, (UINT8)Channel, 0, Fields[Index].Field, (INT8)Clamp ((INT32)Current + Offset, 0, 127), 1,
                    Context->Outputs.Channels[Channel].RankPresentMask);
  }
}

VOID
ProgramMcTimings (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  CHANNEL_OUTPUT_RECORD  *Record;
  UINT32                 Channel;
  UINT32                 Cwl;
  UINT32                 Value;
  BOOLEAN                Registered;

  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, (UINT8)Channel)) {
      continue;
    }
    ProgramPrimaryTimings (Context, Channel);
    ComputeTurnarounds (Context, Channel);
    ProgramCkeTimings (Context, Channel);
    // Read back from the cached CAS word, so this is the clamped and reduced latency. The test for
    // 7 therefore means a CWL of at least 8, or at least 9 on LPDDR3.
    Cwl = (LoadImage (&Context->RegisterCache->Channels[Channel].Timing4070) >> 21) & 0x1F;
    McWrite32 (Context, ChannelOffset (MC_ODT_MATRIX, Channel), (Cwl >= 7) ? 0x800000AA : 0x55);
  }
  // A second pass for channels with two DIMMs, run once the first has filled the turnaround images
  // that AddTurnaroundOffset reads.
  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    Record = &Context->Outputs.Channels[Channel];
    if (!IsChannelPresent (&Context->Outputs, (UINT8)Channel) || (Record->DimmCount != 2) || (Record->RankPresentMask == 0)) {
      continue;
    }
    Value      = 6;
    Registered = (BOOLEAN)((Record->Dimms[0].ModuleType == 3) || (Record->Dimms[0].ModuleType == 8) ||
                           (Record->Dimms[1].ModuleType == 3) || (Record->Dimms[1].ModuleType == 8));
    // Either DIMM may supply the module type and either the raw card 5. Cards 5 and 4 then give 7,
    // while two cards 5 stay at 6.
    if (Registered && ((Record->Dimms[0].RawCard == 5) || (Record->Dimms[1].RawCard == 5))) {
      Value = (Record->Dimms[0].RawCard != Record->Dimms[1].RawCard) ? 7 : 6;
    }
    SetTimingField (Context, (UINT8)Channel, 0, TIMING_MISC_FIELD_LOW, (INT8)Value, 1, Record->RankPresentMask);
    // The value 7 also lengthens the gaps after a read by one clock. With 6, the two listed CPU
    // families get 8 in the same field instead.
    if (Value == 7) {
      AddTurnaroundOffset (Context, Channel, 8, 1);
    } else if ((Context->Inputs.CpuFamily == 0x506E0) || (Context->Inputs.CpuFamily == 0x906E0)) {
      SetTimingField (Context, (UINT8)Channel, 0, TIMING_MISC_FIELD_LOW, 8, 1, Record->RankPresentMask);
    }
  }
}

VOID
ProgramRefreshTimings (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel
  )
{
  TIMING_PROFILE_RECORD  T;
  UINT32                 Refresh;
  UINT32                 Options = Context->Inputs.Config.MemoryMapOptions;
  UINT32                 Control;

  CopyMem (&T, ActiveTiming (Context, Channel), sizeof (T));
  Refresh = T.Trefi;
  if (Context->Inputs.Config.TwoPointMode == 3) {
    // Shortens the interval to 97.2 percent, rounded: 8320 becomes 8087. Both registers below use
    // the shortened value, so they stay consistent.
    Refresh = (Refresh * 972 + 500) / 1000;
  }
  // Only bits 16 to 24 of the old word survive. The two option nibbles swap order on the way in,
  // and the top field is 8.9 refresh intervals in units of 1024 clocks: 8320 gives 72.
  Control = (McRead32 (Context, ChannelOffset (MC_REFRESH_CONTROL, Channel)) & 0x01FF0000) | 0x40 |
            (((Options >> 8) & 0x0F) << 8) | ((Options & 0x0F) << 12) | (MIN (Refresh * 89 / 10240, 127u) << 25);
  McWrite32 (Context, ChannelOffset (MC_REFRESH_CONTROL, Channel), Control);
  McWrite32 (Context, ChannelOffset (MC_REFRESH_TIMING, Channel), MIN (Refresh, 0xFFFFu) | (MIN ((UINT32)T.Trfc, 1023u) << 16));
}

UINT32
GetZqLongDuration (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               DataRate
  )
{
  UINT32  TckPs;

  if (IsLpddr3 (Context)) {
    TckPs = ClockPs (Context, ActiveTiming (Context, 0));
    // 360 ns in whole clocks, rounded down: 335 at 1072 ps.
    return (TckPs == 0) ? 0 : 360000 / TckPs;
  }
  if (IsDdr4Mc (Context)) {
    return 512;
  }
  // These steps are 320 ns rounded up at each rate: 1867 MT/s runs at about 933 MHz, which gives
  // 298.7 and so 299.
  return (DataRate <= 1600) ? 256 : (DataRate <= 1867) ? 299 : (DataRate <= 2133) ? 342 : (DataRate <= 2400) ? 384 :
         (DataRate <= 2667) ? 427 : (DataRate <= 2933) ? 470 : 512;
}

UINT32
GetModeRegisterDelay (
  IN UINT32  DataRate
  )
{
  // Each step is 15 ns rounded up to clocks: 3000 MT/s gives 22.5, hence 23. Rates above the last
  // step keep 24.
  return (DataRate <= 1600) ? 12 : (DataRate <= 1867) ? 14 : (DataRate <= 2133) ? 16 : (DataRate <= 2400) ? 18 :
         (DataRate <= 2667) ? 20 : (DataRate <= 2800) ? 21 : (DataRate <= 2933) ? 22 : (DataRate <= 3000) ? 23 : 24;
}

VOID
ProgramSelfRefreshTimings (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel
  )
{
  TIMING_PROFILE_RECORD  T;
  UINT32                 Rate = Context->Outputs.DataRate;
  UINT32                 Exit;
  UINT32                 Ten;

  CopyMem (&T, ActiveTiming (Context, Channel), sizeof (T));
  Ten = CeilDiv (10000000, T.ClockPeriod);
  if (IsLpddr3 (Context)) {
    // LPDDR3 derives the exit time from tRFC plus 10 ns; the other types use fixed clock counts.
    Exit = T.Trfc + Ten;
  } else if (IsDdr4Mc (Context)) {
    Exit = (Rate < 1868) ? 597 : (Rate <= 2400) ? 768 : 1024;
  } else {
    Exit = 512;
  }
  // The second field stores 10 ns less 8 clocks: 11 clocks are stored as 3. The comparison keeps 8
  // or fewer at 0, as the unsigned subtraction would otherwise wrap to the maximum.
  McWrite32 (Context, ChannelOffset (MC_SELF_REFRESH, Channel),
             MIN (Exit, 4095u) | (MIN ((Ten > 8) ? Ten - 8 : 0, 15u) << 12) | (MIN (GetZqLongDuration (Context, Rate), 1023u) << 16) |
             (MIN (IsDdr4Mc (Context) ? 24 : GetModeRegisterDelay (Rate), 31u) << 26));
}

VOID
ProgramZqTimings (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel
  )
{
  TIMING_PROFILE_RECORD  T;
  UINT32                 Short;

  CopyMem (&T, ActiveTiming (Context, Channel), sizeof (T));
  if (IsDdr4Mc (Context)) {
    Short = 128;
  } else if (IsLpddr3 (Context)) {
    Short = CeilDiv (90000000, T.ClockPeriod);
  } else {
    // 80 ns but at least 64 clocks: a period of 1250000 fs gives exactly 64, and 937500 fs gives
    // 86.
    Short = MAX (64u, CeilDiv (80000000, T.ClockPeriod));
  }
  McWrite32 (Context, ChannelOffset (MC_ZQ_TIMING, Channel), (MIN (Short, 1023u) << 10) | (IsLpddr3 (Context) ? 256 : 128));
}

VOID
ProgramMcMiscTimings (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT32  Channel;

  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (&Context->Outputs, (UINT8)Channel)) {
      ProgramRefreshTimings (Context, Channel);
      ProgramSelfRefreshTimings (Context, Channel);
      ProgramZqTimings (Context, Channel);
    }
  }
  // Written once after the loop, when the words of every present channel are in place.
  McWrite32 (Context, MC_TIMING_COMMIT, 0x4000);
}

VOID
UpdateMrShadowRegister (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel,
  IN UINT32               Dimm,
  IN UINT32               Value
  )
{
  DIMM_OUTPUT_RECORD  *Record = &Context->Outputs.Channels[Channel].Dimms[Dimm & 1];
  UINT32              Word    = McRead32 (Context, ChannelOffset (MC_MR_SHADOW, Channel));
  UINT32              Bit     = 1u << (14 + (Dimm & 1));

  // The low 14 bits are shared by both DIMMs, so the last call decides them. Bits 14 and 15 belong
  // to one DIMM each, and the other DIMM's bit is preserved.
  Word = (Word & ~0x3FFFu) | (Value & 0x3FFF);
  Word = (Record->DoubleRefresh && !Record->AutoSelfRefresh) ? (Word | Bit) : (Word & ~Bit);
  McWrite32 (Context, ChannelOffset (MC_MR_SHADOW, Channel), Word);
}

VOID
UpdateCwlOdtTimings (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel,
  IN UINT32               Offset
  )
{
  CHANNEL_OUTPUT_RECORD  *Record = &Context->Outputs.Channels[Channel];
  TIMING_PROFILE_RECORD  T;
  UINT32                 Word;
  UINT32                 Rate;
  UINT32                 Setting = Context->Inputs.Config.OneNModeSetting;
  UINT32                 Rank;
  UINT32                 PowerDown;

  CopyMem (&T, ActiveTiming (Context, Channel), sizeof (T));
  Rate = T.CommandRate;
  Word = McRead32 (Context, ChannelOffset (MC_TIMING_COMMAND, Channel));
  // Command rate 1 with a setting stores 3 in bits 2 and 3 and the setting, at most 7, in bits 4
  // to 6. Without a setting those two bits are cleared and bits 4 to 6 stay as they were. Rate 2
  // is stored as 1.
  if ((Rate == 1) && (Setting != 0)) {
    Word = (Word & ~0x7Cu) | (3u << 2) | (MIN (Setting, 7u) << 4);
  } else if (Rate == 1) {
    Word &= ~0x0Cu;
  } else {
    Word = (Word & ~0x0Cu) | (((Rate - 1) & 3) << 2);
  }
  McWrite32 (Context, ChannelOffset (MC_TIMING_COMMAND, Channel), Word);

  PowerDown = IsLpddr3 (Context) ? CeilDiv (7500000, T.ClockPeriod) : GetTimingClass (Context->Outputs.DdrType,
                                                                                       Context->Outputs.DataRate, Rate);
  Word = McRead32 (Context, ChannelOffset (MC_TIMING_CKE, Channel));
  // Replaces only the power-down field and keeps the rest of what ProgramCkeTimings wrote. On DDR3
  // at 1600 MT/s, command rate 1 lowers it from 7 to 5.
  Word = (Word & ~0xF0u) | (Clamp ((INT32)PowerDown, 5, 15) << 4);
  McWrite32 (Context, ChannelOffset (MC_TIMING_CKE, Channel), Word);

  for (Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (Record->RankPresentMask & (1u << Rank)) {
      // An offset of 4 would leave the latency unchanged; 2 turns 50 into 48 and 0 turns it into
      // 46. The stored value itself is changed, so a repeated call subtracts again.
      Record->RoundTripLatency[Rank] = (UINT8)Clamp ((INT32)Record->RoundTripLatency[Rank] + (INT32)Offset - 4, 0, 255);
    }
  }
  WriteRoundTripLatency (Context, Channel);
}

UINT32
LateTimingUpdateStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT32  Channel;

  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (&Context->Outputs, (UINT8)Channel)) {
      // Command rate 2 lowers the round trip by 2 clocks, any other rate by 4.
      UpdateCwlOdtTimings (Context, Channel, (ActiveTiming (Context, Channel)->CommandRate == 2) ? 2 : 0);
    }
  }
  return 0;
}
