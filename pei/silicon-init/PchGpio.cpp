/** @file  GPIO pads of the PCH: pad validity, pad ownership and the output (TX) state. A pad is
           {chipset id, group index, pad number}; the group rows are in PchChosenTables.cpp. **/
#include "PchLib.h"
#include "PchChosenTables.h"

#define GPIO_PAD_OWNER_HOST  0
#define GPIO_PADCFG_DW0_TX   BIT0

/** The pad's group row when the pad exists on this PCH, else NULL. **/
STATIC
CONST GPIO_GROUP_INFO *
GpioGetPadGroup (
  IN UINT32  Pad
  )
{
  CONST GPIO_GROUP_INFO  *Groups;
  UINTN                  Count;
  UINT8                  Series;

  Series = GetPchSeries ();
  Groups = GetGpioGroupRows (Series, &Count);
  if ((Groups == NULL) || (GPIO_PAD_CHIPSET (Pad) != Series) || (GPIO_PAD_GROUP (Pad) >= Count)) {
    return NULL;
  }
  if (GPIO_PAD_NUMBER (Pad) >= Groups[GPIO_PAD_GROUP (Pad)].PadCount) {
    return NULL;
  }
  return &Groups[GPIO_PAD_GROUP (Pad)];
}

/** TRUE when the pad's chipset id matches the series and its group and pad number exist. **/
BOOLEAN
GpioIsPadValid (
  IN UINT32  Pad
  )
{
  return (BOOLEAN)(GpioGetPadGroup (Pad) != NULL);
}

/**
  The pad's 2-bit ownership field (0 = host).

  @retval EFI_SUCCESS            *Ownership is set.
  @retval EFI_INVALID_PARAMETER  the pad is not valid, or Ownership is NULL.
**/
EFI_STATUS
GpioGetPadOwnership (
  IN  UINT32  Pad,
  OUT UINT8   *Ownership
  )
{
  CONST GPIO_GROUP_INFO  *Group;
  UINT32                 Value;
  EFI_STATUS             Status;
  UINT16                 PadNumber;

  Group = GpioGetPadGroup (Pad);
  if ((Group == NULL) || (Ownership == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  PadNumber = GPIO_PAD_NUMBER (Pad);
  Status    = PchPcrRead32 ((UINT8)Group->Community, (UINT16)(Group->PadOwnOffset + 4U * (PadNumber / 8)), &Value);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  *Ownership = (UINT8)((Value >> (4 * (PadNumber & 7))) & 0x3);
  return EFI_SUCCESS;
}

/**
  Drives a host-owned pad's output: bit 0 (TX state) of its PAD_CFG DW0 = Value.

  @retval EFI_SUCCESS            written.
  @retval EFI_INVALID_PARAMETER  Value above 1 or the pad is not valid; nothing is written.
  @retval EFI_UNSUPPORTED        the pad is not owned by the host; nothing is written.
**/
EFI_STATUS
GpioSetOutputValue (
  IN UINT32  Pad,
  IN UINT32  Value
  )
{
  CONST GPIO_GROUP_INFO  *Group;
  UINT8                  Ownership;
  EFI_STATUS             Status;

  Group = GpioGetPadGroup (Pad);
  if ((Value > 1) || (Group == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  Status = GpioGetPadOwnership (Pad, &Ownership);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Ownership != GPIO_PAD_OWNER_HOST) {
    return EFI_UNSUPPORTED;
  }
  return PchPcrAndThenOr32 ((UINT8)Group->Community, (UINT16)(Group->PadCfgOffset + 8U * GPIO_PAD_NUMBER (Pad)),
                            ~GPIO_PADCFG_DW0_TX, Value);
}
