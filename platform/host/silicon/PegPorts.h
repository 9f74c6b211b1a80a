/** @file  The PEG root ports 0:1.0-0:1.2 of the simulated system agent and their links. A port
           exists when the bifurcation (0:1:0 0x504 bits 17:16, read-only) gives it and answers
           while its DEVEN bit is set. A slot with a card reports presence (0xBA bit 6); its link
           comes up LinkUpNs after power-on or after link disable clears, at the lowest of the
           port's target speed (0xD0), the card's speed and the port's capability, and as wide as
           the card, the port and its lane-enable field (0x224 bits 4:0) allow. While it is down,
           0x11A bit 1 (negotiation pending) is set and 0x214 bits 19:16 are not 7 (L0). A retrain
           (0xB0 bit 5) shows training (0xB2 bit 11) for RetrainNs and ends at the new speed; at
           Gen3 the equalisation-complete bit (0xD2 bit 1) is then set. A port with 0xD20 bit 30
           and link disable reports its lanes off in 0:1:0 0x464 after PowerDownNs (never, when
           stuck). The analog blocks (0x100-0xFFF) are storage; the coefficient port 0x384
           answers a full-swing query with bits 11:6 = FullSwing.

           The card behind a port is a PciCardModel; it answers on the port's secondary bus. **/
#pragma once
#include "HostMachine.h"
#include "PciCard.h"
#include "SystemAgent.h"

#include <functional>
#include <memory>
#include <vector>

namespace QzHost {

struct PegSlotConfig {
  bool                Card        = false;
  uint8_t             MaxSpeed    = 3;
  uint8_t             MaxWidth    = 16;
  bool                NeverTrains = false;        // presence but no link
  PciCardDescription  Device;                     // what answers on the secondary bus
};

struct PegConfig {
  bool           Present      = false;            // the ports are modelled
  uint8_t        Bifurcation  = 1;                // 0 x8/x4/x4, 1 x16, 2 x8/x8
  bool           LaneReversal = false;            // 0:1:0 0xD0C bit 20
  PegSlotConfig  Slots[3];
  uint64_t       LinkUpNs     = 20000000;         // 20 ms
  uint64_t       RetrainNs    = 2000000;
  uint64_t       PowerDownNs  = 50000;
  bool           PowerDownStuck = false;
  uint8_t        FullSwing    = 48;
  // Error counters (device 0:7:0 while DEVEN bit 14 is set; BAR0 decodes four 16-byte blocks,
  // word +12 of block n counts the errors of port n while its link is up). A lane whose lane
  // register 0xA00 + 0x10 × lane has bit 10 (injection on) errs at ErrorsPerStepUs × (s - m) per µs
  // when the injected step s (decoded from its bundle register 0x900 + 0x20 × bundle) exceeds its
  // margin m = LaneMargin (lane, preset in lane-register bits 15:12); default 12 steps.
  std::function<uint8_t (uint32_t Lane, uint8_t Preset)> LaneMargin;
  uint32_t       ErrorsPerStepUs = 1;
  uint8_t        WidthLostAtStep = 0;             // non-zero: that step narrows the link to x8 for good
  // Offset codes: bundle register 0x914 + 0x20 × bundle: bits 5:0 select code 49 or 50 (any other
  // select faults), bits 27:16 read the selected code and, written with bit 31, replace it (fields
  // 3:0, 6:4, 10:7 weighted 15, 40, 80; bit 11 the sign). A lane errs at ErrorsPerStepUs × ((d - m) / 10
  // + 1) per µs while either code of its bundle lies d > m offset units from OffsetCodeReset, with
  // m = LaneOffsetMargin (lane, preset); default: no lane errs. A code below the reset value is
  // held to LaneOffsetMarginBelow instead when that is given (a lane that gives way on one side).
  std::function<uint16_t (uint32_t Lane, uint8_t Preset)> LaneOffsetMargin;
  std::function<uint16_t (uint32_t Lane, uint8_t Preset)> LaneOffsetMarginBelow;
  uint16_t       OffsetCodeReset = 0x0A3;
};

class PegPortsModel {
 public:
  PegPortsModel (SystemAgentModel &SystemAgent, const PegConfig &Config);
  ~PegPortsModel ();
  PciFunction *Port (uint32_t Function) { return Function < 3 ? mPorts[Function] : nullptr; }
  PciCardModel *Card (uint32_t Function) { return Function < 3 ? mCards[Function].get () : nullptr; }
  bool    LinkUp (uint32_t Function) const { return mLinks[Function].Up; }
  uint8_t Speed (uint32_t Function) const { return mLinks[Function].Speed; }
  uint8_t Width (uint32_t Function) const { return mLinks[Function].Width; }
  // Coefficient writes to 0x384 {lane, pre, cursor, post}, in order.
  struct Coefficient { uint8_t Lane, Pre, Cursor, Post; };
  const std::vector<Coefficient> &Coefficients () const { return mCoefficients; }
  bool ErrorCountersDecoded () const { return mCountersMapped != 0; }
  uint16_t OffsetCode (uint32_t Bundle, uint32_t Select) const { return mOffsetCodes[Bundle & 7][Select == 50 ? 1 : 0]; }

 private:
  struct Link { bool Up = false; uint8_t Speed = 0; uint8_t Width = 0; uint64_t Event = 0; bool Training = false; };
  void Define (uint32_t Function);
  void Train (uint32_t Function);
  void Down (uint32_t Function);
  void Show (uint32_t Function);
  void LinkControl (uint32_t Function, uint64_t Old);
  void UpdateVisibility ();
  void UpdatePowerState ();
  void DefineErrorCounters ();
  void RemapErrorCounters ();
  uint32_t ErrorRate (uint32_t Function);
  std::vector<uint32_t> PhysicalLanes (uint32_t Function) const;

  SystemAgentModel                     &mSa;
  PegConfig                            mConfig;
  PciFunction                          *mPorts[3] = {};
  std::unique_ptr<PciCardModel>        mCards[3];
  Link                                 mLinks[3];
  std::vector<Coefficient>             mCoefficients;
  uint64_t                             mPowerEvent = 0;
  PciFunction                          *mCounterDevice = nullptr;
  RegisterFile                         mCounters { "PEG error counters", 0x40 };
  uint64_t                             mCountersMapped = 0;
  uint64_t                             mCountedAtNs[4] = {};
  bool                                 mWidthLost[3] = {};
  uint16_t                             mOffsetCodes[8][2] = {};
};

}  // namespace QzHost
