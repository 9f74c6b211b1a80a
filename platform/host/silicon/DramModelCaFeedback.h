/** @file  LPDDR3 command/address training in the DRAM eye model: the DRAM's CA training mode
           (MR41/MR48 enter, MR42 leaves), the CA values it reflects onto its data lines through
           the board's CA-to-DQ wiring, and the command and chip-select eyes of each channel.

           Conventions: DramModelConventions.h, "LPDDR3 CA training". **/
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
  uint8_t    StuckHigh[9];   // DQ bits of a byte that read 1 in every reflected value (a short)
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
