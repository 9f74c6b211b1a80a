/** @file  EFI_PEI_SMBUS2_PPI on the PCH SMBus host controller. Each transaction finds the I/O base
           in 0:31:4 register 0x20 again (the module runs in place and caches nothing), waits on
           the PM timer, and leaves the host status, auxiliary status and auxiliary control clean
           on every exit. Address resolution assigns addresses to ARP-capable devices and keeps
           the map in the private record; host-notify callbacks run after every Execute and
           Notify, never from an interrupt. **/
#include "SiliconInitPeiInternal.h"
#include "PchLib.h"
#include "PchSmbus.h"
#include <BaseMemoryLib.h>
#include <DebugLog.h>
#include <PchHobs.h>

#define SMBUS_PCI(Register)     PCH_PCI (PCH_SMBUS_FUNCTION, (Register))
#define SMBUS_REG_COMMAND       0x04
#define SMBUS_REG_BASE          0x20
#define SMBUS_REG_HOSTC         0x40
#define SMBUS_REG_TIMING        0x64
// The base occupies bits 15:5, so the I/O window starts on a 32-byte boundary. The bits below it,
// among them bit 0 that PCI sets in an I/O base register, must be masked off before a register
// offset is added.
#define SMBUS_BASE_MASK         0xFFE0
#define SMBUS_TIMING_VALUE      0x0A0A0000U
#define PCI_COMMAND_IO          BIT0
#define HOSTC_HOST_ENABLE       BIT0
#define HOSTC_I2C_ENABLE        BIT2
#define HOSTC_SSRESET           BIT3
#define HOSTC_SPD_WRITE_DISABLE BIT4

// I/O registers.
#define R_HST_STS               0x00
#define R_HST_CNT               0x02
#define R_HST_CMD               0x03
#define R_XMIT_SLVA             0x04
#define R_HST_D0                0x05
#define R_HST_D1                0x06
#define R_HOST_BLOCK_DB         0x07
#define R_AUX_STS               0x0C
#define R_AUX_CTL               0x0D
#define R_SLV_STS               0x10
#define R_NOTIFY_DADDR          0x14
#define R_NOTIFY_DLOW           0x16
#define R_NOTIFY_DHIGH          0x17

#define HST_STS_BUSY            BIT0
#define HST_STS_INTR            BIT1
#define HST_STS_DEV_ERR         BIT2
#define HST_STS_BUS_ERR         BIT3
#define HST_STS_IN_USE          BIT6
#define HST_STS_BYTE_DONE       BIT7
#define HST_STS_ALL             0xFF
#define HST_CNT_KILL            BIT1
#define HST_CNT_LAST_BYTE       BIT5
#define HST_CNT_START           BIT6
#define AUX_STS_CRC_ERROR       BIT0
#define AUX_CTL_AAC             BIT0    // append PEC
#define AUX_CTL_E32B            BIT1    // 32-byte block buffer
#define SLV_STS_HOST_NOTIFY     BIT0

// Protocols (host control bits 4:2 in place).
#define SMBUS_QUICK             0x00
#define SMBUS_BYTE              0x04
#define SMBUS_BYTE_DATA         0x08
#define SMBUS_WORD_DATA         0x0C
#define SMBUS_PROCESS_CALL      0x10
#define SMBUS_BLOCK             0x14
#define SMBUS_I2C_READ          0x18
#define SMBUS_BLOCK_PROCESS     0x1C

#define SMBUS_BLOCK_MAX         32
#define SMBUS_I2C_MAX           256
#define SMBUS_POLL_US           10
#define SMBUS_POLL_LIMIT        100000     // one second
#define SMBUS_BYTE_POLL_LIMIT   100        // one millisecond per I2C byte
#define SMBUS_ATTEMPTS          3          // a transaction that meets a bus error is run again

// SMBus ARP (address resolution protocol) commands to the device default address.
#define ARP_PREPARE             0x01
#define ARP_GET_UDID            0x03
#define ARP_ASSIGN_ADDRESS      0x04
#define ARP_UDID_LENGTH         17
#define ARP_ADDRESS_UNASSIGNED  0x7F
#define ARP_CAPS_DYNAMIC        64         // address type bits 7:6 not 00: the address may be changed
#define ARP_FIRST_CANDIDATE     0x03
#define ARP_LAST_CANDIDATE      0x7E

// Addresses ARP never hands out (8-bit form): SMBus-reserved, host, default, alert and the
// addresses of fixed platform devices (SPD, clock chips, ...).
STATIC CONST UINT8  mFixedAddresses[] = {
  0x00, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C, 0x0E, 0x10, 0x18, 0x50, 0x6E, 0xC2, 0xF0, 0xF2, 0xF4, 0xF6, 0xF8, 0xFA,
  0xFC, 0xFE, 0x12, 0x14, 0x16, 0x58, 0x5A, 0x80, 0x82, 0x84, 0x86, 0x88, 0x90, 0x92, 0x94, 0x96, 0x1A, 0x1C, 0x1E,
};
static_assert (sizeof (mFixedAddresses) == 38, "38 fixed addresses");

// SMBUS_PRE_MEM_CONFIG fields.
#define SMBUS_CFG_FLAGS           28
#define SMBUS_CFG_FLAG_ARP        BIT1
#define SMBUS_CFG_FLAG_SPD_WD     BIT3
#define SMBUS_CFG_IO_BASE         32
#define SMBUS_CFG_RESERVED_COUNT  35
#define SMBUS_CFG_RESERVED        36

// Reads the base from configuration space at the time of the call, not from the IoBase kept in the
// private record, so helpers that receive no record can use it. InstallSmbusPpi has to program the
// register first. A register value of 0xEFA1 gives 0xEFA0.
STATIC
UINT16
SmbusIoBase (
  VOID
  )
{
  return (UINT16)(PciRead32 (SMBUS_PCI (SMBUS_REG_BASE)) & SMBUS_BASE_MASK);
}

// The gate before a transaction. EFI_SUCCESS means that neither the in-use bit nor the busy bit
// was set and that leftover status bits are cleared. It looks once and does not wait; a caller
// that wants to wait has to call again.
EFI_STATUS
SmbusCheckBusy (
  VOID
  )
{
  UINT16  Base;
  UINT8   Status;

  Base   = SmbusIoBase ();
  Status = IoRead8 (Base + R_HST_STS);
  // Another user holds the host, so its status is left untouched. On this controller a read that
  // finds the in-use bit clear also sets it, so getting past this test claims the host. Writing a
  // one to the bit releases it.
  if ((Status & HST_STS_IN_USE) != 0) {
    return EFI_TIMEOUT;
  }
  if ((Status & HST_STS_BUSY) != 0) {
    // The in-use bit is among the bits written, so the claim made by the read above is given up
    // before leaving.
    IoWrite8 (Base + R_HST_STS, HST_STS_ALL);
    return EFI_TIMEOUT;
  }
  // Status bits are cleared by writing ones, so this clears just the bits that were seen set. A
  // leftover completion bit would end the wait of the next transaction at once. The in-use bit is
  // zero in Status, so the claim is kept.
  IoWrite8 (Base + R_HST_STS, Status);
  return EFI_SUCCESS;
}

// What one operation puts on the bus.
typedef struct {
  UINT8    Address;       // 8-bit form with the read bit
  UINT8    Protocol;
  UINT8    AuxControl;
  UINTN    Needed;        // bytes the operation moves (0: the caller's *Length as given)
} SMBUS_SETUP;

/**
  Checks the parameters of one operation and says how it is run; nothing is touched.

  @retval EFI_SUCCESS  *Setup describes the transaction; *Length holds the bytes it moves.
  @retval other        the status the operation returns.
**/
STATIC
EFI_STATUS
SmbusPrepare (
  IN     UINT8                SlaveAddress,
  IN     EFI_SMBUS_OPERATION  Operation,
  IN     BOOLEAN              PecCheck,
  IN OUT UINTN                *Length,
  OUT    SMBUS_SETUP          *Setup
  )
{
  // The 7-bit address moves up one bit and bit 0 carries the direction: 0x50 gives Read 0xA1 and
  // Write 0xA0.
  UINT8  Read  = (UINT8)((SlaveAddress << 1) | 1);
  UINT8  Write = (UINT8)(SlaveAddress << 1);
  UINTN  Fixed = 0;

  Setup->AuxControl = PecCheck ? AUX_CTL_AAC : 0;
  switch (Operation) {
    case EfiSmbusQuickRead:
    case EfiSmbusQuickWrite:
      // A quick command carries no data, so there is nothing to append a PEC to. *Length is left
      // as the caller gave it.
      if (PecCheck) {
        return EFI_UNSUPPORTED;
      }
      Setup->Address  = (Operation == EfiSmbusQuickRead) ? Read : Write;
      Setup->Protocol = SMBUS_QUICK;
      return EFI_SUCCESS;
    case EfiSmbusReceiveByte:  Setup->Address = Read;  Setup->Protocol = SMBUS_BYTE;         Fixed = 1; break;
    case EfiSmbusSendByte:     Setup->Address = Write; Setup->Protocol = SMBUS_BYTE;         Fixed = 1; break;
    case EfiSmbusWriteByte:    Setup->Address = Write; Setup->Protocol = SMBUS_BYTE_DATA;    Fixed = 1; break;
    case EfiSmbusReadWord:     Setup->Address = Read;  Setup->Protocol = SMBUS_WORD_DATA;    Fixed = 2; break;
    case EfiSmbusWriteWord:    Setup->Address = Write; Setup->Protocol = SMBUS_WORD_DATA;    Fixed = 2; break;
    case EfiSmbusProcessCall:  Setup->Address = Read;  Setup->Protocol = SMBUS_PROCESS_CALL; Fixed = 2; break;
    case EfiSmbusReadByte:
      Setup->Address = Read;
      if (*Length == 0) {
        return EFI_BUFFER_TOO_SMALL;
      }
      if (*Length > SMBUS_I2C_MAX) {
        return EFI_INVALID_PARAMETER;
      }
      // One byte goes out as an ordinary byte-data read, which may carry a PEC. From 2 to 256
      // bytes the I2C read is used instead, and it refuses a PEC. SmbusI2cReadBytes depends on
      // this split, because it needs at least two bytes.
      if (*Length == 1) {
        Setup->Protocol = SMBUS_BYTE_DATA;
        return EFI_SUCCESS;
      }
      if (PecCheck) {
        return EFI_UNSUPPORTED;
      }
      Setup->Protocol = SMBUS_I2C_READ;
      return EFI_SUCCESS;
    case EfiSmbusReadBlock:
    case EfiSmbusWriteBlock:
    case EfiSmbusBWBRProcessCall:
      if ((*Length < 1) || (*Length > SMBUS_BLOCK_MAX)) {
        return EFI_INVALID_PARAMETER;
      }
      Setup->Address     = (Operation == EfiSmbusReadBlock) ? Read : Write;
      Setup->Protocol    = (Operation == EfiSmbusBWBRProcessCall) ? SMBUS_BLOCK_PROCESS : SMBUS_BLOCK;
      // With the 32-byte buffer a block is loaded before the start and fetched after completion,
      // with no handshake for single bytes. This is why lengths above 32 are refused.
      Setup->AuxControl |= AUX_CTL_E32B;
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
  // A larger length is cut to what the protocol moves, a smaller one is refused with the needed
  // size. For a word read, *Length 8 becomes 2 and succeeds, while *Length 1 becomes 2 and returns
  // EFI_BUFFER_TOO_SMALL.
  if (*Length < Fixed) {
    *Length = Fixed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *Length = Fixed;
  return EFI_SUCCESS;
}

/** Polls host status every 10 us until one of Bits is set; FALSE after Limit polls. **/
STATIC
BOOLEAN
SmbusWaitStatus (
  IN  UINT16  Base,
  IN  UINT8   Bits,
  IN  UINT32  Limit,
  OUT UINT8   *Status
  )
{
  UINT32  Polls;

  // The limit counts polls, not time: 100000 polls of 10 us are about one second, 100 are about
  // one millisecond, plus the time of the reads. *Status keeps the last value read, so the caller
  // can tell which of the awaited bits ended the wait.
  for (Polls = 0; Polls < Limit; Polls++) {
    *Status = IoRead8 (Base + R_HST_STS);
    if ((*Status & Bits) != 0) {
      return TRUE;
    }
    PchMicroSecondDelay (SMBUS_POLL_US);
  }
  return FALSE;
}

/** The bytes of an I2C read, one at a time; the last byte is flagged before it is clocked. **/
STATIC
EFI_STATUS
SmbusI2cReadBytes (
  IN  UINT16  Base,
  IN  UINT8   Control,
  IN  UINTN   Count,
  OUT UINT8   *Buffer
  )
{
  UINTN  Index;
  UINT8  Status;

  // The first byte has already arrived, since SmbusExecute waited for it. Count must be at least
  // 2, or Count - 2 would wrap. With Count 3, index 0 is plain, index 1 sets the last-byte flag
  // and index 2 takes it off again.
  for (Index = 0; Index < Count; Index++) {
    if (Index == Count - 2) {
      // The flag is raised while the last byte but one is still unacknowledged in the status
      // register. Clearing byte-done below lets the controller clock the next byte, and by then it
      // must know that this byte ends the read. Control has no start bit, so rewriting it does not
      // start a new transaction.
      IoWrite8 (Base + R_HST_CNT, (UINT8)(Control | HST_CNT_LAST_BYTE));
    } else if (Index == Count - 1) {
      IoWrite8 (Base + R_HST_CNT, Control);
    }
    // The data register has to be read before byte-done is cleared, because the next byte then
    // takes its place.
    Buffer[Index] = IoRead8 (Base + R_HOST_BLOCK_DB);
    IoWrite8 (Base + R_HST_STS, HST_STS_BYTE_DONE);
    // After the last byte nothing more is expected, so there is no wait. A byte that does not come
    // within about a millisecond ends the read with EFI_TIMEOUT, on which SmbusExecute kills the
    // transaction. Buffer then holds the bytes received so far.
    if ((Index + 1 < Count) && !SmbusWaitStatus (Base, HST_STS_BYTE_DONE, SMBUS_BYTE_POLL_LIMIT, &Status)) {
      return EFI_TIMEOUT;
    }
  }
  return EFI_SUCCESS;
}

/** Reads the answer of a completed transaction into Buffer. **/
STATIC
EFI_STATUS
SmbusCollect (
  IN     UINT16               Base,
  IN     EFI_SMBUS_OPERATION  Operation,
  IN     CONST SMBUS_SETUP    *Setup,
  IN OUT UINTN                *Length,
  IN OUT UINT8                *Buffer
  )
{
  UINTN  Count;
  UINTN  Index;

  switch (Operation) {
    case EfiSmbusReceiveByte:
      Buffer[0] = IoRead8 (Base + R_HST_D0);
      return EFI_SUCCESS;
    case EfiSmbusReadByte:
      if (Setup->Protocol == SMBUS_I2C_READ) {
        return SmbusI2cReadBytes (Base, Setup->Protocol, *Length, Buffer);
      }
      Buffer[0] = IoRead8 (Base + R_HST_D0);
      return EFI_SUCCESS;
    case EfiSmbusReadWord:
    case EfiSmbusProcessCall:
      Buffer[1] = IoRead8 (Base + R_HST_D1);
      Buffer[0] = IoRead8 (Base + R_HST_D0);
      return EFI_SUCCESS;
    case EfiSmbusReadBlock:
      // For a block read the device chooses the count and the controller puts it in data register
      // 0. It is compared with the caller's room before a byte is stored; on a misfit *Length
      // reports the device's count and Buffer is unchanged.
      Count = IoRead8 (Base + R_HST_D0);
      if (Count > *Length) {
        *Length = Count;
        return EFI_BUFFER_TOO_SMALL;
      }
      for (Index = 0; Index < Count; Index++) {
        Buffer[Index] = IoRead8 (Base + R_HOST_BLOCK_DB);
      }
      *Length = Count;
      return EFI_SUCCESS;
    case EfiSmbusWriteBlock:
      IoWrite8 (Base + R_HST_STS, HST_STS_BYTE_DONE);
      return EFI_SUCCESS;
    case EfiSmbusBWBRProcessCall:
      Count = IoRead8 (Base + R_HST_D0);
      if (Count == 0) {
        return EFI_BUFFER_TOO_SMALL;
      }
      // Sent and received bytes of a block process call share one limit of 32. With 20 bytes sent,
      // an answer of 12 passes this test and one of 13 makes 33 and fails.
      if (Count + *Length > SMBUS_BLOCK_MAX) {
        return EFI_DEVICE_ERROR;
      }
      // The answer lands in the caller's buffer, which holds *Length bytes.
      if (Count > *Length) {
        *Length = Count;
        return EFI_BUFFER_TOO_SMALL;
      }
      for (Index = 0; Index < Count; Index++) {
        Buffer[Index] = IoRead8 (Base + R_HOST_BLOCK_DB);
      }
      *Length = Count;
      return EFI_SUCCESS;
    // Quick commands, byte sends, byte writes and word writes bring nothing back. Quick commands
    // may also come with a NULL Buffer, so it must not be touched here.
    default:
      return EFI_SUCCESS;
  }
}

/** Loads the transaction's registers and starts it. **/
STATIC
VOID
SmbusStart (
  IN UINT16               Base,
  IN UINT8                Command,
  IN EFI_SMBUS_OPERATION  Operation,
  IN CONST SMBUS_SETUP    *Setup,
  IN UINTN                Length,
  IN CONST UINT8          *Buffer
  )
{
  UINTN  Index;

  // Auxiliary control comes first because it selects the 32-byte buffer, and that decides how the
  // block data register behaves for the writes further down.
  IoWrite8 (Base + R_AUX_CTL, Setup->AuxControl);
  // Reading host control rewinds the block buffer's pointer; block bytes are written after it.
  (VOID)IoRead8 (Base + R_HST_CNT);
  IoWrite8 (Base + R_XMIT_SLVA, Setup->Address);
  // The I2C read takes its command byte from data register 1, the other protocols from the command
  // register. A byte send has no separate command: its one data byte travels in the command
  // register and the Command argument is ignored.
  if (Setup->Protocol == SMBUS_I2C_READ) {
    IoWrite8 (Base + R_HST_D1, Command);
  } else {
    IoWrite8 (Base + R_HST_CMD, (Operation == EfiSmbusSendByte) ? Buffer[0] : Command);
  }
  switch (Operation) {
    case EfiSmbusWriteByte:
      IoWrite8 (Base + R_HST_D0, Buffer[0]);
      break;
    case EfiSmbusWriteWord:
    case EfiSmbusProcessCall:
      IoWrite8 (Base + R_HST_D1, Buffer[1]);
      IoWrite8 (Base + R_HST_D0, Buffer[0]);
      break;
    case EfiSmbusWriteBlock:
    case EfiSmbusBWBRProcessCall:
      // The byte count goes into data register 0 and the bytes into the block buffer, whose
      // pointer moves on with each write to the same port. Length is at most 32 here, as
      // SmbusPrepare has checked.
      IoWrite8 (Base + R_HST_D0, (UINT8)Length);
      for (Index = 0; Index < Length; Index++) {
        IoWrite8 (Base + R_HOST_BLOCK_DB, Buffer[Index]);
      }
      break;
    default:
      break;
  }
  // The start bit begins the transaction, so this write must stay last. Protocol and start bit do
  // not overlap: 0x18 for an I2C read and 0x40 give 0x58.
  IoWrite8 (Base + R_HST_CNT, (UINT8)(Setup->Protocol | HST_CNT_START));
}

/**
  Runs one SMBus operation on the host controller.

  @retval EFI_SUCCESS            done; *Length holds the bytes moved.
  @retval EFI_INVALID_PARAMETER  missing Length or Buffer, unknown operation, bad length.
  @retval EFI_UNSUPPORTED        PEC asked for a quick command or an I2C read.
  @retval EFI_BUFFER_TOO_SMALL   *Length too small; it holds what is needed.
  @retval EFI_TIMEOUT            the host is in use or busy, or the transaction did not finish.
  @retval EFI_CRC_ERROR          the device reported a PEC error.
  @retval EFI_DEVICE_ERROR       no acknowledge, or bus errors on every attempt.
**/
EFI_STATUS
SmbusExecute (
  IN     UINT8                SlaveAddress,
  IN     UINT8                Command,
  IN     EFI_SMBUS_OPERATION  Operation,
  IN     BOOLEAN              PecCheck,
  IN OUT UINTN                *Length,
  IN OUT VOID                 *Buffer
  )
{
  SMBUS_SETUP  Setup;
  UINTN        Quick;
  UINT16       Base;
  UINT8        Status;
  UINTN        Attempt;
  EFI_STATUS   Result;

  if ((Operation != EfiSmbusQuickRead) && (Operation != EfiSmbusQuickWrite) && ((Length == NULL) || (Buffer == NULL))) {
    return EFI_INVALID_PARAMETER;
  }
  // Quick commands may omit Length. A local zero stands in for it, so the code below can use
  // *Length without another test.
  Quick = 0;
  if (Length == NULL) {
    Length = &Quick;
  }
  // Parameters are judged before the controller is looked at, so a bad request returns with the
  // hardware untouched. The cleanup at the end is skipped for it, and also when SmbusCheckBusy
  // refuses.
  Result = SmbusPrepare (SlaveAddress, Operation, PecCheck, Length, &Setup);
  if (EFI_ERROR (Result)) {
    return Result;
  }
  Result = SmbusCheckBusy ();
  if (EFI_ERROR (Result)) {
    return Result;
  }

  Base = SmbusIoBase ();
  // Bus errors are the one result that runs the loop again. Success, a device error and a timeout
  // leave it through break, so they reach the common cleanup. *Length is changed by SmbusCollect
  // alone, after the last start, so a repeated attempt sends the same length.
  for (Attempt = 1;; Attempt++) {
    SmbusStart (Base, Command, Operation, &Setup, *Length, (CONST UINT8 *)Buffer);
    if (!SmbusWaitStatus (Base, HST_STS_BYTE_DONE | HST_STS_BUS_ERR | HST_STS_DEV_ERR | HST_STS_INTR, SMBUS_POLL_LIMIT,
                          &Status)) {
      // The registers stay the transaction's until it is killed.
      IoWrite8 (Base + R_HST_CNT, HST_CNT_KILL);
      Result = EFI_TIMEOUT;
      break;
    }
    // A device error covers both a missing acknowledge and a failed PEC; the CRC bit in auxiliary
    // status tells them apart. It must be read before the cleanup clears it. ArpAllDevices relies
    // on EFI_DEVICE_ERROR for the missing acknowledge.
    if ((Status & HST_STS_DEV_ERR) != 0) {
      Result = ((IoRead8 (Base + R_AUX_STS) & AUX_STS_CRC_ERROR) != 0) ? EFI_CRC_ERROR : EFI_DEVICE_ERROR;
      break;
    }
    if ((Status & HST_STS_BUS_ERR) != 0) {
      // The error bits have to be gone before the next start, or SmbusWaitStatus would see the old
      // error and fail that attempt too. The third bus error gives up with EFI_DEVICE_ERROR.
      IoWrite8 (Base + R_HST_STS, HST_STS_BUS_ERR);
      IoWrite8 (Base + R_HST_STS, HST_STS_ALL);
      IoWrite8 (Base + R_AUX_STS, AUX_STS_CRC_ERROR);
      if (Attempt == SMBUS_ATTEMPTS) {
        Result = EFI_DEVICE_ERROR;
        break;
      }
      PchMicroSecondDelay (SMBUS_POLL_US);
      continue;
    }
    Result = SmbusCollect (Base, Operation, &Setup, Length, (UINT8 *)Buffer);
    if (Result == EFI_TIMEOUT) {
      IoWrite8 (Base + R_HST_CNT, HST_CNT_KILL);
    }
    break;
  }

  // The common exit. Writing ones clears the status bits and releases the in-use bit. Auxiliary
  // control goes back to zero so that PEC and block buffer settings do not carry over.
  IoWrite8 (Base + R_HST_STS, HST_STS_ALL);
  IoWrite8 (Base + R_AUX_STS, AUX_STS_CRC_ERROR);
  IoWrite8 (Base + R_AUX_CTL, 0);
  return Result;
}

// Delivers a pending host-notify message to the registered callbacks whose address and data both
// match. Execute calls it after its transaction and Notify after a registration. It handles one
// message per call and returns nothing, so it cannot change the result of the operation before it.
VOID
DispatchSmbusHostNotify (
  IN SMBUS_CONTROLLER_PRIVATE  *Private
  )
{
  UINT16  Base;
  UINTN   Address;
  UINTN   Data;
  UINTN   Index;

  // With no callback registered the message stays pending in the controller. Notify dispatches
  // right after adding an entry, so a message that came earlier can still reach the first
  // callback.
  if (!Private->ArpEnabled || (Private->NotifyCount == 0)) {
    return;
  }
  Base = SmbusIoBase ();
  if ((IoRead8 (Base + R_SLV_STS) & SLV_STS_HOST_NOTIFY) == 0) {
    return;
  }
  // The message is read out before its status bit is cleared at the end. An address register of
  // 0x58 gives the 7-bit address 0x2C, and the data bytes 0x12 (high) and 0x34 (low) give 0x1234.
  Address = IoRead8 (Base + R_NOTIFY_DADDR) >> 1;
  Data    = ((UINTN)IoRead8 (Base + R_NOTIFY_DHIGH) << 8) | IoRead8 (Base + R_NOTIFY_DLOW);
  // The loop does not stop at the first match, so entries registered twice are called twice. A
  // message that matches no entry is dropped when the bit is cleared below.
  for (Index = 0; Index < Private->NotifyCount; Index++) {
    if ((Private->Notify[Index].Address == Address) && (Private->Notify[Index].Data == Data)) {
      EFI_SMBUS_DEVICE_ADDRESS  Device;

      Device.SmbusDeviceAddress = Address;
      Private->Notify[Index].Function (&Private->Ppi, Device, Data);
    }
  }
  IoWrite8 (Base + R_SLV_STS, SLV_STS_HOST_NOTIFY);
}

// Tells whether ARP may hand out a 7-bit address. It must be absent from the devices mapped so
// far, from the policy's reserved list and from the fixed list. The map holds 7-bit addresses, the
// two lists 8-bit ones, hence the two forms compared. For example, 0x2C becomes 0x58, which is in
// the fixed list.
BOOLEAN
SmbusIsAddressFree (
  IN SMBUS_CONTROLLER_PRIVATE  *Private,
  IN UINT8                     Address
  )
{
  UINT8  Address8 = (UINT8)(Address << 1);
  UINTN  Index;

  for (Index = 0; Index < Private->DeviceCount; Index++) {
    if (Private->DeviceMap[Index].SmbusDeviceAddress.SmbusDeviceAddress == Address) {
      return FALSE;
    }
  }
  for (Index = 0; (Index < Private->ReservedCount) && (Index < SMBUS_MAX_RESERVED); Index++) {
    // Bit 0 of a reserved entry is the read/write bit and is ignored, so 0xA0 and 0xA1 both
    // reserve 7-bit address 0x50.
    if ((Private->ReservedAddress[Index] & 0xFE) == Address8) {
      return FALSE;
    }
  }
  for (Index = 0; Index < sizeof (mFixedAddresses); Index++) {
    if (mFixedAddresses[Index] == Address8) {
      return FALSE;
    }
  }
  return TRUE;
}

// Takes the lowest free address and stores it in Entry, which stays unchanged when none is left.
// Nothing is reserved by this: the address counts as taken only once the caller raises
// DeviceCount. With an empty map and no policy reservations the result is 0x10, since the fixed
// list covers 0x00 to 0x0F.
EFI_STATUS
SmbusFindFreeAddress (
  IN     SMBUS_CONTROLLER_PRIVATE  *Private,
  IN OUT EFI_SMBUS_DEVICE_MAP      *Entry
  )
{
  UINT8  Address;

  for (Address = ARP_FIRST_CANDIDATE; Address <= ARP_LAST_CANDIDATE; Address++) {
    if (SmbusIsAddressFree (Private, Address)) {
      Entry->SmbusDeviceAddress.SmbusDeviceAddress = Address;
      return EFI_SUCCESS;
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

/** The 16 UDID bytes as they go on the bus (most significant byte of each field first). **/
STATIC
VOID
UdidToBytes (
  IN  CONST EFI_SMBUS_UDID  *Udid,
  OUT UINT8                 *Bytes
  )
{
  Bytes[0]  = Udid->DeviceCapabilities;
  Bytes[1]  = Udid->VendorRevision;
  Bytes[2]  = (UINT8)(Udid->VendorId >> 8);
  Bytes[3]  = (UINT8)Udid->VendorId;
  Bytes[4]  = (UINT8)(Udid->DeviceId >> 8);
  Bytes[5]  = (UINT8)Udid->DeviceId;
  Bytes[6]  = (UINT8)(Udid->Interface >> 8);
  Bytes[7]  = (UINT8)Udid->Interface;
  Bytes[8]  = (UINT8)(Udid->SubsystemVendorId >> 8);
  Bytes[9]  = (UINT8)Udid->SubsystemVendorId;
  Bytes[10] = (UINT8)(Udid->SubsystemDeviceId >> 8);
  Bytes[11] = (UINT8)Udid->SubsystemDeviceId;
  Bytes[12] = (UINT8)(Udid->VendorSpecificId >> 24);
  Bytes[13] = (UINT8)(Udid->VendorSpecificId >> 16);
  Bytes[14] = (UINT8)(Udid->VendorSpecificId >> 8);
  Bytes[15] = (UINT8)Udid->VendorSpecificId;
}

// Asks the ARP default address for the UDID of a device that is still unresolved and fills Entry
// with it and the device's present address. Entry is written only after a complete answer.
// UdidToBytes is the reverse of the field decoding here, so the two must change together.
EFI_STATUS
SmbusGetUdid (
  IN OUT EFI_SMBUS_DEVICE_MAP  *Entry
  )
{
  UINT8           Bytes[SMBUS_BLOCK_MAX];
  UINTN           Length;
  EFI_SMBUS_UDID  *Udid;
  EFI_STATUS      Status;

  // The buffer has room for the largest block, so an answer of the wrong size up to 32 bytes
  // arrives whole and is refused by the length test below.
  Length = sizeof (Bytes);
  Status = SmbusExecute (SMBUS_ARP_DEFAULT_ADDRESS, ARP_GET_UDID, EfiSmbusReadBlock, TRUE, &Length, Bytes);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Length != ARP_UDID_LENGTH) {
    return EFI_DEVICE_ERROR;
  }
  Udid                     = &Entry->SmbusDeviceUdid;
  Udid->DeviceCapabilities = Bytes[0];
  Udid->VendorRevision     = Bytes[1];
  Udid->VendorId           = (UINT16)((Bytes[2] << 8) | Bytes[3]);
  Udid->DeviceId           = (UINT16)((Bytes[4] << 8) | Bytes[5]);
  Udid->Interface          = (UINT16)((Bytes[6] << 8) | Bytes[7]);
  Udid->SubsystemVendorId  = (UINT16)((Bytes[8] << 8) | Bytes[9]);
  Udid->SubsystemDeviceId  = (UINT16)((Bytes[10] << 8) | Bytes[11]);
  // The casts matter: a byte is promoted to a signed int, and 0x80 or more shifted left by 24
  // would not fit in it.
  Udid->VendorSpecificId   = ((UINT32)Bytes[12] << 24) | ((UINT32)Bytes[13] << 16) | ((UINT32)Bytes[14] << 8) | Bytes[15];
  // Byte 16 holds the address in bits 7:1. A device without an address sends 0xFF, which becomes
  // 0x7F, the value ArpAllDevices tests for.
  Entry->SmbusDeviceAddress.SmbusDeviceAddress = Bytes[16] >> 1;
  return EFI_SUCCESS;
}

// Sends the UDID and the address chosen in Entry to the ARP default address; the device with that
// UDID takes the address. Entry must hold both beforehand. The map count is left to the caller,
// which raises it only on success.
EFI_STATUS
SmbusAssignAddress (
  IN EFI_SMBUS_DEVICE_MAP  *Entry
  )
{
  UINT8  Bytes[ARP_UDID_LENGTH];
  UINTN  Length;

  UdidToBytes (&Entry->SmbusDeviceUdid, Bytes);
  Bytes[16] = (UINT8)(Entry->SmbusDeviceAddress.SmbusDeviceAddress << 1);
  Length    = sizeof (Bytes);
  return SmbusExecute (SMBUS_ARP_DEFAULT_ADDRESS, ARP_ASSIGN_ADDRESS, EfiSmbusWriteBlock, TRUE, &Length, Bytes);
}

// Resolves the devices on the bus one by one: prepare, then read a UDID, settle its address and
// assign it, until no device answers or the map is full. Both ends return EFI_SUCCESS. It uses
// SmbusExecute directly, not the PPI's Execute, so host-notify callbacks do not run in the middle
// of the sequence.
EFI_STATUS
ArpAllDevices (
  IN OUT SMBUS_CONTROLLER_PRIVATE  *Private
  )
{
  EFI_SMBUS_DEVICE_MAP  *Entry;
  UINT8                 Prepare;
  UINTN                 Length;
  UINTN                 Failures;
  UINT8                 Address;
  EFI_STATUS            Status;

  Prepare = ARP_PREPARE;
  Length  = 1;
  // Prepare to ARP is a byte send, so the command travels in the buffer and the Command argument 0
  // is not used.
  Status  = SmbusExecute (SMBUS_ARP_DEFAULT_ADDRESS, 0, EfiSmbusSendByte, TRUE, &Length, &Prepare);
  if (Status == EFI_DEVICE_ERROR) {
    return EFI_SUCCESS;                     // no ARP-capable device on the bus
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Failures = 0;
  while (Private->DeviceCount < SMBUS_MAX_ARP_DEVICES) {
    // The entry just past the counted ones is the working slot. A device that fails to take its
    // address leaves the count alone, so the next pass overwrites the slot.
    Entry = &Private->DeviceMap[Private->DeviceCount];
    if (EFI_ERROR (SmbusGetUdid (Entry))) {
      break;                                // every device has its address
    }
    Address = (UINT8)Entry->SmbusDeviceAddress.SmbusDeviceAddress;
    // Capabilities of 0x40 or more mean that bits 7:6 are not 00. Such a device keeps its address
    // if it is free and gets a new one if not. A device with fixed address type, such as
    // capabilities 0x01, keeps its own even when the address is listed as taken.
    if ((Address == ARP_ADDRESS_UNASSIGNED) ||
        ((Entry->SmbusDeviceUdid.DeviceCapabilities >= ARP_CAPS_DYNAMIC) && !SmbusIsAddressFree (Private, Address))) {
      if (EFI_ERROR (SmbusFindFreeAddress (Private, Entry))) {
        return EFI_OUT_OF_RESOURCES;
      }
    }
    Status = SmbusAssignAddress (Entry);
    if (Status == EFI_DEVICE_ERROR) {
      // The device stays unresolved and answers Get UDID again; give up on it after a few tries.
      if (++Failures >= SMBUS_ARP_ASSIGN_FAILURE_LIMIT) {
        break;
      }
      continue;
    }
    if (EFI_ERROR (Status)) {
      return Status;
    }
    // The failure count covers failures in a row; a successful assignment starts it afresh for the
    // next device.
    Failures = 0;
    Private->DeviceCount++;
  }
  return EFI_SUCCESS;
}

// Assigns an address to the one device whose UDID the caller supplies, without the prepare and Get
// UDID steps. The address is chosen here; what *SlaveAddress held on entry is not looked at, and
// it is written only on success.
EFI_STATUS
ArpOneDevice (
  IN OUT SMBUS_CONTROLLER_PRIVATE  *Private,
  IN     EFI_SMBUS_UDID            *Udid,
  OUT    EFI_SMBUS_DEVICE_ADDRESS  *SlaveAddress
  )
{
  EFI_SMBUS_DEVICE_MAP  *Entry;
  EFI_STATUS            Status;

  if (Private->DeviceCount >= SMBUS_MAX_ARP_DEVICES) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry = &Private->DeviceMap[Private->DeviceCount];
  if (EFI_ERROR (SmbusFindFreeAddress (Private, Entry))) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem (&Entry->SmbusDeviceUdid, Udid, sizeof (EFI_SMBUS_UDID));
  Status = SmbusAssignAddress (Entry);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Private->DeviceCount++;
  *SlaveAddress = Entry->SmbusDeviceAddress;
  return EFI_SUCCESS;
}

// The PPI entry for a single transaction. Callbacks are dispatched even when the transaction
// failed, and the caller still gets the transaction's own status. The private record is recovered
// from This, so This must be the Ppi member inside that record.
EFI_STATUS
EFIAPI
Execute (
  IN CONST EFI_PEI_SMBUS2_PPI        *This,
  IN     EFI_SMBUS_DEVICE_ADDRESS    SlaveAddress,
  IN     EFI_SMBUS_DEVICE_COMMAND    Command,
  IN     EFI_SMBUS_OPERATION         Operation,
  IN     BOOLEAN                     PecCheck,
  IN OUT UINTN                       *Length,
  IN OUT VOID                        *Buffer
  )
{
  EFI_STATUS  Status;

  Status = SmbusExecute ((UINT8)SlaveAddress.SmbusDeviceAddress, (UINT8)Command, Operation, PecCheck, Length, Buffer);
  DispatchSmbusHostNotify (SMBUS_PRIVATE_FROM_PPI (This));
  return Status;
}

EFI_STATUS
EFIAPI
ArpDevice (
  IN CONST EFI_PEI_SMBUS2_PPI      *This,
  IN     BOOLEAN                   ArpAll,
  IN     EFI_SMBUS_UDID            *SmbusUdid,
  IN OUT EFI_SMBUS_DEVICE_ADDRESS  *SlaveAddress
  )
{
  SMBUS_CONTROLLER_PRIVATE  *Private;
  UINT8                     CountBefore;
  EFI_STATUS                Status;

  Private = SMBUS_PRIVATE_FROM_PPI (This);
  if (!Private->ArpEnabled) {
    return EFI_UNSUPPORTED;
  }
  // The count is taken before the run so that the first mapped device can be recognised
  // afterwards. With ArpAll set, the two pointer arguments are not used and may be NULL.
  CountBefore = Private->DeviceCount;
  if (ArpAll) {
    Status = ArpAllDevices (Private);
  } else if ((SmbusUdid == NULL) || (SlaveAddress == NULL)) {
    return EFI_INVALID_PARAMETER;
  } else {
    Status = ArpOneDevice (Private, SmbusUdid, SlaveAddress);
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The map HOB is built once, from this controller's own map, when its first device is mapped.
  if ((CountBefore == 0) && (Private->DeviceCount != 0)) {
    if (BuildGuidDataHob (GetPeiServicesTablePointer (), &gSmbusArpMapHobGuid, Private->DeviceMap,
                          Private->DeviceCount * sizeof (EFI_SMBUS_DEVICE_MAP)) == NULL) {
      LOG_ERROR ("SMBus ARP map HOB not built\n");
    }
  }
  return EFI_SUCCESS;
}

// Hands out the private map itself, not a copy, so the caller must neither free nor change it, and
// entries added later appear in the same array. *Length is in bytes and is zero while no device is
// mapped.
EFI_STATUS
EFIAPI
GetArpMap (
  IN CONST EFI_PEI_SMBUS2_PPI  *This,
  IN OUT UINTN                 *Length,
  IN OUT EFI_SMBUS_DEVICE_MAP  **SmbusDeviceMap
  )
{
  SMBUS_CONTROLLER_PRIVATE  *Private;

  Private = SMBUS_PRIVATE_FROM_PPI (This);
  if (!Private->ArpEnabled) {
    return EFI_UNSUPPORTED;
  }
  *Length         = Private->DeviceCount * sizeof (EFI_SMBUS_DEVICE_MAP);
  *SmbusDeviceMap = Private->DeviceMap;
  return EFI_SUCCESS;
}

// Registers a callback for one address and data pair. There is no removal and no test for
// duplicates, so each successful call uses up one entry for good.
EFI_STATUS
EFIAPI
Notify (
  IN CONST EFI_PEI_SMBUS2_PPI          *This,
  IN EFI_SMBUS_DEVICE_ADDRESS          SlaveAddress,
  IN UINTN                             Data,
  IN EFI_PEI_SMBUS_NOTIFY2_FUNCTION    NotifyFunction
  )
{
  SMBUS_CONTROLLER_PRIVATE  *Private;
  SMBUS_NOTIFY_ENTRY        *Entry;

  Private = SMBUS_PRIVATE_FROM_PPI (This);
  if (!Private->ArpEnabled) {
    return EFI_UNSUPPORTED;
  }
  if (NotifyFunction == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Private->NotifyCount >= SMBUS_MAX_NOTIFY) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry           = &Private->Notify[Private->NotifyCount++];
  // The address is cut to 7 bits to match what DispatchSmbusHostNotify takes from the controller.
  // Data is compared whole with a 16-bit value, so a value above 0xFFFF would not match.
  Entry->Address  = SlaveAddress.SmbusDeviceAddress & 0x7F;
  Entry->Data     = Data;
  Entry->Function = NotifyFunction;
  DispatchSmbusHostNotify (Private);
  return EFI_SUCCESS;
}

// Builds the private record from the policy without touching the hardware. The descriptor points
// to the Ppi inside the same record, so the record must stay in place for as long as the PPI is
// installed.
VOID
InitSmbusPrivateData (
  IN OUT SMBUS_CONTROLLER_PRIVATE  *Private,
  IN     CONST VOID                *SmbusConfig
  )
{
  UINTN  Count;
  UINTN  Index;

  // The pool memory may hold anything, and the device and notify counts have to start at zero.
  SetMem (Private, sizeof (*Private), 0);
  Private->Signature = SMBUS_PRIVATE_SIGNATURE;
  Private->IoBase    = ConfigBlockRead16 (SmbusConfig, SMBUS_CFG_IO_BASE);
  // The policy's count may exceed the list it describes; only the list is copied.
  Count = MIN ((UINTN)ConfigBlockRead8 (SmbusConfig, SMBUS_CFG_RESERVED_COUNT), (UINTN)SMBUS_MAX_RESERVED);
  for (Index = 0; Index < Count; Index++) {
    Private->ReservedAddress[Index] = ConfigBlockRead8 (SmbusConfig, SMBUS_CFG_RESERVED + Index);
  }
  Private->ReservedCount    = (UINT8)Count;
  Private->ArpEnabled       = (UINT8)((ConfigBlockRead32 (SmbusConfig, SMBUS_CFG_FLAGS) & SMBUS_CFG_FLAG_ARP) ? 1 : 0);
  Private->Descriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Private->Descriptor.Guid  = &gEfiPeiSmbus2PpiGuid;
  Private->Descriptor.Ppi   = &Private->Ppi;
  Private->Ppi.Execute      = Execute;
  Private->Ppi.ArpDevice    = ArpDevice;
  Private->Ppi.GetArpMap    = GetArpMap;
  Private->Ppi.Notify       = Notify;
}

// Creates the private record, sets up the controller and publishes the PPI. The hardware is ready
// before InstallPpi, because a consumer waiting for the PPI may use it at once. A missing policy
// block or failed allocation returns before a register is written.
EFI_STATUS
InstallSmbusPpi (
  IN CONFIG_BLOCK_TABLE  *Policy
  )
{
  CONST EFI_PEI_SERVICES    **PeiServices;
  SMBUS_CONTROLLER_PRIVATE  *Private;
  VOID                      *Config;
  UINT32                    Flags;
  UINT32                    Base;
  UINT8                     HostConfig;
  EFI_STATUS                Status;

  Config = FindStepConfigBlock (Policy, &gSmbusPreMemConfigGuid, "SMBUS_PRE_MEM_CONFIG");
  if (Config == NULL) {
    return EFI_NOT_FOUND;
  }
  PeiServices = GetPeiServicesTablePointer ();
  if (EFI_ERROR ((*PeiServices)->AllocatePool (PeiServices, sizeof (SMBUS_CONTROLLER_PRIVATE), (VOID **)&Private))) {
    return EFI_OUT_OF_RESOURCES;
  }
  InitSmbusPrivateData (Private, Config);
  Flags = ConfigBlockRead32 (Config, SMBUS_CFG_FLAGS);

  PciWrite32 (SMBUS_PCI (SMBUS_REG_TIMING), SMBUS_TIMING_VALUE);
  // Bits 15:5 take the policy's base; whatever base was there before is replaced, not merged.
  Base = PciRead32 (SMBUS_PCI (SMBUS_REG_BASE));
  // The bits outside 15:5 are kept as read. With 0x00000001 in the register and a policy base of
  // 0xEFA0 the result is 0xEFA1. I/O decoding is switched on after this, so the window opens at
  // its final address.
  PciWrite32 (SMBUS_PCI (SMBUS_REG_BASE), (Base & ~(UINT32)SMBUS_BASE_MASK) | (Private->IoBase & SMBUS_BASE_MASK));
  PciWrite16 (SMBUS_PCI (SMBUS_REG_COMMAND), (UINT16)(PciRead16 (SMBUS_PCI (SMBUS_REG_COMMAND)) | PCI_COMMAND_IO));
  if ((Flags & SMBUS_CFG_FLAG_SPD_WD) != 0) {
    // SPD write protection is set before the host is enabled, and the later updates of this
    // register read it back first, so they carry the bit along.
    PciWrite8 (SMBUS_PCI (SMBUS_REG_HOSTC), (UINT8)(PciRead8 (SMBUS_PCI (SMBUS_REG_HOSTC)) | HOSTC_SPD_WRITE_DISABLE));
  }
  PciWrite8 (SMBUS_PCI (SMBUS_REG_HOSTC), (UINT8)(PciRead8 (SMBUS_PCI (SMBUS_REG_HOSTC)) | HOSTC_SSRESET));
  HostConfig = PciRead8 (SMBUS_PCI (SMBUS_REG_HOSTC));
  PciWrite8 (SMBUS_PCI (SMBUS_REG_HOSTC), (UINT8)((HostConfig & ~(HOSTC_I2C_ENABLE | BIT1 | HOSTC_HOST_ENABLE)) | HOSTC_HOST_ENABLE));
  // This needs both the I/O decoding and the host enable from above. It clears leftover status and
  // releases the in-use bit, so that the first SmbusCheckBusy does not find the host taken.
  IoWrite8 (SmbusIoBase () + R_HST_STS, HST_STS_ALL);

  Status = (*PeiServices)->InstallPpi (PeiServices, &Private->Descriptor);
  // A failed installation is logged and the function still returns EFI_SUCCESS, so that status
  // tells the caller that the controller is set up, not that the PPI can be located.
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("EFI_PEI_SMBUS2_PPI not installed: %r\n", Status);
  }
  return EFI_SUCCESS;
}
