/** @file  SPD decoding: generated images decoded into the DIMM record, the rejections, the
           channel and controller facts of the step, the identity CRC and its use by the next fast
           boot, the DIMM-maker rules and the LPDDR3 byte map. Expectations come from the generator's
           parameters and the JEDEC layouts. **/
#include "SpdTestSupport.h"

using namespace MemoryInitTest;
using QzHost::SpdDramType;
using QzHost::SpdParameters;

namespace {

// Fits generated SPD images into the input slots of a context, decodes them and compares the
// output records with the parameters the images were built from. Some tests call ValidateSpd on a
// single DIMM and read its record, others run the whole ProcessSpdStep and read what it gathers
// per channel and for the controller. Inputs and results share the one context, so the order is
// SetUp, then Fit, then changes to raw SPD bytes, then the decoder. The CRC test needs no context
// and calls SpdCrc16 directly.
class SpdDecodeTest : public SpdFixture {};

// One generated module and the values its record must hold. Only values that differ in form from
// the parameters are listed, such as rows for a density; ranks, device width and ECC are compared
// with P itself.
struct DecodeCase {
  const char     *Label;
  SpdParameters  P;
  uint32_t       Rows, Columns, Banks, Groups;
  uint8_t        RawCard, RawCardRevision, MaxActivate;
  MEMORY_DDR_TYPE Type;
};

// Takes the parameters by value and returns the edited copy, so a table row can be built in one
// expression. Edit is a plain function pointer, so the lambdas passed to it cannot capture
// anything.
SpdParameters
With (SpdParameters P, void (*Edit) (SpdParameters &))
{
  Edit (P);
  return P;
}

TEST_F (SpdDecodeTest, GeneratedModulesDecodeAsTheirParametersSay)
{
  // MaxActivate is the decoded class in units of 100 K, not the SPD code: code 3 is expected as 5,
  // code 6 as 2. Code 0 stays 0, and 8 is the value for a module whose parameters leave the code
  // alone.
  const DecodeCase  Cases[] = {
    { "DDR3L SO-DIMM 2R x8 4Gb", With (Ddr3Bin (1600, 11, 4, 8, 2), [] (SpdParameters &P) { P.ModuleType = 3; P.RawCard = 0x01; }),
      65536, 1024, 8, 1, 1, 0, 8, MEM_DDR3 },
    { "DDR4 SO-DIMM 1R x16 8Gb", With (Ddr4Bin (2400, 17, 8, 16, 1), [] (SpdParameters &P) { P.ModuleType = 3; P.MaxActivateCode = 3; }),
      65536, 1024, 4, 2, 0, 0, 5, MEM_DDR4 },
    { "DDR4 2R x8 16Gb mirrored", With (Ddr4Bin (2400, 17, 16, 8, 2), [] (SpdParameters &P) { P.AddressMirror = true; P.RawCard = 0xA4; }),
      131072, 1024, 4, 4, 0x24, 1, 8, MEM_DDR4 },
    { "DDR3 ECC SO-DIMM type 8", With (Ddr3Bin (1600, 11, 4, 8, 1), [] (SpdParameters &P) { P.ModuleType = 8; P.Ecc = true; P.MaxActivateCode = 0; }),
      65536, 1024, 8, 1, 0, 0, 0, MEM_DDR3 },
    { "DDR4 ECC SO-DIMM type 9", With (Ddr4Bin (2133, 15, 8, 8, 1), [] (SpdParameters &P) { P.ModuleType = 9; P.Ecc = true; P.MaxActivateCode = 6; }),
      65536, 1024, 4, 4, 0, 0, 2, MEM_DDR4 },
    { "LPDDR3 0x0F soldered type 14", With (Ddr4Bin (1600, 12, 8, 32, 1), [] (SpdParameters &P) { P.Type = SpdDramType::Lpddr3; P.ThermalSensor = true; }),
      32768, 1024, 8, 1, 0, 0, 8, MEM_LPDDR3 },
    { "LPDDR3 0xF1 SO-DIMM", With (Ddr4Bin (1600, 12, 8, 32, 1), [] (SpdParameters &P) { P.Type = SpdDramType::Lpddr3; P.Lpddr3Ddr3Layout = true; }),
      32768, 1024, 8, 1, 0, 0, 8, MEM_LPDDR3 },
  };
  for (const DecodeCase &Case : Cases) {
    SCOPED_TRACE (Case.Label);
    // The framework runs SetUp once for the whole test, so without this call a row would start
    // with the output record and inputs of the row before.
    SetUp ();
    Ctx ().Inputs.Config.Flags = BIT28;     // double refresh allowed where the module asks for it
    Fit (0, 0, Case.P);
    ASSERT_EQ (ValidateSpd (&Ctx (), 0, 0, 0), 0u);
    DIMM_OUTPUT_RECORD  &D = Out (0, 0);
    // LPDDR3 modules come with two byte layouts, so the DRAM type alone does not tell where a
    // field lies. The 0xF1 kind follows the DDR3 layout, the 0x0F kind the later one.
    bool  Ddr3Layout = (Case.P.Type == SpdDramType::Ddr3) || Case.P.Lpddr3Ddr3Layout;
    EXPECT_EQ (Copy (D.Status), 2u);
    EXPECT_EQ (Copy (D.SizeMb), QzHost::SpdModuleSizeMb (Case.P));
    EXPECT_EQ (Copy (D.RowCount), Case.Rows);
    EXPECT_EQ (Copy (D.ColumnCount), Case.Columns);
    EXPECT_EQ (D.BankCount, Case.Banks);
    EXPECT_EQ (D.BankGroupCount, Case.Groups);
    EXPECT_EQ (D.RankCount, Case.P.Ranks);
    EXPECT_EQ (D.DeviceWidth, Case.P.DeviceWidth);
    EXPECT_EQ (D.BusWidth, 64);
    EXPECT_EQ (D.EccSupported, Case.P.Ecc ? 1 : 0);
    EXPECT_EQ (D.AddressMirrored, Case.P.AddressMirror ? 1 : 0);
    // Raw card byte 0xA4 shows how the fields split: the low five bits give 4, bit 7 adds 0x20 to
    // make 0x24, and bits 5 and 6 hold revision 1.
    EXPECT_EQ (D.RawCard, Case.RawCard);
    EXPECT_EQ (D.RawCardRevision, Case.RawCardRevision);
    EXPECT_EQ (D.MaxActivateCode, Case.MaxActivate);
    EXPECT_EQ (Copy (D.DdrType), Case.Type);
    // A ModuleType of 0 in the parameters leaves the choice to the generator: 2 for DDR3 and DDR4,
    // 3 for LPDDR3 in the DDR3 layout and 14 for LPDDR3 in the other.
    EXPECT_EQ (Copy (D.ModuleType), (uint32_t)(Case.P.ModuleType ? Case.P.ModuleType :
                                                (Case.P.Type == SpdDramType::Lpddr3 ? (Ddr3Layout ? 3 : 14) : 2)));
    // The generator's DDR3 modules report extended temperature and PASR without ASR (byte 31 = 0x81).
    EXPECT_EQ (D.ExtendedTemperature, Ddr3Layout ? 1 : 0);
    EXPECT_EQ (D.PartialArraySelfRefresh, Ddr3Layout ? 1 : 0);
    EXPECT_EQ (D.DoubleRefresh, Ddr3Layout ? 1 : 0);
    // The && binds tighter than the ?:, so 1 is expected only for an LPDDR3 module that was
    // generated with a sensor.
    EXPECT_EQ (D.ThermalSensor, Case.P.ThermalSensor && (Case.P.Type == SpdDramType::Lpddr3) ? 1 : 0);
    // The identity CRC covers the bytes that tell one module from another: 117 to 127 in the DDR3
    // layout, 320 to 328 in the DDR4 one.
    uint16_t  Crc = Ddr3Layout ? QzHost::SpdCrc16 (Spd (0, 0) + 117, 11) : QzHost::SpdCrc16 (Spd (0, 0) + 320, 9);
    EXPECT_EQ (Copy (D.IdentityCrc), Crc);
  }
}

TEST_F (SpdDecodeTest, XmpBlocksGiveProfilesAndRevision)
{
  SpdParameters  P = Ddr4Bin (2400, 17);
  P.Xmp = true;
  P.XmpProfile1.DataRate = 3200;
  P.XmpProfile2Enabled = true;
  P.XmpProfile2.DataRate = 2933;
  Fit (0, 0, P);
  P = Ddr3Bin (1600, 11);
  P.Xmp = true;
  P.XmpProfile1.DataRate = 1867;
  Fit (0, 1, P);
  ASSERT_EQ (ValidateSpd (&Ctx (), 0, 0, 0), 0u);
  ASSERT_EQ (ValidateSpd (&Ctx (), 0, 0, 1), 0u);
  // Bit 0 stands for profile 1 and bit 1 for profile 2, so both enabled give 3 and profile 1 alone
  // gives 1.
  EXPECT_EQ (Out (0, 0).XmpProfileMask, 3);
  EXPECT_EQ (Out (0, 0).XmpRevision, 0x20);
  EXPECT_EQ (Out (0, 1).XmpProfileMask, 1);
  EXPECT_EQ (Out (0, 1).XmpRevision, 0x13);
}

TEST_F (SpdDecodeTest, RejectsWhatTheControllerCannotUse)
{
  // The return value and the DIMM status are checked separately because they vary independently: a
  // return of 23 goes with status 1 in some rows and with 3 in others. The last row is a module
  // that must pass, with return 0 and status 2.
  struct Case {
    const char *Label;
    SpdParameters P;
    // Changes bytes for which the generator has no parameter; null leaves the image as built. The
    // base CRC is not recomputed afterwards, and the last row still expects success, so a stale
    // CRC alone is no reason for rejection.
    void (*Edit) (uint8_t *Spd);
    uint32_t Family;
    uint32_t Status;      // ValidateSpd
    uint32_t Record;      // DIMM Status
  };
  const Case  Cases[] = {
    { "DDR3 without 1.35 V", With (Ddr3Bin (1600, 11), [] (SpdParameters &P) { P.Ddr3LowVoltage = false; }), nullptr, 0x906E0, 23, 1 },
    { "0xF1 with module type 7", With (Ddr4Bin (1600, 12, 8, 32), [] (SpdParameters &P) { P.Type = SpdDramType::Lpddr3; P.Lpddr3Ddr3Layout = true; P.ModuleType = 7; }),
      nullptr, 0x906E0, 23, 3 },
    { "module type 1", With (Ddr4Bin (2400, 17), [] (SpdParameters &P) { P.ModuleType = 1; }), nullptr, 0x906E0, 30, 3 },
    { "unknown DRAM type", Ddr4Bin (2400, 17), [] (uint8_t *S) { S[2] = 0x10; }, 0x906E0, 23, 3 },
    { "9-bit columns", Ddr4Bin (2400, 17), [] (uint8_t *S) { S[5] &= ~7; }, 0x906E0, 23, 1 },
    { "12-bit columns on 0x906E0", Ddr4Bin (2400, 17), [] (uint8_t *S) { S[5] = (S[5] & ~7) | 3; }, 0x906E0, 23, 1 },
    { "512 MB", Ddr3Bin (1600, 11, 1, 16, 1), nullptr, 0x906E0, 23, 1 },
    { "DDR4 without bank groups", Ddr4Bin (2400, 17), [] (uint8_t *S) { S[4] &= 0x3F; }, 0x906E0, 23, 1 },
    { "DDR4 bank code 2", Ddr4Bin (2400, 17), [] (uint8_t *S) { S[4] = (S[4] & ~0x30) | 0x20; }, 0x906E0, 23, 1 },
    { "DDR3 bank bits", Ddr3Bin (1600, 11), [] (uint8_t *S) { S[4] |= 0x10; }, 0x906E0, 23, 1 },
    { "maximum activate code 7", Ddr4Bin (2400, 17), [] (uint8_t *S) { S[7] = 7; }, 0x906E0, 23, 1 },
    { "four ranks", Ddr4Bin (2400, 17, 8, 8, 4), nullptr, 0x906E0, 23, 1 },
    { "bus width 32", Ddr4Bin (2400, 17), [] (uint8_t *S) { S[13] = (S[13] & ~7) | 2; }, 0x906E0, 23, 1 },
    { "device width code 4", Ddr4Bin (2400, 17), [] (uint8_t *S) { S[12] = (S[12] & ~7) | 4; }, 0x906E0, 23, 1 },
    { "density code 13", Ddr4Bin (2400, 17), [] (uint8_t *S) { S[4] = (S[4] & 0xF0) | 13; }, 0x906E0, 23, 1 },
    { "row code 6", Ddr4Bin (2400, 17), [] (uint8_t *S) { S[5] = (S[5] & 7) | (6 << 3); }, 0x906E0, 23, 1 },
    { "12-bit columns on 0x806E0", Ddr4Bin (2400, 17, 4, 8), [] (uint8_t *S) { S[5] = (S[5] & ~7) | 3; }, 0x806E0, 0, 2 },
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE (C.Label);
    SetUp ();
    // The family decides about 12-bit columns: column code 3 is refused on 0x906E0 and accepted on
    // 0x806E0.
    Ctx ().Inputs.CpuFamily = C.Family;
    Fit (0, 0, C.P);
    if (C.Edit) {
      // This has to follow Fit, which clears the SPD buffer and copies the whole image over it.
      C.Edit (Spd (0, 0));
    }
    EXPECT_EQ (ValidateSpd (&Ctx (), 0, 0, 0), C.Status);
    EXPECT_EQ (Copy (Out (0, 0).Status), C.Record);
  }
  // A module of type 1 ends the step at once, even after a good DIMM.
  SetUp ();
  Fit (0, 0, Ddr4Bin (2400, 17));
  Fit (1, 0, With (Ddr4Bin (2400, 17), [] (SpdParameters &P) { P.ModuleType = 1; }));
  EXPECT_EQ (ProcessSpdStep (&Ctx ()), MEM_STATUS_UNSUPPORTED);
  EXPECT_EQ (Copy (Ctx ().Outputs.ControllerStatus), 0u);
}

TEST_F (SpdDecodeTest, StepGathersChannelAndControllerFacts)
{
  // A and B differ in rank count, ECC and activate class, so each combined value below shows which
  // of the two decided it.
  SpdParameters  A = Ddr4Bin (2400, 17, 8, 8, 2);
  A.Ecc = true;
  A.MaxActivateCode = 4;             // 400 K
  SpdParameters  B = Ddr4Bin (2400, 17, 8, 8, 1);
  B.MaxActivateCode = 2;             // 600 K
  B.SerialNumber = 77;
  Fit (0, 0, A);
  Fit (0, 1, B);
  // C sits in slot 1 with slot 0 of its channel empty, which shows that rank bits follow the slot
  // position and not the order in which DIMMs are found.
  SpdParameters  C = A;
  C.SerialNumber = 78;
  Fit (1, 1, C);
  ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
  auto  &O = Ctx ().Outputs;
  // Each slot owns two bits. Two ranks in slot 0 give 0x3 and one rank in slot 1 gives 0x4,
  // together 0x7; two ranks in slot 1 alone give 0xC.
  EXPECT_EQ (O.Channels[0].RankPresentMask, 0x7);     // 2R in slot 0, 1R in slot 1
  EXPECT_EQ (O.Channels[1].RankPresentMask, 0xC);
  EXPECT_EQ (Copy (O.Channels[0].DimmCount), 2u);
  EXPECT_EQ (Copy (O.Channels[1].DimmCount), 1u);
  EXPECT_EQ (Copy (O.Channels[0].Status), 2u);
  EXPECT_EQ (Copy (O.Channels[1].Status), 2u);
  EXPECT_EQ (O.PopulatedChannelCount, 2);
  EXPECT_EQ (Copy (O.ControllerStatus), 2u);
  EXPECT_EQ (O.EccEnabled, 0);                         // B has no ECC
  // Codes 4 and 2 decode to the classes 4 and 6, and the minimum is taken over those. A minimum
  // over the raw SPD codes would give 2 and choose the wrong module.
  EXPECT_EQ (O.MaxActivateCode, 4);                    // the lowest class: 400 K
  EXPECT_EQ (Copy (O.DdrType), (uint32_t)MEM_DDR4);
  // A slot the inputs do not mark is never examined.
  EXPECT_EQ (Copy (O.Channels[1].Dimms[0].Status), 0u);

  // With ECC on every DIMM the controller runs it.
  SetUp ();
  // A is now the only DIMM, so no module without ECC is left to switch it off.
  Fit (0, 0, A);
  ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
  EXPECT_EQ (Ctx ().Outputs.EccEnabled, 1);
}

TEST_F (SpdDecodeTest, AgreementBetweenDimms)
{
  // The DIMM masks are 1 and 3. Profile 1 is present on both modules, yet the result must be 0 and
  // not the common bit.
  SpdParameters  One = Ddr4Bin (2400, 17);
  One.Xmp = true;
  One.XmpProfile1.DataRate = 2400;
  SpdParameters  Both = One;
  Both.XmpProfile2Enabled = true;
  Both.XmpProfile2.DataRate = 2400;
  Fit (0, 0, One);
  Fit (1, 0, Both);
  ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
  EXPECT_EQ (Ctx ().Outputs.XmpProfileMask, 0);

  SetUp ();
  // The two types sit in different channels, so the comparison has to span the controller and not
  // just one channel.
  Fit (0, 0, Ddr3Bin (1600, 11));
  Fit (1, 0, Ddr4Bin (2400, 17));
  EXPECT_EQ (ProcessSpdStep (&Ctx ()), MEM_STATUS_DDR_TYPE_MISMATCH);
}

TEST_F (SpdDecodeTest, NoPopulatedChannelIsFatal)
{
  // Nothing fitted.
  EXPECT_EQ (ProcessSpdStep (&Ctx ()), MEM_STATUS_FATAL);
  // The only module sits in a slot the population setting disables: it is decoded and valid,
  // but gives no ranks, so no channel is populated.
  SetUp ();
  // The last argument makes Fit store input status 1, the mark of a disabled slot, in place of 0.
  Fit (0, 0, Ddr4Bin (2400, 17), true);
  EXPECT_EQ (ProcessSpdStep (&Ctx ()), MEM_STATUS_FATAL);
  // Status 1 with a full SPD behind it means the slot is not used, while 2 marks a DIMM that takes
  // part. The rank mask counts only the latter.
  EXPECT_EQ (Copy (Out (0, 0).Status), 1u);
  EXPECT_EQ (Copy (Out (0, 0).IdentityCrc), 0);
  EXPECT_EQ (Ctx ().Outputs.Channels[0].RankPresentMask, 0);
  EXPECT_EQ (Copy (Ctx ().Outputs.ControllerStatus), 0u);
  // A module whose CAS latencies the controller cannot run: the calculators stop.
  SetUp ();
  SpdParameters  P = Ddr4Bin (2400, 17);
  // For DDR4 mask bit n stands for CL n + 7, so bit 20 is CL 27 and no lower latency is on offer.
  // The DIMM decodes well and the failure comes later, in the timing calculation.
  P.Timing.CasMask = 1u << 20;                   // only a CL above the DDR4 range
  Fit (0, 0, P);
  EXPECT_EQ (ProcessSpdStep (&Ctx ()), MEM_STATUS_FATAL);
  EXPECT_EQ (Copy (Ctx ().Outputs.Channels[0].Status), 0u);
}

// A slot the population setting disables is saved with CRC 0, so the next fast boot compares
// like with like and stays fast; a changed module serial sends it back to a cold boot.
TEST_F (SpdDecodeTest, DisabledSlotKeepsTheNextFastBootFast)
{
  Fit (0, 0, Ddr4Bin (2400, 17));
  Fit (0, 1, Ddr4Bin (2400, 17), true);
  ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Out (0, 1).Status), 1u);
  EXPECT_EQ (Ctx ().Outputs.Channels[0].RankPresentMask, 0x1);
  // Plays the part of the earlier boot that saved its results. The CRCs of all slots are copied,
  // including the 0 of the disabled and the empty ones, because the check works on what was saved
  // for each slot.
  for (uint32_t C = 0; C < MEM_CHANNELS; C++) {
    for (uint32_t S = 0; S < MEM_SLOTS; S++) {
      Ctx ().SaveData.Channels[C].Dimms[S].IdentityCrc = Copy (Out (C, S).IdentityCrc);
    }
  }
  // Reading the saved word from the emulated register keeps saved and live value equal for both
  // calls, so only the module change can alter the outcome.
  Ctx ().SaveData.Capid0B = (uint32_t)Board->SystemAgent ().HostBridge.Config.Get (0xE8, 4);   // the board's DDR4 capability
  EXPECT_EQ (CheckSavedDimmsStep (&Ctx ()), 0u);
  // Byte 328 is the last of the nine bytes under the DDR4 identity CRC. A CRC detects any single
  // flipped bit, so the new value is sure to differ from the saved one.
  Spd (0, 0)[328] ^= 1;                          // another module in slot 0
  EXPECT_EQ (CheckSavedDimmsStep (&Ctx ()), MEM_STATUS_COLD_BOOT_REQUIRED);
}

TEST (SpdCrc16, CheckValuesAndEveryGeneratedImage)
{
  // Starts at a value that none of the checks expects, so a call that leaves the output unwritten
  // shows up.
  uint16_t  Crc = 1;
  EXPECT_TRUE (SpdCrc16 ((const UINT8 *)"abc", 3, &Crc));
  EXPECT_EQ (Crc, 0x9DD6);
  SpdCrc16 ((const UINT8 *)"123456789", 9, &Crc);
  EXPECT_EQ (Crc, 0x31C3);
  // Crc still holds 0x31C3 here. An empty input must write 0 over it, which shows that each call
  // starts from 0 and does not continue from the old value.
  SpdCrc16 ((const UINT8 *)"", 0, &Crc);
  EXPECT_EQ (Crc, 0);
  for (bool Short : { false, true }) {
    SpdParameters  P = Ddr3Bin (1600, 11);
    P.Ddr3CrcShort = Short;
    for (SpdParameters Q : { P, Ddr4Bin (2400, 17), Ddr4Bin (3200, 22, 16, 8, 2) }) {
      std::vector<uint8_t>  Image = QzHost::BuildSpdImage (Q);
      // On DDR3, bit 7 of byte 0 shortens the covered range to bytes 0 to 116. Otherwise, and for
      // DDR4 even with that bit set, it is bytes 0 to 125.
      UINT32  Covered = ((Image[2] == 0x0B) && (Image[0] & 0x80)) ? 117 : 126;
      SpdCrc16 (Image.data (), Covered, &Crc);
      // The CRC is stored low byte first, in bytes 126 and 127.
      EXPECT_EQ (Crc, Image[126] | (Image[127] << 8)) << "byte 2 " << (int)Image[2] << " short " << Short;
    }
  }
}

TEST_F (SpdDecodeTest, DimmMakerRefreshRules)
{
  const uint16_t  Hynix  = QzHost::Jep106Code (1, 0x2D);
  const uint16_t  Micron = QzHost::Jep106Code (1, 0x2C);
  // Each byte of the code carries odd parity in bit 7. 0x2D has four bits set and becomes 0xAD,
  // 0x2C has three and stays as it is; the low byte 0x80 is bank 1, a count of zero with its
  // parity bit.
  ASSERT_EQ (Hynix, 0xAD80);
  ASSERT_EQ (Micron, 0x2C80);
  // Year and week are BCD as in the SPD, so 0x15 and 0x11 mean week 11 of 2015. Maker codes are
  // passed for DRAM and module separately because a match on either one is enough for a rule.
  auto  Module = [&] (uint16_t Dram, uint16_t ModuleMaker, uint8_t Year, uint8_t Week, uint32_t Gbit, uint32_t Width, const char *Part) {
    SpdParameters  P = Ddr4Bin (2400, 17, Gbit, Width);
    P.DramManufacturer   = Dram;
    P.ModuleManufacturer = ModuleMaker;
    P.ManufacturingYear  = Year;
    P.ManufacturingWeek  = Week;
    P.PartNumber         = Part;
    return P;
  };
  const char  *PartA = "QZ4U8G2400S8-R2A0";     // byte 344 (the 16th) is 'A'
  const char  *PartB = "QZ4U8G2400S8-R2B0";
  // Date and Part are the expected rule flags. The row with week 52 of 2014 shows that the year is
  // compared before the week: the week number is above 12, yet the module counts as early.
  struct { const char *Label; SpdParameters P; uint8_t Date, Part; } Cases[] = {
    { "hynix DRAM before week 12 of 2015", Module (Hynix, 0x0198, 0x15, 0x11, 8, 8, PartA), 1, 0 },
    { "hynix module before week 12 of 2015", Module (0x0198, Hynix, 0x14, 0x52, 8, 8, PartA), 1, 0 },
    { "hynix from week 12 of 2015", Module (Hynix, Hynix, 0x15, 0x12, 8, 8, PartA), 0, 0 },
    { "micron 4 Gb x8 rev A", Module (Micron, 0x0198, 0x15, 0x12, 4, 8, PartA), 0, 1 },
    { "micron module 4 Gb x8 rev A", Module (0x0198, Micron, 0x15, 0x12, 4, 8, PartA), 0, 1 },
    { "micron 8 Gb", Module (Micron, Micron, 0x15, 0x12, 8, 8, PartA), 0, 0 },
    { "micron x16", Module (Micron, Micron, 0x15, 0x12, 4, 16, PartA), 0, 0 },
    { "micron rev B", Module (Micron, Micron, 0x15, 0x12, 4, 8, PartB), 0, 0 },
    { "another maker", Module (0x0198, 0x0198, 0x10, 0x01, 4, 8, PartA), 0, 0 },
  };
  for (auto &Case : Cases) {
    SCOPED_TRACE (Case.Label);
    SetUp ();
    Fit (0, 0, Case.P);
    ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
    EXPECT_EQ (Ctx ().Outputs.TcrDateRule, Case.Date);
    EXPECT_EQ (Ctx ().Outputs.TcrPartRule, Case.Part);
  }
  // First match only: an early hynix module in slot 0 hides a Micron rev A module after it.
  SetUp ();
  Fit (0, 0, Cases[0].P);
  Fit (1, 0, Cases[3].P);
  ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
  EXPECT_EQ (Ctx ().Outputs.TcrDateRule, 1);
  EXPECT_EQ (Ctx ().Outputs.TcrPartRule, 0);
  // A disabled slot is looked at too.
  SetUp ();
  Fit (0, 0, Cases[3].P, true);
  // This module is a Micron of 8 Gb, which matches no rule itself, so the flag can only come from
  // the disabled slot. It also populates a channel, without which the step would end as fatal.
  Fit (1, 0, Cases[5].P);
  ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
  EXPECT_EQ (Ctx ().Outputs.TcrPartRule, 1);
}

TEST_F (SpdDecodeTest, Lpddr3BoardByteMap)
{
  SpdParameters  P = Ddr4Bin (1600, 12, 8, 32);
  P.Type = SpdDramType::Lpddr3;
  // A valid DQS map names each byte from 0 to 7 exactly once, in any order. Writing 9 at index 3
  // removes byte 2 from it.
  const uint8_t  Dqs[8]  = { 1, 0, 3, 2, 5, 4, 7, 6 };
  // Four relations must hold between the masks: m0 | m1 and m4 | m5 fill 0xFF, m4 equals m6 and m3
  // equals m5. Here 0x0F | 0xF0 and 0xCC | 0x33 are both 0xFF; with m1 at 0x70 the first union is
  // only 0x7F.
  const uint8_t  Dq[12]  = { 0x0F, 0xF0, 0x00, 0x33, 0xCC, 0x33, 0xCC, 0, 0, 0, 0, 0 };
  struct { const char *Label; int Index; uint8_t Value; bool Dqs; } Breaks[] = {
    { "intact", -1, 0, false },
    { "a byte missing from the DQS map", 3, 9, true },
    { "m0 | m1", 1, 0x70, false },
    { "m4 | m5", 5, 0x13, false },
    { "m4 != m6", 6, 0xCD, false },
    { "m3 != m5", 3, 0x31, false },
  };
  for (auto &B : Breaks) {
    SCOPED_TRACE (B.Label);
    SetUp ();
    Fit (1, 0, P);
    auto  &In = Ctx ().Inputs.ChannelInputs[1];
    memcpy (In.DqsByteMap, Dqs, 8);
    memcpy (In.DqByteMap, Dq, 12);
    // Index -1 keeps both maps intact, the one row that must succeed.
    if (B.Index >= 0) {
      (B.Dqs ? In.DqsByteMap : In.DqByteMap)[B.Index] = B.Value;
    }
    EXPECT_EQ (ProcessSpdStep (&Ctx ()), B.Index < 0 ? 0u : (uint32_t)MEM_STATUS_INVALID_PARAMETER);
  }
  // The same map broken on a channel without DIMMs is not looked at; DDR4 never is.
  SetUp ();
  Fit (1, 0, Ddr4Bin (2400, 17));
  EXPECT_EQ (ProcessSpdStep (&Ctx ()), 0u);
  // LPDDR3 refuses split command Vref.
  SetUp ();
  Fit (1, 0, P);
  memcpy (Ctx ().Inputs.ChannelInputs[1].DqsByteMap, Dqs, 8);
  memcpy (Ctx ().Inputs.ChannelInputs[1].DqByteMap, Dq, 12);
  // The maps are the intact ones that passed above, so the refusal is due to this setting alone.
  Ctx ().Inputs.Config.SplitCommandVref = 1;
  EXPECT_EQ (ProcessSpdStep (&Ctx ()), (uint32_t)MEM_STATUS_INVALID_PARAMETER);
}

}  // namespace
