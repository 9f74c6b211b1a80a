/** @file  DDR3 and DDR4 mode-register values: the on-die-termination rows of the board types, the
           termination encoders, address mirroring of odd ranks, and the MR0-MR6 writers that
           compose each DIMM's value once per pass and resend the stored value afterwards, so a
           re-initialisation during training repeats exactly what the DRAM was given. **/
#include "MemoryInitInternal.h"
#include "ModeRegisters.h"
#include "MemoryTimings.h"

namespace {

// {RTT_WR, RTT_NOM, RTT_PARK} per population code 0..5; an RTT_WR of 0 marks "no row".
typedef struct { UINT8 Rows[6][3]; } DDR4_ODT_TABLE;

// Only populations 0 and 1, a single DIMM with one or two ranks, have rows here and in
// mDdr4OdtType2. The others are zero-filled, and GetDdr4OdtValues returns NULL before it would
// reach them.
CONST DDR4_ODT_TABLE  mDdr4OdtDesktop   = { { { 120, 0, 0 }, { 120, 0, 0 } } };
CONST DDR4_ODT_TABLE  mDdr4OdtType2     = { { { 80, 0, 240 }, { 80, 0, 240 } } };
// Rows 2 to 5 are for two DIMMs, and the slot 0 and slot 1 tables differ in rows 3 and 4 alone.
// There one DIMM has one rank and the other two: the single-rank DIMM gets RTT_NOM 40 and the
// dual-rank one 48, whichever slot it is in.
CONST DDR4_ODT_TABLE  mDdr4OdtTwoSlot0  = { { { 80, 0, 240 }, { 80, 0, 240 }, { 240, 48, 0 }, { 240, 40, 240 }, { 240, 48, 120 }, { 240, 60, 120 } } };
CONST DDR4_ODT_TABLE  mDdr4OdtTwoSlot1  = { { { 80, 0, 240 }, { 80, 0, 240 }, { 240, 48, 0 }, { 240, 48, 240 }, { 240, 40, 120 }, { 240, 60, 120 } } };
// Replaces row 2 of both slot tables, two single-rank DIMMs, at data rates above 2666.
CONST UINT8           mDdr4OdtFastCode2[3] = { 80, 40, 40 };

// DDR3 rows hold RTT_WR and RTT_NOM only. DDR3 has no RTT_PARK, so Row[2] must not be read from
// them; the one reader of Row[2] is ComposeDdr4Mr5.
CONST UINT8  mDdr3Odt120[2]  = { 120, 0 };
CONST UINT8  mDdr3Odt60[2]   = { 60, 0 };
CONST UINT8  mDdr3Odt60_30[2] = { 60, 30 };
CONST UINT8  mDdr3Odt60_60[2] = { 60, 60 };
CONST UINT8  mDdr3Odt60_40[2] = { 60, 40 };

// DDR4 CL codes of MR0; 0 marks the unused index 12.
CONST UINT8  mDdr4ClCodes[16] = { 9, 10, 11, 12, 13, 14, 15, 16, 18, 20, 22, 24, 0, 17, 19, 21 };

// Two CpuFamily values share this answer. It decides MR0 bit 12 for the automatic power-down modes
// on DDR3 and MR5 bit 5 on DDR4.
BOOLEAN
IsProcessorA (IN MEMORY_INIT_CONTEXT *Context)
{
  return (Context->Inputs.CpuFamily == 0x406E0) || (Context->Inputs.CpuFamily == 0x806E0);
}

// One DIMM's value: composed by Compose unless the stored values are being resent.
typedef UINT32 (*MR_COMPOSER) (MEMORY_INIT_CONTEXT *Context, UINT32 Channel, UINT32 Dimm, UINT16 *Value, UINTN Argument);

/**
  Runs one writer over every present channel: per DIMM whose first rank is present, composes (or
  takes the stored value), stores it in both rank blocks and sends the pair to all present ranks.
**/
UINT32
WriteModeRegister (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Mr,
  IN MR_COMPOSER          Compose,
  IN UINTN                Argument,
  IN UINT16               Start
  )
{
  // Declared outside both loops, so each composer receives the value of the DIMM before it, even
  // across channels. A composer that keeps bits of *Value must first clear every field it may set,
  // or one DIMM's setting leaks into the next.
  UINT16  Value = Start;
  UINT32  Status = MEM_STATUS_SUCCESS;

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Record = &Context->Outputs.Channels[Channel];
    UINT16                 Values[2] = { 0, 0 };
    for (UINT32 Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
      // Ranks 0 and 1 belong to slot 0 and ranks 2 and 3 to slot 1, so bits 0 and 2 tell whether a
      // slot is filled.
      if ((Record->RankPresentMask & (1u << (2 * Dimm))) == 0) {
        continue;
      }
      DIMM_OUTPUT_RECORD  *D = &Record->Dimms[Dimm];
      // Resending skips Compose entirely, so later changes to timings or termination settings do
      // not reach the DRAM on this path.
      if (Context->Outputs.SavedDimmsVerified) {
        Values[Dimm] = D->RankModeRegisters[0].Mr[Mr];
        continue;
      }
      Status = Compose (Context, Channel, Dimm, &Value, Argument);
      // Nothing has been sent to this channel yet, but earlier channels are already programmed and
      // an earlier DIMM of this one already has its new value stored.
      if (Status != MEM_STATUS_SUCCESS) {
        return Status;
      }
      // Both ranks of a DIMM share one value. The second block is filled even for a single-rank
      // DIMM.
      D->RankModeRegisters[0].Mr[Mr] = Value;
      D->RankModeRegisters[1].Mr[Mr] = Value;
      Values[Dimm] = Value;
    }
    // Sent once per channel, after both slots are collected, because Values is indexed by slot. An
    // empty slot leaves its entry at 0.
    Status = ProgramModeRegisterPerRank (Context, Channel, 0xF, Mr, Values);
    if (Status != MEM_STATUS_SUCCESS) {
      return Status;
    }
  }
  return Status;
}

CONST UINT8 *
OdtRow (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel, IN UINT32 Dimm)
{
  // NULL means that the board type or population has no termination row. The composers turn that
  // into MEM_STATUS_FAILURE instead of sending a value without termination.
  return GetDimmOdtValues (Context, (UINT8)Channel, (UINT8)Dimm);
}

//
// DDR3.
//
UINT32
ComposeDdr3Mr0 (MEMORY_INIT_CONTEXT *Context, UINT32 Channel, UINT32 Dimm, UINT16 *Value, UINTN Argument)
{
  CONST TIMING_PROFILE_RECORD  *T = ActiveTiming (Context, Channel);
  // Bit 8 is the DLL reset, so each MR0 write also restarts the DRAM's DLL.
  UINT16                       V  = *Value | BIT8;
  UINT32                       Cl = T->CasLatency;
  UINT32                       Wr;

  // The codes are not linear: 5 to 8 go up by one, 10 to 14 by two, and 16 wraps to 0. A tWR in
  // between, such as 9, is refused and *Value stays as it was.
  switch (T->Twr) {
    case 5: Wr = 1; break;
    case 6: Wr = 2; break;
    case 7: Wr = 3; break;
    case 8: Wr = 4; break;
    case 10: Wr = 5; break;
    case 12: Wr = 6; break;
    case 14: Wr = 7; break;
    case 16: Wr = 0; break;
    default: return MEM_STATUS_UNSUPPORTED_WR;
  }
  // CL 4..11 sit in bits 4-6 directly; 12..19 wrap there with bit 2 set.
  V &= (UINT16)~(BIT2 | (7u << 4) | (7u << 9) | BIT12);
  // CL 11 gives 7 in bits 4-6, or 0x70. CL 13 gives 1 there plus bit 2, or 0x14.
  if (Cl <= 11) {
    V |= (UINT16)(((Cl - 4) & 7) << 4);
  } else {
    V |= (UINT16)((((Cl - 12) & 7) << 4) | BIT2);
  }
  V |= (UINT16)(Wr << 9);
  UINT8  Pd = Context->Inputs.Config.PowerDownMode;
  // Bit 12 keeps the DLL running in precharge power-down for a faster exit. Modes 0 and 1 set it
  // on all processors, modes 2 and 0xFF unless IsProcessorA holds, and other modes leave it clear.
  if ((Pd == 0) || (Pd == 1) || (((Pd == 2) || (Pd == 0xFF)) && !IsProcessorA (Context))) {
    V |= BIT12;
  }
  *Value = V;
  return MEM_STATUS_SUCCESS;
}

UINT32
ComposeDdr3Mr1 (MEMORY_INIT_CONTEXT *Context, UINT32 Channel, UINT32 Dimm, UINT16 *Value, UINTN OutputOff)
{
  // Nothing of the incoming *Value is kept: the register is built from RTT_NOM and the
  // output-disable bit 12 alone.
  CONST UINT8  *Row = OdtRow (Context, Channel, Dimm);
  if (Row == NULL) {
    return MEM_STATUS_FAILURE;
  }
  // DLL on (bit 0 clear), driver 40 ohm (bits 1 and 5 clear).
  *Value = EncodeDdr3RttNom (Row[1], OutputOff ? BIT12 : 0);
  return MEM_STATUS_SUCCESS;
}

UINT32
ComposeDdr3Mr2 (MEMORY_INIT_CONTEXT *Context, UINT32 Channel, UINT32 Dimm, UINT16 *Value, UINTN Argument)
{
  CONST TIMING_PROFILE_RECORD  *T   = ActiveTiming (Context, Channel);
  DIMM_OUTPUT_RECORD           *D   = &Context->Outputs.Channels[Channel].Dimms[Dimm];
  CONST UINT8                  *Row = OdtRow (Context, Channel, Dimm);
  UINT16                       V;

  if (Row == NULL) {
    return MEM_STATUS_FAILURE;
  }
  // CWL counts from 5, so CWL 8 becomes 3 in bits 3-5, or 0x18. The self-refresh and RTT_WR bits
  // are cleared too, since *Value may hold the previous DIMM's.
  V = (UINT16)((*Value & ~(BIT6 | BIT7 | BIT9 | BIT10 | (7u << 3))) | (((T->CasWriteLatency - 5) & 7) << 3));
  UINT8  SelfRefreshOption = ((CONST UINT8 *)&Context->Inputs.Config)[MEM_CONFIG_SELF_REFRESH_OPTION];
  // Automatic self-refresh is held back only when TrainingOptions bit 0 is set, the option byte is
  // 1 and some DIMM lacks support. The DIMM then falls through to the DoubleRefresh test, so bits
  // 6 and 7 are never set together.
  if (D->AutoSelfRefresh &&
      (((Context->Inputs.Config.TrainingOptions & BIT0) == 0) || (SelfRefreshOption != 1) || Context->Outputs.AllDimmsSelfRefresh)) {
    V |= BIT6;
  } else if (D->DoubleRefresh) {
    V |= BIT7;
  }
  // 60 ohm becomes code 1 and 120 ohm code 2 in bits 9-10. Other values leave the field 0, which
  // turns dynamic termination off.
  if ((Row[0] <= 120) && (Row[0] % 60 == 0)) {
    V |= (UINT16)((Row[0] / 60) << 9);
  }
  *Value = V;
  UpdateMrShadowRegister (Context, Channel, Dimm, V);
  return MEM_STATUS_SUCCESS;
}

// Stores Argument whatever it is. MR3 on DDR3 passes 0, but ProgramDdr4Mr3 passes a shifted
// latency code.
UINT32
ComposeZero (MEMORY_INIT_CONTEXT *Context, UINT32 Channel, UINT32 Dimm, UINT16 *Value, UINTN Argument)
{
  *Value = (UINT16)Argument;
  return MEM_STATUS_SUCCESS;
}

//
// DDR4.
//
UINT32
ComposeDdr4Mr0 (MEMORY_INIT_CONTEXT *Context, UINT32 Channel, UINT32 Dimm, UINT16 *Value, UINTN Argument)
{
  CONST TIMING_PROFILE_RECORD  *T = ActiveTiming (Context, Channel);
  UINT32                       Index;
  UINT32                       Wr;

  // The position in the table is the code MR0 wants. The test for 0 stops a CasLatency of 0 from
  // matching the unused index 12.
  for (Index = 0; Index < 16; Index++) {
    if ((mDdr4ClCodes[Index] != 0) && (mDdr4ClCodes[Index] == T->CasLatency)) {
      break;
    }
  }
  if (Index == 16) {
    return MEM_STATUS_UNSUPPORTED_CL;
  }
  switch (T->Twr) {
    case 10: case 12: case 14: case 16: case 18: case 20: Wr = (T->Twr - 10) / 2; break;
    case 24: Wr = 6; break;
    default: return MEM_STATUS_UNSUPPORTED_WR;
  }
  // DDR4 has a single MR0 field for write recovery and read-to-precharge, so one code must fit
  // both. For CL 17 (index 13), tWR 18 and tRTP 9 the result is 0x100 | 0x64 | 0x800 = 0x964.
  if (T->Twr != 2 * T->Trtp) {
    return MEM_STATUS_WR_RTP_MISMATCH;
  }
  *Value = (UINT16)(BIT8 | ((Index & 1) << 2) | (((Index >> 1) & 7) << 4) | (Wr << 9));
  return MEM_STATUS_SUCCESS;
}

UINT32
ComposeDdr4Mr1 (MEMORY_INIT_CONTEXT *Context, UINT32 Channel, UINT32 Dimm, UINT16 *Value, UINTN OutputOff)
{
  // RTT_NOM 48 encodes as 5, so the value is 0x501, or 0x1501 with the outputs off.
  CONST UINT8  *Row = OdtRow (Context, Channel, Dimm);
  if (Row == NULL) {
    return MEM_STATUS_FAILURE;
  }
  // DLL enable; driver 34 ohm is code 0 of bits 1-2.
  *Value = EncodeDdr4RttNom (Row[1], (UINT16)(BIT0 | (OutputOff ? BIT12 : 0)));
  return MEM_STATUS_SUCCESS;
}

UINT32
ComposeDdr4Mr2 (MEMORY_INIT_CONTEXT *Context, UINT32 Channel, UINT32 Dimm, UINT16 *Value, UINTN Argument)
{
  CONST TIMING_PROFILE_RECORD  *T   = ActiveTiming (Context, Channel);
  CONST UINT8                  *Row = OdtRow (Context, Channel, Dimm);
  UINT32                       Cwl  = T->CasWriteLatency;
  UINT16                       Code;

  if (Row == NULL) {
    return MEM_STATUS_FAILURE;
  }
  // CWL 9 to 12 map to codes 0 to 3, then 14, 16, 18 and 20 to 4 to 7. Bits 6-7 are both set for
  // automatic self-refresh. CWL 16 with RTT_WR 80 gives 0x28 | 0xC0 | 0x800 = 0x8E8.
  Code   = (UINT16)((Cwl < 13) ? (Cwl - 9) : (((Cwl - 14) / 2) | 4));
  *Value = EncodeDdr4RttWr (Row[0], (UINT16)(((Code & 7) << 3) | (3u << 6)));
  UpdateMrShadowRegister (Context, Channel, Dimm, *Value);
  return MEM_STATUS_SUCCESS;
}

UINT32
ComposeDdr4Mr4 (MEMORY_INIT_CONTEXT *Context, UINT32 Channel, UINT32 Dimm, UINT16 *Value, UINTN Argument)
{
  *Value = (Context->Outputs.TcrDateRule || Context->Outputs.TcrPartRule) ? 0 : 8;
  // Bit 3 enables temperature-controlled refresh. The two rules are flags of the whole memory
  // setup, so either one turns it off for every DIMM.
  return MEM_STATUS_SUCCESS;
}

UINT32
ComposeDdr4Mr5 (MEMORY_INIT_CONTEXT *Context, UINT32 Channel, UINT32 Dimm, UINT16 *Value, UINTN Argument)
{
  CONST UINT8  *Row = OdtRow (Context, Channel, Dimm);
  if (Row == NULL) {
    return MEM_STATUS_FAILURE;
  }
  // Bit 5 is cleared before the processor test because *Value carries over from the previous DIMM.
  UINT16  V = (UINT16)(*Value & ~(BIT5 | (7u << 6)));
  if (IsProcessorA (Context)) {
    V |= BIT5;
  }
  *Value = EncodeDdr4RttPark (Row[2], V);
  return MEM_STATUS_SUCCESS;
}

}  // namespace

CONST UINT8 *
GetDdr4OdtValues (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Slot, IN UINT8 Population)
{
  UINT32  Board = Context->Inputs.BoardType;
  if ((Population > 5) || (Slot > 1)) {
    return NULL;
  }
  if ((Board == 1) || (Board == 7) || (Board == 8)) {
    // This test must come before the table lookup, which would otherwise return the slower row for
    // the same population.
    if ((Population == 2) && (Context->Outputs.DataRate > 2666)) {
      return mDdr4OdtFastCode2;
    }
    return (Slot == 0 ? mDdr4OdtTwoSlot0 : mDdr4OdtTwoSlot1).Rows[Population];
  }
  // The remaining board types have termination values for slot 0 with one DIMM only.
  if ((Slot != 0) || (Population > 1)) {
    return NULL;
  }
  if ((Board == 0) || (Board == 5)) {
    return mDdr4OdtDesktop.Rows[Population];
  }
  if (Board == 2) {
    return mDdr4OdtType2.Rows[Population];
  }
  return NULL;
}

CONST UINT8 *
GetDdr3OdtValues (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Slot, IN UINT8 Population)
{
  UINT32  Board = Context->Inputs.BoardType;
  if ((Population > 5) || (Slot > 1)) {
    return NULL;
  }
  switch (Board) {
    case 0: case 2: case 5: case 6:
      return ((Slot == 0) && (Population <= 1)) ? mDdr3Odt120 : NULL;
    case 1: case 7: case 8:
      // These boards and board 3 use the same row for both slots; only the number of DIMMs changes
      // RTT_NOM, here from 0 to 30 ohm.
      return (Population <= 1) ? mDdr3Odt60 : mDdr3Odt60_30;
    case 3:
      return (Population <= 1) ? mDdr3Odt60_60 : mDdr3Odt60_40;
    default:
      return NULL;
  }
}

CONST UINT8 *
GetDimmOdtValues (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Slot)
{
  CHANNEL_OUTPUT_RECORD  *Record = &Context->Outputs.Channels[Channel];
  UINT8                  Ranks0  = Record->Dimms[0].RankCount;
  UINT8                  Ranks1  = Record->Dimms[1].RankCount;
  UINT8                  Population;

  // With one DIMM the code depends on its rank count and not on its slot, so both slots are
  // examined. With two, slot 0's rank count is the first half of the code: 1+2 ranks is 3 and 2+1
  // is 4.
  if (Record->DimmCount == 1) {
    Population = ((Ranks0 == 2) || (Ranks1 == 2)) ? 1 : 0;
  } else if (Record->DimmCount == 2) {
    if ((Ranks0 == 1) && (Ranks1 == 1)) {
      Population = 2;
    } else if ((Ranks0 == 1) && (Ranks1 == 2)) {
      Population = 3;
    } else if ((Ranks0 == 2) && (Ranks1 == 1)) {
      Population = 4;
    } else if ((Ranks0 == 2) && (Ranks1 == 2)) {
      Population = 5;
    } else {
      // A rank count other than 1 or 2 has no population code, so the lookup ends without a row.
      return NULL;
    }
  } else {
    return NULL;
  }
  return (Context->Outputs.DdrType == MEM_DDR4) ? GetDdr4OdtValues (Context, Slot, Population)
                                                : GetDdr3OdtValues (Context, Slot, Population);
}

UINT16
EncodeDdr4RttNom (IN UINT32 Ohms, IN UINT16 Value)
{
  return (UINT16)((Value & ~(7u << 8)) | (EncodeDdr4TerminationCode (Ohms) << 8));
}

UINT16
EncodeDdr4RttPark (IN UINT32 Ohms, IN UINT16 Value)
{
  return (UINT16)((Value & ~(7u << 6)) | (EncodeDdr4TerminationCode (Ohms) << 6));
}

UINT16
EncodeDdr4TerminationCode (IN UINT32 Ohms)
{
  // Shared by RTT_NOM and RTT_PARK, which use the same codes. Both 0 and an unlisted resistance
  // give code 0, termination off.
  switch (Ohms) {
    case 60: return 1;
    case 120: return 2;
    case 40: return 3;
    case 240: return 4;
    case 48: return 5;
    case 80: return 6;
    case 34: return 7;
    default: return 0;
  }
}

UINT16
EncodeDdr4RttWr (IN UINT32 Ohms, IN UINT16 Value)
{
  UINT16  Code;
  // RTT_WR has its own code set, so EncodeDdr4TerminationCode cannot serve here: 80 ohm is 4 and
  // not 6. An entry of 255 selects code 3, high impedance.
  switch (Ohms) {
    case 120: Code = 1; break;
    case 240: Code = 2; break;
    case 255: Code = 3; break;
    case 80: Code = 4; break;
    default: Code = 0; break;
  }
  return (UINT16)((Value & ~(7u << 9)) | (Code << 9));
}

UINT16
EncodeDdr3RttNom (IN UINT32 Ohms, IN UINT16 Value)
{
  UINT16  Bits;
  // The DDR3 field is split over bits 2, 6 and 9. Unlike the DDR4 encoders, an unlisted resistance
  // sets all three bits and does not switch termination off; only 0 does that.
  switch (Ohms) {
    case 0: Bits = 0; break;
    case 60: Bits = BIT2; break;
    case 120: Bits = BIT6; break;
    case 40: Bits = BIT6 | BIT2; break;
    case 20: Bits = BIT9; break;
    case 30: Bits = BIT9 | BIT2; break;
    default: Bits = BIT9 | BIT6 | BIT2; break;
  }
  return (UINT16)((Value & ~(BIT2 | BIT6 | BIT9)) | Bits);
}

UINT32
MirrorRankAddress (IN MEMORY_INIT_CONTEXT *Context, IN CONST DIMM_OUTPUT_RECORD *Dimm, IN UINT8 Bank, IN UINT16 Address)
{
  // Swap bit pairs (a, a + 1) given by their lower index.
  UINT32  A = Address;
  UINT32  B = Bank & 0xF;
  auto    Swap = [] (UINT32 V, UINT32 i, UINT32 j) -> UINT32 {
    UINT32  Bi = (V >> i) & 1, Bj = (V >> j) & 1;
    return (V & ~((1u << i) | (1u << j))) | (Bi << j) | (Bj << i);
  };
  // Odd ranks may have these lines crossed on the module, so the controller sends them crossed to
  // cancel it out. An MR1 write with bit 8 set leaves as bank 2 with bit 7, returned as
  // 0x02000080. Each swap is its own inverse.
  A = Swap (Swap (Swap (A, 3, 4), 5, 6), 7, 8);
  B = Swap (B, 0, 1);
  if (Context->Outputs.DdrType == MEM_DDR4) {
    A = Swap (A, 11, 13);
    // Bits 2 and 3 of Bank are the bank group lines. They are swapped for x8 devices only, as x16
    // devices have a single bank group line.
    if (Dimm->DeviceWidth == 8) {
      B = Swap (B, 2, 3);
    }
  }
  return (B << 24) | (A & 0xFFFF);
}

UINT32 ProgramDdr3Mr0 (IN MEMORY_INIT_CONTEXT *Context) { return WriteModeRegister (Context, 0, ComposeDdr3Mr0, 0, 0); }
UINT32 ProgramDdr3Mr1 (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 OutputOff) { return WriteModeRegister (Context, 1, ComposeDdr3Mr1, OutputOff, 0); }
UINT32 ProgramDdr3Mr2 (IN MEMORY_INIT_CONTEXT *Context) { return WriteModeRegister (Context, 2, ComposeDdr3Mr2, 0, 0); }
UINT32 ProgramDdr3Mr3 (IN MEMORY_INIT_CONTEXT *Context) { return WriteModeRegister (Context, 3, ComposeZero, 0, 0); }
UINT32 ProgramDdr4Mr0 (IN MEMORY_INIT_CONTEXT *Context) { return WriteModeRegister (Context, 0, ComposeDdr4Mr0, 0, 0); }
UINT32 ProgramDdr4Mr1 (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 OutputOff) { return WriteModeRegister (Context, 1, ComposeDdr4Mr1, OutputOff, 0); }
UINT32 ProgramDdr4Mr2 (IN MEMORY_INIT_CONTEXT *Context) { return WriteModeRegister (Context, 2, ComposeDdr4Mr2, 0, 0); }
UINT32 ProgramDdr4Mr3 (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 WriteCommandLatency)
{
  // The two-bit latency code goes to bits 9-10, so code 2 sends 0x400.
  return WriteModeRegister (Context, 3, ComposeZero, (UINTN)((WriteCommandLatency & 3) << 9), 0);
}
UINT32 ProgramDdr4Mr4 (IN MEMORY_INIT_CONTEXT *Context) { return WriteModeRegister (Context, 4, ComposeDdr4Mr4, 0, 0); }
UINT32 ProgramDdr4Mr5 (IN MEMORY_INIT_CONTEXT *Context) { return WriteModeRegister (Context, 5, ComposeDdr4Mr5, 0, 0); }

/** MR6 goes per DIMM: its VrefDQ training bit is the DIMM's own state. **/
UINT32
ProgramDdr4Mr6 (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 TccdLCode, IN UINT8 KeepTraining)
{
  UINT32  Status = MEM_STATUS_SUCCESS;

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Record = &Context->Outputs.Channels[Channel];
    for (UINT32 Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
      if ((Record->RankPresentMask & (1u << (2 * Dimm))) == 0) {
        continue;
      }
      DIMM_OUTPUT_RECORD  *D = &Record->Dimms[Dimm];
      UINT16              Value;
      if (Context->Outputs.SavedDimmsVerified) {
        Value = D->RankModeRegisters[0].Mr[6];
        // Bit 7 is dropped from the value sent, while the stored copy keeps it. A later call with
        // KeepTraining can therefore still restore training mode.
        if (!KeepTraining) {
          Value &= (UINT16)~BIT7;
        }
      } else {
        // The code sits in bits 10-12, so 3 gives 0xC00. A fresh value has bit 7 and the VrefDQ
        // bits clear, and storing it overwrites what both rank blocks held.
        Value = (UINT16)((TccdLCode & 7) << 10);
        D->RankModeRegisters[0].Mr[6] = Value;
        D->RankModeRegisters[1].Mr[6] = Value;
      }
      // The pair is indexed by slot, so both entries get the value and the rank mask does the
      // selecting: 0x3 for slot 0, 0xC for slot 1.
      UINT16  Values[2] = { Value, Value };
      Status = ProgramModeRegisterPerRank (Context, Channel, (UINT8)(3u << (2 * Dimm)), 6, Values);
      if (Status != MEM_STATUS_SUCCESS) {
        return Status;
      }
    }
  }
  return Status;
}
