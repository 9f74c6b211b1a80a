/** @file  SPI_FLASH_ACCESS_PPI on the simulated SPI controller and flash: the instance taken from
           the descriptor, cycle splitting and erase sizes from the controller's cycle log, the
           region and access-right checks, strap areas, SFDP and JEDEC reads by component, and
           what every exit leaves in BIOS control and SMI_EN. **/
#include "PchTestBoard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "PchLib.h"
#include "PchSpi.h"
#include "SiliconInitPeiInternal.h"

namespace {

using PchTest::PchTestBoard;
using QzHost::FlashLayout;

// The tests run the SPI flash driver against a simulated PCH and compare what it returns with the
// cycles the controller logged and the bytes in the flash image. Boot builds a machine for a given
// flash layout, makes the controller reachable, fills the image with a pattern and lets the driver
// set up its instance from the flash descriptor. Each test then calls the PPI inside that
// instance. BIOS control and SMI_EN are checked against their values from before the call, because
// the driver changes them for a write or an erase and has to put them back on failure too.
constexpr uint64_t kSpiBar  = 0xFE010000;
// Offset of SMI_EN from the ACPI I/O base. Bit 0 enables SMIs as a whole, and the driver clears it
// while it writes.
constexpr uint32_t kSmiEn   = 0x30;
constexpr uint32_t kMiB     = 1u << 20;

// Changes only the flash of the default board, so a difference in results comes from the layout.
QzHost::BoardDescription
BoardWith (const FlashLayout &Layout)
{
  QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
  Board.Pch.Flash = Layout;
  return Board;
}

// Two 8 MB components; the BIOS region spans the boundary (0x400000-0xFFFFFF).
FlashLayout
TwoComponents (bool Erase64K0, bool Erase64K1)
{
  FlashLayout  Layout;
  Layout.Component0Size = 8 * kMiB;
  Layout.Component1Size = 8 * kMiB;
  // The components meet at 0x800000. Offset 0x400000 within the BIOS region is therefore the first
  // byte of component 1, and smaller offsets lie in component 0.
  Layout.Regions[1]     = { 0x400000, 0xFFFFFF };
  Layout.Regions[2]     = { 0x003000, 0x3FFFFF };
  Layout.Erase64K[0]    = Erase64K0;
  Layout.Erase64K[1]    = Erase64K1;
  return Layout;
}

class SpiFlashTest : public ::testing::Test {
 protected:
  void Boot (const FlashLayout &Layout = FlashLayout ())
  {
    // Assigning the new board directly would construct it while the old one still exists, so the
    // old one is destroyed first. This also lets a test boot twice.
    Board.reset ();                                          // one machine at a time
    Board = std::make_unique<PchTestBoard> (BoardWith (Layout));
    Board->Pch.Spi.Config.Write (0x10, 4, kSpiBar);
    // Bit 1 of the PCI command register turns on memory decoding. Without it the base address
    // written above has no effect and the driver could not reach the controller.
    Board->Pch.Spi.Config.Write (0x04, 2, 0x0002);
    auto  &Image = Flash ().Image ();
    // The first 4 KiB stay untouched because they hold the flash descriptor that InitSpiInstance
    // reads. The pattern mixes in the page number, so that data from the wrong page also shows.
    for (size_t Index = 0x1000; Index < Image.size (); Index++) {
      Image[Index] = (uint8_t)(Index * 7 + (Index >> 8));
    }
    // A non-zero fill shows up fields that the initialisation forgets to set.
    memset (Storage, 0xCC, sizeof (Storage));
    ASSERT_EQ (InitSpiInstance (Storage), EFI_SUCCESS);
    // Setting up the instance may run cycles of its own; tests count only what comes after.
    Flash ().ClearCycleLog ();
    // The starting value that later checks expect to find again: bit 0 and bit 1 set.
    Board->Pch.Acpi ().Set (kSmiEn, 4, 0x00000003);
  }
  SPI_CONTROLLER_INSTANCE *Instance () { return (SPI_CONTROLLER_INSTANCE *)Storage; }
  SPI_FLASH_ACCESS_PPI    *Ppi () { return &Instance ()->Ppi; }
  QzHost::FlashModel      &Flash () { return Board->Pch.Flash (); }
  uint8_t  BiosControl () { return (uint8_t)Board->Pch.Spi.Config.Get (0xDC, 1); }
  uint32_t SmiEnable () { return (uint32_t)Board->Pch.Acpi ().Get (kSmiEn, 4); }
  // Transfer sizes in the order in which the cycles ran, so one comparison checks both how a
  // request was split and its sequence.
  std::vector<uint32_t> CycleBytes ()
  {
    std::vector<uint32_t>  Bytes;
    for (const auto &Cycle : Flash ().CycleLog ()) {
      Bytes.push_back (Cycle.Bytes);
    }
    return Bytes;
  }
  std::vector<uint8_t> CycleCodes ()
  {
    std::vector<uint8_t>  Codes;
    for (const auto &Cycle : Flash ().CycleLog ()) {
      Codes.push_back (Cycle.Code);
    }
    return Codes;
  }

  std::unique_ptr<PchTestBoard>  Board;
  // The caller supplies the memory for the instance, as firmware would. The bytes need explicit
  // alignment because they are used as a structure.
  alignas (8) uint8_t            Storage[SPI_CONTROLLER_INSTANCE_SIZE];
};

//
// The instance from the descriptor.
//
struct DESCRIPTOR_CASE {
  const char *Label;
  uint32_t    Size0, Size1;
  uint16_t    PchStrapBase, PchStrapLength, CpuStrapBase, CpuStrapLength;
  uint8_t     CountMinus1;
  // Component0Field is zero with a single component, although that component has a size. The total
  // is filled in either way.
  uint32_t    Component0Field, Total;
};

// The two-component row gives 8 + 4 = 12 MiB. The strap areas differ in place and length from row
// to row, so fixed values in the driver would fail.
const DESCRIPTOR_CASE  kDescriptors[] = {
  { "One16MiB", 16 * kMiB, 0, 0x100, 0x80, 0x300, 0x08, 0, 0, 16 * kMiB },
  { "One512KiB", 512 * 1024, 0, 0x120, 0x40, 0x200, 0x3FC, 0, 0, 512 * 1024 },
  { "Two8And4MiB", 8 * kMiB, 4 * kMiB, 0x100, 0x3FC, 0x500, 0x10, 1, 8 * kMiB, 12 * kMiB },
};

class SpiDescriptorTest : public SpiFlashTest, public ::testing::WithParamInterface<DESCRIPTOR_CASE> {};

TEST_P (SpiDescriptorTest, InstanceCarriesTheDescriptorsValues)
{
  const DESCRIPTOR_CASE  &Case = GetParam ();
  FlashLayout            Layout;
  Layout.Component0Size = Case.Size0;
  Layout.Component1Size = Case.Size1;
  // The BIOS region is the last 256 KiB of the flash, which fits even the 512 KiB part: 0x40000 to
  // 0x7FFFF.
  Layout.Regions[1]     = { Case.Size0 + Case.Size1 - 0x40000, Case.Size0 + Case.Size1 - 1 };
  Layout.Regions[2]     = { 0x3000, 0x3FFF };
  Layout.PchStrapBase   = Case.PchStrapBase;
  Layout.PchStrapLength = Case.PchStrapLength;
  Layout.CpuStrapBase   = Case.CpuStrapBase;
  Layout.CpuStrapLength = Case.CpuStrapLength;
  // The low byte holds the read rights and the high byte the write rights, so they must arrive as
  // 0x0B and 0x0A. Different values show up a swap.
  Layout.BiosAccess     = 0x0A0B;
  Boot (Layout);

  SPI_CONTROLLER_INSTANCE  *I = Instance ();
  EXPECT_EQ (I->Signature, 0x49505350u);
  EXPECT_EQ (I->Reserved4, 0u);
  EXPECT_EQ (I->Ppi.Revision, 1);
  const void  *Members[] = { (void *)SpiReadFlash, (void *)SpiWriteFlash, (void *)SpiEraseFlash, (void *)SpiReadSfdp,
                             (void *)SpiReadJedecId, (void *)SpiWriteStatusRegister, (void *)SpiReadStatusRegister,
                             (void *)SpiGetRegionRange, (void *)SpiReadPchStrap, (void *)SpiReadCpuStrap };
  for (size_t Slot = 0; Slot < 10; Slot++) {
    void  *Stored;
    // The ten members follow each other from byte 12 in steps of 4, the pointer size of this
    // build. Reading the raw bytes ties down the order that callers of the PPI depend on.
    memcpy (&Stored, Storage + 12 + 4 * Slot, sizeof (Stored));
    EXPECT_EQ (Stored, Members[Slot]) << "slot " << Slot;
  }
  EXPECT_EQ (I->AcpiBase, 0x1800);
  EXPECT_EQ (I->ConfigAddress, 0xF00FD000u);
  EXPECT_EQ (I->BiosReadAccess, 0x0B);
  EXPECT_EQ (I->BiosWriteAccess, 0x0A);
  EXPECT_EQ (I->LowerCapabilities & (1u << 29), 1u << 29);
  // Without a second component the upper capability bit has to stay clear, even though the lower
  // one is set.
  EXPECT_EQ (I->UpperCapabilities & (1u << 29), Case.Size1 ? (1u << 29) : 0u);
  EXPECT_EQ (I->PchStrapBase, Case.PchStrapBase);
  EXPECT_EQ (I->PchStrapLength, Case.PchStrapLength);
  EXPECT_EQ (I->CpuStrapBase, Case.CpuStrapBase);
  EXPECT_EQ (I->CpuStrapLength, Case.CpuStrapLength);
  EXPECT_EQ (I->ComponentCountMinus1, Case.CountMinus1);
  EXPECT_EQ (I->Component0Size, Case.Component0Field);
  EXPECT_EQ (I->TotalSize, Case.Total);
}

INSTANTIATE_TEST_SUITE_P (Images, SpiDescriptorTest, ::testing::ValuesIn (kDescriptors),
                          [] (const ::testing::TestParamInfo<DESCRIPTOR_CASE> &Info) { return std::string (Info.param.Label); });

//
// Cycles.
//
TEST_F (SpiFlashTest, ReadSplitsAtPagesWindowAndEightByteMultiples)
{
  Boot ();
  std::vector<uint8_t>  Data (300);

  ASSERT_EQ (Ppi ()->FlashRead (Ppi (), FlashRegionAll, 0xF0, 300, Data.data ()), EFI_SUCCESS);
  // 16 bytes reach the page boundary at 0x100, and then four full 64-byte windows follow. Of the
  // remaining 28 bytes, 24 go as a multiple of eight and 4 in a last cycle: 16 + 256 + 24 + 4 =
  // 300.
  EXPECT_EQ (CycleBytes (), (std::vector<uint32_t>{ 16, 64, 64, 64, 64, 24, 4 }));
  EXPECT_EQ (Flash ().CycleLog ().front ().Address, 0xF0u);
  EXPECT_EQ (Flash ().CycleLog ().back ().Address, 0xF0u + 296);
  EXPECT_EQ (Data, std::vector<uint8_t> (Flash ().Image ().begin () + 0xF0, Flash ().Image ().begin () + 0xF0 + 300));
}

TEST_F (SpiFlashTest, WriteProgramsTheBytesAndRestoresBiosControlAndSmiEnable)
{
  Boot ();
  Board->Pch.Spi.Config.Write (0xDC, 1, 0x08);              // read configuration 10
  Board->Pch.Acpi ().EnableAccessLog (true);
  std::vector<uint8_t>  Data (37);
  std::iota (Data.begin (), Data.end (), 0);
  // Programming flash can only clear bits, so the target must be erased to 0xFF before the data
  // can be compared.
  std::fill (Flash ().Image ().begin () + 0x800000, Flash ().Image ().begin () + 0x800000 + 64, 0xFF);

  ASSERT_EQ (Ppi ()->FlashWrite (Ppi (), FlashRegionBios, 3, (UINT32)Data.size (), Data.data ()), EFI_SUCCESS);
  // 37 bytes are split into 32, the largest multiple of eight, and the remaining 5.
  EXPECT_EQ (CycleBytes (), (std::vector<uint32_t>{ 32, 5 }));
  EXPECT_EQ (CycleCodes (), (std::vector<uint8_t>{ 2, 2 }));
  EXPECT_TRUE (std::equal (Data.begin (), Data.end (), Flash ().Image ().begin () + 0x800003));
  EXPECT_EQ (BiosControl (), 0x08);
  EXPECT_EQ (SmiEnable (), 3u);
  // SMIs were held off while the cycle ran: the first SMI_EN write cleared bit 0.
  bool  SawCleared = false;
  for (const auto &Access : Board->Pch.Acpi ().AccessLog ()) {
    if (Access.Write && (Access.Offset == kSmiEn)) {
      // Only the first write to SMI_EN is judged, since the later one restores the old value. From
      // 3, clearing bit 0 leaves 2.
      SawCleared = (Access.Value == 2);
      break;
    }
  }
  EXPECT_TRUE (SawCleared);
}

struct ERASE_CASE {
  const char          *Label;
  bool                Erase64K0, Erase64K1;
  uint32_t            Address;          // BIOS-region relative (region 0x400000-0xFFFFFF)
  uint32_t            Count;
  // Code 4 is a 64 KiB erase and code 3 a 4 KiB erase, so 0x20000 bytes take 2 or 32 cycles.
  uint8_t             Code;
  size_t              Cycles;
};

// Capability belongs to the component at the target address, not to the whole flash: offset 0 lies
// in component 0 and 0x400000 in component 1. In NotA64KBoundary the range contains one complete
// 64 KiB block, yet all 32 cycles are expected to be 4 KiB ones.
const ERASE_CASE  kErases[] = {
  { "Capable64K", true, true, 0x400000, 0x20000, 4, 2 },
  { "Incapable64K", false, false, 0x400000, 0x20000, 3, 32 },
  { "Component0Incapable", false, true, 0x000000, 0x20000, 3, 32 },
  { "Component1Capable", false, true, 0x400000, 0x20000, 4, 2 },
  { "Component0CapableOnly", true, false, 0x400000, 0x20000, 3, 32 },
  { "NotA64KBoundary", true, true, 0x401000, 0x20000, 3, 32 },
  { "FourKOnly", true, true, 0x400000, 0x1000, 3, 1 },
};

class SpiEraseTest : public SpiFlashTest, public ::testing::WithParamInterface<ERASE_CASE> {};

TEST_P (SpiEraseTest, ErasesWithTheLargestSizeTheComponentAllows)
{
  const ERASE_CASE  &Case = GetParam ();
  Boot (TwoComponents (Case.Erase64K0, Case.Erase64K1));
  // A marker on the first byte after the range; an erase that goes too far would turn it into
  // 0xFF.
  Flash ().Image ()[0x400000 + Case.Address + Case.Count] = 0x00;

  ASSERT_EQ (Ppi ()->FlashErase (Ppi (), FlashRegionBios, Case.Address, Case.Count), EFI_SUCCESS);
  ASSERT_EQ (Flash ().CycleLog ().size (), Case.Cycles);
  for (const auto &Cycle : Flash ().CycleLog ()) {
    EXPECT_EQ (Cycle.Code, Case.Code);
    EXPECT_FALSE (Cycle.Error);
  }
  EXPECT_EQ (Flash ().CycleLog ().front ().Address, 0x400000u + Case.Address);
  // Steps of 0x800 look at two places in each 4 KiB sector, so a skipped sector is found.
  for (uint32_t Offset = 0; Offset < Case.Count; Offset += 0x800) {
    EXPECT_EQ (Flash ().Image ()[0x400000 + Case.Address + Offset], 0xFF);
  }
  EXPECT_EQ (Flash ().Image ()[0x400000 + Case.Address + Case.Count], 0x00);
}

INSTANTIATE_TEST_SUITE_P (Sizes, SpiEraseTest, ::testing::ValuesIn (kErases),
                          [] (const ::testing::TestParamInfo<ERASE_CASE> &Info) { return std::string (Info.param.Label); });

TEST_F (SpiFlashTest, UnalignedEraseRunsNoCycle)
{
  Boot ();
  // The first call has an address off the 4 KiB grid, the second a size that is no multiple of 4
  // KiB. Neither may be rounded, because that would erase bytes the caller did not name.
  EXPECT_EQ (Ppi ()->FlashErase (Ppi (), FlashRegionBios, 0x800, 0x1000), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Ppi ()->FlashErase (Ppi (), FlashRegionBios, 0x1000, 0x1800), EFI_INVALID_PARAMETER);
  EXPECT_TRUE (Flash ().CycleLog ().empty ());
  EXPECT_EQ (BiosControl (), 0x00);
  EXPECT_EQ (SmiEnable (), 3u);
}

TEST_F (SpiFlashTest, SmmOnlyWritesAreDeniedAndLeaveBiosControlAndSmiEnable)
{
  Boot ();
  // Bit 5 makes the difference: with 0x24 writes are refused, while the next test uses 0x04 and
  // its write gets as far as a cycle.
  Board->Pch.Spi.Config.Write (0xDC, 1, 0x24);
  uint8_t  Data[16] = {};

  EXPECT_EQ (Ppi ()->FlashWrite (Ppi (), FlashRegionBios, 0, sizeof (Data), Data), EFI_ACCESS_DENIED);
  EXPECT_EQ (Ppi ()->FlashErase (Ppi (), FlashRegionBios, 0, 0x1000), EFI_ACCESS_DENIED);
  EXPECT_TRUE (Flash ().CycleLog ().empty ());
  EXPECT_EQ (BiosControl (), 0x24);
  EXPECT_EQ (SmiEnable (), 3u);
  // Reads are not restricted to SMM.
  EXPECT_EQ (Ppi ()->FlashRead (Ppi (), FlashRegionBios, 0, sizeof (Data), Data), EFI_SUCCESS);
}

TEST_F (SpiFlashTest, FailedAndStuckCyclesLeaveBiosControlAndSmiEnableAsBefore)
{
  Boot ();
  Board->Pch.Spi.Config.Write (0xDC, 1, 0x04);
  uint8_t  Data[8] = {};

  Flash ().FailNextCycles (1);
  EXPECT_EQ (Ppi ()->FlashWrite (Ppi (), FlashRegionBios, 0, sizeof (Data), Data), EFI_DEVICE_ERROR);
  // One log entry means that a failed write is not repeated.
  EXPECT_EQ (Flash ().CycleLog ().size (), 1u);
  EXPECT_EQ (BiosControl (), 0x04);
  EXPECT_EQ (SmiEnable (), 3u);

  // A cycle that never finishes: the wait gives up after about six seconds of PM-timer polling.
  Board->M.SetAccessLimit (40000000);
  Flash ().SetStuckBusy (true);
  uint64_t  Start = Board->M.NowNs ();
  // The stuck cycle is reported as a device error too, so a caller cannot tell it from a failed
  // one by the status.
  EXPECT_EQ (Ppi ()->FlashErase (Ppi (), FlashRegionBios, 0, 0x1000), EFI_DEVICE_ERROR);
  // The bound of five seconds is below the expected six, which leaves room for the granularity of
  // the polling.
  EXPECT_GE (Board->M.NowNs () - Start, 5000000000ull);
  EXPECT_EQ (BiosControl (), 0x04);
  EXPECT_EQ (SmiEnable (), 3u);
}

//
// Regions, ranges and access rights.
//
TEST_F (SpiFlashTest, RegionRanges)
{
  Boot ();
  UINT32  Base = 1, Size = 1;

  ASSERT_EQ (Ppi ()->GetRegionAddress (Ppi (), FlashRegionBios, &Base, &Size), EFI_SUCCESS);
  EXPECT_EQ (Base, 0x800000u);
  // Size counts both ends of the region: 0xFFFFFF - 0x800000 + 1 = 0x800000.
  EXPECT_EQ (Size, 0x800000u);
  ASSERT_EQ (Ppi ()->GetRegionAddress (Ppi (), FlashRegionMe, &Base, &Size), EFI_SUCCESS);
  EXPECT_EQ (Base, 0x3000u);
  EXPECT_EQ (Size, 0x7FD000u);
  ASSERT_EQ (Ppi ()->GetRegionAddress (Ppi (), FlashRegionAll, &Base, &Size), EFI_SUCCESS);
  EXPECT_EQ (Base, 0u);
  EXPECT_EQ (Size, 16 * kMiB);
  // A region that this layout does not contain is a device error, whereas a number outside the
  // list of regions is an invalid parameter.
  EXPECT_EQ (Ppi ()->GetRegionAddress (Ppi (), FlashRegionGbe, &Base, &Size), EFI_DEVICE_ERROR);
  EXPECT_EQ (Ppi ()->GetRegionAddress (Ppi (), FlashRegionMax, &Base, &Size), EFI_INVALID_PARAMETER);
}

TEST_F (SpiFlashTest, BiosRegionAtANonZeroBaseTakesItsFirstAndLastByteOnly)
{
  Boot ();
  uint8_t  Byte = 0;
  auto    &Image = Flash ().Image ();

  ASSERT_EQ (Ppi ()->FlashRead (Ppi (), FlashRegionBios, 0, 1, &Byte), EFI_SUCCESS);
  EXPECT_EQ (Byte, Image[0x800000]);
  // The last valid offset: 0x800000 + 0x7FFFFF = 0xFFFFFF, the final byte of the flash.
  ASSERT_EQ (Ppi ()->FlashRead (Ppi (), FlashRegionBios, 0x7FFFFF, 1, &Byte), EFI_SUCCESS);
  EXPECT_EQ (Byte, Image[0xFFFFFF]);
  // Zero can be programmed over any contents without an erase, because it only clears bits.
  Byte = 0x00;
  ASSERT_EQ (Ppi ()->FlashWrite (Ppi (), FlashRegionBios, 0, 1, &Byte), EFI_SUCCESS);
  ASSERT_EQ (Ppi ()->FlashWrite (Ppi (), FlashRegionBios, 0x7FFFFF, 1, &Byte), EFI_SUCCESS);
  EXPECT_EQ (Image[0x800000], 0x00);
  EXPECT_EQ (Image[0xFFFFFF], 0x00);
  ASSERT_EQ (Flash ().CycleLog ().size (), 4u);
  EXPECT_EQ (Flash ().CycleLog ()[1].Address, 0xFFFFFFu);
  Flash ().ClearCycleLog ();

  EXPECT_EQ (Ppi ()->FlashRead (Ppi (), FlashRegionBios, 0x800000, 1, &Byte), EFI_INVALID_PARAMETER);
  // Starts on the last byte but needs one more, so the end has to be checked as well as the start.
  EXPECT_EQ (Ppi ()->FlashWrite (Ppi (), FlashRegionBios, 0x7FFFFF, 2, &Byte), EFI_INVALID_PARAMETER);
  // In 32 bits 0x10 + 0xFFFFFFF8 wraps to 8, which would look like a small range inside the
  // region. The erase below wraps in the same way to 0x1000 and is 4 KiB aligned, so its alignment
  // is no reason to refuse it.
  EXPECT_EQ (Ppi ()->FlashRead (Ppi (), FlashRegionBios, 0x10, 0xFFFFFFF8u, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Ppi ()->FlashErase (Ppi (), FlashRegionBios, 0xFFFFF000u, 0x2000), EFI_INVALID_PARAMETER);
  EXPECT_TRUE (Flash ().CycleLog ().empty ());
}

struct DENIED_CASE { const char *Label; FLASH_REGION_TYPE Region; uint32_t Address; uint32_t EraseCount; };

// Addresses are relative to the region, so MeRegion starts at 0x4000 in the flash. The last row
// begins in the ME region and ends in BIOS: rights to one part of a range are not enough for the
// whole.
const DENIED_CASE  kDenied[] = {
  { "Descriptor", FlashRegionDescriptor, 0, 0x1000 },
  { "MeRegion", FlashRegionMe, 0x1000, 0x2000 },
  { "WholeFlashInTheMeRegion", FlashRegionAll, 0x10000, 0x2000 },
  { "WholeFlashAcrossIntoBios", FlashRegionAll, 0x7FF000, 0x2000 },
};

class SpiDeniedTest : public SpiFlashTest, public ::testing::WithParamInterface<DENIED_CASE> {};

TEST_P (SpiDeniedTest, WritesAndErasesWithoutRightsRunNoCycle)
{
  Boot ();
  uint8_t  Data[16] = {};

  EXPECT_EQ (Ppi ()->FlashWrite (Ppi (), GetParam ().Region, GetParam ().Address, sizeof (Data), Data), EFI_ACCESS_DENIED);
  EXPECT_EQ (Ppi ()->FlashErase (Ppi (), GetParam ().Region, GetParam ().Address, GetParam ().EraseCount), EFI_ACCESS_DENIED);
  EXPECT_TRUE (Flash ().CycleLog ().empty ());
  EXPECT_EQ (BiosControl (), 0x00);
  EXPECT_EQ (SmiEnable (), 3u);
  // Reading stays allowed.
  EXPECT_EQ (Ppi ()->FlashRead (Ppi (), GetParam ().Region, GetParam ().Address, sizeof (Data), Data), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P (Regions, SpiDeniedTest, ::testing::ValuesIn (kDenied),
                          [] (const ::testing::TestParamInfo<DENIED_CASE> &Info) { return std::string (Info.param.Label); });

TEST_F (SpiFlashTest, WholeFlashWritesInsideGrantedRegionsRun)
{
  FlashLayout  Layout;
  Layout.Regions[3]  = { 0x7F0000, 0x7FFFFF };     // region 3 granted and adjacent to BIOS
  Layout.Regions[2]  = { 0x003000, 0x7EFFFF };
  Boot (Layout);

  EXPECT_EQ (Ppi ()->FlashErase (Ppi (), FlashRegionAll, 0x800000, 0x1000), EFI_SUCCESS);
  // Crosses from region 3 into BIOS at 0x800000. Both are granted, so it runs as two 4 KiB cycles
  // and brings the total to three.
  EXPECT_EQ (Ppi ()->FlashErase (Ppi (), FlashRegionAll, 0x7FF000, 0x2000), EFI_SUCCESS);
  EXPECT_EQ (Flash ().CycleLog ().size (), 3u);
  // The first 4 KiB lie in region 2, which is not granted. The unchanged cycle count shows that
  // the permitted second half was not erased either.
  EXPECT_EQ (Ppi ()->FlashErase (Ppi (), FlashRegionAll, 0x7EF000, 0x2000), EFI_ACCESS_DENIED);
  EXPECT_EQ (Flash ().CycleLog ().size (), 3u);
}

//
// Straps, SFDP, JEDEC id and the status register.
//
TEST_F (SpiFlashTest, StrapAreas)
{
  Boot ();
  auto    &Image = Flash ().Image ();
  // These areas lie in the descriptor, which Boot leaves without the pattern, so the test writes
  // values of its own.
  for (uint32_t Index = 0; Index < 0x80; Index++) {
    Image[0x100 + Index] = (uint8_t)(0x40 + Index);
  }
  for (uint32_t Index = 0; Index < 8; Index++) {
    Image[0x300 + Index] = (uint8_t)(0x90 + Index);
  }
  uint8_t  Buffer[0x80] = {};

  // A count of zero asks for the length of the area instead of its contents. The answer is two
  // bytes, low byte first.
  ASSERT_EQ (Ppi ()->ReadPchSoftStrap (Ppi (), 0, 0, Buffer), EFI_SUCCESS);
  EXPECT_EQ (Buffer[0] | (Buffer[1] << 8), 0x80);
  ASSERT_EQ (Ppi ()->ReadCpuSoftStrap (Ppi (), 0, 0, Buffer), EFI_SUCCESS);
  EXPECT_EQ (Buffer[0] | (Buffer[1] << 8), 0x08);

  // Ends exactly at the end of the area: 0x7C + 4 = 0x80. One byte further, at 0x7D, is refused
  // below.
  ASSERT_EQ (Ppi ()->ReadPchSoftStrap (Ppi (), 0x7C, 4, Buffer), EFI_SUCCESS);
  EXPECT_EQ (Buffer[0], 0x40 + 0x7C);
  EXPECT_EQ (Buffer[3], 0x40 + 0x7F);
  ASSERT_EQ (Ppi ()->ReadCpuSoftStrap (Ppi (), 2, 6, Buffer), EFI_SUCCESS);
  EXPECT_EQ (Buffer[0], 0x92);
  EXPECT_EQ (Buffer[5], 0x97);
  EXPECT_EQ (Flash ().CycleLog ().back ().Address, 0x302u);

  Flash ().ClearCycleLog ();
  EXPECT_EQ (Ppi ()->ReadCpuSoftStrap (Ppi (), 3, 6, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Ppi ()->ReadPchSoftStrap (Ppi (), 0x7D, 4, Buffer), EFI_INVALID_PARAMETER);
  // 0xFFFFFFFF + 2 wraps to 1, so a check on the sum alone would accept it.
  EXPECT_EQ (Ppi ()->ReadPchSoftStrap (Ppi (), 0xFFFFFFFFu, 2, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_TRUE (Flash ().CycleLog ().empty ());
}

TEST_F (SpiFlashTest, SfdpAndJedecIdByComponent)
{
  Boot ();
  uint8_t  Buffer[16] = {};
  // The default layout has one component, so component 1 does not exist. Component numbers start
  // at 0.
  EXPECT_EQ (Ppi ()->FlashReadSfdp (Ppi (), 1, 0, 8, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Ppi ()->FlashReadJedecId (Ppi (), 1, 3, Buffer), EFI_INVALID_PARAMETER);
  ASSERT_EQ (Ppi ()->FlashReadSfdp (Ppi (), 0, 0, 4, Buffer), EFI_SUCCESS);
  EXPECT_EQ (memcmp (Buffer, "SFDP", 4), 0);

  Boot (TwoComponents (true, true));
  // Has to follow the second Boot, which creates a new flash model. Component 1 gets another ID
  // than component 0 so the two can be told apart.
  Flash ().JedecId[1] = { 0xC2, 0x20, 0x17 };
  ASSERT_EQ (Ppi ()->FlashReadJedecId (Ppi (), 1, 3, Buffer), EFI_SUCCESS);
  EXPECT_EQ (Buffer[0], 0xC2);
  EXPECT_EQ (Buffer[2], 0x17);
  ASSERT_EQ (Ppi ()->FlashReadJedecId (Ppi (), 0, 3, Buffer), EFI_SUCCESS);
  EXPECT_EQ (Buffer[0], 0xEF);
  ASSERT_EQ (Ppi ()->FlashReadSfdp (Ppi (), 1, 4, 4, Buffer), EFI_SUCCESS);
  EXPECT_EQ (Buffer[0], 0x06);
  ASSERT_EQ (Flash ().CycleLog ().size (), 3u);
  EXPECT_EQ (Flash ().CycleLog ()[0].Code, 6);
  // The controller picks the component by address, so component 1 is reached at 8 MiB. For SFDP
  // the offset is added to that, which gives 8 MiB + 4 further down.
  EXPECT_EQ (Flash ().CycleLog ()[0].Address, 8 * kMiB);
  EXPECT_EQ (Flash ().CycleLog ()[1].Address, 0u);
  EXPECT_EQ (Flash ().CycleLog ()[2].Code, 5);
  EXPECT_EQ (Flash ().CycleLog ()[2].Address, 8 * kMiB + 4);
  // A JEDEC or status transfer is one cycle: nothing beyond the 64-byte data window.
  uint8_t  Large[65];
  EXPECT_EQ (Ppi ()->FlashReadJedecId (Ppi (), 0, sizeof (Large), Large), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Ppi ()->FlashWriteStatus (Ppi (), sizeof (Large), Large), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Flash ().CycleLog ().size (), 3u);
}

TEST_F (SpiFlashTest, StatusRegisterWritesUnlessDisabled)
{
  Boot ();
  uint8_t  Value[2] = { 0x9C, 0x02 };

  ASSERT_EQ (Ppi ()->FlashWriteStatus (Ppi (), 2, Value), EFI_SUCCESS);
  EXPECT_EQ (Flash ().Status[0], 0x9C);
  uint8_t  Read[2] = {};
  ASSERT_EQ (Ppi ()->FlashReadStatus (Ppi (), 2, Read), EFI_SUCCESS);
  EXPECT_EQ (Read[0], 0x9C);
  EXPECT_EQ (Read[1], 0x02);
  // Code 7 writes the status register and code 8 reads it.
  EXPECT_EQ (CycleCodes (), (std::vector<uint8_t>{ 7, 8 }));
  EXPECT_EQ (Flash ().CycleLog ()[0].Address, 0u);

  // Sets bit 11 in the controller's register at 0x04 and keeps the others. From then on status
  // writes are refused, while reads still work.
  Flash ().Registers ().Set (0x04, 4, Flash ().Registers ().Get (0x04, 4) | (1u << 11));
  // Differs from the stored 0x9C, so a write that went through in spite of the refusal would be
  // seen.
  Value[0] = 0x00;
  EXPECT_EQ (Ppi ()->FlashWriteStatus (Ppi (), 2, Value), EFI_ACCESS_DENIED);
  EXPECT_EQ (Flash ().Status[0], 0x9C);
  EXPECT_EQ (Ppi ()->FlashReadStatus (Ppi (), 1, Read), EFI_SUCCESS);
}

}  // namespace
