/** @file  The primary sideband fabric (PSF): function disable of PCH devices, HECI functions and root
           ports, the root ports' device/function numbers and their grant counts. A function is
           disabled by bit 8 of the 32-bit PCR at its PSF offset + 0x1C. Owns the per-series offset
           tables given by the hardware; the values this module chose itself are in
           PchChosenTables.cpp. **/
#include "PchLib.h"
#include "PchChosenTables.h"

#define PSF_FUNCTION_DISABLE_REG  0x1C
#define PSF_FUNCTION_DISABLE      BIT8

// PsfDisableDevice: PSF3 (0xBC) device offsets by index; 0 = no such device on this series.
STATIC CONST UINT16  mPsfDeviceOffsetH[]  = { 0x1100, 0x1000, 0x0F00, 0x0E00, 0, 0, 0x0A00, 0x0900, 0x0C00, 0x0B00, 0x0D00 };
STATIC CONST UINT16  mPsfDeviceOffsetLp[] = { 0x1300, 0x1200, 0x1100, 0x1000, 0x0900, 0x0E00, 0x0B00, 0x0A00, 0x0D00, 0x0C00, 0x0F00 };
static_assert (ARRAY_SIZE (mPsfDeviceOffsetH) == ARRAY_SIZE (mPsfDeviceOffsetLp), "one offset per index and series");

// HECI functions 1-3 on PSF1 (0xBA).
STATIC CONST UINT16  mPsfHeciOffsetH[]  = { 0x600, 0x400, 0x300 };
STATIC CONST UINT16  mPsfHeciOffsetLp[] = { 0xA00, 0x800, 0x700 };

#define PSF_BA_DEVICE_REG_LP   0x101C
#define PSF_BA_DEVICE_REG_H    0x0C1C

// Root port Port's function-disable register on PSF1: Base - 0x100 × Port.
#define PSF_ROOT_PORT_REG_LP   0x2B3C
#define PSF_ROOT_PORT_REG_H1   0x333C
#define PSF_ROOT_PORT_REG_H2   0x373C

// Root port i's device/function number register on PSF1: Base + 4 × i.
#define PSF_ROOT_PORT_FN_LP    0x4198
#define PSF_ROOT_PORT_FN_H1    0x41C0
#define PSF_ROOT_PORT_FN_H2    0x4274

// Grant-count banks on PSF1.
#define PSF_GRANT_BANK_A_LP    0x41CC
#define PSF_GRANT_BANK_A_H1    0x4214
#define PSF_GRANT_BANK_A_H2    0x42D8
#define PSF_GRANT_BANK_B_LP    0x45D0
#define PSF_GRANT_BANK_B_H1    0x46DC
#define PSF_GRANT_BANK_B_H2    0x4834
#define PSF_GRANT_COUNT_MASK   0x1F

// Grant count of each of a controller's four ports, by lane configuration.
STATIC CONST UINT8  mPsfGrantCounts[4][PCH_PORTS_PER_PCIE_CONTROLLER] = {
  { 1, 1, 1, 1 },   // four x1
  { 2, 4, 1, 1 },   // one x2, two x1
  { 2, 4, 2, 4 },   // two x2
  { 4, 4, 4, 4 },   // one x4
};

// Which of the three offsets (LP, H generation 1, H generation 2) applies to this PCH; 0 for unknown.
STATIC
UINT32
SelectBySku (
  IN UINT32  Lp,
  IN UINT32  H1,
  IN UINT32  H2
  )
{
  switch (GetPchSeries ()) {
    case PCH_SERIES_LP:
      return Lp;
    case PCH_SERIES_H:
      return (GetPchGeneration () == PCH_GENERATION_1) ? H1 : H2;
    default:
      return 0;
  }
}

STATIC
EFI_STATUS
PsfSetFunctionDisable (
  IN UINT8    Pid,
  IN UINT16   Register,
  IN BOOLEAN  Disable
  )
{
  return PchPcrAndThenOr32 (Pid, Register, Disable ? 0xFFFFFFFFU : ~PSF_FUNCTION_DISABLE,
                            Disable ? PSF_FUNCTION_DISABLE : 0);
}

/**
  Disables PCH device Index (0-10) on PSF3.

  @retval EFI_SUCCESS            disabled.
  @retval EFI_INVALID_PARAMETER  Index above 10.
  @retval EFI_UNSUPPORTED        the PCH is not identified, or this series has no such device.
**/
EFI_STATUS
PsfDisableDevice (
  IN UINT8  Index
  )
{
  UINT16  Offset;

  if (Index >= ARRAY_SIZE (mPsfDeviceOffsetLp)) {
    return EFI_INVALID_PARAMETER;
  }
  switch (GetPchSeries ()) {
    case PCH_SERIES_LP: Offset = mPsfDeviceOffsetLp[Index]; break;
    case PCH_SERIES_H:  Offset = mPsfDeviceOffsetH[Index];  break;
    default:            return EFI_UNSUPPORTED;
  }
  if (Offset == 0) {
    return EFI_UNSUPPORTED;
  }
  return PsfSetFunctionDisable (PID_PSF3, (UINT16)(Offset + PSF_FUNCTION_DISABLE_REG), TRUE);
}

STATIC
EFI_STATUS
PsfSetHeciFunction (
  IN UINT8    Index,
  IN BOOLEAN  Disable
  )
{
  UINT16  Offset;

  if ((Index < 1) || (Index > ARRAY_SIZE (mPsfHeciOffsetLp))) {
    return EFI_INVALID_PARAMETER;
  }
  switch (GetPchSeries ()) {
    case PCH_SERIES_LP: Offset = mPsfHeciOffsetLp[Index - 1]; break;
    case PCH_SERIES_H:  Offset = mPsfHeciOffsetH[Index - 1];  break;
    default:            return EFI_UNSUPPORTED;
  }
  return PsfSetFunctionDisable (PID_PSF1, (UINT16)(Offset + PSF_FUNCTION_DISABLE_REG), Disable);
}

/**
  Disables HECI function Index (1-3) on PSF1.

  @retval EFI_SUCCESS            disabled.
  @retval EFI_INVALID_PARAMETER  Index outside 1-3.
  @retval EFI_UNSUPPORTED        the PCH is not identified.
**/
EFI_STATUS
PsfDisableHeciFunction (
  IN UINT8  Index
  )
{
  return PsfSetHeciFunction (Index, TRUE);
}

/**
  Enables HECI function Index (1-3) on PSF1 again.

  @retval EFI_SUCCESS            enabled.
  @retval EFI_INVALID_PARAMETER  Index outside 1-3.
  @retval EFI_UNSUPPORTED        the PCH is not identified.
**/
EFI_STATUS
PsfEnableHeciFunction (
  IN UINT8  Index
  )
{
  return PsfSetHeciFunction (Index, FALSE);
}

/**
  Disables secondary-segment device Index on PSF2 (offsets in PchChosenTables.cpp).

  @retval EFI_SUCCESS            disabled.
  @retval EFI_INVALID_PARAMETER  Index beyond the table.
  @retval EFI_UNSUPPORTED        this series has no secondary-segment devices in the table.
**/
EFI_STATUS
PsfDisableSecondaryDevice (
  IN UINT8  Index
  )
{
  CONST UINT16  *Offsets;
  UINTN         Count;

  Offsets = GetPsfSecondaryDeviceOffsets (GetPchSeries (), &Count);
  if (Offsets == NULL) {
    return EFI_UNSUPPORTED;
  }
  if (Index >= Count) {
    return EFI_INVALID_PARAMETER;
  }
  return PsfSetFunctionDisable (PID_PSF2, (UINT16)(Offsets[Index] + PSF_FUNCTION_DISABLE_REG), TRUE);
}

/**
  Disables the PSF1 device whose disable register is 0x101C (LP) / 0xC1C (H).

  @retval EFI_SUCCESS      disabled.
  @retval EFI_UNSUPPORTED  the PCH is not identified.
**/
EFI_STATUS
PsfDisableBaDevice (
  VOID
  )
{
  switch (GetPchSeries ()) {
    case PCH_SERIES_LP: return PsfSetFunctionDisable (PID_PSF1, PSF_BA_DEVICE_REG_LP, TRUE);
    case PCH_SERIES_H:  return PsfSetFunctionDisable (PID_PSF1, PSF_BA_DEVICE_REG_H, TRUE);
    default:            return EFI_UNSUPPORTED;
  }
}

/**
  Disables root port Port in the PSF.

  @retval EFI_SUCCESS            disabled.
  @retval EFI_INVALID_PARAMETER  Port is not below the root-port count (also when the PCH is not identified).
**/
EFI_STATUS
PsfDisableRootPort (
  IN UINT8  Port
  )
{
  UINT32  Base;

  if (Port >= GetPchMaxPciePortNum ()) {
    return EFI_INVALID_PARAMETER;
  }
  Base = SelectBySku (PSF_ROOT_PORT_REG_LP, PSF_ROOT_PORT_REG_H1, PSF_ROOT_PORT_REG_H2);
  return PsfSetFunctionDisable (PID_PSF1, (UINT16)(Base - 0x100U * Port), TRUE);
}

/**
  Gives every root port its PCI device (28, 29, 27 for ports 0-7, 8-15, 16 and up) and function
  (port & 7) in the PSF.

  @retval EFI_SUCCESS      programmed.
  @retval EFI_UNSUPPORTED  the PCH is not identified.
**/
EFI_STATUS
PsfSetRootPortFunctionNumbers (
  VOID
  )
{
  UINT32  Base;
  UINT8   Ports;
  UINT32  Device;

  Ports = GetPchMaxPciePortNum ();
  Base  = SelectBySku (PSF_ROOT_PORT_FN_LP, PSF_ROOT_PORT_FN_H1, PSF_ROOT_PORT_FN_H2);
  if (Base == 0) {
    return EFI_UNSUPPORTED;
  }
  for (UINT8 Port = 0; Port < Ports; Port++) {
    Device = (Port < 8) ? 28 : ((Port < 16) ? 29 : 27);
    PchPcrWrite32 (PID_PSF1, (UINT16)(Base + 4U * Port), (Device << 4) | (2U * (Port & 7)));
  }
  return EFI_SUCCESS;
}

/**
  Programs the PSF grant counts of a controller's four root ports for its lane configuration.

  @retval EFI_SUCCESS            programmed.
  @retval EFI_INVALID_PARAMETER  LaneConfig above 3, or Controller not below the controller count.
**/
EFI_STATUS
PsfSetRootPortGrantCounts (
  IN UINT8  Controller,
  IN UINT8  LaneConfig
  )
{
  CONST PSF_GRANT_CHANNELS  *Channels;
  UINT32                    BankA;
  UINT32                    BankB;
  UINT8                     Count;

  if ((LaneConfig >= ARRAY_SIZE (mPsfGrantCounts)) || (Controller >= GetPchPcieControllerCount ())) {
    return EFI_INVALID_PARAMETER;
  }
  Channels = GetPsfGrantChannels (Controller);
  BankA    = SelectBySku (PSF_GRANT_BANK_A_LP, PSF_GRANT_BANK_A_H1, PSF_GRANT_BANK_A_H2);
  BankB    = SelectBySku (PSF_GRANT_BANK_B_LP, PSF_GRANT_BANK_B_H1, PSF_GRANT_BANK_B_H2);
  for (UINTN Port = 0; Port < PCH_PORTS_PER_PCIE_CONTROLLER; Port++) {
    Count = mPsfGrantCounts[LaneConfig][Port];
    PchPcrAndThenOr32 (PID_PSF1, (UINT16)(BankA + 4U * Channels[Port].BankA[0]), ~(UINT32)PSF_GRANT_COUNT_MASK, Count);
    PchPcrAndThenOr32 (PID_PSF1, (UINT16)(BankA + 4U * Channels[Port].BankA[1]), ~(UINT32)PSF_GRANT_COUNT_MASK, Count);
    PchPcrAndThenOr32 (PID_PSF1, (UINT16)(BankB + 4U * Channels[Port].BankB), ~(UINT32)PSF_GRANT_COUNT_MASK, Count);
  }
  return EFI_SUCCESS;
}
