/** @file  The physical address map: channel sizes, TOLUD and the regions stolen below it
           (graphics, GTT, TSEG, the DMA-protected carve-out, PRMRR, two auxiliary regions), the
           remap window above 4 GB and the ME segment at the top, programmed into the host bridge
           and the auxiliary-region BAR. Sizes are MB; byte addresses built from them are 64-bit
           and made through the call table's shifts. **/
#include "MemoryInitInternal.h"
#include "SiliconInitPeiInternal.h"

#include <SystemAgentDataHob.h>

#define HB_GRAPHICS_CONTROL  0x50
#define HB_DMA_PROTECTED     0x5C
#define HB_ME_BASE           0x70
#define HB_ME_MASK           0x78
#define HB_REMAP_BASE        0x90
#define HB_REMAP_LIMIT       0x98
#define HB_TOM               0xA0
#define HB_TOUUD             0xA8
#define HB_GRAPHICS_BASE     0xB0
#define HB_GTT_BASE          0xB4
#define HB_TSEG_BASE         0xB8
#define HB_TOLUD             0xBC

#define FOUR_GB_MB           4096
#define PRMRR_ALIGN_MB       128
#define AUX_REGION_ALIGN_MB  64
#define AUX_REGION_UNIT_MB   8

/**
  Channel sizes from the used DIMMs (three quarters of it for three-quarter-density LPDDR3),
  capped at the controller's channel limit, and their sum.
**/
VOID
ComputeChannelSizes (
  IN OUT MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS    *Outputs = &Context->Outputs;
  CHANNEL_OUTPUT_RECORD  *Channel;
  UINT32                 Total = 0;
  UINT32                 Size;
  UINT8                  Index;
  UINT8                  Dimm;

  for (Index = 0; Index < MEM_CHANNELS; Index++) {
    Channel = &Outputs->Channels[Index];
    Size    = 0;
    if (IsChannelPresent (Outputs, Index)) {
      for (Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
        if (Channel->Dimms[Dimm].Status == 2) {
          Size += Channel->Dimms[Dimm].SizeMb;
        }
      }
      if (Outputs->Lpddr3DensityFlag != 0) {
        Size = Size * 3 / 4;
      }
      if (Size > Outputs->ChannelSizeLimitMb) {
        Size = Outputs->ChannelSizeLimitMb;
      }
    }
    Channel->SizeMb = Size;
    Total          += Size;
  }
  Outputs->MemoryMap.ChannelTotalMb = Total;
}

// The graphics control value: GTT size code in bits 7:6, stolen-memory size code in 15:8.
STATIC UINT32
GraphicsControlValue (
  IN UINT16  Current,
  IN UINT32  GraphicsMb,
  IN UINT32  GttMb
  )
{
  UINT32  Low = Current & 0xFF & ~(UINT32)BIT2;
  UINT32  GttCode = 0;
  UINT32  Code;

  if (GttMb != 0) {
    GttCode = HighestSetBit (GttMb) - 1;
    if (GttCode > 3) {
      GttCode = 3;
    }
  }
  Low = (Low & ~0xC0u) | (GttCode << 6);
  if ((GraphicsMb == 0) || (GraphicsMb == 32) || (GraphicsMb >= 64)) {
    Code = GraphicsMb / 32;
  } else {
    Code = GraphicsMb / 4 + 239;
  }
  if (Code > 255) {
    Code = 255;
  }
  return (Code << 8) | Low;
}

/**
  Lays out the address map (row 7, every path) and programs it.

  @retval 0                  programmed.
  @retval MEM_STATUS_FAILURE a PRMRR of 2 to 31 MB, which no alignment rule covers, or regions
                             that do not fit in the DRAM below TOLUD (nothing is programmed then).
**/
UINT32
MemoryMapStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  MEMORY_INIT_INPUTS   *Inputs  = &Context->Inputs;
  MEMORY_MAP_RECORD    *Map     = &Outputs->MemoryMap;
  UINT32               Mmio;
  UINT32               Tom;
  UINT32               Tolud;
  UINT32               Prmrr = Inputs->PrmrrMb;
  UINT32               Tseg  = Inputs->TsegSizeMb;
  UINT32               Below;
  UINT32               P;
  UINT32               Loss = 0;
  INT32                Adjust = 0;
  UINT32               Rounded;
  UINT32               Reserved;
  UINT32               Top;
  BOOLEAN              SplitHigh;

  ComputeChannelSizes (Context);
  if (Map->ChannelTotalMb < Inputs->MeUmaMb) {
    return MEM_STATUS_FAILURE;
  }
  Tom              = Map->ChannelTotalMb - Inputs->MeUmaMb;
  Map->TopOfMemory = Tom;

  SplitHigh = (BOOLEAN)(((Inputs->Config.Flags & MEM_CONFIG_FLAG_SPLIT_HIGH) != 0) && (Map->ChannelTotalMb <= FOUR_GB_MB));
  Mmio      = Inputs->MmioSizeMb;
  if (SplitHigh && (Mmio < FOUR_GB_MB - Map->ChannelTotalMb / 2)) {
    Mmio = FOUR_GB_MB - Map->ChannelTotalMb / 2;
  }
  Tolud = (Mmio >= FOUR_GB_MB) ? 0 : FOUR_GB_MB - Mmio;
  if (Tom < Tolud) {
    Tolud = Tom;
  }

  // Everything stolen below TOLUD, the PRMRR alignment slack included, must fit in it: a map
  // built from wrapped sizes would put system memory over the MMIO hole.
  Below = Map->GraphicsMb + Map->GttMb + Tseg + Inputs->CarveOutMb + Prmrr + ((Prmrr >= 32) ? PRMRR_ALIGN_MB : 0) + Tseg;
  if (Below > Tolud) {
    return MEM_STATUS_FAILURE;
  }
  if ((Prmrr >= 2) && (Prmrr <= 31)) {
    return MEM_STATUS_FAILURE;
  }

  Map->Tolud           = Tolud;
  Map->GraphicsBase    = Tolud - Map->GraphicsMb;
  Map->GttBase         = Map->GraphicsBase - Map->GttMb;
  Map->GraphicsControl = GraphicsControlValue (HostBridgeRead16 (Context, Inputs->PciExpressBase, HB_GRAPHICS_CONTROL),
                                               Map->GraphicsMb, Map->GttMb);
  Map->TsegBase     = Map->GttBase - Tseg;
  Map->CarveOutCopy = Inputs->CarveOutMb;

  // PRMRR sits under the carve-out; a large one is 128 MB aligned and TSEG and everything above
  // it move down by what the alignment cost. A TSEG size of 0 means no TSEG, so nothing aligns.
  P = Map->TsegBase - Inputs->CarveOutMb;
  if (Prmrr != 0) {
    P -= Prmrr;
    if (Prmrr >= 32) {
      Map->PrmrrBase = P & ~(PRMRR_ALIGN_MB - 1);
      Loss           = P - Map->PrmrrBase;
    } else {
      Map->PrmrrBase = P - ((Tseg != 0) ? (Map->TsegBase % Tseg) : 0);
    }
  }
  Map->TsegBase -= Loss;
  if ((Tseg != 0) && ((Map->TsegBase % Tseg) != 0)) {
    Rounded = Map->TsegBase - Map->TsegBase % Tseg;
    if (Prmrr > 1) {
      Rounded += Tseg;
    }
    Adjust        = (INT32)(Rounded - Map->TsegBase);
    Map->TsegBase = Rounded;
  }
  Map->GttBase      += (UINT32)(Adjust - (INT32)Loss);
  Map->GraphicsBase += (UINT32)(Adjust - (INT32)Loss);
  Map->Tolud        += (UINT32)(Adjust - (INT32)Loss);

  Reserved = (Prmrr != 0) ? Map->PrmrrBase : Map->TsegBase - Inputs->CarveOutMb;

  if (((Inputs->Config.Flags & BIT2) != 0) && (Tom > Map->Tolud)) {
    Map->RemapBase    = (Tom > FOUR_GB_MB) ? Tom : FOUR_GB_MB;
    Map->Touud        = ((Tom < FOUR_GB_MB) ? Tom : FOUR_GB_MB) - Map->Tolud + Map->RemapBase;
    Map->RemapLimit   = Map->Touud - 1;
    Map->RemapEnabled = 1;
  } else {
    Map->RemapEnabled = 0;
    Map->Touud        = Tom;
  }

  if (Outputs->AuxRegionsEnabled != 0) {
    if (SplitHigh) {
      Top = Map->Touud;
    } else if ((Inputs->Config.Flags & MEM_CONFIG_FLAG_SPLIT_HIGH) != 0) {
      Top = Tom;
    } else {
      Top = Reserved;
    }
    Map->AuxRegion1Size = Outputs->AuxRegion1Units * AUX_REGION_UNIT_MB;
    Map->AuxRegion1Base = (Top - Map->AuxRegion1Size) & ~(AUX_REGION_ALIGN_MB - 1);
    Map->AuxRegion2Size = Outputs->AuxRegion2Units * AUX_REGION_UNIT_MB;
    Map->AuxRegion2Base = Map->AuxRegion1Base - Map->AuxRegion2Size - AUX_REGION_ALIGN_MB;
    if ((Inputs->Config.Flags & MEM_CONFIG_FLAG_SPLIT_HIGH) == 0) {
      Reserved = Map->AuxRegion2Base;
    }
  }

  Map->LowTopBytes = (UINT32)Inputs->CallTable->LeftShift64 (Reserved, 20);
  Map->TomCopy     = Tom;
  Map->MeUmaCopy   = Inputs->MeUmaMb;

  ProgramMemoryMap (Context, Inputs->PciExpressBase, Inputs->Bar52, Map);
  return 0;
}

STATIC UINT64
MbToBytes (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Mb
  )
{
  return Context->Inputs.CallTable->LeftShift64 (Mb, 20);
}

STATIC VOID
AuxWrite (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               AuxBar,
  IN UINT32               Offset,
  IN UINT32               Value
  )
{
  Context->Inputs.CallTable->WriteMmio32 (AuxBar + Offset, Value);
}

/**
  Programs the host bridge in the order it needs (TOM before TOLUD and TOUUD, the remap window
  only when it is used, the ME segment last but one) and the auxiliary-region BAR.
**/
VOID
ProgramMemoryMap (
  IN MEMORY_INIT_CONTEXT      *Context,
  IN UINT32                   PciExpressBase,
  IN UINT32                   AuxBar,
  IN CONST MEMORY_MAP_RECORD  *Map
  )
{
  UINT32  Dpr;

  HostBridgeWrite64 (Context, PciExpressBase, HB_TOM, MbToBytes (Context, Map->TopOfMemory));
  HostBridgeWrite32 (Context, PciExpressBase, HB_TOLUD, (UINT32)MbToBytes (Context, Map->Tolud));
  HostBridgeWrite64 (Context, PciExpressBase, HB_TOUUD, MbToBytes (Context, Map->Touud));
  if (Map->RemapEnabled != 0) {
    HostBridgeWrite64 (Context, PciExpressBase, HB_REMAP_BASE, MbToBytes (Context, Map->RemapBase));
    HostBridgeWrite64 (Context, PciExpressBase, HB_REMAP_LIMIT, MbToBytes (Context, Map->RemapLimit));
  }
  HostBridgeWrite32 (Context, PciExpressBase, HB_TSEG_BASE, (UINT32)MbToBytes (Context, Map->TsegBase));
  if (Map->CarveOutCopy != 0) {
    Dpr = HostBridgeRead32 (Context, PciExpressBase, HB_DMA_PROTECTED);
    HostBridgeWrite32 (Context, PciExpressBase, HB_DMA_PROTECTED, (Dpr & ~0xFF0u) | ((Map->CarveOutCopy & 0xFF) << 4) | BIT2);
  }
  HostBridgeWrite32 (Context, PciExpressBase, HB_GRAPHICS_BASE, (UINT32)MbToBytes (Context, Map->GraphicsBase));
  HostBridgeWrite32 (Context, PciExpressBase, HB_GTT_BASE, (UINT32)MbToBytes (Context, Map->GttBase));
  if (Map->MeUmaCopy != 0) {
    HostBridgeWrite64 (Context, PciExpressBase, HB_ME_MASK, MbToBytes (Context, (0u - Map->MeUmaCopy) & 0x7FFFF) | BIT11);
    HostBridgeWrite64 (Context, PciExpressBase, HB_ME_BASE, MbToBytes (Context, Map->TomCopy));
  }
  HostBridgeWrite16 (Context, PciExpressBase, HB_GRAPHICS_CONTROL, (UINT16)Map->GraphicsControl);

  if (Context->Outputs.AuxRegionsEnabled == 0) {
    AuxWrite (Context, AuxBar, 0x24, 4);
    return;
  }
  AuxWrite (Context, AuxBar, 0x18, (((Map->AuxRegion1Size + Map->AuxRegion1Base) & 0x7FFF8) << 13) | (Map->AuxRegion1Base >> 3));
  AuxWrite (Context, AuxBar, 0x10, Map->AuxRegion1Base << 14);
  AuxWrite (Context, AuxBar, 0x14, (Map->AuxRegion1Base >> 18) & 1);
  AuxWrite (Context, AuxBar, 0x28, (((Map->AuxRegion2Size + Map->AuxRegion2Base) & 0x7FFF8) << 13) | (Map->AuxRegion2Base >> 3));
  AuxWrite (Context, AuxBar, 0x20, Map->AuxRegion2Base << 14);
  AuxWrite (Context, AuxBar, 0x24, ((Map->AuxRegion2Base & 0x40000) | 0x100000) >> 18);
}

/** @retval 1 Address is in the MMIO hole, at or above TOUUD, or beyond what MB values can say; else 0. **/
UINT32
IsAddressOutsideDram (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT64               Address
  )
{
  CONST MEMORY_MAP_RECORD  *Map = &Context->Outputs.MemoryMap;
  UINT64                   Mb   = Context->Inputs.CallTable->RightShift64 (Address, 20);

  if (Mb > 0xFFFFFFFFull) {
    return 1;
  }
  if (((UINT32)Mb >= Map->Tolud) && (((UINT32)Mb < FOUR_GB_MB) || ((UINT32)Mb >= Map->Touud))) {
    return 1;
  }
  return 0;
}

/**
  Fills the bases of the two carve-out entries of SYSTEM_AGENT_DATA_HOB: type 1 sits at the top of
  the carve-out, type 2 at its base. No HOB, nothing to fill.
**/
VOID
UpdateCarveOutBases (
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN UINT32                  CarveOutMb,
  IN UINT64                  CarveOutBase
  )
{
  STATIC CONST UINT32  Entries[] = { SYSTEM_AGENT_DATA_CARVE_OUT0, SYSTEM_AGENT_DATA_CARVE_OUT1 };
  EFI_HOB_GUID_TYPE    *Hob = FindGuidHob (PeiServices, &gSystemAgentDataHobGuid, SYSTEM_AGENT_DATA_HOB_SIZE);
  UINT8                *Entry;
  UINT32               Base;
  UINT32               Index;

  if (Hob == NULL) {
    return;
  }
  for (Index = 0; Index < ARRAY_SIZE (Entries); Index++) {
    Entry = (UINT8 *)Hob + Entries[Index];      // offsets from the HOB's start
    if (Entry[0] == 1) {
      Base = (UINT32)CarveOutBase + ((CarveOutMb - Entry[1]) << 20);
    } else if (Entry[0] == 2) {
      Base = (UINT32)CarveOutBase;
    } else {
      continue;
    }
    CopyMem (Entry + 2, &Base, sizeof (Base));
  }
}
