/** @file  Internal interfaces of DRAM training: the shared arithmetic helpers, the training
           helpers (supply voltage, ODT rank matrix, power-down timer, DIMM power weights) and
           their built-in tables. Everything takes the context of memory initialisation. **/
#pragma once
#include "MemoryInitInternal.h"

//
// Arithmetic shared by the training engines.
//
INT32  RoundedDivide (IN INT32 Dividend, IN INT32 Divisor);
INT32  SignedFloorShift (IN INT32 Value, IN UINT8 Count);
UINT32 ParallelOhms (IN UINT32 A, IN UINT32 B);

//
// DIMM power weights.
//
#pragma pack(1)
typedef struct {
  UINT32  Key;              // DIMM_POWER_KEY; 0 in the default rows
  UINT8   Scale;
  UINT8   Weights[5];       // for 0x426C, 0x4270, 0x4268, 0x4264, 0x4260
  UINT8   ChannelValue;
} DDR_DIMM_POWER_WEIGHT_ROW;

typedef struct {
  UINT32  Key;
  UINT8   Scale;
  UINT8   Weights[5];
  UINT8   ChannelValue[2];  // one populated channel, two populated channels
} LPDDR3_DIMM_POWER_WEIGHT_ROW;
#pragma pack()
static_assert (sizeof (DDR_DIMM_POWER_WEIGHT_ROW) == 11, "DDR3/DDR4 power-weight row");
static_assert (sizeof (LPDDR3_DIMM_POWER_WEIGHT_ROW) == 12, "LPDDR3 power-weight row");

typedef UINT32 DIMM_POWER_KEY;
#define DIMM_POWER_KEY_DIMM_COUNT_MASK   0x00018000u
#define DIMM_POWER_KEY_DDR3_TYPE_MASK    0x00FFFE00u   // width, ranks, DIMM count, rate, density
#define DIMM_POWER_KEY_LPDDR3_TYPE_MASK  0x000181F0u   // ECC, module type, DIMM count

#define DDR3_DIMM_POWER_ROWS    240
#define DDR3_DIMM_POWER_TYPES   3
#define LPDDR3_DIMM_POWER_ROWS  8

extern CONST DDR_DIMM_POWER_WEIGHT_ROW     mDdr3DimmPowerWeights[DDR3_DIMM_POWER_ROWS];
extern CONST DDR_DIMM_POWER_WEIGHT_ROW     mDdr3DimmPowerWeightsByType[DDR3_DIMM_POWER_TYPES];
extern CONST DDR_DIMM_POWER_WEIGHT_ROW     mDdr3DimmPowerWeightsDefault[1];
extern CONST LPDDR3_DIMM_POWER_WEIGHT_ROW  mLpddr3DimmPowerWeights[LPDDR3_DIMM_POWER_ROWS];
extern CONST LPDDR3_DIMM_POWER_WEIGHT_ROW  mLpddr3DimmPowerWeightsDefault[1];
extern CONST DDR_DIMM_POWER_WEIGHT_ROW     mDdr4DimmPowerWeightsDefault[1];

DIMM_POWER_KEY BuildDimmPowerKey (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel, IN UINT32 Dimm);
UINT8          CombineChannelValues (IN UINT32 DimmCount, IN UINT8 First, IN UINT8 Second);

//
// Training helpers.
//
UINT32  ReadHostBridgeConfig32 (IN MEMORY_INIT_CONTEXT *Context, IN UINT16 Register);
BOOLEAN SetDramVoltage (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 TargetMv, IN OUT UINT32 *WaitUs);
VOID    ProgramOdtRankMatrix (IN MEMORY_INIT_CONTEXT *Context);
UINT8   GetOtherDimmRanks (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel, IN UINT8 RankMask);

//
// Comp targets and codes.
//
#define COMP_CODE_FIRST    0
#define COMP_CODE_SECOND   1
#define COMP_CODE_FARTHER  2

UINT8  SetCompTarget (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 CompType, IN INT8 Value, IN UINT8 RangeSwitch, IN UINT8 Keep);
UINT32 SetCompTargetFromOhms (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 CompType, IN UINT16 Ohms);
UINT32 SetSlewCompTarget (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 CompType, IN UINT8 Slew);
UINT8  GetSlewCode (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Slew);
