/** @file  The small PCH of the SiliconInitPei unit tests (see PchTestBoard.h). **/
#include "PchTestBoard.h"

namespace PchTest {

uint32_t
SidebandWindow::Get (uint8_t Pid, uint16_t Offset, uint32_t Width) const
{
  uint32_t  Value = 0;
  for (uint32_t Byte = 0; Byte < Width; Byte++) {
    auto  It = mBytes.find (((uint32_t)Pid << 16) | (uint16_t)(Offset + Byte));
    Value |= (uint32_t)((It == mBytes.end ()) ? 0 : It->second) << (8 * Byte);
  }
  return Value;
}

void
SidebandWindow::Set (uint8_t Pid, uint16_t Offset, uint32_t Value, uint32_t Width)
{
  for (uint32_t Byte = 0; Byte < Width; Byte++) {
    mBytes[((uint32_t)Pid << 16) | (uint16_t)(Offset + Byte)] = (uint8_t)(Value >> (8 * Byte));
  }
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
  uint8_t   Pid   = (uint8_t)(Offset >> 16);
  uint16_t  Reg   = (uint16_t)Offset;
  uint32_t  Value = Get (Pid, Reg, Width);
  mLog.push_back ({ false, Pid, Reg, Width, Value });
  return Value;
}

void
SidebandWindow::Write (uint64_t Offset, uint32_t Width, uint64_t Value)
{
  uint8_t   Pid = (uint8_t)(Offset >> 16);
  uint16_t  Reg = (uint16_t)Offset;
  Set (Pid, Reg, (uint32_t)Value, Width);
  mLog.push_back ({ true, Pid, Reg, Width, (uint32_t)Value });
}

PchTestBoard::PchTestBoard (uint16_t LpcDeviceId, uint8_t Revision)
  : M (QzHost::HostMachine ()), Acpi ("ACPI I/O", 0x100)
{
  gQzHostAccess = QzHost::Machine::AccessTable ();
  M.Clear ();
  M.SetAccessLimit (2000000);
  // The machine core's ECAM window spans 256 buses (up to 0xFFFFFFFF) and would cover the
  // sideband window; this board has 64 buses, 0xF0000000-0xF3FFFFFF, like the real platform.
  M.UnmapMmio (M.EcamBase ());
  M.MapMmio (0xF0000000ull, 0x4000000ull, "PCI Express configuration (64 buses)",
             [this] (uint64_t Offset, uint32_t Width) { return M.PciRead (Offset, Width); },
             [this] (uint64_t Offset, uint32_t Width, uint64_t Value) { M.PciWrite (Offset, Width, Value); });
  Lpc   = &M.AddPciFunction (0, 31, 0, 0x8086, LpcDeviceId, 0x060100, Revision, 0x80, "LPC");
  P2sb  = &M.AddPciFunction (0, 31, 1, 0x8086, 0xA120, 0x058000, 0, 0, "P2SB");
  Pmc   = &M.AddPciFunction (0, 31, 2, 0x8086, 0xA121, 0x058000, 0, 0, "PMC");
  Smbus = &M.AddPciFunction (0, 31, 4, 0x8086, 0xA123, 0x0C0500, 0, 0, "SMBus");
  Spi   = &M.AddPciFunction (0, 31, 5, 0x8086, 0xA124, 0x0C8000, 0, 0, "SPI");

  M.MapMmio (kSidebandBase, 0x1000000, "PCH sideband window",
             [this] (uint64_t Offset, uint32_t Width) { return Sideband.Read (Offset, Width); },
             [this] (uint64_t Offset, uint32_t Width, uint64_t Value) { Sideband.Write (Offset, Width, Value); });
  AddSbi ();
  MapAcpiBlock ();
  SetAcpiBase (kAcpiBase);
}

void
PchTestBoard::SetAcpiBase (uint16_t Base)
{
  Pmc->Config.Set (0x40, 4, Base | 1u);
}

void
PchTestBoard::SetLaneOwner (uint8_t Lane, uint8_t Owner)
{
  uint16_t  Reg   = (uint16_t)(0x250 + 4 * (Lane / 8));
  uint32_t  Shift = 4 * (Lane % 8);
  uint32_t  Value = Sideband.Get (0xCF, Reg);
  Sideband.Set (0xCF, Reg, (Value & ~(0xFu << Shift)) | ((uint32_t)Owner << Shift));
}

// The P2SB's hide bit (0xE1 bit 0) and its SBI registers: a message starts when software sets
// bit 0 of SBISTAT and is answered at once with SbiResponse.
void
PchTestBoard::AddSbi ()
{
  QzHost::RegisterFile  &C = P2sb->Config;
  C.OnWrite (0xE1, 1, [this] (QzHost::RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
    P2sb->Hidden = (Written & 1) != 0;
  });
  C.OnWrite (0xD8, 2, [this] (QzHost::RegisterFile &File, uint32_t, uint64_t, uint64_t Written) {
    if ((Written & 1) == 0) {
      return;
    }
    SbiMessage  Message;
    uint32_t    Address = (uint32_t)File.Get (0xD0, 4);
    Message.Pid       = (uint8_t)(Address >> 24);
    Message.Offset    = ((uint32_t)File.Get (0xDC, 4) << 16) | (Address & 0xFFFF);
    Message.Opcode    = (uint8_t)(Written >> 8);
    Message.Posted    = (Written & 0x80) != 0;
    Message.RoutingId = (uint16_t)File.Get (0xDA, 2);
    Message.Data      = (uint32_t)File.Get (0xD4, 4);
    SbiUsedWhileHidden |= P2sb->Hidden;
    SbiMessages.push_back (Message);
    bool  IsRead = (Message.Opcode == 0) || (Message.Opcode == 4) || (Message.Opcode == 6);
    if (IsRead && (SbiResponse == 0)) {
      auto  It = SbiReadData.find (((uint32_t)Message.Pid << 24) | (Message.Offset & 0xFFFF));
      File.Set (0xD4, 4, (It == SbiReadData.end ()) ? 0 : It->second);
    }
    File.Set (0xD8, 2, (Written & ~0x7ull) | ((uint64_t)(SbiResponse & 3) << 1));
  });
}

// PM1_STS (+0, write 1 to clear), PM1_CNT (+4; SLP_EN enters the sleep state), GPE0 and the
// watchdog control register (+0x54: bits 24-25 write 1 to clear, bit 31 reads 0 and restarts a
// running watchdog, which expires after its time-out and resets the platform). The PM timer of
// the machine core keeps 0x1808-0x180B.
void
PchTestBoard::MapAcpiBlock ()
{
  Acpi.Define (0x00, 2, 0, 0, 0xFFFF);
  Acpi.Define (0x04, 4, 0);
  Acpi.OnWrite (0x04, 4, [] (QzHost::RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
    if ((Written & (1u << 13)) == 0) {
      return;
    }
    uint32_t  Type = (Written >> 10) & 7;
    throw QzHost::ResetEscape ((Type == 5) ? QzHost::ResetKind::S3 : QzHost::ResetKind::PowerOff, "PM1_CNT SLP_EN");
  });
  Acpi.Define (0x54, 4, 0, 0, 0x03000000);
  Acpi.OnWrite (0x54, 4, [this] (QzHost::RegisterFile &File, uint32_t, uint64_t, uint64_t Written) {
    File.Set (0x54, 4, Written & ~0x80000000ull);
    if (((Written & 0x80000000ull) == 0) || ((Written & (1u << 14)) == 0)) {
      return;
    }
    uint64_t  Seconds = (Written & 0x3FF) + 1;
    M.Schedule (M.NowNs () + Seconds * 1000000000ull, [this] {
      Acpi.Set (0x54, 4, Acpi.Get (0x54, 4) | 0x01000000);
      throw QzHost::ResetEscape (QzHost::ResetKind::Cold, "watchdog expired");
    });
  });
  M.MapPorts (kAcpiBase, 8, "ACPI PM1",
              [this] (uint16_t Port, uint32_t Width) { return Acpi.Read (Port - kAcpiBase, Width); },
              [this] (uint16_t Port, uint32_t Width, uint64_t Value) { Acpi.Write (Port - kAcpiBase, Width, Value); });
  M.MapPorts (kAcpiBase + 0x0C, 0xF4, "ACPI I/O",
              [this] (uint16_t Port, uint32_t Width) { return Acpi.Read (Port - kAcpiBase, Width); },
              [this] (uint16_t Port, uint32_t Width, uint64_t Value) { Acpi.Write (Port - kAcpiBase, Width, Value); });
}

}  // namespace PchTest
