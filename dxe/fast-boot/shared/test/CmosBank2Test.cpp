/** @file  The CMOS bank-2 helpers on the simulated machine's CMOS: which writes recompute the
           checksum, and what the checksum sums. **/
#include <gtest/gtest.h>
#include <HostMachine.h>

#include <CmosBank2.h>

using namespace QzHost;

namespace {

// Runs the checksum helpers on simulated CMOS cells, which the tests seed and inspect directly, so
// a helper's wrong port access cannot mask itself. Tests start from a cleared machine, and table
// rows reset the cells they use, because a value left in 0x10 to 0x5D would change later sums.
class CmosBank2Test : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostMachine ().Clear ();
    gQzHostAccess = Machine::AccessTable ();
  }
  void TearDown () override
  {
    HostMachine ().Clear ();
    gQzHostAccess = nullptr;
  }
  static CmosRtc &Cmos () { return HostMachine ().Cmos (); }
  static UINT16 StoredSum () { return (UINT16)((Cmos ().Cell (2, 0x5E) << 8) | Cmos ().Cell (2, 0x5F)); }
};

TEST_F (CmosBank2Test, OnlyAWriteInsideTheSummedRangeUpdatesTheChecksum)
{
  // The bounds 0x10 and 0x5D are inclusive; the rows just outside them, 0x0F and 0x5E, must not
  // trigger a recompute.
  struct { UINT8 Index; bool Updates; } const  Cases[] = {
    { 0x6B, false }, { 0x6D, false }, { 0x0F, false }, { 0x5E, false }, { 0x10, true }, { 0x20, true }, { 0x5D, true },
  };
  for (const auto &Case : Cases) {
    // The seed 0xA55A differs from the real sum 0x31, so an untouched checksum can be told from a
    // recomputed one.
    Cmos ().SetCell (2, 0x5E, 0xA5);
    Cmos ().SetCell (2, 0x5F, 0x5A);
    const UINT8  Value = 0x31;
    WriteCmosBank2 (Case.Index, &Value, Case.Index);
    EXPECT_EQ (Cmos ().Cell (2, Case.Index), Value) << std::hex << (int)Case.Index;
    if (Case.Updates) {
      EXPECT_EQ (StoredSum (), 0x31) << std::hex << (int)Case.Index;
    } else if (Case.Index != 0x5E) {
      // Writing 0x5E replaces the high seed byte itself, so the stored sum is not compared for
      // that row.
      EXPECT_EQ (StoredSum (), 0xA55A) << std::hex << (int)Case.Index;
    }
    Cmos ().SetCell (2, Case.Index, 0);
  }
}

TEST_F (CmosBank2Test, ReadGoesThroughTheBank2Ports)
{
  Cmos ().SetCell (2, 0x6B, 0x81);
  // The same index in bank 1 holds another value, so a read from the wrong bank would give 0x00.
  Cmos ().SetCell (1, 0x6B, 0x00);
  EXPECT_EQ (ReadCmosBank2 (0x6B), 0x81);
  EXPECT_EQ (Cmos ().Index (2), 0x6B);
}

TEST_F (CmosBank2Test, ChecksumSumsTheRangeWithCarryIntoTheHighByte)
{
  struct SUM_CASE { const char *Label; std::vector<std::pair<UINT8, UINT8>> Cells; UINT16 Sum; };
  const SUM_CASE  Cases[] = {
    { "Empty",          {},                                   0x0000 },
    { "FirstAndLast",   { { 0x10, 0x01 }, { 0x5D, 0x02 } },    0x0003 },
    { "CarryIntoHigh",  { { 0x10, 0xFF }, { 0x11, 0xFF }, { 0x12, 0x03 } }, 0x0201 },
    { "OutsideIgnored", { { 0x0F, 0x77 }, { 0x5E, 0x11 }, { 0x5F, 0x22 }, { 0x6B, 0x01 }, { 0x20, 0x05 } }, 0x0005 },
    { "AllFF",          {},                                   (UINT16)(0x4E * 0xFF) },
  };
  for (const auto &Case : Cases) {
    for (UINT32 Index = 0; Index < 128; Index++) {
      Cmos ().SetCell (2, Index, 0);
    }
    if (std::string (Case.Label) == "AllFF") {
      for (UINT32 Index = 0x10; Index <= 0x5D; Index++) {
        Cmos ().SetCell (2, Index, 0xFF);
      }
    }
    for (const auto &[Index, Value] : Case.Cells) {
      Cmos ().SetCell (2, Index, Value);
    }
    // Only the low byte is returned: CarryIntoHigh sums 0xFF + 0xFF + 0x03 = 0x0201, stores both
    // bytes and returns 0x01.
    EXPECT_EQ (UpdateCmosBank2Checksum (), (UINT8)Case.Sum) << Case.Label;
    EXPECT_EQ (StoredSum (), Case.Sum) << Case.Label;
    EXPECT_EQ (Cmos ().Cell (2, 0x6B), std::string (Case.Label) == "OutsideIgnored" ? 0x01 : 0x00) << Case.Label;
  }
}

}  // namespace
