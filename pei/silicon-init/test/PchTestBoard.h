/** @file  A small PCH for the unit tests of SiliconInitPei's PCH library, on the host machine core:
           the LPC, P2SB, PMC, SMBus and SPI functions, a sideband window that logs every access,
           the P2SB's hide bit and SBI interface with a scripted target, and the ACPI I/O block
           (PM1 registers and the watchdog control register). Each test builds a fresh board. **/
#pragma once
#include <HostMachine.h>

#include <cstdint>
#include <map>
#include <vector>

namespace PchTest {

inline constexpr uint64_t kSidebandBase = 0xFD000000ull;
inline constexpr uint16_t kAcpiBase     = 0x1800;

// PCI device ids of one PCH of each kind.
inline constexpr uint16_t kLpDeviceId   = 0x9D48;   // LP, generation 1
inline constexpr uint16_t kHGen1DeviceId = 0xA145;  // H, generation 1
inline constexpr uint16_t kHGen2DeviceId = 0xA2C5;  // H, generation 2

// The sideband window: sparse little-endian bytes per port, every CPU access logged.
class SidebandWindow {
 public:
  struct Access { bool Write; uint8_t Pid; uint16_t Offset; uint32_t Width; uint32_t Value; };

  uint32_t Get (uint8_t Pid, uint16_t Offset, uint32_t Width = 4) const;
  void     Set (uint8_t Pid, uint16_t Offset, uint32_t Value, uint32_t Width = 4);
  std::vector<Access> Writes () const;                     // writes only, in order
  std::vector<Access> WritesTo (uint8_t Pid) const;        // writes to one port, in order
  const std::vector<Access> &Log () const { return mLog; }
  void     ClearLog () { mLog.clear (); }

  uint64_t Read (uint64_t Offset, uint32_t Width);
  void     Write (uint64_t Offset, uint32_t Width, uint64_t Value);

 private:
  std::map<uint32_t, uint8_t>  mBytes;    // by Pid << 16 | Offset
  std::vector<Access>          mLog;
};

// One message the SBI interface carried.
struct SbiMessage {
  uint8_t   Pid;
  uint32_t  Offset;      // extended address << 16 | address
  uint8_t   Opcode;
  bool      Posted;
  uint16_t  RoutingId;   // SBIRID as written (0xF000 | Fid)
  uint32_t  Data;        // SBIDATA when the message started
};

class PchTestBoard {
 public:
  explicit PchTestBoard (uint16_t LpcDeviceId = kLpDeviceId, uint8_t Revision = 0x10);

  QzHost::Machine      &M;
  QzHost::PciFunction  *Lpc;
  QzHost::PciFunction  *P2sb;
  QzHost::PciFunction  *Pmc;
  QzHost::PciFunction  *Smbus;
  QzHost::PciFunction  *Spi;
  SidebandWindow       Sideband;

  // SBI target: the response status every message gets (0 = success) and what reads return.
  uint8_t                  SbiResponse = 0;
  std::map<uint32_t, uint32_t> SbiReadData;     // by Pid << 24 | low 16 bits of the offset
  std::vector<SbiMessage>  SbiMessages;
  bool                     SbiUsedWhileHidden = false;

  // ACPI I/O block at kAcpiBase (PMC 0x40 points at it unless the test changes that).
  QzHost::RegisterFile     Acpi;
  void     SetAcpiBase (uint16_t Base);             // PMC 0x40 (0 means: not programmed)
  uint16_t Pm1Status () { return (uint16_t)Acpi.Get (0x00, 2); }
  uint32_t Pm1Control () { return (uint32_t)Acpi.Get (0x04, 4); }
  uint32_t Watchdog () { return (uint32_t)Acpi.Get (0x54, 4); }
  void     SetPm1Status (uint16_t Value) { Acpi.Set (0x00, 2, Value); }
  void     SetPm1Control (uint32_t Value) { Acpi.Set (0x04, 4, Value); }
  void     SetWatchdog (uint32_t Value) { Acpi.Set (0x54, 4, Value); }

  // FIA lane-owner nibble of Lane (lanes 0-31).
  void     SetLaneOwner (uint8_t Lane, uint8_t Owner);
  // Sets the P2SB's hide bit as firmware before us left it.
  void     HideP2sb (bool Hidden) { P2sb->Hidden = Hidden; }

 private:
  void     AddSbi ();
  void     MapAcpiBlock ();
};

}  // namespace PchTest
