/** @file  Internal interfaces of memory initialisation: the entry and the inputs, the step table
           and its dispatcher, the platform call table with the controller accessors and the
           small helpers every step shares, the saved training data, and the memory test and
           installation. Everything takes the context built on InitializeMemory's stack. **/
#pragma once
#include <PiPei.h>
#include <MemoryInitContext.h>
#include <MemoryInitHobs.h>
#include <SiliconPolicy.h>
#include <BaseMemoryLib.h>
#include <OptSetting.h>

//
// Notify record (pool memory, lives for the rest of PEI).
//
#pragma pack(1)
typedef struct {
  // Written at registration. The callback finds the record by subtracting the offset of Notify and
  // does not compare this value.
  UINT32                     Signature;
  // PEI keeps the address of this descriptor after NotifyPpi returns, which is why the record
  // lives in the pool and not on the registering function's stack.
  EFI_PEI_NOTIFY_DESCRIPTOR  Notify;
  // Stays zero from the clear at registration and is handed to InitializeMemory by value.
  UINT32                     Argument;
  // Set to 1 before InitializeMemory is called, so a further notification returns EFI_SUCCESS at
  // once, even after a failed run. It stays 0 while the master boot-mode PPI is missing, so a
  // later notification can still start the work.
  UINT8                      Done;
} MEMORY_INIT_NOTIFY_RECORD;
#pragma pack()
// The callback recovers the record from the descriptor's address. Packing keeps the offset at 4
// even where 8-byte pointers would otherwise push the descriptor to offset 8.
static_assert (OFFSET_OF (MEMORY_INIT_NOTIFY_RECORD, Notify) == 4, "the descriptor is four bytes into the record");

// The record holds a single descriptor, so it must carry the terminate flag; without it PEI would
// read the bytes that follow as another descriptor.
#define MEMORY_INIT_NOTIFY_FLAGS  (EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST)

// Checkpoints.
#define MEM_CHECKPOINT_START        0xDD00
// Reported only for MEM_STATUS_FATAL. Other final step failures just set bit 7 of the port 0x80
// code through FailSteps.
#define MEM_CHECKPOINT_FATAL        0xDDFE
#define MEM_CHECKPOINT_SCRUB_FAIL   0xDDDC
// Covers both first-page checks, the warm one and the pattern test of cold and fast runs. A fast
// run whose policy asks for a reset on failure resets before reaching this report.
#define MEM_CHECKPOINT_FIRST_PAGE   0x00D5
// Reported after InstallSystemMemory whatever its status, so it marks the end of the sequence and
// not success. Earlier error returns skip it.
#define MEM_CHECKPOINT_END          0x0055

// Status code reported when memory initialisation fails (memory: none detected).
#define MEM_STATUS_CODE_NONE_DETECTED  0x00051009
#define MEM_STATUS_CODE_MEMORY_TEST    0x00051006

// Poll bounds of the controller helpers, in ms of GetTimeStamp.
#define MEM_POLL_LIMIT_MS        10000
#define MEM_TEST_POLL_LIMIT_MS   20000

//
// Entry and inputs (MemoryInit.cpp, MemoryInputs.cpp).
//
EFI_STATUS EFIAPI MemoryInitNotifyCallback (IN EFI_PEI_SERVICES **PeiServices, IN EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                            IN VOID *Ppi);
// The context, register cache and call table are locals of this function, and the context also
// keeps the address of Argument. No pointer to any of them may be kept past its return.
EFI_STATUS InitializeMemory (IN UINT32 Argument, IN CONST EFI_PEI_SERVICES **PeiServices);

// Pointers into the installed policy, not copies: a write through one of them changes what every
// later reader of the policy sees.
typedef struct {
  CONFIG_BLOCK_TABLE  *Policy;
  // The one block written during initialisation in the rerun path. DropCustomProfile clears the
  // custom profile's fields here, so that the following ReadMemoryInputs call picks up the
  // standard profile.
  VOID                *MemoryConfig;
  // Supplies MchBar and the address of the saved training image. A null image address means there
  // is no saved data, which makes an S3 resume fail with EFI_NOT_FOUND.
  VOID                *SaPlatform;
  // Bit 0 of its options byte sends a compatible warm candidate down the fast path, and also makes
  // TellMeDramIsReady report the memory content as not kept.
  VOID                *PlatformConfig;
  VOID                *Graphics;
} MEMORY_INIT_BLOCKS;

// The policy is located first because the blocks are searched for inside it. The search stops at
// the first failure, so after an error the remaining pointers are unset and Blocks must not be
// used.
EFI_STATUS LocateBlocks (IN CONST EFI_PEI_SERVICES **PeiServices, OUT MEMORY_INIT_BLOCKS *Blocks);
// Must run before any other function that takes the context. It stores the addresses of Cache,
// Table and Argument, so all three have to live as long as Context does.
VOID       InitContext (OUT MEMORY_INIT_CONTEXT *Context, OUT MEMORY_INIT_REGISTER_CACHE *Cache,
                        OUT MEMORY_PLATFORM_CALL_TABLE *Table, IN CONST EFI_PEI_SERVICES **PeiServices, IN UINT32 *Argument);
// Inputs.Mode must be set beforehand. With two reruns allowed, a table that keeps returning
// MEM_STATUS_COLD_BOOT_REQUIRED runs three times and then fails. *Candidate becomes cold only when
// a fast run has to retrain; after a warm run only Inputs.Mode changes, so CheckFirstPage still
// takes the warm test.
EFI_STATUS RunStepsWithReruns (IN OUT MEMORY_INIT_CONTEXT *Context, IN CONST EFI_PEI_SERVICES **PeiServices,
                               IN MEMORY_INIT_BLOCKS *Blocks, IN EFI_BOOT_MODE BootMode, IN CONST MEMORY_INIT_STEP *Table,
                               IN UINT32 RowCount, IN OUT MEMORY_INIT_MODE *Candidate);
// The caller stores the returned mode in Inputs.Mode, so the return value and not Requested
// decides how the steps run. A fast run that must retrain calls it a second time with
// MEM_MODE_COLD.
MEMORY_INIT_MODE ReadMemoryInputs (IN OUT MEMORY_INIT_CONTEXT *Context, IN CONST VOID *SaPlatform, IN CONST VOID *Graphics,
                                   IN VOID *MemoryConfig, IN CONST VOID *PlatformConfig, IN CONST CONFIG_BLOCK_TABLE *Policy,
                                   IN EFI_BOOT_MODE BootMode, IN MEMORY_INIT_MODE Requested);
VOID   CopyCustomTimingOverrides (IN OUT MEMORY_INIT_INPUTS *Inputs, IN CONST VOID *MemoryConfig);
UINT32 SetCpuCodes (IN OUT MEMORY_INIT_CONTEXT *Context, IN UINT32 FamilyModel, IN UINT8 Stepping);
// A result of 1 makes the boot a warm candidate and any other value a cold one. It is not asked on
// an S3 resume, where the boot mode alone decides.
UINT32 IsDramContentRetained (IN MEMORY_INIT_CONTEXT *Context);
// Called right after the start checkpoint, before the retention check, the mode choice and the
// steps.
UINT32 ClearTxtMemoryLock (IN MEMORY_INIT_CONTEXT *Context);
UINT32 CheckTpmEstablishment (IN MEMORY_INIT_CONTEXT *Context);
VOID   MemoryStallMs (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Milliseconds);
UINT32 PciConfigRead32 (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Bus, IN UINT8 Device, IN UINT8 Function, IN UINT16 Register);
VOID   PciConfigWrite8 (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Bus, IN UINT8 Device, IN UINT8 Function, IN UINT16 Register,
                        IN UINT8 Value);
UINT32 PciExpressRead32 (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Bus, IN UINT8 Device, IN UINT8 Function, IN UINT16 Register);
UINT16 HostBridgeRead16 (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Base, IN UINT16 Register);
UINT32 HostBridgeRead32 (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Base, IN UINT16 Register);
VOID   HostBridgeWrite16 (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Base, IN UINT16 Register, IN UINT16 Value);
VOID   HostBridgeWrite32 (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Base, IN UINT16 Register, IN UINT32 Value);
VOID   HostBridgeWrite64 (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Base, IN UINT16 Register, IN UINT64 Value);

// The DDR3 table has one range fewer than the two DDR4 tables, so a loop that picks a table by
// pointer has to pick the matching row count with it.
extern CONST SPD_READ_RANGE  mSpdRangesDdr3[12];
extern CONST SPD_READ_RANGE  mSpdRangesDdr4[13];
extern CONST SPD_READ_RANGE  mSpdRangesDdr4Alt[13];

//
// Step table and dispatcher (StepTable.cpp).
//
#define MEMORY_INIT_STEP_COUNT  67
// The count is fixed here and is also what InitializeMemory passes as RowCount. Adding a row
// without raising it does not compile, while removing one without lowering it leaves a zeroed row
// at the end that is still counted.
extern CONST MEMORY_INIT_STEP    mMemoryInitSteps[MEMORY_INIT_STEP_COUNT];
extern CONST MARGIN_LIMIT_ENTRY  mMarginLimitDefaults[MARGIN_LIMIT_ROWS];

MEMORY_INIT_STATUS RunMemoryInitSteps (IN OUT MEMORY_INIT_CONTEXT *Context);
// RunStepsWithReruns passes the same table again for a rerun, after clearing Outputs and the
// register cache, so the whole table is repeated and not just the step that failed.
MEMORY_INIT_STATUS RunMemoryInitStepTable (IN OUT MEMORY_INIT_CONTEXT *Context, IN CONST MEMORY_INIT_STEP *Table,
                                           IN UINT32 RowCount);
UINT32 IsStepSkipped (IN MEMORY_INIT_CONTEXT *Context, IN MEMORY_INIT_STEP_ID StepId);

//
// Call table and controller access (CallTable.cpp, BitHelpers.cpp).
//
VOID   SetUpPlatformCallTable (IN OUT MEMORY_INIT_CONTEXT *Context, IN CONST VOID *MemoryConfig, IN VOID *PlatformConfig);
VOID   EFIAPI CallTxtMemoryInitHook (VOID);
UINT32 RunTxtHookStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 ReturnZeroHook (VOID);

// Usable only once Inputs.MchBar is set. InitializeMemory sets it ahead of ReadMemoryInputs
// because the idle check in the mode choice already reads the controller.
UINT32 McRead32 (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Offset);
UINT64 McRead64 (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Offset);
UINT32 McWrite32 (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Offset, IN UINT32 Value);
VOID   McWrite64 (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Offset, IN UINT64 Value);
VOID   McWrite8 (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Offset, IN UINT8 Value);
VOID   McDelay (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Ticks);
UINT32 McPollClear (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Offset, IN UINT32 Mask, IN UINT32 LimitMs);
UINT32 ForceCompUpdate (IN MEMORY_INIT_CONTEXT *Context);
VOID   ResetMcCommandState (IN MEMORY_INIT_CONTEXT *Context);
UINT32 WaitForMcCommandIdle (IN MEMORY_INIT_CONTEXT *Context);

UINT32  GetDimmPresence (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel, IN UINT32 Dimm);
BOOLEAN IsChannelPresent (IN MEMORY_INIT_OUTPUTS *Outputs, IN UINT8 Channel);

UINT32 GetDataTrainFeedbackAddress (IN UINT32 Channel, IN UINT32 Byte);
UINT32 GetDataOffsetCompAddress (IN UINT32 Channel, IN UINT32 Byte);
UINT32 GetDataControl0Address (IN UINT32 Channel, IN UINT32 Byte);
UINT32 GetDataControl1Address (IN UINT32 Channel, IN UINT32 Byte);
UINT32 GetDataControl2Address (IN UINT32 Channel, IN UINT32 Byte);
UINT32 GetDataControl3Address (IN UINT32 Channel, IN UINT32 Byte);
VOID   WriteDataRegisterByte (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel, IN UINT32 Rank, IN UINT32 Byte, IN UINT32 Value);
VOID   WriteDataRegisterAll (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Rank, IN UINT32 Value);

UINT32 ShiftBySigned (IN UINT32 Value, IN INT8 Count);
UINT8  SignExtendBits (IN UINT8 Value, IN UINT8 Bits, IN UINT8 Width);
UINT32 HighestSetBit (IN UINT32 Value);
UINT8  FindByteIndex (IN UINT8 Value, IN CONST UINT8 *Array, IN UINT8 Length);
UINT8  ApproxLog (IN UINT32 Value);
VOID   SortDescending (IN OUT UINT32 *Values, IN UINT8 Count);
UINT32 CountSetBits (IN UINT32 Value);

//
// Saved training data (SavedData.cpp).
//
UINT32 Crc32 (IN CONST VOID *Data, IN UINT32 Length);
VOID   GetMemoryCodeVersion (IN MEMORY_INIT_CONTEXT *Context, OUT UINT8 *Version);
// Zero means compatible, the reverse of a BOOLEAN. ChooseMemoryMode calls it only after the image
// has passed the validity check and been copied into SaveData. A non-zero result leads to cold
// training, or ends an S3 resume with EFI_NOT_FOUND.
UINT8  IsSavedDataCompatible (IN MEMORY_INIT_CONTEXT *Context, IN CONST VOID *MemoryConfig, IN MEMORY_INIT_MODE Mode);
// Works on the image where the platform left it, before the copy into SaveData. LoadSavedData
// tests for a null pointer first and does not call it when booting with default settings.
BOOLEAN IsSavedImageValid (IN CONST MEMORY_INIT_SAVE_DATA *Image);
UINT32 CheckSavedDimmsStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 RestoreTrainingDataStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 SaveTrainingDataStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 RestoreMcRegistersStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 RestoreMcRegisters (IN MEMORY_INIT_CONTEXT *Context, IN CONST UINT32 *PassArea);
BOOLEAN IsTwoPointLowPass (IN MEMORY_INIT_CONTEXT *Context);
BOOLEAN IsTwoPointHighPass (IN MEMORY_INIT_CONTEXT *Context);

//
// Memory test and installation (MemoryInstall.cpp, MemoryTest.cpp).
//
typedef struct {
  // The structure is not packed, so the compiler pads after this byte to align the 64-bit fields.
  // Use the field names and sizeof, not hand-counted offsets.
  UINT8   Reserved;
  UINT64  PhysicalStart;
  UINT64  CpuStart;
  UINT64  Length;
  // Takes one of the MEMORY_RANGE_ values below. They are not contiguous, with 3 and 4 undefined,
  // so they do not suit a dense table without gaps.
  UINT32  Type;
} MEMORY_RANGE;
#define MEMORY_RANGE_SYSTEM       0
#define MEMORY_RANGE_TSEG         1
#define MEMORY_RANGE_LEGACY_SMRAM 2
#define MEMORY_RANGE_RESERVED     5
#define MEMORY_RANGE_PRMRR        6
#define MEMORY_RANGE_CAPACITY     16

// The last working step of InitializeMemory, whose result is this status. BootMode may differ from
// the one PEI first reported: a flash-update boot that ran cold or fast has become a
// full-configuration boot by then.
EFI_STATUS InstallSystemMemory (IN MEMORY_INIT_CONTEXT *Context, IN CONST EFI_PEI_SERVICES **PeiServices,
                                IN EFI_BOOT_MODE BootMode, IN CONST VOID *SaPlatform);
// Count is both input and output, so the caller has to set it before the call.
EFI_STATUS BuildMemoryRanges (IN MEMORY_INIT_CONTEXT *Context, OUT MEMORY_RANGE *Ranges, IN OUT UINT8 *Count);
VOID       GetMemoryTypeInformationSize (IN CONST EFI_PEI_SERVICES **PeiServices, OUT UINT32 *Size);
EFI_STATUS TestMemoryRange (OUT UINT64 *FailAddress, IN UINT32 TestLevel, IN UINT64 Base, IN UINT64 Length);
// Returns 1 on failure. The warm path uses it in place of FirstPagePatternHolds, which overwrites
// the first 4 KB.
UINT32     TestFirstPage (VOID);
EFI_STATUS UpdateSmramReserveHob (IN CONST EFI_PEI_SERVICES **PeiServices);
// Reads Outputs and SaveData, so it belongs after the step table has succeeded. An S3 resume does
// not call it, since that path publishes no HOBs.
VOID       BuildMemoryInfoHob (IN MEMORY_INIT_CONTEXT *Context);
// Called only when CreateLog obtained a buffer, and after the steps have finished with it.
VOID       FillMemoryInitLogHobHeader (IN MEMORY_INIT_CONTEXT *Context, IN VOID *LogHobData);
UINT32     InitMemoryInitLog (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 *Buffer, IN UINT32 Length);
UINT32     CheckDimmSizeStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32     ScrubMemoryStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32     RunMemoryTest (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 ChannelMask);

//
// Memory clock (MemoryFrequency.cpp).
//
UINT32 DataRateToRatio (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 DataRate, IN UINT32 RefClockSelect, IN UINT32 RefClockHz);
UINT32 RatioToDataRate (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Ratio, IN UINT32 RefClockSelect, IN UINT32 RefClockHz);
UINT32 RatioToClockPeriod (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Ratio, IN UINT32 RefClockSelect, IN UINT32 RefClockHz);
// Each result may be left out by passing NULL. RunStepsWithReruns asks for the ratio alone after a
// frequency error: a running ratio of 16 against 18 in Outputs turns the error into a cold rerun,
// while an equal or higher one ends in failure.
UINT32 GetCurrentFrequency (IN MEMORY_INIT_CONTEXT *Context, OUT UINT32 *ClockPeriodFs OPTIONAL, OUT UINT8 *Ratio OPTIONAL,
                            OUT UINT32 *RefClockSelect OPTIONAL, OUT UINT8 *Doubled OPTIONAL);
UINT32 ChangeMemoryFrequency (IN MEMORY_INIT_CONTEXT *Context);

//
// Memory map (MemoryMap.cpp).
//
VOID   ComputeChannelSizes (IN OUT MEMORY_INIT_CONTEXT *Context);
VOID   ProgramMemoryMap (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 PciExpressBase, IN UINT32 AuxBar,
                         IN CONST MEMORY_MAP_RECORD *Map);
UINT32 IsAddressOutsideDram (IN MEMORY_INIT_CONTEXT *Context, IN UINT64 Address);

//
// Address translation (AddressTranslation.cpp): stateless, published to the platform.
//
#define ADDRESS_MAP_CONFIGS  50
typedef struct {
  // One index byte, 6 select bits, 17 row bits and 11 column bits make 35. Rows and columns are
  // stored highest bit first, so row bit n is at byte 23 - n and column bit n at byte 34 - n: row
  // 0 is byte 23 and column 10 is byte 24.
  UINT8  Bytes[35];     // index; DIMM, rank, BG1, BG0, BA1, BA0; row 16..0; column 10..0
} ADDRESS_MAP_CONFIG;
typedef struct {
  // One index byte and seven partners make 8. The first six follow the order of bytes 1 to 6 in
  // ADDRESS_MAP_CONFIG, and byte 7 belongs to column 10.
  UINT8  Bytes[8];      // index; XOR partners of DIMM, rank, BG1, BG0, BA1, BA0, column 10
} ADDRESS_XOR_CONFIG;
static_assert (sizeof (ADDRESS_MAP_CONFIG) == 35, "address-map row");
static_assert (sizeof (ADDRESS_XOR_CONFIG) == 8, "address-XOR row");
// This table and the XOR table below have the same number of rows, and each row carries its own
// index. A configuration added to one needs its counterpart in the other, and ADDRESS_MAP_CONFIGS
// raised for both.
extern CONST ADDRESS_MAP_CONFIG  mAddressMapConfigs[ADDRESS_MAP_CONFIGS];
extern CONST ADDRESS_XOR_CONFIG  mAddressXorConfigs[ADDRESS_MAP_CONFIGS];

// The ten operations the translation cores work through.
typedef struct {
  // The translation cores receive these pointers as a parameter, so FillAddressTranslationOps has
  // to fill the structure before either core is called.
  UINT32 (EFIAPI *IoRead32) (IN UINT16 Port);
  VOID   (EFIAPI *IoWrite32) (IN UINT16 Port, IN UINT32 Value);
  UINT32 (EFIAPI *MmioRead32) (IN UINTN Address);
  UINT64 (EFIAPI *MmioRead64) (IN UINTN Address);
  VOID   (EFIAPI *CopyMem) (OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length);
  // Length comes before Value, as in the EDK II SetMem and opposite to the C memset. Both are
  // integers, so swapped arguments may compile without complaint.
  VOID   (EFIAPI *SetMem) (OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value);
  // 64-bit shifts, products and quotients go through functions because a 32-bit build may
  // otherwise need compiler helper routines that firmware does not link. Count must be below 64.
  UINT64 (EFIAPI *LShiftU64) (IN UINT64 Value, IN UINTN Count);
  UINT64 (EFIAPI *RShiftU64) (IN UINT64 Value, IN UINTN Count);
  UINT64 (EFIAPI *MultU64x32) (IN UINT64 Value, IN UINT32 Multiplier);
  // Divisor must not be zero.
  UINT64 (EFIAPI *DivU64x32Remainder) (IN UINT64 Value, IN UINT32 Divisor, OUT UINT32 *Remainder);
} ADDRESS_TRANSLATION_OPS;

// The registers the translation reads, as plain values.
typedef struct {
  // The cores take this structure as a const parameter, so one set of values can serve many
  // addresses and a decode can run on values that were not just read from hardware.
  UINT64  Tolud;
  UINT64  RemapBase;
  UINT64  RemapLimit;
  UINT64  Tom;
  UINT32  ChannelHash;
  UINT32  ChannelDecode;
  // One value for each channel, indexed by channel number, as is DimmDecode.
  UINT32  Interleave[MEM_CHANNELS];
  UINT32  DimmDecode[MEM_CHANNELS];
} ADDRESS_DECODE_REGISTERS;

VOID    FillAddressTranslationOps (OUT ADDRESS_TRANSLATION_OPS *Ops);
// Takes no context, so unlike ProgramMcPowerThermal it does not depend on InitializeMemory's stack
// and can be called after that function has returned.
EFI_STATUS EFIAPI SystemToDimmAddress (IN UINT64 Address, OUT DIMM_ADDRESS *Out);
EFI_STATUS EFIAPI DimmToSystemAddress (IN CONST DIMM_ADDRESS *In, OUT UINT64 *Address);
// InWindow is an input here and an output of EncodeDimmAddress, so a round trip has to carry it
// from one call to the other. Check the return value before using Out.
BOOLEAN DecodeSystemAddress (IN CONST ADDRESS_TRANSLATION_OPS *Ops, IN CONST ADDRESS_DECODE_REGISTERS *Registers,
                             IN UINT64 Address, IN BOOLEAN InWindow, OUT DIMM_ADDRESS *Out);
BOOLEAN EncodeDimmAddress (IN CONST ADDRESS_TRANSLATION_OPS *Ops, IN CONST ADDRESS_DECODE_REGISTERS *Registers,
                           IN CONST DIMM_ADDRESS *In, OUT UINT64 *Address, OUT BOOLEAN *InWindow);
// Several neighbouring parameters share a type, so two swapped arguments compile silently; check
// the order at each call. The result has the same type as the Index that the two lookups below
// take.
UINT8   SelectAddressMapConfig (IN UINT32 DdrType, IN UINT32 DimmCount, IN UINT32 RankCount, IN BOOLEAN DualRankL,
                                IN UINT32 Count8Gb, IN BOOLEAN Flag8GbL, IN UINT32 WidthL, IN BOOLEAN SameWidth,
                                IN BOOLEAN RankInterleave, IN BOOLEAN Lower);
// Fills a structure owned by the caller. The BOOLEAN result has to be tested before Destination is
// used.
BOOLEAN FindAddressMapConfig (IN CONST ADDRESS_TRANSLATION_OPS *Ops, OUT ADDRESS_MAP_CONFIG *Destination, IN UINT8 Index);
BOOLEAN FindAddressXorConfig (IN CONST ADDRESS_TRANSLATION_OPS *Ops, OUT ADDRESS_XOR_CONFIG *Destination, IN UINT8 Index);
UINT8   GetDimmWidth (IN UINT32 WidthCode);
UINT8   GetColumnBits (IN UINT32 DdrType, IN UINT32 DimmDecode, IN BOOLEAN IsL);

//
// Power and thermal (PowerThermal.cpp).
//
#define POWER_TERMS       6
#define WRITE_POWER_SETS  23
#define READ_POWER_SETS   6
typedef struct {
  // Each term takes 36 bytes: three single coefficients and six cross coefficients of 4 bytes
  // each.
  INT32  Centre;
  INT32  Linear;
  INT32  Quadratic;
  // One entry for each of the six terms, so a complete set holds a 6 by 6 grid of cross
  // coefficients. Changing POWER_TERMS changes both dimensions and every table row.
  INT32  Cross[POWER_TERMS];
} POWER_TERM;
typedef struct {
  // The data rate fills bits 0 to 15, the DDR type bits 16 and 17, and the ohms the bits above. 40
  // ohms, type 1 and 2400 MT/s give 0xA00000 + 0x10000 + 0x960 = 0xA10960. A type above 3 would
  // run into the ohms.
  UINT32      Key;          // ohms << 18 | DDR type << 16 | MT/s
  INT32       Base;
  POWER_TERM  Terms[POWER_TERMS];
} POWER_COEFFICIENT_SET;
// 4 bytes of key, 4 of base and six terms of 36 bytes make 224. The check stops the build if a
// changed field or padding alters the row layout.
static_assert (sizeof (POWER_COEFFICIENT_SET) == 224, "POWER_COEFFICIENT_SET");
typedef struct {
  UINT16  Vddq;
  UINT16  Vccio;
} SUPPLY_WEIGHT;
extern CONST POWER_COEFFICIENT_SET  mWritePowerCoefficients[WRITE_POWER_SETS];
extern CONST POWER_COEFFICIENT_SET  mReadPowerCoefficients[READ_POWER_SETS];
extern CONST UINT16                 mPowerScale[16];
extern CONST SUPPLY_WEIGHT          mSupplyWeights[3];

UINT16 GetDramSideOhms (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel, IN UINT32 Rank, IN UINT8 Class,
                        IN BOOLEAN FromCandidate, IN UINT32 Candidate);
UINT32 GetCpuSideOhms (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel, IN UINT32 Rank, IN UINT32 Byte, IN UINT8 Type,
                       IN BOOLEAN FromCandidate, IN INT32 Candidate, IN BOOLEAN CodeGiven, IN INT32 CompOffset,
                       IN UINT32 CompCode);
// Power is both input and output, so the caller must give it a defined value before the call.
UINT32 EstimateIoPower (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel, IN UINT32 Rank, IN UINT32 Byte,
                        IN CONST UINT8 *Settings, IN CONST INT16 *Values, IN UINT8 Length, IN OUT UINT16 *Power);
VOID   EstimateAverageIoPower (IN OUT MEMORY_INIT_CONTEXT *Context, IN OUT UINT16 Work[MEM_CHANNELS][MEM_RANKS][3]);
// *Cached is read as well as written and must be initialised before the first call. Rows has to
// match Table: WRITE_POWER_SETS, 23, for the write table and READ_POWER_SETS, 6, for the read
// table.
CONST POWER_COEFFICIENT_SET *SelectPowerCoefficients (IN OUT CONST POWER_COEFFICIENT_SET **Cached,
                                                      IN CONST POWER_COEFFICIENT_SET *Table, IN UINT32 Rows, IN UINT32 Key);
// A set has coefficients for six terms, so Count must not exceed POWER_TERMS, and Values must hold
// at least Count entries.
INT32  EvaluatePowerPolynomial (IN CONST UINT16 *Values, IN UINT32 Count, IN CONST POWER_COEFFICIENT_SET *Set);
// Exported; valid only while memory initialisation runs (its context lives on InitializeMemory's stack).
UINT32 EFIAPI ProgramMcPowerThermal (IN MEMORY_INIT_CONTEXT *Context);

//
// Controller finalisation (ControllerFinalise.cpp).
//
typedef struct {
  // For comparison with mode register 5, which holds the manufacturer ID on LPDDR3 devices. It is
  // a different code from MakerCode, so each row ties the two together.
  UINT8        Mr5Id;
  UINT8        Zero;
  // Has the same byte order as the MakerId that FillDimmEntry builds for the memory-info HOB, so
  // the two can be compared without swapping bytes.
  UINT16       MakerCode;       // JEDEC code as the SPD stores it, continuation count low
  CONST CHAR8  *Name;
} LPDDR3_VENDOR;
// Holds with 4-byte pointers: 1 + 1 + 2 + 4. A build with 8-byte pointers makes the row 16 bytes
// and stops here.
static_assert (sizeof (LPDDR3_VENDOR) == 8, "LPDDR3 vendor row");
#define LPDDR3_VENDOR_COUNT  4
extern CONST LPDDR3_VENDOR  mLpddr3Vendors[LPDDR3_VENDOR_COUNT];

VOID   RecordLpddr3Vendor (IN OUT MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel, IN UINT32 Dimm, IN CONST UINT8 *Mr5);
VOID   ApplyLpddr3VendorSettings (IN OUT MEMORY_INIT_CONTEXT *Context);
VOID   SetDataControlOptionBits (IN OUT MEMORY_INIT_CONTEXT *Context);
UINT32 McSelfRefreshCycle (IN MEMORY_INIT_CONTEXT *Context);
VOID   LockMemoryMapRegisters (IN MEMORY_INIT_CONTEXT *Context);

//
// Functions of the training Parts that this part calls.
//
UINT32 MeasureRankMargins (IN MEMORY_INIT_CONTEXT *Context);
// Functions of this form receive nothing but the context, so what one step finds reaches the next
// through it. Before a rerun Outputs and the register cache are cleared, but the rerun loop does
// not clear SaveData or undo hardware settings, so a step must cope with what its previous run
// left there.
UINT32 CpuMailboxConfigStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 ProcessSpdStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 InitOutputOptionsStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 CheckCapabilitiesStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 McConfigStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 MemoryMapStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 RunJedecInit (IN MEMORY_INIT_CONTEXT *Context);
UINT32 PreTrainingStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 TrainReceiverOffsets (IN MEMORY_INIT_CONTEXT *Context);
UINT32 TrainEarlyReadVref (IN MEMORY_INIT_CONTEXT *Context);
UINT32 TrainEarlyCommand (IN MEMORY_INIT_CONTEXT *Context);
UINT32 Lpddr3ModeRegisterStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 TrainReceiveEnable (IN MEMORY_INIT_CONTEXT *Context);
UINT32 TrainReadTimingMpr (IN MEMORY_INIT_CONTEXT *Context);
UINT32 Lpddr3LatencyStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 TrainWriteLeveling (IN MEMORY_INIT_CONTEXT *Context);
UINT32 TrainEarlyWriteVref (IN MEMORY_INIT_CONTEXT *Context);
UINT32 OptimizeTxDriveEarly (IN MEMORY_INIT_CONTEXT *Context);
UINT32 CenterWriteTiming (IN MEMORY_INIT_CONTEXT *Context);
UINT32 CenterWriteVref (IN MEMORY_INIT_CONTEXT *Context);
UINT32 TrainReadVref (IN MEMORY_INIT_CONTEXT *Context);
UINT32 CenterReadTiming (IN MEMORY_INIT_CONTEXT *Context);
UINT32 RecenterCommandTimingVref (IN MEMORY_INIT_CONTEXT *Context);
UINT32 LateTimingUpdateStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 TrainCommandTiming (IN MEMORY_INIT_CONTEXT *Context);
UINT32 OptimizeCommandDrive (IN MEMORY_INIT_CONTEXT *Context);
UINT32 OptimizeCommandSlew (IN MEMORY_INIT_CONTEXT *Context);
UINT32 NormalizeCommandTiming (IN MEMORY_INIT_CONTEXT *Context);
UINT32 MeasurePowerSavingsStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 OptimizeDramRon (IN MEMORY_INIT_CONTEXT *Context);
UINT32 OptimizeDimmOdt (IN MEMORY_INIT_CONTEXT *Context);
UINT32 OptimizeTxDrive (IN MEMORY_INIT_CONTEXT *Context);
UINT32 OptimizeTxDriveFine (IN MEMORY_INIT_CONTEXT *Context);
UINT32 OptimizeRxOdt (IN MEMORY_INIT_CONTEXT *Context);
UINT32 OptimizeTxSlew (IN MEMORY_INIT_CONTEXT *Context);
UINT32 OptimizeRxEqualization (IN MEMORY_INIT_CONTEXT *Context);
UINT32 OptimizeRxTuning (IN MEMORY_INIT_CONTEXT *Context);
UINT32 RecenterCompTargets (IN MEMORY_INIT_CONTEXT *Context);
UINT32 ApplyRefreshWorkaroundByDramDate (IN MEMORY_INIT_CONTEXT *Context);
UINT32 OptimizeRoundTripLatency (IN MEMORY_INIT_CONTEXT *Context);
UINT32 OptimizeTurnarounds (IN MEMORY_INIT_CONTEXT *Context);
UINT32 TrainWriteTimingVref2D (IN MEMORY_INIT_CONTEXT *Context);
UINT32 TrainReadTimingVref2D (IN MEMORY_INIT_CONTEXT *Context);
UINT32 TrainWritePerBitDeskew (IN MEMORY_INIT_CONTEXT *Context);
UINT32 TrainReadPerBitDeskew (IN MEMORY_INIT_CONTEXT *Context);
UINT32 CenterReceiveEnable (IN MEMORY_INIT_CONTEXT *Context);
UINT32 CheckMarginFloor (IN MEMORY_INIT_CONTEXT *Context);
UINT32 SelectVrefDqRangeStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 ProgramMrShadowsStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 ProgramChannelSeedsStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 McConfigureStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 EnableRanksStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 McResumeStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 SendDramPowerStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 McPassSwitchStep (IN MEMORY_INIT_CONTEXT *Context);
UINT32 McNormalModeStep (IN MEMORY_INIT_CONTEXT *Context);
// The bytes come back as a pointer and their number through Length, and the two belong together.
// Length is not marked optional, so pass a real variable.
CONST UINT8 *GetModuleIdentityCrc (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel, IN UINT32 Dimm, OUT UINT32 *Length);
// SPD CRC-16 over those bytes (0 for an unknown type).
UINT16 ModuleIdentityCrc (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel, IN UINT32 Dimm);
VOID   SaveTurnaroundValues (IN MEMORY_INIT_CONTEXT *Context);
VOID   ApplyTurnaroundOverrides (IN MEMORY_INIT_CONTEXT *Context);
UINT32 DataRateToClockPeriod (IN UINT32 DataRate);
UINT32 ResetDdrIo (IN MEMORY_INIT_CONTEXT *Context);
UINT32 WaitInitComplete (IN MEMORY_INIT_CONTEXT *Context);
UINT32 WaitForMcQueuesIdle (IN MEMORY_INIT_CONTEXT *Context);
UINT8  GetCompCode (IN MEMORY_INIT_CONTEXT *Context, IN OPT_SETTING Setting, IN UINT8 Selector);
UINT16 GetEffectiveDramTermination (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Channel, IN UINT32 Rank, IN BOOLEAN Read,
                                    IN BOOLEAN FromTable);
UINT32 ReadLpddr3ModeRegister (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank, IN UINT8 Mr, OUT UINT8 *Result);
VOID   UpdateByteReceiveTiming (IN MEMORY_INIT_CONTEXT *Context);
VOID   UpdateByteReadStrobeRange (IN MEMORY_INIT_CONTEXT *Context);
VOID   ProgramByteLatencySums (IN MEMORY_INIT_CONTEXT *Context);
UINT32 ProgramDimmPowerWeights (IN MEMORY_INIT_CONTEXT *Context);
VOID   SelectRandomDramAddresses (IN MEMORY_INIT_CONTEXT *Context);
VOID   ProgramPowerDownTimer (IN MEMORY_INIT_CONTEXT *Context);
UINT32 ProgramAddressRangeRegisters (IN MEMORY_INIT_CONTEXT *Context);
// Takes the PEI services table and plain values in place of a context, so a caller needs no access
// to the structures on InitializeMemory's stack.
VOID   UpdateCarveOutBases (IN CONST EFI_PEI_SERVICES **PeiServices, IN UINT32 CarveOutMb, IN UINT64 CarveOutBase);
