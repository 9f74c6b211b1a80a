/** @file  The simulated board's PCH as the unit tests of SiliconInitPei's PCH library use it: a
           SimBoard with the LPC identity a test asks for, a log of every CPU access to the
           sideband window (forwarded to the PCH model's port registers), and short names for the
           registers the tests set and check. Each test builds a fresh board. **/
#pragma once
#include <Board.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace PchTest {

inline constexpr uint64_t kSidebandBase = 0xFD000000ull;

// PCI device ids of one PCH of each kind.
inline constexpr uint16_t kLpDeviceId    = 0x9D48;   // LP, generation 1
inline constexpr uint16_t kHGen1DeviceId = 0xA145;   // H, generation 1
inline constexpr uint16_t kHGen2DeviceId = 0xA2C5;   // H, generation 2

// The sideband window: the PCH model's port registers, every CPU access logged.
class SidebandWindow {
 public:
  struct Access { bool Write; uint8_t Pid; uint16_t Offset; uint32_t Width; uint32_t Value; };

  explicit SidebandWindow (QzHost::PchModel &Pch) : mPch (Pch) {}
  uint32_t Get (uint8_t Pid, uint16_t Offset, uint32_t Width = 4) const;
  void     Set (uint8_t Pid, uint16_t Offset, uint32_t Value, uint32_t Width = 4);
  std::vector<Access> Writes () const;                     // writes only, in order
  std::vector<Access> WritesTo (uint8_t Pid) const;        // writes to one port, in order
  const std::vector<Access> &Log () const { return mLog; }
  void     ClearLog () { mLog.clear (); }

  uint64_t Read (uint64_t Offset, uint32_t Width);
  void     Write (uint64_t Offset, uint32_t Width, uint64_t Value);

 private:
  QzHost::PchModel     &mPch;
  std::vector<Access>  mLog;
};

class PchTestBoard {
 public:
  explicit PchTestBoard (uint16_t LpcDeviceId = kLpDeviceId, uint8_t Revision = 0x10);

  std::unique_ptr<QzHost::SimBoard>  Sim;
  QzHost::Machine      &M;
  QzHost::PchModel     &Pch;
  QzHost::PciFunction  *Lpc;
  QzHost::PciFunction  *P2sb;
  QzHost::PciFunction  *Pmc;
  SidebandWindow       Sideband;

  void     SetAcpiBase (uint16_t Base);                    // PMC 0x40 (0: not programmed)
  void     RemovePmc () { Pmc->Hidden = true; }            // the PMC stops answering
  uint16_t Pm1Status () { return (uint16_t)Pch.Acpi ().Get (0x00, 2); }
  uint32_t Pm1Control () { return (uint32_t)Pch.Acpi ().Get (0x04, 4); }
  void     SetPm1Status (uint16_t Value) { Pch.Acpi ().Set (0x00, 2, Value); }
  void     SetPm1Control (uint32_t Value) { Pch.Acpi ().Set (0x04, 4, Value); }

  // A 32-bit PCR that a test uses for itself (reset value 0), taking the widths of Widths (0: 32-bit).
  void     DefinePcr (uint8_t Pid, uint16_t Offset, uint32_t Widths = 0)
  {
    Pch.Pcr (Pid).Define (Offset, 4, 0, 0, 0, QzHost::Well::Core, Widths);
  }
  // FIA lane-owner nibble of Lane (lanes 0-31).
  void     SetLaneOwner (uint8_t Lane, uint8_t Owner);
  // The P2SB's hide bit as firmware before us left it.
  void     HideP2sb (bool Hidden) { P2sb->Config.Write (0xE1, 1, Hidden ? 1 : 0); }
  // SBI answers: a forced response status for every message (-1: the model decides).
  void     SetSbiResponse (int Status) { Pch.SetSbiResponse (Status); }
  const std::vector<QzHost::PchModel::SbiMessage> &SbiMessages () const { return Pch.SbiLog (); }
};

}  // namespace PchTest
