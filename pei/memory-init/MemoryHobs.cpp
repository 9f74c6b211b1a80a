/** @file  The memory-info HOB and the log HOB's buffer and header. The memory code writes no log
           entries; the buffer is the platform functions'. Owns no state. **/
#include "MemoryInitInternal.h"

#include <GuidLib.h>

/**
  Formats a log buffer: data pointer and size, the data area, and the trailer.

  @retval 0  formatted.
  @retval 1  Buffer is NULL or Length is too small for the header and trailer.
**/
UINT32
InitMemoryInitLog (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                *Buffer,
  IN UINT32               Length
  )
{
  // Length 100 gives this layout: data pointer at 0, data size 76 at 4, data area from 12 to 87,
  // trailer from 88 to 99. The header and the trailer take 12 bytes each.
  UINT32  Value;

  // Exactly 24 is accepted and leaves an empty data area. Below that, the unsigned Length - 24
  // would wrap to a huge size.
  if ((Buffer == NULL) || (Length < 24)) {
    return 1;
  }
  // Bytes 8 to 11 and the trailer's middle word are not written again, so this clear is what sets
  // them to zero.
  ZeroMem (Buffer, Length);
  Value = (UINT32)(UINTN)(Buffer + 12);
  CopyMem (Buffer, &Value, 4);
  Value = Length - 24;
  CopyMem (Buffer + 4, &Value, 4);
  // The trailer's pointer is the address just past the buffer, not the start of the trailer.
  // CopyMem does the store because an odd Length leaves the trailer unaligned.
  Value = (UINT32)(UINTN)(Buffer + Length);
  CopyMem (Buffer + Length - 12, &Value, 4);
  Buffer[Length - 4] = BIT1;
  return 0;
}

/** Overwrites the first 40 data bytes of the log HOB with the summary and zeroes the rest. **/
VOID
FillMemoryInitLogHobHeader (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN VOID                 *LogHobData
  )
{
  // The summary is built in a zeroed local first, so any field or padding not assigned below
  // reaches the HOB as zero.
  MEMORY_INIT_LOG_HOB_HEADER  Header;
  CONST MEMORY_MAP_RECORD     *Map = &Context->Outputs.MemoryMap;

  ZeroMem (&Header, sizeof (Header));
  Header.Version        = 2;
  Header.Mode           = Context->Inputs.Mode;
  Header.TsegSizeMb     = Context->Inputs.TsegSizeMb;
  Header.TsegBase       = Map->TsegBase;
  Header.PrmrrMb        = Context->Inputs.PrmrrMb;
  Header.PrmrrBase      = Map->PrmrrBase;
  Header.GttBase        = Map->GttBase;
  Header.MmioSizeMb     = Context->Inputs.MmioSizeMb;
  Header.PciExpressBase = Context->Inputs.PciExpressBase;
  // The clear covers LogSize bytes, so it also wipes the pointers and trailer that
  // InitMemoryInitLog wrote; afterwards the area is no longer a formatted log buffer. LogHobData
  // must hold LogSize bytes, and LogSize must be at least the size of Header.
  ZeroMem (LogHobData, Context->Inputs.LogSize);
  CopyMem (LogHobData, &Header, sizeof (Header));
}

// Entry must arrive zeroed: a slot that fails the status and size test returns early with only its
// status, index and size written.
STATIC VOID
FillDimmEntry (
  IN  MEMORY_INIT_CONTEXT     *Context,
  IN  UINT32                  Channel,
  IN  UINT32                  Dimm,
  OUT MEMORY_INFO_DIMM_ENTRY  *Entry
  )
{
  CONST DIMM_OUTPUT_RECORD   *Record   = &Context->Outputs.Channels[Channel].Dimms[Dimm];
  CONST SAVED_DIMM_IDENTITY  *Identity = &Context->SaveData.Channels[Channel].Identity[Dimm];
  CONST UINT8                *Spd      = Context->Inputs.ChannelInputs[Channel].Dimms[Dimm].Spd;

  Entry->Status    = (UINT8)Record->Status;
  Entry->DimmIndex = (UINT8)Dimm;
  Entry->SizeMb    = Record->SizeMb;
  if ((Record->Status != 2) || (Record->SizeMb == 0)) {
    return;
  }
  // The first identity byte becomes the low byte: 0x12 followed by 0x34 gives 0x3412.
  Entry->MakerId = (UINT16)(Identity->ModuleIdentity[0] | (Identity->ModuleIdentity[1] << 8));
  // DDR4 modules keep the part number in SPD bytes 329 to 348, the older layout in bytes 128 to
  // 145. The shorter copy leaves the last two of the 20 bytes zero, and no terminator is added.
  if (Context->Outputs.DdrType == MEM_DDR4) {
    CopyMem (Entry->PartNumber, Spd + 329, 20);
  } else {
    CopyMem (Entry->PartNumber, Spd + 128, 18);
  }
  Entry->RankCount     = Record->RankCount;
  Entry->SpdMemoryType = Identity->SpdDramType;
  Entry->SpdModuleType = Identity->SpdModuleType;
  Entry->SpdBusWidth   = Identity->SpdBusWidth;
  CopyMem (Entry->ModuleIdentity, Identity->ModuleIdentity, sizeof (Entry->ModuleIdentity));
}

STATIC VOID
FillMemoryInfo (
  IN  MEMORY_INIT_CONTEXT  *Context,
  OUT MEMORY_INFO_HOB      *Info
  )
{
  // Outputs is filled by this run and cleared before a rerun. SaveData may instead hold values
  // loaded from an earlier boot's image.
  CONST MEMORY_INIT_OUTPUTS    *Outputs = &Context->Outputs;
  CONST MEMORY_INIT_SAVE_DATA  *Save    = &Context->SaveData;
  MEMORY_INFO_CHANNEL_ENTRY    *Entry;
  UINT32                       Channel;
  UINT32                       Dimm;

  ZeroMem (Info, sizeof (*Info));
  Info->Revision            = 1;
  Info->DdrType             = (UINT8)Outputs->DdrType;
  Info->MaxDataRate         = (UINT16)Outputs->MaxDataRate;
  Info->DataRate            = (UINT16)Outputs->DataRate;
  Info->ErrorCorrectionType = Outputs->EccEnabled ? 5 : 3;
  CopyMem (Info->MemoryCodeVersion, Outputs->MemoryCodeVersion, 4);
  Info->EccEnabled          = Outputs->EccEnabled;
  Info->TimingProfile       = Context->Inputs.Config.TimingProfile;
  Info->TotalMb             = Outputs->MemoryMap.ChannelTotalMb;
  CopyMem (Info->XmpClockPeriod, Outputs->XmpClockPeriod, sizeof (Info->XmpClockPeriod));
  Info->XmpProfileMask      = Save->XmpProfileMask;
  Info->Ratio               = Save->Ratio;
  Info->RefClockSelect      = (UINT8)Save->RefClockSelect;
  CopyMem (Info->SupplyVoltage, Outputs->SupplyVoltage, sizeof (Info->SupplyVoltage));
  Info->ControllerStatus    = (UINT8)Save->ControllerStatus;
  Info->ControllerField16   = Outputs->ControllerField16;
  Info->ControllerField8    = Outputs->ControllerField8;
  Info->PopulatedChannelCount = Save->PopulatedChannelCount;
  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    Entry               = &Info->Channels[Channel];
    Entry->Status       = (UINT8)Outputs->Channels[Channel].Status;
    Entry->ChannelIndex = (UINT8)Channel;
    Entry->DimmCount    = (UINT8)Outputs->Channels[Channel].DimmCount;
    // The destination sets the length here and in the similar copies, so the source array must be
    // at least as large.
    CopyMem (Entry->Profiles, Save->Channels[Channel].Profiles, sizeof (Entry->Profiles));
    for (Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
      FillDimmEntry (Context, Channel, Dimm, &Entry->Dimms[Dimm]);
      // The test repeats FillDimmEntry's, because only then is SpdBusWidth filled. Bits 0 to 2
      // select the width, so 0x0B is masked to 3 and gives 8 << 3 = 64. The last DIMM that passes
      // decides, and with none DataWidth stays 0.
      if ((Entry->Dimms[Dimm].Status == 2) && (Entry->Dimms[Dimm].SizeMb != 0)) {
        Info->DataWidth = (UINT16)(8u << (Entry->Dimms[Dimm].SpdBusWidth & 7));
      }
    }
    CopyMem (Entry->Turnarounds, Outputs->Channels[Channel].TurnaroundValues, sizeof (Entry->Turnarounds));
  }
}

/** Publishes MEMORY_INFO_HOB; without HOB space there is none. **/
VOID
BuildMemoryInfoHob (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices = Context->Inputs.PeiServices;
  EFI_HOB_GUID_TYPE       *Hob;

  // A HOB's length field has 16 bits, so header and record together must stay below 64 KB.
  if (EFI_ERROR ((*PeiServices)->CreateHob (PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                            (UINT16)(sizeof (EFI_HOB_GUID_TYPE) + sizeof (MEMORY_INFO_HOB)), (VOID **)&Hob))) {
    return;
  }
  CopyGuid (&Hob->Name, &gMemoryInfoHobGuid);
  // The record starts directly behind the GUID header. FillMemoryInfo clears it first, so the HOB
  // memory's earlier content does not matter.
  FillMemoryInfo (Context, (MEMORY_INFO_HOB *)(Hob + 1));
}
