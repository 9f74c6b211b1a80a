/** @file  Functions of the memory Parts that are not built yet, under their final names so the step
           table and its callers are complete: every step returns 0 (success) and every other
           function the neutral value named at it. Remove each from this file when its Part lands. **/
#include "ModeRegisters.h"
#include "MemoryTrainingInternal.h"

UINT32 TrainEarlyCommand (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
// The write-leveling row: TrainWriteLeveling's whole-clock step checks with write/read traffic, so
// the row calls it once the read-side steps before it (receive enable, read timing) are built.
UINT32 WriteLevelingRow (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 RecenterCommandTimingVref (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainCommandTiming (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeCommandDrive (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeCommandSlew (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 NormalizeCommandTiming (IN MEMORY_INIT_CONTEXT *Context) { return 0; }


// Placeholders of functions built in parallel
UINT32 CenterCommandTiming (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 LoopExponent, IN UINT8 SetUp,
                            IN UINT8 KeepShadow) { return 0; }
UINT32 MeasureCommandMargin (IN UINT8 Selector, IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 RankMask,
                             IN UINT8 SubGroupMask, IN INT8 *Start, IN INT8 *End, IN UINT8 Step, IN INT8 *VrefList,
                             IN UINT8 MarginFlag, IN UINT8 PerRank) { return 0; }
