/** @file  The simulated board's PCH for the SiliconInitPei unit tests (see PchTestBoard.h). **/
#include "PchTestBoard.h"

namespace PchTest {

// Get and Set go straight to the port model and leave mLog alone, so a test can prepare or check a
// register without adding to the CPU accesses it counts later.
uint32_t
SidebandWindow::Get (uint8_t Pid, uint16_t Offset, uint32_t Width) const
{
  return (uint32_t)mPch.Pcr (Pid).Get (Offset, Width);
}

void
SidebandWindow::Set (uint8_t Pid, uint16_t Offset, uint32_t Value, uint32_t Width)
{
  mPch.Pcr (Pid).Set (Offset, Width, Value);
}

std::vector<SidebandWindow::Access>
SidebandWindow::Writes () const
{
  std::vector<Access>  Result;
  for (const Access &A : mLog) {
    if (A.Write) {
      Result.push_back (A);
    }
  }
  return Result;
}

std::vector<SidebandWindow::Access>
SidebandWindow::WritesTo (uint8_t Pid) const
{
  std::vector<Access>  Result;
  for (const Access &A : mLog) {
    if (A.Write && (A.Pid == Pid)) {
      Result.push_back (A);
    }
  }
  return Result;
}

uint64_t
SidebandWindow::Read (uint64_t Offset, uint32_t Width)
{
  // Each port has 64 KB of the window: bits 23:16 pick the port, bits 15:0 the register. Offset
  // 0xCF0254 is register 0x0254 of port 0xCF.
  uint8_t   Pid   = (uint8_t)(Offset >> 16);
  uint16_t  Reg   = (uint16_t)Offset;
  uint32_t  Value = (uint32_t)mPch.Pcr (Pid).Read (Reg, Width);
  mLog.push_back ({ false, Pid, Reg, Width, Value });
  return Value;
}

void
SidebandWindow::Write (uint64_t Offset, uint32_t Width, uint64_t Value)
{
  uint8_t   Pid = (uint8_t)(Offset >> 16);
  uint16_t  Reg = (uint16_t)Offset;
  mPch.Pcr (Pid).Write (Reg, Width, Value);
  mLog.push_back ({ true, Pid, Reg, Width, (uint32_t)Value });
}

namespace {

QzHost::BoardDescription
Describe (uint16_t LpcDeviceId, uint8_t Revision)
{
  QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
  Board.Pch.LpcDeviceId = LpcDeviceId;
  Board.Pch.LpcRevision = Revision;
  return Board;
}

}  // namespace

PchTestBoard::PchTestBoard (uint16_t LpcDeviceId, uint8_t Revision)
  : PchTestBoard (Describe (LpcDeviceId, Revision))
{
}

// Sim is declared first in the class, so it is built before Pch and the pointers into Pch are
// taken from it; the member order must stay that way.
PchTestBoard::PchTestBoard (const QzHost::BoardDescription &Board)
  : Sim (std::make_unique<QzHost::SimBoard> (Board)),
    M (QzHost::HostMachine ()),
    Pch (Sim->Pch ()),
    Lpc (&Pch.Lpc),
    P2sb (&Pch.P2sb),
    Pmc (&Pch.Pmc),
    Sideband (Pch)
{
  gQzHostAccess = QzHost::Machine::AccessTable ();
  M.SetAccessLimit (2000000);
  // The same port registers, reached through a window that logs each access.
  M.UnmapMmio (kSidebandBase);
  // Both callbacks hold this, so the board must stay at one address while the window is mapped.
  M.MapMmio (kSidebandBase, 0x1000000, "PCH sideband window (logged)",
             [this] (uint64_t Offset, uint32_t Width) { return Sideband.Read (Offset, Width); },
             [this] (uint64_t Offset, uint32_t Width, uint64_t Value) { Sideband.Write (Offset, Width, Value); });
}

void
PchTestBoard::SetAcpiBase (uint16_t Base)
{
  Pmc->Config.Write (0x40, 4, Base | 1u);
}

void
PchTestBoard::SetLaneOwner (uint8_t Lane, uint8_t Owner)
{
  // Eight lanes share a register, four bits each. Lane 10 gives Reg 0x254 and Shift 8, so bits
  // 11:8 change and the other seven lanes keep their owners. An Owner above 0xF would spill into
  // the next lane.
  uint16_t  Reg   = (uint16_t)(0x250 + 4 * (Lane / 8));
  uint32_t  Shift = 4 * (Lane % 8);
  uint32_t  Value = Sideband.Get (0xCF, Reg);
  Sideband.Set (0xCF, Reg, (Value & ~(0xFu << Shift)) | ((uint32_t)Owner << Shift));
}

}  // namespace PchTest
