/** @file  First settings of the reference voltages, computed from the supply and the resistances on
           the bus: the DDR-IO read Vref (the midpoint of the read swing into the receivers'
           termination) and the DDR4 DRAM VrefDQ (the midpoint of the write swing into the DRAM's
           termination), and the effective DRAM-side termination both start from. **/
#include "MemoryTrainingInternal.h"

#define SERIES_OHMS  15

STATIC UINT32
PlusSeries (
  IN UINT32  Ohms
  )
{
  return (Ohms + SERIES_OHMS > 0xFFFF) ? 0xFFFF : Ohms + SERIES_OHMS;
}

/**
  DRAM-side termination a rank sees on its bus (reads: the bus termination alone; writes: in
  parallel with the rank's own write termination). 0xFFFF = none; 0 when FromTable is set and the
  population has no ODT row.
**/
UINT16
GetEffectiveDramTermination (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel,
  IN UINT32               Rank,
  IN BOOLEAN              Read,
  IN BOOLEAN              FromTable
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  BOOLEAN              Ddr4     = (Outputs->DdrType == MEM_DDR4);
  UINT32               OwnWr, OwnNom, OwnPark = 0xFFFF, OtherNom = 0xFFFF, OtherPark = 0xFFFF;

  if ((Channel >= MEM_CHANNELS) || (Rank >= MEM_RANKS)) {
    return 0xFFFF;
  }
  CHANNEL_OUTPUT_RECORD  *Out   = &Outputs->Channels[Channel];
  UINT8                  Own    = (UINT8)(Rank / 2);
  UINT8                  Other  = (UINT8)(1 - Own);
  BOOLEAN                Two    = (Out->DimmCount == 2);

  if (FromTable) {
    CONST UINT8  *Row = GetDimmOdtValues (Context, (UINT8)Channel, Own);
    CONST UINT8  *OtherRow = Two ? GetDimmOdtValues (Context, (UINT8)Channel, Other) : NULL;
    if ((Row == NULL) || (Two && (OtherRow == NULL))) {
      return 0;
    }
    OwnWr  = Row[0];
    OwnNom = (Row[1] != 0) ? Row[1] : 0xFFFF;
    if (Ddr4) {
      OwnPark = (Row[2] != 0) ? Row[2] : 0xFFFF;
    }
    if (Two) {
      OtherNom = (OtherRow[1] != 0) ? OtherRow[1] : 0xFFFF;
      if (Ddr4) {
        OtherPark = (OtherRow[2] != 0) ? OtherRow[2] : 0xFFFF;
      }
    }
  } else {
    UINT32  OtherFirst = 2u * Other;
    OwnWr  = GetDramSideOhms (Context, Channel, Rank, OPT_DRAM_RTT_WR, FALSE, 0);
    OwnNom = GetDramSideOhms (Context, Channel, Rank, OPT_DRAM_RTT_NOM, FALSE, 0);
    if (Two) {
      OtherNom = GetDramSideOhms (Context, Channel, OtherFirst, OPT_DRAM_RTT_NOM, FALSE, 0);
    }
    if (Ddr4) {
      OwnPark = GetDramSideOhms (Context, Channel, Rank, OPT_DRAM_RTT_PARK, FALSE, 0);
      if (Two) {
        OtherPark = GetDramSideOhms (Context, Channel, OtherFirst, OPT_DRAM_RTT_PARK, FALSE, 0);
      }
    }
  }
  if (Outputs->DdrType == MEM_LPDDR3) {
    return 0xFFFF;
  }
  // A write termination at high impedance counts as disabled: the rank then terminates its
  // writes as a rank without one does.
  OwnWr     = ((OwnWr == 0) || (OwnWr >= 0xFFFF)) ? 0 : OwnWr + SERIES_OHMS;
  OwnNom    = PlusSeries (OwnNom);
  OwnPark   = PlusSeries (OwnPark);
  OtherNom  = PlusSeries (OtherNom);
  OtherPark = PlusSeries (OtherPark);

  UINT32  OwnWrite = (OwnWr != 0) ? OwnWr : (Ddr4 ? 0xFFFF : OwnNom);
  UINT32  Bus;
  if (Ddr4) {
    UINT32  Park = (Out->Dimms[Own].RankCount > 1) ? OwnPark : 0xFFFF;
    if (Two && (Out->Dimms[Other].RankCount == 2)) {
      Park = ParallelOhms (OtherPark, Park);
    }
    Bus = Two ? ParallelOhms (OtherNom, Park) : Park;
  } else {
    Bus = Two ? OtherNom : 0xFFFF;
  }
  return (UINT16)(Read ? Bus : ParallelOhms (Bus, OwnWrite));
}

VOID
SetRankReadVref (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT32               Ohms
  )
{
  UINT32  V = ActiveSupplyVoltage (Context);
  INT32   Code;

  if ((Channel >= MEM_CHANNELS) || (V == 0)) {
    return;
  }
  UINT32  Vx = (UINT32)((UINT64)V * (Ohms + 98) / (Ohms + 49));
  UINT32  H  = Vx / 2;
  Code = RoundedDivide ((INT32)(768 * H) - (INT32)(576 * V), (INT32)(4 * V));
  // The field is six bits: the swing extremes (no or zero termination) would wrap past +-31.
  Code = (Code < -31) ? -31 : (Code > 31) ? 31 : Code;
  if (Context->Inputs.MobileCpu) {
    Code = 0;
  }
  CHANNEL_OUTPUT_RECORD  *Out   = &Context->Outputs.Channels[Channel];
  UINT8                  Lanes  = TrainingByteLanes (Context);
  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (!(Out->RankPresentMask & (1u << Rank))) {
      continue;
    }
    for (UINT8 Byte = 0; Byte < Lanes; Byte++) {
      Out->ReadVref[Byte] = (INT8)Code;
      SetRxRankDelays (Context, Channel, Rank, Byte, RANK_FIELD_NONE, 0);
    }
    UpdateRankDelays (Context, Channel, TRUE, Rank, RANK_UPDATE_GIVEN, 0, TRUE, FALSE);
  }
}

VOID
InitReadVref (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN BOOLEAN              FromTable
  )
{
  UINT32  Target = Context->Inputs.CompTargets[0];

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Out  = &Context->Outputs.Channels[Channel];
    UINT32                 Sum   = 0;
    UINT32                 Count = 0;
    BOOLEAN                Dual  = FALSE;
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (!(Out->RankPresentMask & (1u << Rank))) {
        continue;
      }
      UINT8  Dimm  = Rank / 2;
      UINT8  Ranks = Out->Dimms[Dimm].RankCount;
      // DIMMs of different rank counts: only the dual-rank DIMM's ranks are averaged.
      if (!Dual && (Dimm == 1) && (Ranks == 2)) {
        Sum = Count = 0;
      }
      if ((Ranks == 1) && Dual) {
        break;
      }
      Sum += GetEffectiveDramTermination (Context, Channel, Rank, TRUE, FromTable);
      Count++;
      if (Ranks == 2) {
        Dual = TRUE;
      }
    }
    UINT32  F = (Count != 0) ? Sum / Count : 0;
    UINT32  R = (Target + F == 0) ? 0 : F * Target / (Target + F);
    SetRankReadVref (Context, Channel, R);
  }
}

VOID
SetRankWriteVref (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                RankMask,
  IN UINT32               DriverOhms,
  IN UINT32               RttWrOhms,
  IN UINT32               TerminationOhms
  )
{
  UINT32  V = ActiveSupplyVoltage (Context);

  if ((Channel >= MEM_CHANNELS) || (DriverOhms + TerminationOhms == 0)) {
    return;
  }
  UINT32  Vmid   = (UINT32)((UINT64)V * (TerminationOhms + 2 * DriverOhms) / (DriverOhms + TerminationOhms)) / 2;
  UINT32  Veff   = (UINT32)((15ull * V + (UINT64)RttWrOhms * Vmid) / (RttWrOhms + 15));
  INT8    Offset = (INT8)RoundedDivide ((INT32)(1000 * Veff) - 820000, 7800);
  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (RankMask & Context->Outputs.Channels[Channel].RankPresentMask & (1u << Rank)) {
      SetRankVrefDq (Context, Channel, Rank, Offset, TRUE);
    }
  }
}

UINT32
InitDramWriteVref (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (!(Context->Outputs.Channels[Channel].RankPresentMask & (1u << Rank))) {
        continue;
      }
      UINT32  RttWr = GetDramSideOhms (Context, Channel, Rank, OPT_DRAM_RTT_WR, FALSE, 0);
      UINT32  Term  = GetEffectiveDramTermination (Context, Channel, Rank, FALSE, FALSE);
      SetRankWriteVref (Context, Channel, (UINT8)(1u << Rank), Context->Inputs.CompTargets[1], (RttWr == 0) ? 0xFFFF : RttWr, Term);
    }
  }
  return 0;
}
