/** @file  The early PCH programming of the module entry, before any policy exists: the sideband
           BAR, the root-port function numbers, the SATA indexed-register probe, DMI and P2SB
           defaults, the RTC after a power failure, the PWRM defaults, the POST-code decode and the
           PSF disable of fused-off and unused devices. Owns no state. **/
#include "SiliconInitPeiInternal.h"
#include "PchLib.h"
#include "PchPreMem.h"
#include <DebugLog.h>

#define POST_PCH_EARLY_START       0x0B00
#define POST_PCH_EARLY_REGISTERS   0x0B02
#define POST_PCH_EARLY_END         0x0B7F

#define P2SB_REG_SBREG_BAR         0x10
#define P2SB_REG_COMMAND           0x04
// Compared with the BAR after its low four flag bits are masked off: any address under 16 MB, 0
// included, counts as not yet assigned.
#define P2SB_BAR_UNPROGRAMMED      0x01000000U
#define PCI_COMMAND_MEMORY_SPACE   BIT1

// P2SB defaults: 0x80-0x93 cleared, then 0x94, 0x98, 0x9C and the byte at 0xF4.
#define P2SB_REG_CLEAR_FIRST       0x80
#define P2SB_REG_CLEAR_END         0x94
#define P2SB_REG_94                0x94
#define P2SB_REG_98                0x98
#define P2SB_REG_9C                0x9C
#define P2SB_REG_F4                0xF4

#define DMI_PCR_2236               0x2236
#define DMI_PCR_2748               0x2748

#define PMC_REG_GEN_PMCON_B        0xA4
#define PMC_RTC_POWER_FAILURE      BIT2
#define PMC_REG_ETR3               0xAC

#define RTC_INDEX_PORT             0x74
#define RTC_DATA_PORT              0x75
#define RTC_REGISTER_A             0x0A
#define RTC_REGISTER_B             0x0B

#define PWRM_REG_10                0x010
#define PWRM_REG_624               0x624
#define PWRM_FUSE_DISABLE          0x644

#define PSF_FUNCTION_DISABLE       BIT8
#define PSF_H_EARLY_REG            0x4020  // PSF3, 8-bit
#define PSF_LP_EARLY_REG           0x403C  // PSF1, 8-bit

// SATA (0:23:0) indexed registers.
#define SATA_DEVICE                23
#define SATA_REG(Register)         PCI_LIB_ADDRESS (0, SATA_DEVICE, 0, (Register))
#define SATA_REG_INDEX             0xFC0
#define SATA_REG_PROBE             0x300
#define SATA_REG_PROBE_ENABLE      0x304
#define SATA_PROBED_UNITS          3

// The serial functions on H that the sideband parks (device 25, functions 2 and 1).
#define PID_SERIAL_IO              0xCB
#define SERIAL_IO_REG_A0           0xA0
#define SERIAL_IO_REG_PMCSR        0x84
#define SERIAL_IO_A0_VALUE         0x00070000U
#define SERIAL_IO_PMCSR_D3         0x3

/** Function disable (bit 8) of a PSF register that the PSF library has no name for. **/
STATIC
VOID
PsfSetBit8 (
  IN UINT8   Pid,
  IN UINT16  Register
  )
{
  // The all-ones AND mask keeps the other bits, so this can only set the disable bit; nothing here
  // enables a function again.
  PchPcrAndThenOr32 (Pid, Register, 0xFFFFFFFF, PSF_FUNCTION_DISABLE);
}

STATIC
VOID
RtcWrite (
  IN UINT8  Register,
  IN UINT8  Value
  )
{
  // The data port acts on the register selected last, so no other access to this index port may
  // come between the two writes.
  IoWrite8 (RTC_INDEX_PORT, Register);
  IoWrite8 (RTC_DATA_PORT, Value);
}

STATIC
UINT8
RtcRead (
  IN UINT8  Register
  )
{
  IoWrite8 (RTC_INDEX_PORT, Register);
  return IoRead8 (RTC_DATA_PORT);
}

/**
  After an RTC power failure the divider chain is reset and restarted and the update-hold bit
  cleared again, so the RTC counts from a known state.
**/
STATIC
VOID
RestartRtcAfterPowerFailure (
  VOID
  )
{
  // With the failure bit clear the RTC is left untouched, because resetting its divider would
  // disturb a clock that is keeping time.
  if ((PciRead8 (PCH_PMC_REG (PMC_REG_GEN_PMCON_B)) & PMC_RTC_POWER_FAILURE) == 0) {
    return;
  }
  // Bits 6:4 of register A control the divider: 110 holds it in reset, while bit 7 and the rate in
  // bits 3:0 are kept. A value of 0x26 becomes 0x66 here.
  RtcWrite (RTC_REGISTER_A, (UINT8)((RtcRead (RTC_REGISTER_A) & 0xEF) | 0x60));
  // Bit 7 of register B holds off time updates until the divider is running again.
  RtcWrite (RTC_REGISTER_B, (UINT8)(RtcRead (RTC_REGISTER_B) | 0x80));
  // Divider bits 010 start normal counting from the 32.768 kHz crystal, so 0x66 goes back to 0x26.
  // Only then is the update hold released by the last write.
  RtcWrite (RTC_REGISTER_A, (UINT8)((RtcRead (RTC_REGISTER_A) & 0xAF) | 0x20));
  RtcWrite (RTC_REGISTER_B, (UINT8)(RtcRead (RTC_REGISTER_B) & 0x7F));
}

// For each unit, tries to set bit 0 of the probe register, reads back whether it stuck, and
// records the answer in bit 16 + Unit of the index register. The probe and its enable bit are then
// undone.
VOID
ProbeSataIndexedRegisters (
  VOID
  )
{
  UINT32  Found;

  // A vendor ID of all ones means no SATA function answers, so there is nothing to probe.
  if (PciRead16 (SATA_REG (0x00)) == 0xFFFF) {
    return;
  }
  for (UINT8 Unit = 0; Unit < SATA_PROBED_UNITS; Unit++) {
    // Written as a byte so that the results of earlier units, held from bit 16 up, survive the
    // change of unit.
    PciWrite8 (SATA_REG (SATA_REG_INDEX), Unit);
    PciWrite32 (SATA_REG (SATA_REG_PROBE_ENABLE), PciRead32 (SATA_REG (SATA_REG_PROBE_ENABLE)) | BIT31);
    PciWrite32 (SATA_REG (SATA_REG_PROBE), PciRead32 (SATA_REG (SATA_REG_PROBE)) | BIT0);
    Found = PciRead32 (SATA_REG (SATA_REG_PROBE)) & BIT0;
    // The old result bit is cleared before the new one goes in, and the selected unit number is
    // written back as read. For unit 2 with the bit found set, bit 18 (0x40000) ends up set.
    PciWrite32 (SATA_REG (SATA_REG_INDEX),
                (PciRead32 (SATA_REG (SATA_REG_INDEX)) & ~(BIT16 << Unit)) | (Found << (16 + Unit)));
    // Undone in the reverse order of setup, while the index still selects this unit.
    PciWrite32 (SATA_REG (SATA_REG_PROBE), PciRead32 (SATA_REG (SATA_REG_PROBE)) & ~BIT0);
    PciWrite32 (SATA_REG (SATA_REG_PROBE_ENABLE), PciRead32 (SATA_REG (SATA_REG_PROBE_ENABLE)) & ~BIT31);
  }
}

/** Parks one serial function of the H PCH through the sideband: its A0 register, then D3. **/
STATIC
VOID
ParkSerialFunction (
  IN UINT16  Fid
  )
{
  UINT32  Data;
  UINT8   Response;

  Data = SERIAL_IO_A0_VALUE;
  PchSbiExecute (PID_SERIAL_IO, SERIAL_IO_REG_A0, PCH_SBI_PCI_CFG_WRITE, Fid, &Data, &Response);
  // In the PCI power-management control register, 3 in bits 1:0 requests D3hot. It comes last of
  // the writes, after the A0 register has been set.
  Data = SERIAL_IO_PMCSR_D3;
  PchSbiExecute (PID_SERIAL_IO, SERIAL_IO_REG_PMCSR, PCH_SBI_PCI_CFG_WRITE, Fid, &Data, &Response);
  PchSbiExecute (PID_SERIAL_IO, SERIAL_IO_REG_PMCSR, PCH_SBI_PCI_CFG_READ, Fid, &Data, &Response);
}

// Pwrm must be a valid non-zero base, which InitPchEarly checks. Root ports go first, by
// controller fuses and then by lane split; the other devices follow, chosen by the PWRM fuse word,
// where a set bit means fused off.
VOID
DisableFusedOffDevices (
  IN UINT32  Pwrm
  )
{
  CONST PCH_PCIE_CONTROLLER_INFO  *Controller;
  UINT32                          Fuses;
  UINT32                          ControllerFuses;
  UINT8                           Index;
  UINT8                           Port;
  BOOLEAN                         Lp;

  Lp    = (BOOLEAN)(GetPchSeries () == PCH_SERIES_LP);
  Fuses = MmioRead32 (Pwrm + PWRM_FUSE_DISABLE);

  // Root ports fused off in their controller.
  for (Index = 0; Index < GetPchPcieControllerCount (); Index++) {
    Controller = GetPcieControllerInfo (Index);
    // A controller whose fuse register cannot be read is skipped alone; the remaining ones are
    // still handled.
    if ((Controller == NULL) || EFI_ERROR (PchPcrRead32 (Controller->Pid, 0, &ControllerFuses))) {
      continue;
    }
    for (Port = 0; Port < PCH_PORTS_PER_PCIE_CONTROLLER; Port++) {
      // Bits 19:16 stand for the controller's ports 3 to 0. With FirstPort 4, a fuse value of
      // 0x00040000 disables port 6.
      if ((ControllerFuses & (BIT16 << Port)) != 0) {
        PsfDisableRootPort ((UINT8)(Controller->FirstPort + Port));
      }
    }
  }
  // Ports a wider link of the controller swallows.
  for (Index = 0; Index < GetPchPcieControllerCount (); Index++) {
    Controller = GetPcieControllerInfo (Index);
    if (Controller == NULL) {
      continue;
    }
    // A wider link uses the lanes of the ports after it, so those ports can never train. Two x2
    // links keep ports 0 and 2, one x4 link keeps only port 0, and other configurations keep all
    // four.
    switch (GetPcieControllerLaneConfig (Index)) {
      case PCIE_LANES_X2_X1_X1:
        PsfDisableRootPort ((UINT8)(Controller->FirstPort + 1));
        break;
      case PCIE_LANES_TWO_X2:
        PsfDisableRootPort ((UINT8)(Controller->FirstPort + 1));
        PsfDisableRootPort ((UINT8)(Controller->FirstPort + 3));
        break;
      case PCIE_LANES_ONE_X4:
        PsfDisableRootPort ((UINT8)(Controller->FirstPort + 1));
        PsfDisableRootPort ((UINT8)(Controller->FirstPort + 2));
        PsfDisableRootPort ((UINT8)(Controller->FirstPort + 3));
        break;
      default:
        break;
    }
  }

  if ((Fuses & BIT19) != 0) {
    PsfSetBit8 (PID_PSF2, Lp ? 0x61C : 0x21C);
  }
  if ((Fuses & BIT15) != 0) {
    PsfDisableBaDevice ();
  }
  // Done on every series and whatever the fuses say.
  PchPcrAndThenOr32 (PID_PSF3, 0x238, 0xFFFFFFFF, BIT0);

  // One fuse removes the whole group, in the order 7, 6, 10, 9, 8, then 5 and 4 on LP only, then 3
  // down to 0.
  if ((Fuses & BIT6) != 0) {
    STATIC CONST UINT8  Before[] = { 7, 6, 10, 9, 8 };
    STATIC CONST UINT8  LpOnly[] = { 5, 4 };
    STATIC CONST UINT8  After[]  = { 3, 2, 1, 0 };
    for (Index = 0; Index < ARRAY_SIZE (Before); Index++) {
      PsfDisableDevice (Before[Index]);
    }
    for (Index = 0; Lp && (Index < ARRAY_SIZE (LpOnly)); Index++) {
      PsfDisableDevice (LpOnly[Index]);
    }
    for (Index = 0; Index < ARRAY_SIZE (After); Index++) {
      PsfDisableDevice (After[Index]);
    }
  }

  // Tested as H rather than as not LP, so an unrecognised series skips these writes.
  if (GetPchSeries () == PCH_SERIES_H) {
    // The function ID is device × 8 + function: 25 × 8 + 2 = 0xCA, and 0xC9 is function 1.
    ParkSerialFunction (0xCA);
    ParkSerialFunction (0xC9);
    MmioWrite32 (Pwrm + PWRM_REG_624, MmioRead32 (Pwrm + PWRM_REG_624) | BIT5 | BIT4);
  }
  if (Lp) {
    if ((Fuses & BIT4) != 0) {
      PsfDisableSecondaryDevice (2);
      PsfDisableSecondaryDevice (1);
      PsfDisableSecondaryDevice (0);
    }
    // Outside the fuse test, so LP parts lose this device in every case.
    PsfDisableSecondaryDevice (3);
    if ((Fuses & BIT2) != 0) {
      PsfSetBit8 (PID_PSF1, 0x31C);
    }
  }

  if ((Fuses & BIT1) != 0) {
    PsfSetBit8 (PID_PSF3, 0x81C);
  }
  if ((Fuses & BIT0) != 0) {
    // The register for this fuse is on a different PSF in each case, so both the port ID and the
    // offset change.
    if (Lp) {
      PsfSetBit8 (PID_PSF1, 0x21C);
    } else {
      PsfSetBit8 (PID_PSF3, 0x171C);
    }
  }
}

// Runs only with a non-zero Pwrm, since PWRM registers are written directly at that base.
// Root-port function numbers are set before DisableFusedOffDevices turns any port off.
VOID
InitPchEarlyRegisters (
  IN UINT32  Pwrm
  )
{
  UINT8  Offset;

  PsfSetRootPortFunctionNumbers ();
  ProbeSataIndexedRegisters ();
  EnableItssMasterMessage ();

  PchPcrAndThenOr8 (PID_DMI, DMI_PCR_2236, 0xFF, BIT1 | BIT0);
  PchPcrAndThenOr32 (PID_DMI, DMI_PCR_2748, ~(UINT32)BIT0, 0);

  // Five dwords, 0x80 to 0x90; the end offset is exclusive, so 0x94 is left for the write below.
  for (Offset = P2SB_REG_CLEAR_FIRST; Offset < P2SB_REG_CLEAR_END; Offset += 4) {
    PciWrite32 (PCH_P2SB_REG (Offset), 0);
  }
  PciWrite32 (PCH_P2SB_REG (P2SB_REG_94), 0xF000);
  PciWrite32 (PCH_P2SB_REG (P2SB_REG_98), 0x10);
  PciWrite32 (PCH_P2SB_REG (P2SB_REG_9C), 0);
  PciWrite8 (PCH_P2SB_REG (P2SB_REG_F4), (UINT8)(PciRead8 (PCH_P2SB_REG (P2SB_REG_F4)) | BIT0));

  RestartRtcAfterPowerFailure ();

  MmioWrite32 (Pwrm + PWRM_REG_10, 0x10);
  PciWrite32 (PCH_PMC_REG (PMC_REG_ETR3), PciRead32 (PCH_PMC_REG (PMC_REG_ETR3)) & ~(UINT32)BIT20);

  // The status is not checked, as a failure costs only the POST-code decode. When a free range is
  // used, the value written is 0x000C0081: mask 0x0C for 16 bytes, base 0x80 and the enable bit.
  LpcGenericIoRangeSet ();
  DisableFusedOffDevices (Pwrm);

  if (GetPchSeries () == PCH_SERIES_LP) {
    // The cast is needed because ~ widens to int; the mask is 0xDF, which clears bit 5 and keeps
    // the rest.
    PchPcrAndThenOr8 (PID_PSF1, PSF_LP_EARLY_REG, (UINT8)~BIT5, 0);
  } else if (GetPchSeries () == PCH_SERIES_H) {
    PchPcrAndThenOr8 (PID_PSF3, PSF_H_EARLY_REG, (UINT8)~BIT5, 0);
  }
}

// Gives the sideband window an address first, then looks up the PWRM base and runs the register
// programming only if there is one. The result is the status of that lookup, not of the individual
// register steps.
EFI_STATUS
InitPchEarly (
  VOID
  )
{
  UINT32      Bar;
  UINT32      Pwrm;
  EFI_STATUS  Status;

  PostCode (POST_PCH_EARLY_START);
  (VOID)IsPchSupported ();

  Bar = PciRead32 (PCH_P2SB_REG (P2SB_REG_SBREG_BAR)) & ~0xFU;
  // A BAR that already holds a usable address is kept, along with its command register. A raw
  // value of 0x00000004 masks to 0 and is replaced.
  if (Bar < P2SB_BAR_UNPROGRAMMED) {
    // The address goes in before memory decoding is enabled, so decoding is not switched on at the
    // old address.
    PciWrite32 (PCH_P2SB_REG (P2SB_REG_SBREG_BAR), PCH_SIDEBAND_WINDOW_BASE);
    PciWrite16 (PCH_P2SB_REG (P2SB_REG_COMMAND),
                (UINT16)(PciRead16 (PCH_P2SB_REG (P2SB_REG_COMMAND)) | PCI_COMMAND_MEMORY_SPACE));
  }

  // PchPwrmBaseGet leaves its output alone on failure, so the zero set here keeps the check and
  // the log below well defined.
  Pwrm   = 0;
  Status = PchPwrmBaseGet (&Pwrm);
  PostCode (POST_PCH_EARLY_REGISTERS);
  // Without a PWRM base its registers would be written at the bottom of memory.
  if (EFI_ERROR (Status) || (Pwrm == 0)) {
    LOG_ERROR ("PWRM base unknown (%r): early PCH registers not programmed\n", Status);
  } else {
    InitPchEarlyRegisters (Pwrm);
  }
  PostCode (POST_PCH_EARLY_END);
  return Status;
}
