/** @file  The step table of memory initialisation and its dispatcher: the 67 rows in walk order,
           the built-in margin-limit rows each pass starts from, RunMemoryInitSteps with its passes
           and restart, and IsStepSkipped with the per-step enable rules and the platform's veto.
           Owns no state: the working margin table lives on the dispatcher's stack. **/
#include "MemoryInitInternal.h"

// The position of a row is the order of execution; the id only selects the enable rule in
// StepRule. An id may occur twice: 9 covers both RunJedecInit rows and 36 both
// MeasurePowerSavingsStep rows, so one rule or veto hits both. RecenterCommandTimingVref instead
// has two ids, 39 and 41, so its two runs are switched separately. The max column is compared with
// the restart count, so the 1 on CheckMarginFloor keeps it out of a restarted walk, while 255 is
// never reached.
CONST MEMORY_INIT_STEP  mMemoryInitSteps[MEMORY_INIT_STEP_COUNT] = {
  //  function                           checkpoint id keep flags max
  { CheckSavedDimmsStep,               0xDD1B,  0, 1, 0x32, 255 },   // 0
  { RestoreTrainingDataStep,           0xDD1C,  1, 1, 0x3E, 255 },   // 1
  { CpuMailboxConfigStep,              0xDD1E,  4, 1, 0x3F, 255 },   // 2
  { ProcessSpdStep,                    0xDD20,  3, 1, 0x31, 255 },   // 3
  { InitOutputOptionsStep,             0xDD21,  5, 1, 0x3F, 255 },   // 4
  { CheckCapabilitiesStep,             0xDD22,  6, 1, 0x3F, 255 },   // 5
  { McConfigStep,                      0xDD23,  7, 1, 0x3F, 255 },   // 6
  { MemoryMapStep,                     0xDD24,  8, 1, 0x3F, 255 },   // 7
  { RunJedecInit,                      0xDD26,  9, 1, 0x31, 255 },   // 8
  { PreTrainingStep,                   0xDD27, 10, 1, 0x33, 255 },   // 9
  { TrainReceiverOffsets,              0xDD29, 14, 1, 0x31, 255 },   // 10
  { TrainEarlyReadVref,                0xDD4C, 24, 1, 0x31, 255 },   // 11
  { TrainEarlyCommand,                 0xDD28, 12, 1, 0x31, 255 },   // 12
  { Lpddr3ModeRegisterStep,            0xDD25, 13, 1, 0x31, 255 },   // 13
  { TrainReceiveEnable,                0xDD2B, 16, 1, 0x31, 255 },   // 14
  { TrainReadTimingMpr,                0xDD2A, 15, 1, 0x31, 255 },   // 15
  { Lpddr3LatencyStep,                 0xDD2D, 18, 1, 0x31, 255 },   // 16
  { TrainWriteLeveling,                0xDD2C, 17, 1, 0x31, 255 },   // 17
  { TrainEarlyWriteVref,               0xDD31, 21, 1, 0x71, 255 },   // 18
  { OptimizeTxDriveEarly,              0xDD11, 22, 1, 0x71, 255 },   // 19
  { CenterWriteTiming,                 0xDD2E, 19, 1, 0x71, 255 },   // 20
  { CenterWriteVref,                   0xDD4B, 20, 1, 0x71, 255 },   // 21
  { TrainReadVref,                     0xDD34, 23, 1, 0x71, 255 },   // 22
  { CenterReadTiming,                  0xDD2F, 25, 1, 0x71, 255 },   // 23
  { RecenterCommandTimingVref,         0xDD3A, 39, 1, 0x31, 255 },   // 24
  { LateTimingUpdateStep,              0xDD3D, 61, 1, 0x31, 255 },   // 25
  { TrainCommandTiming,                0xDD3E, 45, 1, 0x71, 255 },   // 26
  { RecenterCommandTimingVref,         0xDD3A, 41, 1, 0x71, 255 },   // 27
  { OptimizeCommandDrive,              0xDD4F, 42, 1, 0x71, 255 },   // 28
  { OptimizeCommandSlew,               0xDD4E, 40, 1, 0x71, 255 },   // 29
  { NormalizeCommandTiming,            0xDD53, 46, 1, 0x71, 255 },   // 30
  { MeasurePowerSavingsStep,           0xDD49, 36, 1, 0x31, 255 },   // 31
  { OptimizeDramRon,                   0xDD46, 27, 1, 0x71, 255 },   // 32
  { OptimizeDimmOdt,                   0xDD30, 28, 1, 0x71, 255 },   // 33
  { OptimizeTxDrive,                   0xDD32, 29, 1, 0x71, 255 },   // 34
  { OptimizeTxDriveFine,               0xDD32, 30, 1, 0x71, 255 },   // 35
  { OptimizeRxOdt,                     0xDD35, 32, 1, 0x71, 255 },   // 36
  { OptimizeTxSlew,                    0xDD45, 31, 1, 0x71, 255 },   // 37
  { OptimizeRxEqualization,            0xDD36, 33, 1, 0x71, 255 },   // 38
  { OptimizeRxTuning,                  0xDD37, 34, 1, 0x71, 255 },   // 39
  { RecenterCompTargets,               0xDD41, 35, 1, 0x71, 255 },   // 40
  { ApplyRefreshWorkaroundByDramDate,  0xDD4D, 62, 1, 0x31, 255 },   // 41
  { OptimizeRoundTripLatency,          0xDD3F, 47, 1, 0x71, 255 },   // 42
  { OptimizeTurnarounds,               0xDD40, 48, 1, 0x71, 255 },   // 43
  { TrainWriteTimingVref2D,            0xDD3B, 43, 1, 0x71, 255 },   // 44
  { TrainReadTimingVref2D,             0xDD3C, 44, 1, 0x71, 255 },   // 45
  { TrainWritePerBitDeskew,            0xDD38, 37, 1, 0x71, 255 },   // 46
  { TrainReadPerBitDeskew,             0xDD39, 38, 1, 0x71, 255 },   // 47
  { CenterReceiveEnable,               0xDD47, 50, 1, 0x71, 255 },   // 48
  { CheckMarginFloor,                  0xDD58, 74, 1, 0x31,   1 },   // 49
  { MeasureRankMargins,                0xDD44, 52, 1, 0x31, 255 },   // 50
  { MeasurePowerSavingsStep,           0xDD49, 36, 1, 0x31, 255 },   // 51
  { SelectVrefDqRangeStep,             0xDD73, 49, 1, 0x31, 255 },   // 52
  { ProgramMrShadowsStep,              0xDD48, 77, 1, 0x31, 255 },   // 53
  { ProgramChannelSeedsStep,           0xDD51, 64, 1, 0x31, 255 },   // 54
  { McConfigureStep,                   0xDD50, 63, 1, 0x31, 255 },   // 55
  { SaveTrainingDataStep,              0xDD42, 51, 1, 0x31, 255 },   // 56
  { RestoreMcRegistersStep,            0xDD43, 54, 1, 0x3E, 255 },   // 57
  { RunJedecInit,                      0xDD26,  9, 1, 0x32, 255 },   // 58
  { EnableRanksStep,                   0xDD70, 56, 1, 0x3C, 255 },   // 59
  { McResumeStep,                      0xDD71, 57, 1, 0x3E, 255 },   // 60
  { CheckDimmSizeStep,                 0xDD5B, 59, 1, 0x21, 255 },   // 61
  { ScrubMemoryStep,                   0xDD5C, 60, 1, 0x33, 255 },   // 62
  { SendDramPowerStep,                 0xDD61, 66, 1, 0x3F, 255 },   // 63
  { McPassSwitchStep,                  0xDD5A, 65, 1, 0x3F, 255 },   // 64
  { RunTxtHookStep,                    0xDD60, 58, 1, 0x27, 255 },   // 65
  { McNormalModeStep,                  0xDD5D, 67, 1, 0x3F, 255 },   // 66
};

// RunPass copies this table by the size of its own MARGIN_LIMIT_ROWS array. A pass works on that
// copy, so these constants stay unchanged for the next pass.
CONST MARGIN_LIMIT_ENTRY  mMarginLimitDefaults[MARGIN_LIMIT_ROWS] = {
  { 1,  240,  320,  90 },   // read timing
  { 2,  240,  320,  90 },   // write timing
  { 4,  400,  520, 160 },   // read Vref
  { 5,  400,  520, 170 },   // write Vref
  { 16, 240,  480,   0 },   // read diagonals
  { 17, 240,  480,   0 },   // write diagonals
  { 32, 192,  384,   0 },   // read Vref and diagonals
  { 33, 192,  384,   0 },   // write Vref and diagonals
  { 13, 1300, 1300,  0 },   // command Vref
  { 12, 1300, 1300,  0 },   // command timing
  { 11, 330,  380,   0 },   // receive enable
};

// Translates the boot mode into the single bit that RowRuns tests against a row's flags, so a row
// can serve several modes by carrying several bits.
STATIC UINT32
ModeFlag (
  IN MEMORY_INIT_MODE  Mode
  )
{
  switch (Mode) {
    case MEM_MODE_COLD: return STEP_FLAG_COLD;
    case MEM_MODE_WARM: return STEP_FLAG_WARM;
    case MEM_MODE_S3:   return STEP_FLAG_S3;
    case MEM_MODE_FAST: return STEP_FLAG_FAST;
    // A mode without a flag matches no row. The walk then runs nothing, and the caller gets the
    // initial MEM_STATUS_FAILURE back.
    default:            return 0;
  }
}

// Zeroes the outputs and the register cache as a restart or a new pass does, keeping the sizes.
STATIC VOID
WipeOutputsAndCache (
  IN OUT MEMORY_INIT_CONTEXT  *Context,
  IN     UINT32               Pass
  )
{
  // The call table pointer sits in Inputs, which is not wiped, so it stays usable throughout. The
  // same holds for RestartCount and the configuration.
  MEMORY_PLATFORM_CALL_TABLE  *Table = Context->Inputs.CallTable;

  // SetMemory takes the size before the fill value, the reverse of memset. The wipe also clears
  // DdrType and DataRate, which StepRule reads, so rules that depend on them change their answer
  // until those fields are set again.
  Table->SetMemory (&Context->Outputs, sizeof (Context->Outputs), 0);
  Table->SetMemory (Context->RegisterCache, sizeof (MEMORY_INIT_REGISTER_CACHE), 0);
  Context->Outputs.Size              = MEMORY_INIT_OUTPUTS_SIZE;
  Context->RegisterCache->Size       = MEMORY_INIT_CACHE_SIZE;
  // Pass must be put back because RowRuns and StepRule read it from the cache, and RunPass sets it
  // only once, before its loop. Without this, a restarted pass 1 would go on as pass 0.
  Context->RegisterCache->Pass       = Pass;
}

// Decides whether a row runs, with the platform's veto asked last, so QueryStepVeto is called only
// for rows that the restart count, boot mode and pass already let through.
STATIC BOOLEAN
RowRuns (
  IN MEMORY_INIT_CONTEXT     *Context,
  IN CONST MEMORY_INIT_STEP  *Row
  )
{
  TWO_POINT_MODE  TwoPoint = Context->Inputs.Config.TwoPointMode;
  UINT32          Pass     = Context->RegisterCache->Pass;

  // The count is 0 in the first walk of a pass and 1 after a restart. A row with a maximum of 1
  // passes as 0 < 1 and is then refused as 1 >= 1.
  if ((Row->Function == NULL) || (Context->Inputs.RestartCount >= Row->MaxRuns)) {
    return FALSE;
  }
  if ((Row->Flags & ModeFlag (Context->Inputs.Mode)) == 0) {
    return FALSE;
  }
  // With two-point mode 0 the pass flags are ignored, although the cache says pass 1. In the other
  // modes the row needs the flag of the current pass.
  if (!((TwoPoint == 0) || ((Pass == 0) && ((Row->Flags & STEP_FLAG_PASS0) != 0)) ||
        ((Pass == 1) && ((Row->Flags & STEP_FLAG_PASS1) != 0)))) {
    return FALSE;
  }
  // Rows whose id is not below MEM_STEP_MR_SHADOWS bypass both the enable rule and the platform's
  // veto. Giving a step such an id means that configuration can no longer turn it off here.
  if ((Row->StepId < MEM_STEP_MR_SHADOWS) && (IsStepSkipped (Context, Row->StepId) != 0)) {
    return FALSE;
  }
  return TRUE;
}

// Runs one row that passed its checks. A test engine that timed out during the row turns a
// success into MEM_STATUS_TIMEOUT, so a wedged engine never reads as passing.
STATIC MEMORY_INIT_STATUS
RunRow (
  IN OUT MEMORY_INIT_CONTEXT     *Context,
  IN     CONST MEMORY_INIT_STEP  *Row,
  IN     UINT32                  RowIndex
  )
{
  MEMORY_PLATFORM_CALL_TABLE  *Table = Context->Inputs.CallTable;
  MEMORY_INIT_STATUS          Status;
  UINT8                       *SavedCursor = NULL;

  // Cleared for each row, so that a timeout left by an earlier row is not charged to this one.
  Context->EngineTimedOut = 0;
  // A row marked STEP_CHECKPOINT_RUNNING reports a code built from its table index. Skipped rows
  // count too, so the code identifies the row and not how many have run.
  Table->ReportCheckpoint (Context, (Row->Checkpoint == STEP_CHECKPOINT_RUNNING) ?
                                    (UINT16)(MEM_CHECKPOINT_START + RowIndex) : Row->Checkpoint);
  // With KeepLog 0 the step sees a null log cursor, and the old position is put back afterwards
  // whatever the status. In the built-in table this applies to row 0 only.
  if (Row->KeepLog == 0) {
    SavedCursor                = Context->Outputs.LogCursor;
    Context->Outputs.LogCursor = NULL;
  }
  Table->GetTimeStamp (Context);
  Status = Row->Function (Context);
  Table->GetTimeStamp (Context);
  if (Row->KeepLog == 0) {
    Context->Outputs.LogCursor = SavedCursor;
  }
  // The margins are measured even if the step failed, and outside the time stamps around it. The
  // result of the call is dropped, but a timeout flagged during it still counts in the check that
  // follows.
  if ((Context->Inputs.RankMarginsEnabled != 0) && ((Row->Flags & STEP_FLAG_RANK_MARGINS) != 0)) {
    MeasureRankMargins (Context);
  }
  // Only a success is replaced. An error or MEM_STATUS_RESTART keeps its value, so a timeout
  // cannot hide a restart request from RunPass.
  if ((Status == MEM_STATUS_SUCCESS) && (Context->EngineTimedOut != 0)) {
    Status = MEM_STATUS_TIMEOUT;
  }
  return Status;
}

// One walk over the table. KeepGoing is cleared by the first non-zero status.
STATIC MEMORY_INIT_STATUS
WalkTable (
  IN OUT MEMORY_INIT_CONTEXT     *Context,
  IN     CONST MEMORY_INIT_STEP  *Table,
  IN     UINT32                  RowCount,
  IN     MEMORY_INIT_STATUS      Status,
  IN OUT BOOLEAN                 *KeepGoing
  )
{
  UINT32  Row;

  // If KeepGoing is already false, no row runs and the incoming Status is returned unchanged. This
  // is how an error such as MEM_STATUS_TIMEOUT from pass 0 comes through pass 1 without running
  // its steps.
  for (Row = 0; (Row < RowCount) && *KeepGoing; Row++) {
    if (!RowRuns (Context, &Table[Row])) {
      continue;
    }
    Status = RunRow (Context, &Table[Row], Row);
    // MEM_STATUS_RESTART ends the walk as well, so RunPass must set KeepGoing again before the
    // second walk.
    if (Status != MEM_STATUS_SUCCESS) {
      *KeepGoing = FALSE;
    }
  }
  return Status;
}

// One pass: a walk and at most one restart on MEM_STATUS_RESTART.
STATIC MEMORY_INIT_STATUS
RunPass (
  IN OUT MEMORY_INIT_CONTEXT     *Context,
  IN     CONST MEMORY_INIT_STEP  *Table,
  IN     UINT32                  RowCount,
  IN     UINT32                  Pass,
  IN     MEMORY_INIT_STATUS      Status,
  IN OUT BOOLEAN                 *KeepGoing
  )
{
  // The cache points into this stack frame, so steps may use the margin table only while the pass
  // is running.
  MARGIN_LIMIT_ENTRY  Limits[MARGIN_LIMIT_ROWS];
  UINT32              Walk;

  Context->RegisterCache->Pass  = Pass;
  // Each pass gets its own restart allowance, and rows limited to one run become eligible again.
  Context->Inputs.RestartCount  = 0;
  // Copied once per pass and not once per walk, so changes that steps make to the limits survive a
  // restart within the pass.
  Context->Inputs.CallTable->CopyMemory (Limits, mMarginLimitDefaults, sizeof (Limits));
  for (Walk = 0; Walk < 2; Walk++) {
    // Repeated in each walk because the wipe before a restart clears the version in Outputs.
    GetMemoryCodeVersion (Context, Context->Outputs.MemoryCodeVersion);
    // The wipe clears this pointer too, so it has to be set again before the second walk.
    Context->RegisterCache->MarginLimits = Limits;
    Status = WalkTable (Context, Table, RowCount, Status, KeepGoing);
    // A second restart request is not honoured; MEM_STATUS_RESTART goes back to the caller.
    if ((Status != MEM_STATUS_RESTART) || (Walk == 1)) {
      break;
    }
    WipeOutputsAndCache (Context, Pass);
    // Must follow the wipe, which would clear the flag. RestartCount lives in Inputs and is not
    // affected.
    Context->Outputs.RestartFlag = 1;
    Context->Inputs.RestartCount++;
    *KeepGoing = TRUE;
  }
  return Status;
}

/**
  Walks a step table for the current mode and two-point mode.

  @retval the status of the last row that ran; 0 after a full walk; MEM_STATUS_FAILURE when no
          row ran; MEM_STATUS_RESTART when a restarted pass asked for a restart again.
**/
MEMORY_INIT_STATUS
RunMemoryInitStepTable (
  IN OUT MEMORY_INIT_CONTEXT     *Context,
  IN     CONST MEMORY_INIT_STEP  *Table,
  IN     UINT32                  RowCount
  )
{
  // WalkTable passes its incoming status through when no row runs, so this start value is what
  // reports an empty walk as a failure.
  MEMORY_INIT_STATUS  Status    = MEM_STATUS_FAILURE;
  BOOLEAN             KeepGoing = TRUE;
  TWO_POINT_MODE      TwoPoint  = Context->Inputs.Config.TwoPointMode;
  UINT32              Pass;

  GetMemoryCodeVersion (Context, Context->Outputs.MemoryCodeVersion);
  // Modes 0 and 2 run pass 1 only, mode 1 runs pass 0 only, and mode 3 runs pass 0 and then pass
  // 1.
  Pass = ((TwoPoint == 0) || (TwoPoint == 2)) ? 1 : 0;
  for ( ; Pass <= 1; Pass++) {
    Status = RunPass (Context, Table, RowCount, Pass, Status, &KeepGoing);
    if ((Pass == 0) && (TwoPoint == 1)) {
      break;
    }
    if ((Pass == 0) && (TwoPoint == 3)) {
      // Pass 1 starts with cleared outputs and cache, so nothing it needs from pass 0 may be kept
      // only there.
      WipeOutputsAndCache (Context, 1);
    }
  }
  return Status;
}

MEMORY_INIT_STATUS
RunMemoryInitSteps (
  IN OUT MEMORY_INIT_CONTEXT  *Context
  )
{
  return RunMemoryInitStepTable (Context, mMemoryInitSteps, MEMORY_INIT_STEP_COUNT);
}

// Returns TRUE when the step is enabled, the opposite sense of IsStepSkipped. The case labels are
// step ids, not row numbers: case 14 governs TrainReceiverOffsets in row 10. Enable bits do not
// follow the ids either.
STATIC BOOLEAN
StepRule (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN MEMORY_INIT_STEP_ID  StepId
  )
{
  UINT32          E        = Context->Inputs.Config.TrainingEnables;
  UINT32          G        = Context->Inputs.Config.TrainingEnables2;
  BOOLEAN         F6       = (Context->Inputs.Config.TrainingOptions & BIT6) != 0;
  BOOLEAN         D4       = Context->Outputs.DdrType == MEM_DDR4;
  BOOLEAN         D3       = Context->Outputs.DdrType == MEM_DDR3;
  BOOLEAN         LP       = Context->Outputs.DdrType == MEM_LPDDR3;
  // The input is negated, so a zero NotMobileCpu makes M true.
  BOOLEAN         M        = Context->Inputs.NotMobileCpu == 0;
  TWO_POINT_MODE  TwoPoint = Context->Inputs.Config.TwoPointMode;
  BOOLEAN         X;

// The unsigned constant matters for bit 31, which id 30 uses; shifting a signed 1 that far would
// overflow.
#define EN(n)  ((E & (1u << (n))) != 0)
#define GN(n)  ((G & (1u << (n))) != 0)
  // X implies LPDDR3 and includes the limit itself: 2133 qualifies, 1867 does not. Rules with D4
  // || X thus admit DDR4 at any rate but LPDDR3 only on these two families at speed.
  X = ((Context->Inputs.CpuFamily == 0x406E0) || (Context->Inputs.CpuFamily == 0x806E0)) &&
      (Context->Outputs.DataRate >= 2133) && LP;
  switch (StepId) {
    // LPDDR3 runs this step whatever bit 0 says, DDR3 follows the bit, and DDR4 never runs it.
    case 12: return LP || (EN (0) && !D4);
    case 13: return LP;
    case 14: return EN (1);
    case 15: return EN (3);
    case 16: return EN (4);
    case 17: return EN (5);
    case 18: return LP && F6;
    case 19: return EN (8);
    case 20: return EN (9) && D4;
    case 21: return EN (6) && (D4 || X);
    case 22: return GN (3) && X;
    case 23: return EN (7) && D4;
    case 24: return EN (2) && D4;
    case 25: return EN (10);
    case 27: return EN (12) && !D3;
    case 28: return EN (11);
    case 29: return EN (13);
    case 30: return EN (31) && D4;
    case 31: return EN (14);
    case 32: return EN (15);
    case 33: return EN (16);
    case 34: return EN (17);
    case 37: return EN (18);
    case 38: return EN (19);
    // Bit 22 is shared with id 41. On memory other than LPDDR3 it enables only the later
    // RecenterCommandTimingVref row.
    case 39: return EN (22) && LP;
    case 40: return GN (0) && D4 && !M;
    case 41: return EN (22);
    case 42: return GN (1) && (D4 || X);
    case 43: return EN (20);
    case 44: return EN (21);
    case 45: return EN (23);
    case 46: return GN (2);
    case 47: return EN (24);
    case 48: return EN (25) && !LP;
    case 49: return GN (4) && D4;
    case 50: return EN (29) && LP;
    case 52: return EN (26);
    case 59: return EN (28);
    // In two-point mode 3 the scrub is held back until pass 1. Mode 1, which has only pass 0,
    // still allows it.
    case 60: return !((TwoPoint == 3) && (Context->RegisterCache->Pass == 0));
    case 61: return !LP;
    case 62: return D4;
    case 65: return TwoPoint == 3;
    case 74: return EN (30) && M;
    // Ids without a rule, such as 9 and 36, are enabled here, which leaves only the platform's
    // veto to skip them.
    default: return TRUE;
  }
#undef EN
#undef GN
}

/**
  Whether a step (or a hook inside one) is skipped: the enable rule of its identifier, ORed with
  the platform's veto. Hook 72 first applies the turnaround overrides.

  @retval non-zero  skip.
**/
UINT32
IsStepSkipped (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN MEMORY_INIT_STEP_ID  StepId
  )
{
  UINT32  Skip;

  // The overrides are applied on every query for this hook, even if the answer is then to skip, so
  // asking is not free of side effects.
  if (StepId == MEM_STEP_HOOK_TURNAROUND_OVERRIDES) {
    ApplyTurnaroundOverrides (Context);
  }
  Skip = StepRule (Context, StepId) ? 0 : 1;
  // The bitwise OR calls the platform even when the rule already skips. The platform can add a
  // skip but cannot force a disabled step to run. The result may be any non-zero value, so compare
  // it with 0, not with 1.
  return Skip | Context->Inputs.CallTable->QueryStepVeto (Context, StepId, 0);
}
