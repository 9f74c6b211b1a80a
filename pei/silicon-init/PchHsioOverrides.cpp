/** @file  The policy's electrical overrides of the SATA and PCIe HSIO lanes. Each override is an
           enable bit of a policy dword followed by its 6-bit value, placed into a field of a
           register in the lane's block on its PHY port. A PCIe lane whose link is up is taken
           down while its transmitter changes and waited for afterwards. Owns the override
           tables. **/
#include "SiliconInitPeiInternal.h"
#include "PchLib.h"
#include "PchHsio.h"
#include <DebugLog.h>

#define SATA_LANE_CFG_FIRST        28        // three dwords per SATA port
#define SATA_LANE_CFG_STRIDE       12
#define PCIE_LANE_CFG_FIRST        28        // two dwords per root port
#define PCIE_LANE_CFG_STRIDE       8

#define OVERRIDE_VALUE_BITS        0x3F      // the six bits above an enable bit

#define PCIE_REG_LINK_CONTROL      0x50
#define PCIE_REG_LINK_STATUS       0x52
#define PCIE_LINK_DISABLE          BIT4
#define PCIE_LINK_ACTIVE           BIT13

#define RELINK_POLLS               100
#define RELINK_POLL_US             1000

// One field: when bit Enable of dword Dword is set, bits Enable+6:Enable+1 go to bits Shift+5:Shift.
typedef struct {
  UINT8  Dword;
  UINT8  Enable;
  UINT8  Shift;
} LANE_FIELD;

typedef struct {
  UINT16      Register;                // in the lane's block
  UINT8       Count;
  LANE_FIELD  Fields[3];
  UINT16      Companion;               // when not 0: gets CompanionBits set first, if any field is enabled
  UINT32      CompanionBits;
} LANE_OVERRIDE;

// SATA lane registers in the order they are written.
STATIC CONST LANE_OVERRIDE  mSataOverrides[] = {
  { 0x154, 2, { { 0, 0, 8 }, { 0, 7, 0 } }, 0, 0 },
  { 0x150, 1, { { 0, 14, 24 } }, 0x168, BIT16 },
  { 0x0A0, 3, { { 0, 21, 8 }, { 1, 0, 16 }, { 1, 7, 24 } }, 0, 0 },
  { 0x098, 3, { { 1, 14, 0 }, { 1, 21, 8 }, { 2, 0, 16 } }, 0, 0 },
};

// PCIe lane registers: the first before the link is taken down, the others while it is down.
STATIC CONST LANE_OVERRIDE  mPcieOverrideBeforeLinkDown = { 0x164, 1, { { 0, 0, 16 } }, 0, 0 };
STATIC CONST LANE_OVERRIDE  mPcieOverrides[] = {
  { 0x0A0, 3, { { 0, 7, 8 }, { 0, 14, 16 }, { 0, 21, 24 } }, 0, 0 },
  { 0x094, 2, { { 1, 0, 8 }, { 1, 7, 16 } }, 0, 0 },
  { 0x098, 1, { { 1, 14, 8 } }, 0, 0 },
};

STATIC
BOOLEAN
OverrideEnabled (
  IN CONST UINT32  *Dwords,
  IN UINT8         Dword,
  IN UINT8         Enable
  )
{
  return (BOOLEAN)((Dwords[Dword] & (1U << Enable)) != 0);
}

STATIC
VOID
LaneAndThenOr (
  IN CONST HSIO_LANE_INFO  *Lane,
  IN UINT16                Register,
  IN UINT32                And,
  IN UINT32                Or
  )
{
  UINT32  Value;

  PchPcrAndThenOr32 (Lane->PhyPort, (UINT16)(Lane->RegisterBase + Register), And, Or);
  PchPcrRead32 (Lane->PhyPort, (UINT16)(Lane->RegisterBase + Register), &Value);
}

/** Writes the enabled fields of one override register in one AND/OR; nothing when none is enabled. **/
STATIC
VOID
ApplyLaneOverride (
  IN CONST HSIO_LANE_INFO  *Lane,
  IN CONST LANE_OVERRIDE   *Override,
  IN CONST UINT32          *Dwords
  )
{
  UINT32  Mask;
  UINT32  Value;

  Mask  = 0;
  Value = 0;
  for (UINT8 Index = 0; Index < Override->Count; Index++) {
    CONST LANE_FIELD  *Field = &Override->Fields[Index];
    if (OverrideEnabled (Dwords, Field->Dword, Field->Enable)) {
      Mask  |= (UINT32)OVERRIDE_VALUE_BITS << Field->Shift;
      Value |= ((Dwords[Field->Dword] >> (Field->Enable + 1)) & OVERRIDE_VALUE_BITS) << Field->Shift;
    }
  }
  if (Mask == 0) {
    return;
  }
  if (Override->Companion != 0) {
    LaneAndThenOr (Lane, Override->Companion, 0xFFFFFFFF, Override->CompanionBits);
  }
  LaneAndThenOr (Lane, Override->Register, ~Mask, Value);
}

STATIC
VOID
ProgramSataLaneOverrides (
  IN CONFIG_BLOCK_TABLE  *Policy
  )
{
  VOID            *Config;
  HSIO_LANE_INFO  Lane;
  UINT32          Dwords[3];
  UINT8           LaneNumber;
  UINT8           Port;

  Config = FindStepConfigBlock (Policy, &gSataLanePreMemConfigGuid, "SATA_LANE_PRE_MEM_CONFIG");
  if (Config == NULL) {
    return;
  }
  for (Port = 0; Port < GetPchMaxSataPortNum (); Port++) {
    // A port without a SATA-owned lane has nothing to tune.
    if (EFI_ERROR (GetSataPortLane (Port, &LaneNumber)) || EFI_ERROR (GetLanePhyPort (LaneNumber, &Lane))) {
      continue;
    }
    for (UINT8 Index = 0; Index < ARRAY_SIZE (Dwords); Index++) {
      Dwords[Index] = ConfigBlockRead32 (Config, SATA_LANE_CFG_FIRST + SATA_LANE_CFG_STRIDE * Port + 4 * Index);
    }
    for (UINTN Index = 0; Index < ARRAY_SIZE (mSataOverrides); Index++) {
      ApplyLaneOverride (&Lane, &mSataOverrides[Index], Dwords);
    }
  }
}

STATIC
BOOLEAN
RootPortLinkActive (
  IN UINTN  Config
  )
{
  return (BOOLEAN)((MmioRead16 (Config + PCIE_REG_LINK_STATUS) & PCIE_LINK_ACTIVE) != 0);
}

STATIC
VOID
SetLinkDisable (
  IN UINTN    Config,
  IN BOOLEAN  Disable
  )
{
  UINT16  Control;

  Control = MmioRead16 (Config + PCIE_REG_LINK_CONTROL);
  Control = Disable ? (UINT16)(Control | PCIE_LINK_DISABLE) : (UINT16)(Control & ~PCIE_LINK_DISABLE);
  MmioWrite16 (Config + PCIE_REG_LINK_CONTROL, Control);
}

VOID
ProgramHsioLaneOverrides (
  IN CONFIG_BLOCK_TABLE  *Policy
  )
{
  VOID            *Config;
  HSIO_LANE_INFO  Lane;
  UINT32          Dwords[2];
  UINT32          Relinking;
  UINTN           RootPort;
  BOOLEAN         Present;
  BOOLEAN         Retrain;
  UINT8           LaneNumber;
  UINT8           Port;

  ProgramSataLaneOverrides (Policy);

  Config = FindStepConfigBlock (Policy, &gPcieLanePreMemConfigGuid, "PCIE_LANE_PRE_MEM_CONFIG");
  if (Config == NULL) {
    return;
  }
  Relinking = 0;
  for (Port = 0; Port < GetPchMaxPciePortNum (); Port++) {
    if (EFI_ERROR (GetPcieRootPortLane (Port, &LaneNumber)) || EFI_ERROR (GetLanePhyPort (LaneNumber, &Lane))) {
      continue;
    }
    Dwords[0] = ConfigBlockRead32 (Config, PCIE_LANE_CFG_FIRST + PCIE_LANE_CFG_STRIDE * Port);
    Dwords[1] = ConfigBlockRead32 (Config, PCIE_LANE_CFG_FIRST + PCIE_LANE_CFG_STRIDE * Port + 4);

    ApplyLaneOverride (&Lane, &mPcieOverrideBeforeLinkDown, Dwords);

    // The transmitter settings change with the link down; a port that is not there has no link.
    Retrain  = (BOOLEAN)(OverrideEnabled (Dwords, 0, 7) || OverrideEnabled (Dwords, 1, 0));
    RootPort = GetPcieRootPortConfigAddress (Port);
    Present  = (BOOLEAN)((RootPort != 0) && (MmioRead16 (RootPort) != 0xFFFF));
    if (Retrain && Present) {
      if (RootPortLinkActive (RootPort)) {
        Relinking |= 1U << Port;
      }
      SetLinkDisable (RootPort, TRUE);
    }
    for (UINTN Index = 0; Index < ARRAY_SIZE (mPcieOverrides); Index++) {
      ApplyLaneOverride (&Lane, &mPcieOverrides[Index], Dwords);
    }
    if (Retrain && Present) {
      SetLinkDisable (RootPort, FALSE);
    }
  }

  // Links that were up come back on their own; a device that stays away costs at most the bound.
  for (UINT32 Poll = 0; (Relinking != 0) && (Poll < RELINK_POLLS); Poll++) {
    for (Port = 0; Port < GetPchMaxPciePortNum (); Port++) {
      if (((Relinking & (1U << Port)) != 0) && RootPortLinkActive (GetPcieRootPortConfigAddress (Port))) {
        Relinking &= ~(1U << Port);
      }
    }
    PchMicroSecondDelay (RELINK_POLL_US);
  }
  if (Relinking != 0) {
    LOG_ERROR ("root ports 0x%08x did not link again after the lane overrides\n", Relinking);
  }
}
