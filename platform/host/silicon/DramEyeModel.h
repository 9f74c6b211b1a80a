/** @file  The deterministic DRAM eye model behind MCHBAR: the DDR-IO broadcasts and the CPU Vref
           generator, the effective per-lane knobs read from the registers (never from the
           firmware's shadows), one eye per channel, rank and byte lane for reads and one for
           writes, and the test engine whose error counts and flags come from those eyes. One
           seed draws every lane; named profiles override single lanes; the dump lists them.

           Conventions: DramModelConventions.h, "The eye model". **/
#pragma once
#include <cstdint>
#include <string>

#include "DramModelConventions.h"   // the model's conventions, every part's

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
  bool      MidLevelReadOrigin      = false;   // DDR3/LPDDR3: read Vref centres taken at the first test (see above)
  bool      MidLevelReadOriginTaken = false;
  bool      Ddr4ReadOrigin      = false;   // DDR4 board: read Vref centres around the first loaded read Vref (see above)
  bool      Ddr4ReadOriginTaken[2][4][9] {};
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
