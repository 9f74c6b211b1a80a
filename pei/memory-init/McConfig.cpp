/** @file  Controller set-up before the first JEDEC initialisation: the processor settings kept by
           the pcode mailbox, the output options, the population held against the capability
           registers, the clock-offset pair search and the test-address registers. **/
#include "ModeRegisters.h"

#include <HwAccess.h>

#define MEM_CONFIG_MAILBOX_FIELDS  212
#define MAILBOX_READ_SETTINGS      0x29
#define MAILBOX_WRITE_SETTINGS     0x2A

CONST INT16  mClockOffsetSteps[8] = { 0, -125, -62, -31, 250, 125, 62, 31 };

namespace {
UINT32
HostBridgeRead32 (IN MEMORY_INIT_CONTEXT *Context, IN UINT16 Register)
{
  return PciExpressRead32 (Context, 0, 0, 0, Register);
}
}  // namespace

/**
  Brings the four 3-bit processor settings into line with the configuration; a change takes a
  platform reset to apply, so the step does not return then.
**/
UINT32
CpuMailboxConfigStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_PLATFORM_CALL_TABLE  *Table  = Context->Inputs.CallTable;
  CONST UINT8                 *Fields = (CONST UINT8 *)&Context->Inputs.Config + MEM_CONFIG_MAILBOX_FIELDS;
  UINT32                      Value   = 0;
  UINT32                      Status  = 0;
  UINT32                      Wanted  = 0;

  if ((HostBridgeRead32 (Context, 0xE4) & BIT3) == 0) {
    return 0;
  }
  Table->ReadMailbox (1, MAILBOX_READ_SETTINGS, &Value, &Status);
  if (Status != 0) {
    return 0;
  }
  for (UINT32 i = 0; i < 4; i++) {
    Wanted |= (UINT32)(Fields[i] & 7) << (3 * i);
  }
  if ((Value & 0xFFF) == Wanted) {
    return 0;
  }
  // The slot is optional: without it the settings cannot change, as when the write fails.
  if (Table->WriteMailbox == NULL) {
    return 0;
  }
  Table->WriteMailbox (1, MAILBOX_WRITE_SETTINGS, (Value & 0xFFFFF000) | Wanted, &Status);
  if (Status != 0) {
    return 0;
  }
  Table->ReadMailbox (1, MAILBOX_READ_SETTINGS, &Value, &Status);
  if (Status != 0) {
    return 0;
  }
  Table->WriteIo8 (0xCF9, 2);
  Table->WriteIo8 (0xCF9, 6);
  for ( ; ; ) {
    CpuPause ();
  }
}

UINT32
InitOutputOptionsStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS         *Outputs = &Context->Outputs;
  MEMORY_INIT_INPUTS          *Inputs  = &Context->Inputs;
  MEMORY_PLATFORM_CALL_TABLE  *Table   = Inputs->CallTable;
  UINT32                      Word;

  Outputs->EccEnabled        = (Inputs->Config.Flags & BIT1) ? 1 : 0;
  Outputs->DramVoltageSet    = 0;
  Outputs->AuxRegionsEnabled = Inputs->Config.AuxRegionsEnable;
  Word = Table->ReadMmio32 (Inputs->Bar52 + 0x18);
  Outputs->AuxRegion1Units = (((Word & 0xFFFF) == 0) && ((Word >> 16) >= 2)) ? (UINT8)(Word >> 16) : Inputs->Config.AuxRegionUnits[1];
  Word = Table->ReadMmio32 (Inputs->Bar52 + 0x28);
  Outputs->AuxRegion2Units = (((Word & 0xFFFF) == 0) && ((Word >> 16) >= 2)) ? (UINT8)(Word >> 16) : Inputs->Config.AuxRegionUnits[0];
  Outputs->HighRateOption  = (Inputs->MobileCpu && (Outputs->DataRate >= 2133)) ? 1 : 0;
  return 0;
}

/**
  Holds the population against the capability registers and sizes the channels.

  @retval MEM_STATUS_DIMM_UNAVAILABLE  the processor does not allow the DDR type.
  @retval MEM_STATUS_UNSUPPORTED       ECC is required and a DIMM has none.
**/
UINT32
CheckCapabilitiesStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  MEMORY_INIT_INPUTS   *Inputs  = &Context->Inputs;
  UINT32               A        = HostBridgeRead32 (Context, 0xE4);
  UINT32               B        = HostBridgeRead32 (Context, 0xE8);
  UINT32               D        = HostBridgeRead32 (Context, 0x54);
  UINT8                p        = Inputs->Config.TimingProfile & (MEM_PROFILES - 1);
  BOOLEAN              Allowed;
  BOOLEAN              OneDimm;
  BOOLEAN              EccRequired = FALSE;
  BOOLEAN              EccUsed;
  BOOLEAN              TwoN        = FALSE;
  BOOLEAN              ProcessorA  = (Inputs->CpuFamily == 0x406E0) || (Inputs->CpuFamily == 0x806E0);
  static CONST UINT32  Limits[4]   = { 32768, 8192, 4096, 2048 };

  switch (Outputs->DdrType) {
    case MEM_DDR3: Allowed = (A & BIT0) != 0; break;
    case MEM_DDR4: Allowed = (B & BIT3) != 0; break;
    case MEM_LPDDR3: Allowed = (B & BIT2) != 0; break;
    default: Allowed = FALSE; break;
  }
  if (!Allowed) {
    return MEM_STATUS_DIMM_UNAVAILABLE;
  }
  if (((A & BIT11) == 0) && (D & BIT4)) {
    Outputs->MemoryMap.GraphicsMb = Inputs->GraphicsStolenMb;
    Outputs->MemoryMap.GttMb      = Inputs->GttStolenMb;
  } else {
    Outputs->MemoryMap.GraphicsMb = 0;
    Outputs->MemoryMap.GttMb      = 0;
  }
  Outputs->ChannelSizeLimitMb = Limits[(A >> 19) & 3];
  OneDimm = ((Inputs->Config.Flags & BIT30) != 0) || ProcessorA || ((A & BIT14) != 0);
  if (A & BIT24) {
    Outputs->EccEnabled = 1;
    EccRequired         = TRUE;
  }
  EccUsed = EccRequired || (Outputs->EccEnabled && ((A & BIT25) == 0));

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    CHANNEL_OUTPUT_RECORD  *Record = &Outputs->Channels[Channel];
    if (Record->Status != 2) {
      continue;
    }
    UINT32   Rate = Outputs->DataRate;
    BOOLEAN  Need = (A & BIT17) != 0;
    if ((p == 0) && (Inputs->Config.CommandRate == 0)) {
      if (Outputs->DdrType == MEM_DDR4) {
        Need = Need || (Rate > 2133) || ((Rate > 1332) && !ProcessorA);
      } else if (Outputs->DdrType == MEM_DDR3) {
        Need = Need || (Rate > 1867) || ((Rate > 1332) && (Record->DimmCount == 2));
      }
    }
    if (Need && (Record->Timing[p].CommandRate < 2)) {
      Record->Timing[p].CommandRate = 2;
    }
    for (UINT32 Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
      DIMM_OUTPUT_RECORD  *Rec = &Record->Dimms[Dimm];
      if (Rec->Status != 2) {
        continue;
      }
      Rec->Timing[p].CommandRate = Record->Timing[p].CommandRate;
      if (EccUsed) {
        if (Rec->EccSupported) {
          Rec->ByteLanes = 9;
        } else if (EccRequired) {
          Rec->Status = 1;
          return MEM_STATUS_UNSUPPORTED;
        } else {
          Rec->ByteLanes      = 8;
          Outputs->EccEnabled = 0;
        }
      } else {
        Rec->EccSupported   = 0;
        Rec->ByteLanes      = 8;
        Outputs->EccEnabled = 0;
      }
    }
    if (Record->Timing[p].CommandRate == 2) {
      TwoN = TRUE;
    }
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    Outputs->Channels[Channel].Timing[p].CommandRate = TwoN ? 2 : 1;
  }
  Outputs->ByteLanes = (Outputs->EccEnabled == 1) ? 9 : 8;

  INT32  Largest = -1;
  Outputs->MemoryMap.ChannelTotalMb = 0;
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    CHANNEL_OUTPUT_RECORD  *Record = &Outputs->Channels[Channel];
    if (Record->Status == 2) {
      Record->SizeMb = 0;
      for (UINT32 Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
        if (Record->Dimms[Dimm].Status == 2) {
          Record->SizeMb += Record->Dimms[Dimm].SizeMb;
        }
      }
      if ((Largest < 0) || (Record->SizeMb > Outputs->Channels[Largest].SizeMb) ||
          (OneDimm && (Record->SizeMb == Outputs->Channels[Largest].SizeMb) &&
           (Record->DimmCount < Outputs->Channels[Largest].DimmCount))) {
        Largest = Channel;
      }
    }
    Outputs->MemoryMap.ChannelTotalMb += Record->SizeMb;
  }
  if ((A & BIT12) && (Largest >= 0)) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      CHANNEL_OUTPUT_RECORD  *Record = &Outputs->Channels[Channel];
      if ((Channel == Largest) || (Record->Status != 2)) {
        continue;
      }
      Record->Status          = 1;
      Record->RankPresentMask = 0;
      for (UINT32 Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
        if (Record->Dimms[Dimm].Status == 2) {
          Record->Dimms[Dimm].SizeMb    = 0;
          Record->Dimms[Dimm].Status    = 1;
          Record->Dimms[Dimm].RankCount = 0;
        }
      }
    }
  }
  if (OneDimm) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      CHANNEL_OUTPUT_RECORD  *Record = &Outputs->Channels[Channel];
      if ((Record->Status == 2) && (Record->Dimms[0].Status == 2) && (Record->Dimms[1].Status == 2)) {
        Record->Dimms[(Record->Dimms[1].SizeMb > Record->Dimms[0].SizeMb) ? 0 : 1].Status = 1;
      }
    }
  }
  if (Inputs->Config.TrainingOptions & BIT0) {
    Outputs->AllDimmsSelfRefresh = 1;
    if (Outputs->ControllerStatus == 2) {
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        CHANNEL_OUTPUT_RECORD  *Record = &Outputs->Channels[Channel];
        for (UINT32 Dimm = 0; (Record->Status == 2) && (Dimm < MEM_SLOTS); Dimm++) {
          if ((Record->Dimms[Dimm].Status == 2) && !Record->Dimms[Dimm].AutoSelfRefresh) {
            Outputs->AllDimmsSelfRefresh = 0;
          }
        }
      }
    }
  }
  return 0;
}

/** The pair of clock-offset steps whose sum comes closest to Target (code j + 8 i). **/
UINT8
FindClockOffsetPair (
  IN INT16  Target
  )
{
  UINT16  Best = 1000;
  UINT8   Code = 0;

  for (UINT8 i = 0; i < 8; i++) {
    for (UINT8 j = 0; j < 8; j++) {
      INT16   Diff = (INT16)(Target - mClockOffsetSteps[j] - mClockOffsetSteps[i]);
      UINT16  e    = (UINT16)((Diff < 0) ? -Diff : Diff);
      if (e < Best) {
        Best = e;
        Code = (UINT8)(j + 8 * i);
      }
    }
  }
  return Code;
}

/**
  Writes the test-address registers. A fast boot restores the count from saved data, so it is
  held to the four entries the controller and AddressRanges have.

  @return the number of entries written.
**/
UINT32
ProgramAddressRangeRegisters (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT32               Count    = MIN ((UINT32)Outputs->RandomAddressCount, 4u);
  UINT64               Low      = (UINT64)Outputs->MemoryMap.RemapBase << 20;
  UINT64               High     = (UINT64)Outputs->MemoryMap.ChannelTotalMb << 20;

  for (UINT32 i = 0; i < Count; i++) {
    UINT64  Address = Outputs->AddressRanges[i];
    UINT64  Value   = Address | (1ull << 63);
    if (Outputs->MemoryMap.RemapEnabled && (Address >= Low) && (Address < High)) {
      Value |= 1ull << 62;
    } else {
      Value &= ~(1ull << 62);
    }
    McWrite64 (Context, 0x50B0 + 8 * i, Value);
  }
  return Count;
}
