/** @file  LPDDR3 command/address training in the DRAM eye model: the DRAM's CA training mode
           (MR41/MR48 enter, MR42 leaves), the CA values it reflects onto its data lines through
           the board's CA-to-DQ wiring, and the command and chip-select eyes of each channel.

           Conventions (off by default: the switch Enabled):
           - A channel carries two devices g (bytes DeviceBytes[g], default 0x0F and 0xF0), each
             on its own clock (0x180C + 0x100 c, bits 7g..7g+6) and CA group (0x1A08 + 0x100 c,
             low half for device 0, high half for device 1), with a drawn flight skew Skew[g]
             (-2..2). A device samples CA and CS at Delay - Clock[g] + Skew[g]; the command eye of
             device g is Command[g].Centre +- Command[g].Half, the chip-select eye of rank r
             (0x1C18 + 0x100 c, 7 bits per rank) Control[r].Centre +- Control[r].Half; centres
             -3..3, half-widths 30..34 (every window of a channel pair overlaps the others by 49
             steps or more, so the coarse grid of 16 finds three values that pass everywhere).
           - A CA cycle is an engine start (0x4800 bit 0) while 0x4D98 is 2: for each channel
             whose 0x48A8 has bits 11 and 12 set and one rank in CA training mode, every byte
             whose data control 2 has bits 5 and 6 set gets feedback (0x60): the CA bits of the
             reflected entry when both eyes pass, 0x07 when only the chip select does, 0 when it
             does not. The data test does not run.
           - The reflected entry is the first pattern entry (0x41C8 queue of the channel) whose
             chip-select bits (high word bits 0-3, active low) select the rank, or the second when
             seed 1 (0x41A4 + 0x400 c) has bit 22 set. Its command word w and address a are
             rebuilt from the split fields; CA bit i = 2k + e (k = 0..3, e = 0 for w, 1 for a) is
             bit k of that word, and lands on DQ bit BitMap[byte][i] of each byte.
           - With Enabled, a data test on a lane whose device misses its command or chip-select eye
             fails with the capped error count. **/
#pragma once
#include <cstdint>

namespace QzHost {

class RegisterFile;

struct DramCaEye {
  int32_t  Centre;
  int32_t  Half;
};

struct DramCaChannel {
  uint8_t    DeviceBytes[2];
  int32_t    Skew[2];
  DramCaEye  Command[2];
  DramCaEye  Control[4];
  uint8_t    BitMap[9][8];   // byte, CA bit -> DQ bit
};

struct DramCaState {
  bool           Enabled = false;
  DramCaChannel  Channels[2] {};
  uint32_t       Cycles = 0;
};

DramCaState &DramCaModel ();
void DramCaModelReset (uint32_t Seed);
// The device (0 or 1) of a byte.
uint32_t DramCaDevice (uint32_t Channel, uint32_t Byte);
// Where device g of the channel samples the command and the rank's chip select now.
int32_t DramCaCommandSample (RegisterFile &File, uint32_t Channel, uint32_t Device);
int32_t DramCaControlSample (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t Device);

// Hooks of DramEyeModel.cpp: an engine start (TRUE when it was a CA cycle), and whether a data
// test of the lane fails on its command path.
bool DramCaEngineStart (RegisterFile &File);
bool DramCaLaneFails (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t Byte);

}  // namespace QzHost
