/** @file  The display scan on cards behind PCH root ports and PEG ports that route by bus: which
           display is found and what the PEG bridges are told, the MMIO the cards ask for (a
           Thunderbolt hierarchy excluded), bus numbers and windows cleared afterwards, and the
           option ROM read through temporary windows only. **/
#include "PchTestBoard.h"

#include <PciCard.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "SystemAgentLib.h"

namespace {

using PchTest::PchTestBoard;
using QzHost::PciCardDescription;
using QzHost::PciCardModel;

// Both ends are inclusive, so this window is 16 MB; the ROM test ends it at kRomBase + 0x7FF
// instead, which leaves 2 KB.
constexpr uint32_t  kRomBase = 0xC0000000u, kRomLimit = 0xC0FFFFFFu;

// One expansion-ROM image of 512 bytes: code type, machine type, last-image flag.
std::vector<uint8_t> RomImage (uint8_t CodeType, uint16_t Machine, bool Last)
{
  std::vector<uint8_t>  Image (512, 0);
  Image[0] = 0x55, Image[1] = 0xAA;
  Image[0x0A] = (uint8_t)Machine, Image[0x0B] = (uint8_t)(Machine >> 8);
  Image[0x18] = 0x1C;
  std::memcpy (&Image[0x1C], "PCIR", 4);
  // The image's length in units of 512 bytes. It has to agree with the vector's size, because a
  // reader adds it to reach the next image.
  Image[0x1C + 16] = 1;
  Image[0x1C + 20] = CodeType;
  Image[0x1C + 21] = Last ? 0x80 : 0;
  return Image;
}

std::vector<uint8_t> Rom (std::initializer_list<std::vector<uint8_t>> Images)
{
  std::vector<uint8_t>  All;
  for (const auto &Image : Images) {
    All.insert (All.end (), Image.begin (), Image.end ());
  }
  All.resize (4096, 0xFF);      // a 4 KB ROM (a 2 KB one probes as 0xFFFFF800: not usable)
  return All;
}

// Bars holds sizes in bytes, not addresses: 16u << 20 asks for 16 MB. IDs and class code stay at
// the description's defaults, and an empty OptionRom is the default.
PciCardDescription Vga (std::string Name, std::vector<uint32_t> Bars, std::vector<uint8_t> OptionRom = {})
{
  PciCardDescription  Card;
  Card.Name       = std::move (Name);
  Card.MemoryBars = std::move (Bars);
  Card.OptionRom  = std::move (OptionRom);
  return Card;
}

// Class 0x060400 marks a PCI-to-PCI bridge. Children are held by value and may be bridges
// themselves, which is how the tests nest a switch behind a riser.
PciCardDescription Bridge (std::string Name, std::vector<PciCardDescription> Children, uint16_t Vendor = 0x10B5,
                           uint16_t Device = 0x8747)
{
  PciCardDescription  Card;
  Card.Name      = std::move (Name);
  Card.VendorId  = Vendor;
  Card.DeviceId  = Device;
  Card.ClassCode = 0x060400;
  Card.Children  = std::move (Children);
  return Card;
}

// A board with four PCH root ports (0:28.0-3) and the PEG ports 0:1.0-2 as bridges whose slots
// report a card.
class DisplayScanTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
    Board.Pch.RootPorts.resize (4);
    Pch = std::make_unique<PchTestBoard> (Board);
    // Nibble n holds the function number of port n.
    Pch->Sideband.Set (0xE0, 0, 0x3210);      // ports 0-3 at functions 0-3
    for (uint8_t Function = 0; Function < 3; Function++) {
      QzHost::PciFunction  &Port = Pch->M.AddPciFunction (0, 1, Function, 0x8086, (uint16_t)(0x1901 + Function),
                                                           0x060400, 0, 0x81, "PEG " + std::to_string (Function));
      QzHost::DefineType1Registers (Port);
      // Bit 6 (0x0040) is the presence state. All three ports have it set whether or not a test
      // attaches a card, so a scan can meet an occupied slot with nothing answering behind it.
      Port.Config.Define (0xBA, 2, 0x0040, 0xFFFF, 0, QzHost::Well::Core, 7).Label (0xBA, "slot status");
      Peg[Function] = &Port;
    }
  }
  void TearDown () override
  {
    // The cards are built on ports that belong to the board, so they go first. Peg's pointers are
    // valid only while that board exists; SetUp fills them again.
    Cards.clear ();
    Pch.reset ();
  }
  PciCardModel &Attach (QzHost::PciFunction &Port, std::vector<PciCardDescription> List)
  {
    // The vector holds pointers, so a reference returned earlier survives the vector's growth when
    // a test attaches another card.
    Cards.push_back (std::make_unique<PciCardModel> (Port, std::move (List)));
    return *Cards.back ();
  }
  QzHost::PciFunction &RootPort (uint32_t Port) { return *Pch->Pch.RootPort (Port); }
  // Bridge Control bits the tests look for: 0x04 ISA enable, 0x08 VGA enable, 0x10 16-bit VGA
  // decode.
  uint16_t BridgeControl (uint32_t Function) { return (uint16_t)Peg[Function]->Config.Get (0x3E, 2); }

  std::unique_ptr<PchTestBoard>               Pch;
  QzHost::PciFunction                         *Peg[3] = {};
  std::vector<std::unique_ptr<PciCardModel>>  Cards;
};

TEST_F (DisplayScanTest, PchDisplayWinsAndThePegCardIsNotSelected)
{
  Attach (RootPort (1), { Bridge ("switch", { Vga ("pch vga", { 16u << 20, 1u << 20 }) }) });
  Attach (*Peg[0], { Vga ("peg vga", { 256u << 20 }) });
  UINT64   Mmio   = 0;
  UINT8    Found  = 0;
  BOOLEAN  Legacy = FALSE;
  EXPECT_EQ (ScanPchRootPortsForDisplay (&Mmio, &Found, kRomBase, kRomLimit, FALSE, &Legacy), EFI_SUCCESS);
  // 2 stands for a display behind a PCH root port, 1 for one behind a PEG port, 0 for none.
  EXPECT_EQ (Found, 2);
  EXPECT_EQ (Mmio, 17ull << 20);
  // Every bus number the scan gave is taken back, the switch's first (it hides the card).
  EXPECT_EQ (RootPort (1).Config.Get (0x18, 4) & 0xFFFFFF, 0u);
  // The low three bytes are the primary, secondary and subordinate bus; the mask drops the fourth,
  // the latency timer.
  EXPECT_EQ (Cards[0]->BusNumbers (0) & 0xFFFFFF, 0u);
  EXPECT_EQ (Cards[0]->VisibleBus (0), -1);

  // Found and Mmio carry over from the PCH scan: the 2 keeps the PEG card from being selected, and
  // its 256 MB is added to the 17 MB, giving 273 MB.
  EXPECT_EQ (ScanPegPortsForDisplay (&Found, 1, &Mmio, kRomBase, kRomLimit, FALSE, &Legacy), EFI_SUCCESS);
  EXPECT_EQ (Found, 2);
  EXPECT_EQ (Mmio, (17ull + 256) << 20) << "the PEG card's BARs count all the same";
  for (uint32_t Function = 0; Function < 3; Function++) {
    EXPECT_EQ (BridgeControl (Function), 0) << "PEG " << Function;
    EXPECT_EQ (Peg[Function]->Config.Get (0x18, 4) & 0xFFFF00, 0u);
  }
  EXPECT_FALSE (Legacy);
}

TEST_F (DisplayScanTest, PegDisplayBehindABridgeIsSelectedAndTheOtherPortsGetIsaEnable)
{
  // With two bridges above the card, the scan must number the riser before it can reach the
  // switch, and the switch before it can reach the card.
  Attach (*Peg[1], { Bridge ("riser", { Bridge ("switch", { Vga ("peg vga", { 64u << 20 }) }) }) });
  UINT64   Mmio   = 0;
  UINT8    Found  = 0;
  BOOLEAN  Legacy = FALSE;
  EXPECT_EQ (ScanPegPortsForDisplay (&Found, 1, &Mmio, kRomBase, kRomLimit, FALSE, &Legacy), EFI_SUCCESS);
  EXPECT_EQ (Found, 1);
  EXPECT_EQ (Mmio, 64ull << 20);
  // 0x18 is VGA enable (0x08) plus 16-bit VGA decode (0x10). The others get ISA enable (0x04),
  // which keeps them from forwarding I/O aliases of the legacy ranges.
  EXPECT_EQ (BridgeControl (1), 0x18);
  EXPECT_EQ (BridgeControl (0), 0x04);
  EXPECT_EQ (BridgeControl (2), 0x04);
  EXPECT_EQ (Cards[0]->BusNumbers (0) & 0xFFFFFF, 0u);
  EXPECT_EQ (Cards[0]->BusNumbers (1) & 0xFFFFFF, 0u);
}

TEST_F (DisplayScanTest, PegDisplayIsSkippedForThePresentIgdWithSelectionZero)
{
  // The IGD has to be on the bus before the scan: selection 0 passes over the PEG card because a
  // VGA-class device answers at 0:2.0.
  Pch->M.AddPciFunction (0, 2, 0, 0x8086, 0x5912, 0x030000, 0, 0, "IGD");
  Attach (*Peg[0], { Vga ("peg vga", { 256u << 20 }) });
  UINT64   Mmio   = 0;
  UINT8    Found  = 0;
  BOOLEAN  Legacy = FALSE;
  ScanPegPortsForDisplay (&Found, 0, &Mmio, kRomBase, kRomLimit, FALSE, &Legacy);
  EXPECT_EQ (Found, 0);
  EXPECT_EQ (BridgeControl (0), 0);
  // The same board is scanned again with Found still 0, so the different result comes from the
  // selection alone. Mmio is not reset and therefore not checked.
  ScanPegPortsForDisplay (&Found, 2, &Mmio, kRomBase, kRomLimit, FALSE, &Legacy);
  EXPECT_EQ (Found, 1) << "a discrete selection takes it";
}

TEST_F (DisplayScanTest, ThunderboltHierarchyAddsNoMmio)
{
  // The bridge's IDs, 0x8086 and 0x15D3, are what mark the hierarchy as Thunderbolt. Port 1 stays
  // empty, so the scan must go on past both it and the excluded hierarchy to reach port 2.
  Attach (RootPort (0), { Bridge ("thunderbolt", { Vga ("egpu", { 256u << 20 }) }, 0x8086, 0x15D3) });
  Attach (RootPort (2), { Vga ("vga", { 1u << 20 }) });
  UINT64   Mmio   = 0;
  UINT8    Found  = 0;
  BOOLEAN  Legacy = FALSE;
  ScanPchRootPortsForDisplay (&Mmio, &Found, kRomBase, kRomLimit, FALSE, &Legacy);
  // Counting the card behind the Thunderbolt bridge would give 257 MB.
  EXPECT_EQ (Mmio, 1ull << 20);
  EXPECT_EQ (Found, 2);
}

// The ROM is read only while the windows from the port down to the card are open, and the
// registers are back afterwards.
TEST_F (DisplayScanTest, OptionRomThroughTheWindows)
{
  struct CASE { const char *Name; std::vector<uint8_t> Image; uint32_t Limit; bool Legacy; bool Read; };
  // Code type 0 is a legacy BIOS image and 3 an EFI image; machine 0x014C is IA32 and 0x8664 is
  // x64. The two ROMs differ in that machine type alone, and so does the expected Legacy result.
  const std::vector<uint8_t>  LegacyIa32 = Rom ({ RomImage (0, 0, false), RomImage (3, 0x014C, true) });
  const std::vector<uint8_t>  LegacyX64  = Rom ({ RomImage (0, 0, false), RomImage (3, 0x8664, true) });
  const CASE  Cases[] = {
    { "legacy + IA32", LegacyIa32, kRomLimit, true, true },
    { "legacy + x64", LegacyX64, kRomLimit, false, true },
    { "window smaller than the ROM", LegacyIa32, kRomBase + 0x7FF, false, false },
  };
  for (const CASE &Case : Cases) {
    // A fresh board for each case, so that bytes read and registers left by one cannot pass for
    // another's. The last SetUp is paired with the TearDown that the framework runs after the
    // body.
    TearDown ();
    SetUp ();
    PciCardModel  &Card = Attach (RootPort (3), { Bridge ("switch", { Vga ("vga", { 16u << 20 }, Case.Image) }) });
    UINT64   Mmio   = 0;
    UINT8    Found  = 0;
    BOOLEAN  Legacy = FALSE;
    ScanPchRootPortsForDisplay (&Mmio, &Found, kRomBase, Case.Limit, TRUE, &Legacy);
    // The display is found even where its ROM does not fit: 4 KB against a 2 KB window leaves the
    // ROM unread and Legacy FALSE, although the image is the one that gives TRUE in the first
    // case.
    EXPECT_EQ (Found, 2) << Case.Name;
    EXPECT_EQ ((bool)Legacy, Case.Legacy) << Case.Name;
    EXPECT_EQ (Card.RomBytesRead () != 0, Case.Read) << Case.Name;
    EXPECT_FALSE (Card.RomMapped ()) << Case.Name;
    EXPECT_EQ (RootPort (3).Config.Get (0x20, 4), 0u) << Case.Name;
    // Bit 1 of the command register is memory decode. It must be off again, since a base and limit
    // of zero would still describe an open window at address 0.
    EXPECT_EQ (RootPort (3).Config.Get (0x04, 2) & 2, 0u) << Case.Name;
  }
}

}  // namespace
