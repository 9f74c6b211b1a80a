/** @file  LPDDR3 CA training in the DRAM eye model (conventions in DramModelConventions.h). **/
#include "DramModelCaFeedback.h"
#include "DramModelDraw.h"

#include "DramCommandModel.h"
#include "HostMachine.h"

#include <cstdlib>

namespace QzHost {

namespace {

// Plays the DRAM side of CA training against the register file. A reset draws skews, eyes and
// wiring into one shared state; an engine start then turns the programmed delays into samples,
// tests them against those eyes and writes a feedback word per byte. Data tests ask the same eyes
// whether the command path holds. Reset also clears the enable flag, so training has to be enabled
// after it.
DramCaState  mCa;

constexpr uint32_t  kClockDelays   = 0x180C;
constexpr uint32_t  kCommandDelays = 0x1A08;
constexpr uint32_t  kControlDelays = 0x1C18;

uint32_t
Field7 (RegisterFile &File, uint32_t Offset, uint32_t Index)
{
  return (uint32_t)(File.Get (Offset, 4) >> (7 * Index)) & 0x7F;
}

bool
Inside (const DramCaEye &Eye, int32_t Sample)
{
  return std::abs (Sample - Eye.Centre) <= Eye.Half;
}

// The rank of the channel in CA training mode (-1: none).
int
TrainingRank (uint32_t Channel)
{
  // The lowest rank in training mode wins if several are.
  for (int Rank = 0; Rank < 4; Rank++) {
    if (DramCommands ().Lpddr3CaMode[Channel][Rank] != 0) {
      return Rank;
    }
  }
  return -1;
}

// The CA bits of the entry the DRAM reflects (bit i = CA bit i).
uint8_t
ReflectedValue (RegisterFile &File, uint32_t Channel, uint32_t Rank)
{
  const std::vector<uint64_t>  &Queue = DramCommandQueue (Channel);
  uint32_t                     Want   = (File.Get (0x41A4 + 0x400 * Channel, 4) & (1u << 22)) ? 1 : 0;
  uint32_t                     Seen   = 0;
  const uint64_t               *Entry = nullptr;
  for (const uint64_t &Word : Queue) {
    if ((Word >> 32) & (1u << Rank)) {
      continue;   // chip select high: not this rank
    }
    // Kept before the count is tested, so if the second entry is wanted but only one selects this
    // rank, that one is used.
    Entry = &Word;
    if (Seen++ == Want) {
      break;
    }
  }
  if (Entry == nullptr) {
    return 0;
  }
  uint32_t  Low = (uint32_t)*Entry, High = (uint32_t)(*Entry >> 32);
  uint32_t  X = Low & 0x1FFFF, Y = (Low >> 24) & 0xF, Z = (High >> 8) & 0xF;
  // Swaps bits 0 and 2 of Z, so 0b001 becomes 0b100.
  uint32_t  Z0 = (Z & 2) | ((Z & 1) << 2) | ((Z >> 2) & 1);
  uint32_t  Words[2] = { Z0 | ((X >> 11) & 7) << 3 | ((X >> 10) & 1) << 6 | (Y & 7) << 7, X & 0x3FF };
  uint8_t   Value = 0;
  for (uint32_t k = 0; k < 4; k++) {
    for (uint32_t e = 0; e < 2; e++) {
      // Interleaves the low four bits of both words, the first on even bits and the second on odd:
      // 0b0101 and 0b0011 give 0x1B.
      Value |= (uint8_t)(((Words[e] >> k) & 1) << (2 * k + e));
    }
  }
  return Value;
}

}  // namespace

DramCaState &DramCaModel () { return mCa; }

void
DramCaModelReset (uint32_t Seed)
{
  mCa = DramCaState ();
  // Draws come from one stream, so adding or reordering one changes the values after it for the
  // same seed.
  DramDraw  D (Seed, 0xCA7A1000u);
  auto      Range = [&D] (int32_t Low, int32_t High) { return D.Range (Low, High); };
  for (DramCaChannel &Channel : mCa.Channels) {
    Channel.DeviceBytes[0] = 0x0F;
    Channel.DeviceBytes[1] = 0xF0;
    for (uint32_t g = 0; g < 2; g++) {
      Channel.Skew[g]    = Range (-2, 2);
      Channel.Command[g] = { Range (-3, 3), Range (30, 34) };
    }
    for (DramCaEye &Eye : Channel.Control) {
      Eye = { Range (-3, 3), Range (30, 34) };
    }
    // Each byte's CA bits land on its DQ bits in a drawn order.
    for (auto &Byte : Channel.BitMap) {
      for (uint32_t i = 0; i < 8; i++) {
        Byte[i] = (uint8_t)i;
      }
      // Swapping within the identity order keeps each row a permutation, so no two CA bits share a
      // DQ bit.
      for (uint32_t i = 7; i > 0; i--) {
        uint32_t  j = (uint32_t)Range (0, (int32_t)i);
        uint8_t   t = Byte[i];
        Byte[i] = Byte[j];
        Byte[j] = t;
      }
    }
  }
}

uint32_t
DramCaDevice (uint32_t Channel, uint32_t Byte)
{
  // Only the second mask is consulted; byte 8 lies beyond its eight bits and so falls to device 0.
  return (mCa.Channels[Channel & 1].DeviceBytes[1] & (1u << Byte)) ? 1 : 0;
}

int32_t
DramCaCommandSample (RegisterFile &File, uint32_t Channel, uint32_t Device)
{
  uint32_t  Base = 0x100 * Channel;
  // A later clock lowers the sample: command 40, clock 32 and skew -2 give 6. The difference is
  // not wrapped.
  return (int32_t)Field7 (File, kCommandDelays + Base, Device) - (int32_t)Field7 (File, kClockDelays + Base, Device) +
         mCa.Channels[Channel].Skew[Device];
}

int32_t
DramCaControlSample (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t Device)
{
  uint32_t  Base = 0x100 * Channel;
  // Control delay is per rank but clock delay per device, so one control setting has to suit both
  // devices.
  return (int32_t)Field7 (File, kControlDelays + Base, Rank) - (int32_t)Field7 (File, kClockDelays + Base, Device) +
         mCa.Channels[Channel].Skew[Device];
}

bool
DramCaEngineStart (RegisterFile &File)
{
  if (!mCa.Enabled || (File.Get (0x4D98, 4) != 2)) {
    return false;
  }
  mCa.Cycles++;
  for (uint32_t c = 0; c < 2; c++) {
    if ((File.Get (0x48A8 + 8 * c, 4) & 0x1800) != 0x1800) {
      continue;
    }
    int  Rank = TrainingRank (c);
    for (uint32_t b = 0; b < 9; b++) {
      uint32_t  Feedback = 0x100 * c + 0x200 * b + 0x60;
      // The negative rank is caught here, before it can index the control eyes below.
      if ((Rank < 0) || ((File.Get (0x100 * c + 0x200 * b + 0x70, 4) & 0x60) != 0x60)) {
        File.Set (Feedback, 4, 0);
        continue;
      }
      const DramCaChannel  &Ch = mCa.Channels[c];
      uint32_t             g   = DramCaDevice (c, b);
      // Chip select is tested first: a miss reads 0 whatever the command timing, while a command
      // miss alone reads the fixed 0x07.
      if (!Inside (Ch.Control[Rank], DramCaControlSample (File, c, (uint32_t)Rank, g))) {
        File.Set (Feedback, 4, 0);
      } else if (!Inside (Ch.Command[g], DramCaCommandSample (File, c, g))) {
        File.Set (Feedback, 4, 0x07);
      } else {
        uint8_t  Value = ReflectedValue (File, c, (uint32_t)Rank);
        uint32_t Dq    = 0;
        for (uint32_t i = 0; i < 8; i++) {
          // With CA bit 0 wired to DQ 5, a value of 0x01 reads back as 0x20.
          Dq |= ((Value >> i) & 1u) << Ch.BitMap[b][i];
        }
        File.Set (Feedback, 4, Dq | Ch.StuckHigh[b]);
      }
    }
  }
  return true;
}

bool
DramCaLaneFails (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t Byte)
{
  if (!mCa.Enabled) {
    return false;
  }
  const DramCaChannel  &Ch = mCa.Channels[Channel & 1];
  uint32_t             g   = DramCaDevice (Channel, Byte);
  return !Inside (Ch.Command[g], DramCaCommandSample (File, Channel, g)) ||
         !Inside (Ch.Control[Rank & 3], DramCaControlSample (File, Channel, Rank & 3, g));
}

}  // namespace QzHost
