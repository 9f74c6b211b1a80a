/** @file  The memory-initialisation context of SiliconInitPei and every record inside it: the
           saved training data (a stored format), the inputs with the image of the
           MEMORY_INIT_CONFIG block, the outputs with the channel and DIMM records, the register
           cache, the step-table row and the statuses, and the platform call table the memory code
           reaches all hardware through. All records are packed with 32-bit pointers (the PEI
           image); bytes marked Reserved are owned by no field yet and stay zero. **/
#pragma once
#include <PiPei.h>

// Lays out the whole state of memory initialisation as one packed context whose address each step
// function receives and through which steps hand data to each other. Settings, platform addresses
// and the call table pointer enter through Inputs, results go to Outputs, and register images sit
// in a separately allocated cache reached by pointer. A selection of the results has matching
// fields in SaveData, which the platform returns at the next boot. The assertions pin sizes and
// offsets, so a new field has to come out of reserved bytes. The closing offsets locate the
// platform's call table, the returned exports and other inputs inside two configuration blocks.
static_assert (sizeof (VOID *) == 4, "the memory-initialisation records are laid out for the 32-bit PEI image");

typedef struct MEMORY_INIT_CONTEXT MEMORY_INIT_CONTEXT;

// SIGNATURE_32 puts its first character in the lowest byte, so this one reads 'QTVD' in a memory
// dump and 0x44565451 as a UINT32. The notify signature differs in the last character alone, 0x49
// in place of 0x44 in the top byte.
#define MEMORY_INIT_CONTEXT_SIGNATURE  SIGNATURE_32 ('Q', 'T', 'V', 'D')
#define MEMORY_INIT_NOTIFY_SIGNATURE   SIGNATURE_32 ('Q', 'T', 'V', 'I')

// The total is the sum of the parts: 8 bytes of signature and size, 6,247 of saved data, 3,155 of
// inputs, 14,877 of outputs, then 8 for the cache pointer, the timeout flag and padding, giving
// 24,295. A change to one part has to be carried into this number too, or the assertion on the
// context stops the build.
#define MEMORY_INIT_CONTEXT_SIZE     24295
#define MEMORY_INIT_SAVE_DATA_SIZE   6247
#define MEMORY_INIT_INPUTS_SIZE      3155
#define MEMORY_INIT_OUTPUTS_SIZE     14877
// Not part of the context total: the context holds a 4-byte pointer to the cache and the cache
// carries its own Size field.
#define MEMORY_INIT_CACHE_SIZE       271
#define MEMORY_INIT_CONFIG_SIZE      260
// Two more than MEMORY_PLATFORM_SLOTS. A copy from the platform block must stop after 44 pointers,
// or 176 bytes, because the bytes behind them in that block belong to the exports; slots 44 and 45
// are filled separately.
#define MEMORY_CALL_TABLE_SLOTS      46
#define MEMORY_PLATFORM_SLOTS        44

// These dimensions size the arrays of the stored format as well as the working records, so
// changing one moves the saved fields behind it. Ranks are counted per channel: two slots with two
// ranks each give the 4 of MEM_RANKS.
#define MEM_CHANNELS        2
#define MEM_SLOTS           2
#define MEM_RANKS           4
// Eight data lanes and one for ECC. Not each lane table has nine entries: the board's DQ and DQS
// maps in CHANNEL_INPUT_RECORD cover eight, so a loop to this bound must not index them.
#define MEM_BYTE_LANES      9
#define MEM_PROFILES        4
#define SPD_IMAGE_SIZE      512

//
// Boot paths.
//
typedef UINT32 MEMORY_INIT_MODE;
// These are consecutive numbers, not bits, and they don't line up with the STEP_FLAG values: fast
// is mode 3 but flag 0x02, and warm is mode 1 but flag 0x04. Shifting 1 by the mode gives a
// ModeMask bit for SPD_READ_RANGE, but the wrong flag for a step row.
#define MEM_MODE_COLD  0
#define MEM_MODE_WARM  1
#define MEM_MODE_S3    2
#define MEM_MODE_FAST  3

// One byte wide because it is a field of the configuration image at +197. A wider type, or an enum
// of int size, would push the reserved bytes and each later setting off their block offsets.
typedef UINT8 TWO_POINT_MODE;

typedef UINT32 MEMORY_DDR_TYPE;
// DDR4 is 0, so a record that has merely been zeroed already reads as DDR4. Code that has not
// found a type yet has to store MEM_DDR_UNKNOWN explicitly. The value is also saved across boots,
// so existing numbers must keep their meaning.
#define MEM_DDR4     0
#define MEM_DDR3     1
#define MEM_LPDDR3   2
#define MEM_DDR_UNKNOWN 3

//
// Step statuses.
//
typedef UINT32 MEMORY_INIT_STATUS;
// Zero is the sole success value; the other codes are distinct numbers with gaps between them, not
// bits, so they can't be ORed together to collect several results. Step functions return them as a
// plain UINT32.
#define MEM_STATUS_SUCCESS                 0
#define MEM_STATUS_FAILURE                 1
#define MEM_STATUS_INVALID_PARAMETER       2
#define MEM_STATUS_UNSUPPORTED_CL          3
#define MEM_STATUS_EARLY_COMMAND_ERROR     6
#define MEM_STATUS_RECEIVE_ENABLE_ERROR    7
#define MEM_STATUS_WRITE_LEVELING_ERROR    8
#define MEM_STATUS_NARROW_WINDOW           9
#define MEM_STATUS_COMMAND_TRAINING_ERROR  12
#define MEM_STATUS_UNSUPPORTED_WR          13
#define MEM_STATUS_DIMM_UNAVAILABLE        14
#define MEM_STATUS_CHANNEL_UNAVAILABLE     15
#define MEM_STATUS_TIMEOUT                 18
#define MEM_STATUS_MEMORY_TEST_ERROR       20
#define MEM_STATUS_FREQUENCY_ERROR         22
#define MEM_STATUS_FATAL                   23
#define MEM_STATUS_COLD_BOOT_REQUIRED      24
#define MEM_STATUS_ROUND_TRIP_ERROR        25
#define MEM_STATUS_DDR_TYPE_MISMATCH       26
#define MEM_STATUS_RESTART                 28
#define MEM_STATUS_WR_RTP_MISMATCH         29
#define MEM_STATUS_UNSUPPORTED             30
#define MEM_STATUS_CONTROLLER_UNAVAILABLE  33
#define MEM_STATUS_TURNAROUND_ERROR        35

#pragma pack(1)

//
// SPD read ranges handed to the platform's ReadSpd: bit n of ModeMask lets mode n read the bytes.
//
typedef struct {
  UINT16  FirstByte;
  UINT16  LastByte;
  // Bit positions follow MEMORY_INIT_MODE. A mask of 0x9, bits 0 and 3, lets the cold and fast
  // paths read the range, while warm and S3 skip it.
  UINT32  ModeMask;
} SPD_READ_RANGE;
static_assert (sizeof (SPD_READ_RANGE) == 8, "SPD_READ_RANGE");

//
// Timings of one profile, in DRAM clocks unless noted.
//
typedef struct {
  // Femtoseconds keep the rounding error small without fractions: a 1200 MHz clock has a period of
  // 833,333 fs. Such values exceed 16 bits, which is why this field is a UINT32 while the clock
  // counts below it are UINT16.
  UINT32  ClockPeriod;          // fs
  // Nineteen 16-bit values start here and, with the period, make 42 bytes. The record is embedded
  // in the DIMM, channel and saved-channel records, so an added timing would grow all three and
  // break the layout of data already stored.
  UINT16  CommandRate;
  UINT16  CasLatency;
  UINT16  CasWriteLatency;
  UINT16  Tfaw;
  UINT16  Tras;
  UINT16  TrcdTrp;
  UINT16  Trefi;
  UINT16  Trfc;
  UINT16  Trfc2;
  UINT16  Trfc4;
  UINT16  TrpAllBank;
  UINT16  Trrd;
  UINT16  TrrdLong;
  UINT16  TrrdShort;
  UINT16  Trtp;
  UINT16  Twr;
  UINT16  Twtr;
  UINT16  TwtrLong;
  UINT16  TwtrShort;
} TIMING_PROFILE_RECORD;
static_assert (sizeof (TIMING_PROFILE_RECORD) == 42, "TIMING_PROFILE_RECORD");

// Mode-register shadows of one rank.
typedef struct {
  UINT16  Mr[8];
  // One code per byte lane rather than one per rank, so lanes of the same rank can hold different
  // reference voltages. Code that rebuilds a mode register from these shadows has to choose the
  // lane's own code.
  UINT8   VrefDqCode[MEM_BYTE_LANES];
  UINT8   Reserved[9];
} RANK_MODE_REGISTERS;
static_assert (sizeof (RANK_MODE_REGISTERS) == 34, "RANK_MODE_REGISTERS");

// What is known of one module: its state, its timings for each profile, features, geometry and
// mode-register shadows. The type is used both in the working channel record and in
// SAVED_CHANNEL_RECORD, so its 301-byte layout is part of the stored format.
typedef struct {
  // Test for the exact value rather than for non-zero: 1 is a module that is present but not used,
  // and 3 is one of an unsupported type, so both are non-zero without taking part.
  UINT32                 Status;        // 0 none, 1 present unused, 2 used, 3 unsupported type
  TIMING_PROFILE_RECORD  Timing[MEM_PROFILES];
  UINT8                  Reserved172[16];
  UINT8                  EccSupported;
  UINT8                  Reserved189;
  UINT8                  AddressMirrored;
  UINT8                  DoubleRefresh;
  UINT8                  AutoSelfRefresh;
  UINT8                  PartialArraySelfRefresh;
  UINT8                  ThermalSensor;
  UINT8                  ExtendedTemperature;
  UINT8                  ExtendedTemperatureRefresh;
  // Packing puts this 32-bit field at offset 197, and several later ones are equally unaligned.
  // Access through the record lets the compiler deal with that; a UINT32 pointer taken to the
  // field would lose the information.
  MEMORY_DDR_TYPE        DdrType;
  UINT32                 ModuleType;
  UINT32                 ByteLanes;
  UINT32                 SizeMb;
  UINT32                 RowCount;
  UINT16                 ColumnCount;
  // Its place is fixed because the saved record uses the same type. For channel 0, slot 0 it lies
  // at 4,477 + 177 + 219 = 4,873 in the save data; slot 1 adds 301 and channel 1 adds 843.
  UINT16                 IdentityCrc;
  UINT8                  RankCount;
  UINT8                  BankCount;
  UINT8                  BankGroupCount;
  UINT8                  BusWidth;
  UINT8                  DeviceWidth;
  UINT8                  DeviceWidthCode;
  UINT8                  DensityCode;
  UINT8                  MaxActivateCode;
  UINT8                  RawCard;
  UINT8                  RawCardRevision;
  UINT8                  XmpProfileMask;
  UINT8                  XmpRevision;
  // Indexed by the rank within this module, 0 or 1. Arrays in the channel record run over all four
  // ranks of the channel, so an index from there must first be reduced to slot and rank.
  RANK_MODE_REGISTERS    RankModeRegisters[2];
} DIMM_OUTPUT_RECORD;
static_assert (sizeof (DIMM_OUTPUT_RECORD) == 301, "DIMM_OUTPUT_RECORD");
static_assert (OFFSET_OF (DIMM_OUTPUT_RECORD, EccSupported) == 188, "DIMM EccSupported");
static_assert (OFFSET_OF (DIMM_OUTPUT_RECORD, SizeMb) == 209, "DIMM SizeMb");
static_assert (OFFSET_OF (DIMM_OUTPUT_RECORD, IdentityCrc) == 219, "the saved identity CRC-16 at +219");
static_assert (OFFSET_OF (DIMM_OUTPUT_RECORD, RankModeRegisters) == 233, "DIMM mode registers");

// The units in which the module states its timings. With the DDR4 values of 125 ps and 1 ps, Mtb
// is 125,000 and Ftb 1,000; a cycle time stored as 8 with a fine correction of -62 then becomes 8
// x 125,000 - 62 x 1,000 = 938,000 fs.
typedef struct {
  UINT32  Mtb;   // fs
  UINT32  Ftb;   // fs
} TIME_BASE;

// Working record of one channel: its timings, the trained values with their margins, and the
// modules. The save data keeps just part of it, in SAVED_CHANNEL_RECORD, which has no arrays for
// the trained delays; register contents are stored there as plain register arrays instead.
typedef struct {
  // The usable value is 2, as in CHANNEL_INPUT_RECORD. Don't carry over the test from
  // DIMM_INPUT_RECORD, where an enabled slot is 0.
  UINT32                 Status;          // 2 populated, 1 disabled, 0 none
  UINT32                 SmallChannel;
  TIMING_PROFILE_RECORD  Timing[MEM_PROFILES];
  // Slot comes first and profile second, whereas Timing has the profile alone. Each module brings
  // its own units, so a raw value from one slot must be converted with that slot's entry before
  // the two modules are compared.
  TIME_BASE              TimeBase[MEM_SLOTS][MEM_PROFILES];
  UINT32                 SizeMb;
  UINT32                 DimmCount;
  UINT8                  CkeRankMask;            // the rank mask of register 0x1220
  UINT8                  IoLatency[MEM_RANKS];
  UINT8                  RoundTripLatency[MEM_RANKS];
  UINT32                 IoCompValue;
  UINT8                  RankCommandMargins[MEM_RANKS][4];
  UINT8                  RankRcvEnMargins[MEM_RANKS][2];
  UINT8                  RankWriteMargins[MEM_RANKS][2];
  // Fields of the training Parts that have not placed theirs yet.
  UINT8                  LaterShadows[56];
  // One image per byte lane with no rank index, so a value placed here applies to all ranks of the
  // channel. Changing the hardware value without updating the image leaves later users working
  // from an old one.
  UINT32                 DataOffsetCompShadow[MEM_BYTE_LANES];   // software image of each byte's offset comp (0x68)
  // Training shadows of the margin parameters.
  UINT32                 DataOffsetShadow[MEM_BYTE_LANES];
  // The number in each name is a register offset in hexadecimal, and each array holds two words.
  // The shadows keep whole 32-bit values, so changing one delay field means preserving the other
  // bits of the word.
  UINT32                 CmdDelay1208[2];
  UINT32                 CmdDelay1A08[2];
  UINT32                 CmdDelay1408[2];
  // This and the next two tables are indexed by rank, then lane. They start at an odd offset
  // inside the packed record, so use the array expression instead of a UINT16 pointer to the
  // table.
  UINT16                 TxStrobeDelay[MEM_RANKS][MEM_BYTE_LANES];
  UINT16                 TxDataDelay[MEM_RANKS][MEM_BYTE_LANES];
  UINT16                 RcvEnDelay[MEM_RANKS][MEM_BYTE_LANES];
  UINT8                  ClockDelay[4];
  UINT8                  ControlDelay[4];
  UINT8                  ControlDelayCopy[4];
  UINT8                  TxEqualization[MEM_RANKS][MEM_BYTE_LANES];
  // Each of the four per-bit tables takes 4 ranks x 9 lanes x 24 bytes = 864 bytes. Together they
  // are 3,456 of the record's 4,917 bytes, which makes the whole record a poor candidate for a
  // local copy on a small PEI stack.
  UINT8                  ReadBitDeskew[MEM_RANKS][MEM_BYTE_LANES][24];
  UINT8                  WriteBitDeskew[MEM_RANKS][MEM_BYTE_LANES][24];
  UINT8                  ReadBitVref[MEM_RANKS][MEM_BYTE_LANES][24];
  UINT8                  WriteVrefBitMargins[MEM_RANKS][MEM_BYTE_LANES][24];
  // The one signed training table here, and it has no rank index. Reading an entry through UINT8
  // would turn a small negative setting such as -3 into 253.
  INT8                   ReadVref[MEM_BYTE_LANES];
  UINT8                  RxEqualization[MEM_RANKS][MEM_BYTE_LANES];
  UINT8                  ReadStrobeP[MEM_RANKS][MEM_BYTE_LANES];
  UINT8                  ReadStrobeN[MEM_RANKS][MEM_BYTE_LANES];
  UINT8                  RankPresentMask;
  DIMM_OUTPUT_RECORD     Dimms[MEM_SLOTS];
  UINT32                 SupplyVoltage[MEM_PROFILES];
  // Sixteen bytes, the same number as TurnaroundOverrides in the configuration image. The
  // assertions tie this array to the end of the record, with the supply voltages directly before
  // it.
  UINT8                  TurnaroundValues[16];
} CHANNEL_OUTPUT_RECORD;
static_assert (sizeof (CHANNEL_OUTPUT_RECORD) == 4917, "CHANNEL_OUTPUT_RECORD");
static_assert (OFFSET_OF (CHANNEL_OUTPUT_RECORD, SmallChannel) == 4, "SmallChannel follows Status");
static_assert (OFFSET_OF (CHANNEL_OUTPUT_RECORD, TurnaroundValues) == 4917 - 16, "turnaround values end the record");
static_assert (OFFSET_OF (CHANNEL_OUTPUT_RECORD, SupplyVoltage) == 4917 - 32, "supply voltages before them");

typedef struct {
  // Here 0 means enabled, so a zeroed record describes an enabled slot. A slot that must stay out
  // needs an explicit 1.
  UINT32  Status;              // 0 slot enabled, 1 disabled
  UINT8   DecoderArea[64];
  UINT8   Tag[3];              // "SPD"
  // Packs the position and the address state into one byte. Channel 1, DIMM 1 with an address
  // configured is 0x80 + 0x10 + 0x01 = 0x91; mask with 0x0F for the DIMM, and shift right by 4 and
  // mask with 7 for the channel.
  UINT8   SlotId;              // bits 0-3 DIMM, 4-6 channel, 7 an SMBus address is configured
  // Full-size image for each slot. A boot path may read just the ranges its mode allows, so bytes
  // outside those ranges must not be taken as module contents without knowing how the buffer was
  // filled.
  UINT8   Spd[SPD_IMAGE_SIZE];
  UINT16  TimingOverrides[21];
  UINT8   SmbusAddress;
} DIMM_INPUT_RECORD;
static_assert (sizeof (DIMM_INPUT_RECORD) == 627, "DIMM_INPUT_RECORD");
static_assert (OFFSET_OF (DIMM_INPUT_RECORD, Spd) == 72, "DIMM input Spd");

typedef struct {
  // Unlike the slot status inside Dimms, zero is not the enabled value here; a channel has to be
  // set to 2.
  UINT32             Status;            // 2 enabled, 1 disabled
  UINT32             EnabledSlotCount;
  DIMM_INPUT_RECORD  Dimms[MEM_SLOTS];
  // Board wiring for the eight data lanes: 8 DQS entries and 64 DQ entries, eight bits for each
  // lane. There is no entry for the ECC lane, so index 8 of the DQS map would already fall into
  // DqBitMap.
  UINT8              DqsByteMap[8];
  UINT8              DqBitMap[64];
  UINT8              DqByteMap[12];
} CHANNEL_INPUT_RECORD;
static_assert (sizeof (CHANNEL_INPUT_RECORD) == 1346, "CHANNEL_INPUT_RECORD");

//
// The image of the MEMORY_INIT_CONFIG block (its 28-byte header included), so a field keeps its
// block offset.
//
typedef struct {
  // Kept in the image so that an offset in the block is also an offset in this structure. The
  // first setting is therefore at 28, not 0, and a copy starts at the beginning of the block.
  UINT8   BlockHeader[28];
  UINT8   LogLevel;                 // +28
  UINT8   TimingProfile;            // +29
  UINT16  CustomTimings[11];        // +30
  UINT16  CustomOverrideA;          // +52
  UINT8   CommandRate;              // +54
  UINT8   LockMemoryMap;            // +55, non-zero locks the memory-map registers at the end
  UINT8   OneNModeSetting;          // +56
  UINT8   DramWorkaroundMode;       // +57
  UINT8   DramWorkaroundSetting;    // +58
  // Holds TrainingEnables at +60. Packing inserts no padding of its own, so removing this byte
  // would shift each later field down by one and the assertions would fail.
  UINT8   Reserved59;
  UINT32  TrainingEnables;          // +60
  UINT32  Flags;                    // +64
  UINT32  TrainingOptions;          // +68
  UINT32  RefClockHz;               // +72
  // The source is 16 bits and ExtraConfigWord is 32 bits, so the copy must widen the value; a
  // 4-byte copy from here would also take in RefClockSetting and CustomRatio.
  UINT16  DataRateLimit;            // +76, copied to ExtraConfigWord
  UINT8   RefClockSetting;          // +78
  UINT8   CustomRatio;              // +79
  UINT8   AuxRegionsEnable;         // +80
  UINT8   AuxRegionUnits[2];        // +81
  UINT8   Reserved83[3];
  UINT8   ChannelPopulation[2];     // +86
  // Covers +88 to +139, which brings PowerDownMode to +140. To name a byte in such a gap, split
  // the array around it so that the byte counts on both sides still add up.
  UINT8   Reserved88[52];
  UINT8   PowerDownMode;            // +140
  UINT8   PowerDownIdle;            // +141
  UINT8   Lpddr3ControlMap;         // +142
  UINT8   Reserved143[33];
  // I/O port numbers, hence UINT16, matching the Port argument of the I/O calls. Taking them from
  // the configuration keeps the memory code from assuming a fixed pair of ports.
  UINT16  PciConfigAddressPort;     // +176
  UINT16  PciConfigDataPort;        // +178
  UINT8   Reserved180;
  UINT8   SplitCommandVref;         // +181
  UINT16  LowPointRate;             // +182
  UINT8   Reserved184[10];
  UINT8   DramPowerEnable;          // +194
  UINT8   Reserved195[2];
  TWO_POINT_MODE TwoPointMode;      // +197
  UINT8   Reserved198[12];
  UINT8   ResetOnFastTestFailure;   // +210
  UINT8   Reserved211[5];
  UINT32  VoltageSettleTime;        // +216, us added after a DRAM voltage change
  UINT8   Reserved220[2];
  UINT8   LegacySmramOptions;       // +222
  UINT8   Reserved223;
  UINT8   TrainingEnables2;         // +224
  UINT8   Reserved225[3];
  // Starts at +228 and runs to +243, so with the reserved word behind it CustomTimings2 lands at
  // +248. The custom timings are thus split into two arrays that are not contiguous, and one loop
  // can't run across both.
  UINT8   TurnaroundOverrides[16];  // +228
  UINT8   Reserved244[4];
  UINT16  CustomTimings2[4];        // +248
  UINT16  MemoryMapOptions;         // +256
  UINT8   MemoryMapSelect;          // +258
  UINT8   Reserved259;
} MEMORY_INIT_CONFIG_IMAGE;
static_assert (sizeof (MEMORY_INIT_CONFIG_IMAGE) == MEMORY_INIT_CONFIG_SIZE, "MEMORY_INIT_CONFIG image");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, LogLevel) == 28, "Config.LogLevel");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, TimingProfile) == 29, "Config.TimingProfile");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, CustomTimings) == 30, "Config.CustomTimings");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, CustomOverrideA) == 52, "Config.CustomOverrideA");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, CommandRate) == 54, "Config.CommandRate");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, OneNModeSetting) == 56, "Config.OneNModeSetting");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, DramWorkaroundMode) == 57, "Config.DramWorkaroundMode");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, DramWorkaroundSetting) == 58, "Config.DramWorkaroundSetting");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, TrainingEnables) == 60, "Config.TrainingEnables");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, Flags) == 64, "Config.Flags");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, TrainingOptions) == 68, "Config.TrainingOptions");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, RefClockHz) == 72, "Config.RefClockHz");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, DataRateLimit) == 76, "Config +76");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, RefClockSetting) == 78, "Config.RefClockSetting");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, CustomRatio) == 79, "Config.CustomRatio");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, AuxRegionsEnable) == 80, "Config.AuxRegionsEnable");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, AuxRegionUnits) == 81, "Config.AuxRegionUnits");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, ChannelPopulation) == 86, "Config.ChannelPopulation");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, PowerDownMode) == 140, "Config.PowerDownMode");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, Lpddr3ControlMap) == 142, "Config.Lpddr3ControlMap");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, PciConfigAddressPort) == 176, "Config.PciConfigAddressPort");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, VoltageSettleTime) == 216, "Config.VoltageSettleTime");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, PciConfigDataPort) == 178, "Config.PciConfigDataPort");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, SplitCommandVref) == 181, "Config.SplitCommandVref");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, LowPointRate) == 182, "Config.LowPointRate");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, DramPowerEnable) == 194, "Config.DramPowerEnable");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, TwoPointMode) == 197, "Config.TwoPointMode");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, ResetOnFastTestFailure) == 210, "Config.ResetOnFastTestFailure");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, LegacySmramOptions) == 222, "Config +222");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, TrainingEnables2) == 224, "Config.TrainingEnables2");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, TurnaroundOverrides) == 228, "Config.TurnaroundOverrides");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, CustomTimings2) == 248, "Config.CustomTimings2");
static_assert (OFFSET_OF (MEMORY_INIT_CONFIG_IMAGE, MemoryMapOptions) == 256, "Config.MemoryMapOptions");

// Config.Flags and Config.TrainingOptions bits named by this subsystem.
#define MEM_CONFIG_FLAG_DEBUG_LEVEL_8    BIT5
// The masks share one prefix though they cover two different 32-bit words, and the name doesn't
// tell which. Check which word a user of the mask tests before applying it to Flags or
// TrainingOptions.
#define MEM_CONFIG_FLAG_FAST_ALLOWED     BIT6
#define MEM_CONFIG_FLAG_DOUBLED_RATIO    BIT4
#define MEM_CONFIG_FLAG_SPLIT_HIGH       BIT12
#define MEM_CONFIG_FLAG_AUX_BAR          BIT19

// Declared ahead to break a circle: the inputs point to the table, the table's function types take
// the context, and the context contains the inputs. A pointer to an incomplete type is enough
// here.
typedef struct MEMORY_PLATFORM_CALL_TABLE MEMORY_PLATFORM_CALL_TABLE;

// Gathers what the steps need to know from outside, beginning with a copy of the configuration
// block. Named inputs end at 3,098 bytes apart from one flag at +3,122; the rest is reserved to
// keep Outputs at context offset 9,410.
typedef struct {
  MEMORY_INIT_CONFIG_IMAGE  Config;
  UINT32                    ExtraConfigWord;
  UINT32                    BoardType;
  UINT32                    SteppingCode;
  UINT32                    CpuFamily;
  UINT32                    Generation;
  UINT32                    GraphicsStolenMb;
  UINT32                    GttStolenMb;
  // Six separate bytes, as many as GetRtcTime has output pointers. That function takes six
  // pointers rather than a buffer, so each element has to be passed by its own address.
  UINT8                     RtcTime[6];
  UINT8                     RestartCount;
  MEMORY_INIT_MODE          Mode;
  // Pointer to the block, held beside the Config image. The two are different storage: a setting
  // changed in one after the copy does not appear in the other.
  VOID                      *ConfigBlock;
  UINT32                    ConfigBlockSize;
  UINT32                    PciExpressBase;
  UINT32                    MchBar;
  UINT32                    Bar48;
  UINT32                    Bar52;
  UINT32                    HpetBase;
  UINT32                    MeUmaMb;
  UINT32                    MmioSizeMb;
  UINT32                    TsegSizeMb;
  UINT32                    TsegReservedMb;
  UINT32                    CarveOutMb;
  UINT32                    PrmrrMb;
  CONST EFI_PEI_SERVICES    **PeiServices;
  UINT16                    IoVoltageMv;
  // Indexed by channel, then by slot in Dimms. At 1,346 bytes for each channel, this array is
  // 2,692 of the 3,155 input bytes, most of it SPD images.
  CHANNEL_INPUT_RECORD      ChannelInputs[MEM_CHANNELS];
  UINT8                     RankMarginsEnabled;
  UINT8                     *LogBuffer;
  UINT32                    LogSize;
  UINT32                    *NotifyArgument;
  UINT8                     MobileCpu;
  UINT32                    Cpuid;
  UINT8                     CpuStepping;
  UINT32                    NotMobileCpu;
  // All hardware access goes through this pointer, so it has to be set before the first register
  // read, delay or log call that uses the table.
  MEMORY_PLATFORM_CALL_TABLE *CallTable;
  UINT16                    CompResistors[3];
  UINT16                    CompTargets[5];
  UINT32                    Options;
  UINT8                     PlatformDebugLevel;
  UINT8                     CountedChannels;        // channels the population setting enables
  // Twenty-four bytes from +3,098 that hold the flag below at +3,122. Another input added after
  // CountedChannels must shorten this array by its own size.
  UINT8                     Reserved3098[24];
  UINT8                     AlternateModeFlag;      // +3122
  UINT8                     Reserved3123[32];
} MEMORY_INIT_INPUTS;
static_assert (sizeof (MEMORY_INIT_INPUTS) == MEMORY_INIT_INPUTS_SIZE, "MEMORY_INIT_INPUTS");
static_assert (OFFSET_OF (MEMORY_INIT_INPUTS, PlatformDebugLevel) == 3096, "the listed inputs fill 3,097 bytes");
static_assert (OFFSET_OF (MEMORY_INIT_INPUTS, ChannelInputs) == 357, "Inputs.ChannelInputs");
static_assert (OFFSET_OF (MEMORY_INIT_INPUTS, AlternateModeFlag) == 3122, "the alternate-mode flag at Inputs +3122");

// Result of dividing up the address space: region bases, limits and sizes. Units are mixed, with
// some names ending in Mb and others in Bytes, so convert before adding a size to a base: 8 MB is
// 0x800000 in bytes.
typedef struct {
  UINT32  TopOfMemory;
  UINT32  Tolud;
  UINT32  GraphicsBase;
  UINT32  GttBase;
  UINT32  GraphicsControl;
  UINT32  TsegBase;
  // A single byte in the middle of 32-bit fields, which is why the record is 89 bytes and the
  // fields behind it are unaligned. The remap base and limit have a meaning only together with
  // this flag.
  UINT8   RemapEnabled;
  UINT32  RemapBase;
  UINT32  RemapLimit;
  UINT32  Touud;
  UINT32  ChannelTotalMb;
  UINT32  TomCopy;
  UINT32  MeUmaCopy;
  UINT32  AuxRegion1Base;
  UINT32  AuxRegion1Size;
  UINT32  AuxRegion2Base;
  UINT32  AuxRegion2Size;
  UINT32  CarveOutCopy;
  UINT32  Unused;
  UINT32  PrmrrBase;
  UINT32  LowTopBytes;
  UINT32  GraphicsMb;
  UINT32  GttMb;
} MEMORY_MAP_RECORD;
static_assert (sizeof (MEMORY_MAP_RECORD) == 89, "MEMORY_MAP_RECORD");

#define MARGIN_RESULTS_SIZE  4608
// Kept as raw bytes; the array dimensions are left to the code that fills it. SaveData has no
// counterpart, so these results don't return at the next boot with the saved training data.
typedef struct {
  UINT8  Bytes[MARGIN_RESULTS_SIZE];
} MARGIN_RESULTS;

// Collects the results of the steps, from clock and memory map to the trained channels. Values
// needed on later boot paths have fields of the same name in the save data and must be copied
// there explicitly, since the two layouts differ.
typedef struct {
  UINT32                 Size;
  UINT8                  *LogCursor;
  UINT16                 ScrubMarker;            // 0xDD7F asks the scrub step to run
  // Four bytes, the same as in the save data, so the version that produced a stored image can be
  // compared with the running one byte by byte.
  UINT8                  MemoryCodeVersion[4];
  UINT32                 MaxDataRate;
  UINT32                 DataRate;
  UINT32                 MinClockPeriod;
  UINT32                 ClockPeriodFs;
  UINT32                 RefClockSelect;
  UINT8                  Ratio;
  MEMORY_MAP_RECORD      MemoryMap;
  UINT32                 SupplyVoltage[MEM_PROFILES];
  UINT8                  AuxRegionsEnabled;
  UINT8                  AuxRegion1Units;
  UINT8                  AuxRegion2Units;
  UINT8                  DramVoltageSet;
  UINT8                  EccEnabled;
  UINT8                  DimmSizeMismatch;
  UINT8                  SavedDimmsVerified;
  UINT32                 XmpClockPeriod[2];
  UINT8                  XmpProfileMask;
  UINT8                  RefClock100Allowed;
  UINT8                  AllDimmsSelfRefresh;
  MEMORY_DDR_TYPE        DdrType;
  UINT32                 ChannelSizeLimitMb;
  UINT8                  ByteLanes;
  UINT16                 ClockValue;
  UINT8                  TestKind;
  UINT8                  TestLoop;
  UINT8                  TrainRankMask;
  UINT8                  TrainChannelMask;
  UINT8                  RestartFlag;
  MARGIN_RESULTS         MarginResults;
  // The rank is the first index and the channel the second, the reverse of reaching a rank through
  // Channels. Swapping them would not always leave the array: [1][0] and [0][1] are both valid and
  // name different entries.
  UINT8                  WriteVrefWindowSide[MEM_RANKS][MEM_CHANNELS][MEM_BYTE_LANES][2];
  UINT32                 RegisterWriteCount;
  UINT32                 RegisterReadCount;
  UINT8                  RandomAddressCount;
  // Four 64-bit values, so addresses above 4 GB fit although the image is 32-bit. Both this array
  // and RandomAddressCount are repeated in the save data.
  UINT64                 AddressRanges[4];
  UINT8                  MaxActivateCode;
  UINT8                  CentringDoneFlag;
  UINT8                  Lpddr3DensityFlag;
  UINT32                 ControllerStatus;       // 2 present
  UINT16                 ControllerField16;      // MEMORY_INFO_HOB bytes 47-48
  UINT8                  ControllerField8;       // MEMORY_INFO_HOB byte 49
  UINT8                  PopulatedChannelCount;
  CHANNEL_OUTPUT_RECORD  Channels[MEM_CHANNELS];
  UINT8                  TcrDateRule;
  UINT8                  TcrPartRule;
  UINT8                  DoubledRatio;
  UINT8                  HighRateOption;
  UINT8                  ExtendedRatioAllowed;
  UINT8                  MixedPartNumbers;
  UINT8                  CaTrainingFlag;         // Lpddr3CaMappingDone: the LPDDR3 CA training ran (saved)
  UINT16                 HostBridgeDeviceId;
  UINT8                  HostBridgeRevision;
  UINT8                  Lpddr3WriteLatencySetB;
  UINT8                  Lpddr3LatencyDone;
  UINT8                  JedecInitDone;
  // Don't set or test this byte to track the CA mapping. CaTrainingFlag has a field in the save
  // data, while a value stored here would be lost at the next boot.
  UINT8                  ReservedCaMapping;      // the CA mapping's done flag is CaTrainingFlag
  UINT8                  PowerBaselineTaken;
  // The baseline and CurrentPower use the same order, so entry i of one is compared with entry i
  // of the other. PowerBaselineTaken tells a real baseline of zero from one not measured yet.
  UINT16                 BaselinePower[3];       // read, write, third
  UINT16                 CurrentPower[3];
  UINT8                  ControlMirroring;       // LPDDR3: rank 0's control delay also drives control field 2
  // Complements EngineTimedOut at the end of the context: that byte records that a poll expired,
  // this word what the engine reported at the time. With no timeout recorded, the word says
  // nothing about the last test.
  UINT32                 EngineTimeoutStatus;    // the test engine's last status when its poll expired
  UINT8                  Reserved14844[33];
} MEMORY_INIT_OUTPUTS;
static_assert (sizeof (MEMORY_INIT_OUTPUTS) == MEMORY_INIT_OUTPUTS_SIZE, "MEMORY_INIT_OUTPUTS");
static_assert (OFFSET_OF (MEMORY_INIT_OUTPUTS, ScrubMarker) == 8, "the scrub marker follows LogCursor");
static_assert (OFFSET_OF (MEMORY_INIT_OUTPUTS, ControllerField16) == OFFSET_OF (MEMORY_INIT_OUTPUTS, ControllerStatus) + 4,
               "the controller fields follow ControllerStatus");
static_assert (OFFSET_OF (MEMORY_INIT_OUTPUTS, Channels) == 4978, "Outputs.Channels");

// Software images of one channel's registers. Writing the hardware without updating the image
// makes the next change built on it bring back old bits. The layout has to stay at 109 bytes, as
// two of these fill the cache up to its pointers.
typedef struct {
  // The address depends on the channel c: 0x3080 for channel 0 and 0x3180 for channel 1. One image
  // is enough because the broadcast register reaches all byte lanes, unlike the two per-lane
  // arrays below.
  UINT32  DataControl0Image;                   // channel broadcast 0x3080 + 0x100 c
  UINT32  DataControl1Image[MEM_BYTE_LANES];   // 0x6C of each byte
  UINT32  DataControl2Image[MEM_BYTE_LANES];   // 0x70 of each byte
  UINT32  Timing4000;
  UINT32  Timing4004;
  UINT32  Timing4070;
  // The four turnaround images are adjacent and in the order of their registers, 0x400C to 0x4018
  // in steps of 4. Keep them together in that order; the assertion fixes the first at +88.
  UINT32  TurnaroundRdRd;     // 0x400C
  UINT32  TurnaroundRdWr;     // 0x4010
  UINT32  TurnaroundWrRd;     // 0x4014
  UINT32  TurnaroundWrWr;     // 0x4018
  UINT32  IoLatencyImage;     // 0x4024 as read back
  // Zero is a state of its own, not a range. A user has to handle it before deriving anything from
  // range 1 or 2.
  UINT8   VrefDqRange;        // 1 or 2; 0 before any choice
} CHANNEL_REGISTER_CACHE;
static_assert (sizeof (CHANNEL_REGISTER_CACHE) == 109, "CHANNEL_REGISTER_CACHE");
static_assert (OFFSET_OF (CHANNEL_REGISTER_CACHE, TurnaroundRdRd) == 88, "the read-read turnaround image at +88");

// Limits for one margin parameter. Rows are 7 bytes with no padding, so the 16-bit values are at
// odd offsets and the table of 11 rows takes 77 bytes; walk it with a pointer to this type, not
// with a byte stride of 8.
typedef struct {
  UINT8   MarginParam;
  UINT16  TargetMargin;
  UINT16  UpperMargin;
  UINT16  MinimumMargin;
} MARGIN_LIMIT_ENTRY;
static_assert (sizeof (MARGIN_LIMIT_ENTRY) == 7, "MARGIN_LIMIT_ENTRY");
#define MARGIN_LIMIT_ROWS  11

// Working data of a running initialisation, outside the saved format. It also carries its own PEI
// services pointer, so code holding just the cache can still reach the services without the
// context.
typedef struct {
  UINT32                  Size;
  // Points to the table and does not contain it, so the rows must stay allocated for as long as
  // the cache is used. The pointer carries no length; MARGIN_LIMIT_ROWS is the bound.
  MARGIN_LIMIT_ENTRY      *MarginLimits;
  UINT32                  Pass;
  CONST EFI_PEI_SERVICES  **PeiServices;
  UINT32                  CompTargetImage0;
  UINT32                  CompTargetImage1;
  UINT32                  CompControlImage;
  UINT32                  VrefImage;
  UINT32                  IoControlImage;
  CHANNEL_REGISTER_CACHE  Channels[MEM_CHANNELS];
  // The address itself records the choice, so comparing it with the next candidate shows whether
  // the coefficients changed. CONST marks the sets as not to be modified here, unlike the two work
  // areas below.
  CONST VOID              *WritePowerSet;         // last write power coefficient set chosen
  CONST VOID              *ReadPowerSet;          // last read power coefficient set chosen
  VOID                    *OptimizerWorkArea;     // the settings optimiser's grids (PEI heap)
  VOID                    *OdtWorkArea;           // the DIMM termination step's candidates (PEI heap)
  UINT8                   Reserved270[1];
} MEMORY_INIT_REGISTER_CACHE;
static_assert (sizeof (MEMORY_INIT_REGISTER_CACHE) == MEMORY_INIT_CACHE_SIZE, "MEMORY_INIT_REGISTER_CACHE");
static_assert (OFFSET_OF (MEMORY_INIT_REGISTER_CACHE, WritePowerSet) == 254, "the channel images fill 254 bytes");

//
// Saved training data: a stored format handed back by the platform at the next boot.
//
typedef struct {
  // Module facts in a fixed 32-byte form, 3 single bytes and 29 of identity, so that two modules
  // can be compared as whole records. This is stored in addition to the CRC within the DIMM
  // record.
  UINT8  SpdDramType;
  UINT8  SpdModuleType;
  UINT8  SpdBusWidth;
  UINT8  ModuleIdentity[29];
} SAVED_DIMM_IDENTITY;
static_assert (sizeof (SAVED_DIMM_IDENTITY) == 32, "SAVED_DIMM_IDENTITY");

// The part of a channel that is stored. Status, timings, rank mask and modules have counterparts
// in CHANNEL_OUTPUT_RECORD but in another order, so each must be copied field by field; a block
// copy between the two types would misplace everything after Status.
typedef struct {
  UINT32                 Status;
  UINT32                 DimmCount;
  UINT8                  RankPresentMask;
  TIMING_PROFILE_RECORD  Profiles[MEM_PROFILES];
  DIMM_OUTPUT_RECORD     Dimms[MEM_SLOTS];
  SAVED_DIMM_IDENTITY    Identity[MEM_SLOTS];
} SAVED_CHANNEL_RECORD;
static_assert (sizeof (SAVED_CHANNEL_RECORD) == 843, "SAVED_CHANNEL_RECORD");
static_assert (OFFSET_OF (SAVED_CHANNEL_RECORD, Profiles) == 9, "saved channel Profiles");
static_assert (OFFSET_OF (SAVED_CHANNEL_RECORD, Dimms) == 177, "saved channel Dimms");
static_assert (OFFSET_OF (SAVED_CHANNEL_RECORD, Identity) == 779, "saved channel Identity");

// Register counts, not bytes. The common set takes 344 x 4 = 1,376 bytes from +16, so the pass
// sets start at 1,392; each is 382 x 4 = 1,528 bytes, which puts the second at 2,920. Saving one
// more register shifts the rest of the format.
#define SAVED_COMMON_REGISTERS  344
#define SAVED_PASS_REGISTERS    382

// Everything kept for the next boot: identification of the processor, code and configuration, then
// register contents, channels and derived settings. It contains no pointers, which would mean
// nothing after a reset. A layout change makes images stored earlier unreadable as this type.
typedef struct {
  UINT32                Size;
  UINT32                Crc32;
  UINT32                Capid0A;
  UINT32                Capid0B;
  UINT32                CommonRegisters[SAVED_COMMON_REGISTERS];
  // The first index is the pass, the second the register within it. Registers whose value does not
  // depend on the pass belong in CommonRegisters, which is stored once.
  UINT32                PassRegisters[2][SAVED_PASS_REGISTERS];
  UINT32                Reserved4448;
  // These three repeat Inputs fields of the same names and width, so a stored image can be matched
  // against the processor of the current boot.
  UINT32                SteppingCode;
  UINT32                CpuFamily;
  UINT32                Generation;
  UINT8                 MemoryCodeVersion[4];
  UINT32                ConfigCrc;
  UINT32                ControllerStatus;
  UINT8                 PopulatedChannelCount;
  SAVED_CHANNEL_RECORD  Channels[MEM_CHANNELS];
  UINT32                DataRate;
  UINT32                ClockPeriodFs;
  // Two bytes, where Outputs has the single DoubledRatio. Save and restore therefore have to
  // translate this setting; it isn't a plain copy like DataRate or Ratio.
  UINT8                 DoubledRatioLow;
  UINT8                 DoubledRatioHigh;
  UINT32                RefClockSelect;
  UINT8                 Ratio;
  UINT32                SupplyVoltage[MEM_PROFILES];
  UINT8                 EccEnabled;
  UINT32                DdrType;
  UINT32                XmpClockPeriod[2];
  UINT8                 XmpProfileMask;
  UINT8                 Lpddr3DensityFlag;
  UINT8                 TcrDateRule;
  UINT8                 TcrPartRule;
  UINT8                 CaTrainingFlag;
  UINT8                 RandomAddressCount;
  // Begins at 6,213, an odd offset, because of the single bytes before it. Copy it by bytes or
  // through the record type.
  UINT64                AddressRanges[4];
  UINT8                 MixedPartNumbers;
  UINT8                 ExtendedRatioAllowed;
} MEMORY_INIT_SAVE_DATA;
static_assert (sizeof (MEMORY_INIT_SAVE_DATA) == MEMORY_INIT_SAVE_DATA_SIZE, "MEMORY_INIT_SAVE_DATA");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, Crc32) == 4, "save Crc32");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, Capid0A) == 8, "save Capid0A");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, Capid0B) == 12, "save Capid0B");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, CommonRegisters) == 16, "save CommonRegisters");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, PassRegisters[1]) == 2920, "save PassRegisters[1]");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, Reserved4448) == 4448, "save gap");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, SteppingCode) == 4452, "save SteppingCode");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, MemoryCodeVersion) == 4464, "save MemoryCodeVersion");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, ConfigCrc) == 4468, "save ConfigCrc");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, ControllerStatus) == 4472, "save ControllerStatus");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, PopulatedChannelCount) == 4476, "save PopulatedChannelCount");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, Channels) == 4477, "save Channels");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, DataRate) == 6163, "save DataRate");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, DoubledRatioLow) == 6171, "save DoubledRatioLow");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, RefClockSelect) == 6173, "save RefClockSelect");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, Ratio) == 6177, "save Ratio");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, SupplyVoltage) == 6178, "save SupplyVoltage");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, EccEnabled) == 6194, "save EccEnabled");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, DdrType) == 6195, "save DdrType");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, XmpClockPeriod) == 6199, "save XmpClockPeriod");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, XmpProfileMask) == 6207, "save XmpProfileMask");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, CaTrainingFlag) == 6211, "save CaTrainingFlag");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, AddressRanges) == 6213, "save AddressRanges");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, MixedPartNumbers) == 6245, "save MixedPartNumbers");
static_assert (OFFSET_OF (MEMORY_INIT_SAVE_DATA, ExtendedRatioAllowed) == 6246, "save ExtendedRatioAllowed");

// First byte after Size and Crc32, the offset of Capid0A. The checksum can't include its own
// field, and leaving out these two means the CRC can be stored last without changing the bytes it
// was calculated over.
#define MEMORY_SAVE_DATA_CRC_OFFSET  8

// The root object. SaveData is embedded, so saving and restoring needs the range from offset 8 and
// not the whole context, which also holds pointers of the current boot.
struct MEMORY_INIT_CONTEXT {
  UINT32                      Signature;
  UINT32                      Size;
  MEMORY_INIT_SAVE_DATA       SaveData;
  MEMORY_INIT_INPUTS          Inputs;
  MEMORY_INIT_OUTPUTS         Outputs;
  // Copying the context copies this pointer and not the 271 bytes behind it, so both copies would
  // then share one cache. It must be set before a step that uses register images runs.
  MEMORY_INIT_REGISTER_CACHE  *RegisterCache;
  // The engine sets this byte; code that wants to judge a single test has to clear it beforehand,
  // or an earlier timeout would be counted against the new one.
  UINT8                       EngineTimedOut;   // set by the pattern-test engine when its poll expires
  UINT8                       Reserved[3];
};
static_assert (sizeof (MEMORY_INIT_CONTEXT) == MEMORY_INIT_CONTEXT_SIZE, "MEMORY_INIT_CONTEXT");
static_assert (OFFSET_OF (MEMORY_INIT_CONTEXT, SaveData) == 8, "context SaveData");
static_assert (OFFSET_OF (MEMORY_INIT_CONTEXT, Inputs) == 6255, "context Inputs");
static_assert (OFFSET_OF (MEMORY_INIT_CONTEXT, Inputs.AlternateModeFlag) == 9377, "alternate-mode flag at context +9377");
static_assert (OFFSET_OF (MEMORY_INIT_CONTEXT, Outputs) == 9410, "context Outputs");
static_assert (OFFSET_OF (MEMORY_INIT_CONTEXT, RegisterCache) == 24287, "context RegisterCache");
static_assert (OFFSET_OF (MEMORY_INIT_CONTEXT, EngineTimedOut) == 24291, "EngineTimedOut at +24,291");

//
// The step table.
//
typedef UINT32 (*MEMORY_INIT_STEP_FUNCTION) (MEMORY_INIT_CONTEXT *Context);

typedef UINT32 MEMORY_INIT_STEP_ID;
typedef UINT32 MEMORY_INIT_STEP_FLAGS;
// The low four bits choose boot paths and the next two choose passes. They combine freely: a step
// for cold and fast boots in pass 0 has 0x01 + 0x02 + 0x10 = 0x13. The order is cold, fast, warm,
// S3, which is not the order of the MEM_MODE numbers.
#define STEP_FLAG_COLD          0x01
#define STEP_FLAG_FAST          0x02
#define STEP_FLAG_WARM          0x04
#define STEP_FLAG_S3            0x08
#define STEP_FLAG_PASS0         0x10
#define STEP_FLAG_PASS1         0x20
#define STEP_FLAG_RANK_MARGINS  0x40

// The largest value of the 16-bit Checkpoint field. A row's own checkpoint code has to stay below
// it to remain distinguishable.
#define STEP_CHECKPOINT_RUNNING  0xFFFF

// One row of the step table: the function, how it is reported, and when it applies. Packed to 16
// bytes, with StepId at +6 and Flags at +11, so a table must be built from this type and not as
// raw 32-bit words.
typedef struct {
  MEMORY_INIT_STEP_FUNCTION  Function;
  UINT16                     Checkpoint;
  MEMORY_INIT_STEP_ID        StepId;
  UINT8                      KeepLog;
  MEMORY_INIT_STEP_FLAGS     Flags;
  UINT8                      MaxRuns;
} MEMORY_INIT_STEP;
static_assert (sizeof (MEMORY_INIT_STEP) == 16, "MEMORY_INIT_STEP");

// Identifiers, with gaps at 2, 11, 26, 53, 55, 70, 73, 75 and 76; an array indexed by them needs
// 78 entries. They are passed to the platform's QueryStepVeto, so renumbering a step would make
// the platform veto a different one.
#define MEM_STEP_CHECK_SAVED_DIMMS           0
#define MEM_STEP_RESTORE_DATA                1
#define MEM_STEP_SPD_PROCESSING              3
#define MEM_STEP_MAILBOX_CONFIG              4
#define MEM_STEP_INIT_OPTIONS                5
#define MEM_STEP_CHECK_CAPABILITIES          6
#define MEM_STEP_MC_CONFIG                   7
#define MEM_STEP_MEMORY_MAP                  8
#define MEM_STEP_JEDEC_INIT                  9
#define MEM_STEP_PRE_TRAINING                10
#define MEM_STEP_EARLY_COMMAND               12
#define MEM_STEP_LPDDR3_MR_INIT              13
#define MEM_STEP_RECEIVER_OFFSETS            14
#define MEM_STEP_READ_TIMING_MPR             15
#define MEM_STEP_RECEIVE_ENABLE              16
#define MEM_STEP_WRITE_LEVELING              17
#define MEM_STEP_LPDDR3_LATENCY              18
#define MEM_STEP_WRITE_TIMING                19
#define MEM_STEP_WRITE_VREF                  20
#define MEM_STEP_EARLY_WRITE_VREF            21
#define MEM_STEP_TX_DRIVE_EARLY              22
#define MEM_STEP_READ_VREF                   23
#define MEM_STEP_EARLY_READ_VREF             24
#define MEM_STEP_READ_TIMING                 25
#define MEM_STEP_DRAM_RON                    27
#define MEM_STEP_DIMM_ODT                    28
#define MEM_STEP_TX_DRIVE                    29
#define MEM_STEP_TX_DRIVE_FINE               30
#define MEM_STEP_TX_SLEW                     31
#define MEM_STEP_RX_ODT                      32
#define MEM_STEP_RX_EQUALIZATION             33
#define MEM_STEP_RX_TUNING                   34
#define MEM_STEP_COMP_RECENTER               35
#define MEM_STEP_POWER_SAVINGS               36
#define MEM_STEP_WRITE_DESKEW                37
#define MEM_STEP_READ_DESKEW                 38
#define MEM_STEP_COMMAND_RECENTER_EARLY      39
#define MEM_STEP_COMMAND_SLEW                40
#define MEM_STEP_COMMAND_RECENTER            41
#define MEM_STEP_COMMAND_DRIVE               42
#define MEM_STEP_WRITE_2D                    43
#define MEM_STEP_READ_2D                     44
#define MEM_STEP_COMMAND_TIMING              45
#define MEM_STEP_COMMAND_NORMALIZE           46
#define MEM_STEP_ROUND_TRIP                  47
#define MEM_STEP_TURNAROUNDS                 48
#define MEM_STEP_VREFDQ_RANGE                49
#define MEM_STEP_RECEIVE_ENABLE_CENTER       50
#define MEM_STEP_SAVE_DATA                   51
#define MEM_STEP_RANK_MARGINS                52
#define MEM_STEP_RESTORE_REGISTERS           54
#define MEM_STEP_ENABLE_RANKS                56
#define MEM_STEP_MC_RESUME                   57
#define MEM_STEP_TXT_HOOK                    58
#define MEM_STEP_DIMM_SIZE_CHECK             59
#define MEM_STEP_SCRUB                       60
#define MEM_STEP_LATE_TIMING                 61
#define MEM_STEP_DRAM_DATE_WORKAROUND        62
#define MEM_STEP_MC_CONFIG_FINAL             63
#define MEM_STEP_CHANNEL_SEEDS               64
#define MEM_STEP_PASS_SWITCH                 65
#define MEM_STEP_DRAM_POWER                  66
#define MEM_STEP_NORMAL_MODE                 67
#define MEM_STEP_HOOK_PRE_FREQUENCY          68
#define MEM_STEP_HOOK_POST_FREQUENCY         69
#define MEM_STEP_HOOK_MC_CONFIG              71
#define MEM_STEP_HOOK_TURNAROUND_OVERRIDES   72
#define MEM_STEP_MARGIN_FLOOR                74
#define MEM_STEP_MR_SHADOWS                  77

//
// The platform call table: slots 0-43 come from MEMORY_PLATFORM_CONFIG +28, 44 and 45 are ours.
//
typedef UINT8   (EFIAPI *MEM_READ_IO8) (UINT16 Port);
typedef UINT16  (EFIAPI *MEM_READ_IO16) (UINT16 Port);
typedef UINT32  (EFIAPI *MEM_READ_IO32) (UINT16 Port);
typedef VOID    (EFIAPI *MEM_WRITE_IO8) (UINT16 Port, UINT8 Value);
typedef VOID    (EFIAPI *MEM_WRITE_IO16) (UINT16 Port, UINT16 Value);
typedef VOID    (EFIAPI *MEM_WRITE_IO32) (UINT16 Port, UINT32 Value);
// Addresses are 32 bits in all the MMIO calls, the 64-bit accesses included, so they reach
// registers below 4 GB. Width refers to the data: choosing the wrong one can touch a neighbouring
// register.
typedef UINT8   (EFIAPI *MEM_READ_MMIO8) (UINT32 Address);
typedef UINT16  (EFIAPI *MEM_READ_MMIO16) (UINT32 Address);
typedef UINT32  (EFIAPI *MEM_READ_MMIO32) (UINT32 Address);
typedef UINT64  (EFIAPI *MEM_READ_MMIO64) (UINT32 Address);
typedef VOID    (EFIAPI *MEM_WRITE_MMIO8) (UINT32 Address, UINT8 Value);
typedef VOID    (EFIAPI *MEM_WRITE_MMIO16) (UINT32 Address, UINT16 Value);
typedef VOID    (EFIAPI *MEM_WRITE_MMIO32) (UINT32 Address, UINT32 Value);
typedef VOID    (EFIAPI *MEM_WRITE_MMIO64) (UINT32 Address, UINT64 Value);
// Shared by two calls whose results are not interchangeable. In the standard layouts the device
// number starts at bit 11 for CF8 and at bit 15 for PCI Express, so device 2, register 0x10 is
// 0x1010 below the CF8 enable bit but 0x10010 as a PCI Express offset.
typedef UINT32  (EFIAPI *MEM_PCI_ADDRESS) (UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register);
typedef VOID    (EFIAPI *MEM_GET_RTC_TIME) (UINT8 *Second, UINT8 *Minute, UINT8 *Hour, UINT8 *Day, UINT8 *Month,
                                           UINT8 *Year);
typedef UINT64  (EFIAPI *MEM_GET_TIME_STAMP) (MEMORY_INIT_CONTEXT *Context);
typedef VOID    (EFIAPI *MEM_COPY_MEMORY) (VOID *Destination, CONST VOID *Source, UINT32 Length);
// The length comes before the value, the reverse of C memset. Swapped arguments still compile,
// since both are integers, and would fill the wrong number of bytes.
typedef VOID    (EFIAPI *MEM_SET_MEMORY) (VOID *Buffer, UINT32 Length, UINT8 Value);
typedef VOID    (EFIAPI *MEM_SET_MEMORY16) (UINT16 *Buffer, UINT32 Count, UINT16 Value);
typedef VOID    (EFIAPI *MEM_SET_MEMORY32) (UINT32 *Buffer, UINT32 Count, UINT32 Value);
typedef UINT64  (EFIAPI *MEM_SHIFT64) (UINT64 Value, UINT32 Count);
typedef UINT64  (EFIAPI *MEM_MULTIPLY_U64) (UINT64 Multiplicand, UINT32 Multiplier);
// A 32-bit image has no single instruction for a full 64-bit division, and compilers turn the /
// operator into a call to a helper library. Going through the table avoids depending on one; the
// same holds for the multiplication and the shifts.
typedef UINT64  (EFIAPI *MEM_DIVIDE_U64) (UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder);
// Takes one range table for DDR3 and two for DDR4, and each table filters its bytes by the
// ModeMask bit of Mode. The function returns nothing, so a failed read has to be recognised from
// the buffer.
typedef VOID    (EFIAPI *MEM_READ_SPD) (MEMORY_INIT_MODE Mode, UINT8 SmbusAddress, UINT8 *Buffer,
                                       CONST SPD_READ_RANGE *Ddr3Ranges, UINT32 Ddr3Size,
                                       CONST SPD_READ_RANGE *Ddr4Ranges, UINT32 Ddr4Size,
                                       CONST SPD_READ_RANGE *Ddr4AltRanges, UINT32 Ddr4AltSize);
typedef VOID    (EFIAPI *MEM_GET_RANDOM32) (UINT32 *Value);
// Both mailbox calls return nothing; the outcome arrives through Status. Data is an output here
// but is passed by value in the write form.
typedef VOID    (EFIAPI *MEM_READ_MAILBOX) (UINT32 Type, UINT32 Command, UINT32 *Data, UINT32 *Status);
typedef VOID    (EFIAPI *MEM_WRITE_MAILBOX) (UINT32 Type, UINT32 Command, UINT32 Data, UINT32 *Status);
typedef UINT32  (EFIAPI *MEM_GET_VOLTAGE) (MEMORY_INIT_CONTEXT *Context, UINT32 NominalMv);
typedef VOID    (EFIAPI *MEM_SET_VOLTAGE) (MEMORY_INIT_CONTEXT *Context, UINT32 NominalMv, UINT32 TargetMv);
// Asked per step, by identifier. The result is a UINT32 and not a status of type EFI_STATUS, so
// EFI_ERROR does not apply to it.
typedef UINT32  (EFIAPI *MEM_QUERY_STEP_VETO) (MEMORY_INIT_CONTEXT *Context, MEMORY_INIT_STEP_ID StepId, UINT32 Reserved);
typedef VOID    (EFIAPI *MEM_REPORT_CHECKPOINT) (MEMORY_INIT_CONTEXT *Context, UINT16 Code);
typedef UINT64  (EFIAPI *MEM_READ_MSR) (UINT32 Index);
typedef VOID    (EFIAPI *MEM_WRITE_MSR) (UINT32 Index, UINT64 Value);
typedef VOID    (EFIAPI *MEM_SET_DRAM_RESET_PIN) (UINT32 PciExpressBase, UINT8 Level);
typedef VOID    (EFIAPI *MEM_PROGRAM_PRMRR) (UINT32 Base, UINT32 Size);
typedef VOID    (EFIAPI *MEM_TXT_HOOK) (VOID);
typedef VOID    (EFIAPI *MEM_UNUSED_SLOT) (VOID);

// Slot order is the contract with the platform, which supplies pointers by position without names
// or types. Inserting or removing a member would send each later call to the wrong function, with
// the wrong arguments, and nothing would report it at run time.
struct MEMORY_PLATFORM_CALL_TABLE {
  MEM_READ_IO8            ReadIo8;             // 0
  MEM_READ_IO16           ReadIo16;            // 1
  MEM_READ_IO32           ReadIo32;            // 2
  MEM_WRITE_IO8           WriteIo8;            // 3
  MEM_WRITE_IO16          WriteIo16;           // 4
  MEM_WRITE_IO32          WriteIo32;           // 5
  MEM_READ_MMIO8          ReadMmio8;           // 6
  MEM_READ_MMIO16         ReadMmio16;          // 7
  MEM_READ_MMIO32         ReadMmio32;          // 8
  MEM_READ_MMIO64         ReadMmio64;          // 9
  MEM_WRITE_MMIO8         WriteMmio8;          // 10
  MEM_WRITE_MMIO16        WriteMmio16;         // 11
  MEM_WRITE_MMIO32        WriteMmio32;         // 12
  MEM_WRITE_MMIO64        WriteMmio64;         // 13
  // Kept so that GetPciCf8Address stays at slot 18. The prototype is a placeholder and says
  // nothing about what the platform's function expects.
  MEM_UNUSED_SLOT         Slot14;              // 14-17: the platform's, not called here
  MEM_UNUSED_SLOT         Slot15;
  MEM_UNUSED_SLOT         Slot16;
  MEM_UNUSED_SLOT         Slot17;
  MEM_PCI_ADDRESS         GetPciCf8Address;    // 18
  MEM_PCI_ADDRESS         GetPciExpressOffset; // 19
  MEM_GET_RTC_TIME        GetRtcTime;          // 20
  MEM_GET_TIME_STAMP      GetTimeStamp;        // 21
  MEM_COPY_MEMORY         CopyMemory;          // 22
  MEM_SET_MEMORY          SetMemory;           // 23
  MEM_SET_MEMORY16        SetMemory16;         // 24
  MEM_SET_MEMORY32        SetMemory32;         // 25
  MEM_SHIFT64             LeftShift64;         // 26
  MEM_SHIFT64             RightShift64;        // 27
  MEM_MULTIPLY_U64        MultiplyU64;         // 28
  MEM_DIVIDE_U64          DivideU64;           // 29
  MEM_READ_SPD            ReadSpd;             // 30
  MEM_GET_RANDOM32        GetRandomNumber32;   // 31
  MEM_READ_MAILBOX        ReadMailbox;         // 32
  // Test for NULL before calling; the platform may leave this slot empty even though the matching
  // read slot is used.
  MEM_WRITE_MAILBOX       WriteMailbox;        // 33, may be NULL
  MEM_GET_VOLTAGE         GetMemoryVoltage;    // 34
  MEM_SET_VOLTAGE         SetMemoryVoltage;    // 35
  MEM_QUERY_STEP_VETO     QueryStepVeto;       // 36
  MEM_REPORT_CHECKPOINT   ReportCheckpoint;    // 37
  MEM_UNUSED_SLOT         Slot38;              // 38, 39: the platform's
  MEM_UNUSED_SLOT         Slot39;
  MEM_READ_MSR            ReadMsr;             // 40
  MEM_WRITE_MSR           WriteMsr;            // 41
  MEM_UNUSED_SLOT         Slot42;              // 42: the platform's
  MEM_SET_DRAM_RESET_PIN  SetDramResetPin;     // 43
  // First slot outside the platform's 44. Copying the platform's pointers leaves it and
  // TxtMemoryInitHook as they were, so both need their own assignment before use.
  MEM_PROGRAM_PRMRR       ProgramPrmrrSlot;    // 44
  MEM_TXT_HOOK            TxtMemoryInitHook;   // 45
};
static_assert (sizeof (MEMORY_PLATFORM_CALL_TABLE) == MEMORY_CALL_TABLE_SLOTS * 4, "46 slots");
static_assert (OFFSET_OF (MEMORY_PLATFORM_CALL_TABLE, GetPciCf8Address) == 18 * 4, "slot 18");
static_assert (OFFSET_OF (MEMORY_PLATFORM_CALL_TABLE, ReadSpd) == 30 * 4, "slot 30");
static_assert (OFFSET_OF (MEMORY_PLATFORM_CALL_TABLE, ReportCheckpoint) == 37 * 4, "slot 37");
static_assert (OFFSET_OF (MEMORY_PLATFORM_CALL_TABLE, ReadMsr) == 40 * 4, "slot 40");
static_assert (OFFSET_OF (MEMORY_PLATFORM_CALL_TABLE, SetDramResetPin) == 43 * 4, "slot 43");
static_assert (OFFSET_OF (MEMORY_PLATFORM_CALL_TABLE, ProgramPrmrrSlot) == 44 * 4, "slot 44");

//
// A DRAM location, as the address-translation exports exchange it. DDR3 and LPDDR3 have no bank
// groups: BankGroup holds bank address bit 2 and Bank bits 1:0 there.
//
typedef struct {
  // Translation functions set this to 0 and ignore it on the way back, so a caller can feed an
  // output record straight into the reverse translation.
  UINT8   Controller;       // 0 on output, not read on input
  UINT8   Channel;
  UINT8   Dimm;
  UINT8   Rank;
  // A three-bit DDR3 bank address of 5, binary 101, is stored as BankGroup 1 and Bank 1;
  // (BankGroup << 2) | Bank restores it. Code printing or comparing bank numbers has to combine
  // the two fields for these types.
  UINT8   BankGroup;
  UINT8   Bank;
  UINT16  Column;
  UINT32  Row;
} DIMM_ADDRESS;
static_assert (sizeof (DIMM_ADDRESS) == 12, "DIMM_ADDRESS");

typedef EFI_STATUS (EFIAPI *SYSTEM_TO_DIMM_ADDRESS) (IN UINT64 Address, OUT DIMM_ADDRESS *DimmAddress);
typedef EFI_STATUS (EFIAPI *DIMM_TO_SYSTEM_ADDRESS) (IN CONST DIMM_ADDRESS *DimmAddress, OUT UINT64 *Address);

//
// What memory initialisation hands back to the platform at MEMORY_PLATFORM_CONFIG +204.
//
typedef struct {
  // The two translations are inverse to each other, and both return a status, so the output is to
  // be used after a successful call. They are EFIAPI, while the other typed members use the
  // compiler's default calling convention.
  SYSTEM_TO_DIMM_ADDRESS  SystemToDimmAddress;
  DIMM_TO_SYSTEM_ADDRESS  DimmToSystemAddress;
  BOOLEAN (*IsChannelPresent) (MEMORY_INIT_OUTPUTS *Outputs, UINT8 Channel);
  UINT32 (*ReturnZeroHook) (VOID);
  // This and the other VOID pointers carry no prototype, so a caller must cast to the exact
  // function type; the compiler can't detect a mismatch. Their place in the record still counts,
  // as the platform finds them by offset.
  VOID  *SetMarginOffset;
  UINT8 (*SignExtendBits) (UINT8 Value, UINT8 Bits, UINT8 Width);
  VOID  *SetCommandGroupTiming;
  VOID  *SetVrefOffset;
  VOID  *ProgramMcPowerThermal;
} MEMORY_PLATFORM_EXPORTS;
static_assert (sizeof (MEMORY_PLATFORM_EXPORTS) == 36, "nine exported functions");

// MEMORY_PLATFORM_CONFIG block offsets.
#define MEM_PLATFORM_CALLS_OFFSET        28
// Follows from the call table: 28 + 44 x 4 = 204. The nine exports take 36 bytes, which leads to
// the SPD image offset at 240, so neither group can grow without overwriting the next.
#define MEM_PLATFORM_EXPORTS_OFFSET      204
#define MEM_PLATFORM_SPD_IMAGES_OFFSET   240
#define MEM_PLATFORM_DQ_MAP_OFFSET       244
#define MEM_PLATFORM_DQS_MAP_OFFSET      248
#define MEM_PLATFORM_RCOMP_OFFSET        252
#define MEM_PLATFORM_PEI_SIZE_OFFSET     256
#define MEM_PLATFORM_OPTIONS_OFFSET      280
#define MEM_PLATFORM_DEBUG_LEVEL_OFFSET  284
// One byte past the debug level at 284, the last field used here. A shorter block must not be read
// up to that field; checking this size once covers all the offsets above.
#define MEM_PLATFORM_CONFIG_MIN_SIZE     285

// SA_PLATFORM_PRE_MEM_CONFIG block offsets.
#define SA_PLATFORM_SPD_ADDRESS_OFFSET   28
// These are byte offsets into a block with a layout of its own; the numbers overlap those of the
// other block, where 28 is the call table and not the SPD addresses. Use each set with its own
// base pointer.
#define SA_PLATFORM_SAVE_DATA_OFFSET     32
#define SA_PLATFORM_MCHBAR_OFFSET        36
#define SA_PLATFORM_BAR48_OFFSET         48
#define SA_PLATFORM_BAR52_OFFSET         52
#define SA_PLATFORM_TSEG_SIZE_OFFSET     56
#define SA_PLATFORM_TSEG_RESERVED_OFFSET 64
#define SA_PLATFORM_BOARD_TYPE_OFFSET    68
#define SA_PLATFORM_FLAGS_OFFSET         76
#define SA_PLATFORM_AUX_BAR_OFFSET       80
#define SA_PLATFORM_MMIO_SIZE_OFFSET     84
#define SA_PLATFORM_S3_BASE_OFFSET       88
// Sixteen bytes after the S3 base, so the length is not the next 32-bit word behind it. Read both
// by their offsets instead of stepping from one to the other.
#define SA_PLATFORM_S3_LENGTH_OFFSET     104

#pragma pack()
