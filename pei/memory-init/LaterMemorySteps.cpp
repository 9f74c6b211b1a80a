/** @file  Functions of the memory Parts that are not built yet, under their final names so the step
           table and its callers are complete: every step returns 0 (success) and every other
           function the neutral value named at it. Remove each from this file when its Part lands. **/
#include "ModeRegisters.h"
#include "MemoryTrainingInternal.h"

// The write-leveling row: TrainWriteLeveling's whole-clock step checks with write/read traffic, so
// the row calls it once the read-side steps before it (receive enable, read timing) are built.
UINT32 WriteLevelingRow (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 ApplyRefreshWorkaroundByDramDate (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeTurnarounds (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 CheckMarginFloor (IN MEMORY_INIT_CONTEXT *Context) { return 0; }

// Turnaround fields of the outputs: left as they are.
VOID SaveTurnaroundValues (IN MEMORY_INIT_CONTEXT *Context) {}
VOID ApplyTurnaroundOverrides (IN MEMORY_INIT_CONTEXT *Context) {}
// Byte timing updates: nothing.
VOID UpdateByteReceiveTiming (IN MEMORY_INIT_CONTEXT *Context) {}
VOID UpdateByteReadStrobeRange (IN MEMORY_INIT_CONTEXT *Context) {}

// Placeholders of functions built in parallel
// Timing-field reduction: nothing reduced.
UINT32 ReduceTimingField (IN MEMORY_INIT_CONTEXT *Context, IN TIMING_FIELD Field, IN MARGIN_PARAM *Margins, IN UINT8 MarginCount,
                          IN INT8 Low, IN INT8 High, IN UINT8 LoopExponent, IN MARGIN_RESULTS *Results, IN INT8 *Offsets,
                          IN UINT8 OffsetCount, IN UINT8 ResultRank, IN UINT8 RankMask, IN UINT8 GuardFlag)
{
  return 0;
}
