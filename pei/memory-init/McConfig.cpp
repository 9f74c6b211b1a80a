/** @file  Controller set-up before the first JEDEC initialisation: the processor settings kept by
           the pcode mailbox, the output options, the population held against the capability
           registers, the clock-offset pair search and the test-address registers. **/
#include "ModeRegisters.h"
#include "MemoryTrainingInternal.h"

#include <DebugLog.h>
#include <HwAccess.h>

// Settles what the memory controller will work with, then loads some of its registers. The steps
// share one context: configuration comes in through Inputs, decisions are kept in Outputs, and
// register images sit in RegisterCache. InitOutputOptionsStep records the ECC request, which
// CheckCapabilitiesStep then confirms, forces or withdraws, so it has to run first.
// SelectRandomDramAddresses fills AddressRanges and its count from the memory map, and
// ProgramAddressRangeRegisters turns those entries into register values. The remaining functions
// handle processor settings, clock offsets, transmit equalisation, channel seeds and latency sums.
#define MEM_CONFIG_MAILBOX_FIELDS  212
#define MAILBOX_READ_SETTINGS      0x29
#define MAILBOX_WRITE_SETTINGS     0x2A

// The position in this table is the 3-bit code itself, so the order must not change. 250 has no
// negative twin, so the sum of two steps runs from -250 to 500.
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
  // The four settings are read as raw bytes at a fixed offset in Config, so a change to that
  // structure's layout before this point would silently pick up other fields.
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
    // Each field takes three bits, the first one lowest: fields 1, 2, 3, 4 give 1 + 16 + 192 +
    // 2048 = 0x8D1.
    Wanted |= (UINT32)(Fields[i] & 7) << (3 * i);
  }
  // This compare is what ends the cycle of resets: once the mailbox holds the wanted 12 bits, the
  // next boot returns here and carries on.
  if ((Value & 0xFFF) == Wanted) {
    return 0;
  }
  // The slot is optional: without it the settings cannot change, as when the write fails.
  if (Table->WriteMailbox == NULL) {
    return 0;
  }
  // The upper 20 bits go back as they were read, since only the low 12 belong to these settings.
  Table->WriteMailbox (1, MAILBOX_WRITE_SETTINGS, (Value & 0xFFFFF000) | Wanted, &Status);
  if (Status != 0) {
    return 0;
  }
  // Only the status of this second read counts. The value is not compared again, and a failure
  // here skips the reset and lets the boot go on.
  Table->ReadMailbox (1, MAILBOX_READ_SETTINGS, &Value, &Status);
  if (Status != 0) {
    return 0;
  }
  // Port 0xCF9 is the chipset's reset control: 2 selects the reset type, and 6 keeps that
  // selection while raising the bit that starts the reset. The loop after it holds the processor
  // until the reset arrives.
  Table->WriteIo8 (0xCF9, 2);
  Table->WriteIo8 (0xCF9, 6);
  for ( ; ; ) {
    CpuPause ();
  }
}

// Derives the output options from the configuration and two registers behind Bar52. DataRate must
// already be settled, because HighRateOption is decided from it here: a mobile processor at 2133
// or above gets it.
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
  // The upper half of the register gives the size only when the lower half is zero and the size is
  // at least 2; otherwise the configured size stands. The read 0x00040000 gives 4, while
  // 0x00010000 falls back to the configuration.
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
  // Status 2 marks a channel or DIMM in use throughout this step, and 1 is what the step writes to
  // take one out of use.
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
  // The stolen graphics sizes count only with bit 11 of 0xE4 clear and bit 4 of 0x54 set; in the
  // other cases both are zeroed so that the memory map reserves nothing for graphics.
  if (((A & BIT11) == 0) && (D & BIT4)) {
    Outputs->MemoryMap.GraphicsMb = Inputs->GraphicsStolenMb;
    Outputs->MemoryMap.GttMb      = Inputs->GttStolenMb;
  } else {
    Outputs->MemoryMap.GraphicsMb = 0;
    Outputs->MemoryMap.GttMb      = 0;
  }
  // Bits 20:19 index the limits, so a field of 2 gives 4096 MB and a field of 0 gives the largest,
  // 32768 MB.
  Outputs->ChannelSizeLimitMb = Limits[(A >> 19) & 3];
  OneDimm = ((Inputs->Config.Flags & BIT30) != 0) || ProcessorA || ((A & BIT14) != 0);
  if (A & BIT24) {
    Outputs->EccEnabled = 1;
    EccRequired         = TRUE;
  }
  // Bit 24 forces ECC whatever the configuration says. A mere request holds only while bit 25 is
  // clear.
  EccUsed = EccRequired || (Outputs->EccEnabled && ((A & BIT25) == 0));

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    CHANNEL_OUTPUT_RECORD  *Record = &Outputs->Channels[Channel];
    if (Record->Status != 2) {
      continue;
    }
    UINT32   Rate = Outputs->DataRate;
    BOOLEAN  Need = (A & BIT17) != 0;
    // The rate rules apply only to profile 0 with no configured command rate. Bit 17 of the
    // capability register asks for 2N regardless of profile or configuration.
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
          // Leaves in the middle of the work: the lane count, channel sizes and later population
          // rules have not been applied, so the caller must not use the outputs after this status.
          return MEM_STATUS_UNSUPPORTED;
        } else {
          Rec->ByteLanes      = 8;
          // When ECC is wanted but not required, a single DIMM without it turns it off for the
          // whole controller. That is why Outputs->ByteLanes is worked out only after the loop
          // over the channels.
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
    // Both outcomes are written to all channels so they share one command rate: with channel 0 at
    // 2 and channel 1 at 1, both end at 2.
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
      // On equal sizes the lower channel stays chosen, except under the one-DIMM rule, where fewer
      // DIMMs win. With 8192 MB on each, two DIMMs on channel 0 and one on channel 1, channel 1 is
      // taken, as it loses nothing when the rule is applied below.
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
        // The smaller DIMM is dropped and a tie keeps slot 0: 4096 MB in slot 0 and 8192 MB in
        // slot 1 drops slot 0.
        Record->Dimms[(Record->Dimms[1].SizeMb > Record->Dimms[0].SizeMb) ? 0 : 1].Status = 1;
      }
    }
  }
  if (Inputs->Config.TrainingOptions & BIT0) {
    // Assumed true, then cleared by the first DIMM in use without automatic self refresh. This
    // runs after the population rules so that DIMMs dropped there have no say.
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
  // A start of 1000 means that a Target at least that far from every sum, 1500 and up or -1250 and
  // down, returns code 0.
  UINT16  Best = 1000;
  UINT8   Code = 0;

  for (UINT8 i = 0; i < 8; i++) {
    for (UINT8 j = 0; j < 8; j++) {
      INT16   Diff = (INT16)(Target - mClockOffsetSteps[j] - mClockOffsetSteps[i]);
      UINT16  e    = (UINT16)((Diff < 0) ? -Diff : Diff);
      // Strictly less, so the first pair found wins a tie. For Target 100 the closest sum is 125 -
      // 31 = 94, first met at i = 3, j = 5, giving code 5 + 24 = 29; the mirrored pair at i = 5
      // does not replace it.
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
  // Both bounds are in MB and are widened before the shift, because 4096 << 20 already needs 33
  // bits. The low bound is inside the range and the high one outside.
  UINT64               Low      = (UINT64)Outputs->MemoryMap.RemapBase << 20;
  UINT64               High     = (UINT64)Outputs->MemoryMap.ChannelTotalMb << 20;

  for (UINT32 i = 0; i < Count; i++) {
    UINT64  Address = Outputs->AddressRanges[i];
    // Bit 63 is set in each entry written, and bit 62 tells whether the address lies in the
    // remapped range. Bit 62 is cleared explicitly in the other case, so nothing left in the
    // stored address can set it.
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

/**
  Row 9 (DDR4): ranks whose MR2 enables write CRC or the write-leveling extension start with the
  TX equalisation preset; then the default test patterns.
**/
UINT32
PreTrainingStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT32               Family   = Context->Inputs.CpuFamily;
  BOOLEAN              NoBit23  = (Family == 0x406E0) || (Family == 0x806E0);

  if (Outputs->DdrType == MEM_DDR4) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!IsChannelPresent (Outputs, Channel)) {
        continue;
      }
      CHANNEL_OUTPUT_RECORD   *Record = &Outputs->Channels[Channel];
      CHANNEL_REGISTER_CACHE  *Images = &Context->RegisterCache->Channels[Channel];
      for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
        if (((Record->RankPresentMask & (1u << Rank)) == 0) ||
            ((Record->Dimms[Rank / 2].RankModeRegisters[Rank & 1].Mr[2] & (BIT9 | BIT10)) == 0)) {
          continue;
        }
        for (UINT8 Byte = 0; Byte < MEM_BYTE_LANES; Byte++) {
          Record->TxEqualization[Rank][Byte] = 63;
          SetTxRankDelaysAndUpdate (Context, Channel, Rank, Byte, 2, 63);
          // The cached image is changed first and then written out, so cache and register stay
          // equal. The image is per byte and not per rank, so a second qualifying rank writes the
          // same value again.
          Images->DataControl2Image[Byte] = NoBit23 ? (Images->DataControl2Image[Byte] & ~BIT23)
                                                    : (Images->DataControl2Image[Byte] | BIT23);
          McWrite32 (Context, GetDataControl2Address (Channel, Byte), Images->DataControl2Image[Byte]);
        }
      }
    }
  }
  // Runs for every DDR type, not just DDR4.
  LoadDefaultDataPatterns (Context);
  return MEM_STATUS_SUCCESS;
}

/** Row 54 (cold boots): per-channel random seeds and the DIMM bits of 0x42C0. **/
UINT32
ProgramChannelSeedsStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS         *Outputs = &Context->Outputs;
  MEMORY_INIT_INPUTS          *Inputs  = &Context->Inputs;
  MEMORY_PLATFORM_CALL_TABLE  *Table   = Inputs->CallTable;
  CONST UINT8                 *Config  = (CONST UINT8 *)&Inputs->Config;
  UINT8                       Flag[MEM_CHANNELS];

  if ((Inputs->Config.TrainingOptions & BIT0) == 0) {
    return MEM_STATUS_SUCCESS;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    Flag[Channel] = 1;
    for (UINT8 Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
      // A result of 0 from GetDimmPresence means the DIMM is there. With the option at 1, a
      // channel holding a DIMM loses its flag and its 0x43FC register is left untouched below.
      if (IsChannelPresent (Outputs, Channel) && (GetDimmPresence (Context, Channel, Dimm) == 0) &&
          (Config[MEM_CONFIG_SELF_REFRESH_OPTION] == 1)) {
        Flag[Channel] = 0;
      }
    }
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    UINT32  Low  = 0;
    UINT32  High = 0;
    Table->GetRandomNumber32 (&Low);
    Table->GetRandomNumber32 (&High);
    McWrite64 (Context, 0x42B8 + 0x400 * Channel, ((UINT64)High << 32) | Low);
    // The option nibble lands in bits 9:6, and each DIMM present adds bit 1 or bit 3. Option 5
    // with both DIMMs of a type other than DDR3 gives 0x140 + 2 + 8 = 0x14A.
    UINT32  m = (UINT32)(Config[MEM_CONFIG_CHANNEL_SEED_OPTION] & 0xF) << 6;
    for (UINT8 Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
      if (GetDimmPresence (Context, Channel, Dimm) != 0) {
        continue;
      }
      m |= 1u << (1 + 2 * Dimm);
      if (Outputs->DdrType == MEM_DDR3) {
        CONST UINT8  *Spd  = Inputs->ChannelInputs[Channel].Dimms[Dimm].Spd;
        // SPD bytes 117 and 118 hold the module maker's identifier, low byte first, so 0x02
        // followed by 0xFE reads as 0xFE02.
        UINT16       Maker = (UINT16)(Spd[117] | (Spd[118] << 8));
        if (Maker == 0xFE02) {
          m |= (1u << (14 + Dimm)) | (1u << (23 + Dimm));
        } else if (Maker == 0xCE00) {
          m |= 1u << (14 + Dimm);
        }
      }
    }
    McWrite32 (Context, 0x4C28, McRead32 (Context, 0x4028) | BIT31);
    McWrite32 (Context, 0x42C0 + 0x400 * Channel, m);
    if (Flag[Channel]) {
      McWrite32 (Context, 0x43FC + 0x400 * Channel, McRead32 (Context, 0x43FC + 0x400 * Channel) | 0x100);
    }
  }
  return MEM_STATUS_SUCCESS;
}

/** With channel interleave split high: the per-rank latency sums of channel 0 for the graphics engine. **/
VOID
ProgramByteLatencySums (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  MEMORY_INIT_INPUTS   *Inputs  = &Context->Inputs;

  if ((Inputs->Config.Flags & BIT12) == 0) {
    return;
  }
  UINT32  rt  = McRead32 (Context, 0x4020);
  UINT32  w   = McRead32 (Context, 0x4278);
  UINT32  q   = McRead32 (Context, 0x401C);
  UINT32  e   = McRead32 (Context, 0x4030);
  UINT32  m   = Context->RegisterCache->Channels[0].Timing4070;
  // The remainder folds a field value of 3 back to 0; values 0 to 2 pass unchanged.
  INT32   g   = (INT32)(((q >> 2) & 3) % 3);
  INT32   w31 = (INT32)(w >> 31);
  UINT32  Cv  = (Outputs->ClockValue == 0) ? 1 : Outputs->ClockValue;
  // Rounds 2500 up to whole clocks: a ClockValue of 1071 gives 3. The substitute 1 above keeps a
  // zero ClockValue from dividing by zero.
  INT32   l   = (Outputs->DdrType == MEM_LPDDR3) ? (INT32)((2500 + Cv - 1) / Cv) : 0;
  INT32   h   = ((Outputs->DdrType == MEM_DDR3) && (g + (INT32)((m >> 21) & 0x1F) - w31 == 5)) ? 1 : 0;
  INT32   x   = (((e >> 24) & 3) == 2) ? (INT32)((e >> 26) & 7) : 1;
  UINT32  Sum = 0;

  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if ((Outputs->Channels[0].RankPresentMask & (1u << Rank)) == 0) {
      continue;
    }
    // With x = 3, g = 1, a 5-bit field of 4, w31, h and l at 0, a rank latency of 30, and 1 and 2
    // subtracted at the end: (12 - 1 - 4 - 4) * 2 + 30 - 1 - 2 + 4 = 37.
    INT32  Value = (x * 4 + w31 - h - l - g - (INT32)((m >> 16) & 0x1F) - 4) * 2 + (INT32)((rt >> (8 * Rank)) & 0x7F) -
                   (INT32)((w >> (2 * Rank)) & 3) - (INT32)(q >> 29) + 4;
    // The mask keeps a negative sum from spilling its sign bits into the bytes of higher ranks.
    // Ranks that are absent leave their byte at 0.
    Sum |= ((UINT32)Value & 0xFF) << (8 * Rank);
  }
  Inputs->CallTable->WriteMmio32 (Inputs->Bar52 + ((Context->RegisterCache->Pass == 1) ? 0xC94 : 0xC04), Sum);
}

// Draws for one random test address. A map or generator that puts every draw outside DRAM would
// otherwise spin here for good; on a sane map the chance of running out is far below one in 2^100.
#define TEST_ADDRESS_DRAWS  1000

/**
  The test addresses of the controller: the configured ones (cache-line aligned, below 2^39,
  without repeats and inside DRAM), or with a count above 4 that many less 4 drawn at random.
  An address not found inside DRAM within its draws ends the drawing: RandomAddressCount then
  counts the addresses found.
**/
VOID
SelectRandomDramAddresses (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS         *Outputs = &Context->Outputs;
  MEMORY_PLATFORM_CALL_TABLE  *Table   = Context->Inputs.CallTable;
  CONST UINT8                 *Config  = (CONST UINT8 *)&Context->Inputs.Config;
  UINT8                       n        = Config[MEM_CONFIG_TEST_ADDRESS_COUNT];
  UINT64                      Ranges[4];           // the outputs are packed: worked on here, then copied

  if (n == 0) {
    Outputs->RandomAddressCount = 0;
    return;
  }
  CopyMem (Ranges, Outputs->AddressRanges, sizeof (Ranges));
  if (n <= 4) {
    BOOLEAN  Keep[4];
    UINT8    Kept = 0;
    Table->CopyMemory (Ranges, Config + MEM_CONFIG_TEST_ADDRESSES, n * sizeof (UINT64));
    for (UINT8 i = 0; i < n; i++) {
      // Clears the low six bits and everything from bit 39 up, so 0x12345678 becomes 0x12345640.
      // It must come before the search for repeats, since two addresses in one cache line become
      // equal only here.
      Ranges[i] &= 0x7FFFFFFFC0ull;
    }
    for (UINT8 i = 0; i < n; i++) {
      Keep[i] = TRUE;
      for (UINT8 j = i + 1; j < n; j++) {
        // An entry is dropped when an equal one follows, so the last copy survives: A, B, A keeps
        // B, A. All flags are settled before the compaction, which overwrites entries.
        Keep[i] = Keep[i] && (Ranges[i] != Ranges[j]);
      }
    }
    for (UINT8 i = 0; i < n; i++) {
      if (Keep[i] && (IsAddressOutsideDram (Context, Ranges[i]) == 0)) {
        // Compacting in place works because Kept never passes i, so no entry is overwritten before
        // it is read.
        Ranges[Kept++] = Ranges[i];
      }
    }
    Outputs->RandomAddressCount = Kept;
  } else {
    // The count above 4 encodes how many to draw, held to the four entries there are: 6 draws two,
    // and 8 or more draws four.
    UINT8   Count = MIN ((UINT8)(n - 4), (UINT8)4);
    UINT64  Mask  = Table->LeftShift64 (Outputs->MemoryMap.Touud, 20) - 1;
    UINT8   Found = 0;
    BOOLEAN Inside = TRUE;
    // Inside starts TRUE only to enter the loop. After that it tells whether the last entry was
    // found, so one entry that uses up its draws stops the search instead of costing as many again
    // for each remaining entry.
    while (Inside && (Found < Count)) {
      UINT64  Candidate = 0;
      Inside = FALSE;
      for (UINT32 Draw = 0; !Inside && (Draw < TEST_ADDRESS_DRAWS); Draw++) {
        UINT32  High = 0;
        UINT32  Low  = 0;
        Table->GetRandomNumber32 (&High);
        Table->GetRandomNumber32 (&Low);
        // Masking both halves with the top of memory less one keeps a candidate from exceeding
        // that limit, and clearing the low six bits aligns it to a cache line. Holes below the
        // limit are left to IsAddressOutsideDram.
        High &= (UINT32)Table->RightShift64 (Mask, 32);
        Low  &= (UINT32)Mask & ~0x3Fu;
        Candidate = ((UINT64)High << 32) | Low;
        Inside    = (BOOLEAN)(IsAddressOutsideDram (Context, Candidate) == 0);
      }
      if (Inside) {
        Ranges[Found++] = Candidate;
      }
    }
    if (Found < Count) {
      LOG_WARN ("no random test address inside DRAM after %u draws: %u of %u kept\n", TEST_ADDRESS_DRAWS, Found, Count);
    }
    Outputs->RandomAddressCount = Found;
  }
  // All four entries are copied back, but only the first RandomAddressCount are valid; the rest
  // may hold earlier or rejected values.
  CopyMem (Outputs->AddressRanges, Ranges, sizeof (Ranges));
}
