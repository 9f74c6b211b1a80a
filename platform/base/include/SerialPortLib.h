/** @file  Polled output to the COM1 UART (I/O port 0x3F8) through the access layer. The UART
           is left as the platform programmed it. On the host the bytes go to the machine
           model's port 0x3F8, and nothing is written while no machine is registered. **/
#pragma once
#include <UefiBaseType.h>

#define SERIAL_COM1_BASE           0x3F8
#define SERIAL_REGISTER_THR        0      // transmit holding register
#define SERIAL_REGISTER_LSR        5      // line status register
#define SERIAL_LSR_THRE            BIT5   // transmit holding register empty
// Line-status reads allowed per byte before the port is taken as stuck.
#define SERIAL_TRANSMIT_POLL_LIMIT 10000

// Writes Size bytes, each after THRE is seen. Returns the bytes written: fewer than Size when
// THRE never came within SERIAL_TRANSMIT_POLL_LIMIT reads (the rest is dropped).
UINTN  SerialPortWrite (IN CONST UINT8 *Buffer, IN UINTN Size);
