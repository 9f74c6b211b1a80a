/** @file  The PCIe controllers and root ports of the PCH (controller table, device/function of a
           root port, lane configuration) and the HSIO lanes (PHY port of a lane, FIA lane owner,
           the lane of a SATA port or a root port). Owns the controller table. **/
#include "PchLib.h"

// One row per controller: PCI device of its root ports, controller port id, its first root port.
STATIC CONST PCH_PCIE_CONTROLLER_INFO  mPcieControllers[] = {
  { 28, 0xE0, 0 }, { 28, 0xE1, 4 }, { 29, 0xE2, 8 }, { 29, 0xE3, 12 }, { 27, 0xE4, 16 }, { 27, 0xC9, 20 },
};

#define PCIE_PRIVATE_CONFIG_REG  0xFC
#define FIA_PCR_LANE_OWNER       0x250   // + 4 × (lane / 8), a nibble per lane

// A lane range of one HSIO PHY port.
typedef struct {
  UINT8  PhyPort;
  UINT8  FirstLane;
  UINT8  LastLane;
} HSIO_PHY_RANGE;

STATIC CONST HSIO_PHY_RANGE  mHsioPhyRangesLp[] = {
  { PID_HSIO_EA, 0, 5 }, { PID_HSIO_E9, 6, 9 }, { PID_HSIO_A9, 10, 15 },
};
STATIC CONST HSIO_PHY_RANGE  mHsioPhyRangesH[] = {
  { PID_HSIO_EA, 0, 5 }, { PID_HSIO_E9, 6, 13 }, { PID_HSIO_A9, 14, 21 }, { PID_HSIO_A8, 22, 29 },
  { PID_HSIO_B0, 30, 33 },
};

// Lanes 30-33 (H generation 2) have no FIA owner register and always count as PCIe.
#define HSIO_FIRST_UNOWNED_LANE  30

/** The controller's row, or NULL when Controller is not below the controller count. **/
CONST PCH_PCIE_CONTROLLER_INFO *
GetPcieControllerInfo (
  IN UINT8  Controller
  )
{
  if (Controller >= GetPchPcieControllerCount ()) {
    return NULL;
  }
  return &mPcieControllers[Controller];
}

/**
  Reads the private configuration register 0xFC of root port Port over the sideband.

  @retval EFI_SUCCESS            *Data holds the register.
  @retval EFI_INVALID_PARAMETER  Port is not below the root-port count, or Data is NULL.
  @retval EFI_DEVICE_ERROR       the sideband message failed.
**/
EFI_STATUS
ReadRootPortPrivateConfig (
  IN  UINT8   Port,
  OUT UINT32  *Data
  )
{
  CONST PCH_PCIE_CONTROLLER_INFO  *Controller;
  UINT8                           Response;

  if ((Data == NULL) || (Port >= GetPchMaxPciePortNum ())) {
    return EFI_INVALID_PARAMETER;
  }
  Controller = &mPcieControllers[Port / PCH_PORTS_PER_PCIE_CONTROLLER];
  return PchSbiExecute (Controller->Pid, PCIE_PRIVATE_CONFIG_REG, PCH_SBI_PCI_CFG_READ,
                        (UINT16)((Controller->Device << 3) | (Port & 3)), Data, &Response);
}

/**
  The lane configuration of a controller (bits 15:14 of its first port's register 0xFC):
  0 four x1, 1 one x2 and two x1, 2 two x2, 3 one x4. An unknown controller, or one whose
  register cannot be read, reports 0 (four x1), which disables nothing.
**/
UINT8
GetPcieControllerLaneConfig (
  IN UINT8  Controller
  )
{
  UINT32  Value;

  if (Controller >= GetPchPcieControllerCount ()) {
    return PCIE_LANES_FOUR_X1;
  }
  if (EFI_ERROR (ReadRootPortPrivateConfig (mPcieControllers[Controller].FirstPort, &Value))) {
    return PCIE_LANES_FOUR_X1;
  }
  return (UINT8)((Value >> 14) & 0x3);
}

/**
  The PCI device and function of root port Port (the function from the controller's PCR 0).

  @retval EFI_SUCCESS            *Device and *Function are set.
  @retval EFI_INVALID_PARAMETER  Port is not below the root-port count, or a pointer is NULL.
**/
EFI_STATUS
GetPcieRootPortDevFn (
  IN  UINT8  Port,
  OUT UINT8  *Device,
  OUT UINT8  *Function
  )
{
  CONST PCH_PCIE_CONTROLLER_INFO  *Controller;
  UINT32                          Value;
  EFI_STATUS                      Status;

  if ((Device == NULL) || (Function == NULL) || (Port >= GetPchMaxPciePortNum ())) {
    return EFI_INVALID_PARAMETER;
  }
  Controller = &mPcieControllers[Port / PCH_PORTS_PER_PCIE_CONTROLLER];
  Status     = PchPcrRead32 (Controller->Pid, 0, &Value);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  *Device   = Controller->Device;
  *Function = (UINT8)((Value >> (4 * (Port - Controller->FirstPort))) & 0x7);
  return EFI_SUCCESS;
}

/** The ECAM address of root port Port's configuration space, or 0 when the port does not exist. **/
UINTN
GetPcieRootPortConfigAddress (
  IN UINT8  Port
  )
{
  UINT8  Device;
  UINT8  Function;

  if (EFI_ERROR (GetPcieRootPortDevFn (Port, &Device, &Function))) {
    return 0;
  }
  return 0xF0000000U + (UINTN)Device * 0x8000 + (UINTN)Function * 0x1000;
}

/** The highest HSIO lane number: 15 (LP), 29 (H gen 1), 33 (H gen 2); 0 when unknown. **/
UINT8
GetPchMaxHsioLane (
  VOID
  )
{
  switch (GetPchSeries ()) {
    case PCH_SERIES_LP: return 15;
    case PCH_SERIES_H:  return (GetPchGeneration () == PCH_GENERATION_1) ? 29 : 33;
    default:            return 0;
  }
}

/**
  The PHY port of a lane and the start of the lane's register block in that port.

  @retval EFI_SUCCESS            *Info is set.
  @retval EFI_INVALID_PARAMETER  Lane above the series' highest lane, unknown PCH, or Info NULL.
**/
EFI_STATUS
GetLanePhyPort (
  IN  UINT8           Lane,
  OUT HSIO_LANE_INFO  *Info
  )
{
  CONST HSIO_PHY_RANGE  *Ranges;
  UINTN                 Count;

  if ((Info == NULL) || (GetPchSeries () == PCH_SERIES_UNKNOWN) || (Lane > GetPchMaxHsioLane ())) {
    return EFI_INVALID_PARAMETER;
  }
  Ranges = (GetPchSeries () == PCH_SERIES_LP) ? mHsioPhyRangesLp : mHsioPhyRangesH;
  Count  = (GetPchSeries () == PCH_SERIES_LP) ? ARRAY_SIZE (mHsioPhyRangesLp) : ARRAY_SIZE (mHsioPhyRangesH);
  for (UINTN Index = 0; Index < Count; Index++) {
    if ((Lane >= Ranges[Index].FirstLane) && (Lane <= Ranges[Index].LastLane)) {
      Info->PhyPort      = Ranges[Index].PhyPort;
      Info->RegisterBase = (UINT16)((Lane - Ranges[Index].FirstLane) * 0x200);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

/**
  The PHY port and the FIA owner code of a lane (0 PCIe, 2 SATA).

  @retval EFI_SUCCESS            *PhyPort and *Owner are set.
  @retval EFI_INVALID_PARAMETER  Lane above the series' highest lane, unknown PCH, or a NULL pointer.
**/
EFI_STATUS
GetLaneOwner (
  IN  UINT8  Lane,
  OUT UINT8  *PhyPort,
  OUT UINT8  *Owner
  )
{
  HSIO_LANE_INFO  Info;
  EFI_STATUS      Status;
  UINT32          Value;

  if ((PhyPort == NULL) || (Owner == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  Status = GetLanePhyPort (Lane, &Info);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  *PhyPort = Info.PhyPort;
  if (Lane >= HSIO_FIRST_UNOWNED_LANE) {
    *Owner = HSIO_LANE_OWNER_PCIE;
    return EFI_SUCCESS;
  }
  Status = PchPcrRead32 (PID_FIA, (UINT16)(FIA_PCR_LANE_OWNER + 4 * (Lane / 8)), &Value);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  *Owner = (UINT8)((Value >> (4 * (Lane % 8))) & 0xF);
  return EFI_SUCCESS;
}

STATIC
BOOLEAN
IsLaneOwnedBy (
  IN UINT8  Lane,
  IN UINT8  Owner
  )
{
  UINT8  PhyPort;
  UINT8  LaneOwner;

  return (BOOLEAN)(!EFI_ERROR (GetLaneOwner (Lane, &PhyPort, &LaneOwner)) && (LaneOwner == Owner));
}

// The candidate lanes of each SATA port, in order of preference; 0xFF ends a list.
#define NO_LANE  0xFF
STATIC CONST UINT8  mSataLanesLp[3][2] = { { 10, NO_LANE }, { 11, 14 }, { 15, NO_LANE } };
STATIC CONST UINT8  mSataLanesH[8][2]  = {
  { 18, 22 }, { 19, 23 }, { 24, NO_LANE }, { 25, NO_LANE }, { 26, NO_LANE }, { 27, NO_LANE },
  { 28, NO_LANE }, { 29, NO_LANE },
};

/**
  The HSIO lane that carries SATA port SataPort: the first candidate lane whose owner is SATA.

  @retval EFI_SUCCESS            *Lane is set.
  @retval EFI_INVALID_PARAMETER  SataPort is not below the SATA port count, or Lane is NULL.
  @retval EFI_UNSUPPORTED        no candidate lane is owned by SATA.
**/
EFI_STATUS
GetSataPortLane (
  IN  UINT8  SataPort,
  OUT UINT8  *Lane
  )
{
  CONST UINT8  *Candidates;

  if ((Lane == NULL) || (SataPort >= GetPchMaxSataPortNum ())) {
    return EFI_INVALID_PARAMETER;
  }
  Candidates = (GetPchSeries () == PCH_SERIES_LP) ? mSataLanesLp[SataPort] : mSataLanesH[SataPort];
  for (UINTN Index = 0; (Index < 2) && (Candidates[Index] != NO_LANE); Index++) {
    if (IsLaneOwnedBy (Candidates[Index], HSIO_LANE_OWNER_SATA)) {
      *Lane = Candidates[Index];
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

/**
  The HSIO lane of root port Port, when that lane is owned by PCIe.

  @retval EFI_SUCCESS            *Lane is set.
  @retval EFI_INVALID_PARAMETER  Port is not below the root-port count, or Lane is NULL.
  @retval EFI_UNSUPPORTED        the port has no lane on this PCH, or the lane is not owned by PCIe.
**/
EFI_STATUS
GetPcieRootPortLane (
  IN  UINT8  Port,
  OUT UINT8  *Lane
  )
{
  UINT8  Candidate;

  if ((Lane == NULL) || (Port >= GetPchMaxPciePortNum ())) {
    return EFI_INVALID_PARAMETER;
  }
  if (GetPchSeries () == PCH_SERIES_LP) {
    Candidate = (UINT8)(Port + 4);
  } else if (Port < 8) {
    Candidate = (UINT8)(Port + 6);
  } else {
    // Ports 8-19 use lanes 18-29; ports 20-23 exist only on generation 2, on lanes 30-33.
    Candidate = (UINT8)(Port + 10);
  }
  if (!IsLaneOwnedBy (Candidate, HSIO_LANE_OWNER_PCIE)) {
    return EFI_UNSUPPORTED;
  }
  *Lane = Candidate;
  return EFI_SUCCESS;
}
