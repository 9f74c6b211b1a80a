/** @file  The DMI link of the simulated board: the registers both ends of the link expose
           (DMIBAR in the system agent, port 0xEF in the PCH). Virtual-channel negotiation and
           retraining take virtual time and set their pending/training bits meanwhile; the link
           trains to the lowest of the target speed and what both ends support; the coefficient
           port answers the full-swing query and logs each lane override. Either wait can be made
           to stick for time-out tests. Registers the link code does not use stay undefined. **/
#pragma once
#include "Pch.h"
#include "SystemAgent.h"

#include <vector>

namespace QzHost {

struct DmiLinkConfig {
  uint8_t   SaMaxSpeed    = 3;        // the system agent's supported speed
  uint8_t   PchMaxSpeed   = 3;        // PCR 0x21A4 bits 3:0
  bool      LaneReversed  = false;    // DMIBAR 0xD0C bit 20
  uint8_t   FullSwing     = 48;       // answered to the coefficient query
  uint64_t  RetrainNs     = 20000;
  uint64_t  VcNegotiateNs = 5000;
  uint64_t  EqualiseNs    = 2000000;  // software equalisation until L0
};

class DmiLinkModel {
 public:
  DmiLinkModel (SystemAgentModel &Sa, PchModel &Pch, const DmiLinkConfig &Config);

  void SetRetrainStuck (bool Stuck) { mRetrainStuck = Stuck; }
  void SetVcStuck (bool Stuck) { mVcStuck = Stuck; }
  uint8_t  CurrentSpeed () const { return mSpeed; }
  uint32_t Retrains () const { return mRetrains; }
  struct Coefficient { uint8_t Lane, Pre, Cursor, Post; };
  const std::vector<Coefficient> &Coefficients () const { return mCoefficients; }

 private:
  void DefineSa (RegisterFile &Dmi);
  void DefinePch (RegisterFile &Pcr);
  uint8_t Target () const;

  SystemAgentModel          &mSa;
  PchModel                  &mPch;
  DmiLinkConfig             mConfig;
  bool                      mRetrainStuck = false, mVcStuck = false;
  uint64_t                  mTrainDue = 0, mEqDue = 0;
  uint64_t                  mVcDue[2][3] = {};       // [SA, PCH][VC0, VC1, VCm]
  uint8_t                   mSpeed = 1;
  uint32_t                  mRetrains = 0;
  std::vector<Coefficient>  mCoefficients;
};

}  // namespace QzHost
