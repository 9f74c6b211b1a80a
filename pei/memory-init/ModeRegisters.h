/** @file  DRAM mode registers and the controller's DRAM command path: JEDEC initialisation, the
           DDR3/DDR4 mode-register writers and termination tables, the LPDDR3 mode-register port
           and the DDR4 VrefDQ codes. **/
#pragma once
#include "MemoryInitInternal.h"

// Config bytes read by offset (their bytes are reserved in the shared image).
#define MEM_CONFIG_TEST_ADDRESS_COUNT   143
#define MEM_CONFIG_TEST_ADDRESSES       144
#define MEM_CONFIG_SELF_REFRESH_OPTION  195
#define MEM_CONFIG_CHANNEL_SEED_OPTION  196
#define MEM_CONFIG_VOLTAGE_SETTLE_TIME  216

// Sequencer command types.
#define DRAM_COMMAND_DDR3_MRS  0
// Each DDR4 type is its DDR3 counterpart plus 8: MRS goes from 0 to 8, ZQ from 6 to 14.
#define DRAM_COMMAND_DDR3_ZQ   6
#define DRAM_COMMAND_DDR4_MRS  8
#define DRAM_COMMAND_DDR4_ZQ   14

#define ZQ_INIT   0
#define ZQ_LONG   1
#define ZQ_SHORT  2
#define ZQ_RESET  3

UINT32 SendDramCommand (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 RankMask, IN UINT8 Type, IN UINT8 Bank,
                        IN CONST UINT16 *Values, IN UINT8 Spacing);
// A mirrored rank has address pins A3/A4, A5/A6 and A7/A8 and bank pins BA0/BA1 crossed. Without
// the swap a write meant for MR1 (bank 1) would land in MR2 (bank 2).
UINT32 MirrorRankAddress (IN MEMORY_INIT_CONTEXT *Context, IN CONST DIMM_OUTPUT_RECORD *Dimm, IN UINT8 Bank, IN UINT16 Address);
UINT32 ProgramModeRegisterPerRank (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 RankMask, IN UINT8 Mr,
                                   IN CONST UINT16 *Values);
// GetDramSideOhms reads the RankModeRegisters shadows, not the DRAM, so a changed termination or
// driver field that is not shadowed leaves the power estimate on the old ohms.
UINT32 ProgramModeRegister (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 RankMask, IN UINT8 Mr, IN UINT16 Value);
UINT32 IssueZqCalibration (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask, IN UINT8 Kind);
VOID   ResetDram (IN MEMORY_INIT_CONTEXT *Context);
VOID   EnableChannelCke (IN MEMORY_INIT_CONTEXT *Context, IN BOOLEAN FromCkeRankMask);
UINT32 WaitForMcQueuesIdle (IN MEMORY_INIT_CONTEXT *Context);
UINT32 WaitInitComplete (IN MEMORY_INIT_CONTEXT *Context);

// JEDEC initialisation does not follow numeric order: DDR3 takes MR2, MR3, MR1, MR0 and DDR4 takes
// MR3, MR6, MR5, MR4, MR2, MR1, MR0, with ZQ calibration after MR0.
UINT32 ProgramDdr3Mr0 (IN MEMORY_INIT_CONTEXT *Context);
UINT32 ProgramDdr3Mr1 (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 OutputOff);
UINT32 ProgramDdr3Mr2 (IN MEMORY_INIT_CONTEXT *Context);
UINT32 ProgramDdr3Mr3 (IN MEMORY_INIT_CONTEXT *Context);
UINT32 ProgramDdr4Mr0 (IN MEMORY_INIT_CONTEXT *Context);
UINT32 ProgramDdr4Mr1 (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 OutputOff);
UINT32 ProgramDdr4Mr2 (IN MEMORY_INIT_CONTEXT *Context);
UINT32 ProgramDdr4Mr3 (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 WriteCommandLatency);
UINT32 ProgramDdr4Mr4 (IN MEMORY_INIT_CONTEXT *Context);
UINT32 ProgramDdr4Mr5 (IN MEMORY_INIT_CONTEXT *Context);
// tCCD_L shares MR6 with the VrefDQ code, and a mode-register write replaces the whole register,
// so changing one field means resending the other.
UINT32 ProgramDdr4Mr6 (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 TccdLCode, IN UINT8 KeepTraining);

CONST UINT8 *GetDimmOdtValues (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Slot);
CONST UINT8 *GetDdr4OdtValues (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Slot, IN UINT8 Population);
CONST UINT8 *GetDdr3OdtValues (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Slot, IN UINT8 Population);
UINT16 EncodeDdr4TerminationCode (IN UINT32 Ohms);
// The DDR3 nominal code is split over MR1 bits 9, 6 and 2: 40 ohm is code 3, which gives 0x044,
// and 20 ohm is code 4, which gives 0x200.
UINT16 EncodeDdr3RttNom (IN UINT32 Ohms, IN UINT16 Value);
// GetDramSideOhms reads this code back from MR1 bits 8-10. Codes do not follow ohm order: 240 ohm
// is code 4, or 0x400 in place, while 34 ohm is code 7.
UINT16 EncodeDdr4RttNom (IN UINT32 Ohms, IN UINT16 Value);
UINT16 EncodeDdr4RttWr (IN UINT32 Ohms, IN UINT16 Value);
// Park uses the same ohm codes as nominal but sits in MR5 bits 6-8, so 240 ohm is 0x100 here.
UINT16 EncodeDdr4RttPark (IN UINT32 Ohms, IN UINT16 Value);

// VrefDQ codes (DDR4 MR6 bits 0-6) and the LPDDR3 port.
UINT8  EncodeVrefDqCode (IN MEMORY_INIT_CONTEXT *Context, IN INT32 Offset, IN UINT8 Channel);
// Bit 6 selects the lower DDR4 range, so raw codes do not sort by voltage: 0x40 is 45 % of VDDQ,
// below 0x00 at 60 %.
INT32  DecodeVrefDqCode (IN UINT8 Code);
UINT32 SendDdr4PerDeviceMrCommand (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank, IN UINT16 Value,
                                   IN UINT16 DeviceMask);
UINT32 WriteLpddr3ModeRegister (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank, IN UINT8 Mr, IN UINT8 Value,
                                IN UINT8 Special, IN UINT8 Cke);
// LPDDR3 has no reset pin; its reset is a mode-register write.
UINT32 ResetLpddr3 (IN MEMORY_INIT_CONTEXT *Context);

// Helpers of the training Parts (minimal bodies until they land).
UINT32 InitDramWriteVref (IN MEMORY_INIT_CONTEXT *Context);
BOOLEAN SetDramVoltage (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 TargetMv, IN OUT UINT32 *WaitUs);

// Controller population (address decode and scheduler).
VOID ProgramSchedulerConfig (IN MEMORY_INIT_CONTEXT *Context);
VOID ProgramChannelAddressDecode (IN MEMORY_INIT_CONTEXT *Context);
VOID ProgramDimmAddressDecode (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel);

// Controller set-up.
extern CONST INT16 mClockOffsetSteps[8];
UINT8  FindClockOffsetPair (IN INT16 Target);
UINT32 ProgramAddressRangeRegisters (IN MEMORY_INIT_CONTEXT *Context);
extern CONST UINT8 mDataControl2LaneOrder[MEM_BYTE_LANES];
extern CONST UINT8 mSlewCompTargets[4];
UINT32 ProgramCompTargets (IN MEMORY_INIT_CONTEXT *Context);
