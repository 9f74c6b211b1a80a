/** @file  Functions of the memory Parts that are not built yet, under their final names so the step
           table and its callers are complete: every step returns 0 (success) and every other
           function the neutral value named at it. Remove each from this file when its Part lands. **/
#include "ModeRegisters.h"

UINT32 TrainReceiverOffsets (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainEarlyReadVref (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainEarlyCommand (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainReceiveEnable (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainReadTimingMpr (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainWriteLeveling (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainEarlyWriteVref (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 OptimizeTxDriveEarly (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 CenterWriteTiming (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 CenterWriteVref (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainReadVref (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 CenterReadTiming (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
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
UINT32 OptimizeRoundTripLatency (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainWriteTimingVref2D (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainReadTimingVref2D (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainWritePerBitDeskew (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 TrainReadPerBitDeskew (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 CenterReceiveEnable (IN MEMORY_INIT_CONTEXT *Context) { return 0; }
UINT32 MeasureRankMargins (IN MEMORY_INIT_CONTEXT *Context) { return 0; }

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
// MPR read-timing centring: nothing moved.
UINT32 CenterReadTimingMpr (IN MEMORY_INIT_CONTEXT *Context) { return 0; }

// Placeholders of functions built in parallel
// The margin-limit table's reader: the working table's column as it stands, without the
// adjustments by DRAM type, raw card, data rate and mode.
UINT16 GetMarginLimit (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Param, IN UINT8 Column)
{
  MARGIN_LIMIT_ENTRY  *Rows = Context->RegisterCache->MarginLimits;
  for (UINT32 Row = 0; (Rows != NULL) && (Row < MARGIN_LIMIT_ROWS); Row++) {
    if (Rows[Row].MarginParam == Param) {
      return (Column == 0) ? Rows[Row].TargetMargin : (Column == 1) ? Rows[Row].UpperMargin : Rows[Row].MinimumMargin;
    }
  }
  return 0;
}
