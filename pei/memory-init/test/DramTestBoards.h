/** @file  Boards of each DRAM type for the whole-module tests: the default DDR4 board, or the same
           board with its DIMMs made DDR3 or LPDDR3, on one or two channels of one or two DIMMs,
           with a chosen rank count and ECC; one POST of the module on a board and what a restore
           must put back. **/
#pragma once
#include <Board.h>
#include <FakeMemoryPlatform.h>
#include <PeiHarness.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

namespace MemoryInitTest {

// One POST of the module (the checkpoints of the last one kept).
inline void
RunModulePost (QzHost::PeiHarness &Pei)
{
  QzHost::FakeMemoryPlatform ().Checkpoints.clear ();
  EFI_STATUS  Status = EFI_NOT_STARTED;
  ASSERT_TRUE (Pei.RunEntry (_ModuleEntryPoint, &Status));
  ASSERT_TRUE (Pei.Dispatch ());
  ASSERT_TRUE (Pei.InstallPolicy ());
  ASSERT_TRUE (Pei.InstallMasterBootMode ());
}

// The checkpoints of the last POST, for a failure's message.
inline std::string
CheckpointCodes ()
{
  std::string  Text;
  char         Code[8];
  for (uint16_t C : QzHost::FakeMemoryPlatform ().Checkpoints) {
    snprintf (Code, sizeof (Code), " %04X", C);
    Text += Code;
  }
  return Text;
}

// MCHBAR 0..0x5FFF as the board holds it, one word per four bytes.
inline std::vector<uint32_t>
MchDump (QzHost::SimBoard &Board)
{
  std::vector<uint32_t>  Values;
  for (uint32_t Offset = 0; Offset < 0x6000; Offset += 4) {
    Values.push_back ((uint32_t)Board.SystemAgent ().Mch ().Get (Offset, 4));
  }
  return Values;
}

// A register training leaves and a restore must put back: the DDR-IO lanes and the command and
// clock delays (but the bytes' training feedback at +0x60), the channels' timing registers and
// the processor Vref fields.
inline bool
TrainedRegister (uint32_t Offset)
{
  if (Offset < 0x3000) {
    return ((Offset & 0xFF) != 0x60) && (Offset != 0x84);
  }
  return ((Offset >= 0x4000) && (Offset < 0x4100)) || ((Offset >= 0x4400) && (Offset < 0x4500)) || (Offset == 0x4278) ||
         (Offset == 0x4678);
}

// The trained registers of two dumps (MchDump) that differ, one line each: data control 0's load
// strobes and rank select (bits 20-23) say only what the last load asked for, 0x84 counts its
// three Vref fields.
inline std::vector<std::string>
TrainedRegisterDifferences (const std::vector<uint32_t> &Cold, const std::vector<uint32_t> &Fast)
{
  std::vector<std::string>  Lines;
  char                      Line[80];
  for (uint32_t i = 0; (i < Cold.size ()) && (i < Fast.size ()); i++) {
    uint32_t  Mask = ((4 * i < 0x3000) && ((4 * i & 0xFF) == 0x80)) ? ~0x00F00000u : ~0u;
    if (4 * i == 0x84) {
      Mask = 0x1FFFFF;
    } else if (!TrainedRegister (4 * i)) {
      continue;
    }
    if ((Cold[i] & Mask) != (Fast[i] & Mask)) {
      snprintf (Line, sizeof (Line), "register %x: %08x, then %08x", 4 * i, Cold[i] & Mask, Fast[i] & Mask);
      Lines.push_back (Line);
    }
  }
  return Lines;
}

}  // namespace MemoryInitTest
