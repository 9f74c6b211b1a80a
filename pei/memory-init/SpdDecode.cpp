/** @file  The SPD step: validation and the thirteen field decoders of each DIMM, the module
           identity CRC, the channel and controller facts gathered from the used DIMMs, the
           DIMM-maker refresh rules and the LPDDR3 board byte map. **/
#include "MemoryTimings.h"

// SpdRead16 takes the low byte first, so this matches an SPD that holds 0x0C at the offset and
// 0x4A right after it.
#define SPD_XMP_SIGNATURE  0x4A0C

// Reads a little-endian word: bytes 0x80, 0xAD give 0xAD80. It also reads Offset + 1, so the
// offset must not be the last byte of the SPD buffer.
STATIC UINT16
SpdRead16 (
  IN CONST UINT8  *Spd,
  IN UINT32       Offset
  )
{
  return (UINT16)(Spd[Offset] | (Spd[Offset + 1] << 8));
}

// Picks which byte offsets the decoders use. LPDDR3 comes under two type codes: one stores its
// fields where DDR3 does, the other follows the DDR4 arrangement, so testing DdrType alone cannot
// choose the offsets.
BOOLEAN
IsDdr3Layout (
  IN CONST UINT8  *Spd
  )
{
  return (BOOLEAN)((Spd[2] == SPD_TYPE_DDR3) || (Spd[2] == SPD_TYPE_LPDDR3_DDR3));
}

/** CRC-16 of JEDEC SPDs: polynomial 0x1021, initial 0, most significant bit first. **/
BOOLEAN
SpdCrc16 (
  IN  CONST UINT8  *Data,
  IN  UINT32       Length,
  OUT UINT16       *Crc
  )
{
  // The register is wider than the CRC and is not masked inside the loop. Bits shifted above bit
  // 15 never feed back, since only bit 15 is tested, and the final cast drops them. A single byte
  // 0x01 starts as 0x0100, reaches 0x8000 after seven shifts, and the eighth gives 0x11021, so the
  // CRC is 0x1021.
  UINT32  Value = 0;
  UINT32  Index;
  UINT32  Bit;

  for (Index = 0; Index < Length; Index++) {
    Value ^= (UINT32)Data[Index] << 8;
    for (Bit = 0; Bit < 8; Bit++) {
      Value = (Value & 0x8000) ? ((Value << 1) ^ 0x1021) : (Value << 1);
    }
  }
  *Crc = (UINT16)Value;
  // There is no failure path; an empty input gives CRC 0.
  return TRUE;
}

/** The module identity bytes of a DIMM's SPD (maker, location, date, serial), NULL for an unknown type. **/
CONST UINT8 *
GetModuleIdentityCrc (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT32               Channel,
  IN  UINT32               Dimm,
  OUT UINT32               *Length
  )
{
  // Despite its name it computes no CRC: it returns a pointer into the SPD held in Inputs, not a
  // copy, and sets Length on every path. The offsets 117 and 320 match those SaveDimmIdentity and
  // RestoreChannels use for the same identity bytes.
  CONST UINT8  *Spd = Context->Inputs.ChannelInputs[Channel].Dimms[Dimm].Spd;

  switch (Spd[2]) {
    case SPD_TYPE_DDR3:
    case SPD_TYPE_LPDDR3_DDR3:
      *Length = 11;
      return Spd + 117;
    case SPD_TYPE_DDR4:
    case SPD_TYPE_LPDDR3:
      *Length = 9;
      return Spd + 320;
    default:
      *Length = 0;
      return NULL;
  }
}

// The one source of the identity CRC: ValidateSpd stores it in the DIMM record, and
// CheckSavedDimmsStep recomputes it on a fast boot and compares. A change to the bytes covered
// makes earlier saved images fail that check.
UINT16
ModuleIdentityCrc (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel,
  IN UINT32               Dimm
  )
{
  UINT32       Length;
  CONST UINT8  *Bytes = GetModuleIdentityCrc (Context, Channel, Dimm, &Length);
  // Stays 0 for an unknown memory type, the same value a disabled slot is given.
  UINT16       Crc    = 0;

  if (Bytes != NULL) {
    SpdCrc16 (Bytes, Length, &Crc);
  }
  return Crc;
}

BOOLEAN
IsProfileAvailable (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Profile
  )
{
  // Profiles 0 and 1 do not depend on XMP. From 2 upward, profile n uses mask bit n - 2, so
  // profile 3 needs bit 1. The MEM_PROFILES bound is tested before the shift. The mask here is the
  // one ProcessSpdStep settled for the whole set of DIMMs.
  if (Profile < 2) {
    return TRUE;
  }
  return (BOOLEAN)((Profile < MEM_PROFILES) && ((Context->Outputs.XmpProfileMask >> (Profile - 2)) & 1));
}

BOOLEAN
IsDimmProfileAvailable (
  IN CONST DIMM_OUTPUT_RECORD  *Dimm,
  IN UINT8                     Profile
  )
{
  // The same mapping as IsProfileAvailable, but against this DIMM's own mask, which can still have
  // bits set after the common mask was cleared because the DIMMs differ.
  if (Profile < 2) {
    return TRUE;
  }
  return (BOOLEAN)((Profile < MEM_PROFILES) && ((Dimm->XmpProfileMask >> (Profile - 2)) & 1));
}

//
// Field decoders, in table order.
//
BOOLEAN
DecodeSpdMemoryType (
  MEMORY_INIT_CONTEXT  *Context,
  CONST UINT8          *Spd,
  DIMM_OUTPUT_RECORD   *Dimm
  )
{
  UINT32  Module = Spd[3] & 0x0F;
  BOOLEAN Allowed;

  // Cleared before any early return, so a rejected module or one without an XMP block carries no
  // profiles.
  Dimm->XmpProfileMask = 0;
  Dimm->XmpRevision    = 0;
  switch (Spd[2]) {
    case SPD_TYPE_DDR3:       Dimm->DdrType = MEM_DDR3; break;
    case SPD_TYPE_DDR4:       Dimm->DdrType = MEM_DDR4; break;
    case SPD_TYPE_LPDDR3:
    case SPD_TYPE_LPDDR3_DDR3: Dimm->DdrType = MEM_LPDDR3; break;
    default:
      Dimm->DdrType = MEM_DDR_UNKNOWN;
      return FALSE;
  }
  Dimm->ModuleType = Module;
  // Module types 2 and 3 go with every memory type; 8 is for DDR3, 9 for DDR4, and 7 and 14 for
  // LPDDR3. ValidateSpd has already filtered the types without tying 8 and 9 to a memory type, so
  // that pairing is enforced here.
  Allowed = (BOOLEAN)((Module == 2) || (Module == 3) ||
                      ((Module == 8) && (Spd[2] == SPD_TYPE_DDR3)) ||
                      ((Module == 9) && (Dimm->DdrType == MEM_DDR4)) ||
                      (((Module == 7) || (Module == 14)) && (Dimm->DdrType == MEM_LPDDR3)));
  if (!Allowed) {
    return FALSE;
  }
  // The controller drives DDR3 at 1.35 V only.
  if ((Spd[2] == SPD_TYPE_DDR3) && ((Spd[6] & BIT1) == 0)) {
    return FALSE;
  }
  // The XMP block sits at byte 176 on DDR3 and 384 on DDR4; LPDDR3 under either code is not
  // searched. The low two bits of the third byte tell which of the two profiles are present.
  if ((Spd[2] == SPD_TYPE_DDR3) && (SpdRead16 (Spd, 176) == SPD_XMP_SIGNATURE)) {
    Dimm->XmpProfileMask = Spd[178] & 0x03;
    // Masking bit 0 accepts revisions 0x12 and 0x13. Any other value leaves XmpRevision at 0 while
    // the profile mask is kept.
    if ((Spd[179] & 0xFE) == 0x12) {
      Dimm->XmpRevision = Spd[179];
    }
  } else if ((Spd[2] == SPD_TYPE_DDR4) && (SpdRead16 (Spd, 384) == SPD_XMP_SIGNATURE)) {
    Dimm->XmpProfileMask = Spd[386] & 0x03;
    if (Spd[387] == 0x20) {
      Dimm->XmpRevision = 0x20;
    }
  }
  return TRUE;
}

BOOLEAN
DecodeSpdDeviceWidth (
  MEMORY_INIT_CONTEXT  *Context,
  CONST UINT8          *Spd,
  DIMM_OUTPUT_RECORD   *Dimm
  )
{
  UINT8  Code = (IsDdr3Layout (Spd) ? Spd[7] : Spd[12]) & 0x07;

  Dimm->DeviceWidthCode = Code;
  // Codes 0 to 3 give 4, 8, 16 and 32 bits. The 0 stored for other codes is what DecodeSpdDimmSize
  // tests before it divides by the width.
  Dimm->DeviceWidth     = (Code <= 3) ? (UINT8)(4 << Code) : 0;
  return (BOOLEAN)(Code <= 3);
}

BOOLEAN
DecodeSpdBusWidth (
  MEMORY_INIT_CONTEXT  *Context,
  CONST UINT8          *Spd,
  DIMM_OUTPUT_RECORD   *Dimm
  )
{
  // The low three bits code the width without the ECC extension, which DecodeSpdEcc reads from the
  // same byte. Only code 3, 64 bits, is accepted.
  UINT8  Code = (IsDdr3Layout (Spd) ? Spd[8] : Spd[13]) & 0x07;

  Dimm->BusWidth = (Code == 3) ? 64 : 0;
  return (BOOLEAN)(Code == 3);
}

BOOLEAN
DecodeSpdRanks (
  MEMORY_INIT_CONTEXT  *Context,
  CONST UINT8          *Spd,
  DIMM_OUTPUT_RECORD   *Dimm
  )
{
  // The field holds the rank count minus one, so 0 means one rank and 1 means two.
  UINT8  Ranks = (UINT8)((((IsDdr3Layout (Spd) ? Spd[7] : Spd[12]) >> 3) & 0x07) + 1);

  if (Ranks > 2) {
    Dimm->RankCount = 0;
    return FALSE;
  }
  // BIT31 of the configuration flags forces a single rank. The limit above is tested on the real
  // count, so a module with more than two ranks is refused even then. The reduced count also
  // lowers SizeMb and the rank mask, which both derive from RankCount.
  Dimm->RankCount = (Context->Inputs.Config.Flags & BIT31) ? 1 : Ranks;
  return TRUE;
}

BOOLEAN
DecodeSpdDensity (
  MEMORY_INIT_CONTEXT  *Context,
  CONST UINT8          *Spd,
  DIMM_OUTPUT_RECORD   *Dimm
  )
{
  UINT8  Byte = Spd[4];
  UINT8  BankCode;
  UINT8  GroupCode;

  Dimm->DensityCode = Byte & 0x0F;
  if (IsDdr3Layout (Spd)) {
    // In this layout only bank code 0, eight banks, is accepted.
    if ((Byte & 0x70) != 0) {
      return FALSE;
    }
    Dimm->BankCount      = 8;
    Dimm->BankGroupCount = 1;
    // This goes to the shared outputs, not to the DIMM record; DecodeSpdDimmSize, the next decoder
    // in the table, reads it to restrict the density.
    if (Spd[2] == SPD_TYPE_LPDDR3_DDR3) {
      Context->Outputs.Lpddr3DensityFlag = (Byte >> 7) & 1;
    }
    return TRUE;
  }
  BankCode  = (Byte >> 4) & 0x03;
  GroupCode = (Byte >> 6) & 0x03;
  if (BankCode >= 2) {
    return FALSE;
  }
  // Bank code 0 gives 4 banks and 1 gives 8; group code 1 gives 2 groups and 2 gives 4. BankCount
  // is therefore per group.
  Dimm->BankCount      = (UINT8)(4 << BankCode);
  Dimm->BankGroupCount = (UINT8)(1 << GroupCode);
  // DDR4 must report bank groups, while LPDDR3 passes with a single one.
  return (BOOLEAN)!((Spd[2] == SPD_TYPE_DDR4) && (GroupCode == 0));
}

BOOLEAN
DecodeSpdDimmSize (
  MEMORY_INIT_CONTEXT  *Context,
  CONST UINT8          *Spd,
  DIMM_OUTPUT_RECORD   *Dimm
  )
{
  // Megabytes per DRAM device, indexed by DensityCode. Entries from 8 on are the sizes that are
  // not powers of two.
  STATIC CONST UINT16  MbPerDevice[13] = { 32, 64, 128, 256, 512, 1024, 2048, 4096, 1536, 3072, 384, 768, 2304 };
  UINT32               Size;

  Dimm->SizeMb = 0;
  if ((Dimm->DeviceWidth == 0) || (Dimm->DensityCode >= ARRAY_SIZE (MbPerDevice))) {
    return FALSE;
  }
  // Bus width over device width is the number of devices in a rank. The product comes first: 64 *
  // 1024 / 8 * 2 gives 16384 MB for a two-rank module of 8-bit, 1024 MB devices. It needs
  // BusWidth, DeviceWidth, DensityCode and RankCount, so their decoders must have run.
  Size = (UINT32)Dimm->BusWidth * MbPerDevice[Dimm->DensityCode] / Dimm->DeviceWidth * Dimm->RankCount;
  // Sizes from 1 GB to 32 GB inclusive are accepted. With the LPDDR3 density flag set, only
  // density code 5 passes.
  if ((Size < 1024) || (Size > 32768) || (Context->Outputs.Lpddr3DensityFlag && (Dimm->DensityCode != 5))) {
    return FALSE;
  }
  Dimm->SizeMb = Size;
  return TRUE;
}

BOOLEAN
DecodeSpdRowBits (
  MEMORY_INIT_CONTEXT  *Context,
  CONST UINT8          *Spd,
  DIMM_OUTPUT_RECORD   *Dimm
  )
{
  UINT8  Code = (Spd[5] >> 3) & 0x07;

  // Code 4, for example, gives 4096 << 4 = 65536 rows; codes 6 and 7 are refused.
  Dimm->RowCount = (Code < 6) ? (4096u << Code) : 0;
  return (BOOLEAN)(Code < 6);
}

BOOLEAN
DecodeSpdColumnBits (
  MEMORY_INIT_CONTEXT  *Context,
  CONST UINT8          *Spd,
  DIMM_OUTPUT_RECORD   *Dimm
  )
{
  UINT8   Code     = Spd[5] & 0x07;
  UINT32  Family   = Context->Inputs.CpuFamily;
  BOOLEAN Wide     = (BOOLEAN)((Family == 0x406E0) || (Family == 0x806E0));

  Dimm->ColumnCount = 0;
  // Code 1 gives 1024 columns and 2 gives 2048. Code 3, 4096 columns, is accepted only on the two
  // processor families tested above, and code 0, 512 columns, on none.
  if ((Code == 0) || (Code > 3) || ((Code == 3) && !Wide)) {
    return FALSE;
  }
  Dimm->ColumnCount = (UINT16)(512 << Code);
  return TRUE;
}

BOOLEAN
DecodeSpdEcc (
  MEMORY_INIT_CONTEXT  *Context,
  CONST UINT8          *Spd,
  DIMM_OUTPUT_RECORD   *Dimm
  )
{
  // Extension code 1 marks the extra ECC byte. A module without it is still valid; it just keeps
  // ECC off for the whole controller in ProcessSpdStep.
  Dimm->EccSupported = (UINT8)(((((IsDdr3Layout (Spd) ? Spd[8] : Spd[13]) >> 3) & 0x03) == 1) ? 1 : 0);
  return TRUE;
}

BOOLEAN
DecodeSpdAddressMirror (
  MEMORY_INIT_CONTEXT  *Context,
  CONST UINT8          *Spd,
  DIMM_OUTPUT_RECORD   *Dimm
  )
{
  if (IsDdr3Layout (Spd)) {
    Dimm->AddressMirrored = Spd[63] & 1;
  } else {
    Dimm->AddressMirrored = (Spd[2] == SPD_TYPE_DDR4) ? (Spd[131] & 1) : 0;
  }
  return TRUE;
}

BOOLEAN
DecodeSpdThermalRefresh (
  MEMORY_INIT_CONTEXT  *Context,
  CONST UINT8          *Spd,
  DIMM_OUTPUT_RECORD   *Dimm
  )
{
  UINT32  Flags = Context->Inputs.Config.Flags;
  UINT8   Byte;

  if (IsDdr3Layout (Spd)) {
    Byte                             = Spd[31];
    Dimm->PartialArraySelfRefresh    = (Byte >> 7) & 1;
    Dimm->ThermalSensor              = (Byte >> 3) & 1;
    // Auto self-refresh needs both the module's support bit and BIT27 of the configuration flags.
    Dimm->AutoSelfRefresh            = (UINT8)(((Byte >> 2) & 1) && (Flags & BIT27));
    Dimm->ExtendedTemperatureRefresh = (Byte >> 1) & 1;
    Dimm->ExtendedTemperature        = Byte & 1;
  } else {
    Dimm->PartialArraySelfRefresh    = 0;
    Dimm->ThermalSensor              = (Spd[2] == SPD_TYPE_LPDDR3) ? ((Spd[14] >> 7) & 1) : 0;
    Dimm->AutoSelfRefresh            = 0;
    Dimm->ExtendedTemperatureRefresh = 0;
    Dimm->ExtendedTemperature        = 0;
  }
  // Must come after the fields it reads. With Spd[31] = 0x05 and BIT28 set, BIT27 set gives auto
  // self-refresh and no double refresh, while BIT27 clear gives double refresh. Outside the DDR3
  // layout ExtendedTemperature is 0, so the result is 0.
  Dimm->DoubleRefresh = (UINT8)(!Dimm->AutoSelfRefresh && Dimm->ExtendedTemperature && (Flags & BIT28));
  return TRUE;
}

BOOLEAN
DecodeSpdMaxActivateCount (
  MEMORY_INIT_CONTEXT  *Context,
  CONST UINT8          *Spd,
  DIMM_OUTPUT_RECORD   *Dimm
  )
{
  // The SPD code falls as the allowed activate count rises, so codes 1 to 6 are turned round to 7
  // to 2. A larger stored code then means a more tolerant DIMM, and ProcessSpdStep can take the
  // minimum to find the strictest one. Codes 0 and 8 are kept as they are, the bottom and top of
  // the scale.
  UINT8  Code = (IsDdr3Layout (Spd) ? Spd[41] : Spd[7]) & 0x0F;

  if ((Code == 0) || (Code == 8)) {
    Dimm->MaxActivateCode = Code;
  } else if (Code <= 6) {
    Dimm->MaxActivateCode = (UINT8)(8 - Code);   // 700 K down to 200 K activates
  } else {
    Dimm->MaxActivateCode = 0;
    return FALSE;
  }
  return TRUE;
}

BOOLEAN
DecodeSpdRawCard (
  MEMORY_INIT_CONTEXT  *Context,
  CONST UINT8          *Spd,
  DIMM_OUTPUT_RECORD   *Dimm
  )
{
  UINT8  Byte = IsDdr3Layout (Spd) ? Spd[62] : Spd[130];

  // Bit 7 of the byte extends the five-bit card number and is moved down to bit 5: 0x81 gives 0x01
  // | 0x20 = 0x21.
  Dimm->RawCard         = (UINT8)((Byte & 0x1F) | ((Byte >> 2) & 0x20));
  Dimm->RawCardRevision = (Byte >> 5) & 0x03;
  return TRUE;
}

// ValidateSpd runs these in order and stops at the first FALSE. The order matters: the memory type
// sets DdrType, and the width, bus, rank and density decoders must precede DecodeSpdDimmSize,
// which combines their results.
CONST SPD_FIELD_DECODER  mSpdFieldDecoders[SPD_DECODER_COUNT] = {
  DecodeSpdMemoryType,
  DecodeSpdDeviceWidth,
  DecodeSpdBusWidth,
  DecodeSpdRanks,
  DecodeSpdDensity,
  DecodeSpdDimmSize,
  DecodeSpdRowBits,
  DecodeSpdColumnBits,
  DecodeSpdEcc,
  DecodeSpdAddressMirror,
  DecodeSpdThermalRefresh,
  DecodeSpdMaxActivateCount,
  DecodeSpdRawCard,
};

/**
  Checks one DIMM's memory and module type, decodes its fields and stamps its identity CRC.

  @retval 0                        decoded; Status 2, or 1 when the population setting disables the slot.
  @retval MEM_STATUS_UNSUPPORTED   module type 1.
  @retval MEM_STATUS_FATAL         another type, or a field the controller cannot use.
**/
MEMORY_INIT_STATUS
ValidateSpd (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Controller,
  IN UINT32               Channel,
  IN UINT32               Dimm
  )
{
  DIMM_INPUT_RECORD   *Input  = &Context->Inputs.ChannelInputs[Channel].Dimms[Dimm];
  DIMM_OUTPUT_RECORD  *Output = &Context->Outputs.Channels[Channel].Dimms[Dimm];
  CONST UINT8         *Spd    = Input->Spd;
  UINT32              Module  = Spd[3] & 0x0F;
  BOOLEAN             Known;
  UINT32              Index;

  // Set first, so a slot rejected for its memory or module type is left at 3, distinct from the 1
  // of a failed decoder.
  Output->Status = 3;
  Known = (BOOLEAN)((Spd[2] == SPD_TYPE_DDR3) || (Spd[2] == SPD_TYPE_DDR4) || (Spd[2] == SPD_TYPE_LPDDR3) ||
                    (Spd[2] == SPD_TYPE_LPDDR3_DDR3));
  if (!Known || !((Module == 2) || (Module == 3) || (Module == 8) || (Module == 9) ||
                  (((Module == 7) || (Module == 14)) && (Spd[2] == SPD_TYPE_LPDDR3)))) {
    // Module type 1 is reported as unsupported even when the memory type is unknown too.
    // ProcessSpdStep ends on that status, whereas a fatal one only skips the slot.
    return (Module == 1) ? MEM_STATUS_UNSUPPORTED : MEM_STATUS_FATAL;
  }
  for (Index = 0; Index < SPD_DECODER_COUNT; Index++) {
    if (!mSpdFieldDecoders[Index] (Context, Spd, Output)) {
      // Decoders after the failing one do not run, so their fields in the record are not
      // refreshed.
      Output->Status = 1;
      return MEM_STATUS_FATAL;
    }
  }
  Output->Status      = 2;
  Output->IdentityCrc = ModuleIdentityCrc (Context, Channel, Dimm);
  if (Input->Status == 1) {
    // A slot the population setting disables is saved with CRC 0, which is what the fast-boot
    // check compares a disabled slot with.
    Output->Status      = 1;
    Output->IdentityCrc = 0;
  }
  // A disabled slot also returns 0: it counts in DimmCount and takes part in the DDR type and XMP
  // comparison, but its Status of 1 keeps its ranks out of the mask.
  return 0;
}

/**
  The two DIMM-maker rules that later switch off temperature-controlled refresh; the first DIMM
  that matches one ends the search.
**/
STATIC VOID
ApplyDimmMakerRules (
  IN OUT MEMORY_INIT_CONTEXT  *Context,
  IN     CONST UINT8          *Spd
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs    = &Context->Outputs;
  // Maker codes are read low byte first, but the date is built high byte first, so that comparing
  // the numbers orders by Spd[323] and then by Spd[324].
  UINT16               DramMaker   = SpdRead16 (Spd, 350);
  UINT16               ModuleMaker = SpdRead16 (Spd, 320);
  UINT16               Date        = (UINT16)((Spd[323] << 8) | Spd[324]);

  // DdrType must already be settled, and a rule set by an earlier DIMM stops the search here.
  // ProcessSpdStep clears both flags before its first call.
  if ((Outputs->DdrType != MEM_DDR4) || Outputs->TcrDateRule || Outputs->TcrPartRule) {
    return;
  }
  // The date rule is tried first, so at most one flag gets set. Either the DRAM maker or the
  // module maker is enough. The second rule also wants density code 4, which is 512 MB per device,
  // and width code 1, 8-bit devices.
  if (((DramMaker == 0xAD80) || (ModuleMaker == 0xAD80)) && (Date < 0x1512)) {
    Outputs->TcrDateRule = 1;
  } else if (((DramMaker == 0x2C80) || (ModuleMaker == 0x2C80)) && ((Spd[4] & 0x0F) == 4) && ((Spd[12] & 0x07) == 1) &&
             (Spd[344] == 'A')) {
    Outputs->TcrPartRule = 1;
  }
}

/**
  Checks the LPDDR3 board byte maps of the populated channels.

  @retval 0                             not LPDDR3, or every map is whole.
  @retval MEM_STATUS_INVALID_PARAMETER  a map leaves out a byte or pairs bytes wrongly.
**/
UINT32
CheckBoardByteMap (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  CHANNEL_INPUT_RECORD  *Input;
  UINT32                Channel;
  UINT32                Index;
  UINT32                Seen;
  CONST UINT8           *M;

  if (Context->Outputs.DdrType != MEM_LPDDR3) {
    return 0;
  }
  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    // Relies on the channel Status that ProcessSpdStep sets, so the check has to follow the
    // population loop.
    if (Context->Outputs.Channels[Channel].Status != 2) {
      continue;
    }
    Input = &Context->Inputs.ChannelInputs[Channel];
    Seen  = 0;
    for (Index = 0; Index < 8; Index++) {
      // Entries of 8 or more are ignored. Eight entries can fill all eight bits only if each value
      // occurs once, so a repeated value leaves a gap: 0,1,2,3,4,5,6,6 gives 0x7F and fails.
      if (Input->DqsByteMap[Index] < 8) {
        Seen |= 1u << Input->DqsByteMap[Index];
      }
    }
    M = Input->DqByteMap;
    // Each of the two tested pairs must together cover all eight bits, and M[6] and M[3] must
    // repeat M[4] and M[5]. For example, M[0] = 0x0F with M[1] = 0xF0, M[4] = M[6] = 0x0F and M[3]
    // = M[5] = 0xF0 passes.
    if ((Seen != 0xFF) || ((M[0] | M[1]) != 0xFF) || ((M[4] | M[5]) != 0xFF) || (M[4] != M[6]) || (M[3] != M[5])) {
      return MEM_STATUS_INVALID_PARAMETER;
    }
  }
  return 0;
}

/**
  The SPD step: validates every slot, sets the frequency ceiling, runs the timing calculators
  and marks the channels that have usable ranks.

  @retval 0                              at least one channel populated.
  @retval MEM_STATUS_FATAL               no channel became populated.
  @retval MEM_STATUS_DDR_TYPE_MISMATCH   DIMMs of two DDR types.
  @retval MEM_STATUS_UNSUPPORTED         a module of type 1.
  @retval MEM_STATUS_INVALID_PARAMETER   a broken LPDDR3 byte map, or a non-DDR4 type with split command Vref.
**/
UINT32
ProcessSpdStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS    *Outputs = &Context->Outputs;
  CHANNEL_OUTPUT_RECORD  *Channel;
  DIMM_OUTPUT_RECORD     *Dimm;
  UINT32                 ChannelIndex;
  UINT32                 DimmIndex;
  UINT32                 Index;
  UINT32                 Status    = MEM_STATUS_FATAL;
  BOOLEAN                AnyValid  = FALSE;
  BOOLEAN                Populated = FALSE;

  Outputs->DdrType         = MEM_DDR_UNKNOWN;
  // The highest code, so the minimum taken over the DIMMs below can only lower it.
  Outputs->MaxActivateCode = 8;
  Outputs->DoubledRatio    = (Context->Inputs.Config.Flags & MEM_CONFIG_FLAG_DOUBLED_RATIO) ? 1 : 0;

  for (ChannelIndex = 0; ChannelIndex < MEM_CHANNELS; ChannelIndex++) {
    Channel            = &Outputs->Channels[ChannelIndex];
    Channel->DimmCount = 0;
    for (DimmIndex = 0; DimmIndex < MEM_SLOTS; DimmIndex++) {
      // Input statuses 0 and 1 are both decoded; a disabled slot (1) is still validated. Higher
      // values skip the slot and leave its output record untouched.
      if (Context->Inputs.ChannelInputs[ChannelIndex].Dimms[DimmIndex].Status > 1) {
        continue;
      }
      Status = ValidateSpd (Context, 0, ChannelIndex, DimmIndex);
      if (Status == MEM_STATUS_UNSUPPORTED) {
        return Status;
      }
      // A DIMM that cannot be used does not end the step; the remaining slots may still give a
      // populated channel.
      if (Status != 0) {
        continue;
      }
      Dimm = &Channel->Dimms[DimmIndex];
      Channel->DimmCount++;
      if (!AnyValid) {
        Outputs->XmpProfileMask = Dimm->XmpProfileMask;
        Outputs->DdrType        = Dimm->DdrType;
        AnyValid                = TRUE;
      } else {
        // The masks must be equal, not just overlap: 3 and 1 give 0, not the shared profile 1.
        // Once cleared, the common mask stays 0, since no later DIMM can set a bit again.
        if (Dimm->XmpProfileMask != Outputs->XmpProfileMask) {
          Outputs->XmpProfileMask = 0;
        }
        if (Dimm->DdrType != Outputs->DdrType) {
          return MEM_STATUS_DDR_TYPE_MISMATCH;
        }
      }
    }
  }

  GetMaxMemoryFrequency (Context);

  if (AnyValid) {
    Outputs->TcrDateRule = 0;
    Outputs->TcrPartRule = 0;
    // A calculator that returns FALSE ends the run with Index below the count. The population
    // block is then skipped and the step returns MEM_STATUS_FATAL.
    for (Index = 0; Index < SPD_CALCULATOR_COUNT; Index++) {
      if (!mSpdTimingCalculators[Index] (Context)) {
        break;
      }
    }
    if (Index == SPD_CALCULATOR_COUNT) {
      // Starts at 1 and is ANDed with each enabled DIMM, so a single one without ECC turns it off
      // for all.
      Outputs->EccEnabled = 1;
      for (ChannelIndex = 0; ChannelIndex < MEM_CHANNELS; ChannelIndex++) {
        Channel = &Outputs->Channels[ChannelIndex];
        for (DimmIndex = 0; DimmIndex < MEM_SLOTS; DimmIndex++) {
          Dimm = &Channel->Dimms[DimmIndex];
          // Slots with Status 1 still count for the maker rules, although they add no ranks, ECC
          // or activate limit.
          if ((Dimm->Status == 1) || (Dimm->Status == 2)) {
            ApplyDimmMakerRules (Context, Context->Inputs.ChannelInputs[ChannelIndex].Dimms[DimmIndex].Spd);
          }
          if (Dimm->Status == 2) {
            // Each slot owns two bits: one rank in slot 0 and two in slot 1 give 0x01 | 0x0C =
            // 0x0D. The mask is ORed in and PopulatedChannelCount below is incremented without
            // being reset here, so both must be zero on entry.
            Channel->RankPresentMask |= (UINT8)(((Dimm->RankCount == 2) ? 3 : 1) << (2 * DimmIndex));
            Outputs->EccEnabled      &= Dimm->EccSupported;
            Outputs->MaxActivateCode  = MIN (Outputs->MaxActivateCode, Dimm->MaxActivateCode);
          }
        }
        // Both tests matter: a channel whose DIMMs are all disabled has a DimmCount but no ranks,
        // and stays unpopulated.
        if ((Channel->DimmCount != 0) && (Channel->RankPresentMask != 0)) {
          Channel->Status = 2;
          Outputs->PopulatedChannelCount++;
          Populated = TRUE;
        }
      }
      if (Populated) {
        Outputs->ControllerStatus = 2;
        Status                    = 0;
      }
    }
  }
  // Without a populated channel there is no memory, whatever the last DIMM's status was.
  if (!Populated) {
    return MEM_STATUS_FATAL;
  }
  Status = CheckBoardByteMap (Context);
  if (Status != 0) {
    return Status;
  }
  if ((Outputs->DdrType != MEM_DDR4) && (Context->Inputs.Config.SplitCommandVref != 0)) {
    return MEM_STATUS_INVALID_PARAMETER;
  }
  return 0;
}
