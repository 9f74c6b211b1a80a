/** @file  The I/O power model the settings optimiser weighs candidates with (ohms of both ends of
           the bus, polynomial coefficient sets), the step that measures what training saved and
           reports it to the controller, the DRAM power budget sent to the processor, and the
           controller's power and thermal programming published to the platform. **/
#include "MemoryInitInternal.h"

#define MC_POWER_SAVINGS      0x59B8
#define MC_POWER_THERMAL      0x5880
#define MC_CHANNEL_STRIDE     0x400

#define POWER_KEY(Ohms, Type, Rate)  (((UINT32)(Ohms) << 18) | ((UINT32)(Type) << 16) | (UINT32)(Rate))
#define KEY_RATE(Key)                ((Key) & 0xFFFF)
#define KEY_TYPE(Key)                (((Key) >> 16) & 3)
#define KEY_OHMS(Key)                (((Key) >> 18) & 0xFF)

//
// Coefficient sets. The first write set and the first read set are the characterised rows; the
// others are this model's own (left open by the design): chosen so candidates rank the same way
// (more power for stronger drive, stronger termination and higher rates), with power scaled from
// the characterised base by data rate, termination and supply.
//
#define SLEW_TERM_DDR4   { 55, 26245, 205, { 0, -1308, 3, -18, -2, 1 } }
#define SLEW_TERM        { 55, 26245, 205, { 0, 0, 0, 0, 0, 0 } }
#define DRIVE_TERM       { 50, -30000, 150, { -400, 0, 0, 0, 0, 0 } }
#define EQ_TERM          { 300, -4000, 2, { 0, 10, 0, 0, 0, 0 } }
#define DRAM_TERM        { 300, -3000, 1, { 0, 0, 0, 0, 0, 0 } }
#define WRITE_ODT_TERM   { 120, -2000, 1, { 0, 0, 0, 0, 0, 0 } }
#define READ_ODT_TERM    { 200, -1000, 1, { 0, 0, 0, 0, 0, 0 } }
#define NO_TERM          { 0, 0, 0, { 0, 0, 0, 0, 0, 0 } }
// Base power of a set: the characterised 1333 MT/s base, by rate, by a termination factor in
// percent (off 100, 240 ohm 115, 120 ohm 130) and a supply factor in percent.
#define WRITE_BASE(Rate, TermPct, SupplyPct)  ((INT32)(115462438LL * (Rate) / 1333 * (TermPct) / 100 * (SupplyPct) / 100))
#define DDR4_WRITE(Ohms, Rate, TermPct) \
  { POWER_KEY (Ohms, MEM_DDR4, Rate), WRITE_BASE (Rate, TermPct, 100), { SLEW_TERM_DDR4, DRIVE_TERM, EQ_TERM, DRAM_TERM, WRITE_ODT_TERM, READ_ODT_TERM } }
#define OTHER_WRITE(Type, Ohms, Rate, TermPct, SupplyPct) \
  { POWER_KEY (Ohms, Type, Rate), WRITE_BASE (Rate, TermPct, SupplyPct), { SLEW_TERM, DRIVE_TERM, EQ_TERM, DRAM_TERM, NO_TERM, NO_TERM } }

CONST POWER_COEFFICIENT_SET  mWritePowerCoefficients[WRITE_POWER_SETS] = {
  { 0x00000535, 115462438, { SLEW_TERM_DDR4, DRIVE_TERM, EQ_TERM, DRAM_TERM, WRITE_ODT_TERM, READ_ODT_TERM } },
  DDR4_WRITE (0, 1600, 100),
  DDR4_WRITE (0, 1867, 100),
  DDR4_WRITE (120, 1333, 130),
  DDR4_WRITE (120, 1600, 130),
  DDR4_WRITE (120, 1867, 130),
  DDR4_WRITE (240, 1333, 115),
  DDR4_WRITE (240, 1600, 115),
  DDR4_WRITE (240, 1867, 115),
  OTHER_WRITE (MEM_DDR3, 0, 1067, 100, 125),
  OTHER_WRITE (MEM_DDR3, 0, 1333, 100, 125),
  OTHER_WRITE (MEM_DDR3, 0, 1600, 100, 125),
  OTHER_WRITE (MEM_DDR3, 0, 1867, 100, 125),
  OTHER_WRITE (MEM_DDR3, 120, 1600, 130, 125),
  OTHER_WRITE (MEM_DDR3, 120, 1867, 130, 125),
  OTHER_WRITE (MEM_DDR3, 240, 1600, 115, 125),
  OTHER_WRITE (MEM_DDR3, 240, 1867, 115, 125),
  OTHER_WRITE (MEM_LPDDR3, 0, 1067, 100, 70),
  OTHER_WRITE (MEM_LPDDR3, 0, 1333, 100, 70),
  OTHER_WRITE (MEM_LPDDR3, 0, 1600, 100, 70),
  OTHER_WRITE (MEM_LPDDR3, 0, 1867, 100, 70),
  OTHER_WRITE (MEM_LPDDR3, 120, 1867, 130, 70),
  OTHER_WRITE (MEM_LPDDR3, 240, 1867, 115, 70),
};

#define READ_TERM_FIRST  { 300, -5847, 12, { 0, 18, 1, 4, 0, 0 } }
#define READ_DRIVE_TERM  { 50, -20000, 100, { 0, 0, 0, 0, 0, 0 } }
#define READ_SLEW_TERM   { 55, 15000, 100, { 0, 0, 0, 0, 0, 0 } }
// A weaker DRAM driver (48 ohm) draws 90 % of the 34 ohm power.
#define READ_SET(Ohms, Rate, DriverPct) \
  { POWER_KEY (Ohms, MEM_DDR4, Rate), (INT32)(105395535LL * (Rate) / 1333 * (DriverPct) / 100), \
    { READ_TERM_FIRST, READ_ODT_TERM, READ_DRIVE_TERM, READ_SLEW_TERM, NO_TERM, NO_TERM } }

CONST POWER_COEFFICIENT_SET  mReadPowerCoefficients[READ_POWER_SETS] = {
  { 0x00880535, 105395535, { READ_TERM_FIRST, READ_ODT_TERM, READ_DRIVE_TERM, READ_SLEW_TERM, NO_TERM, NO_TERM } },
  READ_SET (34, 1600, 100),
  READ_SET (34, 1867, 100),
  READ_SET (48, 1333, 90),
  READ_SET (48, 1600, 90),
  READ_SET (48, 1867, 90),
};

CONST UINT16  mPowerScale[16] = { 125, 250, 375, 500, 625, 750, 875, 1000, 1125, 1250, 1375, 1500, 1625, 1750, 1875, 2000 };

CONST SUPPLY_WEIGHT  mSupplyWeights[3] = { { 1288, 900 }, { 1525, 1105 }, { 1800, 1180 } };

//
// DRAM-side ohms by mode-register code (0xFFFF: off).
//
STATIC CONST UINT16  mDdr4WriteOdt[]   = { 0, 120, 240, 0xFFFF, 80 };
STATIC CONST UINT16  mDdr4NominalOdt[] = { 0xFFFF, 60, 120, 40, 240, 48, 80, 34 };
STATIC CONST UINT16  mDdr4Driver[]     = { 34, 48 };
STATIC CONST UINT16  mDdr3WriteOdt[]   = { 0, 60, 120 };
STATIC CONST UINT16  mDdr3NominalOdt[] = { 0xFFFF, 60, 120, 40, 20, 30 };
STATIC CONST UINT16  mDdr3Driver[]     = { 40, 34 };
STATIC CONST UINT16  mLpddr3Odt[]      = { 0xFFFF, 60, 120, 240 };
STATIC CONST UINT16  mLpddr3Driver[]   = { 34, 40, 48 };

STATIC UINT16
OhmsAt (
  IN CONST UINT16  *Table,
  IN UINT32        Count,
  IN UINT32        Index
  )
{
  return Table[(Index < Count) ? Index : Count - 1];
}

/**
  Ohms of a DRAM-side setting class (9 write termination, 10/11 nominal, 12/13 park, 17 output
  driver) of a rank: from its mode-register shadows, or with FromCandidate from the candidate
  index. 0xFFFF for off or a class the memory type does not have.
**/
UINT16
GetDramSideOhms (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel,
  IN UINT32               Rank,
  IN UINT8                Class,
  IN BOOLEAN              FromCandidate,
  IN UINT32               Candidate
  )
{
  CONST RANK_MODE_REGISTERS  *Mr;
  UINT32                     Index;
  UINT32                     Dimm;

  if ((Channel >= MEM_CHANNELS) || (Rank >= MEM_RANKS)) {
    return 0xFFFF;
  }
  Dimm = (Context->Outputs.DdrType == MEM_LPDDR3) ? 0 : Rank / 2;
  Mr   = &Context->Outputs.Channels[Channel].Dimms[Dimm].RankModeRegisters[Rank & 1];
  switch (Context->Outputs.DdrType) {
    case MEM_DDR4:
      switch (Class) {
        case OPT_DRAM_RTT_WR:
          Index = FromCandidate ? Candidate : ((Mr->Mr[2] >> 9) & 7);
          return OhmsAt (mDdr4WriteOdt, ARRAY_SIZE (mDdr4WriteOdt), Index);
        case OPT_DRAM_RTT_NOM:
        case OPT_DRAM_RTT_NOM_OTHER_DIMM:
          Index = FromCandidate ? Candidate : ((Mr->Mr[1] >> 8) & 7);
          return OhmsAt (mDdr4NominalOdt, ARRAY_SIZE (mDdr4NominalOdt), Index);
        case OPT_DRAM_RTT_PARK:
        case OPT_DRAM_RTT_PARK_OTHER_DIMM:
          Index = FromCandidate ? Candidate : ((Mr->Mr[5] >> 6) & 7);
          return OhmsAt (mDdr4NominalOdt, ARRAY_SIZE (mDdr4NominalOdt), Index);
        case OPT_DRAM_RON:
          Index = FromCandidate ? Candidate : ((Mr->Mr[1] >> 1) & 3);
          return OhmsAt (mDdr4Driver, ARRAY_SIZE (mDdr4Driver), Index);
      }
      return 0xFFFF;
    case MEM_DDR3:
      switch (Class) {
        case OPT_DRAM_RTT_WR:
          Index = FromCandidate ? Candidate : ((Mr->Mr[2] >> 9) & 3);
          return OhmsAt (mDdr3WriteOdt, ARRAY_SIZE (mDdr3WriteOdt), Index);
        case OPT_DRAM_RTT_NOM:
        case OPT_DRAM_RTT_NOM_OTHER_DIMM:
          Index = FromCandidate ? Candidate
                                : ((((UINT32)Mr->Mr[1] >> 9) & 1) << 2) | ((((UINT32)Mr->Mr[1] >> 6) & 1) << 1) | ((Mr->Mr[1] >> 2) & 1);
          return OhmsAt (mDdr3NominalOdt, ARRAY_SIZE (mDdr3NominalOdt), Index);
        case OPT_DRAM_RON:
          Index = FromCandidate ? Candidate : ((((UINT32)Mr->Mr[1] >> 5) & 1) << 1) | ((Mr->Mr[1] >> 1) & 1);
          return OhmsAt (mDdr3Driver, ARRAY_SIZE (mDdr3Driver), Index);
      }
      return 0xFFFF;
    case MEM_LPDDR3:
      switch (Class) {
        case OPT_DRAM_RTT_WR:
          Index = FromCandidate ? Candidate : (Mr->Mr[7] & 3);
          return OhmsAt (mLpddr3Odt, ARRAY_SIZE (mLpddr3Odt), Index);
        case OPT_DRAM_RON:
          // MR3 codes start at 1 for 34 ohm.
          Index = FromCandidate ? Candidate : ((Mr->Mr[3] == 0) ? 0 : (UINT32)Mr->Mr[3] - 1);
          return OhmsAt (mLpddr3Driver, ARRAY_SIZE (mLpddr3Driver), Index);
      }
      return 0xFFFF;
  }
  return 0xFFFF;
}

STATIC INT32
SignedField (
  IN UINT32  Value,
  IN UINT32  Low,
  IN UINT32  Bits
  )
{
  UINT32  Field = (Value >> Low) & ((1u << Bits) - 1);

  return ((Field & (1u << (Bits - 1))) != 0) ? (INT32)Field - (INT32)(1u << Bits) : (INT32)Field;
}

/**
  Ohms of the CPU side of a byte: type 0 drive, 3 equalisation, 4 termination. With FromCandidate
  the candidate replaces the byte's current offset; with CodeGiven the comp code and offset are
  the caller's. An impossible divider (a zero leg count) gives 0, a zero equalisation 0xFFFF.
**/
UINT32
GetCpuSideOhms (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel,
  IN UINT32               Rank,
  IN UINT32               Byte,
  IN UINT8                Type,
  IN BOOLEAN              FromCandidate,
  IN INT32                Candidate,
  IN BOOLEAN              CodeGiven,
  IN INT32                CompOffset,
  IN UINT32               CompCode
  )
{
  MEMORY_INIT_INPUTS           *Inputs = &Context->Inputs;
  CONST CHANNEL_OUTPUT_RECORD  *Record = &Context->Outputs.Channels[Channel < MEM_CHANNELS ? Channel : 0];
  UINT32                       Comp    = Context->RegisterCache->CompTargetImage0;
  UINT32                       Image   = Record->DataOffsetCompShadow[Byte < MEM_BYTE_LANES ? Byte : 0];
  BOOLEAN                      Mobile  = (BOOLEAN)(Inputs->MobileCpu != 0);
  INT32                        Code;
  INT32                        Offset;
  INT32                        Legs;
  INT32                        Half;
  INT32                        Mult  = 1;
  INT32                        Segs;
  INT32                        Value;
  INT32                        Resistor;
  INT32                        D;
  INT64                        T;
  INT64                        Den;
  UINT8                        E;

  if (CodeGiven) {
    Code   = (INT32)CompCode;
    Offset = CompOffset;
  } else {
    Code   = GetCompCode (Context, Type, 0);
    Offset = (Type == 4) ? SignedField (Comp, 15, 5) : SignedField (Comp, 11, 4);
  }
  if (Type == 4) {
    Legs     = Mobile ? 1 : 2;
    Half     = 96;
    Mult     = ((Comp & BIT3) == 0) ? 1 : 0;
    Value    = FromCandidate ? Candidate : SignedField (Image, 12, 5);
    Resistor = Inputs->CompResistors[0];
    Segs     = 5;
  } else {
    Legs     = Mobile ? 2 : 3;
    Half     = 64;
    E        = Record->TxEqualization[Rank < MEM_RANKS ? Rank : 0][Byte < MEM_BYTE_LANES ? Byte : 0];
    Segs     = (((E >> 4) & 3) + 2) * Legs;
    Resistor = Inputs->CompResistors[1];
    if (Type == 3) {
      Value = FromCandidate ? Candidate : (Mobile ? (((E & 0xF) * 2 + 2) / 3) : (E & 0xF));
    } else {
      Value = FromCandidate ? Candidate : SignedField (Image, 0, 6);
    }
  }
  D = Offset + Half / 2;
  if (D == 0) {
    return 0;
  }
  T = ((INT64)Resistor * (Half / 2 - Offset) / D) * ((INT64)Segs * Mult * 46 + (INT64)Code * 10);
  if (Type == 3) {
    Den = (UINT16)(Value * 46);
    if (Den == 0) {
      return 0xFFFF;
    }
  } else {
    Den = ((INT64)(Code + Value) * 10 + (INT64)Segs * Mult * 46);
    if (Den < 1) {
      Den = 1;
    }
    Den *= Legs;
  }
  return (UINT32)((T + Den / 2) / Den);
}

/**
  The set for Key: the cached one when it matches, else an exact row, else the last row not above
  Key in any of its fields, else row 0. The choice is cached in *Cached.
**/
CONST POWER_COEFFICIENT_SET *
SelectPowerCoefficients (
  IN OUT CONST POWER_COEFFICIENT_SET  **Cached,
  IN     CONST POWER_COEFFICIENT_SET  *Table,
  IN     UINT32                       Rows,
  IN     UINT32                       Key
  )
{
  CONST POWER_COEFFICIENT_SET  *Best = NULL;
  UINT32                       Row;

  if ((*Cached != NULL) && ((*Cached)->Key == Key)) {
    return *Cached;
  }
  for (Row = 0; Row < Rows; Row++) {
    if (Table[Row].Key == Key) {
      Best = &Table[Row];
      break;
    }
    if ((KEY_TYPE (Table[Row].Key) <= KEY_TYPE (Key)) && (KEY_RATE (Table[Row].Key) <= KEY_RATE (Key)) &&
        (KEY_OHMS (Table[Row].Key) <= KEY_OHMS (Key))) {
      Best = &Table[Row];
    }
  }
  *Cached = (Best != NULL) ? Best : &Table[0];
  return *Cached;
}

/** Base + Σ linear, quadratic and cross terms of the values, in the set's units / 100,000. **/
INT32
EvaluatePowerPolynomial (
  IN CONST UINT16                 *Values,
  IN UINT32                       Count,
  IN CONST POWER_COEFFICIENT_SET  *Set
  )
{
  INT64   Sum = Set->Base;
  INT64   Di;
  UINT32  I;
  UINT32  J;

  for (I = 0; I < Count && I < POWER_TERMS; I++) {
    Di   = (INT64)Values[I] - Set->Terms[I].Centre;
    Sum += (INT64)Set->Terms[I].Linear * Values[I] + (INT64)Set->Terms[I].Quadratic * Di * Di;
    for (J = 0; J < I; J++) {
      Sum += (INT64)Set->Terms[I].Cross[J] * ((INT64)Values[J] - Set->Terms[J].Centre) * Di;
    }
  }
  return (INT32)(Sum / 100000);
}

STATIC UINT32
Clamp (
  IN INT64   Value,
  IN UINT32  Low,
  IN UINT32  High
  )
{
  return (Value < (INT64)Low) ? Low : ((Value > (INT64)High) ? High : (UINT32)Value);
}

// The listed value of Setting, when the list holds it.
STATIC BOOLEAN
Listed (
  IN  CONST UINT8   *Settings,
  IN  CONST INT16   *Values,
  IN  UINT8         Length,
  IN  UINT8         Setting,
  OUT INT32         *Value
  )
{
  UINT8  Index;

  if ((Settings == NULL) || (Length == 0)) {
    return FALSE;
  }
  Index = FindByteIndex (Setting, Settings, Length);
  if (Index >= Length) {
    return FALSE;
  }
  *Value = Values[Index];
  return TRUE;
}

/**
  Adds the read and write I/O power of one byte of a rank to Power[0] and Power[1] and sets
  Power[2] to their weighted mix. A setting in the list stands in for the hardware's value.
**/
UINT32
EstimateIoPower (
  IN     MEMORY_INIT_CONTEXT  *Context,
  IN     UINT32               Channel,
  IN     UINT32               Rank,
  IN     UINT32               Byte,
  IN     CONST UINT8          *Settings,
  IN     CONST INT16          *Values,
  IN     UINT8                Length,
  IN OUT UINT16               *Power
  )
{
  MEMORY_INIT_OUTPUTS          *Outputs = &Context->Outputs;
  MEMORY_INIT_REGISTER_CACHE   *Cache   = Context->RegisterCache;
  CONST CHANNEL_OUTPUT_RECORD  *Record  = &Outputs->Channels[Channel];
  UINT16                       Write[6];
  UINT16                       Read[4];
  INT32                        Listing;
  INT32                        K;
  UINT32                       F = 100;
  UINT32                       N;
  UINT32                       Index;
  UINT32                       Termination;
  UINT32                       Driver;
  UINT32                       Code;
  UINT32                       WeightIndex;
  UINT32                       Static;
  BOOLEAN                      HighIo = (BOOLEAN)(Context->Inputs.IoVoltageMv >= 900);
  CONST SUPPLY_WEIGHT          *W;
  CONST POWER_COEFFICIENT_SET  *Set;
  CONST POWER_COEFFICIENT_SET  *Cached;
  BOOLEAN                      Have;

  // Drive, slew, equalisation and the DRAM termination the writes see.
  Have     = Listed (Settings, Values, Length, OPT_TX_DRIVE, &Listing);
  Write[1] = (UINT16)Clamp (GetCpuSideOhms (Context, Channel, Rank, Byte, 0, Have, Listing, FALSE, 0, 0), 35, 65);
  if (!Listed (Settings, Values, Length, OPT_TX_SLEW, &K)) {
    K = SignedField (Record->DataOffsetCompShadow[Byte], 27, 5);
  }
  for (Index = 0; Index < (UINT32)((K < 0) ? -K : K); Index++) {
    F = (K < 0) ? F * 95 / 100 : F * 105 / 100;
  }
  N = (Cache->CompTargetImage1 & 0xF) + 1;
  if ((Cache->CompTargetImage1 & BIT4) == 0) {
    N *= 2;
  }
  Write[0] = (UINT16)Clamp ((INT64)F * ((Outputs->ClockValue + N / 2) / N) / 100, 10, 100);
  Have     = Listed (Settings, Values, Length, OPT_TX_EQUALIZATION, &Listing);
  Write[2] = (UINT16)Clamp ((INT64)GetCpuSideOhms (Context, Channel, Rank, Byte, 3, Have, Listing, FALSE, 0, 0) * 2, 100, 700);
  Write[3] = (Outputs->DdrType == MEM_DDR4)
             ? (UINT16)Clamp (GetEffectiveDramTermination (Context, Channel, Rank, FALSE, FALSE), 100, 500) : 1000;

  // Write termination (nominal when the write one is off-by-zero) and the read side.
  Have        = Listed (Settings, Values, Length, OPT_DRAM_RTT_WR, &Listing);
  Termination = GetDramSideOhms (Context, Channel, Rank, OPT_DRAM_RTT_WR, Have, (UINT32)Listing);
  if (Termination == 0) {
    Have        = Listed (Settings, Values, Length, OPT_DRAM_RTT_NOM, &Listing);
    Termination = GetDramSideOhms (Context, Channel, Rank, OPT_DRAM_RTT_NOM, Have, (UINT32)Listing);
  }
  Have    = Listed (Settings, Values, Length, OPT_RX_ODT, &Listing);
  Read[0] = (UINT16)Clamp (GetCpuSideOhms (Context, Channel, Rank, Byte, 4, Have, Listing, FALSE, 0, 0), 60, 500);
  Read[1] = (UINT16)Clamp (GetEffectiveDramTermination (Context, Channel, Rank, TRUE, FALSE), 60, 500);
  Read[2] = Write[1];
  Read[3] = Write[0];
  Have    = Listed (Settings, Values, Length, OPT_DRAM_RON, &Listing);
  Driver  = GetDramSideOhms (Context, Channel, Rank, OPT_DRAM_RON, Have, (UINT32)Listing);
  Write[4] = (UINT16)Clamp (Termination, 0, 0xFFFF);
  Write[5] = Read[1];

  // The static part: the byte's receiver bias code on both supplies.
  WeightIndex = HighIo ? ((Outputs->DdrType == MEM_DDR3) ? 2 : 1) : 0;
  W           = &mSupplyWeights[WeightIndex];
  if (Listed (Settings, Values, Length, OPT_RX_TUNING_A, &Listing)) {
    Code = Clamp (Listing, 0, 15);
  } else {
    Code = (Cache->Channels[Channel].DataControl1Image[Byte] >> 10) & 0xF;
  }
  Static = (UINT32)(((UINT64)mPowerScale[Code] *
                     ((UINT64)W->Vddq * Outputs->SupplyVoltage[Context->Inputs.Config.TimingProfile & 3] / 100 +
                      (UINT64)W->Vccio * Context->Inputs.IoVoltageMv / 100)) /
                    mPowerScale[((Outputs->DdrType == MEM_DDR3) && HighIo) ? 7 : 8] / 1000) * 10;
  Power[0] = (UINT16)(Power[0] + Static);

  // The cached pointers sit unaligned in the packed cache: they go through a local.
  Cached = (CONST POWER_COEFFICIENT_SET *)Cache->WritePowerSet;
  Set    = SelectPowerCoefficients (&Cached, mWritePowerCoefficients, WRITE_POWER_SETS,
                                    POWER_KEY (Termination & 0xFF, Outputs->DdrType, Outputs->DataRate & 0xFFFF));
  Cache->WritePowerSet = Cached;
  Power[1] = (UINT16)(Power[1] + EvaluatePowerPolynomial (Write, (Outputs->DdrType == MEM_DDR4) ? 6 : 4, Set));
  Cached = (CONST POWER_COEFFICIENT_SET *)Cache->ReadPowerSet;
  Set    = SelectPowerCoefficients (&Cached, mReadPowerCoefficients, READ_POWER_SETS, POWER_KEY (Driver & 0xFF, 0, 1333));
  Cache->ReadPowerSet = Cached;
  Power[0] = (UINT16)(Power[0] + EvaluatePowerPolynomial (Read, 4, Set));
  Power[2] = (UINT16)(((UINT32)Power[1] * 40 + (UINT32)Power[0] * 60) / 100);
  return 0;
}

/**
  Average read and write power over the populated channels' present ranks (Work is the caller's
  per channel and rank scratch), stored as the baseline on the first call and as the current
  power after it.
**/
VOID
EstimateAverageIoPower (
  IN OUT MEMORY_INIT_CONTEXT  *Context,
  IN OUT UINT16               Work[MEM_CHANNELS][MEM_RANKS][3]
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT32               ReadSum  = 0;
  UINT32               WriteSum = 0;
  UINT32               Entries  = 0;
  UINT32               Lanes    = (Outputs->ByteLanes < MEM_BYTE_LANES) ? Outputs->ByteLanes : MEM_BYTE_LANES;
  UINT32               Channel;
  UINT32               Rank;
  UINT32               Byte;
  UINT16               Average[3];

  SetMem (Work, sizeof (UINT16) * MEM_CHANNELS * MEM_RANKS * 3, 0);
  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, (UINT8)Channel)) {
      continue;
    }
    for (Rank = 0; Rank < MEM_RANKS; Rank++) {
      if ((Outputs->Channels[Channel].RankPresentMask & (1u << Rank)) == 0) {
        continue;
      }
      for (Byte = 0; Byte < Lanes; Byte++) {
        EstimateIoPower (Context, Channel, Rank, Byte, NULL, NULL, 0, Work[Channel][Rank]);
      }
      ReadSum  += Work[Channel][Rank][0];
      WriteSum += Work[Channel][Rank][1];
      Entries++;
    }
  }
  if (Entries == 0) {
    Entries = 1;
  }
  Average[0] = (UINT16)(ReadSum / Entries);
  Average[1] = (UINT16)(WriteSum / Entries);
  Average[2] = 0;
  CopyMem ((Outputs->PowerBaselineTaken == 0) ? Outputs->BaselinePower : Outputs->CurrentPower, Average, sizeof (Average));
}

// Fraction saved in 1/256: 0 when the current power is not below the baseline.
STATIC UINT32
Saved (
  IN UINT16  Baseline,
  IN UINT16  Current
  )
{
  if ((Current >= Baseline) || (Baseline == 0)) {
    return 0;
  }
  return ((UINT32)(Baseline - Current) * 256 / Baseline) & 0xFF;
}

/** Rows 31 and 51: the baseline before the power-saving steps, then what they saved. Always 0. **/
UINT32
MeasurePowerSavingsStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT16               Work[MEM_CHANNELS][MEM_RANKS][3];
  UINT32               Read;
  UINT32               Write;
  UINT32               Third;

  EstimateAverageIoPower (Context, Work);
  if (Outputs->PowerBaselineTaken == 0) {
    Outputs->PowerBaselineTaken = 1;
    return 0;
  }
  Read  = Saved (Outputs->BaselinePower[0], Outputs->CurrentPower[0]);
  Write = Saved (Outputs->BaselinePower[1], Outputs->CurrentPower[1]);
  Third = Saved (Outputs->BaselinePower[2], Outputs->CurrentPower[2]);
  McWrite32 (Context, MC_POWER_SAVINGS, Read | (Write << 8) | (Third << 16) | (Write << 24));
  return 0;
}

/** Row 63: the DRAM power budget of both channels to the processor, when the platform asks. Always 0. **/
UINT32
SendDramPowerStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS         *Outputs = &Context->Outputs;
  MEMORY_PLATFORM_CALL_TABLE  *Table   = Context->Inputs.CallTable;
  CONST VOID                  *Config  = &Context->Inputs.Config;
  UINT32                      Dimms;
  UINT32                      Value;
  UINT32                      Status;
  UINT32                      Channel;

  if (IsTwoPointLowPass (Context) || (Context->Inputs.Config.DramPowerEnable != 1)) {
    return 0;
  }
  Dimms = Outputs->Channels[0].DimmCount + Outputs->Channels[1].DimmCount;
  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    Value = ((((Dimms * Outputs->SupplyVoltage[Context->Inputs.Config.TimingProfile & 3] *
                ConfigBlockRead16 (Config, 190 + 2 * Channel)) / 1000) & 0xFFFF) << 8) / 1000;
    if (Table->WriteMailbox != NULL) {
      Status = 0;
      Table->WriteMailbox (1, (Channel == 0) ? 0x20 : 0x120, Value, &Status);
    }
  }
  return 0;
}

/**
  Programs the controller's power and thermal registers from the policy. Published to the platform,
  and valid only while memory initialisation runs: its context lives on InitializeMemory's stack.
**/
UINT32
EFIAPI
ProgramMcPowerThermal (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  CONST VOID           *C       = &Context->Inputs.Config;
  UINT32               F        = Context->Inputs.Config.Flags;
  UINT32               Channel;
  UINT32               Base;
  UINT32               Value;
  UINT32               Index;
  BOOLEAN              Lpddr3   = (BOOLEAN)(Outputs->DdrType == MEM_LPDDR3);

  if ((F & BIT20) != 0) {
    McWrite32 (Context, 0x5884, ConfigBlockRead8 (C, 137) & 7);
    McWrite32 (Context, 0x5888, ((UINT32)ConfigBlockRead8 (C, 138) << 8) | ConfigBlockRead8 (C, 139));
  }
  McWrite32 (Context, 0x58E0, (((((UINT32)ConfigBlockRead8 (C, 90) & 3) << 5) | (ConfigBlockRead8 (C, 91) & 0x1F)) << 17) |
                              (ConfigBlockRead16 (C, 94) & 0x7FFF) | ((F >> 8) & 0x8000));
  McWrite32 (Context, 0x58E4, ((((((UINT32)ConfigBlockRead8 (C, 88) & 3) << 5) | (ConfigBlockRead8 (C, 89) & 0x1F)) << 7 |
                                (F & 0xFFE00000)) << 10) |
                              (ConfigBlockRead16 (C, 92) & 0x7FFF) | ((F >> 7) & 0x8000));
  for (Index = 0; Index < 4; Index++) {
    McWrite32 (Context, 0x5890 + 4 * Index, ConfigBlockRead16 (C, 96 + 2 * Index));
    McWrite32 (Context, 0x58D0 + 4 * Index, ConfigBlockRead16 (C, 104 + 2 * Index));
  }
  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, (UINT8)Channel)) {
      continue;
    }
    if ((F & BIT20) != 0) {
      Base = 112 + 2 * Channel;
      McWrite32 (Context, 0x4260 + MC_CHANNEL_STRIDE * Channel,
                 ((ConfigBlockRead8 (C, Base + 1) & 0x3Fu) << 8) | (ConfigBlockRead8 (C, Base) & 0x3Fu));
      McWrite32 (Context, 0x4264 + MC_CHANNEL_STRIDE * Channel,
                 ((ConfigBlockRead8 (C, Base + 5) & 0x3Fu) << 8) | (ConfigBlockRead8 (C, Base + 4) & 0x3Fu));
      McWrite32 (Context, 0x4268 + MC_CHANNEL_STRIDE * Channel, ConfigBlockRead16 (C, Base + 8));
      McWrite32 (Context, 0x426C + MC_CHANNEL_STRIDE * Channel, ConfigBlockRead16 (C, Base + 12));
      McWrite32 (Context, 0x4270 + MC_CHANNEL_STRIDE * Channel, ConfigBlockRead16 (C, Base + 16));
    }
    Value = McRead32 (Context, 0x4040 + MC_CHANNEL_STRIDE * Channel) & ~0x01FF0000u;
    if (Lpddr3) {
      Value |= ((UINT32)ConfigBlockRead8 (C, 136) << 16) | (((F >> 25) & 1) << 24);
    } else {
      Value |= ((UINT32)ConfigBlockRead8 (C, 135) << 16) | (((F >> 26) & 1) << 24);
    }
    McWrite32 (Context, 0x4040 + MC_CHANNEL_STRIDE * Channel, Value);
  }
  McWrite32 (Context, 0x5060, (((F >> 24) & 1) << 16) | ConfigBlockRead16 (C, 132));

  // Bits 7 and 8 belong to DDR4 (and bit 7 to LPDDR3); on the others they keep their value.
  Value  = McRead32 (Context, MC_POWER_THERMAL) & ~(0x5Fu | ((Outputs->DdrType == MEM_DDR4) ? 0x180u : (Lpddr3 ? 0x80u : 0)));
  Value |= ((F >> 16) & 1) | (((F >> 15) & 1) << 1) | ((ConfigBlockRead8 (C, 221) & 3u) << 2) | (((F >> 14) & 1) << 4);
  if (Outputs->DdrType == MEM_DDR4) {
    if ((ConfigBlockRead8 (C, 223) == 1) && (Outputs->TcrDateRule == 0) && (Outputs->TcrPartRule == 0)) {
      Value |= BIT8;
    }
  }
  if ((Outputs->DdrType == MEM_DDR4) || Lpddr3) {
    if ((Context->Inputs.Config.TrainingOptions & BIT5) == 0) {
      Value |= BIT7;
    }
  }
  Value |= (((F >> (Lpddr3 ? 18 : 17)) & 1) << 6);
  McWrite32 (Context, MC_POWER_THERMAL, Value);
  return 0;
}
