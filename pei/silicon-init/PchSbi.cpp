/** @file  The P2SB bridge: its visibility, sideband (SBI) messages sent through its SBI registers,
           and the HPET configuration it holds. Owns no state; a P2SB that was hidden is hidden
           again before each function returns, except P2sbIsVisible, which leaves it visible for
           its caller to hide. **/
#include "PchLib.h"

#define P2SB_REG_DEVICE_ID  0x02
#define P2SB_REG_HPTC       0x60
#define P2SB_REG_SBIADDR    0xD0
#define P2SB_REG_SBIDATA    0xD4
#define P2SB_REG_SBISTAT    0xD8
#define P2SB_REG_SBIRID     0xDA
#define P2SB_REG_SBIEXTADDR 0xDC
#define P2SB_REG_HIDE       0xE1

// Polls of the SBI busy bit before the message is given up.
#define SBI_BUSY_POLL_LIMIT  0x0FFFFFFFU

typedef union {
  struct {
    UINT16  Busy     : 1;   // 0     set to start; clear when the message is done
    UINT16  Response : 2;   // 2:1   0 = successful
    UINT16  Reserved : 4;   // 6:3
    UINT16  Posted   : 1;   // 7
    UINT16  Opcode   : 8;   // 15:8
  } Bits;
  UINT16  Raw;
} SBI_STATUS_REGISTER;

/**
  Tells whether the P2SB was visible and makes it visible when it was hidden.

  @param[out] Visible  TRUE when the P2SB answered config cycles before the call; when FALSE the
                       caller owns the unhide and hides it again with P2sbHide.
  @retval EFI_SUCCESS            *Visible is set; the P2SB is now visible.
  @retval EFI_INVALID_PARAMETER  Visible is NULL.
**/
EFI_STATUS
P2sbIsVisible (
  OUT BOOLEAN  *Visible
  )
{
  if (Visible == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  *Visible = (BOOLEAN)(PciRead16 (PCH_P2SB_REG (P2SB_REG_DEVICE_ID)) != 0xFFFF);
  if (!*Visible) {
    PciWrite8 (PCH_P2SB_REG (P2SB_REG_HIDE), 0);
  }
  return EFI_SUCCESS;
}

/** Hides the P2SB from configuration cycles. **/
VOID
P2sbHide (
  VOID
  )
{
  PciWrite8 (PCH_P2SB_REG (P2SB_REG_HIDE), 1);
}

STATIC
EFI_STATUS
WaitSbiIdle (
  OUT SBI_STATUS_REGISTER  *Status
  )
{
  for (UINT32 Poll = 0; Poll < SBI_BUSY_POLL_LIMIT; Poll++) {
    Status->Raw = PciRead16 (PCH_P2SB_REG (P2SB_REG_SBISTAT));
    if (Status->Bits.Busy == 0) {
      return EFI_SUCCESS;
    }
  }
  return EFI_DEVICE_ERROR;
}

STATIC
BOOLEAN
IsSbiOpcodeSupported (
  IN UINT8  Opcode
  )
{
  switch (Opcode) {
    case PCH_SBI_MEM_READ:      case PCH_SBI_MEM_WRITE:
    case PCH_SBI_PCI_CFG_READ:  case PCH_SBI_PCI_CFG_WRITE:
    case PCH_SBI_PRIVATE_READ:  case PCH_SBI_PRIVATE_WRITE:
    case PCH_SBI_GPIO_LOCK:
      return TRUE;
    default:
      return FALSE;
  }
}

STATIC
BOOLEAN
IsSbiWriteOpcode (
  IN UINT8  Opcode
  )
{
  return (BOOLEAN)((Opcode == PCH_SBI_MEM_WRITE) || (Opcode == PCH_SBI_PCI_CFG_WRITE) ||
                   (Opcode == PCH_SBI_PRIVATE_WRITE) || (Opcode == PCH_SBI_GPIO_LOCK));
}

/** Sends one message on an idle SBI interface and waits for its completion. **/
STATIC
EFI_STATUS
RunSbiMessage (
  IN     UINT8   Pid,
  IN     UINT32  Offset,
  IN     UINT8   Opcode,
  IN     UINT16  Fid,
  IN OUT UINT32  *Data,
  OUT    UINT8   *Response
  )
{
  SBI_STATUS_REGISTER  Status;

  if (EFI_ERROR (WaitSbiIdle (&Status))) {
    return EFI_DEVICE_ERROR;
  }

  *Response = PCH_SBI_RESPONSE_NONE;
  PciWrite32 (PCH_P2SB_REG (P2SB_REG_SBIADDR), ((UINT32)Pid << 24) | (Offset & 0xFFFF));
  PciWrite32 (PCH_P2SB_REG (P2SB_REG_SBIEXTADDR), Offset >> 16);
  Status.Raw         = 0;
  Status.Bits.Opcode = Opcode;
  PciWrite16 (PCH_P2SB_REG (P2SB_REG_SBISTAT), Status.Raw);
  PciWrite16 (PCH_P2SB_REG (P2SB_REG_SBIRID), (UINT16)(0xF000 | Fid));
  PciWrite32 (PCH_P2SB_REG (P2SB_REG_SBIDATA), IsSbiWriteOpcode (Opcode) ? *Data : 0);

  Status.Raw       = PciRead16 (PCH_P2SB_REG (P2SB_REG_SBISTAT));
  Status.Bits.Busy = 1;
  PciWrite16 (PCH_P2SB_REG (P2SB_REG_SBISTAT), Status.Raw);
  if (EFI_ERROR (WaitSbiIdle (&Status))) {
    return EFI_DEVICE_ERROR;
  }

  *Response = (UINT8)Status.Bits.Response;
  if (Status.Bits.Response != 0) {
    return EFI_DEVICE_ERROR;
  }
  if (!IsSbiWriteOpcode (Opcode)) {
    *Data = PciRead32 (PCH_P2SB_REG (P2SB_REG_SBIDATA));
  }
  return EFI_SUCCESS;
}

/**
  Sends a sideband message through the P2SB (unhidden for the message when it was hidden).

  @param[in]      Pid       target port id.
  @param[in]      Offset    register offset (bits 15:0 address, bits 31:16 extended address).
  @param[in]      Opcode    0, 1, 4, 5, 6, 7 or 0x13.
  @param[in]      Fid       function id of the target.
  @param[in, out] Data      value to write (write opcodes) or value read (read opcodes).
  @param[out]     Response  the message's response status (bits 2:1 of the SBI status), or 4
                            when no response arrived.
  @retval EFI_SUCCESS            the target answered with status 0.
  @retval EFI_INVALID_PARAMETER  unsupported opcode or NULL pointer; nothing is sent.
  @retval EFI_DEVICE_ERROR       the SBI interface stayed busy, or the target answered with a
                                 non-zero status (*Response holds it).
**/
EFI_STATUS
PchSbiExecute (
  IN     UINT8   Pid,
  IN     UINT32  Offset,
  IN     UINT8   Opcode,
  IN     UINT16  Fid,
  IN OUT UINT32  *Data,
  OUT    UINT8   *Response
  )
{
  EFI_STATUS  Status;
  BOOLEAN     WasVisible;

  if ((Data == NULL) || (Response == NULL) || !IsSbiOpcodeSupported (Opcode)) {
    return EFI_INVALID_PARAMETER;
  }

  P2sbIsVisible (&WasVisible);
  Status = RunSbiMessage (Pid, Offset, Opcode, Fid, Data, Response);
  if (!WasVisible) {
    P2sbHide ();
  }
  return Status;
}

/**
  Reads the HPET configuration byte of the P2SB (register 0x60), unhiding it for the read.

  @retval EFI_SUCCESS            *Value holds the register.
  @retval EFI_INVALID_PARAMETER  Value is NULL.
**/
EFI_STATUS
ReadHpetConfig (
  OUT UINT8  *Value
  )
{
  BOOLEAN  WasVisible;

  if (Value == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  P2sbIsVisible (&WasVisible);
  *Value = PciRead8 (PCH_P2SB_REG (P2SB_REG_HPTC));
  if (!WasVisible) {
    P2sbHide ();
  }
  return EFI_SUCCESS;
}

/**
  The HPET base selected by the P2SB: 0xFED00000 + 0x1000 × (register 0x60 bits 1:0).

  @retval EFI_SUCCESS            *Base holds it.
  @retval EFI_INVALID_PARAMETER  Base is NULL.
**/
EFI_STATUS
GetHpetBase (
  OUT UINT32  *Base
  )
{
  UINT8  Config;

  if (Base == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  ReadHpetConfig (&Config);
  *Base = PCH_HPET_BASE + 0x1000U * (Config & 0x3);
  return EFI_SUCCESS;
}
