/** @file  Polled COM1 output through the access layer. **/
#include "SerialPortLib.h"
#include "HwAccess.h"

// Waits for the transmit holding register to empty; FALSE when it never did.
STATIC
BOOLEAN
WaitTransmitReady (
  VOID
  )
{
  UINTN  Poll;

  for (Poll = 0; Poll < SERIAL_TRANSMIT_POLL_LIMIT; Poll++) {
    if ((IoRead8 (SERIAL_COM1_BASE + SERIAL_REGISTER_LSR) & SERIAL_LSR_THRE) != 0) {
      return TRUE;
    }
  }
  return FALSE;
}

UINTN
SerialPortWrite (
  IN CONST UINT8  *Buffer,
  IN UINTN        Size
  )
{
  UINTN  Index;

#if defined (QZ_HOST_BUILD)
  // Host code that runs without a machine (pure library tests) has no port to write to.
  if (gQzHostAccess == NULL) {
    return 0;
  }
#endif
  if (Buffer == NULL) {
    return 0;
  }
  for (Index = 0; Index < Size; Index++) {
    if (!WaitTransmitReady ()) {
      // A stuck UART would stall every later byte by the whole wait; give up on this text.
      break;
    }
    IoWrite8 (SERIAL_COM1_BASE + SERIAL_REGISTER_THR, Buffer[Index]);
  }
  return Index;
}
