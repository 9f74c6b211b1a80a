/** @file  SPD decoding, the timing calculators that turn SPD times into clock counts, the
           frequency table, and the memory-controller timing registers with their single field
           writer. SPD images are outside input: every byte these functions read sits at a fixed
           offset inside the 512-byte image, and every SPD value that picks a table entry or
           divides is checked first. **/
#pragma once
#include "MemoryInitInternal.h"

//
// SPD layouts (byte 2) and the SPD step (SpdDecode.cpp).
//
#define SPD_TYPE_DDR3          0x0B
// Byte 2 of the SPD image selects the layout for the rest of the decode. The two codes below are
// not both plain module types: 0x0F keeps the DDR4 base layout while 0xF1 follows the DDR3 one, so
// test the layout with IsDdr3Layout rather than comparing against a single code.
#define SPD_TYPE_DDR4          0x0C
#define SPD_TYPE_LPDDR3        0x0F   // on the DDR4 base layout
#define SPD_TYPE_LPDDR3_DDR3   0xF1   // on the DDR3 layout

// Equals the number of DecodeSpd functions declared below. A new decoder needs its prototype, its
// table entry and this count changed together.
#define SPD_DECODER_COUNT     13
// Equals the number of calculators from GetSpdTimeBases to GetDramSupplyVoltage, and is kept in
// step with them in the same way.
#define SPD_CALCULATOR_COUNT  24

// A decoder gets one DIMM's image and the record to fill. A calculator gets the context alone, so
// it has to find its DIMMs and profiles there.
typedef BOOLEAN (*SPD_FIELD_DECODER) (MEMORY_INIT_CONTEXT *Context, CONST UINT8 *Spd, DIMM_OUTPUT_RECORD *Dimm);
typedef BOOLEAN (*SPD_TIMING_CALCULATOR) (MEMORY_INIT_CONTEXT *Context);

// The bounds are part of both declarations, so too many initializers fail to compile. Too few
// still compile and leave null function pointers at the end of the table.
extern CONST SPD_FIELD_DECODER      mSpdFieldDecoders[SPD_DECODER_COUNT];
extern CONST SPD_TIMING_CALCULATOR  mSpdTimingCalculators[SPD_CALCULATOR_COUNT];

MEMORY_INIT_STATUS ValidateSpd (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Controller, IN UINT32 Channel, IN UINT32 Dimm);
BOOLEAN DecodeSpdMemoryType (MEMORY_INIT_CONTEXT *Context, CONST UINT8 *Spd, DIMM_OUTPUT_RECORD *Dimm);
BOOLEAN DecodeSpdDeviceWidth (MEMORY_INIT_CONTEXT *Context, CONST UINT8 *Spd, DIMM_OUTPUT_RECORD *Dimm);
BOOLEAN DecodeSpdBusWidth (MEMORY_INIT_CONTEXT *Context, CONST UINT8 *Spd, DIMM_OUTPUT_RECORD *Dimm);
BOOLEAN DecodeSpdRanks (MEMORY_INIT_CONTEXT *Context, CONST UINT8 *Spd, DIMM_OUTPUT_RECORD *Dimm);
BOOLEAN DecodeSpdDensity (MEMORY_INIT_CONTEXT *Context, CONST UINT8 *Spd, DIMM_OUTPUT_RECORD *Dimm);
BOOLEAN DecodeSpdDimmSize (MEMORY_INIT_CONTEXT *Context, CONST UINT8 *Spd, DIMM_OUTPUT_RECORD *Dimm);
BOOLEAN DecodeSpdRowBits (MEMORY_INIT_CONTEXT *Context, CONST UINT8 *Spd, DIMM_OUTPUT_RECORD *Dimm);
BOOLEAN DecodeSpdColumnBits (MEMORY_INIT_CONTEXT *Context, CONST UINT8 *Spd, DIMM_OUTPUT_RECORD *Dimm);
BOOLEAN DecodeSpdEcc (MEMORY_INIT_CONTEXT *Context, CONST UINT8 *Spd, DIMM_OUTPUT_RECORD *Dimm);
BOOLEAN DecodeSpdAddressMirror (MEMORY_INIT_CONTEXT *Context, CONST UINT8 *Spd, DIMM_OUTPUT_RECORD *Dimm);
BOOLEAN DecodeSpdThermalRefresh (MEMORY_INIT_CONTEXT *Context, CONST UINT8 *Spd, DIMM_OUTPUT_RECORD *Dimm);
BOOLEAN DecodeSpdMaxActivateCount (MEMORY_INIT_CONTEXT *Context, CONST UINT8 *Spd, DIMM_OUTPUT_RECORD *Dimm);
BOOLEAN DecodeSpdRawCard (MEMORY_INIT_CONTEXT *Context, CONST UINT8 *Spd, DIMM_OUTPUT_RECORD *Dimm);

// The checksum comes back through Crc. The BOOLEAN result cannot carry it and must not be compared
// with the stored SPD checksum.
BOOLEAN  SpdCrc16 (IN CONST UINT8 *Data, IN UINT32 Length, OUT UINT16 *Crc);
UINT32   CheckBoardByteMap (IN MEMORY_INIT_CONTEXT *Context);
BOOLEAN  IsProfileAvailable (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Profile);
BOOLEAN  IsDimmProfileAvailable (IN CONST DIMM_OUTPUT_RECORD *Dimm, IN UINT8 Profile);
// TRUE for byte 2 values read with the DDR3 layout.
BOOLEAN  IsDdr3Layout (IN CONST UINT8 *Spd);

//
// Frequency table and the timing calculators (SpdTimings.cpp).
//
#pragma pack(1)
typedef struct {
  // Femtoseconds per clock. Two transfers happen per clock, so the period is 2,000,000,000 divided
  // by the rate in MT/s: 2400 MT/s gives about 833,333 fs.
  UINT32  ClockPeriodFs;
  UINT32  DataRate;
  // A combination of the FREQ_FLAG bits below; being separate bits, several can be set on one row.
  UINT8   Flags;
} MEMORY_FREQUENCY_ENTRY;
#pragma pack()
static_assert (sizeof (MEMORY_FREQUENCY_ENTRY) == 9, "MEMORY_FREQUENCY_ENTRY");

#define FREQ_FLAG_133         BIT0
#define FREQ_FLAG_100         BIT1
#define FREQ_FLAG_133_DOUBLED BIT2
#define FREQ_FLAG_100_DOUBLED BIT3

// The sentinel, 100 rates from 800 to 8400 MT/s, and the zero row.
#define MEMORY_FREQUENCY_COUNT  102
// Row 0 is the sentinel, rows 1 to 100 are rates and row 101 is the zero row. A search for a
// usable rate therefore has to stay within 1 to 100.
#define MEMORY_FREQUENCY_LAST   100   // the last rate row
extern CONST MEMORY_FREQUENCY_ENTRY  mMemoryFrequencies[MEMORY_FREQUENCY_COUNT];

UINT32  GetMaxMemoryFrequency (IN MEMORY_INIT_CONTEXT *Context);
// The three outputs marked OPTIONAL may be passed as NULL by a caller that needs just the returned
// rate.
UINT32  ClockPeriodToSupportedRate (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 RefClockSelect, IN UINT32 ClockPeriod,
                                    OUT UINT32 *Index OPTIONAL, OUT UINT32 *RowClockPeriod OPTIONAL,
                                    OUT UINT8 *DoubledRatio OPTIONAL);
// This result and that of GetDdr4Twr depend on each other: ComposeDdr4Mr0 refuses a profile whose
// tWR is not exactly twice its tRTP, so a change to one function needs the matching change in the
// other.
UINT16  GetDdr4Trtp (IN UINT32 ClockPeriod);
UINT16  GetDdr4Twr (IN UINT32 ClockPeriod);
// ceil (t / tCK - 0.01): the rounding of every SPD time; 0 for a tCK of 0.
UINT32  TimeToClocks (IN UINT32 TimeFs, IN UINT32 ClockPeriod);

BOOLEAN GetSpdTimeBases (MEMORY_INIT_CONTEXT *Context);
// The clock period is the divisor for the SPD times. With the rounding of TimeToClocks, 12,500,000
// fs at 833,333 fs is 15.000006 clocks; taking off 0.01 before rounding up gives 15, where a plain
// round-up would give 16 because of the truncated period.
BOOLEAN GetSpdClockPeriod (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdCasLatency (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetCasWriteLatency (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdTras (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdTrcd (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdTrc (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetRefreshInterval (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdTrfc (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdTrp (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdTrpAllBank (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdTfaw (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdTrrd (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdTrtp (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdWriteRecovery (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdWriteToRead (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdTrfc2 (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdTrfc4 (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdTrrdLong (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdTrrdShort (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdWriteToReadLong (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdWriteToReadShort (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetSpdCommandRate (MEMORY_INIT_CONTEXT *Context);
BOOLEAN GetDramSupplyVoltage (MEMORY_INIT_CONTEXT *Context);

// Which custom count of the DIMM input's TimingOverrides holds which timing (profile 1).
#define CUSTOM_CL     0
// These numbers are indexes into TimingOverrides, so their order is a data layout: renumbering one
// makes a custom profile load the wrong timing.
#define CUSTOM_CWL    1
#define CUSTOM_TFAW   2
#define CUSTOM_TRAS   3
#define CUSTOM_TRCD   4
#define CUSTOM_TREFI  5
#define CUSTOM_TRFC   6
#define CUSTOM_TRFC2  7
#define CUSTOM_TRFC4  8
#define CUSTOM_TRRD   9
#define CUSTOM_TRRDL  10
#define CUSTOM_TRRDS  11
#define CUSTOM_TRTP   12
#define CUSTOM_TWR    13
#define CUSTOM_TWTR   14
// 0xFF lies outside the indexes 0 to 14, so it has to be tested before it is used to index
// TimingOverrides.
#define CUSTOM_NONE   0xFF   // tWTR_L and tWTR_S have no copied word: the SPD source serves

//
// Controller timing registers (McTimings.cpp) and the field writer (TimingFields.cpp).
//
typedef UINT8 TIMING_FIELD;
// Fields 0 to 7 come in pairs, even for another rank and odd for another DIMM, in the order RDRD,
// WRWR, RDWR, WRRD. The turnaround registers below run RDRD, RDWR, WRRD, WRWR, so a register
// address cannot be computed from a field number.
#define TIMING_RDRD_DIFF_RANK            0
#define TIMING_RDRD_DIFF_DIMM            1
#define TIMING_WRWR_DIFF_RANK            2
#define TIMING_WRWR_DIFF_DIMM            3
#define TIMING_RDWR_DIFF_RANK            4
#define TIMING_RDWR_DIFF_DIMM            5
#define TIMING_WRRD_DIFF_RANK            6
#define TIMING_WRRD_DIFF_DIMM            7
#define TIMING_MISC_FIELD_LOW            8
#define TIMING_MISC_FIELD_HIGH           9
#define TIMING_BYTE_RX_FIFO_OFFSET       10
#define TIMING_BYTE_RX_ENABLE_EXTENSION  11
#define TIMING_ROUND_TRIP                12
// The same-rank fields have their own order, with WRRD ahead of RDWR, and there is none for write
// to write.
#define TIMING_RDRD_SAME_RANK            13
#define TIMING_WRRD_SAME_RANK            14
#define TIMING_WRRD_SAME_RANK_SHORT      15
#define TIMING_RDWR_SAME_RANK            16
#define TIMING_RDWR_SAME_RANK_SHORT      17

// Channel 0 addresses. Another channel's copy is MC_CHANNEL_STRIDE further on: MC_REFRESH_TIMING
// is 0x423C for channel 0 and 0x463C for channel 1.
#define MC_TIMING_PRIMARY     0x4000
#define MC_TIMING_ACTIVATE    0x4004
#define MC_TIMING_CKE         0x4008
#define MC_TURNAROUND_RDRD    0x400C
#define MC_TURNAROUND_RDWR    0x4010
#define MC_TURNAROUND_WRRD    0x4014
#define MC_TURNAROUND_WRWR    0x4018
#define MC_TIMING_COMMAND     0x401C
#define MC_ROUND_TRIP         0x4020
#define MC_IO_LATENCY         0x4024
#define MC_TIMING_CAS         0x4070
#define MC_REFRESH_CONTROL    0x4238
#define MC_REFRESH_TIMING     0x423C
#define MC_SELF_REFRESH       0x4240
#define MC_TIMING_COMMIT      0x4244
#define MC_ZQ_TIMING          0x4248
#define MC_MR_SHADOW          0x424C
#define MC_ODT_MATRIX         0x4278
#define MC_CHANNEL_STRIDE     0x400

// Value is a signed byte, so a count above 127 would arrive negative. RankMask takes one bit per
// rank, and Byte matters to the fields kept per byte lane.
UINT32 SetTimingField (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Byte, IN TIMING_FIELD Field, IN INT8 Value,
                       IN UINT8 KeepShadow, IN UINT8 RankMask);
VOID   WriteIoLatency (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel);
VOID   WriteRoundTripLatency (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel);

VOID   ProgramMcTimings (IN MEMORY_INIT_CONTEXT *Context);
VOID   ProgramPrimaryTimings (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel);
VOID   ComputeTurnarounds (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel);
VOID   ProgramCkeTimings (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel);
VOID   ProgramRefreshTimings (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel);
VOID   ProgramSelfRefreshTimings (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel);
VOID   ProgramZqTimings (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel);
VOID   WriteTurnaroundRegisters (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel);
// Offset is signed, so a turnaround group can be shortened as well as lengthened.
VOID   AddTurnaroundOffset (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel, IN UINT32 Group, IN INT32 Offset);
VOID   ProgramMcMiscTimings (IN MEMORY_INIT_CONTEXT *Context);
// Both MR2 composers call this last, with the finished value. When WriteModeRegister resends
// stored values it runs no composer, so this call does not happen on that path.
VOID   UpdateMrShadowRegister (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel, IN UINT32 Dimm, IN UINT32 Value);
UINT32 GetTimingClass (IN MEMORY_DDR_TYPE DdrType, IN UINT32 DataRate, IN UINT32 Value);
UINT32 GetZqLongDuration (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 DataRate);
UINT32 GetModeRegisterDelay (IN UINT32 DataRate);
VOID   UpdateCwlOdtTimings (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel, IN UINT32 Offset);
// The active profile's timings of a channel.
TIMING_PROFILE_RECORD *ActiveTiming (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel);
