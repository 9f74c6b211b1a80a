/** @file  The DMI link between the system agent and the PCH: virtual channels on both sides, the
           target speed, Gen3 presets, software equalisation and retraining. Every wait is bounded
           by the link budget: a stuck link is logged and the POST goes on. Owns no state. **/
#include "SystemAgentLib.h"
#include "PchLib.h"
#include <SiliconPolicy.h>
#include <DebugLog.h>

// PCIE_PRE_MEM_CONFIG fields.
#define PCIE_CFG_FLAGS            28
// The three byte arrays hold one entry per lane for four lanes: 40-43 root presets, 44-47 PCH
// presets, 48-51 hints. The two AFE bytes follow directly at 52.
#define PCIE_CFG_ROOT_PRESETS     40
#define PCIE_CFG_PCH_PRESETS      44
#define PCIE_CFG_PCH_HINTS        48
#define PCIE_CFG_DMI_AFE          52
#define PCIE_CFG_DMI_LINK_BIT     125

#define DMI_FLAG_VC1              BIT0
#define DMI_FLAG_VCM              BIT1
#define DMI_FLAG_PROGRAM_PRESETS  BIT9
// Flag bits 2-3. Zero means no limit, because SetDmiLinkSpeed applies the value only when it is
// non-zero and below the speed both ends support.
#define DMI_SPEED_LIMIT(Flags)    (((Flags) >> 2) & 3)
#define DMI_EQ_METHOD(Flags)      (((Flags) >> 4) & 3)
// Flag bits 6-8. SetDmiLinkSpeed rewrites this field through DMI_EQ_PHASE_MASK, so later readers
// of the same Flags see the adjusted phase, not the one in the policy.
#define DMI_EQ_PHASE(Flags)       (((Flags) >> 6) & 7)
#define DMI_EQ_PHASE_MASK         (7U << 6)

// DMIBAR registers.
#define DMI_VC0_CONTROL           0x14
#define DMI_VC0_STATUS            0x1A
#define DMI_VC1_CONTROL           0x20
#define DMI_VC1_STATUS            0x26
#define DMI_VCM_CONTROL           0x38
#define DMI_VCM_STATUS            0x3E
#define DMI_LINK_CAP_SHADOW       0x84
#define DMI_LINK_CONTROL          0x88
#define DMI_LINK_STATUS           0x8A
#define DMI_LINK_CONTROL2         0x98
#define DMI_LINK_STATUS2          0x9A
#define DMI_LINK_STATE            0x214
#define DMI_L1_CONTROL            0x22C
#define DMI_COEFFICIENT_ACCESS    0x384
#define DMI_NO_PEG_CONTROL        0xA78
#define DMI_SPEED_CONTROL         0xC28
#define DMI_LANE_CONTROL          0xD0C
#define DMI_EQ_START              0xD98
#define DMI_LANE_EQ_CONTROL       0xDA0
#define DMI_EQ_CONTROL            0xDD8

#define DMI_VC_PENDING            BIT1
#define DMI_LINK_RETRAIN          BIT5
#define DMI_LINK_TRAINING         BIT11
#define DMI_EQ_COMPLETE           BIT1
#define DMI_LANE_REVERSED         BIT20
// Compared with the four-bit field in bits 16-19 of DMI_LINK_STATE.
#define DMI_LINK_STATE_L0         7
#define DMI_FS_QUERY              0x02840000U

// PCH-side DMI registers.
#define PCH_DMI_VC0_CONTROL       0x2014
#define PCH_DMI_VC0_STATUS        0x201A
#define PCH_DMI_VC1_CONTROL       0x2020
#define PCH_DMI_VC1_STATUS        0x2026
#define PCH_DMI_VCM_CONTROL       0x2040
#define PCH_DMI_VCM_STATUS        0x2046
#define PCH_DMI_LINK_CAP          0x21A4
#define PCH_DMI_LINK_STATUS       0x21AA
#define PCH_DMI_LINK_CONTROL2     0x21B0
#define PCH_DMI_EQ_LANES_A        0x21BC
#define PCH_DMI_EQ_LANES_B        0x21C0
#define PCH_DMI_GEN_CONTROL       0x2338
#define PCH_DMI_GEN3_CONTROL      0x2450

// 100 polls of 1000 us make 100 ms. The timeout message prints this poll count as milliseconds,
// which holds only while the poll interval stays at 1 ms.
#define DMI_EQ_POLLS              100
#define DMI_EQ_POLL_US            1000

// One virtual channel: its ID and the control and status offsets on each side. Sa offsets are
// added to DMIBAR, Pch offsets go through the PID_DMI sideband port.
typedef struct {
  UINT8   VcId;
  UINT16  SaControl;
  UINT16  SaStatus;
  UINT16  PchControl;
  UINT16  PchStatus;
} DMI_VC;

// The index, not VcId, ties an entry to Enabled[] and Map[] in ConfigureDmiVirtualChannels, so the
// order VC0, VC1, VCm must stay. VCm has index 2 but ID 7.
STATIC CONST DMI_VC  mDmiVcs[3] = {
  { 0, DMI_VC0_CONTROL, DMI_VC0_STATUS, PCH_DMI_VC0_CONTROL, PCH_DMI_VC0_STATUS },
  { 1, DMI_VC1_CONTROL, DMI_VC1_STATUS, PCH_DMI_VC1_CONTROL, PCH_DMI_VC1_STATUS },
  { 7, DMI_VCM_CONTROL, DMI_VCM_STATUS, PCH_DMI_VCM_CONTROL, PCH_DMI_VCM_STATUS },
};

STATIC
UINT32
ReadPcieFlags (
  IN CONST UINT8  *PcieConfig
  )
{
  return ConfigBlockRead32 (PcieConfig, PCIE_CFG_FLAGS);
}

// The status is read once more after the last delay, so a bit that clears during that delay still
// counts as success.
STATIC
BOOLEAN
WaitPchDmiClear (
  IN UINT16        Offset,
  IN UINT16        Mask,
  IN CONST CHAR8   *Name
  )
{
  UINT32  Polls;
  UINT32  Value = 0;

  for (Polls = 0; ; Polls++) {
    PchPcrRead (PID_DMI, Offset, 2, &Value);
    if ((Value & Mask) == 0) {
      return TRUE;
    }
    if (Polls >= DMI_WAIT_BUDGET_US / DMI_WAIT_POLL_US) {
      break;
    }
    PchMicroSecondDelay (DMI_WAIT_POLL_US);
  }
  LOG_WARN ("%a: still 0x%04x after %u us, going on\n", Name, Value, DMI_WAIT_BUDGET_US);
  return FALSE;
}

// Programs the enabled channels on both sides and only then waits. A timeout on one channel does
// not stop the waits for the others; it only turns the final result into EFI_TIMEOUT.
EFI_STATUS
ConfigureDmiVirtualChannels (
  IN CONST UINT8  *PcieConfig
  )
{
  UINTN    Dmibar;
  UINT32   Flags;
  BOOLEAN  Enabled[3];
  UINT8    Map[3];
  UINTN    Vc;
  UINT32   Value;
  BOOLEAN  TimedOut;

  if (PcieConfig == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Dmibar = GetDmiBar ();
  Flags  = ReadPcieFlags (PcieConfig);
  if (!IsPegCapableCpu (GetSaCpuSignature ())) {
    MmioWrite8 (Dmibar + DMI_NO_PEG_CONTROL, (UINT8)(MmioRead8 (Dmibar + DMI_NO_PEG_CONTROL) | BIT1));
  }

  // Traffic classes TC0, TC1 and TC7 belong to VC0, VC1 and VCm; a disabled VC's class goes to VC0.
  Enabled[0] = TRUE;
  Enabled[1] = (BOOLEAN)((Flags & DMI_FLAG_VC1) != 0);
  Enabled[2] = (BOOLEAN)((Flags & DMI_FLAG_VCM) != 0);
  // With VC1 enabled and VCm disabled this gives BIT0 | BIT7 = 0x81: TC7 falls back to VC0 while
  // TC1 travels on VC1. Each class is thus mapped to exactly one channel.
  Map[0]     = (UINT8)(BIT0 | (Enabled[1] ? 0 : BIT1) | (Enabled[2] ? 0 : BIT7));
  Map[1]     = (UINT8)BIT1;
  Map[2]     = (UINT8)BIT7;

  for (Vc = 0; Vc < 3; Vc++) {
    if (Enabled[Vc]) {
      Value = MmioRead32 (Dmibar + mDmiVcs[Vc].SaControl);
      // Clears the ID in bits 24-26 and the class map in bits 1-7, then sets the enable bit 31.
      // Bit 0 of the map keeps its register value, hence the 0xFE. For VC1 the new bits are
      // 0x81000002.
      Value = (Value & 0xF8FFFF01U) | BIT31 | ((UINT32)mDmiVcs[Vc].VcId << 24) | (Map[Vc] & 0xFEU);
      MmioWrite32 (Dmibar + mDmiVcs[Vc].SaControl, Value);
    }
  }
  TimedOut = FALSE;
  // Negotiation finishes only when both ends have the channel enabled, so the PCH side has to be
  // written before either side's pending bit is polled.
  for (Vc = 0; Vc < 3; Vc++) {
    if (Enabled[Vc]) {
      PchPcrRead32 (PID_DMI, mDmiVcs[Vc].PchControl, &Value);
      // Same layout as on the system agent side, except that the ID field cleared here is four
      // bits wide, 24-27.
      Value = (Value & 0xF0FFFF01U) | BIT31 | ((UINT32)(mDmiVcs[Vc].VcId & 0xF) << 24) | (Map[Vc] & 0xFEU);
      PchPcrWrite32 (PID_DMI, mDmiVcs[Vc].PchControl, Value);
    }
  }
  for (Vc = 0; Vc < 3; Vc++) {
    if (Enabled[Vc] && !WaitPchDmiClear (mDmiVcs[Vc].PchStatus, DMI_VC_PENDING, "PCH DMI VC negotiation")) {
      TimedOut = TRUE;
    }
  }
  for (Vc = 0; Vc < 3; Vc++) {
    if (Enabled[Vc] &&
        !WaitRegister16 (Dmibar + mDmiVcs[Vc].SaStatus, DMI_VC_PENDING, 0, DMI_WAIT_BUDGET_US, "DMI VC negotiation")) {
      TimedOut = TRUE;
    }
  }
  return TimedOut ? EFI_TIMEOUT : EFI_SUCCESS;
}

// Sets the retrain bit and returns the outcome of waiting for the training bit to drop. It says
// nothing about the speed reached; the caller has to read that from the link status.
BOOLEAN
RetrainDmiLink (
  IN UINTN  Dmibar
  )
{
  MmioWrite16 (Dmibar + DMI_LINK_CONTROL, (UINT16)(MmioRead16 (Dmibar + DMI_LINK_CONTROL) | DMI_LINK_RETRAIN));
  return WaitRegister16 (Dmibar + DMI_LINK_STATUS, DMI_LINK_TRAINING, 0, DMI_WAIT_BUDGET_US, "DMI retrain");
}

// Settles bits 14 and 15 of the equalisation control after training. Bit 14 is only ever set here,
// for phase 2 or 4; bit 15 follows the method both ways, set for method 0 and cleared for the
// others.
VOID
UpdateDmiEqControl (
  IN UINT32  Flags
  )
{
  UINTN   Dmibar;
  UINT32  Value;
  UINT32  Phase;

  Dmibar = GetDmiBar ();
  Phase  = DMI_EQ_PHASE (Flags);
  Value  = MmioRead32 (Dmibar + DMI_EQ_CONTROL);
  if ((Phase == 2) || (Phase == 4)) {
    Value |= BIT14;
  }
  Value = (DMI_EQ_METHOD (Flags) == 0) ? (Value | BIT15) : (Value & ~BIT15);
  MmioWrite32 (Dmibar + DMI_EQ_CONTROL, Value);
}

// Gen3 defines presets 0 to 9; a larger policy byte is replaced by 7. Both the lane registers and
// the software coefficients take their PCH preset from here, so they agree.
STATIC
UINT8
PchSidePreset (
  IN CONST UINT8  *PcieConfig,
  IN UINTN        Lane
  )
{
  UINT8  Preset = ConfigBlockRead8 (PcieConfig, PCIE_CFG_PCH_PRESETS + Lane);
  return (Preset > 9) ? 7 : Preset;
}

// Turns each lane's PCH preset into coefficients, writes them, and retrains with them. Does
// nothing unless the speed is 3 and the phase is 2 or 3.
VOID
RunDmiSoftwareEqualisation (
  IN CONST UINT8  *PcieConfig,
  IN UINT32       Flags,
  IN UINT8        Speed
  )
{
  UINTN    Dmibar;
  UINT32   Phase;
  UINT8    Fs;
  UINTN    Lane;
  UINT8    Pre;
  UINT8    Cursor;
  UINT8    Post;
  BOOLEAN  Reversed;
  UINT32   Polls;

  Phase = DMI_EQ_PHASE (Flags);
  if ((Speed != 3) || ((Phase != 2) && (Phase != 3))) {
    return;
  }
  Dmibar = GetDmiBar ();
  MmioWrite32 (Dmibar + DMI_EQ_CONTROL, MmioRead32 (Dmibar + DMI_EQ_CONTROL) | BIT1);

  MmioWrite32 (Dmibar + DMI_COEFFICIENT_ACCESS, DMI_FS_QUERY);
  // Full swing comes back in bits 6-11 of the access register. PresetToCoefficients scales the
  // presets by it, so it must be read before the lane loop.
  Fs = (UINT8)((MmioRead32 (Dmibar + DMI_COEFFICIENT_ACCESS) >> 6) & 0x3F);
  MmioWrite32 (Dmibar + DMI_COEFFICIENT_ACCESS, 0);

  Reversed = (BOOLEAN)((MmioRead32 (Dmibar + DMI_LANE_CONTROL) & DMI_LANE_REVERSED) != 0);
  for (Lane = 0; Lane < 4; Lane++) {
    // On a reversed link the policy order is mirrored: register lane 0 takes the preset of policy
    // lane 3, lane 1 that of lane 2.
    PresetToCoefficients (PchSidePreset (PcieConfig, Reversed ? 3 - Lane : Lane), Fs, &Pre, &Cursor, &Post);
    // Each coefficient has a six-bit field, and a larger one would spill into its neighbour; such
    // a lane is skipped. Pre 0, cursor 40 and post 10 on lane 1 give 0xE800A.
    if ((Pre < 64) && (Cursor < 64) && (Post < 64)) {
      MmioWrite32 (Dmibar + DMI_COEFFICIENT_ACCESS,
                   (UINT32)Post | ((UINT32)Pre << 6) | ((UINT32)Cursor << 12) | BIT18 | ((UINT32)Lane << 19));
      MmioWrite32 (Dmibar + DMI_COEFFICIENT_ACCESS, 0);
    }
  }

  // SetDmiLinkSpeed set bit 15 for the first training; it is cleared before this retrain, and
  // UpdateDmiEqControl gives it its final value afterwards.
  MmioWrite32 (Dmibar + DMI_EQ_CONTROL, MmioRead32 (Dmibar + DMI_EQ_CONTROL) & ~BIT15);
  MmioWrite32 (Dmibar + DMI_EQ_START, MmioRead32 (Dmibar + DMI_EQ_START) | BIT0);
  // Starts the retrain without RetrainDmiLink, since the loops below do the waiting, on
  // equalisation and link state instead of the training bit.
  MmioWrite16 (Dmibar + DMI_LINK_CONTROL, (UINT16)(MmioRead16 (Dmibar + DMI_LINK_CONTROL) | DMI_LINK_RETRAIN));

  // One budget of 100 polls for both waits: equalisation complete, then the link back in L0.
  for (Polls = 0; Polls < DMI_EQ_POLLS; Polls++) {
    if ((MmioRead16 (Dmibar + DMI_LINK_STATUS2) & DMI_EQ_COMPLETE) != 0) {
      break;
    }
    PchMicroSecondDelay (DMI_EQ_POLL_US);
  }
  // Polls carries on from the first loop: completion at poll 30 leaves 70 for L0. If the first
  // loop used up all 100, this one is skipped and the warning follows.
  for (; Polls < DMI_EQ_POLLS; Polls++) {
    if (((MmioRead32 (Dmibar + DMI_LINK_STATE) >> 16) & 0xF) == DMI_LINK_STATE_L0) {
      return;
    }
    PchMicroSecondDelay (DMI_EQ_POLL_US);
  }
  LOG_WARN ("DMI software equalisation: link not back in L0 within %u ms\n", DMI_EQ_POLLS);
}

// Picks the highest speed both ends and the policy allow, programs presets and target speeds, then
// trains. The returned value is the speed aimed for, not the one reached. Flags is updated for the
// caller.
UINT8
SetDmiLinkSpeed (
  IN     CONST UINT8  *PcieConfig,
  IN OUT UINT32       *Flags
  )
{
  UINTN   Dmibar;
  UINT32  PchCap = 0;
  UINT32  PchSpeed = 0;
  UINT8   Speed;
  UINT8   Limit;
  UINTN   Pair;
  UINT32  Value;
  UINT8   Root[2];
  UINT8   Pch[2];
  UINT8   Hint[2];
  UINTN   Lane;
  BOOLEAN HSeries;

  Dmibar = GetDmiBar ();
  // Method 0 with phase 0 or 1 becomes phase 4, which skips software equalisation and makes
  // UpdateDmiEqControl set bit 14. Phase 2 becomes 3, which still runs software equalisation at
  // speed 3.
  if ((DMI_EQ_METHOD (*Flags) == 0) && (DMI_EQ_PHASE (*Flags) <= 1)) {
    *Flags = (*Flags & ~DMI_EQ_PHASE_MASK) | (4U << 6);
  } else if (DMI_EQ_PHASE (*Flags) == 2) {
    *Flags = (*Flags & ~DMI_EQ_PHASE_MASK) | (3U << 6);
  }

  PchPcrRead32 (PID_DMI, PCH_DMI_LINK_CAP, &PchCap);
  PchCap &= 0xF;
  // Either end can lower the speed: the PCH through its link capability, the CPU through its
  // capability bits. A PCH capability of 0 lands in the second branch and gives speed 2.
  if ((PchCap == 1) || ((PciRead32 (SA_HOST_BRIDGE_REG (SA_REG_CAPID0_A)) & BIT22) != 0)) {
    Speed = 1;
  } else if ((PchCap <= 2) || ((PciRead32 (SA_HOST_BRIDGE_REG (SA_REG_CAPID0_B)) & BIT15) != 0)) {
    Speed = 2;
  } else {
    Speed = 3;
  }
  Limit = (UINT8)DMI_SPEED_LIMIT (*Flags);
  // The policy can only lower the speed: limit 2 turns 3 into 2, while limit 3 leaves 2 as it is.
  if ((Limit != 0) && (Limit < Speed)) {
    Speed = Limit;
  }

  MmioWrite32 (Dmibar + DMI_LINK_CAP_SHADOW, MmioRead32 (Dmibar + DMI_LINK_CAP_SHADOW));

  if ((Speed == 3) && ((*Flags & DMI_FLAG_PROGRAM_PRESETS) != 0)) {
    // Each 32-bit register holds two lanes, so pair 0 covers lanes 0-1 and pair 1 lanes 2-3.
    for (Pair = 0; Pair < 2; Pair++) {
      for (Lane = 0; Lane < 2; Lane++) {
        Root[Lane] = ConfigBlockRead8 (PcieConfig, PCIE_CFG_ROOT_PRESETS + 2 * Pair + Lane);
        Root[Lane] = (Root[Lane] > 9) ? 4 : Root[Lane];
        Pch[Lane]  = PchSidePreset (PcieConfig, 2 * Pair + Lane);
        Hint[Lane] = ConfigBlockRead8 (PcieConfig, PCIE_CFG_PCH_HINTS + 2 * Pair + Lane);
        Hint[Lane] = (Hint[Lane] > 6) ? 2 : Hint[Lane];
      }
      // The mask keeps bits 4-7 and 15 of each half and clears the preset and hint fields. Root
      // preset 4, PCH preset 7 and hint 2 give 0x2704 per lane. The replacements above keep every
      // value within its field.
      Value = MmioRead32 (Dmibar + DMI_LANE_EQ_CONTROL + 4 * Pair) & 0x80F080F0U;
      Value |= (UINT32)Root[0] | ((UINT32)Pch[0] << 8) | ((UINT32)Hint[0] << 12) |
               ((UINT32)Root[1] << 16) | ((UINT32)Pch[1] << 24) | ((UINT32)Hint[1] << 28);
      MmioWrite32 (Dmibar + DMI_LANE_EQ_CONTROL + 4 * Pair, Value);
    }
  }

  HSeries = (BOOLEAN)(GetPchSeries () == PCH_SERIES_H);
  if ((Speed == 2) && HSeries) {
    PchPcrAndThenOr32 (PID_DMI, PCH_DMI_GEN_CONTROL, ~0U, BIT9);
    // The PCH target speed is written only when its capability was read as at least 2; the 0 case
    // above leaves it alone.
    if (PchCap > 1) {
      PchPcrAndThenOr16 (PID_DMI, PCH_DMI_LINK_CONTROL2, (UINT16)~0xFU, 2);
    }
  } else if ((Speed == 3) && HSeries) {
    PchPcrAndThenOr32 (PID_DMI, PCH_DMI_EQ_LANES_A, ~0x0F000F00U, 0x07000700U);
    PchPcrAndThenOr32 (PID_DMI, PCH_DMI_EQ_LANES_B, ~0x0F000F00U, 0x07000700U);
    PchPcrAndThenOr32 (PID_DMI, PCH_DMI_GEN3_CONTROL, ~0U, BIT16);
    PchPcrAndThenOr32 (PID_DMI, PCH_DMI_GEN_CONTROL, ~0U, BIT9);
    if (PchCap == 3) {
      PchPcrAndThenOr16 (PID_DMI, PCH_DMI_LINK_CONTROL2, (UINT16)~0xFU, 3);
    }
  }

  if (Speed > 1) {
    // Replaces only the low four bits, so the BIT6 choice InitDmiLink made in this register
    // earlier survives. At speed 1 the target is left untouched.
    MmioWrite16 (Dmibar + DMI_LINK_CONTROL2, (UINT16)((MmioRead16 (Dmibar + DMI_LINK_CONTROL2) & ~0xFU) | Speed));
  }
  if (Speed == 3) {
    MmioWrite32 (Dmibar + DMI_EQ_CONTROL, MmioRead32 (Dmibar + DMI_EQ_CONTROL) | BIT15);
  }

  RetrainDmiLink (Dmibar);
  PchPcrRead (PID_DMI, PCH_DMI_LINK_STATUS, 2, &PchSpeed);
  // Both ends must report the target speed; otherwise one more retrain is tried. Its result is not
  // checked, and the code below works with whatever speed the link has.
  if (((MmioRead16 (Dmibar + DMI_LINK_STATUS) & 0xF) < Speed) || ((PchSpeed & 0xF) < Speed)) {
    RetrainDmiLink (Dmibar);
  }

  if (Speed == 3) {
    RunDmiSoftwareEqualisation (PcieConfig, *Flags, Speed);
    UpdateDmiEqControl (*Flags);
  }

  // Read again because retraining may have changed the speed. The selection follows the negotiated
  // speed: a link aimed at 3 but running at 2 gets BIT29, not BIT30.
  Value = MmioRead16 (Dmibar + DMI_LINK_STATUS) & 0xF;
  MmioWrite32 (Dmibar + DMI_SPEED_CONTROL, (MmioRead32 (Dmibar + DMI_SPEED_CONTROL) & 0x03FFFFFFU) |
               ((Value >= 3) ? BIT30 : (Value == 2) ? BIT29 : BIT28));
  return Speed;
}

// Analogue settings, L1 control and the BIT6 choice are written before SetDmiLinkSpeed, whose
// retrain then runs with them. The speed is not reported: only a NULL policy makes this fail.
// Virtual channels are left to ConfigureDmiVirtualChannels.
EFI_STATUS
InitDmiLink (
  IN CONST UINT8  *PcieConfig
  )
{
  UINTN   Dmibar;
  UINT32  Flags;

  if (PcieConfig == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Dmibar = GetDmiBar ();
  ProgramLinkAfe (Dmibar, GetMchBar (),
                  ConfigBlockHasField (PcieConfig, PCIE_CFG_DMI_AFE, 2) ? PcieConfig + PCIE_CFG_DMI_AFE : NULL, 2, 0,
                  LINK_AFE_DMI);
  MmioWrite32 (Dmibar + DMI_L1_CONTROL, (MmioRead32 (Dmibar + DMI_L1_CONTROL) & 0xFFFF0000U) | 0x2020);
  MmioWrite16 (Dmibar + DMI_LINK_CONTROL2, (UINT16)((MmioRead16 (Dmibar + DMI_LINK_CONTROL2) & ~BIT6) |
               ((ConfigBlockRead8 (PcieConfig, PCIE_CFG_DMI_LINK_BIT) & 1) ? BIT6 : 0)));
  Flags = ReadPcieFlags (PcieConfig);
  SetDmiLinkSpeed (PcieConfig, &Flags);
  return EFI_SUCCESS;
}
