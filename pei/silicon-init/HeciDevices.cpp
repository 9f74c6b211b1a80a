/** @file  The ME's PCI functions: D0i3 entry and exit of the HECI functions, enabling and disabling
           the five ME functions on PSF1 (and the sixth enable in PWRM), and the temporary BARs the
           policy gives the HECI functions before memory. Owns no state. **/
#include "CpuMe.h"
#include "PchLib.h"
#include <DebugLog.h>

#define PSF_FUNCTION_DISABLE_REG  0x1C
#define PSF_FUNCTION_DISABLE      BIT8
#define D0I3_CIP                  BIT0
#define D0I3_ENABLED              BIT2
#define D0I3_POLLS                5000
#define PWRM_ME_DEVICE_ENABLE     0x620

// PSF1 offsets of MeDevice 0-4 (HECI1, HECI2, 0:22.2, 0:22.3, HECI3) on the H and LP PCH.
STATIC CONST UINT16  mMePsfOffsetH[]  = { 0x600, 0x400, 0x800, 0x700, 0x300 };
STATIC CONST UINT16  mMePsfOffsetLp[] = { 0xA00, 0x800, 0xC00, 0xB00, 0x700 };
// PCI function of MeDevice 0-4.
STATIC CONST UINT8   mMeFunction[]    = { 0, 1, 2, 3, 4 };

STATIC
BOOLEAN
HeciPresent (
  IN UINT32  HeciFunction
  )
{
  return (BOOLEAN)(PciRead16 (HECI_PCI (HeciFunction, HECI_REG_DEVICE_ID)) != 0xFFFF);
}

STATIC
UINT32
HeciAssignedBar (
  IN UINT32  HeciFunction
  )
{
  UINT32  Low;
  UINT32  High;

  Low  = PciRead32 (HECI_PCI (HeciFunction, HECI_REG_BAR0));
  High = ((Low & 0x6) == 0x4) ? PciRead32 (HECI_PCI (HeciFunction, HECI_REG_BAR0_HIGH)) : 0;
  return ((High == 0) && (Low < 16)) ? 0 : (Low & ~0xFU);
}

/** Puts a HECI function into D0i3, unless it delivers interrupts in a mode other than 0. **/
VOID
HeciSetD0i3 (
  IN UINT32  HeciFunction
  )
{
  UINTN   Command;
  UINT32  Bar;

  if (!HeciPresent (HeciFunction) || (PciRead8 (HECI_PCI (HeciFunction, HECI_REG_INT_DELIVERY)) != 0)) {
    return;
  }
  Command = HECI_PCI (HeciFunction, HECI_REG_COMMAND);
  PciWrite16 (Command, (UINT16)(PciRead16 (Command) | BIT1 | BIT2));
  Bar = HeciAssignedBar (HeciFunction);
  if (Bar != 0) {
    MmioWrite32 (Bar + HECI_D0I3C, MmioRead32 (Bar + HECI_D0I3C) | D0I3_ENABLED);
  }
  PciWrite16 (Command, (UINT16)(PciRead16 (Command) & ~BIT1));
}

// Waits (1 ms steps, at most 5000) while a D0i3 transition is in progress.
STATIC
VOID
HeciWaitD0i3Idle (
  IN UINT32  Bar
  )
{
  UINT32  Poll;

  for (Poll = 0; (Poll < D0I3_POLLS) && ((MmioRead32 (Bar + HECI_D0I3C) & D0I3_CIP) != 0); Poll++) {
    PchMicroSecondDelay (1000);
  }
}

/** Brings a HECI function out of D0i3; the command register is restored afterwards. **/
VOID
HeciSetD0 (
  IN UINT32  HeciFunction
  )
{
  UINTN   Command;
  UINT16  Saved;
  UINT32  Bar;

  if (!HeciPresent (HeciFunction)) {
    return;
  }
  Bar = HeciAssignedBar (HeciFunction);
  if (Bar == 0) {
    return;
  }
  Command = HECI_PCI (HeciFunction, HECI_REG_COMMAND);
  Saved   = PciRead16 (Command);
  PciWrite16 (Command, (UINT16)(Saved | BIT1));
  if ((MmioRead32 (Bar + HECI_D0I3C) & D0I3_ENABLED) != 0) {
    HeciWaitD0i3Idle (Bar);
    MmioWrite32 (Bar + HECI_D0I3C, MmioRead32 (Bar + HECI_D0I3C) & ~D0I3_ENABLED);
    HeciWaitD0i3Idle (Bar);
  }
  PciWrite16 (Command, Saved);
}

STATIC
EFI_STATUS
SetMePsfEnable (
  IN UINT32   MeDevice,
  IN BOOLEAN  Enable
  )
{
  UINT16  Offset;

  switch (GetPchSeries ()) {
    case PCH_SERIES_H:  Offset = mMePsfOffsetH[MeDevice];  break;
    case PCH_SERIES_LP: Offset = mMePsfOffsetLp[MeDevice]; break;
    default:            return EFI_UNSUPPORTED;
  }
  return PchPcrAndThenOr32 (PID_PSF1, (UINT16)(Offset + PSF_FUNCTION_DISABLE_REG),
                            Enable ? ~PSF_FUNCTION_DISABLE : 0xFFFFFFFFU, Enable ? 0 : PSF_FUNCTION_DISABLE);
}

/**
  Enables (Enable = 1) or disables (anything else) an ME device: 0 HECI1, 1 HECI2, 2 0:22.2,
  3 0:22.3, 4 HECI3, 5 the PWRM enable bit.

  @retval EFI_SUCCESS            done.
  @retval EFI_INVALID_PARAMETER  MeDevice above 5.
  @retval EFI_UNSUPPORTED        the PCH is not identified (PSF offsets unknown), or no PWRM base.
**/
EFI_STATUS
SetMeDeviceEnable (
  IN UINT32  MeDevice,
  IN UINT32  Enable
  )
{
  UINT32      Pwrm;
  UINT8       Function;
  EFI_STATUS  Status;

  if (MeDevice == 5) {
    if (EFI_ERROR (PchPwrmBaseGet (&Pwrm)) || (Pwrm == 0)) {
      return EFI_UNSUPPORTED;
    }
    MmioWrite32 (Pwrm + PWRM_ME_DEVICE_ENABLE, (Enable == 1) ? (MmioRead32 (Pwrm + PWRM_ME_DEVICE_ENABLE) | BIT31)
                                                             : (MmioRead32 (Pwrm + PWRM_ME_DEVICE_ENABLE) & ~BIT31));
    return EFI_SUCCESS;
  }
  if (MeDevice >= ARRAY_SIZE (mMePsfOffsetH)) {
    return EFI_INVALID_PARAMETER;
  }
  Function = mMeFunction[MeDevice];
  if ((MeDevice == 2) || (MeDevice == 3)) {
    if (Enable == 1) {
      return SetMePsfEnable (MeDevice, TRUE);
    }
    if (HeciPresent (Function)) {
      PciWrite32 (HECI_PCI (Function, HECI_REG_PMCS), 3);     // D3
    }
    return SetMePsfEnable (MeDevice, FALSE);
  }
  if (Enable == 1) {
    Status = SetMePsfEnable (MeDevice, TRUE);
    HeciSetD0 (Function);
    return Status;
  }
  HeciSetD0i3 (Function);
  return SetMePsfEnable (MeDevice, FALSE);
}

/** Gives HECI function 0, 1 or 4 a temporary 64-bit BAR0 below 4 GB. **/
VOID
SetHeciTemporaryBar (
  IN UINT32  HeciFunction,
  IN UINT32  Bar
  )
{
  if (((HeciFunction != HECI1_FUNCTION) && (HeciFunction != HECI2_FUNCTION) && (HeciFunction != HECI3_FUNCTION)) ||
      !HeciPresent (HeciFunction)) {
    return;
  }
  PciWrite16 (HECI_PCI (HeciFunction, HECI_REG_COMMAND), 0);
  PciWrite32 (HECI_PCI (HeciFunction, HECI_REG_BAR0), Bar | BIT0);
  PciWrite32 (HECI_PCI (HeciFunction, HECI_REG_BAR0_HIGH), 0);
  PciWrite16 (HECI_PCI (HeciFunction, HECI_REG_COMMAND), BIT1);
}
