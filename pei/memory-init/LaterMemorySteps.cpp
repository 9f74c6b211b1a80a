/** @file  Functions of the memory Parts that are not built yet, under their final names so the step
           table and its callers are complete: every step returns 0 (success) and every other
           function the neutral value named at it. Remove each from this file when its Part lands. **/
#include "ModeRegisters.h"
#include "MemoryTrainingInternal.h"

UINT32 TrainEarlyReadVref (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainReadTimingMpr (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
// The write-leveling row: TrainWriteLeveling's whole-clock step checks with write/read traffic, so
// the row calls it once the read-side steps before it (receive enable, read timing) are built.
UINT32 WriteLevelingRow (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainEarlyWriteVref (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 CenterWriteTiming (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 CenterWriteVref (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainReadVref (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 CenterReadTiming (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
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
UINT32 CenterReadTimingVref (IN MEMORY_INIT_CONTEXT *Context, IN OUT MARGIN_RESULTS *Results, IN UINT8 ChannelMask, IN UINT8 PerRank,
                             IN UINT8 PerBit, IN UINT8 LoopExponent, IN UINT8 ThreePoint) { return 0; }
UINT32 CenterTimingOverVref (IN MEMORY_INIT_CONTEXT *Context, IN OUT MARGIN_RESULTS *Results, IN UINT8 ChannelMask, IN UINT8 Direction,
                             IN UINT8 PerBit, IN UINT8 StrobeSplit, IN UINT8 ResetPerBit, IN UINT8 LoopExponent, IN UINT8 SevenPoint)
{
  return 0;
}
