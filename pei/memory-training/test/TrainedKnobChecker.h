/** @file  The trained-knob checker: after training on the DRAM eye model, reads every trained knob
           back through the model (DramEyeKnobs and the model parts' accessors: what the DDR-IO and
           the DRAM hold, never the firmware's shadows) and compares it with the model's drawn
           truth. Tolerances: data timing on the lane's eye centre +-1 step, Vref +-2 (a Vref
           shared by several lanes on the centre of their common window or on the mean of their
           centres, the two sound choices of a centring); receive enable on the
           strobe's arrival - 64 +-1 tick; write leveling on the clock edge +-2; each bit +-1 of
           its eye with a spread of at most 1; command groups, control and command Vref +-2 of
           their passing windows (a shared command Vref: the channels' common window; LPDDR3:
           each device's CA and chip-select samples); the LPDDR3
           CA bit map equal to the board's permutation; the reported rank margins equal to the
           model's distances to the eye edges (receive enable: to the read gate's; command
           timing: the clock's move while the commands reach and their capture edge follows it;
           command Vref: of the one generator both channels share but on DDR4) from the trained
           knobs +-1.

           Every knob out of tolerance gives one line naming its lane, not only the first. **/
#pragma once
#include "MemoryInitInternal.h"

#include <Board.h>

#include <cstdint>
#include <string>
#include <vector>

namespace MemoryTrainingTest {

// Which knobs to check (a step's test asks for the knobs that step trains).
enum KnobChecks : uint32_t {
  kCheckReadTiming    = 1u << 0,
  kCheckReadVref      = 1u << 1,
  kCheckWriteTiming   = 1u << 2,
  kCheckWriteVref     = 1u << 3,
  kCheckReceiveEnable = 1u << 4,
  kCheckLeveling      = 1u << 5,
  kCheckCommand       = 1u << 6,    // timing of the groups and controls (LPDDR3: the CA samples)
  kCheckCommandVref   = 1u << 7,
  kCheckPerBit        = 1u << 8,
  kCheckCaBitMap      = 1u << 9,
  kCheckRankMargins   = 1u << 10,   // data and receive-enable margins; needs the outputs
  kCheckCommandMargins = 1u << 11,  // command timing and Vref margins (DDR3/DDR4); needs the outputs
  kCheckData          = kCheckReadTiming | kCheckReadVref | kCheckWriteTiming | kCheckWriteVref,
  kCheckMargins       = kCheckRankMargins | kCheckCommandMargins,   // the reported margins (they need the outputs)
  kCheckEverything    = 0xFFF,
};

// The population the checker walks: channels, their ranks, byte lanes, DRAM type.
struct KnobLayout {
  uint8_t   DdrType     = MEM_DDR4;
  uint8_t   ChannelMask = 0;
  uint8_t   RankMask[MEM_CHANNELS] {};
  uint32_t  ByteLanes   = 8;
  bool      SplitCommandVref = false;   // DDR4: each channel its own command Vref (else one shared)
};

// The population as the board's DIMMs describe it (slot s holds ranks 2s, 2s + 1).
KnobLayout KnobLayoutOfBoard (const QzHost::SimBoard &Board);
// The population as a fixture's outputs describe it.
KnobLayout KnobLayoutOfOutputs (const MEMORY_INIT_OUTPUTS &Outputs);

// One line per knob out of tolerance (empty: every checked knob holds). Outputs is needed for
// kCheckRankMargins only. The registers the checker moves to probe windows are put back.
std::vector<std::string> CheckTrainedKnobs (QzHost::SimBoard &Board, const KnobLayout &Layout, uint32_t Checks,
                                            const MEMORY_INIT_OUTPUTS *Outputs = nullptr);

// The lines joined, for a gtest message.
std::string KnobReport (const std::vector<std::string> &Lines);

}  // namespace MemoryTrainingTest
