/** @file  The DRAM-training fixture: the memory fixture with two populated channels (one dual-rank
           DIMM each, eight byte lanes) of a chosen type, and the DRAM eye model told where the
           write Vref lives. **/
#pragma once
#include "MemoryTrainingInternal.h"
#include "MemoryInitTestSupport.h"

#include <DramEyeModel.h>
#include <DramModelLeveling.h>

namespace MemoryTrainingTest {

class TrainingFixture : public MemoryInitTest::MemoryInitFixture {
 protected:
  void SetUp () override
  {
    MemoryInitFixture::SetUp ();
    // The step tests place the write eye on the absolute TX delay: no leveled strobe under it
    // (the write-leveling tests switch it on).
    QzHost::DramLeveling ().Enabled = false;
    Populate (MEM_DDR3);
  }
  void Populate (MEMORY_DDR_TYPE Type)
  {
    MEMORY_INIT_OUTPUTS  &O = Ctx ().Outputs;
    O.DdrType          = Type;
    O.ByteLanes        = 8;
    O.DataRate         = 2133;
    O.SupplyVoltage[0] = 1350;
    O.TrainRankMask    = 0x3;
    for (int c = 0; c < 2; c++) {
      O.Channels[c].Status             = 2;
      O.Channels[c].DimmCount          = 1;
      O.Channels[c].RankPresentMask    = 0x3;
      O.Channels[c].Dimms[0].RankCount = 2;
      Ctx ().RegisterCache->Channels[c].VrefDqRange = 1;
    }
    QzHost::DramEyeModel ().DramVrefDq = (Type == MEM_DDR4);
    QzHost::DramEyeModel ().Ddr4ReadOrigin = false;   // the tests place the read eyes themselves
  }
  CHANNEL_OUTPUT_RECORD &Out (int Channel) { return Ctx ().Outputs.Channels[Channel]; }
  uint32_t Reg (uint32_t Offset) { return (uint32_t)Mch ().Get (Offset, 4); }
};

}  // namespace MemoryTrainingTest
