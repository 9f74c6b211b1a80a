/** @file  Boards of each DRAM type for the whole-module tests: the default DDR4 board, or the same
           board with its DIMMs made DDR3 or LPDDR3, on one or two channels of one or two DIMMs,
           with a chosen rank count and ECC. **/
#pragma once
#include <Board.h>

#include <cstdint>

namespace MemoryInitTest {

struct DramBoard {
  const char                *Name;
  QzHost::SpdDramType       Type;
  uint32_t                  DensityGbit, Width, Rate, Cl;   // Rate 0: the default board's DIMMs
  uint32_t                  Capid0A;                        // DDR3 is allowed by CAPID0_A bit 0
  const uint8_t             (*DqByteMaps)[12];              // where the default maps do not fit
  uint8_t                   DdrType;
  uint32_t                  Channels        = 2;            // populated channels, from channel 0
  uint32_t                  DimmsPerChannel = 1;
  uint32_t                  Ranks           = 0;            // 0: the DIMM's own
  bool                      Ecc             = false;
};

// An LPDDR3 board routes its clock and command groups so that the pairs the SPD step checks match.
inline constexpr uint8_t  kLpddr3DqByteMaps[2][12] = { { 0x0F, 0xF0, 0x0F, 0xCC, 0x33, 0xCC, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00 },
                                                       { 0x0F, 0xF0, 0x0F, 0xCC, 0x33, 0xCC, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00 } };

inline QzHost::BoardDescription
MakeBoard (const DramBoard &B)
{
  QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
  for (uint32_t Channel = 0; Channel < 2; Channel++) {
    QzHost::DimmDescription  &First = Board.Dimms[Channel][0];
    auto                     &Spd   = First.Spd;
    if (B.Rate != 0) {
      Spd.Type            = B.Type;
      Spd.DensityGbit     = B.DensityGbit;
      Spd.DeviceWidth     = B.Width;
      Spd.Timing          = QzHost::SpdTimings ();
      Spd.Timing.DataRate = B.Rate;
      Spd.Timing.Cl       = B.Cl;
      Spd.Xmp             = false;
    }
    if (B.Ranks != 0) {
      Spd.Ranks = B.Ranks;
    }
    Spd.Ecc = B.Ecc;
    for (uint32_t Slot = 1; Slot < B.DimmsPerChannel; Slot++) {
      uint8_t  Address = Board.Dimms[Channel][Slot].SmbusAddress8;
      Board.Dimms[Channel][Slot]                  = First;
      Board.Dimms[Channel][Slot].SmbusAddress8    = Address;
      Board.Dimms[Channel][Slot].Spd.SerialNumber = Spd.SerialNumber + 0x100 * Slot;
    }
    if (Channel >= B.Channels) {
      Board.Dimms[Channel][0].Present = Board.Dimms[Channel][1].Present = false;
    }
  }
  Board.SystemAgent.Capid0A |= B.Capid0A;
  return Board;
}

}  // namespace MemoryInitTest
