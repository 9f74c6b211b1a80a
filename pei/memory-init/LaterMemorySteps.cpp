/** @file  Functions of the memory Parts that are not built yet, under their final names so the step
           table and its callers are complete: every step returns 0 (success) and every other
           function the neutral value named at it. Remove each from this file when its Part lands. **/
#include "ModeRegisters.h"
#include "MemoryTrainingInternal.h"

UINT32 TrainEarlyReadVref (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainEarlyCommand (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainReadTimingMpr (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
// The write-leveling row: TrainWriteLeveling's whole-clock step checks with write/read traffic, so
// the row calls it once the read-side steps before it (receive enable, read timing) are built.
UINT32 WriteLevelingRow (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainEarlyWriteVref (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 CenterWriteTiming (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 CenterWriteVref (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainReadVref (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 CenterReadTiming (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 RecenterCommandTimingVref (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainCommandTiming (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeCommandDrive (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeCommandSlew (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 NormalizeCommandTiming (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 ApplyRefreshWorkaroundByDramDate (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeTurnarounds (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainWriteTimingVref2D (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainReadTimingVref2D (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainWritePerBitDeskew (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainReadPerBitDeskew (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 CheckMarginFloor (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 MeasureRankMargins (IN MEMORY_INIT_CONTEXT *Context) { return 0; }

// Turnaround fields of the outputs: left as they are.
VOID SaveTurnaroundValues (IN MEMORY_INIT_CONTEXT *Context) {}
VOID ApplyTurnaroundOverrides (IN MEMORY_INIT_CONTEXT *Context) {}
// Byte timing updates: nothing.
VOID UpdateByteReceiveTiming (IN MEMORY_INIT_CONTEXT *Context) {}
VOID UpdateByteReadStrobeRange (IN MEMORY_INIT_CONTEXT *Context) {}
// MPR read-timing centring: nothing moved.
UINT32 CenterReadTimingMpr (IN MEMORY_INIT_CONTEXT *Context) { return 0; }

// Placeholders of functions built in parallel
// Timing-field reduction: nothing reduced.
UINT32 ReduceTimingField (IN MEMORY_INIT_CONTEXT *Context, IN TIMING_FIELD Field, IN MARGIN_PARAM *Margins, IN UINT8 MarginCount,
                          IN INT8 Low, IN INT8 High, IN UINT8 LoopExponent, IN MARGIN_RESULTS *Results, IN INT8 *Offsets,
                          IN UINT8 OffsetCount, IN UINT8 ResultRank, IN UINT8 RankMask, IN UINT8 GuardFlag)
{
  return 0;
}
// The margin limits: the working table's column as it stands (the type and rate rules come with
// the function itself); the default rows when no working table was made.
UINT16
GetMarginLimit (IN MEMORY_INIT_CONTEXT *Context, IN MARGIN_PARAM Param, IN UINT8 Column)
{
  CONST MARGIN_LIMIT_ENTRY  *Rows = Context->RegisterCache->MarginLimits;
  if (Rows == NULL) {
    Rows = mMarginLimitDefaults;
  }
  for (UINT32 i = 0; i < MARGIN_LIMIT_ROWS; i++) {
    if (Rows[i].MarginParam == Param) {
      return (Column == 0) ? Rows[i].TargetMargin : ((Column == 1) ? Rows[i].UpperMargin : Rows[i].MinimumMargin);
    }
  }
  return 0;
}
UINT32 CenterReadTimingVref (IN MEMORY_INIT_CONTEXT *Context, IN OUT MARGIN_RESULTS *Results, IN UINT8 ChannelMask, IN UINT8 PerRank,
                             IN UINT8 PerBit, IN UINT8 LoopExponent, IN UINT8 ThreePoint) { return 0; }
UINT32 CenterTimingOverVref (IN MEMORY_INIT_CONTEXT *Context, IN OUT MARGIN_RESULTS *Results, IN UINT8 ChannelMask, IN UINT8 Direction,
                             IN UINT8 PerBit, IN UINT8 StrobeSplit, IN UINT8 ResetPerBit, IN UINT8 LoopExponent, IN UINT8 SevenPoint)
{
  return 0;
}
UINT32 CenterCommandTiming (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 LoopExponent, IN UINT8 SetUp,
                            IN UINT8 KeepShadow) { return 0; }
UINT32 MeasureCommandMargin (IN UINT8 Selector, IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 RankMask,
                             IN UINT8 SubGroupMask, IN INT8 *Start, IN INT8 *End, IN UINT8 Step, IN INT8 *VrefList,
                             IN UINT8 MarginFlag, IN UINT8 PerRank) { return 0; }
