/** @file  The DRAM eye model's read-strobe arrival and the DDR-IO receivers' offsets.

           Conventions:
           - Receive-enable position of a rank's byte, in ticks (64 per clock):
             P = 64 x (round trip - IO latency) + the receive-enable delay, from the channel's
             0x4020 (rank bits 8r..8r+6) and 0x4024 (bits 4r..4r+3) and the loaded RX word's
             bits 0-8 (as the eye model loads it), + 4 x the byte's receive-enable offset (data
             control 3 bits 0-5, signed; 4 ticks per step as the receive-enable margin moves
             the delay, the two sharing one margin slot).
           - The read strobe of a lane first rises at Arrival = 64 x (31 + 2 x CL) + Offset, CL
             from the channel's 0x4070 bits 16-20, two clocks earlier on DDR4 with CL 14 or more
             (above 1866 MT/s, where the training's coarse window starts at 0), and two clocks
             earlier per command clock less than 3N held (0x401C bits 2-3: N - 1, 3 meaning 1N;
             the training runs at 3N, the late timing step drops to 1N or 2N; on an LPDDR3
             channel, type code 2 in bits 0-1, the field at 3 is the training's hold); it is low before
             that (idle and preamble) and
             high for HighWidth ticks of each of the burst's four clocks, low after the burst.
           - Strobe feedback: an engine run on a channel whose byte has data control 0 bit 2 set
             writes that byte's 0x60 with 63 when the strobe is high at P of the first rank of
             the channel's rank list, else 0 (a stuck-high byte always reads 63).
           - Read gate: once a rank's round trip in 0x4020 is non-zero, a test of that rank sees
             read errors 4^k when P is k 4-tick steps beyond GateHalf of Arrival - 64 (the middle
             of the preamble); a zero round trip (reset) gates nothing.
           - Receivers: comparator k (0-7 the data bits, 8 the strobe comparator) of a byte reads 1
             at offset code p while p <= Switch[k] + floor ((V - Vc) / 4), V = 2 x RX Vref field
             (bits 26-31, signed, of the sampled rank's loaded word) + data control 3 bits 24-30;
             codes come from the rank's per-bit read Vref register (+0x50 + 4r, nibble k) and, for
             comparator 8, data control 2 bits 9-12. A data control 0 write with bit 3 set samples
             every comparator of that byte into 0x60 bits 0-8 (rank from bits 22-23).
           - Aliasing: a DIMM with RealRows set holds fewer rows than its SPD says; an engine run
             whose sequence reads back (0x48A8 bits 28-31 non-zero) and whose row wrap (0x48E8
             bits 24-41) reaches RealRows on a rank of that DIMM sees the rows alias: 64 errors
             on the channel. The board's memory is host memory, so engine writes (a scrub) land
             nowhere but in the verdict. **/
#pragma once
#include <cstdint>

namespace QzHost {

class SimBoard;
class RegisterFile;

struct DramStrobeLane {
  int32_t  Offset;       // ticks past 64 x (31 + 2 CL)
  int32_t  HighWidth;    // ticks high per clock
  int32_t  GateHalf;     // ticks around the preamble's middle that read cleanly
};

struct DramReceiveEnableState {
  DramStrobeLane  Strobe[2][4][9] {};
  bool            StuckHigh[2][9] {};
  int32_t         ReceiverVref[2][9] {};     // Vc of each byte's comparators
  int32_t         Switch[2][9][9] {};        // channel, byte, comparator: last code reading 1 at Vc
  uint32_t        RealRows[2][2] {};         // channel, DIMM: rows the devices really have (0: as many as tested)
};

DramReceiveEnableState &DramReceiveEnableModel ();
void    DramReceiveEnableReset (uint32_t Seed);
// The tick at which a lane's strobe first rises, with the channel's CL as now programmed.
int32_t DramStrobeArrival (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte);
// The lane's receive-enable position now.
int32_t DramReceiveEnablePosition (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte);
// The code comparator k of a byte switches at (last code reading 1) for an effective Vref V.
int32_t DramReceiverSwitchCode (uint32_t Channel, uint32_t Byte, uint32_t Comparator, int32_t Vref);

// Hooks of the eye model.
// Writes the strobe feedback; returns the errors of a read-back walk past a DIMM's real rows.
uint32_t DramReceiveEnableEngineRun (SimBoard &Board, RegisterFile &File, uint32_t Channel, uint32_t Rank);
uint32_t DramReceiveEnableErrors (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte);
void     DramReceiverSample (RegisterFile &File, uint32_t Channel, uint32_t Byte, uint32_t DataControl0, uint32_t LoadedRx);

}  // namespace QzHost
