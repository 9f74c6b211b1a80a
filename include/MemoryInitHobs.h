/** @file  The HOBs memory initialisation leaves for later phases: the saved training data (its
           data is MEMORY_INIT_SAVE_DATA), MEMORY_INFO_HOB and MEMORY_INIT_LOG_HOB, with their
           GUIDs. Formats read by later phases: packed, little-endian. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gMemoryInitSaveDataHobGuid = { 0x721ACF02, 0x4D77, 0x4C2A, { 0xB3, 0xDC, 0x27, 0x0B, 0x7B, 0xA9, 0xE4, 0xB0 } };
inline constexpr EFI_GUID gMemoryInfoHobGuid         = { 0x9B2071D4, 0xB054, 0x4E0C, { 0x8D, 0x09, 0x11, 0xCF, 0x8B, 0x9F, 0x03, 0x23 } };
inline constexpr EFI_GUID gMemoryInitLogHobGuid      = { 0x6210D62F, 0x418D, 0x4999, { 0xA2, 0x45, 0x22, 0x10, 0x0A, 0x5D, 0xEA, 0x44 } };

#pragma pack(1)

typedef struct {
  UINT8   Status;
  UINT8   DimmIndex;
  UINT32  SizeMb;
  // Only when Status is 2 and SizeMb is non-zero:
  UINT16  MakerId;
  UINT8   PartNumber[20];
  UINT8   RankCount;
  UINT8   SpdMemoryType;
  UINT8   SpdModuleType;
  UINT8   SpdBusWidth;
  UINT8   ModuleIdentity[29];
} MEMORY_INFO_DIMM_ENTRY;
static_assert (sizeof (MEMORY_INFO_DIMM_ENTRY) == 61, "MEMORY_INFO_DIMM_ENTRY");

typedef struct {
  UINT8                   Status;
  UINT8                   ChannelIndex;
  UINT8                   DimmCount;
  UINT8                   Profiles[4][42];     // TIMING_PROFILE_RECORD[4]
  MEMORY_INFO_DIMM_ENTRY  Dimms[2];
  UINT8                   Turnarounds[16];     // the last 16 bytes of the channel output record
} MEMORY_INFO_CHANNEL_ENTRY;
static_assert (sizeof (MEMORY_INFO_CHANNEL_ENTRY) == 309, "MEMORY_INFO_CHANNEL_ENTRY");

typedef struct {
  UINT8                      Revision;          // 1
  UINT16                     DataWidth;
  UINT8                      DdrType;
  UINT16                     MaxDataRate;
  UINT16                     DataRate;
  UINT8                      ErrorCorrectionType;   // 5 with ECC, 3 without
  UINT8                      MemoryCodeVersion[4];
  UINT8                      EccEnabled;
  UINT8                      TimingProfile;
  UINT32                     TotalMb;
  UINT32                     XmpClockPeriod[2];
  UINT8                      XmpProfileMask;
  UINT8                      Ratio;
  UINT8                      RefClockSelect;
  UINT32                     SupplyVoltage[4];
  UINT8                      ControllerStatus;
  UINT16                     ControllerField16;
  UINT8                      ControllerField8;
  UINT8                      PopulatedChannelCount;
  MEMORY_INFO_CHANNEL_ENTRY  Channels[2];
  UINT8                      Reserved669[16];
} MEMORY_INFO_HOB;
static_assert (sizeof (MEMORY_INFO_HOB) == 685, "MEMORY_INFO_HOB");
static_assert (__builtin_offsetof (MEMORY_INFO_HOB, DataRate) == 6, "info DataRate");
static_assert (__builtin_offsetof (MEMORY_INFO_HOB, MemoryCodeVersion) == 9, "info MemoryCodeVersion");
static_assert (__builtin_offsetof (MEMORY_INFO_HOB, TotalMb) == 15, "info TotalMb");
static_assert (__builtin_offsetof (MEMORY_INFO_HOB, XmpProfileMask) == 27, "info XmpProfileMask");
static_assert (__builtin_offsetof (MEMORY_INFO_HOB, SupplyVoltage) == 30, "info SupplyVoltage");
static_assert (__builtin_offsetof (MEMORY_INFO_HOB, ControllerStatus) == 46, "info ControllerStatus");
static_assert (__builtin_offsetof (MEMORY_INFO_HOB, ControllerField16) == 47, "info bytes 47-48");
static_assert (__builtin_offsetof (MEMORY_INFO_HOB, ControllerField8) == 49, "info byte 49");
static_assert (__builtin_offsetof (MEMORY_INFO_HOB, Channels) == 51, "info channel entries");
static_assert (__builtin_offsetof (MEMORY_INFO_HOB, Reserved669) == 669, "info tail");

// The first 40 data bytes of the log HOB once memory initialisation has finished.
typedef struct {
  UINT8   Version;           // 2
  UINT8   Reserved[3];
  UINT32  Mode;
  UINT32  TsegSizeMb;
  UINT32  TsegBase;
  UINT32  PrmrrMb;
  UINT32  PrmrrBase;
  UINT32  GttBase;
  UINT32  MmioSizeMb;
  UINT32  PciExpressBase;
} MEMORY_INIT_LOG_HOB_HEADER;
static_assert (sizeof (MEMORY_INIT_LOG_HOB_HEADER) == 36, "log header fields");

#define MEMORY_INIT_LOG_HEADER_BYTES  40
// Whole HOB length (24-byte GUID HOB header included) for a log of N data bytes.
#define MEMORY_INIT_LOG_HOB_LENGTH(N)  (64 + (N))

#pragma pack()
