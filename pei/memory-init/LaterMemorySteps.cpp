/** @file  Functions of the memory Parts that are not built yet, under their final names so the step
           table and its callers are complete: every step returns 0 (success) and every other
           function the neutral value named at it. Remove each from this file when its Part lands. **/
#include "ModeRegisters.h"
#include "MemoryTrainingInternal.h"

// The write-leveling row: TrainWriteLeveling's whole-clock step checks with write/read traffic, so
// the row calls it once the read-side steps before it (receive enable, read timing) are built.
UINT32 WriteLevelingRow (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
