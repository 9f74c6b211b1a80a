/** @file  The inputs of memory initialisation: the processor codes, the copy of the policy blocks
           into Inputs with the derived values, the per-channel population and the SPD images,
           the DRAM-retained test and the TXT memory-lock release with its TPM check. Owns no
           state: everything lands in the context. **/
#include "MemoryInitInternal.h"
#include "SiliconInitPeiInternal.h"

#include <HwAccess.h>
#include <Ppi/Stall.h>

// Ranges of SPD bytes, given as first and last byte. They are neither sorted nor disjoint: 3 to 41
// and 39 to 59 share bytes, so code that walks the table must tolerate a byte being covered twice.
// ReadSlot passes the size in bytes, not the entry count.
CONST SPD_READ_RANGE  mSpdRangesDdr3[12] = {
  { 0, 1, 0x1 }, { 2, 2, 0x9 }, { 3, 41, 0x1 }, { 60, 63, 0x1 }, { 117, 127, 0x9 }, { 128, 145, 0x1 },
  { 39, 59, 0x1 }, { 64, 125, 0x1 }, { 176, 179, 0x1 }, { 180, 184, 0x1 }, { 185, 215, 0x1 }, { 220, 250, 0x1 },
};

CONST SPD_READ_RANGE  mSpdRangesDdr4[13] = {
  { 0, 1, 0x1 }, { 2, 2, 0x9 }, { 3, 40, 0x1 }, { 117, 131, 0x1 }, { 320, 328, 0x9 }, { 329, 348, 0x1 },
  { 32, 119, 0x1 }, { 126, 255, 0x1 }, { 349, 383, 0x1 }, { 384, 387, 0x1 }, { 388, 389, 0x1 }, { 393, 431, 0x1 },
  { 440, 478, 0x1 },
};

// Differs from mSpdRangesDdr4 in three entries only: 3 to 32 instead of 3 to 40, 120 to 130
// instead of 117 to 131, and 31 to 121 instead of 32 to 119. A change to one of the shared ranges
// belongs in both tables.
CONST SPD_READ_RANGE  mSpdRangesDdr4Alt[13] = {
  { 0, 1, 0x1 }, { 2, 2, 0x9 }, { 3, 32, 0x1 }, { 120, 130, 0x1 }, { 320, 328, 0x9 }, { 329, 348, 0x1 },
  { 31, 121, 0x1 }, { 126, 255, 0x1 }, { 349, 383, 0x1 }, { 384, 387, 0x1 }, { 388, 389, 0x1 }, { 393, 431, 0x1 },
  { 440, 478, 0x1 },
};

#define TPM_ACCESS_ADDRESS  0xFED40000
// CheckTpmEstablishment stalls 1 ms after each read without a valid status, so this count bounds
// the wait at roughly 750 ms. Without the Stall PPI the reads run back to back and the limit is
// reached much sooner.
#define TPM_POLL_READS      750
#define MSR_TXT_LOCK        0x2E6
#define MSR_TXT_STATUS      0x2E7

/** Waits Milliseconds through the PEI Stall PPI; without the PPI there is no delay. **/
VOID
MemoryStallMs (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Milliseconds
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices = Context->Inputs.PeiServices;
  EFI_PEI_STALL_PPI       *Stall        = NULL;

  // The PPI is looked up on each call, so nothing is cached and a Stall PPI installed later is
  // picked up by the next call.
  if ((PeiServices == NULL) ||
      EFI_ERROR ((*PeiServices)->LocatePpi (PeiServices, &gEfiPeiStallPpiGuid, 0, NULL, (VOID **)&Stall))) {
    return;
  }
  // Stall takes microseconds. The product is 32 bits wide, so Milliseconds must stay at or below
  // 4294967 or the delay wraps to a shorter one.
  Stall->Stall (PeiServices, Stall, Milliseconds * 1000);
}

/**
  Sets Generation, SteppingCode and CpuFamily from the processor's family/model and stepping.

  @retval 0  a known family.
  @retval 1  any other processor: CpuFamily 0, Generation 2.
**/
UINT32
SetCpuCodes (
  IN OUT MEMORY_INIT_CONTEXT  *Context,
  IN     UINT32               FamilyModel,
  IN     UINT8                Stepping
  )
{
  MEMORY_INIT_INPUTS  *Inputs = &Context->Inputs;
  UINT32              S       = Stepping;

  // Set before the switch so that an unknown processor keeps 2; each known family overwrites it
  // with 0 or 1. The default case leaves SteppingCode as it was.
  Inputs->Generation = 2;
  // The case values have a zero low nibble, so the caller must strip the stepping from the CPUID
  // signature and pass it separately. Signature 0x906EA, for example, arrives as 0x906E0 with
  // stepping 10 and yields Generation 1, SteppingCode 10.
  switch (FamilyModel) {
    case 0x406E0:
      Inputs->Generation   = (S < 4) ? 0 : 1;
      // Steppings without a code of their own fold into a neighbour: 0 and 3 both give 3, and
      // everything from 4 up except 8 gives 12.
      Inputs->SteppingCode = (S == 1) ? 1 : (S == 2) ? 2 : (S < 4) ? 3 : (S == 8) ? 8 : 12;
      break;
    case 0x506E0:
      Inputs->Generation   = (S <= 3) ? 0 : 1;
      Inputs->SteppingCode = (S <= 3) ? S : (S == 8) ? 8 : 13;
      break;
    case 0x806E0:
      Inputs->Generation   = 1;
      Inputs->SteppingCode = ((S >= 9) && (S <= 11)) ? S : 12;
      break;
    case 0x906E0:
      Inputs->Generation   = 1;
      Inputs->SteppingCode = ((S >= 9) && (S <= 12)) ? S : 13;
      break;
    default:
      Inputs->CpuFamily = 0;
      return 1;
  }
  Inputs->CpuFamily = FamilyModel;
  return 0;
}

STATIC BOOLEAN
IsMobileFamily (
  IN UINT32  Family
  )
{
  // CpuFamily is 0 for an unknown processor, which therefore counts as not mobile.
  return (BOOLEAN)((Family == 0x406E0) || (Family == 0x806E0));
}

/** 1 when PCI 0:31:2 register 0xA0 has both bit 21 and bit 23 set (DRAM kept its content). **/
UINT32
IsDramContentRetained (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT32  Value = PciConfigRead32 (Context, 0, 31, 2, 0xA0);

  // Comparing with the whole mask requires both bits: 0x00A00000 gives 1, while 0x00200000 or
  // 0x00800000 alone gives 0.
  return ((Value & (BIT21 | BIT23)) == (BIT21 | BIT23)) ? 1 : 0;
}

/** 1 when the TPM reports its establishment flag set; 0 without a TPM or when it never answers. **/
UINT32
CheckTpmEstablishment (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT32  Read;
  UINT8   Access;

  for (Read = 0; Read < TPM_POLL_READS; Read++) {
    Access = Context->Inputs.CallTable->ReadMmio8 (TPM_ACCESS_ADDRESS);
    // All ones is what a read returns when no device decodes the address, so the loop ends at once
    // instead of using up the whole poll time.
    if (Access == 0xFF) {
      return 0;
    }
    // Bit 7 says the other bits of the access register are valid; until it is set, bit 0 means
    // nothing and the loop keeps polling. The establishment flag in bit 0 is active low, so 0x80
    // returns 1 and 0x81 returns 0.
    if ((Access & BIT7) != 0) {
      return ((Access & BIT0) == 0) ? 1 : 0;
    }
    MemoryStallMs (Context, 1);
  }
  return 0;
}

/**
  Releases the TXT memory lock when the processor has SMX and GETSEC, the lock is in force and
  the TPM has no established secrets.

  @retval 1  the processor has no SMX.
  @retval 0  otherwise.
**/
UINT32
ClearTxtMemoryLock (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT32  Ecx = 0;

  AsmCpuid (1, NULL, NULL, &Ecx, NULL);
  // This test has to come before the GETSEC query, because GETSEC raises an invalid-opcode
  // exception on a processor without SMX.
  if ((Ecx & BIT6) == 0) {
    return 1;
  }
  if ((GetGetsecCapabilities () & BIT0) == 0) {
    return 0;
  }
  // Either bit is enough to go on; with both clear there is no lock to release, and neither the
  // TPM nor the lock register is touched.
  if ((Context->Inputs.CallTable->ReadMsr (MSR_TXT_STATUS) & (BIT1 | BIT2)) == 0) {
    return 0;
  }
  // A 0 here also covers an absent TPM and one that never reported a valid status, so the lock is
  // released in those cases too.
  if (CheckTpmEstablishment (Context) == 0) {
    Context->Inputs.CallTable->WriteMsr (MSR_TXT_LOCK, 0);
  }
  return 0;
}

/** Copies the custom timings (+30, eleven words, and +248, four words) into every DIMM input. **/
VOID
CopyCustomTimingOverrides (
  IN OUT MEMORY_INIT_INPUTS  *Inputs,
  IN     CONST VOID          *MemoryConfig
  )
{
  UINT32  Channel;
  UINT32  Dimm;
  UINT32  Word;
  UINT16  Value;

  // Only the exact value 1 turns the overrides on. With any other value the TimingOverrides fields
  // keep what they held before the call.
  if (ConfigBlockRead8 (MemoryConfig, 29) != 1) {
    return;
  }
  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    for (Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
      for (Word = 0; Word < 15; Word++) {
        // The fifteen words come from two separate places in the block: words 0 to 10 lie at
        // offsets 30 to 50, words 11 to 14 at 248 to 254. Each DIMM gets the same values, whether
        // or not its slot is enabled.
        Value = ConfigBlockRead16 (MemoryConfig, (Word < 11) ? (30 + 2 * Word) : (248 + 2 * (Word - 11)));
        CopyMem (&Inputs->ChannelInputs[Channel].Dimms[Dimm].TimingOverrides[Word], &Value, sizeof (Value));
      }
    }
  }
}

STATIC UINT32
HighestPowerOfTwoAtMost (
  IN UINT32  Value
  )
{
  // The code relies on HighestSetBit counting from one and returning 0 when no bit is set. For
  // 0x00C00000 it gives 24, and 1 shifted left by 23 is 0x00800000.
  UINT32  Bit = HighestSetBit (Value);

  if (Value == 0xFFFFFFFF) {
    return 0x80000000;
  }
  return (Bit == 0) ? 0 : (1u << (Bit - 1));
}

// The derived bytes of Inputs.Config (after the block copy).
STATIC VOID
DeriveConfig (
  IN OUT MEMORY_INIT_CONTEXT  *Context,
  IN     CONST VOID           *SaPlatform,
  IN     CONST VOID           *MemoryConfig
  )
{
  MEMORY_INIT_CONFIG_IMAGE  *Config = &Context->Inputs.Config;
  UINT32                    RefClock;

  Config->TrainingEnables &= ~BIT31;
  // Bit 13 is forced both ways, cleared on mobile processors and set on the others, so the value
  // in the policy block has no effect.
  Config->TrainingEnables  = Context->Inputs.MobileCpu ? (Config->TrainingEnables & ~BIT13) : (Config->TrainingEnables | BIT13);
  if (ConfigBlockRead8 (SaPlatform, SA_PLATFORM_AUX_BAR_OFFSET) != 0) {
    Config->Flags |= MEM_CONFIG_FLAG_AUX_BAR;
  } else {
    Config->Flags &= ~MEM_CONFIG_FLAG_AUX_BAR;
  }
  Config->TrainingOptions |= BIT2;
  RefClock                 = ConfigBlockRead32 (MemoryConfig, 72);
  // Clocks from 90 MHz up are cut down to whole megahertz, so 133333333 becomes 133000000.
  // Anything lower, including an unset 0, becomes 100 MHz.
  Config->RefClockHz       = (RefClock >= 90000000) ? (RefClock / 1000000 * 1000000) : 100000000;
  Config->AuxRegionsEnable = (ConfigBlockRead8 (MemoryConfig, 80) == 1) ? 1 : 0;
  Config->TwoPointMode     = Context->Inputs.MobileCpu ? ConfigBlockRead8 (MemoryConfig, 197) : 0;
  Config->MemoryMapOptions = (ConfigBlockRead8 (MemoryConfig, 258) != 0) ? 0x0809 : 0x0102;
}

// Bases, sizes and platform values of the inputs.
STATIC VOID
ReadPlatformValues (
  IN OUT MEMORY_INIT_CONTEXT       *Context,
  IN     CONST VOID                *SaPlatform,
  IN     CONST VOID                *Graphics,
  IN     CONST VOID                *PlatformConfig,
  IN     CONST CONFIG_BLOCK_TABLE  *Policy
  )
{
  MEMORY_INIT_INPUTS  *Inputs  = &Context->Inputs;
  VOID                *Security = NULL;
  UINT32              Code;
  UINT32              Dmi;

  Inputs->PciExpressBase = 0xF0000000;
  Inputs->HpetBase       = 0xFED00000;
  Inputs->MchBar         = ConfigBlockRead32 (SaPlatform, SA_PLATFORM_MCHBAR_OFFSET);
  Inputs->Bar48          = ConfigBlockRead32 (SaPlatform, SA_PLATFORM_BAR48_OFFSET);
  Inputs->Bar52          = ConfigBlockRead32 (SaPlatform, SA_PLATFORM_BAR52_OFFSET);
  Inputs->BoardType      = ConfigBlockRead8 (SaPlatform, SA_PLATFORM_BOARD_TYPE_OFFSET);
  Inputs->MmioSizeMb     = ConfigBlockRead16 (SaPlatform, SA_PLATFORM_MMIO_SIZE_OFFSET);
  // The sum is rounded down to a power of two before it is turned into megabytes. A size of
  // 0x800000 with 0x400000 reserved adds up to 0xC00000, which rounds to 0x800000 and gives 8.
  Inputs->TsegSizeMb     = HighestPowerOfTwoAtMost (ConfigBlockRead32 (SaPlatform, SA_PLATFORM_TSEG_SIZE_OFFSET) +
                                                    ConfigBlockRead32 (SaPlatform, SA_PLATFORM_TSEG_RESERVED_OFFSET)) >> 20;
  Inputs->TsegReservedMb = ConfigBlockRead32 (SaPlatform, SA_PLATFORM_TSEG_RESERVED_OFFSET) >> 20;
  Inputs->ExtraConfigWord = Inputs->Config.DataRateLimit;
  Code = (ConfigBlockRead32 (Graphics, 28) >> 5) & 0xFF;
  // Codes below 0xF0 count in steps of 32 MB, so 2 gives 64. From 0xF0 on the steps are 4 MB
  // starting at 4 MB: 0xF0 gives 960 - 956 = 4, and 0xFE gives 60.
  Inputs->GraphicsStolenMb = (Code < 0xF0) ? Code * 32 : Code * 4 - 956;
  // The byte is an exponent, so 3 gives 8 MB. The mask keeps the shift count below 32, beyond
  // which the shift would be undefined.
  Inputs->GttStolenMb      = 1u << (ConfigBlockRead8 (Graphics, 36) & 31);
  Inputs->PrmrrMb = 0;
  // The security block is optional; when the policy lacks it, PrmrrMb keeps the 0 set above.
  if (!EFI_ERROR (FindConfigBlock (Policy, &gCpuSecurityPreMemConfigGuid, &Security))) {
    Inputs->PrmrrMb = ConfigBlockRead32 (Security, 28) >> 20;
  }
  Inputs->IoVoltageMv = 950;
  if (Inputs->MobileCpu) {
    // The low twelve bits of the register are not part of the base address and are masked off. A
    // base of 0 means there is nothing to read, and the voltage stays at 950.
    Dmi = PciExpressRead32 (Context, 0, 0, 0, 0x68) & ~0xFFFu;
    if ((Dmi != 0) && ((Inputs->CallTable->ReadMmio32 (Dmi + 0xB38) & (BIT31 | BIT30)) == 0)) {
      Inputs->IoVoltageMv = 850;
    }
  }
  Inputs->Options = ConfigBlockRead8 (PlatformConfig, MEM_PLATFORM_OPTIONS_OFFSET) & BIT0;
  // The debug flag in the copied configuration takes precedence over the platform byte, so Config
  // must already be filled in here.
  Inputs->PlatformDebugLevel = ((Inputs->Config.Flags & MEM_CONFIG_FLAG_DEBUG_LEVEL_8) != 0) ? 8 :
                               ConfigBlockRead8 (PlatformConfig, MEM_PLATFORM_DEBUG_LEVEL_OFFSET);
  Inputs->CallTable->GetRtcTime (&Inputs->RtcTime[0], &Inputs->RtcTime[1], &Inputs->RtcTime[2], &Inputs->RtcTime[3],
                                 &Inputs->RtcTime[4], &Inputs->RtcTime[5]);
}

// A board table pointer of MEMORY_PLATFORM_CONFIG, or NULL.
STATIC CONST UINT8 *
BoardTable (
  IN CONST VOID  *PlatformConfig,
  IN UINT32      Offset
  )
{
  // The block stores the table address as 32 bits, so the tables must lie below 4 GB. A stored 0
  // becomes NULL, which callers test before copying.
  return (CONST UINT8 *)(UINTN)ConfigBlockRead32 (PlatformConfig, Offset);
}

STATIC VOID
ReadSlot (
  IN OUT MEMORY_INIT_CONTEXT  *Context,
  IN     CONST VOID           *SaPlatform,
  IN     CONST VOID           *PlatformConfig,
  IN     UINT32               Channel,
  IN     UINT32               Slot,
  IN     MEMORY_INIT_MODE     Mode
  )
{
  DIMM_INPUT_RECORD  *Dimm   = &Context->Inputs.ChannelInputs[Channel].Dimms[Slot];
  CONST UINT8        *Images = BoardTable (PlatformConfig, MEM_PLATFORM_SPD_IMAGES_OFFSET);
  UINT8              Address = ConfigBlockRead8 (SaPlatform, SA_PLATFORM_SPD_ADDRESS_OFFSET + 2 * Channel + Slot);

  Dimm->SmbusAddress = Address;
  Dimm->Tag[0]       = 'S';
  Dimm->Tag[1]       = 'P';
  Dimm->Tag[2]       = 'D';
  // Cleared first so that a slot which gets neither an image nor an SMBus read holds zeros rather
  // than bytes from an earlier pass.
  ZeroMem (Dimm->Spd, sizeof (Dimm->Spd));
  // Slot in the low bits, channel from bit 4, and bit 7 when the slot has an SMBus address.
  // Channel 1, slot 1 with an address gives 0x91, without one 0x11.
  Dimm->SlotId = (UINT8)(Slot | (Channel << 4) | ((Address != 0) ? BIT7 : 0));
  if (Dimm->Status > 1) {
    return;
  }
  // Address 0 marks a slot with no SPD device on the bus. Its data comes from the board's image
  // table, two images per channel, so channel 1 slot 0 uses image 2. This copy happens in every
  // mode.
  if (Address == 0) {
    if (Images != NULL) {
      CopyMem (Dimm->Spd, Images + (2 * Channel + Slot) * SPD_IMAGE_SIZE, SPD_IMAGE_SIZE);
    }
    return;
  }
  // The bus is read only for cold and fast. In warm and S3 mode the SPD buffer of an addressed
  // slot stays zero after this function.
  if ((Mode == MEM_MODE_COLD) || (Mode == MEM_MODE_FAST)) {
    Context->Inputs.CallTable->ReadSpd (Mode, Address, Dimm->Spd, mSpdRangesDdr3, sizeof (mSpdRangesDdr3), mSpdRangesDdr4,
                                        sizeof (mSpdRangesDdr4), mSpdRangesDdr4Alt, sizeof (mSpdRangesDdr4Alt));
  }
}

STATIC VOID
ReadChannels (
  IN OUT MEMORY_INIT_CONTEXT  *Context,
  IN     CONST VOID           *SaPlatform,
  IN     CONST VOID           *PlatformConfig,
  IN     MEMORY_INIT_MODE     Mode
  )
{
  CHANNEL_INPUT_RECORD  *Channel;
  CONST UINT8           *DqMap  = BoardTable (PlatformConfig, MEM_PLATFORM_DQ_MAP_OFFSET);
  CONST UINT8           *DqsMap = BoardTable (PlatformConfig, MEM_PLATFORM_DQS_MAP_OFFSET);
  UINT32                Index;
  UINT32                Slot;
  UINT8                 Code;

  // The loop below only increments this count, so it must start from zero on each call.
  Context->Inputs.CountedChannels = 0;
  for (Index = 0; Index < MEM_CHANNELS; Index++) {
    Channel = &Context->Inputs.ChannelInputs[Index];
    Code    = Context->Inputs.Config.ChannelPopulation[Index];
    // The code is a mask of disabled slots; 3 disables the channel.
    Channel->Status           = (Code == 3) ? 1 : 2;
    // Code 1 disables slot 0, code 2 disables slot 1, and 0 leaves both enabled. Values above 3
    // are treated like 0.
    Channel->EnabledSlotCount = (Code == 1 || Code == 2) ? 1 : (Code == 3) ? 0 : 2;
    Channel->Dimms[0].Status  = (Code == 1 || Code == 3) ? 1 : 0;
    Channel->Dimms[1].Status  = (Code == 2 || Code == 3) ? 1 : 0;
    if (Code != 3) {
      Context->Inputs.CountedChannels++;
    }
    if (DqMap != NULL) {
      // The board tables hold one record per channel, 12 bytes for DQ and 8 for DQS, so channel 1
      // starts at offsets 12 and 8. Without a table the map keeps its previous content.
      CopyMem (Channel->DqByteMap, DqMap + 12 * Index, sizeof (Channel->DqByteMap));
    }
    if (DqsMap != NULL) {
      CopyMem (Channel->DqsByteMap, DqsMap + 8 * Index, sizeof (Channel->DqsByteMap));
    }
    for (Slot = 0; Slot < MEM_SLOTS; Slot++) {
      ReadSlot (Context, SaPlatform, PlatformConfig, Index, Slot, Mode);
    }
  }
}

/**
  Fills the inputs from the four blocks, the processor and the SPDs for mode Requested.

  @retval the mode to use: Requested when it is warm, S3 or fast, else cold.
**/
MEMORY_INIT_MODE
ReadMemoryInputs (
  IN OUT MEMORY_INIT_CONTEXT       *Context,
  IN     CONST VOID                *SaPlatform,
  IN     CONST VOID                *Graphics,
  IN     VOID                      *MemoryConfig,
  IN     CONST VOID                *PlatformConfig,
  IN     CONST CONFIG_BLOCK_TABLE  *Policy,
  IN     EFI_BOOT_MODE             BootMode,
  IN     MEMORY_INIT_MODE          Requested
  )
{
  MEMORY_INIT_INPUTS  *Inputs = &Context->Inputs;
  VOID                *Overclocking = NULL;
  CONST UINT8         *Rcomp;

  // The raw copy has to come first, since the later steps patch fields in Config and would
  // otherwise be overwritten. CallTable must already be set by the caller.
  Inputs->CallTable->CopyMemory (&Inputs->Config, MemoryConfig, MEMORY_INIT_CONFIG_SIZE);
  Inputs->ConfigBlock     = MemoryConfig;
  Inputs->ConfigBlockSize = MEMORY_INIT_CONFIG_SIZE;
  Inputs->Options        &= ~BIT1;
  if (!EFI_ERROR (FindConfigBlock (Policy, &gOverclockingPreMemConfigGuid, &Overclocking)) &&
      ((ConfigBlockRead8 (Overclocking, 28) & BIT0) != 0)) {
    Inputs->Options |= BIT1;
  }
  // Relies on SetCpuCodes having stored CpuFamily beforehand. ReadPlatformValues and DeriveConfig
  // both branch on MobileCpu, so it must be settled before they run.
  Inputs->MobileCpu    = IsMobileFamily (Inputs->CpuFamily) ? 1 : 0;
  Inputs->NotMobileCpu = Inputs->MobileCpu ? 0 : 1;
  // A boot with default settings drops these four values in the copy only; the caller's policy
  // block stays unchanged.
  if (BootMode == BOOT_WITH_DEFAULT_SETTINGS) {
    Inputs->Config.TimingProfile   = 0;
    Inputs->Config.CustomOverrideA = 0;
    Inputs->Config.RefClockSetting = 0;
    Inputs->Config.CustomRatio     = 0;
  }
  ReadPlatformValues (Context, SaPlatform, Graphics, PlatformConfig, Policy);
  DeriveConfig (Context, SaPlatform, MemoryConfig);
  Rcomp = BoardTable (PlatformConfig, MEM_PLATFORM_RCOMP_OFFSET);
  if (Rcomp != NULL) {
    CopyMem (Inputs->CompResistors, Rcomp, sizeof (Inputs->CompResistors));
    // The targets follow the resistors directly in the board table, so changing the size of
    // CompResistors also moves the place the targets are read from.
    CopyMem (Inputs->CompTargets, Rcomp + sizeof (Inputs->CompResistors), sizeof (Inputs->CompTargets));
  }
  // Must precede ReadChannels: ReadSlot compares against the cold and fast values, and an
  // unrecognised mode passed through would leave the SPDs unread.
  if ((Requested != MEM_MODE_WARM) && (Requested != MEM_MODE_S3) && (Requested != MEM_MODE_FAST)) {
    Requested = MEM_MODE_COLD;
  }
  ReadChannels (Context, SaPlatform, PlatformConfig, Requested);
  CopyCustomTimingOverrides (Inputs, MemoryConfig);
  return Requested;
}
