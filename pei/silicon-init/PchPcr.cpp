/** @file  PCH private configuration registers (PCR): 8/16/32-bit reads and writes of a port's
           registers through the sideband window at 0xFD000000 (port id << 16), the read-modify-write
           helpers built on them, and the ITSS master-message enable. Owns no state. **/
#include "PchLib.h"

// A PSTH register read after every write, so that the posted write has reached the PCH.
#define PSTH_PCR_POSTING_READ  0x3418
#define ITSS_PCR_MMC           0x3334

STATIC
BOOLEAN
IsValidPcrAccess (
  IN UINT16  Offset,
  IN UINTN   Size
  )
{
  if ((Size != 1) && (Size != 2) && (Size != 4)) {
    return FALSE;
  }
  return (BOOLEAN)((Offset & (Size - 1)) == 0);
}

/**
  Reads a PCR of width Size (1, 2 or 4 bytes); the value is zero-extended into *Data.

  @retval EFI_SUCCESS            *Data holds the register.
  @retval EFI_INVALID_PARAMETER  Size is not 1, 2 or 4, Offset is not a multiple of Size, or Data
                                 is NULL; nothing is read.
**/
EFI_STATUS
PchPcrRead (
  IN  UINT8   Pid,
  IN  UINT16  Offset,
  IN  UINTN   Size,
  OUT UINT32  *Data
  )
{
  UINTN  Address;

  if ((Data == NULL) || !IsValidPcrAccess (Offset, Size)) {
    return EFI_INVALID_PARAMETER;
  }

  Address = PCH_PCR_ADDRESS (Pid, Offset);
  switch (Size) {
    case 1:  *Data = MmioRead8 (Address);  break;
    case 2:  *Data = MmioRead16 (Address); break;
    default: *Data = MmioRead32 (Address); break;
  }
  return EFI_SUCCESS;
}

/**
  Writes a PCR of width Size (1, 2 or 4 bytes), then reads a PSTH register so the posted write
  has completed before the caller goes on.

  @retval EFI_SUCCESS            written.
  @retval EFI_INVALID_PARAMETER  Size is not 1, 2 or 4 or Offset is not a multiple of Size;
                                 nothing is written.
**/
EFI_STATUS
PchPcrWrite (
  IN UINT8   Pid,
  IN UINT16  Offset,
  IN UINTN   Size,
  IN UINT32  Data
  )
{
  UINTN  Address;

  if (!IsValidPcrAccess (Offset, Size)) {
    return EFI_INVALID_PARAMETER;
  }

  Address = PCH_PCR_ADDRESS (Pid, Offset);
  switch (Size) {
    case 1:  MmioWrite8 (Address, (UINT8)Data);   break;
    case 2:  MmioWrite16 (Address, (UINT16)Data); break;
    default: MmioWrite32 (Address, Data);         break;
  }
  MmioRead32 (PCH_PCR_ADDRESS (PID_PSTH, PSTH_PCR_POSTING_READ));
  return EFI_SUCCESS;
}

/** PchPcrRead with Size 4. **/
EFI_STATUS
PchPcrRead32 (
  IN  UINT8   Pid,
  IN  UINT16  Offset,
  OUT UINT32  *Data
  )
{
  return PchPcrRead (Pid, Offset, 4, Data);
}

/** PchPcrWrite with Size 4. **/
EFI_STATUS
PchPcrWrite32 (
  IN UINT8   Pid,
  IN UINT16  Offset,
  IN UINT32  Data
  )
{
  return PchPcrWrite (Pid, Offset, 4, Data);
}

STATIC
EFI_STATUS
PchPcrAndThenOr (
  IN UINT8   Pid,
  IN UINT16  Offset,
  IN UINTN   Size,
  IN UINT32  AndData,
  IN UINT32  OrData
  )
{
  EFI_STATUS  Status;
  UINT32      Value;

  Status = PchPcrRead (Pid, Offset, Size, &Value);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return PchPcrWrite (Pid, Offset, Size, (Value & AndData) | OrData);
}

/**
  Read, AND, OR, write of a 32-bit PCR.

  @retval EFI_SUCCESS            written.
  @retval EFI_INVALID_PARAMETER  Offset is not 4-byte aligned; nothing is written.
**/
EFI_STATUS
PchPcrAndThenOr32 (
  IN UINT8   Pid,
  IN UINT16  Offset,
  IN UINT32  AndData,
  IN UINT32  OrData
  )
{
  return PchPcrAndThenOr (Pid, Offset, 4, AndData, OrData);
}

/**
  Read, AND, OR, write of a 16-bit PCR.

  @retval EFI_SUCCESS            written.
  @retval EFI_INVALID_PARAMETER  Offset is odd; nothing is written.
**/
EFI_STATUS
PchPcrAndThenOr16 (
  IN UINT8   Pid,
  IN UINT16  Offset,
  IN UINT16  AndData,
  IN UINT16  OrData
  )
{
  return PchPcrAndThenOr (Pid, Offset, 2, AndData, OrData);
}

/**
  Read, AND, OR, write of an 8-bit PCR.

  @retval EFI_SUCCESS  written.
**/
EFI_STATUS
PchPcrAndThenOr8 (
  IN UINT8   Pid,
  IN UINT16  Offset,
  IN UINT8   AndData,
  IN UINT8   OrData
  )
{
  return PchPcrAndThenOr (Pid, Offset, 1, AndData, OrData);
}

/**
  Enables the interrupt controller's master message (ITSS MMC = 1).

  @retval EFI_SUCCESS  written.
**/
EFI_STATUS
EnableItssMasterMessage (
  VOID
  )
{
  return PchPcrWrite (PID_ITSS, ITSS_PCR_MMC, 2, 1);
}
