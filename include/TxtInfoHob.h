/** @file  TXT_INFO_HOB: SiliconInitPei's record of the TXT settings, a GUID HOB of 164 bytes (the
           24-byte GUID header, then 140 data bytes, zeroed at creation). Offsets count from the
           HOB start. The launch preparation rewrites the ACM base and size; the end of PEI puts the
           DPR base in place of the configured value. **/
#pragma once
#include <UefiBaseType.h>
#include <Pi/PiHob.h>

inline constexpr EFI_GUID gTxtInfoHobGuid = { 0x2986883F, 0x88E0, 0x48D0, { 0x4B, 0x82, 0x20, 0xC2, 0x69, 0x48, 0xDD, 0xAC } };

// +112 flags.
#define TXT_INFO_NO_TPM_INITIALIZED_PPI  BIT2
// +160 flags (bits 15:0 are the ACPI I/O base).
#define TXT_INFO_ACPI_BASE_MASK          0xFFFFU
#define TXT_INFO_CHIPSET_PRESENT         BIT16
#define TXT_INFO_TXT_ENABLED             BIT17
#define TXT_INFO_SECURITY_BIT7           BIT18
#define TXT_INFO_LAUNCH_AFTER_MEMORY     BIT19
#define TXT_INFO_SMX_SUPPORTED           BIT20

#pragma pack(4)
typedef struct {
  EFI_HOB_GUID_TYPE  Header;          // +0
  UINT64             Cfg28;           // +24
  UINT64             Cfg32;           // +32
  UINT64             DprBase;         // +40 the configured value, then the DPR carve-out's base
  UINT64             DprSize;         // +48 bytes
  UINT64             AcmBase;         // +56 4 KB aligned
  UINT64             AcmSize;         // +64 bytes once the launch is prepared
  UINT8              Reserved72[16];  // +72
  UINT64             Cfg84;           // +88
  UINT64             Cfg56;           // +96
  UINT64             Cfg48;           // +104
  UINT32             Flags112;        // +112
  UINT32             Reserved116;     // +116
  UINT64             ApStartup;       // +120 AP start-up address
  UINT8              Reserved128[32]; // +128
  UINT32             Flags160;        // +160
} TXT_INFO_HOB;
#pragma pack()

#define TXT_INFO_HOB_DATA_SIZE  (sizeof (TXT_INFO_HOB) - sizeof (EFI_HOB_GUID_TYPE))

static_assert (sizeof (EFI_HOB_GUID_TYPE) == 24, "GUID HOB header is 24 bytes");
static_assert (sizeof (TXT_INFO_HOB) == 164, "TXT_INFO_HOB is 164 bytes");
static_assert (OFFSET_OF (TXT_INFO_HOB, Cfg28) == 24, "TXT_INFO_HOB +24");
static_assert (OFFSET_OF (TXT_INFO_HOB, Cfg32) == 32, "TXT_INFO_HOB +32");
static_assert (OFFSET_OF (TXT_INFO_HOB, DprBase) == 40, "TXT_INFO_HOB +40");
static_assert (OFFSET_OF (TXT_INFO_HOB, DprSize) == 48, "TXT_INFO_HOB +48");
static_assert (OFFSET_OF (TXT_INFO_HOB, AcmBase) == 56, "TXT_INFO_HOB +56");
static_assert (OFFSET_OF (TXT_INFO_HOB, AcmSize) == 64, "TXT_INFO_HOB +64");
static_assert (OFFSET_OF (TXT_INFO_HOB, Cfg84) == 88, "TXT_INFO_HOB +88");
static_assert (OFFSET_OF (TXT_INFO_HOB, Cfg56) == 96, "TXT_INFO_HOB +96");
static_assert (OFFSET_OF (TXT_INFO_HOB, Cfg48) == 104, "TXT_INFO_HOB +104");
static_assert (OFFSET_OF (TXT_INFO_HOB, Flags112) == 112, "TXT_INFO_HOB +112");
static_assert (OFFSET_OF (TXT_INFO_HOB, ApStartup) == 120, "TXT_INFO_HOB +120");
static_assert (OFFSET_OF (TXT_INFO_HOB, Flags160) == 160, "TXT_INFO_HOB +160");
