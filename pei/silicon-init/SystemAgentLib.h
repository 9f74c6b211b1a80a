/** @file  The system agent's pre-memory library: host-bridge locations, the DMI link, the link
           analog front end shared by DMI and PEG, the Gen3 preset arithmetic, the margin
           logarithm, the option-ROM walk and the MMIO and carve-out sizing rules. Plain register
           access; nothing here caches, because the module runs in place. **/
#pragma once
#include <PiPei.h>
#include <HwAccess.h>
#include <SystemAgentDataHob.h>

#define SA_HOST_BRIDGE_REG(Register)  PCI_LIB_ADDRESS (0, 0, 0, (Register))
#define SA_REG_MCHBAR                 0x48
#define SA_REG_GGC                    0x50
#define SA_REG_DEVEN                  0x54
#define SA_REG_DMIBAR                 0x68
#define SA_REG_CAPID0_A               0xE4
#define SA_REG_CAPID0_B               0xE8

// Every DMI wait is bounded by the link's budget; a stuck link costs the POST this, not a hang.
#define DMI_WAIT_BUDGET_US            100000U
#define DMI_WAIT_POLL_US              10U

/** The DMIBAR and MCHBAR bases the host bridge decodes (bit 0, the enable, cleared). **/
UINTN GetDmiBar (VOID);
UINTN GetMchBar (VOID);

/** TRUE for the processors with PEG ports: signatures 0x506E0 and 0x906E0 whose host-bridge
    device id does not have bits 2:1 = 10b. **/
BOOLEAN IsPegCapableCpu (IN UINT32 Signature);

/** The processor signature as the system-agent code compares it (CPUID(1).EAX & 0x0FFF0FF0). **/
UINT32 GetSaCpuSignature (VOID);

//
// Link analog front end, shared by DMI (4 lanes in DMIBAR) and PEG (16 lanes of 0:1:0).
//
#define LINK_AFE_PEG  0
#define LINK_AFE_DMI  1
VOID ProgramLinkAfe (IN UINTN Base, IN UINTN MchBar, IN CONST UINT8 *Settings, IN UINT8 Count, IN UINT8 Flag,
                     IN UINT8 IsDmi);

/** Pre-cursor, cursor and post-cursor of a Gen3 preset for the full swing Fs (presets above 9 as P7). **/
VOID PresetToCoefficients (IN UINT8 Preset, IN UINT8 Fs, OUT UINT8 *Pre, OUT UINT8 *Cursor, OUT UINT8 *Post);

//
// DMI. PcieConfig is the PCIE_PRE_MEM_CONFIG block; every function tolerates NULL (nothing done).
//
EFI_STATUS ConfigureDmiVirtualChannels (IN CONST UINT8 *PcieConfig);
EFI_STATUS InitDmiLink (IN CONST UINT8 *PcieConfig);
/** Chooses and trains the DMI speed; returns the target speed (1-3). Flags is the +28 word and
    is updated with the normalised equalisation phase mode. **/
UINT8      SetDmiLinkSpeed (IN CONST UINT8 *PcieConfig, IN OUT UINT32 *Flags);
/** Retrains and waits for the training bit; FALSE when it stayed set past the budget. **/
BOOLEAN    RetrainDmiLink (IN UINTN Dmibar);
VOID       RunDmiSoftwareEqualisation (IN CONST UINT8 *PcieConfig, IN UINT32 Flags, IN UINT8 Speed);
VOID       UpdateDmiEqControl (IN UINT32 Flags);

/** Polls a 16-bit register every DMI_WAIT_POLL_US until (value & Mask) == Want or BudgetUs
    passed; TRUE when it matched. On expiry the last value is logged under Name. **/
BOOLEAN    WaitRegister16 (IN UINTN Address, IN UINT16 Mask, IN UINT16 Want, IN UINT32 BudgetUs, IN CONST CHAR8 *Name);

//
// Margin arithmetic of the Gen3 preset search.
//
/** 100 × ln (x / 100) for x in hundredths (0 or 100 give 0); exact for x up to 4,000,000. **/
UINT32 Log100 (IN UINT32 X);
/** The margin in hundredths of a step where the error count crosses Threshold between the
    failing and passing counts around Step; 0 when negative. **/
UINT32 InterpolateMargin (IN UINT32 Threshold, IN UINT32 Failing, IN UINT32 Passing, IN INT32 Step);

//
// Display scan and sizing rules.
//
/** TRUE when the expansion ROM image at Address (Size bytes) holds a legacy image and no EFI
    image a 64-bit or EBC machine can run. Reads only inside [Address, Address + Size). **/
BOOLEAN IsLegacyOnlyOptionRom (IN UINT32 Size, IN CONST UINT8 *Address);
/** The same walk over a ROM decoded at the physical address Base (byte reads of the window). **/
BOOLEAN IsLegacyOnlyOptionRomAt (IN UINT32 Size, IN UINTN Base);

/** The MMIO size in MB reserved below 4 GB for a demand of TotalMmio bytes plus Increment MB. **/
UINT16  ChooseMmioSizeMb (IN UINT64 TotalMmio, IN UINT16 Increment);

/** Size in MB of the type-2 carve-out for the processor security flags and the UINT16 S. **/
UINT8   SecondCarveOutSizeMb (IN UINT32 SecurityFlags, IN UINT16 S);

//
// The system agent's HOBs (offsets count from the HOB start, as the records define them).
//
inline constexpr EFI_GUID gSaInitInfoHobGuid  = { 0xE07D0BDA, 0xBF90, 0x46A9, { 0xB0, 0x0E, 0xB2, 0xC4, 0x4A, 0x0E, 0xD6, 0xD0 } };
inline constexpr EFI_GUID gPegEqResultHobGuid = { 0x440AB2E5, 0xA3EA, 0x466F, { 0x84, 0x96, 0xDF, 0xB1, 0x3B, 0x75, 0x29, 0x95 } };
#define SA_INIT_INFO_HOB_DATA_SIZE   8
#define SA_INIT_INFO_VALUE           24      // UINT32 from SA_PLATFORM_PRE_MEM_CONFIG +64
#define SA_INIT_INFO_PEG             28      // written by the PEG code
#define SA_INIT_INFO_LEGACY_ROM      29      // 1: a display with a legacy-only option ROM
#define PEG_EQ_RESULT_HOB_DATA_SIZE  32
#define SA_DATA_ENTRY0               SYSTEM_AGENT_DATA_CARVE_OUT0   // {UINT8 type, UINT8 size MB, UINT32 base, 2 bytes}
#define SA_DATA_ENTRY1               SYSTEM_AGENT_DATA_CARVE_OUT1
#define SA_DATA_PEG_BYTES            SYSTEM_AGENT_DATA_PEG_BYTES

/** The byte at HOB offset Offset of a GUID HOB's data (HOB header excluded from Data). **/
#define SA_HOB_BYTE(Data, Offset)  (((UINT8 *)(Data))[(Offset) - sizeof (EFI_HOB_GUID_TYPE)])

/** A carve-out entry's base (unaligned in the HOB), read and written a byte at a time. **/
UINT32 GetCarveOutBase (IN CONST UINT8 *Entry);
VOID   SetCarveOutBase (IN UINT8 *Entry, IN UINT32 Base);

VOID       ProgramHostBridgeBars (IN CONST VOID *SaPlatform);
EFI_STATUS BuildSaHobs (IN CONST VOID *SaPlatform, IN CONST VOID *CpuSecurity, IN CONST VOID *Txt,
                        OUT UINT8 **SaInitInfo, OUT UINT8 **SaData, OUT UINT8 **PegEq);
VOID       DisableIgd (IN VOID *Graphics);

/** Adds the sizes of the memory BARs of Bus:Device.Function to *Size (bridges add nothing). **/
VOID       SumDeviceBarSizes (IN UINT8 Bus, IN UINT8 Device, IN UINT8 Function, IN OUT UINT64 *Size);
/** Decides whether the IGD stays and programs it; *IgdMmio is its BAR demand when it stays. **/
VOID       InitIgdPreMem (IN VOID *Graphics, IN UINT8 Found, OUT UINT64 *IgdMmio);

// The last bus the display scan assigns: the configuration window's buses above it would reach
// the fixed windows from 0xFD000000 on (this firmware's choice; the closing note lists it).
#define SA_SCAN_LAST_BUS  0xCF

/** Numbers the bridges below Bus from *NextBus on, never past SA_SCAN_LAST_BUS (a bridge met
    with no number left stays unconfigured); returns the highest bus assigned below Bus (Bus
    when none). **/
UINT8 AssignBridgeBusNumbers (IN UINT8 Bus, IN OUT UINT8 *NextBus);

//
// The display scan. RomBase/RomSize are the temporary window (base and limit) that option ROMs
// are mapped into; *Found is 2 for a display behind a PCH root port, 1 for one behind PEG.
//
EFI_STATUS ReadOptionRomBehind (IN UINTN Port, IN UINT32 Base, IN UINT32 Limit, IN UINT8 Bus, IN UINT8 Device,
                                IN UINT8 Function, OUT BOOLEAN *LegacyOnly);
BOOLEAN    CheckDisplayOptionRom (IN UINT32 Base, IN UINT32 Limit, IN UINT8 Bus, IN UINT8 Device, IN UINT8 Function);
EFI_STATUS ScanPchRootPortsForDisplay (IN OUT UINT64 *MmioTotal, IN OUT UINT8 *Found, IN UINT32 RomBase,
                                       IN UINT32 RomSize, IN BOOLEAN CheckRom, OUT BOOLEAN *LegacyRom);
EFI_STATUS ScanPegPortsForDisplay (IN OUT UINT8 *Found, IN UINT8 Selection, IN OUT UINT64 *MmioTotal,
                                   IN UINT32 RomBase, IN UINT32 RomSize, IN BOOLEAN CheckRom, OUT BOOLEAN *LegacyRom);
BOOLEAN    ScanBehindPegBridge (IN UINTN Port, IN OUT UINT64 *MmioTotal, IN UINT32 RomBase, IN UINT32 RomSize,
                                IN BOOLEAN CheckRom, OUT BOOLEAN *LegacyRom);
