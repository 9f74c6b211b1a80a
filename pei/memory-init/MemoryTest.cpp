/** @file  The controller's memory test run: start the test engine and wait for its verdict.
           Owns no state. **/
#include "MemoryTrainingInternal.h"

#define MC_TEST_START   0x4800
#define MC_TEST_STATUS  0x4804

/**
  Runs the test engine on the channels of ChannelMask (bit c = channel c).

  @retval 0                             every selected channel passed.
  @retval MEM_STATUS_TIMEOUT            a selected channel did not finish in 20,000 ms.
  @retval MEM_STATUS_MEMORY_TEST_ERROR  a selected channel reported errors.
**/
UINT32
RunMemoryTest (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask
  )
{
  MEMORY_PLATFORM_CALL_TABLE  *Table = Context->Inputs.CallTable;
  UINT32                      Done   = (UINT32)(ChannelMask & 3) << 16;
  UINT32                      Status;
  UINT64                      Start;

  ResetDdrIo (Context);
  McWrite32 (Context, MC_TEST_START, 5);
  Start = Table->GetTimeStamp (Context);
  for ( ; ; ) {
    Status = McRead32 (Context, MC_TEST_STATUS);
    if ((Status & Done) == Done) {
      break;
    }
    if (Table->GetTimeStamp (Context) - Start >= MEM_TEST_POLL_LIMIT_MS) {
      return MEM_STATUS_TIMEOUT;
    }
  }
  return ((Status & ChannelMask & 3) != 0) ? MEM_STATUS_MEMORY_TEST_ERROR : 0;
}

#define MC_ECC_CONTROL          0x5004
#define MC_DDR_IO_RESET         0x5030
#define MC_ENGINE_SUBSEQUENCE   0x4808
#define MC_ENGINE_SEQUENCE      0x48A8
#define MC_ENGINE_LOOP_COUNT    0x49A0
#define MC_BURST_CONTROL        0x4200
#define MC_READ_IDLE_CONTROL    0x403C
#define ENGINE_SEQUENCE_IDLE    0x3000
#define SCRUB_MARKER            0xDD7F

// Device density in Mbit by the SPD density code.
STATIC CONST UINT32  mDensityMbit[] = { 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 12288, 24576, 3072, 6144, 18432 };

// TRUE when the DIMM's geometry multiplies out to the density its SPD names.
STATIC BOOLEAN
DimmGeometryMatches (
  IN CONST DIMM_OUTPUT_RECORD  *Dimm
  )
{
  // The density code is an SPD field: a code past the table is a mismatch, not an index.
  if (Dimm->DensityCode >= ARRAY_SIZE (mDensityMbit)) {
    return FALSE;
  }
  UINT64  Mbit = ((UINT64)Dimm->ColumnCount * Dimm->RowCount >> 20) * Dimm->DeviceWidth * Dimm->BankGroupCount * Dimm->BankCount;
  return Mbit == mDensityMbit[Dimm->DensityCode];
}

STATIC UINT8
SelectBothChannels (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Rank
  )
{
  UINT8  Mask = 0;
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    Mask |= (UINT8)SelectTestRanks (Context, Channel, (UINT8)(1u << Rank));
  }
  return Mask;
}

/**
  Checks that each DIMM's decoded geometry matches its density and that its address space
  does not alias (a DIMM smaller than its SPD says). A failure sets the size-mismatch flag.

  @retval 0  always.
**/
UINT32
CheckDimmSizeStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT32               SavedEcc[MEM_CHANNELS] = { 0, 0 };

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    for (UINT8 Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
      if ((Outputs->Channels[Channel].RankPresentMask & (1u << (2 * Dimm))) &&
          !DimmGeometryMatches (&Outputs->Channels[Channel].Dimms[Dimm])) {
        Outputs->DimmSizeMismatch = 1;
        return 0;
      }
    }
  }

  TEST_ADDRESS_SETUP  Address;
  UINT8               First  = 1;
  UINT32              Status = 0;
  SetMem (&Address, sizeof (Address), 0);
  if (Outputs->EccEnabled) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      SavedEcc[Channel] = McRead32 (Context, MC_ECC_CONTROL + 4u * Channel);
      McWrite32 (Context, MC_ECC_CONTROL + 4u * Channel, SavedEcc[Channel] & ~(BIT12 | BIT13));
    }
  }
  for (UINT8 Rank = 0; (Rank < MEM_RANKS) && (Status == 0); Rank += 2) {
    if (!(Outputs->TrainRankMask & (1u << Rank))) {
      continue;
    }
    SetupAliasTest (Context, &Address, Rank, 0, &First);
    UINT8  Mask = SelectBothChannels (Context, Rank);
    if (Mask != 0) {
      Status = RunMemoryTest (Context, Mask);
    }
  }
  if (Outputs->EccEnabled) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      McWrite32 (Context, MC_ECC_CONTROL + 4u * Channel, SavedEcc[Channel]);
    }
  }
  McDelay (Context, 1);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (Outputs, Channel)) {
      McWrite32 (Context, MC_ENGINE_SEQUENCE + 8u * Channel, ENGINE_SEQUENCE_IDLE);
    }
  }
  if (Status != 0) {
    Outputs->DimmSizeMismatch = 1;
  }
  return 0;
}

/**
  Writes zeros over every rank of TrainRankMask with the test engine, so ECC check bits start
  valid. Runs with ECC, with Options bit 0, or when the scrub marker asks for it.

  @return 0, or the first failing status of the memory test (checkpoint 0xDDDC).
**/
UINT32
ScrubMemoryStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  STATIC CONST UINT8   ZeroPattern[1] = { 0 };
  STATIC CONST UINT8   ZeroIndex[1]   = { 0 };
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  BOOLEAN              Marker   = (Outputs->ScrubMarker == SCRUB_MARKER);
  UINT32               SavedIdle[MEM_CHANNELS] = { 0, 0 };
  UINT32               Status = 0;

  if (!Outputs->EccEnabled && !(Context->Inputs.Options & BIT0) && !Marker) {
    return 0;
  }
  McWrite32 (Context, MC_DDR_IO_RESET, McRead32 (Context, MC_DDR_IO_RESET) | BIT3);
  LoadBytePatterns (Context, ZeroPattern, ZeroIndex, 1, 0);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    McWrite64 (Context, MC_ENGINE_SEQUENCE + 8u * Channel, 2ull << 32 | 0x1800);
    McWrite32 (Context, MC_BURST_CONTROL + 0x400u * Channel, 0x40);
    SavedIdle[Channel] = McRead32 (Context, MC_READ_IDLE_CONTROL + 0x400u * Channel);
    McWrite32 (Context, MC_READ_IDLE_CONTROL + 0x400u * Channel, SavedIdle[Channel] | 0xFF);
  }
  for (UINT8 Rank = 0; (Rank < MEM_RANKS) && (Status == 0); Rank++) {
    if (!(Outputs->TrainRankMask & (1u << Rank))) {
      continue;
    }
    UINT8  Mask = SelectBothChannels (Context, Rank);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!(Mask & (1u << Channel))) {
        continue;
      }
      DIMM_OUTPUT_RECORD  *Dimm   = &Outputs->Channels[Channel].Dimms[Rank / 2];
      UINT32              Banks   = (UINT32)Dimm->BankCount * Dimm->BankGroupCount;
      UINT16              Wrap[4] = { 0, (UINT16)(Banks - 1), (UINT16)(Dimm->RowCount - 1), (UINT16)(Dimm->ColumnCount - 8) };
      STATIC CONST UINT16 Steps[4] = { 1, 1, 1, 1 };
      STATIC CONST UINT32 Rates[4] = { 0, 0, 0, 0 };
      ProgramTestAddressing (Channel, Context, NULL, Wrap, NULL, Rates, Steps, NULL, NULL, NULL);
      McWrite32 (Context, MC_ENGINE_LOOP_COUNT + 4u * Channel, ((HighestSetBit (Dimm->ColumnCount / 8u) - 1) & 0x7F) | 0x400000);
      McWrite32 (Context, MC_ENGINE_SUBSEQUENCE + 0x28u * Channel, Banks * Dimm->RowCount);
    }
    if (Mask != 0) {
      Status = RunMemoryTest (Context, Mask);
    }
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (Outputs, Channel) && !Marker) {
      McWrite32 (Context, MC_ENGINE_SEQUENCE + 8u * Channel, ENGINE_SEQUENCE_IDLE);
    }
  }
  if (Status != 0) {
    Context->Inputs.CallTable->ReportCheckpoint (Context, MEM_CHECKPOINT_SCRUB_FAIL);
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (Outputs, Channel)) {
      McWrite32 (Context, MC_READ_IDLE_CONTROL + 0x400u * Channel, SavedIdle[Channel]);
    }
  }
  return Status;
}
