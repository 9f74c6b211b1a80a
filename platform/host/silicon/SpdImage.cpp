/** @file  SPD image generator (see SpdImage.h). Times are encoded the JEDEC way: a medium time
           base of 125 ps rounded up, and a signed fine correction in 1 ps units. **/
#include "SpdImage.h"

#include <algorithm>
#include <stdexcept>

namespace QzHost {

namespace {

// Turns module parameters into a serial-presence-detect image in two steps. Resolve first settles
// a full set of picosecond timings from what the caller gave and from speed-bin defaults, then one
// of two layout builders encodes them into a zero-filled byte vector, so bytes that are not
// written read as 0. A rounded-up count and its fine correction are computed separately from the
// same picosecond value. Each CRC is stored only after the bytes it covers are final. Values that
// an encoder cannot hold raise std::invalid_argument, so no partial image is returned. The
// functions share no mutable state.
constexpr uint32_t kMtbPs = 125;

// The table wins over the division because truncation misses some nominal periods: 2000000 / 2133
// gives 937 where the bin says 938, and 1066 would give 1876 instead of 1875. Rates outside the
// table take the truncated quotient.
uint32_t ClockPeriodPs (uint32_t Rate)
{
  static const struct { uint32_t Rate, Ps; } Bins[] = {
    { 800, 2500 }, { 1066, 1875 }, { 1333, 1500 }, { 1600, 1250 }, { 1866, 1071 }, { 2133, 938 },
    { 2400, 833 }, { 2666, 750 }, { 2933, 682 }, { 3200, 625 }, { 3466, 577 }, { 3600, 555 }, { 4000, 500 },
  };
  // Both the module rate and the profile rate were left at 0. This also guards the division below.
  if (Rate == 0) {
    throw std::invalid_argument ("SPD: a data rate is required");
  }
  for (auto &Bin : Bins) {
    if (Bin.Rate == Rate) {
      return Bin.Ps;
    }
  }
  return 2000000 / Rate;
}

// Medium-time-base count (rounded up) and the fine correction that brings it back to Ps.
uint8_t Medium (uint32_t Ps)
{
  // Rounding up means the count never stands for less than the requested time. 833 ps gives 7 (875
  // ps), and the largest time that fits is 255 x 125 = 31875 ps.
  uint32_t  Count = (Ps + kMtbPs - 1) / kMtbPs;
  if (Count > 0xFF) {
    throw std::invalid_argument ("SPD: time " + std::to_string (Ps) + " ps does not fit one MTB byte");
  }
  return (uint8_t)Count;
}

// Must round exactly as Medium and Mtb12 do, or count and correction no longer add up to Ps. The
// result lies between -124 and 0, so it fits a signed byte: 833 ps gives 833 - 875 = -42, stored
// as 0xD6.
uint8_t Fine (uint32_t Ps)
{
  int32_t  Count = (int32_t)((Ps + kMtbPs - 1) / kMtbPs);
  return (uint8_t)(int8_t)((int32_t)Ps - Count * (int32_t)kMtbPs);
}

// For times split into a low byte and a high nibble elsewhere, such as tRAS and tRC. The limit
// keeps the high part within four bits, so packing two of them into one byte cannot overlap.
uint32_t Mtb12 (uint32_t Ps)
{
  uint32_t  Count = (Ps + kMtbPs - 1) / kMtbPs;
  if (Count > 0xFFF) {
    throw std::invalid_argument ("SPD: time " + std::to_string (Ps) + " ps does not fit 12 MTB bits");
  }
  return Count;
}

uint32_t Mtb16 (uint32_t Ps)
{
  uint32_t  Count = (Ps + kMtbPs - 1) / kMtbPs;
  if (Count > 0xFFFF) {
    throw std::invalid_argument ("SPD: time " + std::to_string (Ps) + " ps does not fit 16 MTB bits");
  }
  return Count;
}

// Little-endian, and bits above 15 are dropped silently, so timings go through Mtb16 first to have
// their range checked.
void Put16 (std::vector<uint8_t> &Spd, size_t Offset, uint32_t Value)
{
  Spd[Offset]     = (uint8_t)Value;
  Spd[Offset + 1] = (uint8_t)(Value >> 8);
}

uint32_t Log2Exact (uint64_t Value, const char *What)
{
  // Value & (Value - 1) clears the lowest set bit, so anything left over means more than one bit
  // was set. Zero passes that test and has to be refused separately.
  if ((Value == 0) || ((Value & (Value - 1)) != 0)) {
    throw std::invalid_argument (std::string ("SPD: ") + What + " must be a power of two");
  }
  uint32_t  Bits = 0;
  while ((1ull << Bits) < Value) {
    Bits++;
  }
  return Bits;
}

// Density code of byte 4 bits 3:0: 256 Mbit is 0, each doubling adds one.
uint8_t DensityCode (uint32_t DensityGbit)
{
  // 8 Gbit gives 3 + 2 = 5. The offset of 2 arises because the argument counts whole gigabits
  // while code 0 is a quarter of one.
  return (uint8_t)(Log2Exact (DensityGbit, "density") + 2);
}

uint8_t WidthCode (uint32_t Width)
{
  switch (Width) {
    case 4:  return 0;
    case 8:  return 1;
    case 16: return 2;
    case 32: return 3;
    default: throw std::invalid_argument ("SPD: device width must be 4, 8, 16 or 32");
  }
}

// Byte 5: row address bits (12 + code) in bits 5:3, column bits (9 + code) in bits 2:0.
uint8_t AddressingByte (const SpdParameters &P, uint32_t Banks)
{
  // Widened before the shift, since 8 << 30 would already overflow 32 bits. For 8 Gbit, 16 banks
  // and x8 devices the rows are 2^33 / 2^17 = 2^16, so the byte becomes (4 << 3) | 1 = 0x21.
  uint64_t  Bits    = (uint64_t)P.DensityGbit << 30;
  uint64_t  Rows    = Bits / ((uint64_t)Banks * 1024 * P.DeviceWidth);
  uint32_t  RowBits = Log2Exact (Rows, "row count");
  if ((RowBits < 12) || (RowBits > 19)) {
    throw std::invalid_argument ("SPD: " + std::to_string (RowBits) + " row address bits cannot be encoded");
  }
  return (uint8_t)(((RowBits - 12) << 3) | 1);   // 10 column bits
}

// Timings after defaults are applied, in picoseconds, except CasMask (already in SPD bit
// positions), VoltageMv in millivolts, and Cwl and Cl in clocks.
struct ResolvedTimings {
  uint32_t tCK, tAA, tRCD, tRP, tRAS, tRC, tRFC1, tRFC2, tRFC4, tFAW, tRRD_S, tRRD_L, tCCD_L, tWR, tWTR_S, tWTR_L, tRTP,
           tRPab, CasMask, VoltageMv, Cwl, Cl;
};

// Speed-bin values for whatever the caller left at 0.
ResolvedTimings Resolve (const SpdParameters &P, const SpdTimings &T, uint32_t DefaultRate)
{
  // Zeroed because CasMask is built up with OR and a tRFC1 still at 0 is how an unknown density is
  // detected.
  ResolvedTimings  R {};
  // An XMP profile without its own rate falls back to the module's. Its other zero timings are
  // derived from this rate again; they are not copied from the standard profile.
  uint32_t         Rate = T.DataRate ? T.DataRate : DefaultRate;
  R.tCK = ClockPeriodPs (Rate);
  bool  Ddr4   = P.Type == SpdDramType::Ddr4;
  bool  Lpddr3 = P.Type == SpdDramType::Lpddr3;

  // CL that gives tAA of about 13.75-14.5 ns, the speed bins' common value.
  R.Cl   = T.Cl ? T.Cl : (Lpddr3 ? std::max (6u, (18000 + R.tCK - 1) / R.tCK) : (14000 + R.tCK - 1) / R.tCK);
  // Follows the whole-clock latency, so it moves with the chosen Cl. At DDR4-2400, Cl is (14000 +
  // 832) / 833 = 17 and tAA is 17 x 833 = 14161 ps; tRCD and tRP then default to the same value
  // outside LPDDR3.
  R.tAA  = T.tAA ? T.tAA : R.Cl * R.tCK;
  R.tRCD = T.tRCD ? T.tRCD : (Lpddr3 ? 18000 : R.tAA);
  R.tRP  = T.tRP ? T.tRP : (Lpddr3 ? 18000 : R.tAA);
  R.tRPab = T.tRPab ? T.tRPab : 21000;
  R.tRAS = T.tRAS ? T.tRAS : (Rate <= 1600 ? 35000 : (Rate <= 1866 ? 34000 : (Rate <= 2133 ? 33000 : 32000)));
  // Uses the tRAS and tRP settled above, so overriding either one also moves the default tRC.
  R.tRC  = T.tRC ? T.tRC : R.tRAS + R.tRP;

  // A 0 marks a combination without a default, for example 1 Gbit DDR4 or 16 Gbit DDR3. The
  // caller's values are applied after the lookup, so a density absent here still works when tRFC1
  // is given.
  static const struct { uint32_t Gbit, Ddr3, Ddr4, Ddr4x2, Ddr4x4, Lp; } Refresh[] = {
    { 1, 110000, 0, 0, 0, 0 }, { 2, 160000, 160000, 110000, 90000, 0 }, { 4, 260000, 260000, 160000, 110000, 130000 },
    { 8, 350000, 350000, 260000, 160000, 210000 }, { 16, 0, 550000, 350000, 260000, 0 },
  };
  for (auto &Row : Refresh) {
    if (Row.Gbit == P.DensityGbit) {
      R.tRFC1 = Lpddr3 ? Row.Lp : (Ddr4 ? Row.Ddr4 : Row.Ddr3);
      R.tRFC2 = Ddr4 ? Row.Ddr4x2 : 0;
      R.tRFC4 = Ddr4 ? Row.Ddr4x4 : 0;
    }
  }
  if (T.tRFC1) R.tRFC1 = T.tRFC1;
  if (T.tRFC2) R.tRFC2 = T.tRFC2;
  if (T.tRFC4) R.tRFC4 = T.tRFC4;
  if (R.tRFC1 == 0) {
    throw std::invalid_argument ("SPD: no refresh time known for this density; give tRFC1");
  }

  R.tFAW   = T.tFAW ? T.tFAW : (P.DeviceWidth >= 16 ? 30000 : (P.DeviceWidth == 4 ? 13000 : 21000));
  R.tRRD_S = T.tRRD_S ? T.tRRD_S : (P.DeviceWidth >= 16 ? 5300 : 3300);
  R.tRRD_L = T.tRRD_L ? T.tRRD_L : (P.DeviceWidth >= 16 ? 6400 : 4900);
  // Has to follow the width-based default above, which it replaces for DDR3 and LPDDR3 unless the
  // caller set a value.
  if (!Ddr4 && !T.tRRD_S) R.tRRD_S = 6000;      // DDR3 tRRD
  R.tCCD_L = T.tCCD_L ? T.tCCD_L : 5000;
  R.tWR    = T.tWR ? T.tWR : 15000;
  R.tWTR_S = T.tWTR_S ? T.tWTR_S : (Ddr4 ? 2500 : 7500);
  R.tWTR_L = T.tWTR_L ? T.tWTR_L : 7500;
  R.tRTP   = T.tRTP ? T.tRTP : 7500;
  // Stays 0 when unset, because each XMP writer picks its own default: 1350 mV in the DDR4 layout
  // and 1650 mV in the DDR3 one.
  R.VoltageMv = T.VoltageMv;
  R.Cwl       = T.Cwl ? T.Cwl : (R.tCK <= 1071 ? 9 : (R.tCK <= 1250 ? 8 : 7));

  if (T.CasMask != 0) {
    R.CasMask = T.CasMask;
  } else if (Lpddr3) {
    R.CasMask = 0x1FE;                          // RL 6, 8-12, 14, 16
  } else {
    // Lowest is the latency that bit 0 stands for, First the lowest one advertised. DDR4 with Cl
    // 17 sets CL 10 to 21, which are bits 3 to 14, or 0x7FF8. The cap at 18 for DDR3 keeps its
    // mask inside the two bytes that layout stores.
    uint32_t  Lowest = Ddr4 ? 7 : 4;
    uint32_t  First  = Ddr4 ? 10 : 5;
    uint32_t  Last   = std::min (R.Cl + 4, Ddr4 ? 24u : 18u);
    for (uint32_t Cl = First; Cl <= Last; Cl++) {
      R.CasMask |= 1u << (Cl - Lowest);
    }
  }
  return R;
}

void PutPartNumber (std::vector<uint8_t> &Spd, size_t Offset, size_t Length, const std::string &Part)
{
  // Longer names are cut at Length and shorter ones padded with spaces; no terminator is written.
  for (size_t Index = 0; Index < Length; Index++) {
    Spd[Offset + Index] = Index < Part.size () ? (uint8_t)Part[Index] : ' ';
  }
}

// Call only once every byte in the range has its final value; a later write there would leave the
// stored CRC stale.
void PutCrc (std::vector<uint8_t> &Spd, size_t First, size_t Count, size_t At)
{
  Put16 (Spd, At, SpdCrc16 (Spd.data () + First, Count));
}

// DDR4 and LPDDR3 (which shares the DDR4 base layout).
std::vector<uint8_t> BuildDdr4Layout (const SpdParameters &P)
{
  bool                  Lp = P.Type == SpdDramType::Lpddr3;
  std::vector<uint8_t>  Spd (512, 0);
  ResolvedTimings       T  = Resolve (P, P.Timing, P.Timing.DataRate);
  // Must agree with BankBits below, because the row count is derived from it: x16 and wider have
  // two groups of four banks, narrower devices four groups of four, LPDDR3 one group of eight.
  uint32_t              Banks = Lp ? 8 : (P.DeviceWidth >= 16 ? 8 : 16);

  Spd[0] = 0x23;                                   // 384 bytes used of 512
  Spd[1] = Lp ? 0x10 : 0x11;
  Spd[2] = Lp ? 0x0F : 0x0C;
  // 0 means unset, so a module type of 0 cannot be requested explicitly.
  Spd[3] = P.ModuleType ? P.ModuleType : (Lp ? 14 : 2);
  // Byte 4: banks per group in bits 5:4 (4 << code), bank groups in 7:6 (1 << code).
  uint8_t  BankBits = Lp ? 0x10 : (P.DeviceWidth >= 16 ? 0x40 : 0x80);
  Spd[4]  = (uint8_t)(BankBits | DensityCode (P.DensityGbit));
  Spd[5]  = AddressingByte (P, Banks);
  Spd[6]  = 0x00;                                  // monolithic single die
  Spd[7]  = P.MaxActivateCode & 0x0F;
  Spd[11] = Lp ? 0x01 : 0x03;                      // 1.2 V operable (and endurant)
  // Keeps Ranks - 1 within three bits, and stops a rank count of 0 from wrapping around. Two ranks
  // of x8 encode as (1 << 3) | 1 = 0x09.
  if (P.Ranks < 1 || P.Ranks > 8) {
    throw std::invalid_argument ("SPD: 1 to 8 ranks");
  }
  Spd[12] = (uint8_t)(((P.Ranks - 1) << 3) | WidthCode (P.DeviceWidth));
  Spd[13] = (uint8_t)(0x03 | (P.Ecc ? 0x08 : 0x00));
  Spd[14] = P.ThermalSensor ? 0x80 : 0x00;
  Spd[17] = 0x00;                                  // MTB 125 ps, FTB 1 ps
  Spd[18] = Medium (T.tCK);
  // The longest supported clock period, 1600 ps: 13 counts make 1625 ps, and the matching
  // correction of -25 goes into byte 124.
  Spd[19] = Medium (1600);
  Spd[20] = (uint8_t)T.CasMask;
  Spd[21] = (uint8_t)(T.CasMask >> 8);
  Spd[22] = (uint8_t)(T.CasMask >> 16);
  Spd[23] = (uint8_t)(T.CasMask >> 24);
  Spd[24] = Medium (T.tAA);
  Spd[25] = Medium (T.tRCD);
  if (Lp) {
    // LPDDR3: tRCD at 26, tRPab at 27, tRPpb at 28, tRFCab at 29-30.
    Spd[26] = Medium (T.tRCD);
    Spd[27] = Medium (T.tRPab);
    Spd[28] = Medium (T.tRP);
    Put16 (Spd, 29, Mtb16 (T.tRFC1));
    // Bytes 120 and 121 carry other timings here than in the DDR4 branch, which puts tRC and tRP
    // there.
    Spd[120] = Fine (T.tRP);
    Spd[121] = Fine (T.tRPab);
    Spd[122] = Fine (T.tRCD);
  } else {
    Spd[26] = Medium (T.tRP);
    // With tRAS 32000 ps (0x100 counts) and tRC 46161 ps (0x172 counts, rounded up to 370 x 125 =
    // 46250 would fall short of it by no more than the correction allows), the high nibbles share
    // byte 27.
    uint32_t  Ras = Mtb12 (T.tRAS), Rc = Mtb12 (T.tRC);
    Spd[27] = (uint8_t)(((Rc >> 8) << 4) | (Ras >> 8));
    Spd[28] = (uint8_t)Ras;
    Spd[29] = (uint8_t)Rc;
    Put16 (Spd, 30, Mtb16 (T.tRFC1));
    Put16 (Spd, 32, Mtb16 (T.tRFC2));
    Put16 (Spd, 34, Mtb16 (T.tRFC4));
    uint32_t  Faw = Mtb12 (T.tFAW);
    Spd[36] = (uint8_t)(Faw >> 8);
    Spd[37] = (uint8_t)Faw;
    Spd[38] = Medium (T.tRRD_S);
    Spd[39] = Medium (T.tRRD_L);
    Spd[40] = Medium (T.tCCD_L);
    uint32_t  Wr = Mtb12 (T.tWR), WtrS = Mtb12 (T.tWTR_S), WtrL = Mtb12 (T.tWTR_L);
    Spd[41] = (uint8_t)(Wr >> 8);
    Spd[42] = (uint8_t)Wr;
    Spd[43] = (uint8_t)(((WtrL >> 8) << 4) | (WtrS >> 8));
    Spd[44] = (uint8_t)WtrS;
    Spd[45] = (uint8_t)WtrL;
    // Only these timings have a correction byte; tRAS, tFAW, tWR and the tWTR pair keep their
    // rounded-up value.
    Spd[117] = Fine (T.tCCD_L);
    Spd[118] = Fine (T.tRRD_L);
    Spd[119] = Fine (T.tRRD_S);
    Spd[120] = Fine (T.tRC);
    Spd[121] = Fine (T.tRP);
    Spd[122] = Fine (T.tRCD);
  }
  Spd[123] = Fine (T.tAA);
  Spd[124] = Fine (1600);
  Spd[125] = Fine (T.tCK);
  // Covers bytes 0 to 125, so it comes after the corrections that both branches share.
  PutCrc (Spd, 0, 126, 126);

  // Module-specific block: height, thickness, raw card, address mapping.
  Spd[128] = 0x11;
  Spd[129] = 0x11;
  Spd[130] = P.RawCard;
  Spd[131] = P.AddressMirror ? 0x01 : 0x00;
  PutCrc (Spd, 128, 126, 254);

  // Manufacturing information.
  Put16 (Spd, 320, P.ModuleManufacturer);
  Spd[322] = 0x01;
  Spd[323] = P.ManufacturingYear;
  Spd[324] = P.ManufacturingWeek;
  // Most significant byte first, unlike the Put16 fields. Nothing from byte 320 on is covered by
  // either CRC, so serial and part number can change without recomputing them.
  Spd[325] = (uint8_t)(P.SerialNumber >> 24);
  Spd[326] = (uint8_t)(P.SerialNumber >> 16);
  Spd[327] = (uint8_t)(P.SerialNumber >> 8);
  Spd[328] = (uint8_t)P.SerialNumber;
  PutPartNumber (Spd, 329, 20, P.PartNumber);
  Put16 (Spd, 350, P.DramManufacturer);

  if (P.Xmp && !Lp) {
    Spd[384] = 0x0C;
    Spd[385] = 0x4A;
    Spd[386] = (uint8_t)(0x01 | (P.XmpProfile2Enabled ? 0x02 : 0x00));
    Spd[387] = 0x20;
    for (int Profile = 0; Profile < 2; Profile++) {
      if ((Profile == 1) && !P.XmpProfile2Enabled) {
        break;
      }
      const SpdTimings  &Source = Profile == 0 ? P.XmpProfile1 : P.XmpProfile2;
      ResolvedTimings    X      = Resolve (P, Source, P.Timing.DataRate);
      // The profiles start at bytes 393 and 440; the last byte written for the second one is 478,
      // inside the 512-byte image.
      size_t             B      = 393 + 47 * Profile;
      uint32_t           Mv     = X.VoltageMv ? X.VoltageMv : 1350;
      // Whole volts in bit 7 and hundredths below: 1350 mV gives 0x80 | 35 = 0xA3. Anything finer
      // than 10 mV is dropped.
      Spd[B]      = (uint8_t)(((Mv / 1000) << 7) | ((Mv % 1000) / 10));
      Spd[B + 3]  = Medium (X.tCK);
      Spd[B + 4]  = (uint8_t)X.CasMask;
      Spd[B + 5]  = (uint8_t)(X.CasMask >> 8);
      Spd[B + 6]  = (uint8_t)(X.CasMask >> 16);
      Spd[B + 7]  = (uint8_t)(X.CasMask >> 24);
      Spd[B + 8]  = Medium (X.tAA);
      Spd[B + 9]  = Medium (X.tRCD);
      Spd[B + 10] = Medium (X.tRP);
      uint32_t  Ras = Mtb12 (X.tRAS), Rc = Mtb12 (X.tRC), Faw = Mtb12 (X.tFAW);
      Spd[B + 11] = (uint8_t)(((Rc >> 8) << 4) | (Ras >> 8));
      Spd[B + 12] = (uint8_t)Ras;
      Spd[B + 13] = (uint8_t)Rc;
      Put16 (Spd, B + 14, Mtb16 (X.tRFC1));
      Put16 (Spd, B + 16, Mtb16 (X.tRFC2));
      Put16 (Spd, B + 18, Mtb16 (X.tRFC4));
      Spd[B + 20] = (uint8_t)(Faw >> 8);
      Spd[B + 21] = (uint8_t)Faw;
      Spd[B + 22] = Medium (X.tRRD_S);
      Spd[B + 23] = Medium (X.tRRD_L);
      Spd[B + 32] = Fine (X.tRRD_L);
      Spd[B + 33] = Fine (X.tRRD_S);
      Spd[B + 34] = Fine (X.tRC);
      Spd[B + 35] = Fine (X.tRP);
      Spd[B + 36] = Fine (X.tRCD);
      Spd[B + 37] = Fine (X.tAA);
      Spd[B + 38] = Fine (X.tCK);
    }
  }
  return Spd;
}

// Also serves LPDDR3 when the caller asks for this layout. DDR3 has no short and long variants of
// tRRD and tWTR, so the single fields take the _S values.
std::vector<uint8_t> BuildDdr3Layout (const SpdParameters &P)
{
  std::vector<uint8_t>  Spd (256, 0);
  ResolvedTimings       T = Resolve (P, P.Timing, P.Timing.DataRate);

  Spd[0] = (uint8_t)((P.Ddr3CrcShort ? 0x80 : 0x00) | 0x10 | (P.Xmp ? 0x03 : 0x02));   // 256 total; 176 or 256 used
  Spd[1] = 0x13;
  bool  Lp = P.Type == SpdDramType::Lpddr3;
  Spd[2] = Lp ? 0xF1 : 0x0B;
  Spd[3] = P.ModuleType ? P.ModuleType : (Lp ? 3 : 2);
  Spd[4] = DensityCode (P.DensityGbit);            // bits 6:4 = 0: eight banks
  Spd[5] = AddressingByte (P, 8);
  Spd[6] = Lp ? 0x04 : (P.Ddr3LowVoltage ? 0x02 : 0x00);   // LPDDR3: 1.2 V
  if (P.Ranks < 1 || P.Ranks > 4) {
    throw std::invalid_argument ("SPD: DDR3 has 1 to 4 ranks");
  }
  Spd[7]  = (uint8_t)(((P.Ranks - 1) << 3) | WidthCode (P.DeviceWidth));
  Spd[8]  = (uint8_t)(0x03 | (P.Ecc ? 0x08 : 0x00));
  Spd[9]  = 0x11;                                  // FTB 1 ps
  Spd[10] = 1;                                     // MTB 1/8 ns
  Spd[11] = 8;
  Spd[12] = Medium (T.tCK);
  Spd[14] = (uint8_t)T.CasMask;
  Spd[15] = (uint8_t)(T.CasMask >> 8);
  Spd[16] = Medium (T.tAA);
  Spd[17] = Medium (T.tWR);
  Spd[18] = Medium (T.tRCD);
  Spd[19] = Medium (T.tRRD_S);
  Spd[20] = Medium (T.tRP);
  uint32_t  Ras = Mtb12 (T.tRAS), Rc = Mtb12 (T.tRC), Faw = Mtb12 (T.tFAW);
  Spd[21] = (uint8_t)(((Rc >> 8) << 4) | (Ras >> 8));
  Spd[22] = (uint8_t)Ras;
  Spd[23] = (uint8_t)Rc;
  Put16 (Spd, 24, Mtb16 (T.tRFC1));
  Spd[26] = Medium (T.tWTR_S);
  Spd[27] = Medium (T.tRTP);
  Spd[28] = (uint8_t)(Faw >> 8);
  Spd[29] = (uint8_t)Faw;
  Spd[31] = 0x81;                                  // extended temperature, PASR
  Spd[32] = P.ThermalSensor ? 0x80 : 0x00;
  Spd[34] = Fine (T.tCK);
  Spd[35] = Fine (T.tAA);
  Spd[36] = Fine (T.tRCD);
  Spd[37] = Fine (T.tRP);
  Spd[38] = Fine (T.tRC);
  if (Lp) {
    Spd[39] = Medium (T.tRPab);                   // all-bank precharge of the LPDDR3 variant
    Spd[40] = Fine (T.tRPab);
  }
  Spd[41] = P.MaxActivateCode & 0x0F;
  Spd[60] = 0x0F;
  Spd[62] = P.RawCard;
  Spd[63] = P.AddressMirror ? 0x01 : 0x00;
  Put16 (Spd, 117, P.ModuleManufacturer);
  Spd[119] = 0x01;
  Spd[120] = P.ManufacturingYear;
  Spd[121] = P.ManufacturingWeek;
  Spd[122] = (uint8_t)(P.SerialNumber >> 24);
  Spd[123] = (uint8_t)(P.SerialNumber >> 16);
  Spd[124] = (uint8_t)(P.SerialNumber >> 8);
  Spd[125] = (uint8_t)P.SerialNumber;
  // Written after the manufacturer and serial bytes because the long form covers 117 to 125. The
  // short form stops at 116 and so does not depend on them. The part number lies outside both.
  PutCrc (Spd, 0, P.Ddr3CrcShort ? 117 : 126, 126);
  PutPartNumber (Spd, 128, 18, P.PartNumber);
  Put16 (Spd, 148, P.DramManufacturer);

  if (P.Xmp && !Lp) {
    Spd[176] = 0x0C;
    Spd[177] = 0x4A;
    Spd[178] = (uint8_t)(0x01 | (P.XmpProfile2Enabled ? 0x02 : 0x00));
    Spd[179] = 0x13;
    Spd[180] = 1; Spd[181] = 8;                    // profile 1 MTB
    Spd[182] = 1; Spd[183] = 8;                    // profile 2 MTB
    Spd[184] = 0x11;
    for (int Profile = 0; Profile < 2; Profile++) {
      if ((Profile == 1) && !P.XmpProfile2Enabled) {
        break;
      }
      const SpdTimings  &Source = Profile == 0 ? P.XmpProfile1 : P.XmpProfile2;
      ResolvedTimings    X      = Resolve (P, Source, P.Timing.DataRate);
      // Profile blocks begin at bytes 185 and 220, and the last write of the second is at 250,
      // within the 256 bytes.
      size_t             B      = 185 + 35 * Profile;
      uint32_t           Mv     = X.VoltageMv ? X.VoltageMv : 1650;
      // Volts from bit 5 up and 50 mV steps below: 1650 mV gives 0x20 | 13 = 0x2D. A remainder
      // under 50 mV is dropped.
      Spd[B]      = (uint8_t)(((Mv / 1000) << 5) | ((Mv % 1000) / 50));
      Spd[B + 1]  = Medium (X.tCK);
      Spd[B + 2]  = Medium (X.tAA);
      Spd[B + 3]  = (uint8_t)X.CasMask;
      Spd[B + 4]  = (uint8_t)(X.CasMask >> 8);
      // The write latency is stored as a time, so clocks are multiplied out first: 9 x 938 = 8442
      // ps, which is 68 counts.
      Spd[B + 5]  = Medium (X.Cwl * X.tCK);
      Spd[B + 6]  = Medium (X.tRP);
      Spd[B + 7]  = Medium (X.tRCD);
      Spd[B + 8]  = Medium (X.tWR);
      uint32_t  XRas = Mtb12 (X.tRAS), XRc = Mtb12 (X.tRC), XFaw = Mtb12 (X.tFAW);
      Spd[B + 9]  = (uint8_t)(((XRc >> 8) << 4) | (XRas >> 8));
      Spd[B + 10] = (uint8_t)XRas;
      Spd[B + 11] = (uint8_t)XRc;
      Put16 (Spd, B + 12, 62);                     // tREFI 7.8 us in units of 1000 MTB
      Put16 (Spd, B + 14, Mtb16 (X.tRFC1));
      Spd[B + 16] = Medium (X.tRTP);
      Spd[B + 17] = Medium (X.tRRD_S);
      Spd[B + 18] = (uint8_t)(XFaw >> 8);
      Spd[B + 19] = (uint8_t)XFaw;
      Spd[B + 20] = Medium (X.tWTR_S);
      Spd[B + 23] = Medium (2 * X.tCK);            // 2N command rate
      Spd[B + 26] = Fine (X.tCK);
      Spd[B + 27] = Fine (X.tAA);
      Spd[B + 28] = Fine (X.tRP);
      Spd[B + 29] = Fine (X.tRCD);
      Spd[B + 30] = Fine (X.tRC);
    }
  }
  return Spd;
}

}  // namespace

uint16_t
SpdCrc16 (const uint8_t *Data, size_t Length)
{
  // Wider than the result on purpose of the shift: bits pushed past 15 stay in the upper half,
  // never affect the 0x8000 test, and vanish in the final cast. A single byte 0x01 yields 0x1021,
  // and an empty range yields 0.
  uint32_t  Crc = 0;
  for (size_t Index = 0; Index < Length; Index++) {
    Crc ^= (uint32_t)Data[Index] << 8;
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc & 0x8000) ? ((Crc << 1) ^ 0x1021) : (Crc << 1);
    }
  }
  return (uint16_t)Crc;
}

std::vector<uint8_t>
BuildSpdImage (const SpdParameters &Parameters)
{
  // Lpddr3Ddr3Layout matters only for LPDDR3; DDR4 ignores it. The choice also fixes the image
  // size, 256 or 512 bytes.
  bool  Ddr3Layout = (Parameters.Type == SpdDramType::Ddr3) ||
                      ((Parameters.Type == SpdDramType::Lpddr3) && Parameters.Lpddr3Ddr3Layout);
  return Ddr3Layout ? BuildDdr3Layout (Parameters) : BuildDdr4Layout (Parameters);
}

uint16_t
Jep106Code (uint32_t Bank, uint8_t Id)
{
  // Bit 7 of the input is discarded and recomputed, so an id may be passed with or without its
  // parity bit.
  auto  OddParity = [] (uint8_t Value) {
    uint8_t  Low = Value & 0x7F;
    return (uint8_t)((__builtin_popcount (Low) & 1) ? Low : (Low | 0x80));
  };
  if ((Bank < 1) || (Bank > 128) || ((Id & 0x7F) == 0) || ((Id & 0x7F) == 0x7F)) {
    throw std::invalid_argument ("JEP106: bank 1 to 128 and an id other than 0 and 0x7F");
  }
  // Bank 1 with id 0x2C gives 0x2C80: a count of 0 has no bits set and gains the parity bit, while
  // 0x2C already has three.
  return (uint16_t)(OddParity ((uint8_t)(Bank - 1)) | (OddParity (Id) << 8));
}

uint32_t
SpdModuleSizeMb (const SpdParameters &P)
{
  uint32_t  DieMb = P.DensityGbit * 1024 / 8;
  // 64 / DeviceWidth is the number of devices that fill a 64-bit rank, so ECC devices are not
  // counted. One rank of 8 Gbit x8 gives 8 x 1024 = 8192 MB.
  return 64 / P.DeviceWidth * DieMb * P.Ranks;
}

}  // namespace QzHost
