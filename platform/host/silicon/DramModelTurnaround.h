/** @file  The DRAM's turnaround needs behind the eye model: per channel the shortest gap each of
           the sixteen turnaround fields (0x400C, 0x4010, 0x4014, 0x4018) may have, and per byte
           the receive-FIFO offset and receive-enable extension (data control 1) a read needs.
           A test run whose traffic crosses a field set below its need fails every byte of the
           channel; a byte whose FIFO fields are out of its window fails on its own.

           Conventions: DramModelConventions.h, "The turnarounds". **/
#pragma once
#include <cstdint>

namespace QzHost {

class RegisterFile;

struct DramTurnaroundState {
  bool     Latched[2][4] {};         // channel, register: needs taken from its first write
  uint8_t  Need[2][16] {};           // channel, field
  uint8_t  Slack[2][16] {};          // drawn: need = first value - slack
  int32_t  FifoOffsetMax[2][9];      // signed bits 14-17 of data control 1 may be at most this
  int32_t  ExtensionMin[2][9];       // bits 18-20 at least this
  bool     Ddr4 = false;             // short same-rank fields are crossed
  bool     Armed = false;            // the next first write of a register takes its needs
};

DramTurnaroundState &DramTurnarounds ();
void     DramTurnaroundReset (uint32_t Seed);
void     AttachDramTurnaroundModel (RegisterFile &Mch);
// Takes every channel's needs from the four registers as they stand now (less the slack) and
// latches them: a whole POST calls it where the controller holds its conservative values.
void     DramTurnaroundTakeNeeds (RegisterFile &Mch);
// Errors the running test adds to one byte of a channel.
uint32_t DramTurnaroundErrors (RegisterFile &Mch, uint32_t Channel, uint32_t Byte);

}  // namespace QzHost
