/** @file  The pre-memory HECI transport: the HPET timer, the BAR and readiness of a HECI function,
           the ready and reset handshakes, and packets into and out of the two circular buffers.
           Owns no state: the timer lives on the caller's stack and reads the HPET base at each
           start, because the PCH step may move the HPET between two waits. **/
#include "CpuMe.h"
#include "PchLib.h"
#include <BaseMemoryLib.h>
#include <DebugLog.h>

#define HPET_GENERAL_CONFIG  0x10
#define HPET_MAIN_COUNTER    0xF0
#define HPET_TICKS_PER_US    24U

VOID
HeciStartTimer (
  OUT HECI_TIMER  *Timer,
  IN  UINT32      MicroSeconds
  )
{
  GetHpetBase (&Timer->Base);
  MmioWrite32 (Timer->Base + HPET_GENERAL_CONFIG, 1);
  Timer->Start = MmioRead32 (Timer->Base + HPET_MAIN_COUNTER);
  Timer->End   = Timer->Start + HPET_TICKS_PER_US * MicroSeconds;
}

/** Whether the timer has run out at counter value Counter; the end may have wrapped past 2^32. **/
BOOLEAN
HeciTimerExpiredAt (
  IN CONST HECI_TIMER  *Timer,
  IN UINT32            Counter
  )
{
  if (Timer->Start < Timer->End) {
    return (BOOLEAN)((Counter >= Timer->End) || (Counter < Timer->Start));
  }
  if (Timer->End < Timer->Start) {
    return (BOOLEAN)((Counter > Timer->End) && (Counter < Timer->Start));
  }
  return TRUE;
}

BOOLEAN
HeciTimerExpired (
  IN CONST HECI_TIMER  *Timer
  )
{
  return HeciTimerExpiredAt (Timer, MmioRead32 (Timer->Base + HPET_MAIN_COUNTER));
}

/**
  BAR0 of HECI function n with memory decode turned on.

  @retval 0      the function is absent or its BAR is not assigned.
  @retval other  the MMIO base.
**/
UINT32
HeciGetMbar (
  IN UINT32  HeciFunction
  )
{
  UINT32  Low;
  UINT32  High;

  if (PciRead16 (HECI_PCI (HeciFunction, HECI_REG_DEVICE_ID)) == 0xFFFF) {
    return 0;
  }
  Low  = PciRead32 (HECI_PCI (HeciFunction, HECI_REG_BAR0));
  High = ((Low & 0x6) == 0x4) ? PciRead32 (HECI_PCI (HeciFunction, HECI_REG_BAR0_HIGH)) : 0;
  if ((High == 0) && (Low < 16)) {
    return 0;
  }
  PciWrite16 (HECI_PCI (HeciFunction, HECI_REG_COMMAND),
              (UINT16)(PciRead16 (HECI_PCI (HeciFunction, HECI_REG_COMMAND)) | BIT1));
  return Low & ~0xFU;
}

BOOLEAN
HeciIsInterfaceNotReady (
  IN UINT32  HeciFunction
  )
{
  UINT32  Bar;

  Bar = HeciGetMbar (HeciFunction);
  if (Bar == 0) {
    return TRUE;
  }
  return (BOOLEAN)(((MmioRead32 (Bar + HECI_H_CSR) & HECI_CSR_RDY) == 0) ||
                   ((MmioRead32 (Bar + HECI_ME_CSR) & HECI_CSR_RDY) == 0));
}

/**
  Waits up to 15 s for the ME side to be ready; an ME asking for a reset gets the reset handshake.

  @retval EFI_SUCCESS       ME_CSR ready.
  @retval EFI_TIMEOUT       not ready within 15 s.
  @retval EFI_DEVICE_ERROR  no BAR, or the reset handshake found none.
  @retval other             the reset handshake's status.
**/
EFI_STATUS
HeciWaitForMeReady (
  IN UINT32  HeciFunction
  )
{
  HECI_TIMER  Timer;
  UINT32      Bar;
  UINT32      MeCsr;

  Bar = HeciGetMbar (HeciFunction);
  if (Bar == 0) {
    return EFI_DEVICE_ERROR;
  }
  HeciStartTimer (&Timer, HECI_READY_TIMEOUT_US);
  for (;;) {
    MeCsr = MmioRead32 (Bar + HECI_ME_CSR);
    if ((MeCsr & HECI_CSR_RST) != 0) {
      return HeciResetInterface (HeciFunction);
    }
    if ((MeCsr & HECI_CSR_RDY) != 0) {
      return EFI_SUCCESS;
    }
    if (HeciTimerExpired (&Timer)) {
      LOG_ERROR ("HECI %u: ME not ready, ME_CSR 0x%08x\n", HeciFunction, MeCsr);
      return EFI_TIMEOUT;
    }
    PchMicroSecondDelay (HECI_POLL_US);
  }
}

// Waits up to 15 s until (H_CSR or ME_CSR at Register) & Mask equals Want.
STATIC
EFI_STATUS
HeciWaitCsr (
  IN UINT32  Bar,
  IN UINT32  Register,
  IN UINT32  Mask,
  IN UINT32  Want
  )
{
  HECI_TIMER  Timer;
  UINT32      Value;

  HeciStartTimer (&Timer, HECI_READY_TIMEOUT_US);
  for (;;) {
    Value = MmioRead32 (Bar + Register);
    if ((Value & Mask) == Want) {
      return EFI_SUCCESS;
    }
    if (HeciTimerExpired (&Timer)) {
      LOG_ERROR ("HECI reset handshake: CSR 0x%x reads 0x%08x\n", Register, Value);
      return EFI_TIMEOUT;
    }
    PchMicroSecondDelay (HECI_POLL_US);
  }
}

/**
  The reset handshake: the host asks for a reset, the ME drops host ready, comes back ready and
  interrupts the host, and the host takes its side out of reset.

  @retval EFI_SUCCESS       both sides ready again.
  @retval EFI_DEVICE_ERROR  no ME (HFSTS1 0 or all ones) or no BAR.
  @retval EFI_TIMEOUT       a step did not happen within 15 s.
**/
EFI_STATUS
HeciResetInterface (
  IN UINT32  HeciFunction
  )
{
  UINT32      Hfsts1;
  UINT32      Bar;
  UINT32      HCsr;
  EFI_STATUS  Status;

  Hfsts1 = PciRead32 (HECI_PCI (HeciFunction, HECI_REG_HFSTS1));
  Bar    = HeciGetMbar (HeciFunction);
  if ((Hfsts1 == 0) || (Hfsts1 == 0xFFFFFFFF) || (Bar == 0)) {
    return EFI_DEVICE_ERROR;
  }
  HCsr = MmioRead32 (Bar + HECI_H_CSR);
  if ((HCsr & HECI_CSR_RST) == 0) {
    // Interrupt status is write-1-to-clear: writing back a set bit clears it.
    MmioWrite32 (Bar + HECI_H_CSR, HCsr | HECI_CSR_RST | HECI_CSR_IG);
  }
  Status = HeciWaitCsr (Bar, HECI_H_CSR, HECI_CSR_RDY, 0);
  if (!EFI_ERROR (Status)) {
    Status = HeciWaitCsr (Bar, HECI_ME_CSR, HECI_CSR_RDY, HECI_CSR_RDY);
  }
  if (!EFI_ERROR (Status)) {
    Status = HeciWaitCsr (Bar, HECI_H_CSR, HECI_CSR_IS, HECI_CSR_IS);
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  HCsr = MmioRead32 (Bar + HECI_H_CSR);
  MmioWrite32 (Bar + HECI_H_CSR, (HCsr & ~HECI_CSR_RST) | HECI_CSR_RDY | HECI_CSR_IG);
  return EFI_SUCCESS;
}

// The read and write waits are bounded only when the policy asks for HECI time-outs, or has no
// ME block at all.
STATIC
BOOLEAN
HeciPacketWaitsLimited (
  VOID
  )
{
  ME_PRE_MEM_SETTINGS  Settings;

  ReadMePreMemSettings (&Settings);
  return (BOOLEAN)(!Settings.Present || ((Settings.Flags & ME_FLAG_HECI_TIMEOUTS) != 0));
}

/**
  Writes one packet: the header, then ceil(length / 4) payload dwords, once the host buffer has
  room for them.

  @retval EFI_SUCCESS       written and the ME still ready.
  @retval EFI_TIMEOUT       the ME was not ready, or no room within 5 s.
  @retval EFI_DEVICE_ERROR  the ME dropped ready while the packet went out.
**/
EFI_STATUS
HeciWritePacket (
  IN UINT32       HeciFunction,
  IN UINT32       Header,
  IN CONST UINT8  *Payload
  )
{
  HECI_TIMER  Timer;
  UINT32      Bar;
  UINT32      HCsr;
  UINT32      Dwords;
  UINT32      Filled;
  UINT32      Index;
  UINT32      Word;
  UINT32      Length;
  BOOLEAN     Limited;

  if (EFI_ERROR (HeciWaitForMeReady (HeciFunction))) {
    return EFI_TIMEOUT;
  }
  Bar     = HeciGetMbar (HeciFunction);
  Length  = HECI_HEADER_LENGTH (Header);
  Dwords  = (Length + 3) / 4;
  Limited = HeciPacketWaitsLimited ();
  HeciStartTimer (&Timer, HECI_PACKET_TIMEOUT_US);
  for (;;) {
    HCsr   = MmioRead32 (Bar + HECI_H_CSR);
    Filled = (UINT8)(HECI_CSR_WP (HCsr) - HECI_CSR_RP (HCsr));
    if ((Filled <= HECI_CSR_DEPTH (HCsr)) && (HECI_CSR_DEPTH (HCsr) - Filled >= Dwords + 1)) {
      break;
    }
    if (Limited && HeciTimerExpired (&Timer)) {
      LOG_ERROR ("HECI %u: no room for %u dwords, H_CSR 0x%08x\n", HeciFunction, Dwords + 1, HCsr);
      return EFI_TIMEOUT;
    }
    PchMicroSecondDelay (HECI_POLL_US);
  }
  MmioWrite32 (Bar + HECI_H_CB_WW, Header);
  for (Index = 0; Index < Dwords; Index++) {
    Word = 0;
    CopyMem (&Word, Payload + 4 * Index, MIN (4U, Length - 4 * Index));
    MmioWrite32 (Bar + HECI_H_CB_WW, Word);
  }
  HCsr = MmioRead32 (Bar + HECI_H_CSR);
  MmioWrite32 (Bar + HECI_H_CSR, (HCsr & ~HECI_CSR_IS) | HECI_CSR_IG);
  return ((MmioRead32 (Bar + HECI_ME_CSR) & HECI_CSR_RDY) != 0) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

/**
  Sends one message, split into packets that fit the host buffer.

  @retval EFI_SUCCESS       every packet went out.
  @retval EFI_DEVICE_ERROR  no BAR, the device could not be initialised, or a packet failed so.
  @retval EFI_UNSUPPORTED   the message filter refuses the message, or the ME is in mode 4.
  @retval EFI_TIMEOUT       the ME did not become ready, or a packet found no room.
**/
EFI_STATUS
HeciSendMessageOnce (
  IN UINT32        HeciFunction,
  IN CONST UINT32  *Message,
  IN UINT32        Length,
  IN UINT8         HostAddress,
  IN UINT8         MeAddress
  )
{
  ME_PRE_MEM_SETTINGS  Settings;
  UINT32               Bar;
  UINT32               Mode;
  UINT32               Depth;
  UINT32               Sent;
  UINT32               Fragment;
  EFI_STATUS           Status;

  Bar = HeciGetMbar (HeciFunction);
  if (Bar == 0) {
    return EFI_DEVICE_ERROR;
  }
  ReadMePreMemSettings (&Settings);
  if (((Settings.Flags & ME_FLAG_NO_MESSAGE_FILTER) == 0) &&
      !HeciIsMessageAllowed (HeciFunction, HostAddress, MeAddress, Message)) {
    return EFI_UNSUPPORTED;
  }
  if ((HeciGetMeOperationMode (&Mode) == EFI_SUCCESS) && (Mode == 4)) {
    return EFI_UNSUPPORTED;
  }
  if (HeciIsInterfaceNotReady (HeciFunction) && EFI_ERROR (HeciInitializeDevice (HeciFunction))) {
    return EFI_DEVICE_ERROR;
  }
  if (EFI_ERROR (HeciWaitForMeReady (HeciFunction))) {
    return EFI_TIMEOUT;
  }
  Depth = HECI_CSR_DEPTH (MmioRead32 (Bar + HECI_H_CSR));
  if (Depth < 2) {
    return EFI_DEVICE_ERROR;     // no room for a header and one payload dword
  }
  for (Sent = 0; Sent < Length; Sent += Fragment) {
    Fragment = Length - Sent;
    if ((Fragment + 3) / 4 >= Depth) {
      Fragment = Depth * 4 - 4;
    }
    Status = HeciWritePacket (HeciFunction,
                              HECI_HEADER (MeAddress, HostAddress, Fragment, Sent + Fragment == Length),
                              (CONST UINT8 *)Message + Sent);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Acknowledges a packet to the ME: H_CSR interrupt generate, plus interrupt status (clears it).
STATIC
VOID
HeciAcknowledge (
  IN UINT32   Bar,
  IN BOOLEAN  ClearStatus
  )
{
  UINT32  HCsr;

  HCsr = MmioRead32 (Bar + HECI_H_CSR);
  MmioWrite32 (Bar + HECI_H_CSR, (ClearStatus ? (HCsr | HECI_CSR_IS) : (HCsr & ~HECI_CSR_IS)) | HECI_CSR_IG);
}

// Waits until the ME buffer holds at least Dwords; EFI_TIMEOUT after the timer when Limited.
STATIC
EFI_STATUS
HeciWaitFilled (
  IN UINT32            Bar,
  IN UINT32            Dwords,
  IN CONST HECI_TIMER  *Timer,
  IN BOOLEAN           Limited
  )
{
  UINT32  MeCsr;

  for (;;) {
    MeCsr = MmioRead32 (Bar + HECI_ME_CSR);
    if ((UINT8)(HECI_CSR_WP (MeCsr) - HECI_CSR_RP (MeCsr)) >= Dwords) {
      return EFI_SUCCESS;
    }
    if (Limited && HeciTimerExpired (Timer)) {
      return EFI_TIMEOUT;
    }
    PchMicroSecondDelay (HECI_POLL_US);
  }
}

/**
  Reads one packet into Buffer, which has room for *Length bytes. Whole dwords come out of the
  ME buffer; only the packet's own bytes are stored, never more than *Length.

  @retval EFI_SUCCESS           *Header and *Length (the packet length, 0 for an empty packet).
  @retval EFI_NO_RESPONSE       non-blocking and the ME buffer is empty.
  @retval EFI_DEVICE_ERROR      the ME buffer reports more dwords than it holds, a packet longer
                                than the buffer, or the ME dropped ready.
  @retval EFI_BUFFER_TOO_SMALL  the packet does not fit in *Length bytes.
  @retval EFI_TIMEOUT           no (complete) packet within 5 s.
  Every failure sets *Length to 0.
**/
EFI_STATUS
HeciReadPacket (
  IN     UINT32  HeciFunction,
  IN     UINT32  Blocking,
  OUT    UINT32  *Header,
  OUT    UINT8   *Buffer,
  IN OUT UINT32  *Length
  )
{
  HECI_TIMER  Timer;
  UINT32      Bar;
  UINT32      MeCsr;
  UINT32      Filled;
  UINT32      PacketLength;
  UINT32      Index;
  UINT32      Word;
  UINT32      Room;
  BOOLEAN     Limited;

  Room    = *Length;
  *Length = 0;
  Bar     = HeciGetMbar (HeciFunction);
  MeCsr   = MmioRead32 (Bar + HECI_ME_CSR);
  Filled  = (UINT8)(HECI_CSR_WP (MeCsr) - HECI_CSR_RP (MeCsr));
  if (Filled > HECI_CSR_DEPTH (MeCsr)) {
    return EFI_DEVICE_ERROR;
  }
  if ((Filled == 0) && !Blocking) {
    return EFI_NO_RESPONSE;
  }
  Limited = HeciPacketWaitsLimited ();
  HeciStartTimer (&Timer, HECI_PACKET_TIMEOUT_US);
  if (EFI_ERROR (HeciWaitFilled (Bar, 1, &Timer, Limited))) {
    return EFI_TIMEOUT;
  }
  *Header      = MmioRead32 (Bar + HECI_ME_CB_RW);
  PacketLength = HECI_HEADER_LENGTH (*Header);
  if (PacketLength == 0) {
    HeciAcknowledge (Bar, TRUE);
    return EFI_SUCCESS;
  }
  if (HECI_CSR_DEPTH (MeCsr) * 4 < PacketLength + 4) {
    return EFI_DEVICE_ERROR;
  }
  if (Room < PacketLength) {
    LOG_ERROR ("HECI %u: packet of %u bytes, room for %u\n", HeciFunction, PacketLength, Room);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (EFI_ERROR (HeciWaitFilled (Bar, (PacketLength + 3) / 4, &Timer, Limited))) {
    return EFI_TIMEOUT;
  }
  for (Index = 0; Index < PacketLength; Index += 4) {
    Word = MmioRead32 (Bar + HECI_ME_CB_RW);
    CopyMem (Buffer + Index, &Word, MIN (4U, PacketLength - Index));
  }
  if ((MmioRead32 (Bar + HECI_ME_CSR) & HECI_CSR_RDY) == 0) {
    return EFI_DEVICE_ERROR;
  }
  HeciAcknowledge (Bar, FALSE);
  *Length = PacketLength;
  return EFI_SUCCESS;
}

/**
  Reads one message, packet after packet, each at the next dword-aligned place of Buffer (room
  for *Length bytes). A packet gets the room left after its aligned start, nothing more.

  @retval EFI_SUCCESS           *Length is the message length (the sum of its packets).
  @retval EFI_DEVICE_ERROR      no BAR, a non-blocking read of an interface that is not ready, the
                                device could not be initialised, or a packet failed so.
  @retval EFI_TIMEOUT           the ME was not ready, or a packet did not come.
  @retval EFI_BUFFER_TOO_SMALL  the message does not fit; *Length is 0.
  @retval EFI_NO_RESPONSE       an empty packet in the middle of a message, or one without the
                                complete bit; *Length is 0.
  @retval other                 a packet's failure; *Length is 0.
**/
EFI_STATUS
HeciReadMessage (
  IN     UINT32  HeciFunction,
  IN     UINT32  Blocking,
  OUT    UINT32  *Buffer,
  IN OUT UINT32  *Length
  )
{
  UINT32      Bar;
  UINT32      Size;
  UINT32      Offset;
  UINT32      Total;
  UINT32      Header;
  UINT32      Packet;
  EFI_STATUS  Status;

  Bar = HeciGetMbar (HeciFunction);
  if (Bar == 0) {
    return EFI_DEVICE_ERROR;
  }
  if (HeciIsInterfaceNotReady (HeciFunction)) {
    if (!Blocking || EFI_ERROR (HeciInitializeDevice (HeciFunction))) {
      return EFI_DEVICE_ERROR;
    }
  }
  if (Blocking) {
    if (EFI_ERROR (HeciWaitForMeReady (HeciFunction))) {
      return EFI_TIMEOUT;
    }
  } else if ((MmioRead32 (Bar + HECI_ME_CSR) & HECI_CSR_RDY) == 0) {
    return EFI_TIMEOUT;
  }

  Size   = *Length;
  Offset = 0;
  Total  = 0;
  while (Total < Size) {
    Packet = (Offset < Size) ? Size - Offset : 0;
    Header = 0;
    Status = HeciReadPacket (HeciFunction, Blocking, &Header, (UINT8 *)Buffer + Offset, &Packet);
    if (EFI_ERROR (Status)) {
      *Length = 0;
      return Status;
    }
    if (Packet == 0) {
      if ((Total == 0) && HECI_HEADER_COMPLETE (Header)) {
        *Length = 0;
        return EFI_SUCCESS;
      }
      *Length = 0;
      return EFI_NO_RESPONSE;
    }
    Total += Packet;
    if (HECI_HEADER_COMPLETE (Header)) {
      *Length = Total;
      return EFI_SUCCESS;
    }
    Offset = (Offset + Packet + 3) & ~3U;
  }
  *Length = 0;
  return EFI_BUFFER_TOO_SMALL;
}
