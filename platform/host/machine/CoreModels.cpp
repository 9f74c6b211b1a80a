/** @file  The models every board has: 0xCF8-0xCFF (configuration address and data, and the
           reset control register 0xCF9), the CMOS ports 0x70-0x73, the POST-code ports
           0x80/0x81 and the ACPI PM timer. **/
#include "HostMachine.h"

#include <cstdio>

namespace QzHost {

void
Machine::MapCoreModels ()
{
  MapPorts (0xCF8, 8, "PCI configuration / reset control",
            [this] (uint16_t Port, uint32_t Width) { return PciConfigAddressRead (Port, Width); },
            [this] (uint16_t Port, uint32_t Width, uint64_t Value) { PciConfigAddressWrite (Port, Width, Value); });
  SetEcamBase (mEcamBase);

  auto  CmosRead = [this] (uint16_t Port, uint32_t Width) -> uint64_t {
    if (Width != 1) {
      throw UnmodelledAccess ("CMOS port " + std::to_string (Port) + " takes byte accesses only");
    }
    return mCmos.PortRead (Port);
  };
  auto  CmosWrite = [this] (uint16_t Port, uint32_t Width, uint64_t Value) {
    if (Width != 1) {
      throw UnmodelledAccess ("CMOS port " + std::to_string (Port) + " takes byte accesses only");
    }
    mCmos.PortWrite (Port, (uint8_t)Value);
  };
  MapPorts (0x70, 2, "CMOS bank 1 / RTC", CmosRead, CmosWrite);
  MapPorts (0x72, 2, "CMOS bank 2", CmosRead, CmosWrite);

  MapPorts (0x80, 2, "POST code",
            [this] (uint16_t Port, uint32_t Width) -> uint64_t {
              return (Port == 0x80) ? mPostLatch & ((Width == 1) ? 0xFF : 0xFFFF) : mPostLatch >> 8;
            },
            [this] (uint16_t Port, uint32_t Width, uint64_t Value) { PostCodeWrite (Port, Width, Value); });

  MapPmTimer (mPmTimerPort);

  MapPorts (0x3F8, 8, "COM1",
            [this] (uint16_t Port, uint32_t Width) { return SerialRead (Port, Width); },
            [this] (uint16_t Port, uint32_t Width, uint64_t Value) { SerialWrite (Port, Width, Value); });
}

uint64_t
Machine::SerialRead (uint16_t Port, uint32_t Width)
{
  uint32_t  Register = Port - 0x3F8;
  bool      Dlab     = (mUart[3] & 0x80) != 0;
  switch (Register) {
    case 0:  return Dlab ? (mUartDivisor & 0xFF) : 0;          // nothing is ever received
    case 1:  return Dlab ? (mUartDivisor >> 8) : mUart[1];
    case 2:  return 0x01;                                      // no interrupt pending
    case 5:  return 0x60;                                      // transmitter empty, holding register empty
    case 6:  return 0xB0;                                      // CTS, DSR, DCD
    default: return mUart[Register];
  }
}

void
Machine::SerialWrite (uint16_t Port, uint32_t Width, uint64_t Value)
{
  uint32_t  Register = Port - 0x3F8;
  bool      Dlab     = (mUart[3] & 0x80) != 0;
  if ((Register == 0) && !Dlab) {
    char  Character = (char)Value;
    mSerialOutput.push_back (Character);
    if (mSerialEcho) {
      fputc (Character, stderr);
    }
    return;
  }
  if ((Register == 0) || ((Register == 1) && Dlab)) {
    mUartDivisor = (Register == 0) ? (uint16_t)((mUartDivisor & 0xFF00) | (Value & 0xFF))
                                   : (uint16_t)((mUartDivisor & 0x00FF) | ((Value & 0xFF) << 8));
    return;
  }
  if ((Register != 5) && (Register != 6)) {                    // status registers are read-only
    mUart[Register] = (uint8_t)Value;
  }
}

// A code is complete when its low byte reaches port 0x80: the high byte goes to 0x81 first, or
// both go as one 16-bit write to 0x80.
void
Machine::PostCodeWrite (uint16_t Port, uint32_t Width, uint64_t Value)
{
  if (Port == 0x81) {
    mPostLatch = (uint16_t)((mPostLatch & 0x00FF) | ((Value & 0xFF) << 8));
    return;
  }
  if (Width == 1) {
    mPostLatch = (uint16_t)((mPostLatch & 0xFF00) | (Value & 0xFF));
  } else {
    mPostLatch = (uint16_t)Value;
  }
  mPostCodes.push_back ({ mPostLatch, mNowNs });
}

void
Machine::ResetControlWrite (uint8_t Value)
{
  // Bits 3 (full reset) and 1 (system reset) are kept; bit 2 starts the reset and reads as 0.
  mResetControl = Value & 0x0A;
  if ((Value & 0x04) == 0) {
    return;
  }
  bool  Global;
  if (mGlobalResetQuery) {
    Global = mGlobalResetQuery ();
  } else {
    PciFunction  *Pmc = FindPciFunction (0, 31, 2);
    Global = (Pmc != nullptr) && ((Pmc->Config.Get (0xAC, 4) & 0x00100000u) != 0);
  }
  char  Cause[32];
  snprintf (Cause, sizeof (Cause), "0xCF9 <- 0x%02X", Value);
  throw ResetEscape (Global ? ResetKind::Global : ((Value & 0x08) ? ResetKind::Cold : ResetKind::Warm), Cause);
}

uint32_t
Machine::PmTimer () const
{
  uint64_t  Ns    = mNowNs - mPmTimerBaseNs;
  uint64_t  Ticks = (Ns / 1000000000ull) * 3579545ull + ((Ns % 1000000000ull) * 3579545ull) / 1000000000ull;
  return (uint32_t)(Ticks & 0xFFFFFF);
}

void
Machine::MapPmTimer (uint16_t Port)
{
  UnmapPorts (mPmTimerPort);
  mPmTimerPort = Port;
  MapPorts (Port, 4, "ACPI PM timer",
            [this] (uint16_t At, uint32_t Width) -> uint64_t { return (uint64_t)PmTimer () >> (8 * (At - mPmTimerPort)); },
            [] (uint16_t, uint32_t, uint64_t) {});   // read-only: writes have no effect
}

}  // namespace QzHost
