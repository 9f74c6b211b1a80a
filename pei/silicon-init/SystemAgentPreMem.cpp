/** @file  The system-agent step before memory: host-bridge BARs, the system-agent HOBs, the DMI
           link and its virtual channels, the IGD decision, the overclocking
           step and the MMIO size below 4 GB. Owns no state: what later steps need is in the HOBs. **/
#include "SiliconInitPeiInternal.h"
#include "SystemAgentLib.h"
#include "SystemAgentPeg.h"
#include "CpuMe.h"
#include <DebugLog.h>
#include <SiliconPolicy.h>
#include <Pi/PiHob.h>
#include <BaseMemoryLib.h>
#include <SystemAgentDataHob.h>

// SA_PLATFORM_PRE_MEM_CONFIG fields.
#define SA_CFG_MCHBAR          36
#define SA_CFG_DMIBAR          40
#define SA_CFG_EPBAR           44
#define SA_CFG_BAR_5420        52
#define SA_CFG_BAR_5408        60
#define SA_CFG_INIT_INFO       64
#define SA_CFG_FLAGS           76
#define SA_CFG_MMIO_SIZE       84
#define SA_CFG_MMIO_INCREMENT  86
#define SA_CFG_ROM_BASE        108
#define SA_CFG_ROM_LIMIT       112
#define SA_FLAG_NO_SCAN        BIT0
#define SA_FLAG_CHECK_ROM      BIT3
// GRAPHICS_PRE_MEM_CONFIG fields.
#define GFX_CFG_FLAGS          28
#define GFX_CFG_GTT_SIZE       36
// Eight bits from bit 5 up, 0x1FE0, the field that DisableIgd zeroes in the policy.
#define GFX_FLAGS_STOLEN_MASK  (0xFFU << 5)
// CPU_SECURITY_PRE_MEM_CONFIG and TXT_PRE_MEM_CONFIG fields.
#define SEC_CFG_S              32
#define SEC_CFG_FLAGS          36
#define TXT_CFG_DPR_SIZE       36

#define MSR_PLATFORM_INFO      0xCE
#define IGD_DEVICE             2
#define IGD_REG(Register)      PCI_LIB_ADDRESS (0, IGD_DEVICE, 0, (Register))
#define DEVEN_IGD              BIT4

// The base starts at byte 2 of a carve-out entry, after the type and size bytes, so it is not
// aligned for a 32-bit read and is put together byte by byte, lowest first: 78 56 34 12 gives
// 0x12345678.
UINT32
GetCarveOutBase (
  IN CONST UINT8  *Entry
  )
{
  return (UINT32)Entry[2] | ((UINT32)Entry[3] << 8) | ((UINT32)Entry[4] << 16) | ((UINT32)Entry[5] << 24);
}

// The reverse of GetCarveOutBase. It touches bytes 2 to 5 only, so the entry's type and size stay
// as BuildSaHobs set them.
VOID
SetCarveOutBase (
  IN UINT8   *Entry,
  IN UINT32  Base
  )
{
  Entry[2] = (UINT8)Base;
  Entry[3] = (UINT8)(Base >> 8);
  Entry[4] = (UINT8)(Base >> 16);
  Entry[5] = (UINT8)(Base >> 24);
}

// Opens the register windows that the rest of the step works through. The MCHBAR pair has to be
// written first, since the later writes go through the window that GetMchBar reports.
VOID
ProgramHostBridgeBars (
  IN CONST VOID  *SaPlatform
  )
{
  UINTN  MchBar;

  // For each BAR the upper half is zeroed first and the lower half, which carries the enable bit,
  // is written last. The window therefore never decodes at an address made of a new low half and a
  // stale high half.
  PciWrite32 (SA_HOST_BRIDGE_REG (0x4C), 0);
  PciWrite32 (SA_HOST_BRIDGE_REG (0x48), ConfigBlockRead32 (SaPlatform, SA_CFG_MCHBAR) | 1);
  PciWrite32 (SA_HOST_BRIDGE_REG (0x6C), 0);
  PciWrite32 (SA_HOST_BRIDGE_REG (0x68), ConfigBlockRead32 (SaPlatform, SA_CFG_DMIBAR) | 1);
  PciWrite32 (SA_HOST_BRIDGE_REG (0x44), 0);
  PciWrite32 (SA_HOST_BRIDGE_REG (0x40), ConfigBlockRead32 (SaPlatform, SA_CFG_EPBAR) | 1);
  MchBar = GetMchBar ();
  MmioWrite32 (MchBar + 0x5424, 0);
  MmioWrite32 (MchBar + 0x5420, ConfigBlockRead32 (SaPlatform, SA_CFG_BAR_5420) | 1);
  // This second window is programmed only when the processor reports bit 57; otherwise its
  // registers are left alone.
  if ((AsmReadMsr64 (MSR_PLATFORM_INFO) & (1ULL << 57)) != 0) {
    MmioWrite32 (MchBar + 0x540C, 0);
    MmioWrite32 (MchBar + 0x5408, ConfigBlockRead32 (SaPlatform, SA_CFG_BAR_5408) | 1);
  }
}

// Fills three zeroed stack buffers from the policy and then creates one HOB from each. One failed
// HOB makes the status an error while the other pointers can still be valid, so callers should
// test the pointer they use.
EFI_STATUS
BuildSaHobs (
  IN  CONST VOID  *SaPlatform,
  IN  CONST VOID  *CpuSecurity,
  IN  CONST VOID  *Txt,
  OUT UINT8       **SaInitInfo,
  OUT UINT8       **SaData,
  OUT UINT8       **PegEq
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;
  UINT8                   InitInfo[SA_INIT_INFO_HOB_DATA_SIZE];
  UINT8                   Data[SYSTEM_AGENT_DATA_HOB_SIZE];
  UINT8                   Eq[PEG_EQ_RESULT_HOB_DATA_SIZE];
  UINT32                  Value;
  UINT32                  Flags;

  ZeroMem (InitInfo, sizeof (InitInfo));
  ZeroMem (Data, sizeof (Data));
  ZeroMem (Eq, sizeof (Eq));
  Value = ConfigBlockRead32 (SaPlatform, SA_CFG_INIT_INFO);
  CopyMem (&SA_HOB_BYTE (InitInfo, SA_INIT_INFO_VALUE), &Value, sizeof (Value));

  Flags = ConfigBlockRead32 (CpuSecurity, SEC_CFG_FLAGS);
  // Type 1 marks the entry whose base UpdateTxtHobAtEndOfPei later copies into the TXT HOB. The
  // base itself is still 0 here.
  SA_HOB_BYTE (Data, SA_DATA_ENTRY0) = 1;
  if ((Flags & BIT2) != 0) {
    // The policy gives bytes and the entry holds whole megabytes in one byte: 0x400000 becomes 4.
    // Without flag bit 2 the size stays 0.
    SA_HOB_BYTE (Data, SA_DATA_ENTRY0 + 1) = (UINT8)(ConfigBlockRead32 (Txt, TXT_CFG_DPR_SIZE) >> 20);
  }
  SA_HOB_BYTE (Data, SA_DATA_ENTRY1)     = 2;
  // The size is 0 if flag bit 0 is clear or bit 3 is set. Otherwise it is rounded up to an even
  // number: S = 1024 gives 2, S = 1536 gives 3 and then 4.
  SA_HOB_BYTE (Data, SA_DATA_ENTRY1 + 1) = SecondCarveOutSizeMb (Flags, ConfigBlockRead16 (CpuSecurity, SEC_CFG_S));

  PeiServices = GetPeiServicesTablePointer ();
  *SaInitInfo = (UINT8 *)BuildGuidDataHob (PeiServices, &gSaInitInfoHobGuid, InitInfo, sizeof (InitInfo));
  *SaData     = (UINT8 *)BuildGuidDataHob (PeiServices, &gSystemAgentDataHobGuid, Data, sizeof (Data));
  *PegEq      = (UINT8 *)BuildGuidDataHob (PeiServices, &gPegEqResultHobGuid, Eq, sizeof (Eq));
  return ((*SaInitInfo == NULL) || (*SaData == NULL) || (*PegEq == NULL)) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Turns the integrated graphics off in both hardware and policy, so that code reading the policy
// afterwards does not reserve memory for a device that is gone.
VOID
DisableIgd (
  IN VOID  *Graphics
  )
{
  // The mask 0x3D keeps bits 0 and 2 to 5 and drops bit 1 and everything from bit 6 up; bit 1 is
  // then set. For example, 0x05C1 becomes 0x0003.
  PciWrite16 (SA_HOST_BRIDGE_REG (SA_REG_GGC), (UINT16)((PciRead16 (SA_HOST_BRIDGE_REG (SA_REG_GGC)) & 0x3D) | 2));
  ConfigBlockWrite32 (Graphics, GFX_CFG_FLAGS, ConfigBlockRead32 (Graphics, GFX_CFG_FLAGS) & ~GFX_FLAGS_STOLEN_MASK);
  ConfigBlockWrite16 (Graphics, GFX_CFG_GTT_SIZE, 0);
  PciWrite32 (SA_HOST_BRIDGE_REG (SA_REG_DEVEN), PciRead32 (SA_HOST_BRIDGE_REG (SA_REG_DEVEN)) & ~DEVEN_IGD);
}

// Runs the steps in a fixed order: BARs, HOBs, DMI, PEG ports, display scan, graphics,
// overclocking, MMIO size. Only a missing policy PPI gives an error; a missing block skips its
// step, and the statuses of the steps are not passed on.
EFI_STATUS
InitSystemAgentPreMem (
  VOID
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;
  CONFIG_BLOCK_TABLE      *Policy;
  VOID                    *SaPlatform;
  VOID                    *Graphics;
  VOID                    *Pcie;
  VOID                    *Overclocking;
  VOID                    *CpuSecurity;
  VOID                    *Txt;
  UINT8                   *SaInitInfo = NULL;
  UINT8                   *SaData = NULL;
  UINT8                   *PegEq = NULL;
  UINTN                   Dmibar;
  UINTN                   MchBar;
  BOOLEAN                 PegCapable;
  UINT64                  IgdMmio;
  UINT64                  ScanMmio;
  UINT16                  MmioSize;
  UINT8                   Found;
  UINT32                  SaFlags;
  BOOLEAN                 CheckRom;
  BOOLEAN                 PchLegacyRom;
  BOOLEAN                 PegLegacyRom;

  PostCode (0x0A00);
  PeiServices = GetPeiServicesTablePointer ();
  if (EFI_ERROR ((*PeiServices)->LocatePpi (PeiServices, &gPreMemSiliconPolicyPpiGuid, 0, NULL, (VOID **)&Policy))) {
    return EFI_NOT_FOUND;
  }
  SaPlatform   = FindStepConfigBlock (Policy, &gSaPlatformPreMemConfigGuid, "SA_PLATFORM_PRE_MEM_CONFIG");
  Graphics     = FindStepConfigBlock (Policy, &gGraphicsPreMemConfigGuid, "GRAPHICS_PRE_MEM_CONFIG");
  Pcie         = FindStepConfigBlock (Policy, &gPciePreMemConfigGuid, "PCIE_PRE_MEM_CONFIG");
  Overclocking = FindStepConfigBlock (Policy, &gOverclockingPreMemConfigGuid, "OVERCLOCKING_PRE_MEM_CONFIG");
  CpuSecurity  = FindStepConfigBlock (Policy, &gCpuSecurityPreMemConfigGuid, "CPU_SECURITY_PRE_MEM_CONFIG");
  Txt          = FindStepConfigBlock (Policy, &gTxtPreMemConfigGuid, "TXT_PRE_MEM_CONFIG");
  (VOID)FindStepConfigBlock (Policy, &gMemoryInitConfigGuid, "MEMORY_INIT_CONFIG");
  (VOID)FindStepConfigBlock (Policy, &gSaAuxPreMemConfigGuid, "SA_AUX_PRE_MEM_CONFIG");
  (VOID)FindStepConfigBlock (Policy, &gMemoryPlatformConfigGuid, "MEMORY_PLATFORM_CONFIG");
  if (SaPlatform == NULL) {
    // Without the BARs nothing of the system agent can be reached.
    return EFI_SUCCESS;
  }

  PostCode (0x0A06);
  // Must come before GetDmiBar and GetMchBar are used below, because the DMI and MCH register
  // accesses rely on these windows being open.
  ProgramHostBridgeBars (SaPlatform);
  PostCode (0x0A08);
  BuildSaHobs (SaPlatform, CpuSecurity, Txt, &SaInitInfo, &SaData, &PegEq);
  PostCode (0x0A0A);
  Dmibar = GetDmiBar ();
  MchBar = GetMchBar ();
  MmioWrite32 (Dmibar + 0xD64, 0x03080800);
  MmioWrite32 (Dmibar + 0xD68, 0x03080800);

  PegCapable = IsPegCapableCpu (GetSaCpuSignature ());
  if (PegCapable && (Pcie != NULL)) {
    PostCode (0x0A10);
    InitDmiLink ((CONST UINT8 *)Pcie);
  }

  PostCode (0x0A1F);
  {
    UINT32  Value = MmioRead32 (Dmibar + 0xA4);
    MmioWrite32 (Dmibar + 0xA4, Value);
    // When the low three bits read 1, bits 7 to 5 of the next register are set to 001: 0xE0
    // becomes 0x20, with the other bits kept.
    if ((Value & 7) == 1) {
      MmioWrite32 (Dmibar + 0xA8, (MmioRead32 (Dmibar + 0xA8) & ~(BIT7 | BIT6)) | BIT5);
    }
  }
  PciWrite16 (SA_HOST_BRIDGE_REG (SA_REG_GGC), (UINT16)(PciRead16 (SA_HOST_BRIDGE_REG (SA_REG_GGC)) | BIT1));

  PostCode (0x0A20);
  if (PegCapable) {
    PostCode (0x0A30);
    if (Pcie != NULL) {
      InitPegPorts (SaPlatform, Pcie);
    }
  } else if ((GetCpuSku () == CPU_SKU_MOBILE) || (GetCpuSku () == CPU_SKU_ULT_MOBILE)) {
    PostCode (0x0A3F);
  }

  PostCode (0x0A40);
  if (Pcie != NULL) {
    ConfigureDmiVirtualChannels ((CONST UINT8 *)Pcie);
  }

  // Both scans add to the same two variables, and they are read even when the policy turns the
  // scan off, so they have to start at 0.
  Found    = 0;
  ScanMmio = 0;
  SaFlags  = ConfigBlockRead32 (SaPlatform, SA_CFG_FLAGS);
  if ((SaFlags & SA_FLAG_NO_SCAN) == 0) {
    CheckRom     = (BOOLEAN)((SaFlags & SA_FLAG_CHECK_ROM) != 0);
    PchLegacyRom = FALSE;
    PegLegacyRom = FALSE;
    PostCode (0x0A42);
    ScanPchRootPortsForDisplay (&ScanMmio, &Found, ConfigBlockRead32 (SaPlatform, SA_CFG_ROM_BASE),
                                ConfigBlockRead32 (SaPlatform, SA_CFG_ROM_LIMIT), CheckRom, &PchLegacyRom);
    PostCode (0x0A44);
    ScanPegPortsForDisplay (&Found, (UINT8)(ConfigBlockRead32 (Graphics, GFX_CFG_FLAGS) & 7), &ScanMmio,
                            ConfigBlockRead32 (SaPlatform, SA_CFG_ROM_BASE),
                            ConfigBlockRead32 (SaPlatform, SA_CFG_ROM_LIMIT), CheckRom, &PegLegacyRom);
    // The pointer is NULL if the HOB could not be built, as the status of BuildSaHobs is not
    // checked. One legacy-only ROM on either side is enough to set the byte.
    if ((SaInitInfo != NULL) && (PchLegacyRom || PegLegacyRom)) {
      SA_HOB_BYTE (SaInitInfo, SA_INIT_INFO_LEGACY_ROM) = 1;
    }
  }

  PostCode (0x0A50);
  // Needs the result of the scans, so it runs after them. IgdMmio has no initial value here;
  // InitIgdPreMem has to write it on every path, since the size choice below adds it up.
  InitIgdPreMem (Graphics, Found, &IgdMmio);
  PostCode (0x0A52);
  if (Overclocking != NULL) {
    InitOverclockingPreMem (Overclocking);
  }

  MmioSize = ConfigBlockRead16 (SaPlatform, SA_CFG_MMIO_SIZE);
  // Zero in the policy means choose automatically. With 256 MB for graphics and 256 MB from the
  // scan the total is 512 MB, which gives 1792 plus the increment. The result goes back into the
  // policy, where later readers find it; a nonzero value is left as set.
  if (MmioSize == 0) {
    ConfigBlockWrite16 (SaPlatform, SA_CFG_MMIO_SIZE,
                        ChooseMmioSizeMb (IgdMmio + ScanMmio, ConfigBlockRead16 (SaPlatform, SA_CFG_MMIO_INCREMENT)));
  }

  MmioWrite32 (MchBar + 0x6008, MmioRead32 (MchBar + 0x6008) | 0x800000F8U);
  MmioWrite32 (MchBar + 0x701C, MmioRead32 (MchBar + 0x701C) | 0x400000U);
  PostCode (0x0A7F);
  return EFI_SUCCESS;
}
