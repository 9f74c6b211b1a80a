/** @file  The memory controller's DRAM command path, as the memory code drives it: the command
           sequencer (0x41C0 reset, 0x41C8 queue, 0x419C spacing and count, 0x41D0 start, the
           0x4804 done/error bits), the mode-register port (0x4214/0x4218) and the idle bits the
           code waits on. Every command that reaches the pins is logged per rank, and the DRAM's
           mode-register state is kept per rank (DDR4 MR6 per device), so tests read the JEDEC
           sequence from what the DRAM saw rather than from register writes.
           Conventions: DramModelConventions.h, "The command path". **/
#pragma once
#include <cstdint>
#include <vector>

namespace QzHost {

class SimBoard;

struct DramCommand {
  uint8_t   Type;      // sequencer command type (0 DDR3 MRS, 8 DDR4 MRS, 6/14 ZQ); 0xFF a port write
  uint8_t   Bank;      // on the pins (mirroring already applied)
  uint32_t  Address;
};

struct DramCommandState {
  std::vector<DramCommand>  Log[2][4];           // channel, rank
  uint16_t                  Mr[2][4][16] {};      // last value by bank seen on the pins
  uint16_t                  Mr6PerDevice[2][4][9] {};
  bool                      Mr6Initialised[2][4] {};  // a rank-wide MR6 (the JEDEC init's) reached the rank
  bool                      MrWritten[2][4] {};       // any mode-register write reached the rank
  uint8_t                   Lpddr3Mr[2][4][256] {};
  uint8_t                   Lpddr3CaMode[2][4] {};  // LPDDR3 CA training: 41 or 48 while in it, 0 after MR42
  bool                      ErrorNext[2] {};      // the next start of this channel reports an error
  bool                      PortStuck  = false;   // the mode-register port stays busy
  bool                      DrainStuck = false;   // the queue-drain bits stay busy
  uint32_t                  Starts = 0;
};

DramCommandState &DramCommands ();
// The entries written to a channel's 0x41C8 port since its last reset (0x41C0 bit 4).
const std::vector<uint64_t> &DramCommandQueue (uint32_t Channel);
// Defines the registers on the board's MCHBAR and clears the state.
void DefineDramCommandRegisters (SimBoard &Board);

}  // namespace QzHost
