/** @file  The PEG ports 0:1.0-0:1.2 before memory: port records from the lane bifurcation, the
           analog front end, presets, speeds, the link wait, link recovery, hardware
           equalisation, the retrain at Gen3, widths, and the power-down of unused ports and
           lanes. The driver works only through two operation tables, a generic root-port table
           and one for the system agent's PEG controller; they hold run-time data, so each call
           builds them on its stack. Every wait is bounded. Owns no state. **/
#include "SiliconInitPeiInternal.h"
#include "SystemAgentLib.h"
#include "SystemAgentPeg.h"
#include "CpuMe.h"
#include "PchLib.h"
#include <DebugLog.h>
#include <BaseMemoryLib.h>
#include <SiliconPolicy.h>
#include <Pi/PiHob.h>
#include <stddef.h>

// These checks pin the port record's layout: sixteen lane bytes run from 12 to 27, and their
// second copy runs from 44 to the end at 60. A change that shifts a checked field or the record's
// size stops the build here.
static_assert (sizeof (PEG_PORT) == 60, "PEG port record");
static_assert (offsetof (PEG_PORT, ConfigBase) == 4, "PEG port record");
static_assert (offsetof (PEG_PORT, Lanes) == 12, "PEG port record");
static_assert (offsetof (PEG_PORT, LinkUp) == 28, "PEG port record");
static_assert (offsetof (PEG_PORT, EndpointId) == 32, "PEG port record");
static_assert (offsetof (PEG_PORT, TargetWidth) == 39, "PEG port record");
static_assert (offsetof (PEG_PORT, LanesAgain) == 44, "PEG port record");

// PCIE_PRE_MEM_CONFIG fields.
#define PCIE_CFG_FLAGS        28
// This word carries, per port, the width (three bits each in 8:0), lane power-down (11:9), a
// two-bit setting (17:12) and the equalisation method (26:18). Bit 27 lets the policy's lane
// presets be programmed.
#define PCIE_CFG_PORT_FLAGS   32
#define PCIE_CFG_MORE_FLAGS   36
#define PCIE_CFG_LANE_PRESETS 54      // three arrays of 16: root preset, endpoint preset, hint
#define PCIE_CFG_PEG_AFE      102
#define PCIE_CFG_SAVED_EQ     112
#define SA_CFG_VALUE_52       52

// The ports keep their PCI Express capability at 0xA0, and the link and slot registers below are
// the standard offsets from it. Registers from 0x100 up are reached through memory-mapped
// configuration space.
#define PEG_CAP               0xA0
#define PEG_LINK_CAP          (PEG_CAP + 0x0C)
#define PEG_LINK_CONTROL      (PEG_CAP + 0x10)
#define PEG_LINK_STATUS       (PEG_CAP + 0x12)
#define PEG_SLOT_STATUS       (PEG_CAP + 0x1A)
#define PEG_LINK_CONTROL2     (PEG_CAP + 0x30)
#define PEG_LINK_STATUS2      (PEG_CAP + 0x32)
#define PEG_VC_STATUS         0x11A
#define PEG_LINK_STATE        0x214
#define PEG_LANE_ENABLE       0x224
#define PEG_BIFURCATION       0x504
#define PEG_LANE_CONTROL      0xD0C
#define PEG_EQ_PERFORM        0xD98
#define PEG_EQ_CONTROL        0xDD8
#define PEG_POWER_STATE       0x464   // of 0:1:0: a 6-bit field per port
#define LINK_DISABLE          BIT4
#define LINK_RETRAIN          BIT5
#define LINK_TRAINING         BIT11
// The link waits take at most 100 steps of 1 ms and the power-state wait 1000 steps of 100 us, so
// each gives up after about 100 ms of delay.
#define PEG_WAIT_STEP_US      1000
#define PEG_WAIT_STEPS        100
#define PEG_POWER_STEP_US     100
#define PEG_POWER_STEPS       1000
// Function 0 maps to DEVEN bit 3, function 1 to bit 2 and function 2 to bit 1, so the order is
// reversed.
#define DEVEN_PEG(Function)   (1U << (3 - (Function)))

// ConfigBase is a 32-bit address in memory-mapped configuration space. It is widened before the
// addition, so the result can go straight to the Mmio functions.
STATIC
UINTN
PortReg (
  IN CONST PEG_PORT  *Port,
  IN UINTN           Register
  )
{
  return (UINTN)Port->ConfigBase + Register;
}

// Clears first and sets second, so a bit in both masks ends up set. The 16-bit access matters for
// link control: a 32-bit write there would also hit link status in the upper half, which has
// write-one-to-clear bits.
STATIC
VOID
Modify16 (
  IN UINTN   Address,
  IN UINT16  Clear,
  IN UINT16  Set
  )
{
  MmioWrite16 (Address, (UINT16)((MmioRead16 (Address) & ~Clear) | Set));
}

// Per-port policy fields (Index 0-2).
STATIC UINT8 EnableSetting (CONST UINT8 *Pcie, UINTN Index) { return (UINT8)((ConfigBlockRead32 (Pcie, PCIE_CFG_FLAGS) >> (10 + 2 * Index)) & 3); }
// The index of these helpers is the port's function number, not its place in the port array. The
// two differ when a lower function is absent, so callers pass Ports[Index].Function. Speed 0 means
// that the policy sets no limit.
STATIC UINT8 SpeedSetting (CONST UINT8 *Pcie, UINTN Index) { return (UINT8)((ConfigBlockRead32 (Pcie, PCIE_CFG_FLAGS) >> (16 + 2 * Index)) & 3); }
// Width code n other than 0 asks for 2^(n-1) lanes: 1 is x1 and 5 is x16. Code 0 leaves the width
// as negotiated.
STATIC UINT8 WidthSetting (CONST UINT8 *Pcie, UINTN Index) { return (UINT8)((ConfigBlockRead32 (Pcie, PCIE_CFG_PORT_FLAGS) >> (3 * Index)) & 7); }
STATIC BOOLEAN LanePowerDown (CONST UINT8 *Pcie, UINTN Index) { return (BOOLEAN)((ConfigBlockRead32 (Pcie, PCIE_CFG_PORT_FLAGS) >> (9 + Index)) & 1); }
STATIC UINT8 TwoBitSetting (CONST UINT8 *Pcie, UINTN Index) { return (UINT8)((ConfigBlockRead32 (Pcie, PCIE_CFG_PORT_FLAGS) >> (12 + 2 * Index)) & 3); }

// The method is read from the policy block on each call, so it reflects the normalised value that
// InitPegPorts writes back at its start. For port 2 the field is bits 26:24.
UINT8
PegEqMethod (
  IN CONST UINT8  *Pcie,
  IN UINTN        Index
  )
{
  return (UINT8)((ConfigBlockRead32 (Pcie, PCIE_CFG_PORT_FLAGS) >> (18 + 3 * Index)) & 7);
}

//
// Root-port operations.
//
STATIC BOOLEAN EFIAPI RootIsPortLinkUp (PEG_ROOT_OPS *Ops, PEG_PORT *Port) { return (BOOLEAN)((MmioRead16 (PortReg (Port, PEG_VC_STATUS)) & BIT1) == 0); }
// Bit 6 of slot status is presence detect. It separates a card that failed to train from an empty
// slot, which recovery leaves alone.
STATIC BOOLEAN EFIAPI RootIsSlotPresent (PEG_ROOT_OPS *Ops, PEG_PORT *Port) { return (BOOLEAN)((MmioRead16 (PortReg (Port, PEG_SLOT_STATUS)) & BIT6) != 0); }
STATIC VOID EFIAPI RootSetLinkDisable (PEG_ROOT_OPS *Ops, PEG_PORT *Port, BOOLEAN On) { Modify16 (PortReg (Port, PEG_LINK_CONTROL), LINK_DISABLE, On ? LINK_DISABLE : 0); }
/** Link disable for 1 µs: the port retrains from detect. **/
STATIC
VOID
ToggleLinkDisable (
  IN PEG_ROOT_OPS  *Ops,
  IN PEG_PORT      *Port
  )
{
  Ops->SetLinkDisable (Ops, Port, TRUE);
  PchMicroSecondDelay (1);
  Ops->SetLinkDisable (Ops, Port, FALSE);
}

// The retrain bit reads as zero by the PCI Express standard, so it needs no clearing afterwards.
// The call returns at once and the caller has to wait for the link.
STATIC VOID EFIAPI RootRetrainPortLink (PEG_ROOT_OPS *Ops, PEG_PORT *Port) { Modify16 (PortReg (Port, PEG_LINK_CONTROL), 0, LINK_RETRAIN); }
STATIC UINT8 EFIAPI RootGetNegotiatedWidth (PEG_ROOT_OPS *Ops, PEG_PORT *Port) { return (UINT8)((MmioRead16 (PortReg (Port, PEG_LINK_STATUS)) >> 4) & 0x3F); }
STATIC UINT8 EFIAPI RootGetCurrentSpeed (PEG_ROOT_OPS *Ops, PEG_PORT *Port) { return (UINT8)(MmioRead16 (PortReg (Port, PEG_LINK_STATUS)) & 0xF); }
STATIC UINT8 EFIAPI RootGetTargetSpeed (PEG_ROOT_OPS *Ops, PEG_PORT *Port) { return (UINT8)(MmioRead16 (PortReg (Port, PEG_LINK_CONTROL2)) & 0xF); }
STATIC VOID EFIAPI RootSetTargetSpeed (PEG_ROOT_OPS *Ops, PEG_PORT *Port, UINT8 Speed) { Modify16 (PortReg (Port, PEG_LINK_CONTROL2), 0xF, Speed); }

// Returns the offset of the PCI Express capability, or 0 when the function has none. Config is the
// memory-mapped configuration address of the function.
STATIC
UINT8
EFIAPI
RootFindPcieCapability (
  IN PEG_ROOT_OPS  *Ops,
  IN UINTN         Config
  )
{
  UINT8  Pointer;
  UINTN  Steps;

  // Masking off the low 15 bits drops the function and register parts. 0:1.2 at 0xF000A000 becomes
  // 0xF0008000 and matches, while a card at 0xF0100000 does not and has its list walked.
  if ((Config & ~(UINTN)0x7FFF) == (0xF0000000U | (1U << 15))) {
    return PEG_CAP;       // 0:1.x
  }
  if ((MmioRead16 (Config + 6) & BIT4) == 0) {
    return 0;
  }
  // The list is the card's: bounded by the 48 capabilities the header's 192 bytes can hold.
  Pointer = MmioRead8 (Config + 0x34) & 0xFC;
  // A pointer below 0x40 would lie in the standard header, so it ends the walk just as the normal
  // terminator 0 does. A list that loops runs out of steps and counts as having no capability.
  for (Steps = 0; (Steps < 48) && (Pointer >= 0x40); Steps++) {
    if (MmioRead8 (Config + Pointer) == 0x10) {
      return Pointer;
    }
    Pointer = MmioRead8 (Config + Pointer + 1) & 0xFC;
  }
  return 0;
}

// Fills in the link state, the card's identity and limits, and the targets that later steps
// compare against. The card is reached by lending the port bus number 1 for a few reads, so this
// has to finish before anything relies on the port's real bus numbers.
STATIC
VOID
EFIAPI
RootDetectPortLinks (
  IN PEG_ROOT_OPS  *Ops,
  IN PEG_PORT      *Ports,
  IN UINTN         Count
  )
{
  UINTN   Index;
  PEG_PORT *Port;
  UINTN   Endpoint;
  UINT32  Buses;
  UINT8   Cap;
  UINT32  LinkCap;

  // One address serves all ports, because each linked port in turn is given bus 1 and its card
  // then answers as 1:0.0.
  Endpoint = PCI_LIB_ADDRESS (1, 0, 0, 0) + 0xF0000000U;
  for (Index = 0; Index < Count; Index++) {
    Port             = &Ports[Index];
    Port->LinkUp     = Ops->IsPortLinkUp (Ops, Port);
    Port->EndpointId = 0xFFFFFFFFU;
    Port->EndpointSpeed = 0;
    Port->EndpointWidth = 0;
    if (Port->LinkUp) {
      Buses = MmioRead32 (PortReg (Port, 0x18));
      // Sets primary bus 0, secondary 1 and subordinate 1, and keeps the top byte of the register.
      // Without this, configuration reads for bus 1 would not be forwarded to the card.
      MmioWrite32 (PortReg (Port, 0x18), (Buses & 0xFF000000U) | 0x010100);
      Port->EndpointId = MmioRead32 (Endpoint);
      // A card that does not answer yet, or has no capability, is judged by what the link
      // negotiated instead of by what the card supports.
      Cap = (Port->EndpointId != 0xFFFFFFFFU) ? Ops->FindPcieCapability (Ops, Endpoint) : 0;
      if (Cap != 0) {
        LinkCap             = MmioRead32 (Endpoint + Cap + 0x0C);
        Port->EndpointSpeed = (UINT8)(LinkCap & 0xF);
        Port->EndpointWidth = (UINT8)((LinkCap >> 4) & 0x3F);
      } else {
        Port->EndpointSpeed = Ops->GetCurrentSpeed (Ops, Port);
        Port->EndpointWidth = Ops->GetNegotiatedWidth (Ops, Port);
      }
      // The old numbers return before the next port is examined; otherwise two bridges would claim
      // bus 1 together.
      MmioWrite32 (PortReg (Port, 0x18), Buses);
    }
    // A Gen4 x8 card in a Gen3 x16 port gets targets of 3 and 8. For a port without a link both
    // targets are 0, so the later checks for a link narrower or slower than its target do not pick
    // it.
    Port->TargetSpeed = MIN (Port->EndpointSpeed, Port->MaxSpeed);
    Port->TargetWidth = MIN (Port->EndpointWidth, Port->LaneCount);
  }
}

// Both the processor type and an answer from 0:1.0 are required. When function 0 does not answer,
// InitPegPorts leaves without touching a port.
STATIC
BOOLEAN
EFIAPI
RootIsPegPresent (
  IN PEG_ROOT_OPS  *Ops
  )
{
  return (BOOLEAN)(IsPegCapableCpu (GetSaCpuSignature ()) && (PciRead16 (PCI_LIB_ADDRESS (0, 1, 0, 0)) != 0xFFFF));
}

// Builds one record for each port that is enabled and answers, packed without gaps, and returns
// their number. Record index and function number can therefore differ, and masks in this driver
// use one or the other.
STATIC
UINTN
EFIAPI
RootGetPegPorts (
  IN  PEG_ROOT_OPS  *Ops,
  OUT PEG_PORT      *Ports,
  IN  UINTN         Capacity
  )
{
  // The row is the bifurcation field and the column is the function. Row 0 is x8/x4/x4, row 1 is
  // one x16 and row 2 is x8/x8; a width of 0 ends the row.
  STATIC CONST UINT8  Widths[3][3] = { { 8, 4, 4 }, { 16, 0, 0 }, { 8, 8, 0 } };
  UINT32              Bifurcation;
  BOOLEAN             Reversed;
  UINT32              Deven;
  UINT8               First;
  UINT8               Lane;
  UINTN               Count;
  UINTN               Index;
  PEG_PORT            *Port;
  CONST UINT8         *Pcie;

  Pcie        = (CONST UINT8 *)Ops->Controller->PcieConfig;
  Bifurcation = (PciRead32 (PCI_LIB_ADDRESS (0, 1, 0, PEG_BIFURCATION)) >> 16) & 3;
  if (Bifurcation > 2) {
    // 3 is not a lane split this controller knows: one x16 port is what every card can use.
    LOG_WARN ("PEG: bifurcation 3, using one x16 port\n");
    Bifurcation = 1;
  }
  Reversed = (BOOLEAN)((PciRead32 (PCI_LIB_ADDRESS (0, 1, 0, PEG_LANE_CONTROL)) & BIT20) != 0);
  Deven    = PciRead32 (SA_HOST_BRIDGE_REG (SA_REG_DEVEN));
  Count    = 0;
  First    = 0;
  for (Index = 0; (Index < 3) && (Widths[Bifurcation][Index] != 0); Index++) {
    UINT8  Width = Widths[Bifurcation][Index];
    if (((Deven & DEVEN_PEG (Index)) != 0) && (PciRead16 (PCI_LIB_ADDRESS (0, 1, Index, 0)) != 0xFFFF) &&
        (Count < Capacity)) {
      Port = &Ports[Count++];
      // Clearing the record first leaves LinkUp and the targets at zero until RootDetectPortLinks
      // fills them in.
      ZeroMem (Port, sizeof (*Port));
      Port->Device     = 1;
      Port->Function   = (UINT8)Index;
      Port->ConfigBase = 0xF0008000U + 0x1000U * (UINT32)Index;
      Port->CapOffset  = PEG_CAP;
      Port->LaneCount  = Width;
      // Policy speed 0 starts from Gen3. If the capability bit forbids Gen3, the limit drops to 2
      // whatever the policy asks for.
      Port->MaxSpeed   = (SpeedSetting (Pcie, Index) != 0) ? SpeedSetting (Pcie, Index) : 3;
      if (!Ops->Controller->IsGen3Allowed (Ops->Controller)) {
        Port->MaxSpeed = MIN (Port->MaxSpeed, 2);
      }
      Port->LaneCountAgain = Width;
      for (Lane = 0; Lane < Width; Lane++) {
        // Lanes maps the port's own lane number to a physical lane. In an x8/x4/x4 split, port 2
        // starts at lane 12, so its lanes are 12 to 15, or 3 down to 0 when the lanes are
        // reversed.
        Port->Lanes[Lane] = Reversed ? (UINT8)(15 - (First + Lane)) : (UINT8)(First + Lane);
      }
      Port->EndpointId  = 0xFFFFFFFFU;
      Port->One         = 1;
      Port->LaneCountThird = Width;
      CopyMem (Port->LanesAgain, Port->Lanes, sizeof (Port->Lanes));
    }
    // The start lane moves on even for a port that got no record, because its physical lanes still
    // belong to it. Skipping this would give the next port the wrong lanes.
    First = (UINT8)(First + Width);
  }
  return Count;
}

// Values outside the valid range are replaced, not rejected: a root preset above 9 becomes 8, an
// endpoint preset above 9 becomes 7 and a hint above 6 becomes 2.
STATIC UINT8 ClampRootPreset (UINT8 Value) { return (Value > 9) ? 8 : Value; }
STATIC UINT8 ClampEndpointPreset (UINT8 Value) { return (Value > 9) ? 7 : Value; }
STATIC UINT8 ClampHint (UINT8 Value) { return (Value > 6) ? 2 : Value; }

// The three arrays are indexed by the port's own lane number and need LaneCount entries. The
// translation to physical lanes happens here, so callers must not apply it first.
STATIC
VOID
EFIAPI
RootProgramPortPresets (
  IN PEG_ROOT_OPS   *Ops,
  IN PEG_PORT       *Port,
  IN CONST UINT8    *RootPresets,
  IN CONST UINT8    *EndpointPresets,
  IN CONST UINT8    *Hints
  )
{
  UINTN   Pair;
  UINT8   Lane;
  UINT32  Value;
  UINTN   Address;
  UINTN   Half;

  // Lane-pair registers of 0:1:0 hold the presets of two physical lanes each.
  for (Lane = 0; Lane < Port->LaneCount; Lane++) {
    UINT8  Physical = Port->Lanes[Lane];
    // An odd physical lane uses the upper half of the pair register. Lane 5 with root preset 7,
    // endpoint preset 7 and hint 2 goes to offset 0xDA8 as 0x2707 shifted up by 16.
    Pair    = Physical / 2;
    Half    = (Physical & 1) * 16;
    Address = 0xF0008000U + 0xDA0 + 4 * Pair;
    Value   = (UINT32)ClampRootPreset (RootPresets[Lane]) | ((UINT32)ClampEndpointPreset (EndpointPresets[Lane]) << 8) |
              ((UINT32)ClampHint (Hints[Lane]) << 12);
    PegModify32 (Address, 0x7F0FU << Half, Value << Half);
  }
}

STATIC VOID EFIAPI RootSetEqControlBit15 (PEG_ROOT_OPS *Ops, PEG_PORT *Port, BOOLEAN On) { PegModify32 (PortReg (Port, PEG_EQ_CONTROL), BIT15, On ? BIT15 : 0); }

// Waits for equalisation to complete, when it applies, and then for the link-state field to read
// 7. Several callers ignore the timeout and judge the port later by its speed and width.
STATIC
EFI_STATUS
EFIAPI
RootWaitEqAndL0 (
  IN PEG_ROOT_OPS  *Ops,
  IN PEG_PORT      *Port
  )
{
  UINTN    Step;
  BOOLEAN  EqDone;

  // The test uses the target speed in the register, not the one in the record, so it follows what
  // the caller wrote last. Below Gen3 there is no equalisation to wait for, and the link state
  // alone decides.
  EqDone = (BOOLEAN)(Ops->GetTargetSpeed (Ops, Port) <= 2);
  for (Step = 0; Step < PEG_WAIT_STEPS; Step++) {
    // Once completion has been seen it is remembered, so the later polls need just the link state.
    if (!EqDone) {
      EqDone = (BOOLEAN)((MmioRead16 (PortReg (Port, PEG_LINK_STATUS2)) & BIT1) != 0);
    }
    if (EqDone && (((MmioRead32 (PortReg (Port, PEG_LINK_STATE)) >> 16) & 0xF) == 7)) {
      return EFI_SUCCESS;
    }
    PchMicroSecondDelay (PEG_WAIT_STEP_US);
  }
  return EFI_TIMEOUT;
}

// Retrains at the port's target and waits; what this firmware does where a port must be brought
// to its speed with the presets it has.
STATIC
EFI_STATUS
EFIAPI
RootApplyPresetAndRetrain (
  IN PEG_ROOT_OPS  *Ops,
  IN PEG_PORT      *Port
  )
{
  // The target has to be in place before the retrain starts, because that is when the link takes
  // it up.
  Ops->SetTargetSpeed (Ops, Port, Port->TargetSpeed);
  Ops->RetrainPortLink (Ops, Port);
  return Ops->WaitEqAndL0 (Ops, Port);
}

STATIC
EFI_STATUS
EFIAPI
RootEnsureLinkWidth (
  IN PEG_ROOT_OPS  *Ops,
  IN PEG_PORT      *Port,
  IN UINT8         Width
  )
{
  // A link that is already as wide as asked, or wider, is left running; no retrain is forced to
  // narrow it.
  if (Ops->GetNegotiatedWidth (Ops, Port) >= Width) {
    return EFI_SUCCESS;
  }
  PegModify32 (PortReg (Port, PEG_LANE_ENABLE), 0x1F, Width & 0x1F);
  ToggleLinkDisable (Ops, Port);
  Ops->WaitEqAndL0 (Ops, Port);
  PegModify32 (PortReg (Port, PEG_LANE_ENABLE), 0x1F, 0x1F);
  return (Ops->GetNegotiatedWidth (Ops, Port) == Width) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

STATIC
EFI_STATUS
EFIAPI
RootSetGpio (
  IN PEG_ROOT_OPS  *Ops,
  IN UINT32        Pad,
  IN UINT32        Value
  )
{
  // Any GPIO failure becomes EFI_UNSUPPORTED, the same answer as for a port without a reset pad,
  // so the caller has one failure case to handle.
  return EFI_ERROR (GpioSetOutputValue (Pad, Value)) ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
RootAssertSlotReset (
  IN PEG_ROOT_OPS  *Ops,
  IN PEG_PORT      *Port,
  IN BOOLEAN       Assert
  )
{
  CONST UINT8  *Pcie = (CONST UINT8 *)Ops->Controller->PcieConfig;
  UINT32       Pad;
  UINT32       Active;

  // The platform's slot list: one slot, the x16 slot on 0:1:0, usable when its pad is set.
  Pad    = ConfigBlockRead32 (Pcie, 128);
  Active = ConfigBlockRead32 (Pcie, 136) & 1;
  if ((Port->Function != 0) || (Pad == 0)) {
    return EFI_UNSUPPORTED;
  }
  // Active is the pad level that asserts reset. With Active 0, asserting drives 0 and releasing
  // drives 1; with Active 1 the levels swap.
  return Ops->SetGpio (Ops, Pad, Assert ? Active : (Active ^ 1));
}

STATIC
VOID
EFIAPI
RootSetPresetOverrideEnable (
  IN PEG_ROOT_OPS  *Ops,
  IN PEG_PORT      *Port,
  IN BOOLEAN       Enable
  )
{
  // The bit works the other way round: enabling the override clears bit 13 and disabling it sets
  // the bit.
  PegModify32 (PortReg (Port, 0x444), BIT13, Enable ? 0 : BIT13);
}

//
// Controller operations.
//
STATIC BOOLEAN EFIAPI CtlIsGen3Allowed (PEG_CONTROLLER_OPS *Ctl) { return (BOOLEAN)((PciRead32 (SA_HOST_BRIDGE_REG (SA_REG_CAPID0_B)) & BIT20) == 0); }

STATIC
VOID
EFIAPI
CtlProgramLinkAfe (
  IN PEG_CONTROLLER_OPS  *Ctl,
  IN CONST UINT8         *Settings,
  IN UINT8               Count,
  IN UINT8               Flag
  )
{
  // The analog registers of all 16 lanes sit in the configuration space of 0:1.0, so its base is
  // passed whatever the lane split is.
  ProgramLinkAfe (0xF0008000U, Ctl->MchBar, Settings, Count, Flag, LINK_AFE_PEG);
}

// The shared lane registers of 0:1.0 come first, then the registers of each port, and last the
// common table and the per-bundle policy settings. This runs before speeds and presets are
// programmed.
STATIC
VOID
EFIAPI
CtlProgramPegAfe (
  IN PEG_CONTROLLER_OPS  *Ctl,
  IN PEG_PORT            *Ports,
  IN UINTN               Count
  )
{
  UINTN        Index;
  UINTN        Bundle;
  CONST UINT8  *Pcie = (CONST UINT8 *)Ctl->PcieConfig;

  PegModify32 (0xF0008000U + 0x490, BIT28, 0);
  for (Bundle = 0; Bundle < 8; Bundle++) {
    PegModify32 (0xF0008000U + 0x918 + 0x20 * Bundle, BIT3 | BIT2, 0);
  }
  for (Index = 0; Index < Count; Index++) {
    // Setting all five lane-enable bits opens the port to its full width. CtlSetPortWidth may
    // narrow the field later.
    PegModify32 (PortReg (&Ports[Index], PEG_LANE_ENABLE), 0, 0x1F);
    PegModify32 (PortReg (&Ports[Index], 0x308), 0, 0);
    PegModify32 (PortReg (&Ports[Index], 0x314), 0, 0);
    PegModify32 (PortReg (&Ports[Index], 0x32C), 0, 0);
    PegModify32 (PortReg (&Ports[Index], 0x330), 0, 0);
    PegModify32 (PortReg (&Ports[Index], 0xCD4), 0x7FU << 24, 0x40U << 24);
    PegModify32 (PortReg (&Ports[Index], 0x208), BIT31 | BIT30, BIT30);
  }
  Ctl->ProgramLinkAfe (Ctl, (Pcie == NULL) ? NULL : Pcie + PCIE_CFG_PEG_AFE, 8,
                       (UINT8)((ConfigBlockRead32 (Pcie, PCIE_CFG_MORE_FLAGS) >> 14) & 1));
}

// The speed is the lowest of the policy's, the record's limit and, without Gen3, 2. It goes to
// both the advertised capability and the target, so that the two agree.
STATIC
VOID
EFIAPI
CtlSetPortSpeeds (
  IN PEG_CONTROLLER_OPS  *Ctl,
  IN PEG_PORT            *Ports,
  IN UINTN               Count,
  IN BOOLEAN             Gen3
  )
{
  UINTN   Index;
  UINT8   Speed;
  UINT32  LinkCap;

  for (Index = 0; Index < Count; Index++) {
    LinkCap = MmioRead32 (PortReg (&Ports[Index], PEG_LINK_CAP));
    Speed   = SpeedSetting ((CONST UINT8 *)Ctl->PcieConfig, Ports[Index].Function);
    // With no policy speed, the port's own maximum from link capabilities is the starting point.
    if (Speed == 0) {
      Speed = (UINT8)(LinkCap & 0xF);
    }
    Speed = MIN (Speed, Ports[Index].MaxSpeed);
    if (!Gen3) {
      Speed = MIN (Speed, 2);
    }
    // Bits 3:0 take the speed and bits 9:4 the width. An x8 port at Gen3 gets 0x83, and an x16
    // port at Gen3 gets 0x103.
    MmioWrite32 (PortReg (&Ports[Index], PEG_LINK_CAP), (LinkCap & ~0x3FFU) | ((UINT32)Ports[Index].LaneCount << 4) | Speed);
    Modify16 (PortReg (&Ports[Index], PEG_LINK_CONTROL2), 0xF, Speed);
  }
}

STATIC
VOID
EFIAPI
CtlSetLaneField (
  IN PEG_CONTROLLER_OPS  *Ctl,
  IN PEG_PORT            *Ports,
  IN UINTN               Count,
  IN UINT8               Value
  )
{
  UINTN  Lane;
  UINTN  Index;

  PegModify32 (0xF0008000U + PEG_LANE_CONTROL, 0xFU << 16, (UINT32)(Value & 0xF) << 16);
  for (Lane = 0; Lane < 16; Lane++) {
    // The lane chosen by Value has bit 9 cleared and the other fifteen have it set, so a second
    // call with another value leaves no trace of the first choice.
    PegModify32 (0xF0008000U + 0xA00 + 0x10 * Lane, BIT9, (Lane == Value) ? 0 : BIT9);
  }
  if ((ConfigBlockRead32 (Ctl->PcieConfig, PCIE_CFG_MORE_FLAGS) & BIT12) != 0) {
    for (Index = 0; Index < Count; Index++) {
      PegModify32 (PortReg (&Ports[Index], 0x444), BIT9, BIT10 | BIT8);
    }
  }
}

STATIC
VOID
EFIAPI
CtlClearEnabledPortBit (
  IN PEG_CONTROLLER_OPS  *Ctl,
  IN PEG_PORT            *Ports,
  IN UINTN               Count
  )
{
  UINTN  Index;

  for (Index = 0; Index < Count; Index++) {
    // Ports that the policy disables keep the bit; they are powered down at the end of
    // InitPegPorts.
    if (EnableSetting ((CONST UINT8 *)Ctl->PcieConfig, Ports[Index].Function) != 0) {
      PegModify32 (PortReg (&Ports[Index], 0xC24), BIT16, 0);
    }
  }
}

STATIC VOID EFIAPI CtlSetPortRegister25CBit9 (PEG_CONTROLLER_OPS *Ctl, PEG_PORT *Port, BOOLEAN On) { PegModify32 (PortReg (Port, 0x25C), BIT9, On ? BIT9 : 0); }

STATIC
UINT8
EFIAPI
CtlReadFullSwing (
  IN PEG_CONTROLLER_OPS  *Ctl,
  IN UINT8               Group
  )
{
  UINT32  Value;

  // Register 0x384 works as a command window: the group number goes in from bit 19 up, the answer
  // is read from the same register in bits 11:6, and writing 0 ends the command.
  MmioWrite32 (0xF0008000U + 0x384, 0x02840000U | ((UINT32)Group << 19));
  Value = MmioRead32 (0xF0008000U + 0x384);
  MmioWrite32 (0xF0008000U + 0x384, 0);
  return (UINT8)((Value >> 6) & 0x3F);
}

STATIC
VOID
EFIAPI
CtlWriteCoefficients (
  IN PEG_CONTROLLER_OPS  *Ctl,
  IN UINT8               Lane,
  IN UINT8               Pre,
  IN UINT8               Cursor,
  IN UINT8               Post
  )
{
  // The three coefficient fields are six bits wide. A larger value would spill into its neighbour,
  // so the write is dropped and the lane keeps its old coefficients.
  if ((Pre >= 64) || (Cursor >= 64) || (Post >= 64)) {
    return;
  }
  // Post sits in bits 5:0, Pre in 11:6, Cursor in 17:12, the write flag in bit 18 and the lane
  // from bit 19. Preset 7 at full swing 40 gives 4, 28 and 8, which for lane 3 makes 0x1DC108.
  MmioWrite32 (0xF0008000U + 0x384, (UINT32)Post | ((UINT32)Pre << 6) | (((UINT32)Cursor | 0x40 | ((UINT32)Lane << 7)) << 12));
  MmioWrite32 (0xF0008000U + 0x384, 0);
}

// The lane's preset field in its lane register (bits 15:12); this firmware's placement.
STATIC
VOID
EFIAPI
CtlSetLanePresetField (
  IN PEG_CONTROLLER_OPS  *Ctl,
  IN UINT8               Lane,
  IN UINT8               Preset
  )
{
  PegModify32 (0xF0008000U + 0xA00 + 0x10 * (Lane & 0xF), 0xFU << 12, (UINT32)(Preset & 0xF) << 12);
}

STATIC
VOID
EFIAPI
CtlPowerDownUnusedPortLanes (
  IN PEG_CONTROLLER_OPS  *Ctl,
  IN PEG_PORT            *Port
  )
{
  UINT8  Width;
  UINT8  Lane;
  UINTN  Bundle;

  // Power is switched per bundle of two lanes, so an odd width is rounded up. A x1 card in an x16
  // port keeps lanes 0 and 1, and the loop powers down the other seven bundles. A target width of
  // 0 powers down the whole port.
  Width = (UINT8)((Port->TargetWidth + 1) & ~1);
  for (Lane = Width; Lane < Port->LaneCount; Lane += 2) {
    Bundle = Port->Lanes[Lane] / 2;
    if (Bundle < 8) {
      PegModify32 (0xF0008000U + 0x91C + 0x20 * Bundle, 0, BIT31);
    }
  }
}

STATIC
VOID
EFIAPI
CtlPowerDownUnusedBundles (
  IN PEG_CONTROLLER_OPS  *Ctl
  )
{
  UINT32  Bifurcation;
  UINTN   Bundle;
  UINT32  Deven;
  UINTN   FirstUnused;

  // Bundles beyond the lanes of the ports that exist are unused: x8/x4/x4 uses all, x16 all,
  // x8/x8 all, unless a port's DEVEN bit is off.
  Bifurcation = (PciRead32 (PCI_LIB_ADDRESS (0, 1, 0, PEG_BIFURCATION)) >> 16) & 3;
  Deven       = PciRead32 (SA_HOST_BRIDGE_REG (SA_REG_DEVEN));
  FirstUnused = 8;
  // In the x8/x4/x4 split, bundles 4 and 5 belong to port 1 and 6 and 7 to port 2. With just port
  // 2 off the cut is at 6, and with both off at 4. The initial 8 makes the loop below do nothing.
  if ((Bifurcation == 0) && ((Deven & DEVEN_PEG (2)) == 0)) {
    FirstUnused = ((Deven & DEVEN_PEG (1)) == 0) ? 4 : 6;
  } else if ((Bifurcation == 2) && ((Deven & DEVEN_PEG (1)) == 0)) {
    FirstUnused = 4;
  }
  for (Bundle = FirstUnused; Bundle < 8; Bundle++) {
    PegModify32 (0xF0008000U + 0x91C + 0x20 * Bundle, 0, BIT31);
  }
}

STATIC
VOID
EFIAPI
CtlSetPortWidth (
  IN PEG_CONTROLLER_OPS  *Ctl,
  IN PEG_ROOT_OPS        *Root,
  IN PEG_PORT            *Port,
  IN UINT8               Width
  )
{
  UINT32  Field;

  // The field has one more low bit set for each doubling of the width: x1 is 1, x4 is 7 and x16 is
  // 31.
  switch (Width) {
    case 1:  Field = 1; break;
    case 2:  Field = 3; break;
    case 4:  Field = 7; break;
    case 8:  Field = 15; break;
    default: Field = 31; break;
  }
  PegModify32 (PortReg (Port, PEG_LANE_ENABLE), 0x1F, Field);
  // The width is negotiated when the link trains from detect, so a new field needs the link to be
  // taken down and up again.
  ToggleLinkDisable (Root, Port);
  Root->WaitEqAndL0 (Root, Port);
}

STATIC
VOID
EFIAPI
CtlFinalizeActivePort (
  IN PEG_CONTROLLER_OPS  *Ctl,
  IN PEG_ROOT_OPS        *Root,
  IN PEG_PORT            *Port
  )
{
  UINTN  Step;

  PegModify32 (PortReg (Port, 0x22C), 0xFFFF, 0x2020);
  PegModify32 (PortReg (Port, 0x258), 0, BIT29);
  PegModify32 (PortReg (Port, 0xC20), 0, BIT31);
  // A port without a link skips the retrain and its wait. Otherwise the training bit is polled
  // until it clears or the budget runs out; a link still training is not reported.
  if (Root->IsPortLinkUp (Root, Port)) {
    Root->RetrainPortLink (Root, Port);
    for (Step = 0; (Step < PEG_WAIT_STEPS) && ((MmioRead16 (PortReg (Port, PEG_LINK_STATUS)) & LINK_TRAINING) != 0); Step++) {
      PchMicroSecondDelay (PEG_WAIT_STEP_US);
    }
  }
}

VOID
EFIAPI
ProgramPowerTimings (
  IN PEG_CONTROLLER_OPS  *Ctl,
  IN UINT8               Flags
  )
{
  // The offsets and both value sets are parallel lists of ten. An entry added to one has to be
  // added to the others at the same position, or the loop would pair values with the wrong
  // registers or read past a set.
  STATIC CONST UINT16  Offsets[] = { 0x7400, 0x7404, 0x7408, 0x740C, 0x7410, 0x7414, 0x7418, 0x741C, 0x7454, 0x7458 };
  STATIC CONST UINT32  SetA[]    = { 0x08241051, 0x08241051, 0x02208412, 0x10, 0x758, 0x3039C8, 0x301080, 0x3039C7,
                                     0x601080, 0x0400E388 };
  STATIC CONST UINT32  SetB[]    = { 0x08241251, 0x08241251, 0x0220A412, 0x10, 0x6D6, 0x339DC7, 0x301080, 0x339DC7,
                                     0x601080, 0x041C7388 };
  CONST UINT32         *Set;
  UINTN                Index;

  // Flags holds powered-down ports by function. With both 1 and 2 off nothing is written; 4 alone
  // selects SetA, and 0 or 2 selects SetB.
  if (((Flags & BIT2) != 0) && ((Flags & BIT1) != 0)) {
    return;
  }
  Set = ((Flags & BIT2) != 0) ? SetA : SetB;
  for (Index = 0; Index < ARRAY_SIZE (Offsets); Index++) {
    MmioWrite32 (Ctl->MchBar + Offsets[Index], Set[Index]);
  }
  MmioWrite32 (Ctl->MchBar + 0x745C, 0x200);
  MmioWrite32 (Ctl->MchBar + 0x7460, 0x4100);
  MmioWrite32 (Ctl->MchBar + 0x746C, 0x48A);
}

VOID
EFIAPI
PowerDownPorts (
  IN PEG_CONTROLLER_OPS  *Ctl,
  IN UINT8               Mask
  )
{
  BOOLEAN  KeepPort0;
  INTN     Function;
  UINTN    Port;
  UINTN    Step;
  UINT32   State;

  KeepPort0 = FALSE;
  // Function 0 of a multi-function device has to stay visible for the others to be found. While
  // port 1 or 2 remains, port 0 loses its link and lanes but keeps its DEVEN bit. Mask 5 becomes 4
  // with KeepPort0 set.
  if ((Mask & 6) != 6) {
    KeepPort0 = (BOOLEAN)((Mask & 1) != 0);
    Mask      = (UINT8)(Mask & ~1);
  }
  // The loop goes from function 2 down to 0, so function 0 is hidden last. The signed counter is
  // needed because the loop ends at -1.
  for (Function = 2; Function >= 0; Function--) {
    if (((Mask & (1U << Function)) == 0) && !((Function == 0) && KeepPort0)) {
      continue;
    }
    Port = 0xF0008000U + 0x1000U * (UINTN)Function;
    if (MmioRead16 (Port) == 0xFFFF) {
      continue;
    }
    PegModify32 (Port + 0xD20, 0, BIT30);
    Modify16 (Port + PEG_LINK_CONTROL, 0, LINK_DISABLE);
    for (Step = 0; Step < PEG_POWER_STEPS; Step++) {
      // Each port has a field of six bits at a stride of eight, so function 1 is read from bits
      // 13:8. States 0 and 2 both end the wait.
      State = (MmioRead32 (0xF0008000U + PEG_POWER_STATE) >> (8 * Function)) & 0x3F;
      if ((State == 0) || (State == 2)) {
        break;
      }
      PchMicroSecondDelay (PEG_POWER_STEP_US);
    }
    // On a timeout the port's power-down bits and DEVEN stay untouched, though its link is already
    // disabled. The loop goes on with the next port.
    if (Step == PEG_POWER_STEPS) {
      LOG_WARN ("PEG 0:1.%d: lanes never powered down, left as it is\n", (INT32)Function);
      continue;
    }
    PegModify32 (Port + 0xC20, 0, BIT5 | BIT4);
    Ctl->PowerDownUnusedBundles (Ctl);
    if (!((Function == 0) && KeepPort0)) {
      PciWrite32 (SA_HOST_BRIDGE_REG (SA_REG_DEVEN), PciRead32 (SA_HOST_BRIDGE_REG (SA_REG_DEVEN)) & ~DEVEN_PEG (Function));
    }
  }
  // This needs all three ports in the request. Mask still has bit 0 here just when ports 1 and 2
  // were both asked for as well.
  if (((Mask & 7) == 7) && ((GetCpuSku () == CPU_SKU_DESKTOP) || (GetCpuSku () == CPU_SKU_HIGH_PERF_MOBILE))) {
    PegModify32 (Ctl->MchBar + 0x5DA8, 0, BIT3);
  }
}

STATIC
VOID
EFIAPI
CtlSetBundleBit17 (
  IN PEG_CONTROLLER_OPS  *Ctl,
  IN PEG_PORT            *Port,
  IN BOOLEAN             On
  )
{
  UINT8  Lane;

  // The step of two visits each bundle once. An x4 port on physical lanes 8 to 11 changes the
  // registers at 0x484 and 0x4A4.
  for (Lane = 0; Lane < Port->LaneCount; Lane += 2) {
    PegModify32 (0xF0008000U + 0x404 + 0x20 * (Port->Lanes[Lane] / 2), BIT17, On ? BIT17 : 0);
  }
}

STATIC
VOID
EFIAPI
CtlClearPortL1Bits (
  IN PEG_CONTROLLER_OPS  *Ctl
  )
{
  UINTN  Function;

  if ((GetCpuSku () != CPU_SKU_DESKTOP) && (GetCpuSku () != CPU_SKU_HIGH_PERF_MOBILE)) {
    return;
  }
  // Functions that do not answer are skipped, and the same three bits are then cleared in the DMI
  // link's register block.
  for (Function = 0; Function < 3; Function++) {
    if (PciRead16 (PCI_LIB_ADDRESS (0, 1, Function, 0)) != 0xFFFF) {
      PegModify32 (0xF0008000U + 0x1000U * Function + 0xD2C, BIT29 | BIT28 | BIT27, 0);
    }
  }
  PegModify32 ((UINTN)Ctl->Dmibar + 0xD2C, BIT29 | BIT28 | BIT27, 0);
}

STATIC VOID EFIAPI CtlClearPchPhyBit (PEG_CONTROLLER_OPS *Ctl) { PchPcrAndThenOr32 (0xE9, 0x8108, ~(UINT32)BIT10, 0); }
STATIC BOOLEAN EFIAPI CtlIsGt2HaloGraphics (PEG_CONTROLLER_OPS *Ctl) { return (BOOLEAN)(PciRead16 (PCI_LIB_ADDRESS (0, 2, 0, 2)) == 0x191B); }

//
// Part of the link-quality work: recovery passes, hardware equalisation, the retrain at Gen3.
//
STATIC
VOID
WaitAllLinks (
  IN PEG_ROOT_OPS  *Root,
  IN PEG_PORT      *Ports,
  IN UINTN         Count,
  IN UINT8         Mask
  )
{
  UINTN    Step;
  UINTN    Index;
  BOOLEAN  AllUp;

  // The mask counts records, not functions, and ports outside it are ignored. There is no result
  // on a timeout, so callers test the ports again themselves.
  for (Step = 0; Step < PEG_WAIT_STEPS; Step++) {
    AllUp = TRUE;
    for (Index = 0; Index < Count; Index++) {
      if (((Mask & (1U << Index)) != 0) && !Root->IsPortLinkUp (Root, &Ports[Index])) {
        AllUp = FALSE;
      }
    }
    if (AllUp) {
      return;
    }
    PchMicroSecondDelay (PEG_WAIT_STEP_US);
  }
}

STATIC
BOOLEAN
QualifiesForRecovery (
  IN PEG_ROOT_OPS  *Root,
  IN PEG_PORT      *Port
  )
{
  // An empty slot or a disabled port would not gain a link, so requiring a card and an enabled
  // port spares a full wait for nothing.
  return (BOOLEAN)(!Root->IsPortLinkUp (Root, Port) && Root->IsSlotPresent (Root, Port) &&
                   (EnableSetting ((CONST UINT8 *)Root->Controller->PcieConfig, Port->Function) != 0));
}

// The first pass takes ports whose link did not come up, the speed-recovery pass those narrower
// than their target.
STATIC
BOOLEAN
NeedsBundlePass (
  IN PEG_ROOT_OPS  *Root,
  IN PEG_PORT      *Port,
  IN BOOLEAN       WidthOnly
  )
{
  // A port that was down at link detection has a target width of 0, so the width pass does not
  // pick it.
  return WidthOnly ? (BOOLEAN)(Root->GetNegotiatedWidth (Root, Port) < Port->TargetWidth) : QualifiesForRecovery (Root, Port);
}

// Tries the ports that need help with bundle bit 17 cleared, and gives the bit back to those it
// did not help. InitPegPorts has set the bit on all ports before this runs, so a port that never
// qualified keeps it set.
STATIC
VOID
BundleBit17Pass (
  IN PEG_ROOT_OPS  *Root,
  IN PEG_PORT      *Ports,
  IN UINTN         Count,
  IN BOOLEAN       WidthOnly
  )
{
  PEG_CONTROLLER_OPS  *Ctl = Root->Controller;
  UINTN               Index;
  UINT8               Mask;

  Mask = 0;
  for (Index = 0; Index < Count; Index++) {
    if (NeedsBundlePass (Root, &Ports[Index], WidthOnly)) {
      Mask |= (UINT8)(1U << Index);
      Ctl->SetBundleBit17 (Ctl, &Ports[Index], FALSE);
      ToggleLinkDisable (Root, &Ports[Index]);
    }
  }
  // With no port in need, the pass costs neither a wait nor a link toggle.
  if (Mask == 0) {
    return;
  }
  WaitAllLinks (Root, Ports, Count, Mask);
  for (Index = 0; Index < Count; Index++) {
    // The test is repeated after the wait, so a port that recovered keeps the cleared bit and its
    // link is not disturbed again.
    if (((Mask & (1U << Index)) != 0) && NeedsBundlePass (Root, &Ports[Index], WidthOnly)) {
      Ctl->SetBundleBit17 (Ctl, &Ports[Index], TRUE);
      ToggleLinkDisable (Root, &Ports[Index]);
    }
  }
}

STATIC
VOID
SecondRecoveryPass (
  IN PEG_ROOT_OPS  *Root,
  IN PEG_PORT      *Ports,
  IN UINTN         Count
  )
{
  PEG_CONTROLLER_OPS  *Ctl = Root->Controller;
  UINTN               Index;
  UINT8               Mask;

  Mask = 0;
  for (Index = 0; Index < Count; Index++) {
    if (QualifiesForRecovery (Root, &Ports[Index])) {
      Mask |= (UINT8)(1U << Index);
      // The register changes while the link is held disabled, so the port trains from detect with
      // the new bit already in force.
      Root->SetLinkDisable (Root, &Ports[Index], TRUE);
      Ctl->SetPortRegister25CBit9 (Ctl, &Ports[Index], TRUE);
      Root->SetLinkDisable (Root, &Ports[Index], FALSE);
    }
  }
  if (Mask == 0) {
    return;
  }
  WaitAllLinks (Root, Ports, Count, Mask);
  for (Index = 0; Index < Count; Index++) {
    if ((Mask & (1U << Index)) != 0) {
      // The retrain covers each port in the mask, including those that came up during the first
      // wait. A second wait then lets them settle.
      Root->RetrainPortLink (Root, &Ports[Index]);
    }
  }
  WaitAllLinks (Root, Ports, Count, Mask);
}

STATIC
VOID
RetrainToGen3 (
  IN PEG_ROOT_OPS  *Root,
  IN PEG_PORT      *Ports,
  IN UINTN         Count,
  IN UINT8         Mask
  )
{
  UINTN  Index;

  // The work is split into four loops so that all ports are started before the first is waited
  // for, and they train side by side. Mask bits are record indices, and ports without a link are
  // skipped.
  for (Index = 0; Index < Count; Index++) {
    if (((Mask & (1U << Index)) != 0) && Ports[Index].LinkUp) {
      // Dropping to Gen1 first makes the later step to Gen3 a real speed change. It also makes
      // RootWaitEqAndL0 look at the link state alone.
      Root->SetTargetSpeed (Root, &Ports[Index], 1);
      Root->RetrainPortLink (Root, &Ports[Index]);
    }
  }
  for (Index = 0; Index < Count; Index++) {
    if (((Mask & (1U << Index)) != 0) && Ports[Index].LinkUp) {
      Root->WaitEqAndL0 (Root, &Ports[Index]);
    }
  }
  for (Index = 0; Index < Count; Index++) {
    if (((Mask & (1U << Index)) != 0) && Ports[Index].LinkUp) {
      // The equalisation request and the new target both have to be set before the retrain, which
      // acts on them.
      PegModify32 (PortReg (&Ports[Index], PEG_EQ_PERFORM), 0, BIT0);
      Root->SetTargetSpeed (Root, &Ports[Index], 3);
      Root->RetrainPortLink (Root, &Ports[Index]);
    }
  }
  for (Index = 0; Index < Count; Index++) {
    if (((Mask & (1U << Index)) != 0) && Ports[Index].LinkUp) {
      Root->WaitEqAndL0 (Root, &Ports[Index]);
    }
  }
}

STATIC
VOID
EFIAPI
CtlRunHardwareEqualisation (
  IN PEG_CONTROLLER_OPS  *Ctl,
  IN PEG_ROOT_OPS        *Root,
  IN PEG_PORT            *Ports,
  IN UINTN               Count
  )
{
  CONST UINT8  *Pcie = (CONST UINT8 *)Ctl->PcieConfig;
  UINTN        Index;
  BOOLEAN      Gen3;
  BOOLEAN      Hardware;
  UINT8        Lane;
  UINT8        Fs;
  UINT8        Pre;
  UINT8        Cursor;
  UINT8        Post;
  BOOLEAN      Reversed;

  Gen3     = FALSE;
  Hardware = FALSE;
  for (Index = 0; Index < Count; Index++) {
    UINT8  Method = PegEqMethod (Pcie, Ports[Index].Function);
    // Methods 2 and 3 both use hardware equalisation here; method 2 also asks for the software
    // search that InitPegPorts runs afterwards.
    if ((Method == 2) || (Method == 3)) {
      Hardware = TRUE;
      PegModify32 (PortReg (&Ports[Index], PEG_EQ_CONTROL), 0, BIT1);
      if (TwoBitSetting (Pcie, Ports[Index].Function) != 0) {
        PegModify32 (PortReg (&Ports[Index], PEG_EQ_CONTROL), BIT15, 0);
      }
    }
    // One port with a Gen3 target is enough, because the coefficients below are written for all 16
    // physical lanes and not port by port.
    Gen3 = (BOOLEAN)(Gen3 || (Ports[Index].TargetSpeed >= 3));
  }
  if (Gen3 && Hardware && (Pcie != NULL)) {
    Reversed = (BOOLEAN)((PciRead32 (PCI_LIB_ADDRESS (0, 1, 0, PEG_LANE_CONTROL)) & BIT20) != 0);
    for (Lane = 0; Lane < 16; Lane++) {
      // The full-swing groups are lanes 0 to 7, 8 to 11 and 12 to 15, the same ranges as in the
      // x8/x4/x4 split.
      Fs = Ctl->ReadFullSwing (Ctl, (Lane < 8) ? 0 : (Lane < 12) ? 1 : 2);
      PresetToCoefficients (ClampEndpointPreset (Pcie[PCIE_CFG_LANE_PRESETS + 16 + (Reversed ? 15 - Lane : Lane)]), Fs,
                            &Pre, &Cursor, &Post);
      Ctl->WriteCoefficients (Ctl, Lane, Pre, Cursor, Post);
    }
  }
  // Mask 7 covers up to three records, so linked ports are retrained whatever their method, even
  // when no coefficients were written.
  RetrainToGen3 (Root, Ports, Count, 0x7);
}

STATIC
VOID
EFIAPI
CtlRetrainPortsAtGen3 (
  IN PEG_CONTROLLER_OPS  *Ctl,
  IN PEG_ROOT_OPS        *Root,
  IN PEG_PORT            *Ports,
  IN UINTN               Count
  )
{
  CONST UINT8  *Pcie = (CONST UINT8 *)Ctl->PcieConfig;
  UINTN        Index;
  UINT8        Marked;
  UINT8        Speed;
  UINT8        Method;
  EFI_STATUS   Status;

  Marked = 0;
  for (Index = 0; Index < Count; Index++) {
    Speed  = SpeedSetting (Pcie, Ports[Index].Function);
    Method = PegEqMethod (Pcie, Ports[Index].Function);
    // Ports that the policy limits to Gen1 or Gen2 are not marked, so neither the retrain nor the
    // slot-reset recovery below touches them.
    if ((Speed == 0) || (Speed == 3)) {
      if ((Method == 2) || (Method == 4)) {
        PegModify32 (PortReg (&Ports[Index], PEG_EQ_CONTROL), 0, BIT14);
        Marked |= (UINT8)(1U << Index);
      }
      // Bit 15 follows the two-bit setting: zero sets it and anything else clears it. A non-zero
      // setting also marks the port, whatever its method.
      Root->SetEqControlBit15 (Root, &Ports[Index], (BOOLEAN)(TwoBitSetting (Pcie, Ports[Index].Function) == 0));
      if (TwoBitSetting (Pcie, Ports[Index].Function) != 0) {
        Marked |= (UINT8)(1U << Index);
      }
    }
  }
  RetrainToGen3 (Root, Ports, Count, Marked);
  // The recovery by slot reset is optional, and a zero policy word ends the work after the
  // retrain.
  if (ConfigBlockRead32 (Pcie, 140) == 0) {
    return;
  }
  for (Index = 0; Index < Count; Index++) {
    PEG_PORT  *Port = &Ports[Index];
    // Recovery takes a marked port with a link that runs below Gen3 despite a Gen3 target, or is
    // narrower than its target. An x8 card that trained at x4 qualifies; an x4 card at x4 does
    // not.
    if (((Marked & (1U << Index)) == 0) || !Port->LinkUp ||
        !(((Root->GetCurrentSpeed (Root, Port) < 3) && (Port->TargetSpeed >= 3)) ||
          (Root->GetNegotiatedWidth (Root, Port) < Port->TargetWidth))) {
      continue;
    }
    // All ports are taken down, not just the failing one, before the slot reset is tried, and both
    // branches below bring all of them back.
    for (UINTN Other = 0; Other < Count; Other++) {
      Root->SetLinkDisable (Root, &Ports[Other], TRUE);
    }
    Status = Root->AssertSlotReset (Root, Port, TRUE);
    if (!EFI_ERROR (Status)) {
      PchMicroSecondDelay (100);
      // The link disables are lifted while the card is still in reset, so the ports are ready to
      // detect it when the reset is released.
      for (UINTN Other = 0; Other < Count; Other++) {
        Root->SetLinkDisable (Root, &Ports[Other], FALSE);
      }
      Root->AssertSlotReset (Root, Port, FALSE);
      Root->RetrainPortLink (Root, Port);
    } else {
      // Without a usable reset pad, the disable and enable alone serve as the retry.
      for (UINTN Other = 0; Other < Count; Other++) {
        Root->SetLinkDisable (Root, &Ports[Other], FALSE);
      }
    }
    // This waits for the port under recovery alone; the other ports were re-enabled too and train
    // on their own.
    Root->WaitEqAndL0 (Root, Port);
  }
}

STATIC
BOOLEAN
AnyPortMayRunGen3 (
  IN CONST UINT8     *Pcie,
  IN CONST PEG_PORT  *Ports,
  IN UINTN           Count
  )
{
  UINTN  Index;
  UINT8  Speed;

  // Speed 0 counts as Gen3 here because it sets no limit. The test looks at the policy and not at
  // the card, so it can hold for a port without a link.
  for (Index = 0; Index < Count; Index++) {
    Speed = SpeedSetting (Pcie, Ports[Index].Function);
    if ((Speed == 0) || (Speed == 3)) {
      return TRUE;
    }
  }
  return FALSE;
}

STATIC
UINT8 *
FindHobData (
  IN CONST EFI_GUID  *Guid,
  IN UINTN           Size
  )
{
  return (UINT8 *)FindGuidHobData (GetPeiServicesTablePointer (), Guid, Size);
}

// Brings the ports up in a fixed order: settings that shape training come before the link wait,
// targets exist only after detection, and power-down comes last because it needs the final link
// state. Absent ports are not an error, so the result is success except for a missing policy
// block. The policy block itself is changed.
EFI_STATUS
InitPegPorts (
  IN VOID  *SaPlatform,
  IN VOID  *PcieConfig
  )
{
  PEG_CONTROLLER_OPS  Ctl;
  PEG_ROOT_OPS        Root;
  PEG_PORT            Ports[PEG_PORTS_MAX];
  UINT8               *Pcie = (UINT8 *)PcieConfig;
  UINT8               *PegEq;
  UINT8               *SaData;
  UINTN               Count;
  UINTN               Index;
  UINT32              PortFlags;
  BOOLEAN             Search;
  BOOLEAN             Gen3;
  BOOLEAN             Halo;
  BOOLEAN             Reversed;
  UINT8               Watch;
  UINT8               Up;
  UINTN               Step;
  UINT8               PowerDown;
  UINT8               Kept;
  UINT8               Setting;
  CONST UINT8         *Saved;

  if (Pcie == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // 1. Ports with a zero 2-bit setting and method 0 or 1 use no equalisation.
  PortFlags = ConfigBlockRead32 (Pcie, PCIE_CFG_PORT_FLAGS);
  // This runs before the processor check, so the block is normalised even where no ports exist.
  // Method 1 with setting 0 becomes 4, which later marks the port for the Gen3 retrain.
  for (Index = 0; Index < 3; Index++) {
    if ((TwoBitSetting (Pcie, Index) == 0) && (PegEqMethod (Pcie, Index) <= 1)) {
      PortFlags = (PortFlags & ~(7U << (18 + 3 * Index))) | (4U << (18 + 3 * Index));
    }
  }
  // PegEqMethod reads the block and not this local copy, so without the write-back later steps
  // would see the old methods.
  ConfigBlockWrite32 (Pcie, PCIE_CFG_PORT_FLAGS, PortFlags);

  // 2. Only desktop and high-performance mobile processors have the ports.
  if ((GetCpuSku () != CPU_SKU_DESKTOP) && (GetCpuSku () != CPU_SKU_HIGH_PERF_MOBILE)) {
    return EFI_SUCCESS;
  }
  // The tables live on this stack frame and point to each other, so no pointer to them may be kept
  // after the return.
  ZeroMem (&Ctl, sizeof (Ctl));
  Ctl.Dmibar                   = GetDmiBar ();
  Ctl.MchBar                   = GetMchBar ();
  Ctl.SaValue52                = ConfigBlockRead32 (SaPlatform, SA_CFG_VALUE_52);
  Ctl.PcieConfig               = Pcie;
  Ctl.IsGen3Allowed            = CtlIsGen3Allowed;
  Ctl.ProgramPegAfe            = CtlProgramPegAfe;
  Ctl.ProgramLinkAfe           = CtlProgramLinkAfe;
  Ctl.SetPortSpeeds            = CtlSetPortSpeeds;
  Ctl.SetLaneField             = CtlSetLaneField;
  Ctl.ClearEnabledPortBit      = CtlClearEnabledPortBit;
  Ctl.SetPortRegister25CBit9   = CtlSetPortRegister25CBit9;
  Ctl.RunHardwareEqualisation  = CtlRunHardwareEqualisation;
  Ctl.ReadFullSwing            = CtlReadFullSwing;
  Ctl.WriteCoefficients        = CtlWriteCoefficients;
  Ctl.RetrainPortsAtGen3       = CtlRetrainPortsAtGen3;
  Ctl.SetLanePresetField       = CtlSetLanePresetField;
  Ctl.PowerDownUnusedPortLanes = CtlPowerDownUnusedPortLanes;
  Ctl.PowerDownUnusedBundles   = CtlPowerDownUnusedBundles;
  Ctl.SetPortWidth             = CtlSetPortWidth;
  Ctl.FinalizeActivePort       = CtlFinalizeActivePort;
  Ctl.PowerDownPorts           = PowerDownPorts;
  Ctl.ProgramPowerTimings      = ProgramPowerTimings;
  Ctl.SetBundleBit17           = CtlSetBundleBit17;
  Ctl.ClearPortL1Bits          = CtlClearPortL1Bits;
  Ctl.ClearPchPhyBit           = CtlClearPchPhyBit;
  Ctl.IsGt2HaloGraphics        = CtlIsGt2HaloGraphics;
  ZeroMem (&Root, sizeof (Root));
  Root.Controller              = &Ctl;
  Root.DetectPortLinks         = RootDetectPortLinks;
  Root.FindPcieCapability      = RootFindPcieCapability;
  Root.IsPortLinkUp            = RootIsPortLinkUp;
  Root.IsSlotPresent           = RootIsSlotPresent;
  Root.SetLinkDisable          = RootSetLinkDisable;
  Root.RetrainPortLink         = RootRetrainPortLink;
  Root.GetNegotiatedWidth      = RootGetNegotiatedWidth;
  Root.GetCurrentSpeed         = RootGetCurrentSpeed;
  Root.GetTargetSpeed          = RootGetTargetSpeed;
  Root.SetTargetSpeed          = RootSetTargetSpeed;
  Root.AssertSlotReset         = RootAssertSlotReset;
  Root.IsPegPresent            = RootIsPegPresent;
  Root.GetPegPorts             = RootGetPegPorts;
  Root.ProgramPortPresets      = RootProgramPortPresets;
  Root.SetEqControlBit15       = RootSetEqControlBit15;
  Root.WaitEqAndL0             = RootWaitEqAndL0;
  Root.ApplyPresetAndRetrain   = RootApplyPresetAndRetrain;
  Root.EnsureLinkWidth         = RootEnsureLinkWidth;
  Root.SetGpio                 = RootSetGpio;
  Root.SetPresetOverrideEnable = RootSetPresetOverrideEnable;
  Root.RecoverPortLink         = RecoverPortLink;
  Root.OpenErrorCounters       = OpenErrorCounters;
  Root.ReadErrorCount          = ReadErrorCount;
  Root.InjectTimingStep        = InjectTimingStep;
  Root.CloseErrorCounters      = CloseErrorCounters;
  Root.ApplyPortCoefficients   = ApplyPortCoefficients;
  Root.SetAllLanesPreset       = SetAllLanesPreset;
  Root.MarginPorts             = MarginPorts;
  if (!Root.IsPegPresent (&Root)) {
    return EFI_SUCCESS;
  }

  // 3. The port records.
  Count = Root.GetPegPorts (&Root, Ports, PEG_PORTS_MAX);
  if ((Count == 0) || (Count > PEG_PORTS_MAX)) {
    return EFI_SUCCESS;
  }

  // 4. The equalisation results of the previous boot, and the PEG bytes of the data HOB.
  PegEq  = FindHobData (&gPegEqResultHobGuid, PEG_EQ_RESULT_HOB_DATA_SIZE);
  SaData = FindHobData (&gSystemAgentDataHobGuid, SYSTEM_AGENT_DATA_HOB_SIZE);
  if (PegEq != NULL) {
    Search = FALSE;
    for (Index = 0; Index < Count; Index++) {
      Search = (BOOLEAN)(Search || (PegEqMethod (Pcie, Ports[Index].Function) == 2));
    }
    // The policy holds a 32-bit address of the saved results. When it is 0, the HOB keeps the
    // contents it was created with.
    Saved = (CONST UINT8 *)(UINTN)ConfigBlockRead32 (Pcie, PCIE_CFG_SAVED_EQ);
    if (Saved != NULL) {
      CopyMem (PegEq, Saved, PEG_EQ_RESULT_HOB_DATA_SIZE);
    }
    // True when the saved results come from a boot with a search and this boot runs none. The old
    // results are then wiped, so that they are not taken for current ones.
    if ((PegEq[PEG_EQ_PRESENCE] != Search) && !Search) {
      SetMem (PegEq, 12, 0xFF);
      SetMem (PegEq + PEG_EQ_LANE_PRESETS, 16, 0);
    }
    if (SaData != NULL) {
      for (Index = 0; Index < 3; Index++) {
        SA_HOB_BYTE (SaData, SA_DATA_PEG_BYTES + Index) = LanePowerDown (Pcie, Index) ? 255 : 0;
      }
    }
    // The flag is stored after the comparison above, which still needed the earlier value.
    PegEq[PEG_EQ_PRESENCE] = Search;
  }

  // 5. Analog front end and, with Gen3, the per-lane presets of the policy.
  Ctl.ProgramPegAfe (&Ctl, Ports, Count);
  Gen3     = Ctl.IsGen3Allowed (&Ctl);
  Reversed = (BOOLEAN)((PciRead32 (PCI_LIB_ADDRESS (0, 1, 0, PEG_LANE_CONTROL)) & BIT20) != 0);
  if (Gen3 && ((PortFlags & BIT27) != 0)) {
    for (Index = 0; Index < Count; Index++) {
      UINT8  RootPresets[16];
      UINT8  EndpointPresets[16];
      UINT8  Hints[16];
      // The policy counts lanes of the link; under lane reversal link lane n is physical 15 - n.
      for (UINT8 Lane = 0; Lane < Ports[Index].LaneCount; Lane++) {
        // The second subtraction undoes the one in RootGetPegPorts. In an x8/x8 split with
        // reversal, lane 0 of port 1 is physical lane 7 and finds its presets at index 8.
        UINT8  Logical = Reversed ? (UINT8)(15 - Ports[Index].Lanes[Lane]) : Ports[Index].Lanes[Lane];
        RootPresets[Lane]     = Pcie[PCIE_CFG_LANE_PRESETS + Logical];
        EndpointPresets[Lane] = Pcie[PCIE_CFG_LANE_PRESETS + 16 + Logical];
        Hints[Lane]           = Pcie[PCIE_CFG_LANE_PRESETS + 32 + Logical];
      }
      Root.ProgramPortPresets (&Root, &Ports[Index], RootPresets, EndpointPresets, Hints);
    }
  }

  // 6. Speeds, the lane field, the PCH PHY bit.
  Ctl.SetPortSpeeds (&Ctl, Ports, Count, Gen3);
  // Bit 3 switches the lane field on, and bits 7:4 give the lane; without bit 3 the registers stay
  // as they were.
  if ((ConfigBlockRead32 (Pcie, PCIE_CFG_MORE_FLAGS) & BIT3) != 0) {
    Ctl.SetLaneField (&Ctl, Ports, Count, (UINT8)((ConfigBlockRead32 (Pcie, PCIE_CFG_MORE_FLAGS) >> 4) & 0xF));
  }
  if ((ConfigBlockRead32 (Pcie, PCIE_CFG_MORE_FLAGS) & BIT13) != 0) {
    Ctl.ClearPchPhyBit (&Ctl);
  }

  // 7-9.
  for (Index = 0; Index < Count; Index++) {
    UINT8  Method = PegEqMethod (Pcie, Ports[Index].Function);
    // Bit 15 is set for the first training. Hardware equalisation clears it again on method 2
    // ports whose two-bit setting is not zero.
    if ((Method == 2) || (Method == 4) || (TwoBitSetting (Pcie, Ports[Index].Function) == 0)) {
      Root.SetEqControlBit15 (&Root, &Ports[Index], TRUE);
    }
  }
  Halo = Ctl.IsGt2HaloGraphics (&Ctl);
  if (Halo) {
    // The bit starts out set on all ports; the recovery pass below clears it where a link fails to
    // come up.
    for (Index = 0; Index < Count; Index++) {
      Ctl.SetBundleBit17 (&Ctl, &Ports[Index], TRUE);
    }
  }
  Ctl.ClearEnabledPortBit (&Ctl, Ports, Count);

  // 10. The link wait.
  Watch = 0;
  for (Index = 0; Index < Count; Index++) {
    if (EnableSetting (Pcie, Ports[Index].Function) != 0) {
      Watch |= (UINT8)(1U << Index);
    }
  }
  if ((PegEq != NULL) && (CurrentBootMode () != BOOT_ON_S3_RESUME) &&
      ((PciRead32 (PCH_PCI (PCH_PMC_FUNCTION, 0xA0)) & BIT21) != 0) && (PegEq[PEG_EQ_DOWN_MASK] != 0)) {
    // The ports that were down last time (by port function) are not waited for again.
    Watch = 0;
    // Watch counts records while the stored mask counts functions, so the bit is looked up through
    // the record. A stored 0xFD means that function 1 was down, and its record is not waited for.
    for (Index = 0; Index < Count; Index++) {
      if ((PegEq[PEG_EQ_DOWN_MASK] & (1U << Ports[Index].Function)) == 0) {
        Watch |= (UINT8)(1U << Index);
      }
    }
  }
  // The links are sampled before the first delay, so nothing is lost when they are already up or
  // Watch is 0. Up also notes ports that are not watched.
  for (Step = 0; ; Step++) {
    Up = 0;
    for (Index = 0; Index < Count; Index++) {
      if (Root.IsPortLinkUp (&Root, &Ports[Index])) {
        Up |= (UINT8)(1U << Index);
      }
    }
    if (((Up & Watch) == Watch) || (Step >= PEG_WAIT_STEPS)) {
      break;
    }
    PchMicroSecondDelay (PEG_WAIT_STEP_US);
  }
  if (PegEq != NULL) {
    // All bits start as down and the linked functions are cleared, so functions without a port
    // stay marked. With port 0 up and port 1 down the byte is 0xFE. It is written again at the
    // end, after recovery.
    PegEq[PEG_EQ_DOWN_MASK] = 0xFF;
    for (Index = 0; Index < Count; Index++) {
      if ((Up & (1U << Index)) != 0) {
        PegEq[PEG_EQ_DOWN_MASK] &= (UINT8)~(1U << Ports[Index].Function);
      }
    }
  }

  // 11. Link recovery.
  if (Halo) {
    BundleBit17Pass (&Root, Ports, Count, FALSE);
  }
  SecondRecoveryPass (&Root, Ports, Count);

  // 12. Link detection; a disabled port counts as down.
  Root.DetectPortLinks (&Root, Ports, Count);
  // Clearing LinkUp after detection keeps disabled ports out of the retrains, the width change and
  // the finishing steps, which all test it.
  for (Index = 0; Index < Count; Index++) {
    if (EnableSetting (Pcie, Ports[Index].Function) == 0) {
      Ports[Index].LinkUp        = 0;
      Ports[Index].EndpointId    = 0xFFFFFFFFU;
      Ports[Index].EndpointSpeed = 0;
    }
  }

  // 13. Hardware equalisation, then the speed recovery.
  Ctl.RunHardwareEqualisation (&Ctl, &Root, Ports, Count);
  // This pass compares widths with the targets, so it can run only after detection has filled them
  // in.
  if (Halo) {
    BundleBit17Pass (&Root, Ports, Count, TRUE);
  }

  // 14. The software preset search, when a port asks for it and may run at Gen3.
  Search = FALSE;
  for (Index = 0; Index < Count; Index++) {
    // The flag is worked out again because the earlier calculation is skipped when there is no
    // results HOB.
    Search = (BOOLEAN)(Search || (PegEqMethod (Pcie, Ports[Index].Function) == 2));
  }
  if (Search && AnyPortMayRunGen3 (Pcie, Ports, Count)) {
    RunGen3PresetSearch (&Root, Ports, Count, PegEq,
                         FindHobData (&gSaInitInfoHobGuid, SA_INIT_INFO_HOB_DATA_SIZE));
  }

  // 15. The retrain at Gen3.
  Ctl.RetrainPortsAtGen3 (&Ctl, &Root, Ports, Count);

  // 16. Widths, active ports, unused lanes.
  for (Index = 0; Index < Count; Index++) {
    UINT8  Width = WidthSetting (Pcie, Ports[Index].Function);
    // Code 4 asks for x8. A port already at that width is left alone, because changing the field
    // takes the link down.
    if ((Width != 0) && Ports[Index].LinkUp && (Root.GetNegotiatedWidth (&Root, &Ports[Index]) != (1U << (Width - 1)))) {
      Ctl.SetPortWidth (&Ctl, &Root, &Ports[Index], (UINT8)(1U << (Width - 1)));
    }
    if (Ports[Index].LinkUp) {
      Ctl.FinalizeActivePort (&Ctl, &Root, &Ports[Index]);
    }
    if (LanePowerDown (Pcie, Ports[Index].Function)) {
      Ctl.PowerDownUnusedPortLanes (&Ctl, &Ports[Index]);
    }
  }

  // 17. Power-down: disabled ports, and trained ports whose link stayed down. This firmware
  // keeps a port with setting 1 enabled even without a link (the closing note says why).
  PowerDown = 0;
  Kept      = 0;
  for (Index = 0; Index < Count; Index++) {
    Setting = EnableSetting (Pcie, Ports[Index].Function);
    // Setting 0 goes in any case, and settings 2 and 3 go when detection found no link. PowerDown
    // is built from function numbers and Kept from record indices, so the two masks must not be
    // mixed.
    if ((Setting == 0) || ((Setting != 1) && !Ports[Index].LinkUp)) {
      PowerDown |= (UINT8)(1U << Ports[Index].Function);
    } else {
      Kept |= (UINT8)(1U << Index);
    }
  }
  Ctl.PowerDownPorts (&Ctl, PowerDown);

  // 18-19.
  for (Index = 0; Index < Count; Index++) {
    if ((Kept & (1U << Index)) != 0) {
      // A kept port with no link, such as an empty slot with setting 1, uses up the full budget
      // here.
      for (Step = 0; (Step < PEG_WAIT_STEPS) && !Root.IsPortLinkUp (&Root, &Ports[Index]); Step++) {
        PchMicroSecondDelay (PEG_WAIT_STEP_US);
      }
    }
  }
  if (PegEq != NULL) {
    // The stored mask now reflects the links after all training. Functions that were powered down
    // or have no record count as down, so a later boot need not wait for them.
    Up = 0;
    for (Index = 0; Index < Count; Index++) {
      if (((Kept & (1U << Index)) != 0) && Root.IsPortLinkUp (&Root, &Ports[Index])) {
        Up |= (UINT8)(1U << Ports[Index].Function);
      }
    }
    PegEq[PEG_EQ_DOWN_MASK] = (UINT8)~Up;
  }

  // 20. Power timings by the mask of powered-down ports, then the L1 bits.
  Ctl.ProgramPowerTimings (&Ctl, (UINT8)(PowerDown & 6));
  Ctl.ClearPortL1Bits (&Ctl);
  return EFI_SUCCESS;
}
