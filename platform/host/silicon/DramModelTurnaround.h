/** @file  The DRAM's turnaround needs behind the eye model: per channel the shortest gap each of
           the sixteen turnaround fields (0x400C, 0x4010, 0x4014, 0x4018) may have, and per byte
           the receive-FIFO offset and receive-enable extension (data control 1) a read needs.
           A test run whose traffic crosses a field set below its need fails every byte of the
           channel; a byte whose FIFO fields are out of its window fails on its own.

           Conventions (the model's own):
           - Needs: once armed, the first value a register receives (the controller's conservative
             SPD-derived programming) less a slack of 0..2 drawn per channel and field from the
             seed; tests may set needs directly. Unarmed (the default) nothing is enforced: a POST
             programs the turnarounds more than once (a restart, a second frequency), so "the
             first value" is only meaningful where a test arms the model before it programs them.
           - Field order as the channel record's turnaround copy: per register (read-read,
             read-write, write-read, write-write) same rank (write-read 7 bits), same rank short,
             different rank, different DIMM.
           - Traffic: each programmed sub-sequence word (count from 0x48A8 bits 28-30 + 1, words
             at 0x4808 + 40 x channel) is read-only (type bits 22-23 = 0), write-only (1), writes
             followed by reads (2) or reads followed by writes (3); it crosses the read-read,
             write-write, write-read or read-write fields. Same-rank (and, on DDR4, short) fields
             are always crossed; a rank list with two back-to-back ranks of one DIMM crosses the
             different-rank field, of two DIMMs the different-DIMM field (the list wraps).
           - A field d steps below its need adds 4^d errors to every byte of the channel; a byte
             outside its FIFO window adds 4^d errors for d steps outside. **/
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
// Errors the running test adds to one byte of a channel.
uint32_t DramTurnaroundErrors (RegisterFile &Mch, uint32_t Channel, uint32_t Byte);

}  // namespace QzHost
