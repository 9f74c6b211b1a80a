/** @file  Internal interfaces of DRAM training: the shared arithmetic helpers, the training
           helpers (supply voltage, ODT rank matrix, power-down timer, DIMM power weights) and
           their built-in tables. Everything takes the context of memory initialisation. **/
#pragma once
#include "MemoryInitInternal.h"
#include "ModeRegisters.h"
#include "MemoryTimings.h"

//
// Arithmetic shared by the training engines.
//
INT32  RoundedDivide (IN INT32 Dividend, IN INT32 Divisor);
INT32  SignedFloorShift (IN INT32 Value, IN UINT8 Count);
INT32  ClampValue (IN INT32 Value, IN INT32 Low, IN INT32 High);
UINT32 ParallelOhms (IN UINT32 A, IN UINT32 B);
UINT8  TrainingByteLanes (IN MEMORY_INIT_CONTEXT *Context);

//
// DIMM power weights.
//
#pragma pack(1)
typedef struct {
  // The row is matched on this value, so it has the same 32-bit width as DIMM_POWER_KEY. Keys to
  // be matched by type go through a mask first, because the full key also holds bits the type
  // masks drop.
  UINT32  Key;              // DIMM_POWER_KEY; 0 in the default rows
  UINT8   Scale;
  // The order does not follow the addresses: index 0 belongs to 0x426C, index 1 to 0x4270, and
  // indexes 2 to 4 then step down from 0x4268 to 0x4260. The register therefore can't be computed
  // as a base plus index times four, and reordering the bytes would put weights into the wrong
  // registers.
  UINT8   Weights[5];       // for 0x426C, 0x4270, 0x4268, 0x4264, 0x4260
  UINT8   ChannelValue;
} DDR_DIMM_POWER_WEIGHT_ROW;

// Same start as the DDR row, but the final channel value is a pair. The two row types differ by
// one byte, so a pointer to one table must not be walked as the other: each step would land one
// byte further off.
typedef struct {
  UINT32  Key;
  UINT8   Scale;
  UINT8   Weights[5];
  // The index is the number of populated channels minus one, so two populated channels read entry
  // 1.
  UINT8   ChannelValue[2];  // one populated channel, two populated channels
} LPDDR3_DIMM_POWER_WEIGHT_ROW;
#pragma pack()
// 4 + 1 + 5 + 1 bytes. Without the packing the 32-bit key would round the row up to 12 bytes, and
// this check would stop the build.
static_assert (sizeof (DDR_DIMM_POWER_WEIGHT_ROW) == 11, "DDR3/DDR4 power-weight row");
// 4 + 1 + 5 + 2 bytes. This size is a multiple of four already, so the check guards the field list
// more than the packing.
static_assert (sizeof (LPDDR3_DIMM_POWER_WEIGHT_ROW) == 12, "LPDDR3 power-weight row");

typedef UINT32 DIMM_POWER_KEY;
// Bits 15 and 16, a two-bit field. A key with 0x00010000 in these bits holds the field value 2.
// Both type masks below include these bits, so a match by type also requires the same DIMM count.
#define DIMM_POWER_KEY_DIMM_COUNT_MASK   0x00018000u
// Keeps bits 9 to 23 and drops bits 0 to 8 and 24 to 31. Apply it to both sides of a comparison,
// or a difference in a dropped bit defeats the match.
#define DIMM_POWER_KEY_DDR3_TYPE_MASK    0x00FFFE00u   // width, ranks, DIMM count, rate, density
// Keeps bits 4 to 8 and bits 15 and 16. For example 0x00038010 and 0x00018010 both reduce to
// 0x00018010, since bit 17 lies outside the mask.
#define DIMM_POWER_KEY_LPDDR3_TYPE_MASK  0x000181F0u   // ECC, module type, DIMM count

// The count must agree with the table's initialiser. Too many rows fail to compile, but too few
// are silently filled with zeros, and a zero key is the one the default rows carry.
#define DDR3_DIMM_POWER_ROWS    240
#define DDR3_DIMM_POWER_TYPES   3
#define LPDDR3_DIMM_POWER_ROWS  8

// The bounds are spelled out in these declarations so that other source files can take sizeof of a
// table, which an extern array of unknown size would not allow.
extern CONST DDR_DIMM_POWER_WEIGHT_ROW     mDdr3DimmPowerWeights[DDR3_DIMM_POWER_ROWS];
extern CONST DDR_DIMM_POWER_WEIGHT_ROW     mDdr3DimmPowerWeightsByType[DDR3_DIMM_POWER_TYPES];
// An array of one, so that it decays to a row pointer and can be used with a count of 1 in the
// same way as the longer tables.
extern CONST DDR_DIMM_POWER_WEIGHT_ROW     mDdr3DimmPowerWeightsDefault[1];
extern CONST LPDDR3_DIMM_POWER_WEIGHT_ROW  mLpddr3DimmPowerWeights[LPDDR3_DIMM_POWER_ROWS];
extern CONST LPDDR3_DIMM_POWER_WEIGHT_ROW  mLpddr3DimmPowerWeightsDefault[1];
// DDR4 uses the DDR3 row layout but has just this default row here, with no table keyed by DIMM
// type beside it.
extern CONST DDR_DIMM_POWER_WEIGHT_ROW     mDdr4DimmPowerWeightsDefault[1];

DIMM_POWER_KEY BuildDimmPowerKey (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel, IN UINT32 Dimm);
UINT8          CombineChannelValues (IN UINT32 DimmCount, IN UINT8 First, IN UINT8 Second);

//
// Training helpers.
//
UINT32  ReadHostBridgeConfig32 (IN MEMORY_INIT_CONTEXT *Context, IN UINT16 Register);
// WaitUs goes in as well as out, so the caller must give it a value before the call. The target is
// in millivolts, the same unit ActiveSupplyVoltage reports, and that function's 0 means an invalid
// profile, not a voltage to request.
BOOLEAN SetDramVoltage (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 TargetMv, IN OUT UINT32 *WaitUs);
VOID    ProgramOdtRankMatrix (IN MEMORY_INIT_CONTEXT *Context);
UINT8   GetOtherDimmRanks (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel, IN UINT8 RankMask);
// SupplyVoltage of the active timing profile in mV (0 for a profile index out of range).
UINT32  ActiveSupplyVoltage (IN MEMORY_INIT_CONTEXT *Context);

//
// Comp targets and codes.
//
#define COMP_CODE_FIRST    0
#define COMP_CODE_SECOND   1
#define COMP_CODE_FARTHER  2

// This form takes a signed 8-bit value, while the next two take ohms and a slew setting. They also
// return different widths, so the three are not interchangeable even though the integer arguments
// would convert without complaint.
UINT8  SetCompTarget (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 CompType, IN INT8 Value, IN UINT8 RangeSwitch, IN UINT8 Keep);
UINT32 SetCompTargetFromOhms (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 CompType, IN UINT16 Ohms);
UINT32 SetSlewCompTarget (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 CompType, IN UINT8 Slew);
UINT8  GetSlewCode (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Slew);
UINT8  ApplyCommandCompMean (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN CONST INT32 *Values, IN CONST UINT8 *Codes,
                             IN OPT_SETTING Setting);
UINT8  RecenterCompTarget (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Type);

//
// Margin parameters: the knob codes, the reference-voltage targets and the command groups.
//
typedef UINT8 MARGIN_PARAM;
// The codes have gaps: 7, 14, 15 and 18 to 31 are not defined, and the highest is 33. Results are
// therefore stored by the slot from GetMarginResultSlot, not by the code itself. Using a raw code
// as a slot would address the wrong entry.
#define MARGIN_RECEIVE_ENABLE_OFFSET     0
#define MARGIN_READ_TIMING               1
#define MARGIN_WRITE_TIMING              2
#define MARGIN_WRITE_STROBE              3
#define MARGIN_READ_VREF                 4
#define MARGIN_WRITE_VREF                5
#define MARGIN_WRITE_DATA_AND_STROBE     6
// Parity does not give the direction across this list: 4 and 5 are read then write, while 8 and 9
// are write then read. Compare with the names instead of testing the low bit.
#define MARGIN_WRITE_BIT_DESKEW          8
#define MARGIN_READ_BIT_DESKEW           9
#define MARGIN_READ_BIT_VREF             10
#define MARGIN_RECEIVE_ENABLE            11
#define MARGIN_COMMAND_TIMING            12
#define MARGIN_COMMAND_VREF              13
#define MARGIN_READ_DIAGONALS            16
#define MARGIN_WRITE_DIAGONALS           17
// The last two codes are the diagonal codes plus 16: 16 becomes 32 for reads and 17 becomes 33 for
// writes.
#define MARGIN_READ_VREF_AND_DIAGONALS   32
#define MARGIN_WRITE_VREF_AND_DIAGONALS  33

typedef UINT8 VREF_TARGET;
// The two data targets equal the channel number, so a channel index can serve as the target for
// data. The command targets start after them. VREF_TARGET, MARGIN_PARAM and COMMAND_GROUP are all
// UINT8, so the compiler does not catch a code from one list passed as another.
#define VREF_DATA_CHANNEL0    0
#define VREF_DATA_CHANNEL1    1
#define VREF_COMMAND          2
#define VREF_COMMAND_SECOND   3

typedef UINT8 COMMAND_GROUP;
#define COMMAND_GROUP_CLOCK    0
#define COMMAND_GROUP_1        1
#define COMMAND_GROUP_2        2
#define COMMAND_GROUP_3        3
#define COMMAND_GROUP_CONTROL  4

// Which rank's delays a load applies: the given one, or the rank the test engine runs (two views).
#define RANK_UPDATE_GIVEN        0
#define RANK_UPDATE_ENGINE       1
#define RANK_UPDATE_ENGINE_LAST  2

// Fields of the per-rank RX and TX words.
#define RX_FIELD_RECEIVE_ENABLE  0
// Receive and transmit fields share the same small numbers with different meanings: 3 is the N
// strobe for RX but the whole word for TX. A field code is valid only with the setter of its own
// direction.
#define RX_FIELD_STROBE_P        1
#define RX_FIELD_EQUALIZATION    2
#define RX_FIELD_STROBE_N        3
#define RX_FIELD_READ_VREF       4
#define RX_FIELD_BOTH_STROBES    5
// 255 lies outside both field lists, so it can't be confused with a real RX or TX field.
#define RANK_FIELD_NONE          255
#define TX_FIELD_DATA            0
#define TX_FIELD_STROBE          1
#define TX_FIELD_EQUALIZATION    2
#define TX_FIELD_WORD            3

// The byte argument that composes a data-control-3 value from zero (all-channel moves).
#define MARGIN_BYTE_FROM_ZERO  511
// Same number as MARGIN_BYTE_FROM_ZERO, so the two can't be told apart by value. 511 needs nine
// bits, which is why SetMarginOffset takes Byte as UINT16. Stored in a UINT8 it would turn into
// 255.
#define MARGIN_ALL_BYTES       511

#define MC_CPU_VREF  0x84

// Published to the platform in MEMORY_PLATFORM_EXPORTS: valid only while memory initialisation
// runs, since the context they take lives on InitializeMemory's stack.
UINT32 EFIAPI SetMarginOffset (IN MEMORY_INIT_CONTEXT *Context, IN MARGIN_PARAM Param, IN INT32 Offset, IN UINT8 SubDirection,
                               IN UINT8 AllChannels, IN UINT8 Channel, IN UINT8 Rank, IN UINT16 Byte, IN UINT8 KeepShadow,
                               IN UINT8 NoWait, IN UINT8 UpdateMode);
// KeepShadow comes before Offset here, whereas SetMarginOffset has the offset first. All are
// integers, so swapped arguments compile silently. EFIAPI has to stay on the published functions,
// because a caller going through a function pointer uses that calling convention.
UINT32 EFIAPI SetVrefOffset (IN MEMORY_INIT_CONTEXT *Context, IN VREF_TARGET Target, IN UINT8 KeepShadow, IN INT32 Offset,
                             IN UINT8 RankMask, IN UINT16 DeviceMask, IN UINT8 PerDevice, IN UINT8 NoWait);
UINT32 EFIAPI SetCommandGroupTiming (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN COMMAND_GROUP Group, IN UINT8 RankMask,
                                     IN UINT8 SubGroupMask, IN INT32 Value, IN UINT8 KeepShadow);

VOID UpdateRankDelays (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 AllBytes, IN UINT8 Rank, IN UINT8 UpdateMode,
                       IN UINT32 Byte, IN UINT8 LoadRx, IN UINT8 LoadTx);
VOID SetRxRankDelays (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank, IN UINT32 Byte, IN UINT8 Field, IN UINT32 Value);
VOID SetTxRankDelays (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank, IN UINT32 Byte, IN UINT8 Field, IN UINT32 Value);
// Takes exactly the arguments of SetRxRankDelays, so either can replace the other without a
// compile error. The choice decides whether the update is part of the same call, as with the TX
// pair.
VOID SetRxRankDelaysAndUpdate (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank, IN UINT32 Byte, IN UINT8 Field,
                               IN UINT32 Value);
VOID SetTxRankDelaysAndUpdate (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank, IN UINT32 Byte, IN UINT8 Field,
                               IN UINT32 Value);
// ByteMask is 16 bits wide because there are nine byte lanes: all of them together are 0x1FF, and
// a UINT8 would lose lane 8. Offset is signed and limited to -128 to 127.
VOID ShiftRankDataDelays (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank, IN UINT16 ByteMask, IN INT8 Offset,
                          IN UINT8 KeepShadow);
// Both outputs are optional, so a caller that needs one bound passes NULL for the other.
// GetCommandGroupRange has a maximum but no minimum.
VOID GetRankDataDelayRange (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 RankMask, OUT UINT16 *Minimum OPTIONAL,
                            OUT UINT16 *Maximum OPTIONAL);
VOID GetCommandGroupRange (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 RankMask, IN UINT32 Ignored,
                           OUT UINT16 *Maximum OPTIONAL);

//
// DRAM reference voltages.
//
VOID   SetRankVrefDq (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank, IN INT32 Offset, IN UINT8 KeepShadow);
UINT32 AverageDeviceVrefDq (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 RankMask);
VOID   SetRankReadVref (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT32 Ohms);
VOID   InitReadVref (IN MEMORY_INIT_CONTEXT *Context, IN BOOLEAN FromTable);
// The three resistances are adjacent and of one type, so a wrong order compiles silently: driver
// first, then RTT_WR, then termination.
VOID   SetRankWriteVref (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 RankMask, IN UINT32 DriverOhms,
                         IN UINT32 RttWrOhms, IN UINT32 TerminationOhms);

//
// Test engine and patterns.
//
#pragma pack(1)
typedef struct {
  // Index 0 is a position in the rank list, not a physical rank. With ranks 2 and 3 in the list,
  // position 0 means rank 2.
  UINT16  Start[4];           // rank-list index, bank, row, column
  UINT16  Wrap[4];
  UINT8   Order[4];           // walk-order codes of rank, bank, row, column
  // Sits at offset 20, after 8 + 8 + 4 bytes. Because the struct is packed, its own alignment is
  // only one byte, so the address of this array is not guaranteed to be a multiple of four.
  UINT32  IncrementRate[4];
  UINT16  IncrementStep[4];
} TEST_ADDRESS_SETUP;
#pragma pack()
// 8 + 8 + 4 + 16 + 8 bytes.
static_assert (sizeof (TEST_ADDRESS_SETUP) == 44, "TEST_ADDRESS_SETUP");

typedef struct {
  // SetupPatternTest overwrites the plain burst with its encoded form in the caller's struct. Set
  // this field again before using the same struct for another setup, or the encoded value would be
  // taken as a burst and encoded a second time.
  UINT16  Burst;              // rewritten into its count code by SetupPatternTest
  UINT32  CountA;
  UINT32  CountB;
  UINT8   ErrorMode;
} TEST_CONTROL_SETUP;
// This struct uses natural alignment, unlike the address setup above: two bytes of padding follow
// Burst and three follow ErrorMode, giving 2 + 2 + 4 + 4 + 1 + 3. Packed, it would be 11 bytes.
static_assert (sizeof (TEST_CONTROL_SETUP) == 16, "TEST_CONTROL_SETUP");

typedef UINT8 TEST_KIND;
#define TEST_KIND_DATA      0
#define TEST_KIND_MARGIN    1
#define TEST_KIND_COMMAND   2

extern CONST UINT32              mBaseDataPatterns[9];
extern CONST UINT8               mBeatPatterns[4];
extern CONST UINT32              mPatternControlWords[6];
// These are constant templates. SetupPatternTest takes its address setup as CONST and can use them
// directly, but SetupAliasTest modifies the setup it is given and needs a writable copy.
extern CONST TEST_ADDRESS_SETUP  mCommandTestAddressDdr4, mCommandTestAddress, mDataTestAddress;
extern CONST TEST_ADDRESS_SETUP  mReadOnlyAddressLpddr3, mReadOnlyAddressDdr3, mReadOnlyAddressDdr4;

UINT32 EncodeTestCount (IN UINT32 Count, IN UINT32 Threshold);
UINT32 SetupPatternTest (IN UINT8 ChannelMask, IN MEMORY_INIT_CONTEXT *Context, IN UINT8 TestType, IN UINT32 Cachelines,
                         IN UINT8 LoopExponent, IN CONST TEST_ADDRESS_SETUP *Address, IN UINT8 ErrorMode,
                         IN OUT TEST_CONTROL_SETUP *Control, IN UINT8 Lfsr, IN UINT32 Ignored, IN UINT32 Spacing);
UINT32 SetupCommandTest (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 LoopExponent, IN UINT8 ErrorMode);
UINT32 SetupDataTest (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 LoopExponent, IN UINT8 ErrorMode);
UINT32 SetupReadOnlyTest (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask);
// The first five pointers have the element types of the five TEST_ADDRESS_SETUP members in the
// same order, so a setup can be passed member by member. The three flag arrays have no counterpart
// there. Each is optional, which lets a caller give just the parts it wants to program.
VOID   ProgramTestAddressing (IN UINT8 Channel, IN MEMORY_INIT_CONTEXT *Context, IN CONST UINT16 *Start OPTIONAL,
                              IN CONST UINT16 *Wrap OPTIONAL, IN CONST UINT8 *Order OPTIONAL, IN CONST UINT32 *Rates OPTIONAL,
                              IN CONST UINT16 *Steps OPTIONAL, IN CONST UINT8 *Flags0 OPTIONAL, IN CONST UINT8 *Flags1 OPTIONAL,
                              IN CONST UINT8 *Flags2 OPTIONAL);
UINT32 SelectTestRanks (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 RankMask);
UINT8  RunPatternTest (IN UINT8 ChannelMask, IN MEMORY_INIT_CONTEXT *Context, IN TEST_KIND Kind, IN CONST UINT8 *LoopValues OPTIONAL,
                       IN UINT8 ClearErrors, IN UINT8 IoResetMode);
VOID   LoadDefaultDataPatterns (IN MEMORY_INIT_CONTEXT *Context);
VOID   LoadRepeatedPattern (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Pattern, IN UINT32 Inversion, IN UINT32 Entries, IN UINT32 First);
// ListLength counts the entries of IndexList, not the patterns. The size of Patterns is not
// passed, so the caller must make sure that the largest index in the list stays within it.
VOID   LoadBytePatterns (IN MEMORY_INIT_CONTEXT *Context, IN CONST UINT8 *Patterns, IN CONST UINT8 *IndexList, IN UINT8 ListLength,
                         IN UINT32 Entry);
VOID   WritePatternControlWords (IN MEMORY_INIT_CONTEXT *Context, IN CONST UINT32 *Words);
VOID   LoadLfsrPattern (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Period, IN UINT8 Select);
VOID   SetPatternSeeds (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT32 Seed1, IN UINT32 Seed2, IN UINT32 Seed3);
VOID   DisableCommandPatternMode (IN MEMORY_INIT_CONTEXT *Context);
// FirstCall is state that the caller keeps between calls: it must be initialised once and the same
// variable passed every time. Address is changed as well, so it must point to a writable setup
// that lives as long as the sequence of calls.
VOID   SetupAliasTest (IN MEMORY_INIT_CONTEXT *Context, IN OUT TEST_ADDRESS_SETUP *Address, IN UINT8 Rank, IN UINT32 Ignored,
                       IN OUT UINT8 *FirstCall);
UINT32 ResetDdrIoWithMode (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Mode);

//
// Margin search.
//
typedef struct {
  // The counters are passed down by pointer through the margin searches to InterpolateMarginEdge.
  // They are in-out, so the caller clears them before the first search if it wants totals for that
  // run alone. Callers without interest in statistics pass NULL.
  UINT32  HighCount;       // both error logs high
  UINT32  CrossingCount;   // first low, second high
  UINT32  LowCount;        // second still low
  UINT32  FlatCount;       // no increase
} MARGIN_EDGE_STATS;

UINT8  GetMarginResultSlot (IN MARGIN_PARAM Param);
// Rank comes before channel here, the reverse of GetTimingHeadroom and most of the delay setters.
// All coordinates are UINT8, so a swap is not diagnosed and reads another rank's result.
// SetMarginResult uses this same order.
UINT32 GetMarginResult (IN CONST MARGIN_RESULTS *Results, IN UINT8 Slot, IN UINT8 Rank, IN UINT8 Channel, IN UINT8 Byte, IN UINT8 Side);
VOID   SetMarginResult (IN OUT MARGIN_RESULTS *Results, IN UINT8 Slot, IN UINT8 Rank, IN UINT8 Channel, IN UINT8 Byte, IN UINT8 Side,
                        IN UINT32 Value);
UINT32 InterpolateMarginEdge (IN UINT8 LastPass, IN UINT8 Low, IN UINT8 High, IN UINT32 Ignored, IN OUT MARGIN_EDGE_STATS *Stats OPTIONAL);
UINT8  GetTimingHeadroom (IN MEMORY_INIT_CONTEXT *Context, IN MARGIN_PARAM Param, IN UINT8 Channel, IN UINT8 Rank, IN UINT8 Byte,
                          IN UINT8 Side, IN UINT8 Limit);
UINT8  GetVrefHeadroom (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 RankMask, IN UINT32 Ignored, IN MARGIN_PARAM Param,
                        IN UINT8 Side, IN UINT8 Limit, IN UINT32 Ignored2);
// RankMask comes before TargetRank here, but GetByteMinMargins has them the other way round.
// Swapping mask 0x3 and target rank 0 would give an empty mask and target rank 3 without any
// compiler message.
UINT32 GetChannelMinMargins (IN MEMORY_INIT_CONTEXT *Context, IN OUT MARGIN_RESULTS *Results, IN MARGIN_PARAM Param, IN UINT8 RankMask,
                             IN UINT8 TargetRank);
UINT32 GetByteMinMargins (IN MEMORY_INIT_CONTEXT *Context, IN OUT MARGIN_RESULTS *Results, IN MARGIN_PARAM Param, IN UINT8 TargetRank,
                          IN UINT8 RankMask);
UINT32 ScaleCompositeMargins (IN MEMORY_INIT_CONTEXT *Context, IN OUT MARGIN_RESULTS *Results, IN MARGIN_PARAM Param, IN UINT8 Rank);
UINT32 AdjustDeviceVrefMargins (IN MEMORY_INIT_CONTEXT *Context, IN OUT MARGIN_RESULTS *Results, IN MARGIN_PARAM Param, IN UINT8 RankMask);
UINT8  GetMinimumEyeWidth (IN MEMORY_INIT_CONTEXT *Context, IN BOOLEAN Fine);
// Rank precedes HeadroomRanks here, while SearchChannelMargins has HeadroomRanks first. LaneMap
// exists only in this per-byte form, since the channel form has no lanes to map.
UINT32 SearchByteMargins (IN MEMORY_INIT_CONTEXT *Context, IN OUT MARGIN_RESULTS *Results, IN UINT8 ChannelMask, IN UINT8 Rank,
                          IN UINT8 HeadroomRanks, IN MARGIN_PARAM Param, IN UINT32 Ignored, IN CONST UINT8 *LaneMap, IN BOOLEAN Fractional,
                          IN UINT8 Limit, IN UINT32 Ignored2, IN OUT MARGIN_EDGE_STATS *Stats OPTIONAL);
UINT32 CenterParameter1D (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN MARGIN_PARAM Param, IN BOOLEAN ResetPerBit,
                          IN UINT8 LoopExponent, IN UINT32 Ignored, IN BOOLEAN Fine);
UINT32 SearchChannelMargins (IN MEMORY_INIT_CONTEXT *Context, IN OUT MARGIN_RESULTS *Results, IN UINT8 ChannelMask, IN UINT8 HeadroomRanks,
                             IN UINT8 Rank, IN MARGIN_PARAM Param, IN UINT32 Ignored, IN BOOLEAN Fractional, IN UINT8 Limit,
                             IN UINT32 Ignored2, IN OUT MARGIN_EDGE_STATS *Stats OPTIONAL);
// Timing and Voltage are both MARGIN_PARAM, so their order is not checked by the compiler. The
// sweep bounds are signed, which lets a range run from below the present setting to above it.
UINT32 SweepVrefCenterTiming (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 RankMask, IN MARGIN_PARAM Timing,
                              IN MARGIN_PARAM Voltage, IN INT32 Start, IN INT32 End, IN INT32 Step, IN UINT32 Ignored, IN UINT8 InnerMode,
                              IN UINT32 Ignored2);
// Read timing centred with the DRAM's MPR pattern, before any write works.
UINT32 CenterReadTimingMpr (IN MEMORY_INIT_CONTEXT *Context);

//
// Write leveling.
//
// Small helpers of the leveling and CA steps: a channel register, the byte lanes trained, a rank's presence.
UINT32  TrainingChannelRegister (IN UINT32 Offset, IN UINT8 Channel);
BOOLEAN TrainingChannelHasRank (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank);
extern CONST UINT32  mWriteLevelingPatternControl[3];
extern CONST UINT8   mWriteLevelingBytePatterns[8];
extern CONST UINT8   mWriteLevelingIndexList[8];
extern CONST INT8    mWriteLevelingProbeOffsets[7];

// Lowest allowed delay and top guard of the whole-clock moves (both 0 off the standard profile).
VOID   GetWriteLevelingLimits (IN MEMORY_INIT_CONTEXT *Context, OUT UINT16 *LowestDelay, OUT UINT16 *TopGuard);
// High carries no length, so the number of samples is an agreement between this function and its
// caller. Changing the number of sweep steps on one side requires changing the other.
VOID   FindWriteLevelingRun (IN CONST BOOLEAN *High, OUT INT32 *Start, OUT INT32 *End);
// The strobe sweep in the DRAM's write-leveling mode (the step without its whole-clock correction).
UINT32 TrainWriteLevelingFine (IN MEMORY_INIT_CONTEXT *Context);
UINT32 TrainWriteLevelingCoarse (IN MEMORY_INIT_CONTEXT *Context);
VOID   AdjustRankWriteCycles (IN MEMORY_INIT_CONTEXT *Context);

//
// LPDDR3 command/address training.
//
typedef struct {
  UINT16  CommandWord;
  UINT16  Address;
  // Because the rank comes from the pattern's Shift and not from the entry, one entry table can
  // serve several ranks: only Shift has to differ.
  UINT8   Flag;           // 1: the entry selects the rank given by the pattern's shift
} CA_PATTERN_ENTRY;

typedef struct {
  UINT8                   Shift;
  // Points to a table that the pattern does not contain, so the table must outlive each use of the
  // pattern. EntryCount is the only bound on it.
  CONST CA_PATTERN_ENTRY  *Entries;
  UINT8                   EntryCount;
  // The three seeds have the types and order of the last three arguments of SetPatternSeeds.
  UINT32                  Seed1;
  UINT32                  Seed2;
  UINT32                  Seed3;
} CA_PATTERN;

extern CONST UINT8             mCaControlSettings[8];
extern CONST UINT8             mCaCommandSettings[8];
extern CONST CA_PATTERN_ENTRY  mCaCheckPatterns[4];

// A second sample that differs from the first and has exactly four bits set.
BOOLEAN IsGoodCaFeedback (IN UINT8 First, IN UINT8 Second);
UINT32  TrainLpddrCommandAddress (IN MEMORY_INIT_CONTEXT *Context);
UINT32  TrainLpddrCaCoarse (IN MEMORY_INIT_CONTEXT *Context);
UINT32  TrainLpddrCaMapping (IN MEMORY_INIT_CONTEXT *Context);
UINT32  TrainLpddrCaTiming (IN MEMORY_INIT_CONTEXT *Context);
UINT32  TrainLpddrCaGroups (IN MEMORY_INIT_CONTEXT *Context);
UINT32  SetCaTrainingMode (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 RankMask, IN UINT8 Mode);
UINT8   RunCaTrainingRound (IN MEMORY_INIT_CONTEXT *Context);
// The caller supplies the full channel, rank and lane array. ScanCaWindow has the same signature
// and result shape, and FindCaWindowCentre and FindCaEdges take that shape as their lower and
// upper edges, so results can be handed on without conversion.
UINT8   ReadCaFeedback (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Rank, IN INT32 Start, IN INT32 End, IN INT32 Step,
                        OUT UINT8 Results[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES]);
UINT8   ScanCaWindow (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Rank, IN INT32 Start, IN INT32 End, IN INT32 Step,
                      OUT UINT8 Results[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES]);
VOID    FindCaWindowCentre (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Lower[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES],
                            IN UINT8 Upper[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES], OUT INT32 Centres[MEM_CHANNELS][2]);
// Control is stored per rank, but the second index of Clock has a fixed bound of 2, as in the
// centres above. A loop over MEM_RANKS is suited to Control and not to Clock.
VOID    FindCaEdges (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Lower[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES],
                     IN UINT8 Upper[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES], OUT INT32 Control[MEM_CHANNELS][MEM_RANKS],
                     OUT INT32 Clock[MEM_CHANNELS][2]);
BOOLEAN LearnCaBitMap (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN CONST UINT8 *Feedback, IN UINT8 CaBit);
UINT32  RotateCaPattern (IN UINT32 Value);
VOID    ProgramCaTrainingPattern (IN CONST CA_PATTERN *Pattern, IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel);
VOID    ProgramCaBitMap (IN MEMORY_INIT_CONTEXT *Context);
VOID    EnableCaFeedbackMode (IN MEMORY_INIT_CONTEXT *Context);
VOID    RestoreDataControl (IN MEMORY_INIT_CONTEXT *Context);
VOID    StartCaTrainingCycle (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask);
VOID    SplitLpddrCommand (IN UINT16 CommandWord, IN UINT16 Address, OUT UINT32 *X, OUT UINT32 *Y, OUT UINT32 *Z);
// Unlike the feedback scans this takes no start value, and it reports one byte per channel instead
// of one per lane, so its result array can't be shared with them.
VOID    TestLpddrCommandOffset (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 RankMask, IN INT32 End,
                                IN INT32 Step, OUT UINT8 Results[MEM_CHANNELS]);
UINT32  MeasureLpddrCommandMargin (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 RankMask);

//
// Receive enable and read latencies; receiver offsets.
//
extern CONST TEST_ADDRESS_SETUP  mReceiveEnableTestAddress;
// A constant template that has to be copied before it goes to SetupPatternTest, because that
// function writes the encoded burst back into the control setup.
extern CONST TEST_CONTROL_SETUP  mReceiveEnableTestControl;
UINT32 FoldReceiveEnableLatency (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel);
// The turnaround engine's reduction of one timing field.
UINT32 ReduceTimingField (IN MEMORY_INIT_CONTEXT *Context, IN TIMING_FIELD Field, IN MARGIN_PARAM *Margins, IN UINT8 MarginCount,
                          IN INT8 Low, IN INT8 High, IN UINT8 LoopExponent, IN MARGIN_RESULTS *Results, IN INT8 *Offsets,
                          IN UINT8 OffsetCount, IN UINT8 ResultRank, IN UINT8 RankMask, IN UINT8 GuardFlag);

//
// Settings optimiser: grids of setting values, their margins and the choice of the best point.
//
typedef UINT8 OPT_SWEEP_MODE;
// Mode 4 is not defined, so a loop or table over the modes has to allow for the gap between 3 and
// 5.
#define OPT_SWEEP_CHECKER_ODD   0
#define OPT_SWEEP_CHECKER_EVEN  1
#define OPT_SWEEP_ALL           2
#define OPT_SWEEP_EVEN_POINTS   3
#define OPT_SWEEP_SLEW_OFF      5
#define OPT_SWEEP_DESCENDING    6

// Sizes the Low and Width arrays of OPT_RESULT. A grid point is thus one value of a single setting
// or one combination of two settings.
#define OPT_MAX_SETTINGS   2
#define OPT_MAX_MARGINS    4
#define OPT_GRID_ROWS      5
// Chosen so that both an index and a count fit in the UINT8 used for points. The grid of two
// settings must fit as well: 15 by 17 values make 255 points, but 16 by 16 make 256, which would
// wrap to 0 in a UINT8 and overrun the rows.
#define OPT_GRID_POINTS    255
#define OPT_SLEW_OFF       (-17)

#pragma pack(1)
// At exactly 1600 MT/s the first pair applies; 1333 MT/s takes the slow pair. The bounds are
// signed bytes because settings may be offsets below zero. SettingId identifies the row, so a
// row's position in the table carries no meaning.
typedef struct {
  UINT8  SettingId;
  INT8   Low, High;            // 1600 MT/s and above
  INT8   LowSlow, HighSlow;    // below 1600 MT/s
  INT8   LowAlt, HighAlt;      // alternate mode
} SWEEP_RANGE_ENTRY;

typedef struct {
  // Holds the number of a grid point, not a setting value. DecodeGridPoint turns it into values
  // using the sweep mode, lower bounds and widths, which is why those are kept in this same
  // record.
  UINT16  BestPoint[MEM_CHANNELS][MEM_BYTE_LANES];
  // Flat form of a margin by channel table: margin 3 on channel 1 is at 3 x 2 + 1 = 7, the last of
  // the eight entries. MarginParam below has the same order but is declared with two dimensions.
  UINT16  BestMargin[OPT_MAX_MARGINS * MEM_CHANNELS];     // entry m x 2 + channel
  UINT8   MarginParam[OPT_MAX_MARGINS][MEM_CHANNELS];
  UINT8   MarginCount;
  UINT8   SettingCount;
  // Must be the mode the sweep ran with, since the same point number can stand for other setting
  // values in another mode.
  UINT8   SweepMode;
  INT8    Low[OPT_MAX_SETTINGS];
  UINT8   Width[OPT_MAX_SETTINGS];
} OPT_RESULT;

typedef struct {
  UINT16  ChosenPoint;
  INT8    ShiftOffset;
  // Starts at offset 3 because of the packing, and the scores at offset 11. Access them through
  // the struct. A plain UINT64 pointer to them would promise an alignment they don't have.
  UINT64  BestScore;
  UINT64  Score[OPT_GRID_POINTS];
  // Named after its offset: 2 + 1 + 8 bytes and 255 scores of 8 bytes end at 2051. The 45 bytes
  // put the averages at 2096, so a field added before them must be taken out of this space.
  UINT8   Reserved2051[45];
  UINT16  Average[OPT_GRID_ROWS][OPT_GRID_POINTS];         // window-averaged margins
} OPT_SELECTION;

// The optimiser's work area in the PEI heap: the measured grids of every channel and byte, the
// selection record and the filtered copy of one byte's rows.
typedef struct {
  // Two channels by nine lanes by five rows by 255 points of two bytes, 45900 in total. With the
  // scratch rows and the selection the area takes 53096 bytes, which is why it is allocated and
  // not placed on the stack.
  UINT16         Grid[MEM_CHANNELS][MEM_BYTE_LANES][OPT_GRID_ROWS][OPT_GRID_POINTS];
  // The hole filling, smoothing and normalising functions change their input in place. Working on
  // this copy keeps the measured values in Grid intact.
  UINT16         Rows[OPT_GRID_ROWS][OPT_GRID_POINTS];
  OPT_SELECTION  Selection;
} OPT_WORK_AREA;
#pragma pack()
static_assert (sizeof (SWEEP_RANGE_ENTRY) == 7, "SWEEP_RANGE_ENTRY");
// 36 + 16 + 8 + 3 + 2 + 2 bytes, which holds only for two channels and nine byte lanes. Changing
// either constant breaks the build here on purpose, before a record with a shifted layout can be
// used.
static_assert (sizeof (OPT_RESULT) == 67, "OPT_RESULT");
// The size check alone would not notice two members changing places. Exchanging Low and Width, for
// instance, keeps 67 bytes but moves both offsets.
static_assert (OFFSET_OF (OPT_RESULT, BestMargin) == 36, "OPT_RESULT.BestMargin");
static_assert (OFFSET_OF (OPT_RESULT, MarginParam) == 52, "OPT_RESULT.MarginParam");
static_assert (OFFSET_OF (OPT_RESULT, MarginCount) == 60, "OPT_RESULT.MarginCount");
static_assert (OFFSET_OF (OPT_RESULT, Low) == 63, "OPT_RESULT.Low");
static_assert (OFFSET_OF (OPT_RESULT, Width) == 65, "OPT_RESULT.Width");
static_assert (sizeof (OPT_SELECTION) == 4646, "selection record");
static_assert (OFFSET_OF (OPT_SELECTION, Average) == 2096, "selection margins at +2096");
// The null pointer is never dereferenced: sizeof looks only at the type of its operand.
static_assert (sizeof (((OPT_WORK_AREA *)0)->Grid) == 45900, "optimiser grids");

#define SWEEP_RANGE_ROWS  12
extern CONST SWEEP_RANGE_ENTRY  mSweepRanges[SWEEP_RANGE_ROWS];

UINT32 ApplySetting (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 RankMask, IN UINT8 Byte, IN OPT_SETTING Setting,
                     IN INT16 Value, IN UINT8 KeepShadow);
INT8   GetSweepRange (IN MEMORY_INIT_CONTEXT *Context, IN OPT_SETTING Setting, IN UINT8 Side);
UINT16 GetMarginLimit (IN MEMORY_INIT_CONTEXT *Context, IN MARGIN_PARAM Param, IN UINT8 Column);
// Values receives one entry per setting, so room for OPT_MAX_SETTINGS is enough. Lows and Widths
// have the element types of the members in OPT_RESULT, so a stored result can be decoded with its
// own bounds.
UINT8  DecodeGridPoint (OUT INT8 *Values, IN UINT8 SettingCount, IN OPT_SWEEP_MODE Mode, IN UINT8 Point, IN CONST INT8 *Lows,
                        IN CONST UINT8 *Widths);
// Takes the start of the whole grid and a row number, while SmoothMarginGrid takes a pointer to
// the row itself. Both are UINT16 pointers, so mixing them up compiles but treats another row.
VOID   FillMarginGridHoles (IN OUT UINT16 *Grid, IN UINT8 Row, IN UINT8 Count, IN UINT8 Width);
VOID   SmoothMarginGrid (IN OUT UINT16 *Row, IN UINT8 Count, IN UINT8 Width, IN UINT8 CentreWeight);
VOID   NormalizeMarginGrid (IN MEMORY_INIT_CONTEXT *Context, IN OUT UINT16 *Grid, IN UINT8 Points, IN UINT8 MarginCount);
// Grid is a flat pointer and does not know its row length, so RowStride must match the declaration
// of the array: 255 columns in OPT_WORK_AREA, 50 in ODT_WORK_AREA. Points is the number of columns
// in use and must not exceed the stride, or a row would run into the next.
VOID   SelectBestSetting (IN MEMORY_INIT_CONTEXT *Context, OUT OPT_SELECTION *Selection, IN CONST UINT16 *Grid, IN UINT8 RowStride,
                          IN UINT8 Points, IN CONST UINT8 *Weights, IN CONST UINT8 *Caps OPTIONAL, IN UINT8 Window, IN UINT8 KeepAll,
                          IN CONST UINT16 *Targets, IN UINT8 PowerIndex, IN INT8 Shift, IN UINT8 ScoringMode);
// Lows and Highs are in-out, so they must be writable arrays with SettingCount entries, and a
// caller that needs its original bounds afterwards has to keep a copy. Margins and Weights are
// bounded by MarginCount, which the result record limits to four.
VOID   OptimizeSettings (IN MEMORY_INIT_CONTEXT *Context, OUT OPT_RESULT *Result, IN UINT8 ChannelMask, IN UINT8 RankMask,
                         IN CONST OPT_SETTING *Settings, IN UINT8 SettingCount, IN OPT_SWEEP_MODE Mode, IN CONST MARGIN_PARAM *Margins,
                         IN UINT8 MarginCount, IN CONST UINT8 *Weights, IN CONST UINT8 *Caps OPTIONAL, IN OUT INT8 *Lows,
                         IN OUT INT8 *Highs, IN UINT8 LoopExponent, IN UINT8 MeasureOnly, IN TEST_KIND Override, IN INT8 Shift);
// The optimiser's work area: the one the register cache names, else a new one from the PEI heap.
// PEI pool for a training work area, allocated once and named in the register cache (NULL without pool).
VOID          *AllocateTrainingWorkArea (IN MEMORY_INIT_CONTEXT *Context, IN UINTN Size);
// Later calls get the same block back, so it still holds what the previous optimisation left. Code
// that depends on cleared grids or scores has to clear them itself. The contents of one run must
// be read before the next one starts.
OPT_WORK_AREA *GetOptimizerWorkArea (IN MEMORY_INIT_CONTEXT *Context);

//
// Electrical-setting steps.
//
#define ODT_MAX_CANDIDATES  50
// Limits how many recipes one candidate can list, not the recipe codes, which go up to 27.
#define ODT_MAX_RECIPES     6
#define ODT_RECIPE_TX_DRIVE         0
#define ODT_RECIPE_TX_EQUALIZATION  3
#define ODT_RECIPE_RX_ODT           4
#define ODT_RECIPE_RX_EQUALIZATION  5
#define ODT_RECIPE_RX_TUNING        26
#define ODT_RECIPE_TX_EQ_AND_DRIVE  27

#pragma pack(1)
typedef struct {
  UINT8  Value;
  UINT8  Setting;
} ODT_DRAM_SETTING;

typedef struct {
  // Two channels, two slots and three settings of two bytes each, 24 bytes. The second index is
  // the DIMM slot, so the two ranks of a DIMM share one set.
  ODT_DRAM_SETTING  Dram[MEM_CHANNELS][MEM_SLOTS][3];   // per channel and DIMM pair
  UINT16            CompOhms;                           // comp type 0 target
  UINT8             CompCode;
  // Classes count from 1, so class 1 is at index 0 and class 4 at index 3. The member begins at
  // the odd offset 27, which is fine as long as it is reached through the packed OPT_RESULT type.
  OPT_RESULT        Results[4];                         // classes 1-4
  // The middle index is the position of the recipe in Recipes, not its code. With recipe 26 as the
  // second entry its margins are at index 1; using 26 itself would go far beyond the six rows.
  UINT16            RecipeMargins[MEM_CHANNELS][ODT_MAX_RECIPES][OPT_MAX_MARGINS];
  UINT8             Recipes[ODT_MAX_RECIPES];
  UINT8             RecipeCount;
  UINT8             Reserved[21];
} ODT_CANDIDATE_RECORD;

// The DIMM termination step's work area in the PEI heap.
typedef struct {
  ODT_CANDIDATE_RECORD  Candidates[ODT_MAX_CANDIDATES];
  // A column here is a candidate, not a point of setting values, so a row has 50 entries.
  // Functions that take a flat grid pointer need that number as the stride.
  UINT16                Grid[MEM_CHANNELS][OPT_GRID_ROWS][ODT_MAX_CANDIDATES];
  OPT_SELECTION         Selection;
} ODT_WORK_AREA;
#pragma pack()
// 24 + 2 + 1 + 268 + 96 + 6 + 1 + 21 bytes, where 268 is four results of 67 bytes. A change to
// OPT_RESULT therefore shows up here too. Fifty such records take 20950 bytes.
static_assert (sizeof (ODT_CANDIDATE_RECORD) == 419, "ODT_CANDIDATE_RECORD");

UINT32 OptimizeTxDriveAndEqualization (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Early);
// The channel mask, the measure-only flag, the classes and their count are what
// GetDimmOdtGridClasses delivers, so its outputs can be passed on here.
UINT32 OptimizeDimmOdtForPair (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 RankPairMask, IN UINT8 MeasureOnly,
                               IN CONST UINT8 *GridClasses, IN UINT8 ClassCount);
UINT32 OptimizeOdtForRank (IN MEMORY_INIT_CONTEXT *Context, IN OUT ODT_CANDIDATE_RECORD *Record, IN UINT8 ChannelMask, IN UINT8 RankMask,
                           IN CONST UINT8 *Recipes, IN UINT8 Count, IN UINT8 Alternate, IN UINT8 MeasureOnly);
// Channel is a single index, whereas OptimizeOdtForRank takes a mask: channel 1 is 1 here but 0x2
// there. The record also comes after the rank mask here and before the channels there.
UINT32 ApplySettingsForRank (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 RankMask, IN OUT ODT_CANDIDATE_RECORD *Record,
                             IN UINT8 DramSettingCount, IN UINT8 KeepComp, IN UINT8 SkipRecipes);
UINT8  GetSettingClass (IN UINT8 Recipe);
// The DIMM termination step's grid classes for the population (count returned), whether its recipes
// only measure, its channels, and whether the second DIMM's RTT_PARK pass follows.
UINT8  GetDimmOdtGridClasses (IN MEMORY_INIT_CONTEXT *Context, OUT UINT8 *Classes, OUT UINT8 *MeasureOnly, OUT UINT8 *ChannelMask,
                              OUT BOOLEAN *ParkPass);

//
// Functions of the other training files that these call.
//
UINT32 MeasureLpddrCommandMargin (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 RankMask);

//
// Timing centring over Vref, per-bit deskew and the data-centring steps.
//
typedef struct {
  // Relative to the measured eye, so one table fits narrow and wide eyes. With a half eye of 48
  // steps an offset of 12 means 12 x 48 / 24 = 24 steps from the centre, and 24 would be the edge
  // itself.
  INT8   Offset;    // in 1/24 of the byte's half voltage eye
  UINT8  WeightV;   // weight of the voltage-eye width
  UINT8  WeightT;   // weight of the timing-eye width
} VREF_POINT;
#define VREF_POINT_COUNT  7
extern CONST VREF_POINT  mVrefPoints[VREF_POINT_COUNT];
// A LaneMap argument is a bare pointer, so a table used in its place must also have an entry for
// each of the nine lanes.
extern CONST UINT8       mIdentityLaneMap[MEM_BYTE_LANES];

// (sign x D + N) / (2D): N / (2D) rounded half away from zero (0 for D <= 0).
INT32   RoundedHalfAway (IN INT32 Numerator, IN INT32 Denominator);
UINT32  GetPerBitStartPoints (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 Rank, IN MARGIN_PARAM Voltage,
                              IN CONST UINT8 *LaneMap, OUT UINT32 Widths[MEM_CHANNELS][MEM_BYTE_LANES],
                              OUT UINT32 Halves[MEM_CHANNELS][MEM_BYTE_LANES], IN OUT MARGIN_EDGE_STATS *Stats OPTIONAL);
// Edges is in-out: the caller fills in the starting edges before the call. In
// MeasurePerBitMarginsAtPoint the same array is output only. Channel and lane are folded into one
// index with 18 values here, whereas the kept margins of that function keep them apart.
VOID    MeasurePerBitMargins (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 Rank,
                              IN OUT UINT32 Edges[MEM_CHANNELS * MEM_BYTE_LANES][8][2],
                              IN CONST UINT32 ByteMargins[MEM_CHANNELS * MEM_BYTE_LANES][2], IN MARGIN_PARAM PerBit);
// The per-bit walk of one Vref point: every bit's edges start at 8 and the bytes' kept margins bound it.
VOID    MeasurePerBitMarginsAtPoint (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 Rank,
                                     IN CONST UINT32 Kept[MEM_CHANNELS][MEM_BYTE_LANES][2],
                                     OUT UINT32 Edges[MEM_CHANNELS * MEM_BYTE_LANES][8][2], IN MARGIN_PARAM PerBit);
// The arguments from Direction to SevenPoint are six or more adjacent UINT8 values, so a misplaced
// one is not diagnosed. Check each call against this order when adding or removing one.
UINT32  CenterTimingOverVref (IN MEMORY_INIT_CONTEXT *Context, IN MARGIN_RESULTS *Results, IN UINT8 ChannelMask, IN UINT8 Direction,
                              IN UINT8 PerBitFlag, IN UINT8 StrobeSplit, IN UINT8 ResetPerBit, IN UINT8 LoopExponent, IN UINT8 SevenPoint);
BOOLEAN ApplyWideEyeShift (IN MEMORY_INIT_CONTEXT *Context, IN MARGIN_RESULTS *Results, IN UINT8 Direction);

// The read-read same-rank turnarounds widened by 8 while write-side centring runs, and restored.
VOID    WidenReadTurnarounds (IN MEMORY_INIT_CONTEXT *Context);
// Every way out of the write-side centring has to come through here after WidenReadTurnarounds,
// error paths included. Otherwise the read gaps stay 8 wider than they were.
VOID    RestoreReadTurnarounds (IN MEMORY_INIT_CONTEXT *Context);
UINT32  CenterReadTimingVref (IN MEMORY_INIT_CONTEXT *Context, IN MARGIN_RESULTS *Results, IN UINT8 ChannelMask, IN UINT8 PerRank,
                              IN UINT8 PerBit, IN UINT8 LoopExponent, IN UINT8 ThreePoint);
UINT32  CenterWriteTimingVref (IN MEMORY_INIT_CONTEXT *Context, IN MARGIN_RESULTS *Results, IN UINT8 ChannelMask, IN UINT8 RankMask);
UINT32  SweepWriteVrefPerDimm (IN MEMORY_INIT_CONTEXT *Context);

//
// Command training: the command-fabric engines.
//
UINT32 MeasureCommandMargin (IN UINT8 Selector, IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 RankMask, IN UINT8 SubGroupMask,
                             IN INT8 *Start, IN INT8 *End, IN UINT8 Step, IN INT8 *VrefList OPTIONAL, IN UINT8 MarginFlag,
                             IN UINT8 PerRank);
UINT32 SweepCommandGroup (IN MEMORY_INIT_CONTEXT *Context, IN COMMAND_GROUP Group, IN UINT8 RankMask, IN UINT8 SubGroupMask,
                          IN CONST UINT8 *Start OPTIONAL, IN UINT8 KeepShadow);
// Value is both the starting point and the result, so it must be set before each scan and can't be
// a constant table. Limit is only read.
UINT32 ScanCommandGroupWindow (IN MEMORY_INIT_CONTEXT *Context, IN COMMAND_GROUP Group, IN UINT8 ChannelMask, IN UINT8 RankMask,
                               IN UINT8 SubGroupMask, IN CONST UINT8 *Limit, IN OUT UINT8 *Value, IN UINT8 Direction);
UINT32 CenterCommandTiming (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 LoopExponent, IN UINT8 SetUp, IN UINT8 KeepShadow);
UINT32 SweepRankClock (IN MEMORY_INIT_CONTEXT *Context);
// Takes one channel index and one signed offset by value. ShiftRankCommandGroups takes a rank mask
// instead, and a pointer to its offsets.
VOID   ShiftChannelCommandTiming (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN INT8 Offset);

//
// Turnaround reduction (ReduceTimingField above) and the margin floor.
//
UINT32 RecoverAfterTimingFailure (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 RankMask, IN INT8 ClockOffset);
UINT32 ShiftRankCommandGroups (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 RankMask, IN CONST INT8 *Offset);
