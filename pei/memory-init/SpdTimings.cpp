/** @file  Timing calculation from the SPD: the frequency table and its look-ups, the frequency
           ceiling from the host bridge's capabilities, and the twenty-four calculators that turn
           the SPD times of every used DIMM into clock counts for the four timing profiles, agreed
           as the worst case over the DIMMs. **/
#include "MemoryTimings.h"

// Rates every 100 MT/s up to 6300 and every 133.33 MT/s step up to 8400; tCK = 2 x 10^9 / the
// exact rate, rounded (2133 keeps the JEDEC 0.938 ns).
CONST MEMORY_FREQUENCY_ENTRY  mMemoryFrequencies[MEMORY_FREQUENCY_COUNT] = {
  { 0xFFFFFFFF, 0x7FFFFFFF, 0 },
  { 2500000,  800, 0x3 },
  { 2222222,  900, 0x8 },
  { 2142857,  933, 0x4 },
  { 2000000, 1000, 0x2 },
  { 1875000, 1067, 0x1 },
  { 1818182, 1100, 0x8 },
  { 1666667, 1200, 0x6 },
  { 1538462, 1300, 0x8 },
  { 1500000, 1333, 0x1 },
  { 1428571, 1400, 0x2 },
  { 1363636, 1467, 0x4 },
  { 1333333, 1500, 0x8 },
  { 1250000, 1600, 0x3 },
  { 1176471, 1700, 0x8 },
  { 1153846, 1733, 0x4 },
  { 1111111, 1800, 0x2 },
  { 1071429, 1867, 0x1 },
  { 1052632, 1900, 0x8 },
  { 1000000, 2000, 0x6 },
  {  952381, 2100, 0x8 },
  {  938000, 2133, 0x1 },
  {  909091, 2200, 0x2 },
  {  882353, 2267, 0x4 },
  {  869565, 2300, 0x8 },
  {  833333, 2400, 0x3 },
  {  800000, 2500, 0x8 },
  {  789474, 2533, 0x4 },
  {  769231, 2600, 0x2 },
  {  750000, 2667, 0x1 },
  {  740741, 2700, 0x8 },
  {  714286, 2800, 0x6 },
  {  689655, 2900, 0x8 },
  {  681818, 2933, 0x1 },
  {  666667, 3000, 0x2 },
  {  652174, 3067, 0x4 },
  {  645161, 3100, 0x8 },
  {  625000, 3200, 0x3 },
  {  606061, 3300, 0x8 },
  {  600000, 3333, 0x4 },
  {  588235, 3400, 0x2 },
  {  576923, 3467, 0x1 },
  {  571429, 3500, 0x8 },
  {  555556, 3600, 0x6 },
  {  540541, 3700, 0x8 },
  {  535714, 3733, 0x1 },
  {  526316, 3800, 0x2 },
  {  517241, 3867, 0x4 },
  {  512821, 3900, 0x8 },
  {  500000, 4000, 0x3 },
  {  487805, 4100, 0x8 },
  {  483871, 4133, 0x4 },
  {  476190, 4200, 0x2 },
  {  468750, 4267, 0x1 },
  {  465116, 4300, 0x8 },
  {  454545, 4400, 0x6 },
  {  444444, 4500, 0x8 },
  {  441176, 4533, 0x1 },
  {  434783, 4600, 0x2 },
  {  428571, 4667, 0x4 },
  {  425532, 4700, 0x8 },
  {  416667, 4800, 0x3 },
  {  408163, 4900, 0x8 },
  {  405405, 4933, 0x4 },
  {  400000, 5000, 0x2 },
  {  394737, 5067, 0x1 },
  {  392157, 5100, 0x8 },
  {  384615, 5200, 0x6 },
  {  377358, 5300, 0x8 },
  {  375000, 5333, 0x1 },
  {  370370, 5400, 0x2 },
  {  365854, 5467, 0x4 },
  {  363636, 5500, 0x8 },
  {  357143, 5600, 0x3 },
  {  350877, 5700, 0x8 },
  {  348837, 5733, 0x4 },
  {  344828, 5800, 0x2 },
  {  340909, 5867, 0x1 },
  {  338983, 5900, 0x8 },
  {  333333, 6000, 0x6 },
  {  327869, 6100, 0x8 },
  {  326087, 6133, 0x1 },
  {  322581, 6200, 0x2 },
  {  319149, 6267, 0x4 },
  {  317460, 6300, 0x8 },
  {  312500, 6400, 0x1 },
  {  306122, 6533, 0x4 },
  {  300000, 6667, 0x1 },
  {  294118, 6800, 0x4 },
  {  288462, 6933, 0x1 },
  {  283019, 7067, 0x4 },
  {  277778, 7200, 0x1 },
  {  272727, 7333, 0x4 },
  {  267857, 7467, 0x1 },
  {  263158, 7600, 0x4 },
  {  258621, 7733, 0x1 },
  {  254237, 7867, 0x4 },
  {  250000, 8000, 0x1 },
  {  245902, 8133, 0x4 },
  {  241935, 8267, 0x1 },
  {  238095, 8400, 0x4 },
  { 0, 0, 0 },
};

// Custom-count word of each calculator's timing (profile 1).
#define SPD_NO_FINE  0xFFFF

//
// One used DIMM seen for one profile.
//
typedef struct {
  MEMORY_INIT_CONTEXT  *Context;
  CONST UINT8          *Spd;
  DIMM_OUTPUT_RECORD   *Dimm;
  DIMM_INPUT_RECORD    *Input;
  // 0 is the standard profile, 1 takes the custom counts where they are set, 2 and 3 are the two
  // XMP profiles.
  UINT8                Profile;
  INT32                Xmp;        // 0 or 1 for the XMP profiles, -1 for the standard source
  // Mtb, Ftb and Tck are all in femtoseconds, so products with SPD bytes need no further scaling.
  UINT32               Mtb;
  UINT32               Ftb;
  // The period the DIMM record holds when MakeView runs: not valid before GetSpdClockPeriod has
  // stored it, and possibly slower after GetSpdCasLatency.
  UINT32               Tck;
} SPD_VIEW;

// Gives one DIMM's value for one profile. AgreeTiming calls it only for a used DIMM that has the
// profile and no custom count, so a source need not test for either.
typedef UINT32 (*SPD_SOURCE) (SPD_VIEW *View);

STATIC BOOLEAN IsDdr4 (CONST SPD_VIEW *V) { return (BOOLEAN)(V->Spd[2] == SPD_TYPE_DDR4); }
STATIC BOOLEAN IsDdr3 (CONST SPD_VIEW *V) { return (BOOLEAN)(V->Spd[2] == SPD_TYPE_DDR3); }
// Tests the detected DRAM type, while the three helpers around it test the SPD's own type byte.
// The two can differ: an LPDDR3 DIMM may carry a DDR3-style SPD, so the sources ask IsLp for
// electrical rules and the layout helpers for byte offsets.
STATIC BOOLEAN IsLp (CONST SPD_VIEW *V) { return (BOOLEAN)(V->Dimm->DdrType == MEM_LPDDR3); }
STATIC BOOLEAN IsLp4Layout (CONST SPD_VIEW *V) { return (BOOLEAN)(V->Spd[2] == SPD_TYPE_LPDDR3); }
// Any Xmp other than 0 selects the second argument, including -1 for the standard source, so call
// this only where Xmp is known to be 0 or 1.
STATIC UINT32  Pick (CONST SPD_VIEW *V, UINT32 Profile1, UINT32 Profile2) { return (V->Xmp == 0) ? Profile1 : Profile2; }

// Caps a time at 0x7FFFFFFF fs, about 2.147 us. That leaves room to add a clock period in 32 bits,
// but it is too short for a refresh interval, which TrefiSource therefore works out in 64 bits.
STATIC UINT32
Saturate (
  IN UINT64  Value
  )
{
  return (Value > 0x7FFFFFFF) ? 0x7FFFFFFF : (UINT32)Value;
}

// Rounds a time up to whole clocks with a guard band of 1 % of a clock, so that the rounding in
// the table periods does not cost an extra clock. Example: 15 ns at 833333 fs is 18.000007 clocks;
// (15000000 + 833332 - 8333) / 833333 gives 18, where a plain round-up would give 19.
UINT32
TimeToClocks (
  IN UINT32  TimeFs,
  IN UINT32  ClockPeriod
  )
{
  UINT64  Sum;

  // A period of 0 marks a profile for which no table row was found; its counts become 0 instead of
  // a division by zero.
  if (ClockPeriod == 0) {
    return 0;
  }
  Sum = (UINT64)TimeFs + ClockPeriod - 1;
  if (Sum < ClockPeriod / 100) {
    return 0;
  }
  Sum -= ClockPeriod / 100;
  // Both stay below 2^32 here: TimeFs is saturated, table periods are below 3 ns.
  return (UINT32)(Saturate (Sum) / ClockPeriod);
}

STATIC UINT32
Clamp16 (
  IN UINT32  Value
  )
{
  return (Value > 0xFFFF) ? 0xFFFF : Value;
}

// MTB x medium + FTB x the signed fine byte, in fs (0 when the fine part takes it below zero).
STATIC UINT32
SpdTime (
  IN CONST SPD_VIEW  *V,
  IN UINT32          Medium,
  IN UINT32          Fine
  )
{
  // Signed 64-bit, because the fine part may be negative and may outweigh a small medium part.
  INT64  Time = (INT64)V->Mtb * Medium;

  if (Fine != SPD_NO_FINE) {
    // The cast to INT8 makes the correction signed. Example: medium 8 with fine byte 0xC2 (-62) at
    // 125000 and 1000 fs gives 1000000 - 62000 = 938000 fs.
    Time += (INT64)V->Ftb * (INT8)V->Spd[Fine];
  }
  return (Time < 0) ? 0 : Saturate ((UINT64)Time);
}

// Medium and Fine are both byte offsets into the SPD here, whereas SpdTime takes the medium count
// itself and only Fine as an offset.
STATIC UINT32
SpdClocks (
  IN CONST SPD_VIEW  *V,
  IN UINT32          Medium,
  IN UINT32          Fine
  )
{
  return TimeToClocks (SpdTime (V, V->Spd[Medium], Fine), V->Tck);
}

// A 12-bit MTB count: the upper nibble in bits 0-3 (or 4-7) of one byte, the low byte in another.
STATIC UINT32
Spd12 (
  IN CONST SPD_VIEW  *V,
  IN UINT32          NibbleByte,
  IN UINT32          Shift,
  IN UINT32          LowByte
  )
{
  // Example: nibble byte 0x11 and low byte 0x18 give 0x118 = 280, which is 35 ns at an MTB of
  // 125000 fs. tRAS uses shift 0 and tRC shift 4 on the same nibble byte.
  return (((V->Spd[NibbleByte] >> Shift) & 0x0F) << 8) | V->Spd[LowByte];
}

STATIC UINT32
Spd16 (
  IN CONST SPD_VIEW  *V,
  IN UINT32          Offset
  )
{
  // The SPD stores 16-bit counts with the low byte first.
  return V->Spd[Offset] | ((UINT32)V->Spd[Offset + 1] << 8);
}

// Reads a field by its byte offset, so that one routine serves every timing named through FIELD.
// It fits only the 16-bit count fields; ClockPeriod is always accessed by name.
STATIC UINT16
ReadTiming (
  IN CONST TIMING_PROFILE_RECORD  *Record,
  IN UINT32                       Offset
  )
{
  UINT16  Value;
  CopyMem (&Value, (CONST UINT8 *)Record + Offset, sizeof (Value));
  return Value;
}

STATIC VOID
WriteTiming (
  IN OUT TIMING_PROFILE_RECORD  *Record,
  IN     UINT32                 Offset,
  IN     UINT32                 Value
  )
{
  // Clamping before the cast keeps an oversized count at the maximum: 70000 is stored as 65535,
  // not as 4464.
  UINT16  Word = (UINT16)Clamp16 (Value);
  CopyMem ((UINT8 *)Record + Offset, &Word, sizeof (Word));
}

STATIC UINT16
CustomCount (
  IN CONST DIMM_INPUT_RECORD  *Input,
  IN UINT32                   Index
  )
{
  UINT16  Value = 0;

  // CUSTOM_NONE marks a timing that has no override word. It yields 0, the same value as an
  // override left unset, and callers then fall back to the SPD.
  if (Index != CUSTOM_NONE) {
    CopyMem (&Value, &Input->TimingOverrides[Index], sizeof (Value));
  }
  return Value;
}

// Fills the view in every case; the return value tells whether the slot holds a used DIMM (status
// 2). Callers must skip the slot on FALSE. The time bases come from GetSpdTimeBases, so that
// calculator has to run before any source reads a time.
STATIC BOOLEAN
MakeView (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT32               Channel,
  IN  UINT32               Slot,
  IN  UINT8                Profile,
  OUT SPD_VIEW             *View
  )
{
  CHANNEL_OUTPUT_RECORD  *Record = &Context->Outputs.Channels[Channel];

  View->Context = Context;
  View->Dimm    = &Record->Dimms[Slot];
  View->Input   = &Context->Inputs.ChannelInputs[Channel].Dimms[Slot];
  View->Spd     = View->Input->Spd;
  View->Profile = Profile;
  // Profile 2 becomes 0 and profile 3 becomes 1, which lets the sources use Xmp directly as an
  // index into per-profile offset tables.
  View->Xmp     = (Profile >= 2) ? (INT32)(Profile - 2) : -1;
  View->Mtb     = Record->TimeBase[Slot][Profile].Mtb;
  View->Ftb     = Record->TimeBase[Slot][Profile].Ftb;
  View->Tck     = View->Dimm->Timing[Profile].ClockPeriod;
  return (BOOLEAN)(View->Dimm->Status == 2);
}

STATIC UINT8
ActiveProfile (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  return Context->Inputs.Config.TimingProfile;
}

STATIC VOID
ClearXmpBit (
  IN OUT MEMORY_INIT_CONTEXT  *Context,
  IN     UINT8                Profile
  )
{
  // Profile 2 is bit 0 and profile 3 is bit 1. Profile must be at least 2, since a lower one would
  // give a negative shift.
  Context->Outputs.XmpProfileMask &= (UINT8)~(1u << (Profile - 2));
}

// The XMP profiles hold only where every DIMM gives the same value.
STATIC VOID
AgreeXmp (
  IN OUT MEMORY_INIT_CONTEXT  *Context,
  IN     UINT8                Profile,
  IN OUT BOOLEAN              *Seen,
  IN OUT UINT32               *First,
  IN     UINT32               Value
  )
{
  // Profiles 0 and 1 are not compared; for them only Seen is updated. The caller resets Seen for
  // each profile, which also makes an old First harmless.
  if (Profile >= 2) {
    if (!*Seen) {
      *First = Value;
    } else if (Value != *First) {
      // A DIMM without the profile reports 0, so a mix of DIMMs with and without it normally ends
      // here too, and the profile is dropped for the whole system.
      ClearXmpBit (Context, Profile);
    }
  }
  *Seen = TRUE;
}

// Field Offset of profile Profile in every DIMM record and both channel records.
STATIC VOID
StoreEverywhere (
  IN OUT MEMORY_INIT_CONTEXT  *Context,
  IN     UINT8                Profile,
  IN     UINT32               Offset,
  IN     UINT32               Value
  )
{
  UINT32  Channel;
  UINT32  Slot;

  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    WriteTiming (&Context->Outputs.Channels[Channel].Timing[Profile], Offset, Value);
    for (Slot = 0; Slot < MEM_SLOTS; Slot++) {
      // Empty slots are written as well. Later sources depend on the DIMM copy: CwlSource reads
      // the CAS latency from it and TrpSource the tRCD count.
      WriteTiming (&Context->Outputs.Channels[Channel].Dimms[Slot].Timing[Profile], Offset, Value);
    }
  }
}

// Offset value for a timing that is compared between the DIMMs but has no field to go to;
// GetSpdTrc uses it.
#define STORE_NOTHING  0xFFFFFFFF

/**
  The common shape: per available profile the worst value over the used DIMMs (custom counts for
  profile 1 where set, 0 for a DIMM without that XMP profile), the XMP profiles checked for
  agreement between the DIMMs, then the result stored in every record.
**/
STATIC VOID
AgreeTiming (
  IN OUT MEMORY_INIT_CONTEXT  *Context,
  IN     UINT32               Offset,
  IN     UINT32               Custom,
  IN     SPD_SOURCE           Source,
  IN     BOOLEAN              Agree
  )
{
  SPD_VIEW  View;
  UINT8     Profile;
  UINT32    Channel;
  UINT32    Slot;
  UINT32    Value;
  UINT32    Max;
  UINT32    First;
  BOOLEAN   Seen;

  for (Profile = 0; Profile < MEM_PROFILES; Profile++) {
    if (!IsProfileAvailable (Context, Profile)) {
      continue;
    }
    // Max starts at 0, so with no used DIMM a count of 0 is stored. With DIMMs needing 16 and 18
    // clocks, profile 0 stores 18, while the same difference in an XMP profile clears that
    // profile's bit.
    Max   = 0;
    Seen  = FALSE;
    First = 0;
    for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      for (Slot = 0; Slot < MEM_SLOTS; Slot++) {
        if (!MakeView (Context, Channel, Slot, Profile, &View)) {
          continue;
        }
        // The order of the tests matters: a missing XMP profile must be caught before Source runs,
        // because its SPD bytes mean nothing, and a custom count must win over the SPD without
        // Source being called.
        if ((Profile >= 2) && !IsDimmProfileAvailable (View.Dimm, Profile)) {
          Value = 0;
        } else if ((Profile == 1) && (CustomCount (View.Input, Custom) != 0)) {
          Value = CustomCount (View.Input, Custom);
        } else {
            Value = Source (&View);
        }
        if (Agree) {
          AgreeXmp (Context, Profile, &Seen, &First, Value);
        }
        Max = MAX (Max, Value);
      }
    }
    // Availability is asked again because the comparison in the loop above may have cleared this
    // profile's bit in the meantime.
    if ((Offset != STORE_NOTHING) && IsProfileAvailable (Context, Profile)) {
      StoreEverywhere (Context, Profile, Offset, Max);
    }
  }
}

#define FIELD(Name)  ((UINT32)OFFSET_OF (TIMING_PROFILE_RECORD, Name))

//
// 0: time bases.
//
BOOLEAN
GetSpdTimeBases (
  MEMORY_INIT_CONTEXT  *Context
  )
{
  CHANNEL_OUTPUT_RECORD  *Record;
  DIMM_OUTPUT_RECORD     *Dimm;
  CONST UINT8            *Spd;
  TIME_BASE              *Base;
  UINT32                 Channel;
  UINT32                 Slot;
  UINT8                  Profile;
  UINT32                 Offset;

  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    Record = &Context->Outputs.Channels[Channel];
    for (Slot = 0; Slot < MEM_SLOTS; Slot++) {
      Dimm = &Record->Dimms[Slot];
      Spd  = Context->Inputs.ChannelInputs[Channel].Dimms[Slot].Spd;
      if (Dimm->Status != 2) {
        continue;
      }
      for (Profile = 0; Profile < MEM_PROFILES; Profile++) {
        if (!IsProfileAvailable (Context, Profile)) {
          continue;
        }
        Base = &Record->TimeBase[Slot][Profile];
        // Zero time bases turn every SPD time of this profile into 0, so stray bytes cannot
        // produce a count.
        if ((Profile >= 2) && !IsDimmProfileAvailable (Dimm, Profile)) {
          Base->Mtb = 0;
          Base->Ftb = 0;
        } else if ((Profile >= 2) && (Dimm->DdrType == MEM_DDR3)) {
          Offset    = (Profile == 2) ? 180 : 182;
          // Dividend and divisor bytes give a fraction of a nanosecond, scaled to fs: 1 and 8
          // become 125000. A divisor of 0 gives a time base of 0 rather than a fault.
          Base->Mtb = (Spd[Offset + 1] != 0) ? (UINT32)Spd[Offset] * 1000000 / Spd[Offset + 1] : 0;
          // The fine base is a ratio of two nibbles in picoseconds, scaled to fs: 0x11 gives 1000
          // and 0x52 gives 2500.
          Base->Ftb = ((Spd[184] & 0x0F) != 0) ? (UINT32)(Spd[184] >> 4) * 1000 / (Spd[184] & 0x0F) : 0;
          // With this revision the fine bytes are ignored: an Ftb of 0 cancels every correction
          // that SpdTime would add.
          if (Dimm->XmpRevision == 0x12) {
            Base->Ftb = 0;
          }
        } else if (IsDdr3Layout (Spd)) {
          Base->Mtb = (Spd[11] != 0) ? (UINT32)Spd[10] * 1000000 / Spd[11] : 0;
          Base->Ftb = ((Spd[9] & 0x0F) != 0) ? (UINT32)(Spd[9] >> 4) * 1000 / (Spd[9] & 0x0F) : 0;
        } else {
          // Only the code 0 is understood for either base; any other code gives 0, and with it
          // times of 0.
          Base->Mtb = ((Spd[17] & 0x0C) == 0) ? 125000 : 0;
          Base->Ftb = ((Spd[17] & 0x03) == 0) ? 1000 : 0;
        }
      }
    }
  }
  return TRUE;
}

//
// Frequency look-ups.
//
STATIC UINT32
RoundPs (
  IN UINT32  Fs
  )
{
  // Periods are compared in whole picoseconds because SPD values are coarser than the table.
  // Example: an SPD clock of 682000 fs is slightly slower than the 2933 row's 681818; both round
  // to 682 and match, while a comparison in fs would fall back to 2900.
  return (UINT32)(Fs + 500) / 1000;    // 32-bit on purpose: the sentinel wraps to 0
}

UINT32
DataRateToClockPeriod (
  IN UINT32  DataRate
  )
{
  UINT32  Index;

  for (Index = 1; Index <= MEMORY_FREQUENCY_LAST; Index++) {
    if (mMemoryFrequencies[Index].DataRate == DataRate) {
      return mMemoryFrequencies[Index].ClockPeriodFs;
    }
  }
  // A rate that is not in the table gets the period of the slowest row, 800 MT/s. As a frequency
  // limit this errs on the slow side.
  return 2500000;
}

/**
  The fastest table rate whose clock is not faster than ClockPeriod and that the reference can
  reach, with an integer ratio or (reported through DoubledRatio) a doubled one.

  @return the rate in MT/s; 0 for a clock slower than the slowest row, with index 0 and period 0.
**/
UINT32
ClockPeriodToSupportedRate (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT32               RefClockSelect,
  IN  UINT32               ClockPeriod,
  OUT UINT32               *Index OPTIONAL,
  OUT UINT32               *RowClockPeriod OPTIONAL,
  OUT UINT8                *DoubledRatio OPTIONAL
  )
{
  UINT32  Wanted  = RoundPs (ClockPeriod);
  UINT32  Row;
  UINT32  Rate    = 0;
  // Starts from the stored setting, so a row reached with an integer ratio passes that setting on
  // unchanged.
  UINT8   Doubled = Context->Outputs.DoubledRatio;
  UINT8   Flags;

  for (Row = 0; Row <= MEMORY_FREQUENCY_LAST; Row++) {
    // Finds the neighbouring rows that enclose the wanted period. The zero row at the end of the
    // table lets a clock faster than 8400 MT/s settle on the last rate, and a wanted period of 0
    // matches no row at all.
    if ((RoundPs (mMemoryFrequencies[Row].ClockPeriodFs) >= Wanted) &&
        (RoundPs (mMemoryFrequencies[Row + 1].ClockPeriodFs) < Wanted)) {
      break;
    }
  }
  if ((Row > MEMORY_FREQUENCY_LAST) || (Row == 0)) {
    Row = 0;
  } else {
    Rate = mMemoryFrequencies[Row].DataRate;
    // Walks towards slower rows until the reference reaches one. Flag bits 0 and 1 mean an integer
    // ratio on reference 0 or 1, bits 2 and 3 a doubled ratio. Example: 2900 has flags 0x8, so
    // reference 1 takes it doubled, while reference 0 moves down to 2800 (0x6) and takes that
    // doubled.
    while (Row > 0) {
      Flags = mMemoryFrequencies[Row].Flags;
      if (Flags & (1u << RefClockSelect)) {
        break;
      }
      if (Flags & (1u << (2 + RefClockSelect))) {
        Doubled = 1;
        break;
      }
      Row--;
      Rate = (Row > 0) ? mMemoryFrequencies[Row].DataRate : 0;
    }
  }
  if (Index != NULL) {
    *Index = Row;
  }
  if (RowClockPeriod != NULL) {
    *RowClockPeriod = (Row > 0) ? mMemoryFrequencies[Row].ClockPeriodFs : 0;
  }
  if (DoubledRatio != NULL) {
    *DoubledRatio = Doubled;
  }
  return Rate;
}

//
// Frequency ceiling.
//
STATIC BOOLEAN
HasMixedPartNumbers (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT32       Channel;
  UINT32       Index;
  CONST UINT8  *A;
  CONST UINT8  *B;
  DIMM_OUTPUT_RECORD *D;

  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    D = Context->Outputs.Channels[Channel].Dimms;
    // Part numbers are compared only inside a channel, and only when both slots hold used DDR4
    // DIMMs of module type 2. Different parts in different channels do not count as mixed.
    if ((D[0].Status != 2) || (D[1].Status != 2) || (D[0].DdrType != MEM_DDR4) || (D[1].DdrType != MEM_DDR4) ||
        (D[0].ModuleType != 2) || (D[1].ModuleType != 2)) {
      continue;
    }
    A = Context->Inputs.ChannelInputs[Channel].Dimms[0].Spd + 329;
    B = Context->Inputs.ChannelInputs[Channel].Dimms[1].Spd + 329;
    // Compares up to 20 characters and stops at the first zero byte of slot 0's string.
    for (Index = 0; (Index < 20) && (A[Index] != 0); Index++) {
      if (A[Index] != B[Index]) {
        return TRUE;
      }
    }
  }
  return FALSE;
}

// Works out the highest data rate and the reference clock that goes with it, and leaves the
// matching shortest period in MinClockPeriod. GetSpdClockPeriod uses that period as its floor, so
// this has to run first. The return value is always 0; the results are in Outputs.
UINT32
GetMaxMemoryFrequency (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs   = &Context->Outputs;
  MEMORY_INIT_INPUTS   *Inputs    = &Context->Inputs;
  UINT32               CapidA     = PciExpressRead32 (Context, 0, 0, 0, 0xE4);
  UINT32               CapidB     = PciExpressRead32 (Context, 0, 0, 0, 0xE8);
  UINT32               CapidC     = PciExpressRead32 (Context, 0, 0, 0, 0xEC);
  UINT32               Code133;
  UINT32               Code100    = (CapidB >> 21) & 7;
  BOOLEAN              Unlocked   = (BOOLEAN)((CapidA & BIT3) != 0);
  BOOLEAN              Wide       = FALSE;
  BOOLEAN              TwoPerChannel;
  UINT32               Ratio100;
  UINT32               Ratio133;
  UINT32               Rate100;
  UINT32               Rate133;
  UINT32               Limit;
  UINT32               LimitRef;
  UINT32               Channel;

  // The limit code for the 133 MHz reference sits in a different capability field for each DRAM
  // type; code 0 means no limit below the top ratio.
  Code133 = (Outputs->DdrType == MEM_DDR4) ? ((CapidC >> 17) & 7) :
            (Outputs->DdrType == MEM_LPDDR3) ? ((CapidC >> 14) & 7) : ((CapidB >> 4) & 7);
  // On these steppings the capability bit alone only widens the range to 8400. To count as
  // unlocked in the limits below, option bit 1 is needed as well.
  if ((Inputs->CpuFamily == 0x906E0) && (Inputs->SteppingCode >= 10)) {
    Outputs->ExtendedRatioAllowed = Unlocked ? 1 : 0;
    Wide     = Unlocked;
    Unlocked = (BOOLEAN)(Unlocked && ((Inputs->Options & BIT1) != 0));
  }
  Outputs->RefClockSelect = Inputs->Config.RefClockSetting;
  Outputs->MaxDataRate    = Inputs->ExtraConfigWord;
  // Both 0 and values from 0x7FFFFFFF up mean that no limit was configured, so the top rate of the
  // range is used.
  if ((Outputs->MaxDataRate == 0) || (Outputs->MaxDataRate >= 0x7FFFFFFF)) {
    Outputs->MaxDataRate = Wide ? 8400 : 4133;
  }
  if (Code100 == 0) {
    Outputs->RefClockSelect = 0;
  }
  // Tests the capability bit itself, not Unlocked, which may have been cleared above. Code 0 then
  // lifts the 133 MHz limit, and code 7 selects the highest 100 MHz ratio, provided that reference
  // exists at all.
  if (CapidA & BIT3) {
    Code133 = 0;
    if (Code100 != 0) {
      Code100                     = 7;
      Outputs->RefClock100Allowed = 1;
    }
  }
  Ratio100 = Code100 + 6;
  // Codes 0 and 1 both give ratio 10, and higher codes lower it down to 4 for code 7. The 100 MHz
  // codes run the other way: code 7 gives 7 + 6 = 13.
  Ratio133 = (Code133 == 0) ? 10 : 11 - Code133;

  Outputs->MixedPartNumbers = HasMixedPartNumbers (Context) ? 1 : 0;
  if (Inputs->CpuFamily == 0x906E0) {
    if (Inputs->SteppingCode < 10) {
      TwoPerChannel = FALSE;
      for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        TwoPerChannel |= (BOOLEAN)(Outputs->Channels[Channel].DimmCount == 2);
      }
      // With two DIMMs in some channel the ratio drops by one step, but only if it comes from code
      // 1; the unlimited code 0 is left alone.
      if ((Ratio133 == 10) && (Code133 != 0) && TwoPerChannel) {
        Ratio133 = 9;
      }
    } else if ((Ratio133 == 10) && (Inputs->Config.TrainingOptions & BIT12) && !Unlocked && Outputs->MixedPartNumbers) {
      Ratio133 = 9;
    }
  }

  // Without a 100 MHz code the rate is 0, so it can never win against Rate133 below.
  Rate100 = (Code100 == 0) ? 0 : RatioToDataRate (Context, (UINT8)Ratio100, 1, 100000000);
  Rate133 = RatioToDataRate (Context, (UINT8)Ratio133, 0, 100000000);
  // The standard profile is always limited on the 133 MHz reference, whatever reference is
  // configured.
  if (ActiveProfile (Context) == 0) {
    Limit    = Unlocked ? (Wide ? 8400 : 4133) : Rate133;
    LimitRef = 0;
  } else if (Unlocked) {
    // The limits are the ends of the rate series: steps of 100 MT/s stop at 6300 in the table, so
    // the 100 MHz reference has a lower ceiling than the 133 MHz one.
    Limit    = (Outputs->RefClockSelect == 1) ? (Wide ? 6300 : 3100) : (Wide ? 8400 : 4133);
    LimitRef = Outputs->RefClockSelect;
  } else if (Rate100 > Rate133) {
    Limit    = Rate100;
    LimitRef = 1;
  } else {
    Limit    = Rate133;
    LimitRef = 0;
  }
  // The limit can only lower the configured rate. The reference changes together with it, because
  // the limit was worked out for that reference; a configured rate at or below the limit keeps its
  // own.
  if (Limit < Outputs->MaxDataRate) {
    Outputs->MaxDataRate    = Limit;
    Outputs->RefClockSelect = LimitRef;
  }
  // The low point replaces every limit found above; when its rate is not set, 1333 is used for
  // DDR4 and 1067 otherwise.
  if ((Inputs->Config.TwoPointMode == 1) || IsTwoPointLowPass (Context)) {
    Outputs->MaxDataRate = Inputs->Config.LowPointRate;
    if (Outputs->MaxDataRate == 0) {
      Outputs->MaxDataRate = (Outputs->DdrType == MEM_DDR4) ? 1333 : 1067;
    }
  }
  Outputs->MinClockPeriod = DataRateToClockPeriod (Outputs->MaxDataRate);
  return 0;
}

//
// 1: the clock.
//
STATIC UINT32
RawClockPeriod (
  IN CONST SPD_VIEW  *V
  )
{
  // Returns the DIMM's shortest clock period in fs. It must not use V->Tck, because the record's
  // period is only set from this result.
  if (V->Xmp >= 0) {
    return IsDdr3 (V) ? SpdTime (V, V->Spd[Pick (V, 186, 221)], Pick (V, 211, 246))
                      : SpdTime (V, V->Spd[Pick (V, 396, 443)], Pick (V, 431, 478));
  }
  return IsDdr3Layout (V->Spd) ? SpdTime (V, V->Spd[12], 34) : SpdTime (V, V->Spd[18], 125);
}

// The row for an XMP profile: the 100 MHz reference wins when it reaches a faster row.
STATIC UINT32
XmpRow (
  IN OUT MEMORY_INIT_CONTEXT  *Context,
  IN     UINT8                Profile,
  IN     UINT32               ClockPeriod,
  OUT    UINT32               *Index,
  OUT    UINT32               *RowPeriod,
  OUT    UINT8                *Doubled
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT32               Rate     = ClockPeriodToSupportedRate (Context, Outputs->RefClockSelect, ClockPeriod, Index, RowPeriod, Doubled);
  UINT32               Index100;
  UINT32               Period100;
  UINT8                Doubled100;
  UINT32               Rate100;

  if ((Profile >= 2) && (Outputs->RefClockSelect == 0) && Outputs->RefClock100Allowed) {
    Rate100 = ClockPeriodToSupportedRate (Context, 1, ClockPeriod, &Index100, &Period100, &Doubled100);
    // A higher index is a faster row, so the 100 MHz reference is taken only when it really gains
    // speed; on a tie the configured one stays.
    if (Index100 > *Index) {
      *Index     = Index100;
      *RowPeriod = Period100;
      *Doubled   = Doubled100;
      Rate       = Rate100;
      // Only the active profile may switch the global reference. GetSpdCasLatency and its fallback
      // to slower rows then work with the new setting.
      if (Profile == ActiveProfile (Context)) {
        Outputs->RefClockSelect = 1;
      }
    }
  }
  return Rate;
}

BOOLEAN
GetSpdClockPeriod (
  MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  SPD_VIEW             View;
  UINT8                Profile;
  UINT32               Channel;
  UINT32               Slot;
  UINT32               Value;
  UINT32               Max;
  UINT32               First = 0;
  BOOLEAN              Seen;
  UINT32               Index;
  UINT32               RowPeriod;
  UINT8                Doubled;
  UINT8                Active = ActiveProfile (Context);

  for (Profile = 0; Profile < MEM_PROFILES; Profile++) {
    if (!IsProfileAvailable (Context, Profile)) {
      continue;
    }
    Max  = 0;
    Seen = FALSE;
    for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      for (Slot = 0; Slot < MEM_SLOTS; Slot++) {
        if (!MakeView (Context, Channel, Slot, Profile, &View)) {
          continue;
        }
        if ((Profile >= 2) && !IsDimmProfileAvailable (View.Dimm, Profile)) {
          Value = 0;
        } else if ((Profile == 1) && (Context->Inputs.Config.CustomRatio != 0)) {
          // A custom ratio replaces the SPD clock of each used DIMM for profile 1, but it is still
          // held to MinClockPeriod below.
          Value = RatioToClockPeriod (Context, Context->Inputs.Config.CustomRatio, Outputs->RefClockSelect,
                                      Context->Inputs.Config.RefClockHz);
        } else {
          Value = RawClockPeriod (&View);
          // Seen is still FALSE only for the first used DIMM, so its raw period is recorded,
          // before the limit is applied.
          if ((Profile >= 2) && !Seen) {
            Outputs->XmpClockPeriod[Profile - 2] = Value;
          }
        }
        // The frequency ceiling is a minimum period: at a limit of 2400 MT/s, a DIMM capable of
        // 750000 fs is held at 833333. An XMP profile that is not active keeps its own clock.
        if ((Profile <= 1) || (Profile == Active)) {
          Value = MAX (Value, Outputs->MinClockPeriod);
        }
        AgreeXmp (Context, Profile, &Seen, &First, Value);
        // The largest period is the slowest DIMM's clock, which all the others can follow.
        Max  = MAX (Max, Value);
      }
    }
    if (Profile == 0) {
      ClockPeriodToSupportedRate (Context, 0, Max, &Index, &RowPeriod, &Doubled);
    } else {
      XmpRow (Context, Profile, Max, &Index, &RowPeriod, &Doubled);
    }
    if ((Profile == Active) && (Profile != 1)) {
      Outputs->DoubledRatio = Doubled;
    }
    for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      Outputs->Channels[Channel].Timing[Profile].ClockPeriod = RowPeriod;
      for (Slot = 0; Slot < MEM_SLOTS; Slot++) {
        Outputs->Channels[Channel].Dimms[Slot].Timing[Profile].ClockPeriod = RowPeriod;
      }
    }
    if (Profile == Active) {
      Outputs->ClockPeriodFs = RowPeriod;
    }
  }
  return TRUE;
}

//
// 2: CAS latency.
//
typedef struct {
  // Minimum CAS access time in fs.
  UINT32  Taa;
  // Supported latencies as a bit mask; ClMaskBit defines which bit stands for which CL.
  UINT32  Mask;
  // The CL that bit 0 stands for outside the LPDDR3 layout, and the lower bound for a custom
  // count.
  UINT32  Lowest;
  // Highest CL the search in GetSpdCasLatency will try.
  UINT32  Highest;
  // Custom CL of profile 1, or 0 when none is set.
  UINT32  Custom;
} CL_SOURCE;

STATIC VOID
GetClSource (
  IN  CONST SPD_VIEW  *V,
  OUT CL_SOURCE       *S
  )
{
  CONST UINT8  *Spd = V->Spd;
  UINT32       Mask32;

  S->Custom = (V->Profile == 1) ? CustomCount (V->Input, CUSTOM_CL) : 0;
  if (V->Xmp >= 0 && IsDdr3 (V)) {
    S->Taa     = SpdTime (V, Spd[Pick (V, 187, 222)], Pick (V, 212, 247));
    // Fifteen valid bits starting at CL 4 make 18 the highest latency; the DDR4 masks below hold
    // eighteen bits starting at CL 7, hence 24.
    S->Mask    = Spd16 (V, Pick (V, 188, 223)) & 0x7FFF;
    S->Lowest  = 4;
    S->Highest = 18;
  } else if (V->Xmp >= 0) {
    CopyMem (&Mask32, Spd + Pick (V, 397, 444), sizeof (Mask32));
    S->Taa     = SpdTime (V, Spd[Pick (V, 401, 448)], Pick (V, 430, 477));
    S->Mask    = Mask32 & 0x3FFFF;
    S->Lowest  = 7;
    S->Highest = 24;
  } else if (IsDdr3Layout (Spd)) {
    S->Taa     = SpdTime (V, Spd[16], 35);
    S->Mask    = Spd16 (V, 14) & 0x7FFF;
    S->Lowest  = 4;
    S->Highest = 18;
  } else {
    CopyMem (&Mask32, Spd + 20, sizeof (Mask32));
    S->Taa     = SpdTime (V, Spd[24], 123);
    S->Mask    = Mask32 & (IsLp4Layout (V) ? 0x155DFF : 0x3FFFF);
    S->Lowest  = IsLp4Layout (V) ? 3 : 7;
    S->Highest = IsLp4Layout (V) ? 40 : 24;
  }
  // A custom CL drops this DIMM's mask from the agreement and is bounded only by the range of the
  // DRAM type.
  if (S->Custom != 0) {
    S->Mask    = 0xFFFFFFFF;
    S->Lowest  = IsDdr4 (V) ? 7 : 4;
    S->Highest = IsDdr4 (V) ? 24 : 18;
  }
  if (IsLp (V)) {
    S->Mask |= BIT4 | BIT6;   // CL 10 and 12
  }
}

// Clocks needed for tAA on one DIMM, or its bounded custom CL. The wider guard band matters for
// values just above a whole count: 13.77 ns at 1.25 ns is 11.016 clocks, which gives 11 at the
// SPD's own clock but 12 on the fallback path through TimeToClocks.
STATIC UINT32
ClFromTaa (
  IN CONST SPD_VIEW   *V,
  IN CONST CL_SOURCE  *S,
  IN UINT32           Tck,
  IN BOOLEAN          Fallback,
  IN BOOLEAN          CapCustom
  )
{
  UINT32  Cl;

  if (S->Custom != 0) {
    return MIN (MAX (S->Custom, S->Lowest), S->Highest);
  }
  if (Tck == 0) {
    return 0;
  }
  // 2.5 % guard band at the SPD's own clock, 1 % at a slower fallback clock.
  Cl = Fallback ? TimeToClocks (S->Taa, Tck) : (UINT32)((S->Taa + Tck - 1 - Tck * 25 / 1000) / Tck);
  if (IsDdr4 (V)) {
    if (Cl == 23) {
      Cl = 24;
    }
    // Only the active custom profile is capped at the highest CL. Otherwise a larger value stays
    // as it is, fails the search in GetSpdCasLatency and so forces a slower clock.
    if (CapCustom) {
      Cl = MIN (Cl, S->Highest);
    }
  }
  return Cl;
}

// Mask is passed separately because the caller tests the masks of all DIMMs combined, not the one
// in S.
STATIC BOOLEAN
ClMaskBit (
  IN CONST CL_SOURCE  *S,
  IN BOOLEAN          Lp4Layout,
  IN UINT32           Cl,
  IN UINT32           Mask
  )
{
  UINT32  Bit;

  // The LPDDR3 layout has gaps: CL 3 is bit 0, 6 is bit 1, 8 to 11 are bits 2 to 5, then 12 is bit
  // 6, 14 is bit 7, and so on up to 40 at bit 20.
  if (Lp4Layout) {
    if (Cl == 3) {
      Bit = 0;
    } else if (Cl == 6) {
      Bit = 1;
    } else if ((Cl >= 8) && (Cl <= 11)) {
      Bit = Cl - 6;
    } else if (Cl >= 12) {
      Bit = Cl / 2;
    } else {
      return FALSE;
    }
  } else {
    if (Cl < S->Lowest) {
      return FALSE;
    }
    Bit = Cl - S->Lowest;
  }
  // The range test comes first, as shifting a 32-bit value by 32 or more is undefined.
  return (BOOLEAN)((Bit < 32) && ((Mask >> Bit) & 1));
}

// Finds for each profile the lowest CL that every used DIMM supports, slowing the clock row by row
// when none fits. It therefore may replace the period stored by GetSpdClockPeriod. FALSE means
// that the active profile found no working pair; the other calculators always return TRUE.
BOOLEAN
GetSpdCasLatency (
  MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT8                Active   = ActiveProfile (Context);
  BOOLEAN              Found    = FALSE;
  SPD_VIEW             View;
  SPD_VIEW             Last;
  CL_SOURCE            Source;
  CL_SOURCE            LastSource;
  UINT8                Profile;
  UINT32               Channel;
  UINT32               Slot;
  UINT32               Cl;
  UINT32               Mask;
  UINT32               Tck;
  UINT32               Index;
  UINT32               RowPeriod;
  UINT8                Doubled;
  BOOLEAN              Seen;
  BOOLEAN              Accepted;
  BOOLEAN              AnyCustom;
  BOOLEAN              Reachable;
  UINT8                Flags;
  UINT32               First = 0;
  UINT32               Value;

  for (Profile = 0; Profile < MEM_PROFILES; Profile++) {
    if (!IsProfileAvailable (Context, Profile)) {
      continue;
    }
    ZeroMem (&Last, sizeof (Last));
    ZeroMem (&LastSource, sizeof (LastSource));
    Cl = 0;
    // All ones, so that the first DIMM's mask passes unchanged and each further DIMM can only
    // remove latencies.
    Mask = 0xFFFFFFFF;
    Tck  = 0;
    Seen = FALSE;
    AnyCustom = FALSE;
    for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      for (Slot = 0; Slot < MEM_SLOTS; Slot++) {
        if (!MakeView (Context, Channel, Slot, Profile, &View)) {
          continue;
        }
        Tck = View.Tck;
        if ((Profile >= 2) && !IsDimmProfileAvailable (View.Dimm, Profile)) {
          Value = 0;
          // The source is filled even without the profile, because the search below uses the last
          // DIMM's source for its CL ceiling; the mask and the CL stay unaffected.
          GetClSource (&View, &Source);
        } else {
          GetClSource (&View, &Source);
          Value = ClFromTaa (&View, &Source, Tck, FALSE, (BOOLEAN)((Active == 1) && (Profile == 1)));
          Mask &= Source.Mask;
        }
        AnyCustom |= (BOOLEAN)(Source.Custom != 0);
        if (Profile >= 2) {
          if (!Seen) {
            First = Value;
          } else if (Value != First) {
            ClearXmpBit (Context, Profile);
          }
        }
        Seen       = TRUE;
        Cl         = MAX (Cl, Value);
        Last       = View;
        LastSource = Source;
      }
    }
    if (!Seen) {
      continue;
    }
    // Supplies the table row of the current clock as the starting point for the fallback. Index 0
    // skips the search and leaves the profile without a result.
    XmpRow (Context, Profile, Tck, &Index, &RowPeriod, &Doubled);
    Accepted = FALSE;
    while (Index >= 1) {
      // Raises the CL until all DIMMs support it: if 15 is needed and the mask holds 14 and 16,
      // the result is 16. The total latency may not exceed 20 ns: at 938000 fs CL 21 passes with
      // 19.7 ns, while CL 22 would take 20.6 ns. With the custom profile active, both tests are
      // skipped.
      for ( ; Cl <= LastSource.Highest; Cl++) {
        if ((Active == 1) ||
            (((UINT64)Cl * Tck <= 20000000) && ClMaskBit (&LastSource, IsLp4Layout (&Last), Cl, Mask))) {
          Accepted = TRUE;
          break;
        }
      }
      if (Accepted) {
        break;
      }
      // A clock or CL chosen by the user is not replaced by a slower one; the profile fails
      // instead.
      if ((Active == 1) && (Profile == 1) && ((Context->Inputs.Config.CustomRatio != 0) || AnyCustom)) {
        break;
      }
      // The next slower row the reference reaches.
      Reachable = FALSE;
      while (!Reachable && (Index > 1)) {
        Index--;
        Flags     = mMemoryFrequencies[Index].Flags;
        // Rows that need a doubled ratio count only if doubling is already in use, because this
        // loop does not turn it on.
        Reachable = (BOOLEAN)((Flags & (1u << Outputs->RefClockSelect)) ||
                              (Outputs->DoubledRatio && (Flags & (1u << (2 + Outputs->RefClockSelect)))));
      }
      if (!Reachable) {
        break;
      }
      Tck = mMemoryFrequencies[Index].ClockPeriodFs;
      // Every used DIMM's CL at the new clock, the worst of them: one DIMM's tAA alone could
      // leave another DIMM short of its access time.
      Cl = 0;
      for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        for (Slot = 0; Slot < MEM_SLOTS; Slot++) {
          if (!MakeView (Context, Channel, Slot, Profile, &View)) {
            continue;
          }
          if ((Profile >= 2) && !IsDimmProfileAvailable (View.Dimm, Profile)) {
            continue;
          }
          GetClSource (&View, &Source);
          Cl = MAX (Cl, ClFromTaa (&View, &Source, Tck, TRUE, (BOOLEAN)((Active == 1) && (Profile == 1))));
        }
      }
    }
    // A profile without a valid pair keeps the clock stored earlier and gets no CAS latency here.
    if (!Accepted) {
      continue;
    }
    if (Profile == Active) {
      Outputs->ClockPeriodFs = Tck;
      Found                  = TRUE;
    }
    // The CL and the period are valid only as a pair, so both are written together; the
    // calculators that follow pick up the possibly slower clock through MakeView.
    for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      WriteTiming (&Outputs->Channels[Channel].Timing[Profile], FIELD (CasLatency), Cl);
      Outputs->Channels[Channel].Timing[Profile].ClockPeriod = Tck;
      for (Slot = 0; Slot < MEM_SLOTS; Slot++) {
        if (Outputs->Channels[Channel].Dimms[Slot].Status == 2) {
          WriteTiming (&Outputs->Channels[Channel].Dimms[Slot].Timing[Profile], FIELD (CasLatency), Cl);
          Outputs->Channels[Channel].Dimms[Slot].Timing[Profile].ClockPeriod = Tck;
        }
      }
    }
  }
  // Worked out again here because the fallback may have changed the active clock.
  Outputs->DataRate = ClockPeriodToSupportedRate (Context, Outputs->RefClockSelect, Outputs->ClockPeriodFs, NULL, NULL, NULL);
  return Found;
}

//
// 3: CAS write latency.
//
STATIC UINT32
CwlSource (
  IN SPD_VIEW  *V
  )
{
  // Step counts the bounds that the period exceeds, and a period equal to a bound still belongs to
  // the faster step. Example: 833333 exceeds only the first bound, giving step 1 and, for DDR4, 14
  // or 16 depending on the CL.
  STATIC CONST UINT32  Bounds[8] = { 769231, 833333, 938000, 1071429, 1250000, 1500000, 1875000, 2500000 };
  STATIC CONST UINT8   Ddr3[9]   = { 10, 10, 10, 9, 8, 7, 7, 5, 0 };
  UINT32               Tck       = V->Tck;
  // Needs the CAS latency of this profile already stored, so GetSpdCasLatency has to come first.
  UINT32               Cl        = ReadTiming (&V->Dimm->Timing[V->Profile], FIELD (CasLatency));
  UINT32               Step;

  if (IsLp (V)) {
    if (Tck <= 1071429) return 9;
    if (Tck <= 1500000) return 7;
    if (Tck <= 1666667) return 6;
    return 7;   // with CL 10, stored by the caller
  }
  if ((V->Xmp >= 0) && IsDdr3 (V)) {
    // DDR3 XMP profiles carry the write latency as a time of their own, so the speed table is not
    // used.
    return SpdClocks (V, Pick (V, 190, 225), SPD_NO_FINE);
  }
  for (Step = 0; (Step < 8) && (Tck > Bounds[Step]); Step++) {
  }
  if (!IsDdr4 (V)) {
    return Ddr3[Step];
  }
  switch (Step) {
    case 0:  return 18;
    case 1:  return (Cl < 16) ? 14 : 16;
    case 2:  return 14;
    case 3:  return 12;
    case 4:  return (Cl < 11) ? 9 : 11;
    case 5:  return 9;
    case 6:  return (V->Xmp >= 0) ? 0 : 9;
    default: return 0;
  }
}

BOOLEAN
GetCasWriteLatency (
  MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT32  Channel;
  UINT32  Slot;
  UINT8   Profile;
  UINT16  Cl;

  AgreeTiming (Context, FIELD (CasWriteLatency), CUSTOM_CWL, CwlSource, TRUE);
  // The slow-clock LPDDR3 CL of a DIMM record holds for the whole profile.
  for (Profile = 0; Profile < MEM_PROFILES; Profile++) {
    for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      for (Slot = 0; Slot < MEM_SLOTS; Slot++) {
        DIMM_OUTPUT_RECORD *Dimm = &Context->Outputs.Channels[Channel].Dimms[Slot];
        // Above 1666667 fs, that is slower than 1200 MT/s, CwlSource returns 7, which belongs with
        // CL 10. The CL found earlier is overwritten to keep the pair consistent.
        if ((Dimm->Status == 2) && (Dimm->DdrType == MEM_LPDDR3) && IsProfileAvailable (Context, Profile) &&
            (Dimm->Timing[Profile].ClockPeriod > 1666667)) {
          Cl = 10;
          StoreEverywhere (Context, Profile, FIELD (CasLatency), Cl);
        }
      }
    }
  }
  return TRUE;
}

//
// 4 to 23.
//
// A 12-bit MTB time (upper nibble in bits 0-3 of its first byte) by layout, or a fixed LPDDR3 time.
typedef struct {
  UINT32  LpFs;
  // Each pair holds the offset of the nibble byte, then that of the low byte; in the XMP tables
  // the first index is the view's Xmp.
  UINT16  Ddr3[2];
  UINT16  Ddr4[2];
  UINT16  Xmp3[2][2];
  UINT16  Xmp4[2][2];
} MTB12_SOURCE;

STATIC UINT32
Mtb12Clocks (
  IN CONST SPD_VIEW      *V,
  IN CONST MTB12_SOURCE  *S
  )
{
  CONST UINT16  *Pair;

  // The fixed time wins over the SPD for any LPDDR3 DIMM, whichever layout it carries. Example:
  // tRAS of 42 ns at 1.25 ns is 33.6 clocks, so 34.
  if (IsLp (V)) {
    return TimeToClocks (S->LpFs, V->Tck);
  }
  if (V->Xmp >= 0) {
    Pair = IsDdr3 (V) ? S->Xmp3[V->Xmp] : S->Xmp4[V->Xmp];
  } else {
    Pair = IsDdr3Layout (V->Spd) ? S->Ddr3 : S->Ddr4;
  }
  return TimeToClocks (SpdTime (V, Spd12 (V, Pair[0], 0, Pair[1]), SPD_NO_FINE), V->Tck);
}

STATIC UINT32 TrasSource (SPD_VIEW *V)
{
  STATIC CONST MTB12_SOURCE  Tras = { 42000000, { 21, 22 }, { 27, 28 }, { { 194, 195 }, { 229, 230 } }, { { 404, 405 }, { 451, 452 } } };
  return Mtb12Clocks (V, &Tras);
}

// The result goes into TrcdTrp, one field for tRCD and tRP together; GetSpdTrp later raises it if
// tRP is longer.
STATIC UINT32 TrcdSource (SPD_VIEW *V)
{
  if (V->Xmp >= 0) {
    return IsDdr3 (V) ? SpdClocks (V, Pick (V, 192, 227), Pick (V, 214, 249)) : SpdClocks (V, Pick (V, 402, 449), Pick (V, 429, 476));
  }
  if (IsDdr3Layout (V->Spd)) return SpdClocks (V, 18, 36);
  return IsLp4Layout (V) ? SpdClocks (V, 26, 122) : SpdClocks (V, 25, 122);
}

STATIC UINT32 TrcSource (SPD_VIEW *V)
{
  UINT32  Fine;

  if (V->Xmp < 0) {
    if (IsDdr3Layout (V->Spd)) return TimeToClocks (SpdTime (V, Spd12 (V, 21, 4, 23), 38), V->Tck);
    // This layout has no tRC here, so it is built from the per-bank precharge time plus the same
    // fixed 42 ns that TrasSource uses. The sum is taken in fs and rounded once, which avoids an
    // extra clock from rounding two parts.
    if (IsLp4Layout (V)) return TimeToClocks (SpdTime (V, V->Spd[28], 120) + 42000000, V->Tck);
    return TimeToClocks (SpdTime (V, Spd12 (V, 27, 4, 29), 120), V->Tck);
  }
  if (IsDdr3 (V)) {
    // The fine byte counts only for revision 0x13; with others the medium part stands alone.
    Fine = (V->Dimm->XmpRevision == 0x13) ? Pick (V, 215, 250) : SPD_NO_FINE;
    return TimeToClocks (SpdTime (V, Spd12 (V, Pick (V, 194, 229), 4, Pick (V, 196, 231)), Fine), V->Tck);
  }
  return TimeToClocks (SpdTime (V, Spd12 (V, Pick (V, 404, 451), 4, Pick (V, 406, 453)), Pick (V, 427, 474)), V->Tck);
}

STATIC UINT32 TrefiSource (SPD_VIEW *V)
{
  MEMORY_PLATFORM_CALL_TABLE  *Calls = V->Context->Inputs.CallTable;
  UINT32                      TckPs  = V->Tck / 1000;
  UINT64                      Time;
  UINT64                      Remainder;
  UINT32                      Refresh;

  if ((V->Xmp >= 0) && IsDdr3 (V)) {
    if (V->Tck == 0) return 0;
    // Refresh intervals exceed 32 bits in fs: a count of 62 gives 62 x 1000 x 125000 = 7750000000.
    // The 64-bit helpers of the call table do the arithmetic, and at 1.25 ns the result is 6200
    // clocks.
    Time = Calls->MultiplyU64 (Calls->MultiplyU64 (Spd16 (V, Pick (V, 197, 232)), 1000), V->Mtb);
    // The same rounding and 1 % guard band as in TimeToClocks, repeated here because that function
    // takes only 32-bit times.
    Time = Time + V->Tck - 1 - V->Tck / 100;
    Time = Calls->DivideU64 (Time, V->Tck, &Remainder);
    return (Time > 0xFFFF) ? 0xFFFF : (UINT32)Time;
  }
  if (TckPs == 0) return 0;
  // In picoseconds, unlike the other times, so that the sum fits 32 bits: 7800000 ps at 1250 ps
  // gives 6240 clocks.
  Refresh = (IsLp (V) && (V->Xmp < 0)) ? 3900000 : 7800000;
  return (Refresh + TckPs - 1) / TckPs;
}

STATIC UINT32 TrfcSource (SPD_VIEW *V)
{
  UINT32  Offset;

  if (V->Xmp >= 0) {
    Offset = IsDdr3 (V) ? Pick (V, 199, 234) : Pick (V, 407, 454);
  } else {
    Offset = IsDdr3Layout (V->Spd) ? 24 : (IsLp4Layout (V) ? 29 : 30);
  }
  return TimeToClocks (SpdTime (V, Spd16 (V, Offset), SPD_NO_FINE), V->Tck);
}

STATIC UINT32 TrpSource (SPD_VIEW *V)
{
  UINT32  Trp;
  UINT32  Fine;

  if (V->Xmp >= 0) {
    if (IsDdr3 (V)) {
      Fine = (V->Dimm->XmpRevision == 0x13) ? Pick (V, 213, 248) : SPD_NO_FINE;
      Trp  = SpdClocks (V, Pick (V, 191, 226), Fine);
    } else {
      Trp = SpdClocks (V, Pick (V, 403, 450), Pick (V, 428, 475));
    }
  } else if (IsDdr3Layout (V->Spd)) {
    Trp = SpdClocks (V, 20, 37);
  } else {
    Trp = IsLp4Layout (V) ? SpdClocks (V, 28, 120) : SpdClocks (V, 26, 121);
  }
  // Never goes below the tRCD count that GetSpdTrcd has already stored in the shared field: with
  // tRCD 15 and tRP 16 the field becomes 16, with tRP 14 it stays at 15.
  return MAX (Trp, ReadTiming (&V->Dimm->Timing[V->Profile], FIELD (TrcdTrp)));
}

STATIC UINT32 TfawSource (SPD_VIEW *V)
{
  STATIC CONST MTB12_SOURCE  Tfaw = { 50000000, { 28, 29 }, { 36, 37 }, { { 203, 204 }, { 238, 239 } }, { { 413, 414 }, { 460, 461 } } };
  return Mtb12Clocks (V, &Tfaw);
}

STATIC UINT32 TrrdSource (SPD_VIEW *V)
{
  UINT32  Value;

  if (V->Xmp >= 0) {
    Value = SpdClocks (V, Pick (V, 202, 237), SPD_NO_FINE);
  } else if (IsDdr3Layout (V->Spd)) {
    Value = SpdClocks (V, 19, SPD_NO_FINE);
  } else if (IsLp4Layout (V)) {
    Value = TimeToClocks (10000000, V->Tck);
  } else {
    // The standard DDR4 source gives no single value here and ends up at the floor of 4; its long
    // and short tRRD have calculators and fields of their own.
    Value = 0;
  }
  return MAX (Value, 4);
}

STATIC UINT32 TrtpSource (SPD_VIEW *V)
{
  UINT32  Value;

  if (IsDdr4 (V)) return GetDdr4Trtp (V->Tck);
  if ((V->Xmp >= 0) && IsDdr3 (V)) return SpdClocks (V, Pick (V, 201, 236), SPD_NO_FINE);
  Value = IsLp4Layout (V) ? TimeToClocks (7500000, V->Tck) : SpdClocks (V, 27, SPD_NO_FINE);
  return IsLp (V) ? MAX (Value, 4) : Value;
}

STATIC UINT32 TwrSource (SPD_VIEW *V)
{
  UINT32  Value;

  if (IsDdr4 (V)) return GetDdr4Twr (V->Tck);
  if ((V->Xmp >= 0) && IsDdr3 (V)) {
    Value = SpdClocks (V, Pick (V, 193, 228), SPD_NO_FINE);
  } else {
    Value = IsLp4Layout (V) ? TimeToClocks (15000000, V->Tck) : SpdClocks (V, 17, SPD_NO_FINE);
  }
  if (IsLp (V)) {
    // Odd counts above 12 go up to the next even one, 13 to 14, and the result is capped at 16.
    if ((Value > 12) && (Value & 1)) Value++;
    return MIN (Value, 16);
  }
  // DDR3 MR0 has no odd write recovery above 8.
  if ((Value == 9) || (Value == 11) || (Value == 13) || (Value == 15)) Value++;
  return Value;
}

STATIC UINT32 TwtrSource (SPD_VIEW *V)
{
  // DDR4 separates this timing into a long and a short value, each with its own field, so the
  // common one stays 0.
  if (IsDdr4 (V)) return 0;
  if ((V->Xmp >= 0) && IsDdr3 (V)) return SpdClocks (V, Pick (V, 205, 240), SPD_NO_FINE);
  return IsLp4Layout (V) ? TimeToClocks (7500000, V->Tck) : SpdClocks (V, 26, SPD_NO_FINE);
}

STATIC UINT32 Trfc2Source (SPD_VIEW *V)
{
  if (!IsDdr4 (V)) return 0;
  return TimeToClocks (SpdTime (V, Spd16 (V, (V->Xmp >= 0) ? Pick (V, 409, 456) : 32), SPD_NO_FINE), V->Tck);
}

STATIC UINT32 Trfc4Source (SPD_VIEW *V)
{
  if (!IsDdr4 (V)) return 0;
  return TimeToClocks (SpdTime (V, Spd16 (V, (V->Xmp >= 0) ? Pick (V, 411, 458) : 34), SPD_NO_FINE), V->Tck);
}

// The fine bytes run in the opposite order to the medium ones: the long value pairs 39 with 118,
// the short one 38 with 119.
STATIC UINT32 TrrdLongSource (SPD_VIEW *V)
{
  if (!IsDdr4 (V)) return 0;
  return (V->Xmp >= 0) ? SpdClocks (V, Pick (V, 416, 463), Pick (V, 425, 472)) : SpdClocks (V, 39, 118);
}

STATIC UINT32 TrrdShortSource (SPD_VIEW *V)
{
  if (!IsDdr4 (V)) return 0;
  return (V->Xmp >= 0) ? SpdClocks (V, Pick (V, 415, 462), Pick (V, 426, 473)) : SpdClocks (V, 38, 119);
}

// Fixed times rather than SPD bytes. At 833333 fs, 7.5 ns gives 9 clocks and the 2.5 ns of the
// short value gives 3, both thanks to the guard band in TimeToClocks.
STATIC UINT32 TwtrLongSource (SPD_VIEW *V) { return IsDdr4 (V) ? TimeToClocks (7500000, V->Tck) : 0; }
STATIC UINT32 TwtrShortSource (SPD_VIEW *V) { return IsDdr4 (V) ? TimeToClocks (2500000, V->Tck) : 0; }

STATIC UINT32 CommandRateSource (SPD_VIEW *V)
{
  UINT32  Rate;

  if ((V->Xmp >= 0) && IsDdr3 (V)) {
    Rate = SpdClocks (V, Pick (V, 208, 243), SPD_NO_FINE);
    // An empty XMP byte means the slower rate 2, while an unset configuration value below means 1.
    return (Rate == 0) ? 2 : Rate;
  }
  Rate = V->Context->Inputs.Config.CommandRate;
  return (Rate == 0) ? 1 : Rate;
}

// 7.5 ns in clocks, held between 5 and 12, with 11 raised to 12. Example: at 681818 fs the count
// is 11, so 12 is returned, matching the 24 that GetDdr4Twr gives at that clock.
UINT16
GetDdr4Trtp (
  IN UINT32  ClockPeriod
  )
{
  UINT32  N = MIN (MAX (TimeToClocks (7500000, ClockPeriod), 5), 12);
  return (UINT16)((N == 11) ? 12 : N);
}

UINT16
GetDdr4Twr (
  IN UINT32  ClockPeriod
  )
{
  UINT32  N = TimeToClocks (15000000, ClockPeriod);

  // Adding 1 and clearing bit 0 rounds up to an even count before the bounds apply. At 833333 fs
  // the result is 18; at 681818 fs it is 22, which is then raised to 24.
  N = MIN (MAX ((N + 1) & ~1u, 10), 24);
  return (UINT16)((N == 22) ? 24 : N);
}

BOOLEAN GetSpdTras (MEMORY_INIT_CONTEXT *Context) { AgreeTiming (Context, FIELD (Tras), CUSTOM_TRAS, TrasSource, TRUE); return TRUE; }
BOOLEAN GetSpdTrcd (MEMORY_INIT_CONTEXT *Context) { AgreeTiming (Context, FIELD (TrcdTrp), CUSTOM_TRCD, TrcdSource, TRUE); return TRUE; }
// tRC is not kept: the call matters only because DIMMs with different values lose the XMP profile.
BOOLEAN GetSpdTrc (MEMORY_INIT_CONTEXT *Context) { AgreeTiming (Context, STORE_NOTHING, CUSTOM_NONE, TrcSource, TRUE); return TRUE; }
BOOLEAN GetRefreshInterval (MEMORY_INIT_CONTEXT *Context) { AgreeTiming (Context, FIELD (Trefi), CUSTOM_TREFI, TrefiSource, TRUE); return TRUE; }
BOOLEAN GetSpdTrfc (MEMORY_INIT_CONTEXT *Context) { AgreeTiming (Context, FIELD (Trfc), CUSTOM_TRFC, TrfcSource, TRUE); return TRUE; }
BOOLEAN GetSpdTfaw (MEMORY_INIT_CONTEXT *Context) { AgreeTiming (Context, FIELD (Tfaw), CUSTOM_TFAW, TfawSource, TRUE); return TRUE; }
BOOLEAN GetSpdTrtp (MEMORY_INIT_CONTEXT *Context) { AgreeTiming (Context, FIELD (Trtp), CUSTOM_TRTP, TrtpSource, TRUE); return TRUE; }
BOOLEAN GetSpdWriteRecovery (MEMORY_INIT_CONTEXT *Context) { AgreeTiming (Context, FIELD (Twr), CUSTOM_TWR, TwrSource, TRUE); return TRUE; }
BOOLEAN GetSpdWriteToRead (MEMORY_INIT_CONTEXT *Context) { AgreeTiming (Context, FIELD (Twtr), CUSTOM_TWTR, TwtrSource, TRUE); return TRUE; }
BOOLEAN GetSpdTrfc2 (MEMORY_INIT_CONTEXT *Context) { AgreeTiming (Context, FIELD (Trfc2), CUSTOM_TRFC2, Trfc2Source, TRUE); return TRUE; }
BOOLEAN GetSpdTrfc4 (MEMORY_INIT_CONTEXT *Context) { AgreeTiming (Context, FIELD (Trfc4), CUSTOM_TRFC4, Trfc4Source, TRUE); return TRUE; }
BOOLEAN GetSpdTrrdLong (MEMORY_INIT_CONTEXT *Context) { AgreeTiming (Context, FIELD (TrrdLong), CUSTOM_TRRDL, TrrdLongSource, TRUE); return TRUE; }
BOOLEAN GetSpdTrrdShort (MEMORY_INIT_CONTEXT *Context) { AgreeTiming (Context, FIELD (TrrdShort), CUSTOM_TRRDS, TrrdShortSource, TRUE); return TRUE; }
BOOLEAN GetSpdWriteToReadLong (MEMORY_INIT_CONTEXT *Context) { AgreeTiming (Context, FIELD (TwtrLong), CUSTOM_NONE, TwtrLongSource, TRUE); return TRUE; }
BOOLEAN GetSpdWriteToReadShort (MEMORY_INIT_CONTEXT *Context) { AgreeTiming (Context, FIELD (TwtrShort), CUSTOM_NONE, TwtrShortSource, TRUE); return TRUE; }

BOOLEAN
GetSpdTrp (
  MEMORY_INIT_CONTEXT  *Context
  )
{
  // Uses the same custom word as tRCD because the field is shared; a custom count for profile 1
  // therefore bypasses the maximum taken in TrpSource.
  AgreeTiming (Context, FIELD (TrcdTrp), CUSTOM_TRCD, TrpSource, TRUE);
  return TRUE;
}

// Handles LPDDR3 only, and only profiles 0 and 1. It compares against the stored TrcdTrp, so it
// has to follow GetSpdTrp. With a per-bank count of 15, all-bank counts from 15 to 18 are
// accepted.
BOOLEAN
GetSpdTrpAllBank (
  MEMORY_INIT_CONTEXT  *Context
  )
{
  SPD_VIEW  View;
  UINT8     Profile;
  UINT32    Channel;
  UINT32    Slot;
  UINT32    Value;
  UINT32    TrcdTrp;
  UINT32    Max;
  BOOLEAN   Counted;

  for (Profile = 0; Profile < 2; Profile++) {
    Max     = 0;
    Counted = FALSE;
    for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      for (Slot = 0; Slot < MEM_SLOTS; Slot++) {
        if (!MakeView (Context, Channel, Slot, Profile, &View) || !IsLp (&View)) {
          continue;
        }
        View.Xmp = -1;
        Value    = IsLp4Layout (&View) ? SpdClocks (&View, 27, 121) : SpdClocks (&View, 39, 40);
        TrcdTrp  = ReadTiming (&View.Dimm->Timing[Profile], FIELD (TrcdTrp));
        // Only an all-bank time just above the per-bank one is plausible.
        if ((Value > 3) && (Value >= TrcdTrp) && (Value <= TrcdTrp + 3)) {
          Max     = MAX (Max, Value);
          Counted = TRUE;
        }
      }
    }
    // If no DIMM gave a plausible value, the field is left untouched rather than set to 0.
    if (Counted) {
      StoreEverywhere (Context, Profile, FIELD (TrpAllBank), Max);
    }
  }
  return TRUE;
}

BOOLEAN
GetSpdTrrd (
  MEMORY_INIT_CONTEXT  *Context
  )
{
  // tRRD is not compared between the DIMMs' XMP profiles.
  AgreeTiming (Context, FIELD (Trrd), CUSTOM_TRRD, TrrdSource, FALSE);
  return TRUE;
}

BOOLEAN
GetSpdCommandRate (
  MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT8  Profile;

  AgreeTiming (Context, FIELD (CommandRate), CUSTOM_NONE, CommandRateSource, TRUE);
  for (Profile = 0; Profile < 2; Profile++) {
    // Covers profiles that AgreeTiming skipped or found no used DIMM for, so the rate of profiles
    // 0 and 1 is never left at 0.
    if (Context->Outputs.Channels[0].Timing[Profile].CommandRate == 0) {
      StoreEverywhere (Context, Profile, FIELD (CommandRate), 1);
    }
  }
  return TRUE;
}

// Returns millivolts, not clocks, and is called directly by GetDramSupplyVoltage instead of
// through AgreeTiming.
STATIC UINT32
VoltageSource (
  IN SPD_VIEW  *V
  )
{
  CONST UINT8  *Spd = V->Spd;
  UINT32       Mv;
  UINT8        B;

  if ((V->Profile == 1) && (V->Context->Inputs.Config.CustomOverrideA != 0)) {
    return V->Context->Inputs.Config.CustomOverrideA;
  }
  if (V->Xmp >= 0) {
    if (IsDdr3 (V)) {
      B  = Spd[Pick (V, 185, 220)];
      // Bits 0-4 count steps of 50 mV and bits 5-6 whole volts: 0x2D gives 13 x 50 + 1000 = 1650.
      // The fraction is capped at 999 so that it cannot spill into the next volt.
      Mv = MIN ((B & 0x1Fu) * 50, 999) + ((B >> 5) & 3) * 1000;
    } else {
      B  = Spd[Pick (V, 393, 440)];
      // Here bits 0-6 count steps of 10 mV and bit 7 is the whole volt: 0xA3 gives 35 x 10 + 1000
      // = 1350.
      Mv = MIN ((B & 0x7Fu) * 10, 999) + (B >> 7) * 1000;
    }
    return MIN (MAX (Mv, 1000), 2000);
  }
  if (IsDdr3Layout (Spd)) {
    Mv = 1500;
    if (Spd[6] & BIT1) Mv = 1350;
    // Tested last so that the lowest supported voltage wins when both bits are set.
    if (Spd[6] & BIT2) Mv = 1200;
    return Mv;
  }
  if (IsLp4Layout (V)) {
    return (Spd[11] & BIT0) ? 1200 : 1500;
  }
  return 1200;
}

BOOLEAN
GetDramSupplyVoltage (
  MEMORY_INIT_CONTEXT  *Context
  )
{
  SPD_VIEW  View;
  UINT8     Profile;
  UINT32    Channel;
  UINT32    Slot;
  UINT32    Value;
  UINT32    Max;
  UINT32    First = 0;
  BOOLEAN   Seen;

  for (Profile = 0; Profile < MEM_PROFILES; Profile++) {
    if (!IsProfileAvailable (Context, Profile)) {
      continue;
    }
    // Profiles 0 and 1 never go below 1100 mV, even with no used DIMM; an XMP profile takes just
    // what its DIMMs state.
    Max  = (Profile < 2) ? 1100 : 0;
    Seen = FALSE;
    for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      for (Slot = 0; Slot < MEM_SLOTS; Slot++) {
        if (!MakeView (Context, Channel, Slot, Profile, &View)) {
          continue;
        }
        Value = ((Profile >= 2) && !IsDimmProfileAvailable (View.Dimm, Profile)) ? 0 : VoltageSource (&View);
        AgreeXmp (Context, Profile, &Seen, &First, Value);
        // The highest demand wins: a 1350 mV DIMM next to a 1500 mV one runs at 1500.
        Max  = MAX (Max, Value);
      }
    }
    Context->Outputs.SupplyVoltage[Profile] = Max;
    for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      Context->Outputs.Channels[Channel].SupplyVoltage[Profile] = Max;
    }
  }
  return TRUE;
}

// The order follows the dependencies: time bases, then the clock, then the CL, which may slow that
// clock, then everything counted in clocks. CWL needs the CL, tRP needs the stored tRCD, and the
// all-bank tRP needs the result of both.
CONST SPD_TIMING_CALCULATOR  mSpdTimingCalculators[SPD_CALCULATOR_COUNT] = {
  GetSpdTimeBases,
  GetSpdClockPeriod,
  GetSpdCasLatency,
  GetCasWriteLatency,
  GetSpdTras,
  GetSpdTrcd,
  GetSpdTrc,
  GetRefreshInterval,
  GetSpdTrfc,
  GetSpdTrp,
  GetSpdTrpAllBank,
  GetSpdTfaw,
  GetSpdTrrd,
  GetSpdTrtp,
  GetSpdWriteRecovery,
  GetSpdWriteToRead,
  GetSpdTrfc2,
  GetSpdTrfc4,
  GetSpdTrrdLong,
  GetSpdTrrdShort,
  GetSpdWriteToReadLong,
  GetSpdWriteToReadShort,
  GetSpdCommandRate,
  GetDramSupplyVoltage,
};
