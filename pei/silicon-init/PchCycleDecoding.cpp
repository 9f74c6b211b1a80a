/** @file  PCH cycle decoding: the ACPI I/O base and the PWRM base in the PMC (with their DMI
           mirrors), and the LPC generic I/O range that decodes the POST-code ports 0x80-0x8F.
           Owns no state. **/
#include "PchLib.h"

#define PMC_REG_VENDOR_ID  0x00
#define PMC_REG_ACPI_BASE  0x40
#define PMC_REG_ACTL       0x44
#define PMC_REG_PWRM_BASE  0x48

#define PMC_ACTL_ACPI_EN   BIT7
#define PMC_ACTL_PWRM_EN   BIT8

#define LPC_REG_GEN_IO_RANGE  0x84   // + 4 × index, four ranges
#define LPC_GEN_IO_RANGES     4
#define LPC_GEN_IO_MAX_LENGTH 0x100

// The POST-code range that LpcGenericIoRangeSet opens.
#define PORT80_RANGE_BASE     0x80
#define PORT80_RANGE_LENGTH   0x10

typedef union {
  struct {
    UINT32  Enable    : 1;    // 0
    UINT32  Reserved1 : 1;    // 1
    UINT32  Base      : 14;   // 15:2   base / 4
    UINT32  Reserved2 : 2;    // 17:16
    UINT32  Mask      : 6;    // 23:18  length / 4 - 1
    UINT32  Reserved3 : 8;    // 31:24
  } Bits;
  UINT32  Raw;
} LPC_GEN_IO_RANGE_REGISTER;

typedef struct {
  UINT16  Base;
  UINT16  Length;
} IO_WINDOW;

// Ranges a generic LPC decode may be opened for.
STATIC CONST IO_WINDOW  mLpcGenericIoWindows[] = {
  { 0x00, 0x20 }, { 0x44, 0x08 }, { 0x54, 0x0C }, { 0x68, 0x08 }, { 0x80, 0x10 }, { 0xC0, 0x40 },
};

STATIC
BOOLEAN
IsPmcPresent (
  VOID
  )
{
  return (BOOLEAN)(PciRead16 (PCH_PMC_REG (PMC_REG_VENDOR_ID)) != 0xFFFF);
}

STATIC
BOOLEAN
IsDmiDecodingLocked (
  VOID
  )
{
  UINT32  Value;

  PchPcrRead32 (PID_DMI, DMI_PCR_DECODE_LOCK, &Value);
  return (BOOLEAN)((Value & BIT31) != 0);
}

/**
  The ACPI I/O base (PMC register 0x40 without its low two bits).

  @retval EFI_SUCCESS            *Base holds it (0 when the base was never programmed).
  @retval EFI_INVALID_PARAMETER  Base is NULL.
  @retval EFI_DEVICE_ERROR       the PMC does not answer.
**/
EFI_STATUS
PchAcpiBaseGet (
  OUT UINT16  *Base
  )
{
  if (Base == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsPmcPresent ()) {
    return EFI_DEVICE_ERROR;
  }
  *Base = (UINT16)(PciRead16 (PCH_PMC_REG (PMC_REG_ACPI_BASE)) & ~0x3U);
  return EFI_SUCCESS;
}

/**
  The PWRM base (PMC register 0x48 without its low 16 bits).

  @retval EFI_SUCCESS            *Base holds it.
  @retval EFI_INVALID_PARAMETER  Base is NULL.
  @retval EFI_DEVICE_ERROR       the PMC does not answer.
**/
EFI_STATUS
PchPwrmBaseGet (
  OUT UINT32  *Base
  )
{
  if (Base == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsPmcPresent ()) {
    return EFI_DEVICE_ERROR;
  }
  *Base = PciRead32 (PCH_PMC_REG (PMC_REG_PWRM_BASE)) & ~0xFFFFU;
  return EFI_SUCCESS;
}

/**
  Moves the ACPI I/O base and its DMI decode to Base.

  @retval EFI_SUCCESS            programmed.
  @retval EFI_INVALID_PARAMETER  Base is 0 or not 256-byte aligned; nothing is written.
  @retval EFI_DEVICE_ERROR       DMI decoding is locked or the PMC does not answer; nothing is written.
**/
EFI_STATUS
PchAcpiBaseSet (
  IN UINT16  Base
  )
{
  UINT32  Old;

  if ((Base == 0) || ((Base & 0xFF) != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsDmiDecodingLocked () || !IsPmcPresent ()) {
    return EFI_DEVICE_ERROR;
  }

  // Decoding is off while the base moves.
  PciWrite32 (PCH_PMC_REG (PMC_REG_ACTL), PciRead32 (PCH_PMC_REG (PMC_REG_ACTL)) & ~PMC_ACTL_ACPI_EN);
  Old = PciRead32 (PCH_PMC_REG (PMC_REG_ACPI_BASE));
  PciWrite32 (PCH_PMC_REG (PMC_REG_ACPI_BASE), (UINT32)Base | (Old & 0x3));
  PciWrite32 (PCH_PMC_REG (PMC_REG_ACTL), PciRead32 (PCH_PMC_REG (PMC_REG_ACTL)) | PMC_ACTL_ACPI_EN);

  PchPcrWrite32 (PID_DMI, DMI_PCR_ACPI_RANGE, (UINT32)Base + 0xFC0001U);
  PchPcrWrite32 (PID_DMI, DMI_PCR_ACPI_TARGET, (GetPchSeries () == PCH_SERIES_LP) ? 0x23A0U : 0x23A8U);
  return EFI_SUCCESS;
}

/**
  Sets the PWRM base to 0xFE000000 and its DMI decode.

  @retval EFI_SUCCESS       programmed.
  @retval EFI_DEVICE_ERROR  DMI decoding is locked or the PMC does not answer; nothing is written.
**/
EFI_STATUS
PchPwrmBaseSet (
  VOID
  )
{
  UINT32  Old;

  if (IsDmiDecodingLocked () || !IsPmcPresent ()) {
    return EFI_DEVICE_ERROR;
  }

  PciWrite32 (PCH_PMC_REG (PMC_REG_ACTL), PciRead32 (PCH_PMC_REG (PMC_REG_ACTL)) & ~PMC_ACTL_PWRM_EN);
  Old = PciRead32 (PCH_PMC_REG (PMC_REG_PWRM_BASE));
  PciWrite32 (PCH_PMC_REG (PMC_REG_PWRM_BASE), PCH_PWRM_BASE | (Old & 0xFFFF));
  PciWrite32 (PCH_PMC_REG (PMC_REG_ACTL), PciRead32 (PCH_PMC_REG (PMC_REG_ACTL)) | PMC_ACTL_PWRM_EN);

  PchPcrWrite32 (PID_DMI, DMI_PCR_PWRM_RANGE, 0xFE00FE00U);
  PchPcrWrite32 (PID_DMI, DMI_PCR_PWRM_TARGET, (GetPchSeries () == PCH_SERIES_LP) ? 0x800023A0U : 0x800023A8U);
  return EFI_SUCCESS;
}

STATIC
BOOLEAN
IsInsideLpcGenericIoWindow (
  IN UINT32  Base,
  IN UINT32  Length
  )
{
  for (UINTN Index = 0; Index < ARRAY_SIZE (mLpcGenericIoWindows); Index++) {
    if ((Base >= mLpcGenericIoWindows[Index].Base) &&
        (Base + Length <= (UINT32)mLpcGenericIoWindows[Index].Base + mLpcGenericIoWindows[Index].Length)) {
      return TRUE;
    }
  }
  return FALSE;
}

/** TRUE when the range register decodes every port of [Base, Base + Length), as the LPC bridge
    matches a cycle: enabled, and address bits 15:2 equal to the base except where the mask
    (bits 23:18, address bits 7:2) lets any value through. **/
STATIC
BOOLEAN
LpcGenericIoRangeDecodes (
  IN LPC_GEN_IO_RANGE_REGISTER  Range,
  IN UINT32                     Base,
  IN UINT32                     Length
  )
{
  UINT32  Ignored = (UINT32)Range.Bits.Mask << 2;

  if (Range.Bits.Enable == 0) {
    return FALSE;
  }
  for (UINT32 Port = Base; Port < Base + Length; Port += 4) {
    if (((Port ^ ((UINT32)Range.Bits.Base << 2)) & 0xFFFC & ~Ignored) != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

/** TRUE when [Start, End) is a block one range register can decode: a power of two of 4 to 256
    bytes, aligned to its size. **/
STATIC
BOOLEAN
IsDecodableBlock (
  IN UINT32  Start,
  IN UINT32  End
  )
{
  UINT32  Length = End - Start;

  return (BOOLEAN)((Length >= 4) && (Length <= LPC_GEN_IO_MAX_LENGTH) && ((Length & (Length - 1)) == 0) &&
                   ((Start & (Length - 1)) == 0));
}

/**
  Opens (or widens) an LPC generic I/O range so that [Base, Base + Length) is decoded.
  A range that already decodes the whole request is left alone. The first range that overlaps
  or touches the request is widened to cover both, but only when the union is a block the
  register can decode (an aligned power of two of at most 256 bytes); otherwise, and with no
  such range, the first free range takes the request alone.
**/
STATIC
EFI_STATUS
LpcGenericIoRangeOpen (
  IN UINT32  Base,
  IN UINT32  Length
  )
{
  LPC_GEN_IO_RANGE_REGISTER  Ranges[LPC_GEN_IO_RANGES];
  UINT32                     Start;
  UINT32                     End;
  UINTN                      Slot;
  UINTN                      FreeSlot;

  if (!IsInsideLpcGenericIoWindow (Base, Length)) {
    return EFI_INVALID_PARAMETER;
  }

  for (UINTN Index = 0; Index < LPC_GEN_IO_RANGES; Index++) {
    Ranges[Index].Raw = PciRead32 (PCH_LPC_REG (LPC_REG_GEN_IO_RANGE + 4 * Index));
    if (LpcGenericIoRangeDecodes (Ranges[Index], Base, Length)) {
      return EFI_SUCCESS;
    }
  }

  Slot     = LPC_GEN_IO_RANGES;
  FreeSlot = LPC_GEN_IO_RANGES;
  Start    = Base;
  End      = Base + Length;
  for (UINTN Index = 0; Index < LPC_GEN_IO_RANGES; Index++) {
    UINT32  RangeStart = (UINT32)Ranges[Index].Bits.Base * 4;
    UINT32  RangeEnd   = RangeStart + ((UINT32)Ranges[Index].Bits.Mask + 1) * 4;
    if (RangeStart == 0) {
      FreeSlot = (FreeSlot == LPC_GEN_IO_RANGES) ? Index : FreeSlot;
      continue;
    }
    if ((Slot == LPC_GEN_IO_RANGES) && (RangeStart <= Base + Length) && (RangeEnd >= Base)) {
      // Only the first neighbour is considered; a union the register cannot decode leaves it be.
      if (IsDecodableBlock (MIN (RangeStart, Base), MAX (RangeEnd, Base + Length))) {
        Slot  = Index;
        Start = MIN (RangeStart, Base);
        End   = MAX (RangeEnd, Base + Length);
      } else {
        Slot = LPC_GEN_IO_RANGES + 1;
      }
    }
  }

  if (Slot >= LPC_GEN_IO_RANGES) {
    if (FreeSlot == LPC_GEN_IO_RANGES) {
      return EFI_OUT_OF_RESOURCES;
    }
    Slot  = FreeSlot;
    Start = Base;
    End   = Base + Length;
  }
  if (IsDmiDecodingLocked ()) {
    return EFI_UNSUPPORTED;
  }

  Ranges[Slot].Raw = (((End - Start - 1) & 0xFC) << 16) | Start | 1;
  PciWrite32 (PCH_LPC_REG (LPC_REG_GEN_IO_RANGE + 4 * Slot), Ranges[Slot].Raw);
  PchPcrWrite32 (PID_DMI, (UINT16)(DMI_PCR_LPC_GEN_IO_RANGE + 4 * Slot), Ranges[Slot].Raw);
  return EFI_SUCCESS;
}

/**
  Makes LPC decode the POST-code ports 0x80-0x8F through a generic I/O range.

  @retval EFI_SUCCESS           a range decodes 0x80-0x8F (already, or after this call).
  @retval EFI_OUT_OF_RESOURCES  no range can be widened to decode the ports and none is free;
                                nothing is written.
  @retval EFI_UNSUPPORTED       DMI decoding is locked; nothing is written.
**/
EFI_STATUS
LpcGenericIoRangeSet (
  VOID
  )
{
  return LpcGenericIoRangeOpen (PORT80_RANGE_BASE, PORT80_RANGE_LENGTH);
}
