/** @file  SPD images from the generator: the CRC-16s sit where the JEDEC layouts put them (checked
           with a table-driven CRC written independently of the generator's), and the fields the
           memory code decodes say what the parameters asked for. **/
#include <gtest/gtest.h>

#include <SpdImage.h>

#include <array>

using namespace QzHost;

namespace {

// CRC-16/XMODEM by table (polynomial 0x1021, initial 0, MSB first).
uint16_t TableCrc (const std::vector<uint8_t> &Bytes, size_t First, size_t Count)
{
  static const std::array<uint16_t, 256>  Table = [] {
    std::array<uint16_t, 256>  T {};
    for (uint32_t Byte = 0; Byte < 256; Byte++) {
      uint16_t  Value = (uint16_t)(Byte << 8);
      for (int Bit = 0; Bit < 8; Bit++) {
        Value = (uint16_t)((Value & 0x8000) ? (Value << 1) ^ 0x1021 : Value << 1);
      }
      T[Byte] = Value;
    }
    return T;
  } ();
  uint16_t  Crc = 0;
  for (size_t Index = First; Index < First + Count; Index++) {
    Crc = (uint16_t)((Crc << 8) ^ Table[((Crc >> 8) ^ Bytes[Index]) & 0xFF]);
  }
  return Crc;
}

uint16_t Stored (const std::vector<uint8_t> &Spd, size_t At)
{
  return (uint16_t)(Spd[At] | Spd[At + 1] << 8);
}

TEST (SpdCrcTest, KnownValue)
{
  const uint8_t  Abc[] = { 'a', 'b', 'c' };
  EXPECT_EQ (SpdCrc16 (Abc, 3), 0x9DD6);
  EXPECT_EQ (TableCrc (std::vector<uint8_t> (Abc, Abc + 3), 0, 3), 0x9DD6);
  EXPECT_EQ (SpdCrc16 (Abc, 0), 0);
}

struct CRC_CASE { const char *Label; SpdParameters Parameters; size_t Size; size_t Covered; };

SpdParameters Ddr4 (uint32_t Density, uint32_t Width, uint32_t Ranks, bool Ecc, bool Xmp)
{
  SpdParameters  P;
  P.Type = SpdDramType::Ddr4;
  P.DensityGbit = Density; P.DeviceWidth = Width; P.Ranks = Ranks; P.Ecc = Ecc;
  P.Timing.DataRate = 2400;
  P.Xmp = Xmp;
  P.XmpProfile1.DataRate = 3200;
  P.XmpProfile2Enabled = Xmp;
  P.XmpProfile2.DataRate = 2933;
  return P;
}

SpdParameters Ddr3 (bool Short)
{
  SpdParameters  P;
  P.Type = SpdDramType::Ddr3;
  P.DensityGbit = 4; P.DeviceWidth = 8; P.Ranks = 2;
  P.Timing.DataRate = 1600;
  P.Ddr3CrcShort = Short;
  P.Xmp = true;
  P.XmpProfile1.DataRate = 1866;
  return P;
}

SpdParameters Lpddr3 ()
{
  SpdParameters  P;
  P.Type = SpdDramType::Lpddr3;
  P.DensityGbit = 8; P.DeviceWidth = 32; P.Ranks = 1;
  P.Timing.DataRate = 1866;
  return P;
}

const CRC_CASE  mCrcCases[] = {
  { "Ddr4Default",    Ddr4 (8, 8, 1, false, false), 512, 126 },
  { "Ddr4X16Ecc2R",   Ddr4 (16, 16, 2, true, false), 512, 126 },
  { "Ddr4TwoXmp",     Ddr4 (4, 8, 2, false, true), 512, 126 },
  { "Ddr3FullCrc",    Ddr3 (false), 256, 126 },
  { "Ddr3ShortCrc",   Ddr3 (true), 256, 117 },
  { "Lpddr3",         Lpddr3 (), 512, 126 },
};

class SpdCrcCaseTest : public ::testing::TestWithParam<CRC_CASE> {};

TEST_P (SpdCrcCaseTest, CrcsMatchAnIndependentCrc)
{
  const CRC_CASE        &Case = GetParam ();
  std::vector<uint8_t>  Spd   = BuildSpdImage (Case.Parameters);
  ASSERT_EQ (Spd.size (), Case.Size);
  EXPECT_EQ (Stored (Spd, 126), TableCrc (Spd, 0, Case.Covered));
  if (Case.Size == 512) {
    EXPECT_EQ (Stored (Spd, 254), TableCrc (Spd, 128, 126));
  } else {
    // Byte 0 bit 7 says which coverage the CRC has.
    EXPECT_EQ ((Spd[0] & 0x80) != 0, Case.Covered == 117);
  }
  // A flipped covered byte breaks the CRC; the identity bytes lie outside the DDR4 ranges.
  Spd[5] ^= 1;
  EXPECT_NE (Stored (Spd, 126), TableCrc (Spd, 0, Case.Covered));
}

INSTANTIATE_TEST_SUITE_P (Images, SpdCrcCaseTest, ::testing::ValuesIn (mCrcCases),
                          [] (const ::testing::TestParamInfo<CRC_CASE> &Info) { return Info.param.Label; });

// Time from a medium count and a signed fine correction, in picoseconds.
int32_t Time (uint8_t Medium, uint8_t Fine)
{
  return Medium * 125 + (int8_t)Fine;
}

TEST (SpdImageTest, Ddr4FieldsDecodeToTheParameters)
{
  SpdParameters  P = Ddr4 (8, 8, 2, true, true);
  P.Timing.Cl      = 17;
  P.SerialNumber   = 0xA1B2C3D4;
  P.PartNumber     = "QZTEST";
  P.ManufacturingYear = 0x24;
  P.ManufacturingWeek = 0x07;
  std::vector<uint8_t>  S = BuildSpdImage (P);

  EXPECT_EQ (S[2], 0x0C);
  EXPECT_EQ (S[3] & 0x0F, 2);                         // UDIMM
  EXPECT_EQ (S[4] & 0x0F, 5);                         // 8 Gbit
  EXPECT_EQ ((S[4] >> 6) & 3, 2);                     // four bank groups
  EXPECT_EQ ((S[4] >> 4) & 3, 0);                     // four banks each
  EXPECT_EQ ((S[5] >> 3) & 7, 4);                     // 16 row bits (65536 rows)
  EXPECT_EQ (S[5] & 7, 1);                            // 10 column bits
  EXPECT_EQ (S[12] & 7, 1);                           // x8
  EXPECT_EQ ((S[12] >> 3) & 7, 1);                    // two ranks
  EXPECT_EQ (S[13], 0x0B);                            // 64 bits plus ECC
  EXPECT_EQ (SpdModuleSizeMb (P), 16384u);
  EXPECT_EQ (Time (S[18], S[125]), 833);              // tCKmin of DDR4-2400
  EXPECT_EQ (Time (S[24], S[123]), 17 * 833);         // tAA = CL x tCK
  uint32_t  Cas = S[20] | S[21] << 8 | S[22] << 16 | S[23] << 24;
  EXPECT_TRUE (Cas & (1u << (17 - 7)));               // CL 17 supported
  EXPECT_EQ (S[30] | S[31] << 8, 350000 / 125);       // tRFC1 of 8 Gbit
  EXPECT_EQ (S[320] | S[321] << 8, 0x2C80);
  EXPECT_EQ (S[323], 0x24);
  EXPECT_EQ (S[324], 0x07);
  EXPECT_EQ ((uint32_t)(S[325] << 24 | S[326] << 16 | S[327] << 8 | S[328]), 0xA1B2C3D4u);
  EXPECT_EQ (std::string (S.begin () + 329, S.begin () + 349), "QZTEST              ");

  // XMP 2.0 header and profile 1 at 3200.
  EXPECT_EQ (S[384] | S[385] << 8, 0x4A0C);
  EXPECT_EQ (S[386] & 3, 3);
  EXPECT_EQ (S[387], 0x20);
  EXPECT_EQ (Time (S[396], S[431]), 625);
  EXPECT_EQ (Time (S[443], S[478]), 682);             // profile 2 at 2933
  EXPECT_EQ ((S[393] & 0x7F) * 10 + (S[393] >> 7) * 1000, 1350);
}

TEST (SpdImageTest, Ddr3AndLpddr3Layouts)
{
  std::vector<uint8_t>  D3 = BuildSpdImage (Ddr3 (false));
  EXPECT_EQ (D3[2], 0x0B);
  EXPECT_EQ (D3[6] & 0x02, 0x02);                     // 1.35 V operable
  EXPECT_EQ (D3[4] & 0x70, 0);                        // eight banks
  EXPECT_EQ (D3[12] * 125 + (int8_t)D3[34], 1250);    // DDR3-1600
  EXPECT_EQ (D3[176] | D3[177] << 8, 0x4A0C);
  EXPECT_EQ (D3[186] * 125 + (int8_t)D3[211], 1071);  // XMP profile 1 at 1866

  std::vector<uint8_t>  Lp = BuildSpdImage (Lpddr3 ());
  EXPECT_EQ (Lp[2], 0x0F);
  EXPECT_EQ (Lp[3] & 0x0F, 14);
  EXPECT_EQ (Lp[384], 0);                             // no XMP on LPDDR3
  EXPECT_EQ ((Lp[4] >> 6) & 3, 0);                    // no bank groups
}

TEST (SpdImageTest, ImpossibleParametersAreRefused)
{
  SpdParameters  P = Ddr4 (8, 8, 1, false, false);
  P.DensityGbit = 3;
  EXPECT_THROW (BuildSpdImage (P), std::invalid_argument);
  P = Ddr4 (8, 12, 1, false, false);
  EXPECT_THROW (BuildSpdImage (P), std::invalid_argument);
  P = Ddr4 (8, 8, 1, false, false);
  P.Timing.DataRate = 0;
  EXPECT_THROW (BuildSpdImage (P), std::invalid_argument);
}

}  // namespace
