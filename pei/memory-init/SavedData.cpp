/** @file  Saved training data: the CRC-32 of the image, the memory-code version, the check that an
           image fits this processor and policy, and the four steps that save the trained state
           into SaveData and bring it back (DIMM identity check, records and frequency, register
           dump). The register dump follows three fixed range tables; an area is never written
           beyond its size. Owns no state: SaveData lives in the context. **/
#include "MemoryInitInternal.h"
#include "MemoryTrainingInternal.h"

typedef struct {
  UINT16  First;
  UINT16  Last;
} REGISTER_RANGE16;

typedef struct {
  UINT8  First;
  UINT8  Last;
} REGISTER_RANGE8;

STATIC CONST REGISTER_RANGE16  mSavedRegisterRanges[39] = {
  { 0x1800, 0x1800 }, { 0x1820, 0x1820 }, { 0x1900, 0x1900 }, { 0x1920, 0x1920 }, { 0x2000, 0x2004 },
  { 0x3A1C, 0x3A24 }, { 0x4030, 0x4038 }, { 0x4040, 0x4044 }, { 0x4068, 0x406C }, { 0x4078, 0x4078 },
  { 0x4210, 0x4210 }, { 0x4230, 0x4234 }, { 0x4254, 0x4254 }, { 0x42B8, 0x42BC }, { 0x42C0, 0x42C0 },
  { 0x43FC, 0x43FC }, { 0x4430, 0x4438 }, { 0x4440, 0x4444 }, { 0x4468, 0x446C }, { 0x4478, 0x4478 },
  { 0x4610, 0x4610 }, { 0x4630, 0x4634 }, { 0x4654, 0x4654 }, { 0x46B8, 0x46BC }, { 0x46C0, 0x46C0 },
  { 0x47FC, 0x47FC }, { 0x5000, 0x5010 }, { 0x501C, 0x501C }, { 0x5024, 0x5024 }, { 0x5030, 0x5034 },
  { 0x5060, 0x5060 }, { 0x5078, 0x5078 }, { 0x50B0, 0x50CC }, { 0x5138, 0x5144 }, { 0x5880, 0x5880 },
  { 0x5884, 0x5888 }, { 0x5890, 0x589C }, { 0x58A4, 0x58A4 }, { 0x58D0, 0x58E4 },
};

STATIC CONST REGISTER_RANGE8  mSavedLaneRanges[7] = {
  { 0x08, 0x0C }, { 0x18, 0x1C }, { 0x28, 0x2C }, { 0x38, 0x3C }, { 0x58, 0x5C }, { 0x74, 0x78 }, { 0x8C, 0x8C },
};

STATIC CONST REGISTER_RANGE8  mSavedChannelRanges[8] = {
  { 0x00, 0x04 }, { 0x10, 0x14 }, { 0x20, 0x24 }, { 0x30, 0x34 }, { 0x48, 0x48 }, { 0x50, 0x54 }, { 0x68, 0x70 }, { 0x7C, 0x80 },
};

STATIC CONST REGISTER_RANGE16  mSavedPassRanges[34] = {
  { 0x0084, 0x0084 }, { 0x1204, 0x1208 }, { 0x1214, 0x1220 }, { 0x1304, 0x1308 }, { 0x1314, 0x1320 },
  { 0x1404, 0x140C }, { 0x1504, 0x150C }, { 0x1808, 0x1810 }, { 0x1908, 0x1910 }, { 0x1A04, 0x1A0C },
  { 0x1B04, 0x1B0C }, { 0x1C14, 0x1C20 }, { 0x1D14, 0x1D20 }, { 0x2008, 0x2008 }, { 0x3A14, 0x3A18 },
  { 0x3A28, 0x3A28 }, { 0x4000, 0x402C }, { 0x403C, 0x403C }, { 0x4070, 0x4070 }, { 0x4080, 0x4080 },
  { 0x4238, 0x4250 }, { 0x4260, 0x4270 }, { 0x4278, 0x4278 }, { 0x43A0, 0x43CC }, { 0x4400, 0x442C },
  { 0x443C, 0x443C }, { 0x4470, 0x4470 }, { 0x4480, 0x4480 }, { 0x4638, 0x4650 }, { 0x4660, 0x4670 },
  { 0x4678, 0x4678 }, { 0x47A0, 0x47CC }, { 0x5130, 0x5134 }, { 0x59B8, 0x59B8 },
};

STATIC CONST UINT8  mMemoryCodeVersions[3][4] = {
  { 2, 0, 0, 6 },   // Generation 0
  { 3, 8, 8, 0 },   // Generation 1
  { 0, 0, 0, 0 },   // an unknown processor: no version, so no image of another family matches
};

#define SPD_DDR3_TYPE_LPDDR3  0xF1

/** The CRC-32 of IEEE 802.3 (reflected 0xEDB88320, initial and final complement). **/
UINT32
Crc32 (
  IN CONST VOID  *Data,
  IN UINT32      Length
  )
{
  UINT32       Table[256];
  UINT32       Index;
  UINT32       Bit;
  UINT32       Value;
  UINT32       Crc   = 0xFFFFFFFF;
  CONST UINT8  *Bytes = (CONST UINT8 *)Data;

  for (Index = 0; Index < 256; Index++) {
    Value = Index;
    for (Bit = 0; Bit < 8; Bit++) {
      Value = ((Value & 1) != 0) ? (0xEDB88320 ^ (Value >> 1)) : (Value >> 1);
    }
    Table[Index] = Value;
  }
  for (Index = 0; Index < Length; Index++) {
    Crc = Table[(Crc ^ Bytes[Index]) & 0xFF] ^ (Crc >> 8);
  }
  return ~Crc;
}

/** Copies the version of Inputs.Generation; nothing for a NULL Version. **/
VOID
GetMemoryCodeVersion (
  IN  MEMORY_INIT_CONTEXT  *Context,
  OUT UINT8                *Version
  )
{
  UINT32  Generation = Context->Inputs.Generation;

  if (Version == NULL) {
    return;
  }
  if (Generation > 2) {
    Generation = 2;
  }
  Context->Inputs.CallTable->CopyMemory (Version, mMemoryCodeVersions[Generation], 4);
}

/** An image handed back by the platform is usable only with its own size and a matching CRC. **/
BOOLEAN
IsSavedImageValid (
  IN CONST MEMORY_INIT_SAVE_DATA  *Image
  )
{
  UINT32  Size;
  UINT32  Stored;

  CopyMem (&Size, &Image->Size, sizeof (Size));
  if (Size != MEMORY_INIT_SAVE_DATA_SIZE) {
    return FALSE;
  }
  CopyMem (&Stored, &Image->Crc32, sizeof (Stored));
  return (BOOLEAN)(Crc32 ((CONST UINT8 *)Image + MEMORY_SAVE_DATA_CRC_OFFSET,
                          MEMORY_INIT_SAVE_DATA_SIZE - MEMORY_SAVE_DATA_CRC_OFFSET) == Stored);
}

/**
  @retval 0  SaveData fits: same memory-code version, processor family and stepping code, and
             (except on S3) the same MEMORY_INIT_CONFIG block.
  @retval 1  it does not.
**/
UINT8
IsSavedDataCompatible (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN CONST VOID           *MemoryConfig,
  IN MEMORY_INIT_MODE     Mode
  )
{
  UINT8  Version[4];

  GetMemoryCodeVersion (Context, Version);
  if ((CompareMem (Version, Context->SaveData.MemoryCodeVersion, 4) != 0) ||
      (Context->SaveData.CpuFamily != Context->Inputs.CpuFamily) ||
      (Context->SaveData.SteppingCode != Context->Inputs.SteppingCode)) {
    return 1;
  }
  if ((Mode != MEM_MODE_S3) && (Crc32 (MemoryConfig, MEMORY_INIT_CONFIG_SIZE) != Context->SaveData.ConfigCrc)) {
    return 1;
  }
  return 0;
}

BOOLEAN
IsTwoPointLowPass (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  return (BOOLEAN)((Context->Inputs.Config.TwoPointMode == 3) && (Context->RegisterCache->Pass == 0));
}

BOOLEAN
IsTwoPointHighPass (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  return (BOOLEAN)((Context->Inputs.Config.TwoPointMode == 3) && (Context->RegisterCache->Pass == 1));
}

//
// Register dumps. A cursor walks one area; a register beyond its capacity marks the overflow and
// is neither read nor written.
//
typedef struct {
  UINT32   *Area;
  UINT32   Capacity;
  UINT32   Used;
  BOOLEAN  Save;
  BOOLEAN  Overflow;
} DUMP_CURSOR;

STATIC VOID
DumpRegister (
  IN OUT MEMORY_INIT_CONTEXT  *Context,
  IN OUT DUMP_CURSOR          *Cursor,
  IN     UINT32               Offset
  )
{
  CHANNEL_REGISTER_CACHE  *Channel;
  UINT32                  Value;

  if (Cursor->Used >= Cursor->Capacity) {
    Cursor->Overflow = TRUE;
    return;
  }
  if (Cursor->Save) {
    Value = McRead32 (Context, Offset);
    CopyMem (&Cursor->Area[Cursor->Used++], &Value, sizeof (Value));
    return;
  }
  CopyMem (&Value, &Cursor->Area[Cursor->Used++], sizeof (Value));
  McWrite32 (Context, Offset, Value);
  // The turnaround registers keep a software image in the register cache.
  if (((Offset & ~0x400u) >= 0x400C) && ((Offset & ~0x400u) <= 0x4018)) {
    Channel = &Context->RegisterCache->Channels[(Offset >> 10) & 1];
    switch (Offset & ~0x400u) {
      case 0x400C: Channel->TurnaroundRdRd = Value; break;
      case 0x4010: Channel->TurnaroundRdWr = Value; break;
      case 0x4014: Channel->TurnaroundWrRd = Value; break;
      default:     Channel->TurnaroundWrWr = Value; break;
    }
  }
}

STATIC VOID
DumpRanges16 (
  IN OUT MEMORY_INIT_CONTEXT     *Context,
  IN OUT DUMP_CURSOR             *Cursor,
  IN     CONST REGISTER_RANGE16  *Ranges,
  IN     UINT32                  Count
  )
{
  UINT32  Index;
  UINT32  Offset;

  for (Index = 0; Index < Count; Index++) {
    for (Offset = Ranges[Index].First; Offset <= Ranges[Index].Last; Offset += 4) {
      DumpRegister (Context, Cursor, Offset);
    }
  }
}

// For each offset of the ranges, channel and byte lane: Base + offset + 0x100 c + 0x200 b.
STATIC VOID
DumpLaneRanges (
  IN OUT MEMORY_INIT_CONTEXT    *Context,
  IN OUT DUMP_CURSOR            *Cursor,
  IN     CONST REGISTER_RANGE8  *Ranges,
  IN     UINT32                 Count,
  IN     UINT32                 Base,
  IN     UINT32                 Lanes
  )
{
  UINT32  Index;
  UINT32  Offset;
  UINT32  Channel;
  UINT32  Byte;

  for (Index = 0; Index < Count; Index++) {
    for (Offset = Ranges[Index].First; Offset <= Ranges[Index].Last; Offset += 4) {
      for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        for (Byte = 0; Byte < Lanes; Byte++) {
          DumpRegister (Context, Cursor, Base + Offset + 0x100 * Channel + 0x200 * Byte);
        }
      }
    }
  }
}

STATIC BOOLEAN
DumpCommon (
  IN OUT MEMORY_INIT_CONTEXT  *Context,
  IN     BOOLEAN              Save
  )
{
  DUMP_CURSOR  Cursor = { Context->SaveData.CommonRegisters, SAVED_COMMON_REGISTERS, 0, Save, FALSE };

  DumpRanges16 (Context, &Cursor, mSavedRegisterRanges, ARRAY_SIZE (mSavedRegisterRanges));
  DumpLaneRanges (Context, &Cursor, mSavedLaneRanges, ARRAY_SIZE (mSavedLaneRanges), 0, MEM_BYTE_LANES);
  DumpLaneRanges (Context, &Cursor, mSavedChannelRanges, ARRAY_SIZE (mSavedChannelRanges), 0x1000, 1);
  return (BOOLEAN)!Cursor.Overflow;
}

STATIC UINT32 *
PassArea (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  return Context->SaveData.PassRegisters[IsTwoPointHighPass (Context) ? 1 : 0];
}

/**
  Writes a per-pass dump back: the ranges (keeping the turnaround images), then the turnaround
  outputs, then the per-lane registers.

  @retval 0  written.
  @retval 1  the tables name more registers than the area holds.
**/
UINT32
RestoreMcRegisters (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN CONST UINT32         *Area
  )
{
  DUMP_CURSOR  Cursor = { (UINT32 *)Area, SAVED_PASS_REGISTERS, 0, FALSE, FALSE };

  DumpRanges16 (Context, &Cursor, mSavedPassRanges, ARRAY_SIZE (mSavedPassRanges));
  SaveTurnaroundValues (Context);
  DumpLaneRanges (Context, &Cursor, mSavedChannelRanges, ARRAY_SIZE (mSavedChannelRanges), 0, MEM_BYTE_LANES - 1);
  return Cursor.Overflow ? 1 : 0;
}

STATIC BOOLEAN
SavePassRegisters (
  IN OUT MEMORY_INIT_CONTEXT  *Context
  )
{
  DUMP_CURSOR  Cursor = { PassArea (Context), SAVED_PASS_REGISTERS, 0, TRUE, FALSE };

  DumpRanges16 (Context, &Cursor, mSavedPassRanges, ARRAY_SIZE (mSavedPassRanges));
  DumpLaneRanges (Context, &Cursor, mSavedChannelRanges, ARRAY_SIZE (mSavedChannelRanges), 0, MEM_BYTE_LANES - 1);
  return (BOOLEAN)!Cursor.Overflow;
}

STATIC BOOLEAN
UsesDdr3SpdLayout (
  IN MEMORY_DDR_TYPE  DdrType,
  IN CONST UINT8      *Spd
  )
{
  return (BOOLEAN)((DdrType == MEM_DDR3) || (Spd[2] == SPD_DDR3_TYPE_LPDDR3));
}

STATIC VOID
SaveDimmIdentity (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  CONST UINT8          *Spd,
  OUT SAVED_DIMM_IDENTITY  *Identity
  )
{
  BOOLEAN  Ddr3 = UsesDdr3SpdLayout (Context->Outputs.DdrType, Spd);

  Identity->SpdDramType   = Spd[2];
  Identity->SpdModuleType = Spd[3];
  Identity->SpdBusWidth   = Spd[Ddr3 ? 8 : 13];
  CopyMem (Identity->ModuleIdentity, Spd + (Ddr3 ? 117 : 320), sizeof (Identity->ModuleIdentity));
}

STATIC VOID
SaveChannels (
  IN OUT MEMORY_INIT_CONTEXT  *Context
  )
{
  SAVED_CHANNEL_RECORD   *Saved;
  CHANNEL_OUTPUT_RECORD  *Channel;
  UINT32                 Index;
  UINT32                 Dimm;

  for (Index = 0; Index < MEM_CHANNELS; Index++) {
    Saved   = &Context->SaveData.Channels[Index];
    Channel = &Context->Outputs.Channels[Index];
    Saved->Status          = Channel->Status;
    Saved->DimmCount       = Channel->DimmCount;
    Saved->RankPresentMask = Channel->RankPresentMask;
    CopyMem (Saved->Profiles, Channel->Timing, sizeof (Saved->Profiles));
    CopyMem (Saved->Dimms, Channel->Dimms, sizeof (Saved->Dimms));
    for (Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
      SaveDimmIdentity (Context, Context->Inputs.ChannelInputs[Index].Dimms[Dimm].Spd, &Saved->Identity[Dimm]);
    }
  }
}

STATIC VOID
SaveScalars (
  IN OUT MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_SAVE_DATA      *Save    = &Context->SaveData;
  CONST MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;

  CopyMem (Save->SupplyVoltage, Outputs->SupplyVoltage, sizeof (Save->SupplyVoltage));
  CopyMem (Save->XmpClockPeriod, Outputs->XmpClockPeriod, sizeof (Save->XmpClockPeriod));
  GetMemoryCodeVersion (Context, Save->MemoryCodeVersion);
  Save->SteppingCode         = Context->Inputs.SteppingCode;
  Save->CpuFamily            = Context->Inputs.CpuFamily;
  Save->Generation           = Context->Inputs.Generation;
  Save->DataRate             = Outputs->DataRate;
  Save->ClockPeriodFs        = Outputs->ClockPeriodFs;
  Save->Ratio                = Outputs->Ratio;
  Save->RefClockSelect       = Outputs->RefClockSelect;
  Save->EccEnabled           = Outputs->EccEnabled;
  Save->DdrType              = Outputs->DdrType;
  Save->XmpProfileMask       = Outputs->XmpProfileMask;
  Save->Lpddr3DensityFlag    = Outputs->Lpddr3DensityFlag;
  Save->TcrDateRule          = Outputs->TcrDateRule;
  Save->TcrPartRule          = Outputs->TcrPartRule;
  Save->CaTrainingFlag       = Outputs->CaTrainingFlag;
  Save->RandomAddressCount   = Outputs->RandomAddressCount;
  CopyMem (Save->AddressRanges, Outputs->AddressRanges, sizeof (Save->AddressRanges));
  Save->MixedPartNumbers     = Outputs->MixedPartNumbers;
  Save->ExtendedRatioAllowed = Outputs->ExtendedRatioAllowed;
  if (IsTwoPointLowPass (Context)) {
    Save->DoubledRatioLow = Outputs->DoubledRatio;
  } else {
    Save->DoubledRatioHigh = Outputs->DoubledRatio;
  }
}

/**
  Step MEM_STEP_SAVE_DATA: packs the trained state into SaveData, with its CRCs.

  @retval 0  saved.
  @retval 1  a register dump does not fit its area.
**/
UINT32
SaveTrainingDataStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_SAVE_DATA  *Save = &Context->SaveData;

  if (!IsTwoPointHighPass (Context)) {
    Context->Inputs.CallTable->SetMemory (Save, sizeof (*Save), 0);
  }
  Save->Capid0A               = PciExpressRead32 (Context, 0, 0, 0, 0xE4);
  Save->Capid0B               = PciExpressRead32 (Context, 0, 0, 0, 0xE8);
  Save->ControllerStatus      = Context->Outputs.ControllerStatus;
  Save->PopulatedChannelCount = Context->Outputs.PopulatedChannelCount;
  SaveChannels (Context);
  if (!IsTwoPointLowPass (Context) && !DumpCommon (Context, TRUE)) {
    return 1;
  }
  if (!SavePassRegisters (Context)) {
    return 1;
  }
  SaveScalars (Context);
  Save->ConfigCrc = Crc32 (Context->Inputs.ConfigBlock, Context->Inputs.ConfigBlockSize);
  Save->Crc32     = Crc32 ((UINT8 *)Save + MEMORY_SAVE_DATA_CRC_OFFSET, MEMORY_INIT_SAVE_DATA_SIZE - MEMORY_SAVE_DATA_CRC_OFFSET);
  Save->Size      = MEMORY_INIT_SAVE_DATA_SIZE;
  return 0;
}

/**
  Step MEM_STEP_CHECK_SAVED_DIMMS (fast boots): the capability registers and every slot's module
  identity must match the saved image.

  @retval 0                              the same DIMMs are fitted.
  @retval MEM_STATUS_COLD_BOOT_REQUIRED  a capability register or a DIMM changed.
**/
UINT32
CheckSavedDimmsStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT32  Channel;
  UINT32  Dimm;
  UINT16  Crc;

  if ((PciExpressRead32 (Context, 0, 0, 0, 0xE4) != Context->SaveData.Capid0A) ||
      (PciExpressRead32 (Context, 0, 0, 0, 0xE8) != Context->SaveData.Capid0B)) {
    return MEM_STATUS_COLD_BOOT_REQUIRED;
  }
  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    for (Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
      Crc = 0;
      if (Context->Inputs.ChannelInputs[Channel].Dimms[Dimm].Status != 1) {
        Crc = ModuleIdentityCrc (Context, Channel, Dimm);
      }
      if (Crc != Context->SaveData.Channels[Channel].Dimms[Dimm].IdentityCrc) {
        return MEM_STATUS_COLD_BOOT_REQUIRED;
      }
    }
  }
  Context->Outputs.SavedDimmsVerified = 1;
  return 0;
}

STATIC VOID
RestoreChannels (
  IN OUT MEMORY_INIT_CONTEXT  *Context
  )
{
  SAVED_CHANNEL_RECORD   *Saved;
  CHANNEL_OUTPUT_RECORD  *Channel;
  UINT8                  *Spd;
  UINT32                 Index;
  UINT32                 Dimm;

  for (Index = 0; Index < MEM_CHANNELS; Index++) {
    Saved   = &Context->SaveData.Channels[Index];
    Channel = &Context->Outputs.Channels[Index];
    Channel->Status          = Saved->Status;
    Channel->DimmCount       = Saved->DimmCount;
    Channel->RankPresentMask = Saved->RankPresentMask;
    CopyMem (Channel->Timing, Saved->Profiles, sizeof (Channel->Timing));
    for (Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
      if ((Saved->Dimms[Dimm].Status != 1) && (Saved->Dimms[Dimm].Status != 2)) {
        Channel->Dimms[Dimm].Status = Saved->Dimms[Dimm].Status;
        continue;
      }
      CopyMem (&Channel->Dimms[Dimm], &Saved->Dimms[Dimm], sizeof (DIMM_OUTPUT_RECORD));
      if (!IsTwoPointLowPass (Context)) {
        Spd = Context->Inputs.ChannelInputs[Index].Dimms[Dimm].Spd;
        CopyMem (Spd + (UsesDdr3SpdLayout (Context->SaveData.DdrType, Spd) ? 117 : 320),
                 Saved->Identity[Dimm].ModuleIdentity, sizeof (Saved->Identity[Dimm].ModuleIdentity));
      }
    }
  }
}

/**
  Step MEM_STEP_RESTORE_DATA: brings back the records and the frequency; the low point of
  two-point training gets its own rate.

  @retval 0 always.
**/
UINT32
RestoreTrainingDataStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_SAVE_DATA  *Save    = &Context->SaveData;
  MEMORY_INIT_OUTPUTS    *Outputs = &Context->Outputs;

  Outputs->ControllerStatus      = Save->ControllerStatus;
  Outputs->PopulatedChannelCount = Save->PopulatedChannelCount;
  RestoreChannels (Context);
  CopyMem (Outputs->SupplyVoltage, Save->SupplyVoltage, sizeof (Outputs->SupplyVoltage));
  CopyMem (Outputs->XmpClockPeriod, Save->XmpClockPeriod, sizeof (Outputs->XmpClockPeriod));
  Context->Inputs.CpuFamily    = Save->CpuFamily;
  Context->Inputs.SteppingCode = Save->SteppingCode;
  Context->Inputs.Generation   = Save->Generation;
  Outputs->DataRate             = Save->DataRate;
  Outputs->ClockPeriodFs        = Save->ClockPeriodFs;
  Outputs->Ratio                = Save->Ratio;
  Outputs->RefClockSelect       = Save->RefClockSelect;
  Outputs->EccEnabled           = Save->EccEnabled;
  Outputs->DdrType              = Save->DdrType;
  Outputs->TcrDateRule          = Save->TcrDateRule;
  Outputs->TcrPartRule          = Save->TcrPartRule;
  Outputs->XmpProfileMask       = Save->XmpProfileMask;
  Outputs->MixedPartNumbers     = Save->MixedPartNumbers;
  Outputs->ExtendedRatioAllowed = Save->ExtendedRatioAllowed;
  Outputs->CaTrainingFlag       = Save->CaTrainingFlag;
  Outputs->Lpddr3DensityFlag    = Save->Lpddr3DensityFlag;
  Outputs->RandomAddressCount   = Save->RandomAddressCount;
  CopyMem (Outputs->AddressRanges, Save->AddressRanges, sizeof (Outputs->AddressRanges));
  if (IsTwoPointLowPass (Context)) {
    Outputs->DataRate = Context->Inputs.Config.LowPointRate;
    if (Outputs->DataRate == 0) {
      Outputs->DataRate = (Outputs->DdrType == MEM_DDR4) ? 1333 : 1067;
    }
    Outputs->ClockPeriodFs = DataRateToClockPeriod (Outputs->DataRate);
    Outputs->Ratio         = (UINT8)DataRateToRatio (Context, Outputs->DataRate, Outputs->RefClockSelect, Context->Inputs.Config.RefClockHz);
    Outputs->DoubledRatio  = Save->DoubledRatioLow;
  } else {
    Outputs->DoubledRatio = Save->DoubledRatioHigh;
  }
  return 0;
}

/**
  Step MEM_STEP_RESTORE_REGISTERS: writes the common and the per-pass dumps back and forces a
  comp update.

  @retval 0  restored.
  @retval 1  a dump does not fit its area.
**/
UINT32
RestoreMcRegistersStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT32  Status;

  if (!DumpCommon (Context, FALSE)) {
    return 1;
  }
  Status = RestoreMcRegisters (Context, PassArea (Context));
  if (Status != 0) {
    return Status;
  }
  // The per-rank delays act once loaded, and the dump's data control 0 loads at most the one rank
  // (and the one direction) the cold boot loaded last: load every present rank's RX and TX words.
  // Byte by byte: each byte's restored data control 0 is the base of its load, where the channel
  // broadcast's own value is whatever was last broadcast before the restore.
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    for (UINT8 Rank = 0; IsChannelPresent (&Context->Outputs, Channel) && (Rank < MEM_RANKS); Rank++) {
      for (UINT8 Byte = 0; (Context->Outputs.Channels[Channel].RankPresentMask & (1u << Rank)) && (Byte < MEM_BYTE_LANES); Byte++) {
        UpdateRankDelays (Context, Channel, FALSE, Rank, RANK_UPDATE_GIVEN, Byte, TRUE, TRUE);
      }
    }
  }
  // The comp update's own time-out is not a restore failure: the restored values are in place.
  ForceCompUpdate (Context);
  return 0;
}
