/** @file  Fixture of the SPD and timing tests: the memory fixture on a 0x906E0 processor with the
           cold path chosen, and DIMMs fitted from generator parameters. **/
#pragma once
#include "MemoryInitTestSupport.h"
#include "MemoryTimings.h"

#include <SpdImage.h>

#include <cstring>
#include <vector>

namespace MemoryInitTest {

class SpdFixture : public MemoryInitFixture {
 protected:
  void SetUp () override
  {
    MemoryInitFixture::SetUp ();
    Ctx ().Inputs.CpuFamily    = 0x906E0;
    Ctx ().Inputs.SteppingCode = 9;
    Ctx ().Inputs.Mode         = MEM_MODE_COLD;
    for (auto &Channel : Ctx ().Inputs.ChannelInputs) {
      Channel.Status = 2;
      for (auto &Dimm : Channel.Dimms) {
        Dimm.Status = 2;      // not fitted until Fit
      }
    }
  }
  // A DIMM from generator parameters in a slot the population setting leaves enabled (or not).
  void Fit (uint32_t Channel, uint32_t Slot, const QzHost::SpdParameters &P, bool Disabled = false)
  {
    FitImage (Channel, Slot, QzHost::BuildSpdImage (P), Disabled);
  }
  void FitImage (uint32_t Channel, uint32_t Slot, const std::vector<uint8_t> &Image, bool Disabled = false)
  {
    DIMM_INPUT_RECORD  &Dimm = Ctx ().Inputs.ChannelInputs[Channel].Dimms[Slot];
    memset (Dimm.Spd, 0, sizeof (Dimm.Spd));
    memcpy (Dimm.Spd, Image.data (), Image.size ());
    Dimm.Status = Disabled ? 1 : 0;
  }
  uint8_t *Spd (uint32_t Channel, uint32_t Slot) { return Ctx ().Inputs.ChannelInputs[Channel].Dimms[Slot].Spd; }
  DIMM_OUTPUT_RECORD &Out (uint32_t Channel, uint32_t Slot) { return Ctx ().Outputs.Channels[Channel].Dimms[Slot]; }
  TIMING_PROFILE_RECORD &Timing (uint32_t Profile = 0) { return Ctx ().Outputs.Channels[0].Timing[Profile]; }
};

// DDR4 unbuffered DIMM of a speed bin: CL-tRCD-tRP in clocks at the rate.
inline QzHost::SpdParameters
Ddr4Bin (uint32_t Rate, uint32_t Cl, uint32_t DensityGbit = 8, uint32_t Width = 8, uint32_t Ranks = 1)
{
  QzHost::SpdParameters  P;
  P.Type             = QzHost::SpdDramType::Ddr4;
  P.DensityGbit      = DensityGbit;
  P.DeviceWidth      = Width;
  P.Ranks            = Ranks;
  P.Timing.DataRate  = Rate;
  P.Timing.Cl        = Cl;
  return P;
}

inline QzHost::SpdParameters
Ddr3Bin (uint32_t Rate, uint32_t Cl, uint32_t DensityGbit = 4, uint32_t Width = 8, uint32_t Ranks = 1)
{
  QzHost::SpdParameters  P = Ddr4Bin (Rate, Cl, DensityGbit, Width, Ranks);
  P.Type = QzHost::SpdDramType::Ddr3;
  return P;
}

}  // namespace MemoryInitTest
