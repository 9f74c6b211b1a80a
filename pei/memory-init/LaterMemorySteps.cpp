/** @file  Functions of the memory Parts that are not built yet, under their final names so the step
           table and its callers are complete: every step returns 0 (success) and every other
           function the neutral value named at it. Remove each from this file when its Part lands. **/
#include "ModeRegisters.h"

UINT32 TrainReceiverOffsets (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainEarlyCommand (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainReceiveEnable (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainWriteLeveling (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeTxDriveEarly (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 RecenterCommandTimingVref (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainCommandTiming (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeCommandDrive (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeCommandSlew (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 NormalizeCommandTiming (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeDramRon (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeDimmOdt (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeTxDrive (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeTxDriveFine (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeRxOdt (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeTxSlew (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeRxEqualization (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeRxTuning (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 ApplyRefreshWorkaroundByDramDate (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeRoundTripLatency (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeTurnarounds (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 CenterReceiveEnable (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 CheckMarginFloor (IN MEMORY_INIT_CONTEXT *Context) { return 0; }

// Turnaround fields of the outputs: left as they are.
VOID SaveTurnaroundValues (IN MEMORY_INIT_CONTEXT *Context) {}
VOID ApplyTurnaroundOverrides (IN MEMORY_INIT_CONTEXT *Context) {}
// Byte timing updates: nothing.
VOID UpdateByteReceiveTiming (IN MEMORY_INIT_CONTEXT *Context) {}
VOID UpdateByteReadStrobeRange (IN MEMORY_INIT_CONTEXT *Context) {}
// DIMM size check and scrub: they drive the test engine's patterns and address set-up, which come
// with the test-engine Part; until then they leave memory untouched.
UINT32 CheckDimmSizeStep (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 ScrubMemoryStep (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
// Settings optimiser's writer: nothing written.
UINT32 ApplySetting (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 RankMask, IN UINT8 Byte, IN OPT_SETTING Setting,
                     IN INT16 Value, IN UINT8 KeepShadow)
{
  return 0;
}

// Placeholders of functions built in parallel
// Command engines: no margin measured (the result slots keep what they held).
#include "MemoryTrainingInternal.h"
UINT32 MeasureCommandMargin (IN UINT8 Selector, IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 RankMask,
                             IN UINT8 SubGroupMask, IN INT8 Start[MEM_CHANNELS], IN INT8 End[MEM_CHANNELS], IN UINT8 Step,
                             IN INT8 *VrefList, IN UINT8 MarginFlag, IN UINT8 PerRank)
{
  return (Selector != 0) ? 2 : 0;
}
UINT32 MeasureLpddrCommandMargin (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 RankMask) { return 0; }
