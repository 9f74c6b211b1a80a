/** @file  The deterministic DRAM eye model behind MCHBAR: the DDR-IO broadcasts and the CPU Vref
           generator, the effective per-lane knobs read from the registers (never from the
           firmware's shadows), one eye per channel, rank and byte lane for reads and one for
           writes, and the test engine whose error counts and flags come from those eyes. One
           seed draws every lane; named profiles override single lanes; the dump lists them.

           Conventions (the firmware's algorithms fix only thresholds; these are the model's):
           - Knob units are register steps. Read timing = RX strobe P (per-rank RX bits 9-14,
             as loaded) + data control 3 bits 6-11; read Vref = RX bits 26-31 (signed 6, as
             loaded) + data control 3 bits 24-30 (signed 7). Write timing = TX data delay (per-
             rank TX bits 0-8, as loaded) + data control 3 bits 12-17; write Vref = the device's
             MR6 VrefDQ offset (DDR4: range 1 value - 13, range 2 value - 36, less the origin: the
             offset the device holds at the first engine test (or DramEyeTakeNominals) after a
             rank-wide MR6 reached its rank, i.e. the nominal the JEDEC initialisation computed,
             which a real board's eye centre sits near; 0 until then) or the channel's latched CPU
             field of 0x84 (bits 14-20 channel 0, 7-13 channel 1).
           - Per-rank delays act once loaded: a data control 0 write with bit 20 (RX) or 21 (TX)
             copies rank bits 22-23's registers of that byte (or of every byte for a broadcast)
             into the effective set. With strict loads off the registers act at once.
           - Eye: |dt| / HalfTiming + |dv| / HalfVref <= 1 passes. Outside it the lane sees
             4^k errors, k the distance in steps beyond the edge along the move (k = 1: four
             errors, ApproxLog 7), capped at 2^23 - 1. A test passes a lane only when both the
             read and the write eye pass; the counts add.
           - Test engine: 0x4800 bit 2 clears 0x4804's error bits, the counters 0x4300 + 4k and
             the flags 0x4340/0x4344/0x4348/0x434C (+0x400 per channel); bit 0 runs every channel
             whose 0x48A8 bit 11 is set over the ranks of 0x4930 (count 0x48E8 bits 56-58 + 1),
             adding to counters and flags (bytes 0-7, and 8 with ECC DIMMs), and sets the done bits 16-17 of 0x4804 1 us later
             (bits 0-1 for a channel with errors). Counter k counts byte n when 0x4360 + 4k is
             0x100 | n, the channel's lanes when it is 0. A failing byte flags all eight lanes.
           - Broadcasts: 0x3000 + 0x100c + r writes r of bytes 0-8 of channel c; 0x3600 + r
             writes r of every byte of both channels. 0x84 request bits 21-23 latch the field and
             set done bits 29-31; request bits read 0.
           - DDR3 boards (Ddr3ReadOrigin, set on attach): the DQ lines end at the mid-level (SSTL),
             where the receiver-offset step balances the receivers, so the read eyes' Vref centres
             sit around the read Vref each lane holds at the first engine test after the model's
             reset: centre = that knob + the drawn centre / 3 (-2..2). Fixtures keep the drawn
             centres (their boards attach as DDR4).
           - Comp engine (switch CompEngine, on for the board): a write of 0x5F08 bit 8 sets each
             type's code from its target field of 0x3A14/0x3A18 (types 0 and 1 signed) as clamp
             (Base + Slope x field); the slew types 5-8 count delay stages (bits 0-3; bit 4 is the
             rate), their code falling as the stages grow: clamp (Base - Slope x (stages - 8)), the
             five-bit codes (types 5, 8) mid-range at 13..19; type 0 adds 16 while the range bit
             (0x3A14 bit 3) is set; the second drive code (0x3A00 bits 9-14) is the first + 1, the
             second termination code (0x3A04 bits 26-31) the first + 2. Off (fixtures that script
             codes), the code registers keep what tests put there. **/
#pragma once
#include <cstdint>
#include <string>

#include "SpdImage.h"

namespace QzHost {

class SimBoard;

struct DramEye {
  int32_t  CentreTiming;    // steps of the knob
  int32_t  CentreVref;
  int32_t  HalfTiming;      // > 0
  int32_t  HalfVref;        // > 0
};

struct DramLane {
  DramEye  Read;
  DramEye  Write;
};

// A comp type's code: clamp (Base + Slope x target field, 0, code maximum).
struct DramCompLine {
  int32_t  Base;
  int32_t  Slope;
};

struct DramEyeModelState {
  uint32_t  Seed         = 0;
  bool      StrictLoads  = true;   // per-rank delays act only once loaded
  bool      EngineStuck  = false;  // done bits never come
  bool      DramVrefDq   = false;  // write Vref from each device's MR6 (DDR4), else from 0x84
  uint32_t  ByteLanes    = 8;      // lanes the engine checks (9 with the ECC byte)
  uint32_t  ForcedErrors = 0;      // channel error bits every run reports besides the eyes'
  uint32_t  LatchedVref  = 0;      // the three fields of 0x84 as last latched
  bool      CompEngine   = false;  // a comp update (0x5F08 bit 8) recomputes the codes from the targets
  DramCompLine Comp[9] {};         // per comp type 0-8
  DramLane  Lanes[2][4][9] {};     // channel, rank, byte
  int32_t   VrefDqOrigin[2][4][9] {};        // DDR4 write Vref origin per device (see the conventions)
  bool      VrefDqOriginTaken[2][4][9] {};
  uint32_t  Runs         = 0;
  bool      Ddr3ReadOrigin      = false;   // DDR3 board: read Vref centres taken at the first test (see above)
  bool      Ddr3ReadOriginTaken = false;
};

// The default board's seed.
constexpr uint32_t kDramEyeDefaultSeed = 0x5EED0137;

DramEyeModelState &DramEyeModel ();
// Draws every lane from the seed within ranges that keep each training step convergent.
void DramEyeModelReset (uint32_t Seed = kDramEyeDefaultSeed);
// The seed the boards attached from now on draw from (sticky; kDramEyeDefaultSeed until set).
void DramEyeModelSetBoardSeed (uint32_t Seed);
// Defines the model's hooks on the board's MCHBAR (called by DefineMemoryControllerRegisters).
void AttachDramEyeModel (SimBoard &Board);

// What the model sees now, from the registers: the effective knobs of a lane.
struct DramLaneKnobs {
  int32_t  ReadTiming, ReadVref, WriteTiming, WriteVref;
};
DramLaneKnobs DramEyeKnobs (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte);
// Errors a test of this lane would see now (0 inside both eyes).
uint32_t DramEyeErrors (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte);
// The same with the failing bits (all eight unless the per-bit view is on), and the lane's eyes
// as the electrical settings leave them.
uint32_t DramEyeLaneErrors (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte, uint8_t *FailBits);
DramLane DramEyeLane (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte);
// Takes the nominals not taken yet from the registers and the DRAM now (the DDR-IO settings', the
// DRAM-side terminations', the DDR4 VrefDQ origin); every engine test does it first.
void DramEyeTakeNominals (SimBoard &Board);
// The RX word of a lane as the model uses it (loaded, or the register with strict loads off).
uint32_t DramEyeLoadedRx (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte);
// The TX word of a lane as the model uses it (write leveling reads its strobe there).
uint32_t DramEyeLoadedTx (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte);
// One line per lane: the drawn parameters.
std::string DramEyeDump ();
// The eye arithmetic, for the model's other files: steps beyond a diamond's edge, and their count.
uint32_t DramEyeStepsOutside (const DramEye &Eye, int32_t Timing, int32_t Vref);
uint32_t DramEyeErrorCount (uint32_t Steps);

}  // namespace QzHost
