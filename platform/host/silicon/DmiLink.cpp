/** @file  The DMI link (see DmiLink.h). **/
#include "DmiLink.h"

#include <algorithm>

namespace QzHost {

namespace {

// Plays both ends of the link through register hooks driven by virtual time. A write that starts
// something (channel negotiation, a retrain, equalisation) only stores a due time, and the read
// hook of the matching status register compares the clock with that time and sets the bits it
// reports. Nothing is scheduled, so state such as the link speed moves on only when a status
// register is read. The system agent and PCH sides keep separate channel deadlines but share one
// speed, which the PCH side brings up to date by reading the system agent's link status.
constexpr uint32_t kSaVcControl[3] = { 0x14, 0x20, 0x38 };
constexpr uint32_t kSaVcStatus[3]  = { 0x1A, 0x26, 0x3E };
constexpr uint32_t kPchVcControl[3] = { 0x2014, 0x2020, 0x2040 };
constexpr uint32_t kPchVcStatus[3]  = { 0x201A, 0x2026, 0x2046 };

}  // namespace

DmiLinkModel::DmiLinkModel (SystemAgentModel &Sa, PchModel &Pch, const DmiLinkConfig &Config)
  : mSa (Sa), mPch (Pch), mConfig (Config)
{
  DefineSa (Sa.Dmi ());
  DefinePch (Pch.Pcr (0xEF));
  // A reset drops every pending deadline and puts the link back at speed 1. The stuck switches,
  // the retrain count and the coefficient log are left alone, so a test can set a switch before a
  // reset and read the log after it.
  HostMachine ().OnReset ([this] (ResetKind) {
    mTrainDue = mEqDue = 0;
    // The 2 x 3 deadline table is filled as one run of six entries.
    std::fill (&mVcDue[0][0], &mVcDue[0][0] + 6, 0);
    mSpeed = 1;
  });
}

// The trained speed is the smallest of the requested target and the two ends' limits, and a target
// field of 0 counts as speed 1. With target 3, a system agent limit of 3 and a PCH limit of 2, the
// result is 2.
uint8_t
DmiLinkModel::Target () const
{
  uint8_t  Want = (uint8_t)(mSa.Dmi ().Get (0x98, 2) & 0xF);
  if (Want == 0) {
    Want = 1;
  }
  return std::min ({ Want, mConfig.SaMaxSpeed, mConfig.PchMaxSpeed });
}

void
DmiLinkModel::DefineSa (RegisterFile &Dmi)
{
  const uint32_t  W2 = RegisterFile::kWidth2, W4 = RegisterFile::kWidth4;
  for (int Vc = 0; Vc < 3; Vc++) {
    // VC0 is always enabled with id 0 and carries TC0.
    Dmi.Define (kSaVcControl[Vc], 4, Vc == 0 ? 0x80000001ull : 0, Vc == 0 ? 0x87000001ull : 0);
    Dmi.Define (kSaVcStatus[Vc], 2, 0, 0xFFFF);
    // Only a write with the enable bit (31) set starts a negotiation; writing the bit again
    // restarts the wait.
    Dmi.OnWrite (kSaVcControl[Vc], 4, [this, Vc] (RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
      if (Written & 0x80000000ull) {
        mVcDue[0][Vc] = HostMachine ().NowNs () + mConfig.VcNegotiateNs;
      }
    });
    // Bit 1 means negotiation pending. With the default 5000 ns, an enable at time 1000 reads 2
    // until time 6000 and 0 from then on.
    Dmi.OnRead (kSaVcStatus[Vc], 2, [this, Vc] (RegisterFile &F, uint32_t At) {
      F.Set (At, 2, (mVcStuck || HostMachine ().NowNs () < mVcDue[0][Vc]) ? 2 : 0);
    });
  }
  Dmi.Define (0x84, 4, 0x00437C43);
  // Link control: bit 5 (retrain) reads as 0 and starts training.
  Dmi.Define (0x88, 2, 0, 0, 0, Well::Core, W2).Label (0x88, "DMI link control");
  Dmi.OnWrite (0x88, 2, [this] (RegisterFile &F, uint32_t At, uint64_t, uint64_t Written) {
    if (Written & 0x20) {
      mTrainDue = HostMachine ().NowNs () + mConfig.RetrainNs;
      mRetrains++;
      // A retrain discards an equalisation deadline set earlier, so link status 2 reads 0 until
      // bit 0 of 0xD98 rises again.
      mEqDue = 0;
      F.Set (At, 2, Written & ~0x20ull);
    }
  });
  Dmi.Define (0x8A, 2, 0x0001, 0xFFFF, 0, Well::Core, W2).Label (0x8A, "DMI link status");
  Dmi.OnRead (0x8A, 2, [this] (RegisterFile &F, uint32_t At) {
    bool  Training = mRetrainStuck || HostMachine ().NowNs () < mTrainDue;
    // A zero deadline means no retrain since the last reset, and the speed then stays at 1
    // whatever the target says. Otherwise the target is evaluated at this read, so CurrentSpeed ()
    // shows the new speed only once a status register has been read.
    if (!Training && mTrainDue != 0) {
      mSpeed = Target ();
    }
    // During training the old speed stays visible beside bit 11: the first retrain after a reset
    // to speed 3 reads 0x801, then 0x003.
    F.Set (At, 2, (Training ? 0x800u : 0) | mSpeed);
  });
  Dmi.Define (0x98, 2, 0, 0, 0, Well::Core, W2).Label (0x98, "DMI link control 2");
  Dmi.Define (0x9A, 2, 0, 0xFFFF, 0, Well::Core, W2).Label (0x9A, "DMI link status 2");
  Dmi.OnRead (0x9A, 2, [this] (RegisterFile &F, uint32_t At) {
    bool  Done = mEqDue != 0 && !mRetrainStuck && HostMachine ().NowNs () >= mEqDue;
    F.Set (At, 2, Done ? 2 : 0);
  });
  Dmi.Define (0x214, 4, 0x00070000, 0xFFFFFFFF, 0, Well::Core, W4).Label (0x214, "DMI link state");
  Dmi.OnRead (0x214, 4, [this] (RegisterFile &F, uint32_t At) {
    // The link state stays busy until training and any started equalisation are both over.
    bool  Busy = mRetrainStuck || HostMachine ().NowNs () < mTrainDue ||
                 (mEqDue != 0 && HostMachine ().NowNs () < mEqDue);
    F.Set (At, 4, Busy ? 0x00050000u : 0x00070000u);
  });
  Dmi.Define (0x22C, 4, 0);
  // Coefficient port: the full-swing query answers FS in bits 11:6; a write with bit 18 overrides
  // one lane's coefficients (each a 6-bit field, so the code must keep them below 64).
  Dmi.Define (0x384, 4, 0, 0, 0, Well::Core, W4).Label (0x384, "DMI coefficient access");
  Dmi.OnWrite (0x384, 4, [this] (RegisterFile &F, uint32_t At, uint64_t, uint64_t Written) {
    uint32_t  V = (uint32_t)Written;
    // The query value itself has bit 18 set, so it must be matched before the override test or it
    // would be logged as a lane override. A full swing of 48 answers 0x02840C00.
    if (V == 0x02840000u) {
      F.Set (At, 4, V | ((uint32_t)(mConfig.FullSwing & 0x3F) << 6));
    } else if (V & (1u << 18)) {
      // Example: 0xE8086 logs lane 1, pre 2, cursor 40, post 6.
      mCoefficients.push_back ({ (uint8_t)((V >> 19) & 3), (uint8_t)((V >> 6) & 0x3F), (uint8_t)((V >> 12) & 0x3F),
                                 (uint8_t)(V & 0x3F) });
    }
  });
  Dmi.Define (0xA4, 4, 0).Define (0xA8, 4, 0);
  Dmi.Define (0xA78, 1, 0).Label (0xA78, "DMI no-PEG control");
  Dmi.Define (0xC28, 4, 0);
  Dmi.Define (0xD0C, 4, mConfig.LaneReversed ? 0x00100000u : 0, 0x00100000u);
  Dmi.Define (0xD64, 4, 0).Define (0xD68, 4, 0);
  // Equalisation start: bit 0 begins software equalisation with the next retrain.
  Dmi.Define (0xD98, 4, 0);
  Dmi.Define (0xDA0, 4, 0).Define (0xDA4, 4, 0).Define (0xDD8, 4, 0);
  Dmi.OnWrite (0xD98, 4, [this] (RegisterFile &F, uint32_t At, uint64_t Old, uint64_t Written) {
    // Only a 0 to 1 change of bit 0 starts the wait, which counts from this write; writing 1 over
    // 1 does not extend it.
    if ((Written & 1) && !(Old & 1)) {
      mEqDue = HostMachine ().NowNs () + mConfig.EqualiseNs;
    }
  });
  // Analog front end: two bundles (stride 0x20) and four lanes (stride 0x10).
  for (uint32_t Bundle = 0; Bundle < 2; Bundle++) {
    for (uint32_t Offset : { 0x904u, 0x908u, 0x90Cu, 0x910u, 0x91Cu }) {
      Dmi.Define (Offset + Bundle * 0x20, 4, 0);
    }
  }
  for (uint32_t Lane = 0; Lane < 4; Lane++) {
    for (uint32_t Offset : { 0xA00u, 0xA04u, 0x70Cu, 0x808u }) {
      Dmi.Define (Offset + Lane * 0x10, 4, 0);
    }
  }
  Dmi.Define (0xC04, 4, 0).Define (0xC08, 4, 0).Define (0x25C, 4, 0);
}

void
DmiLinkModel::DefinePch (RegisterFile &Pcr)
{
  for (int Vc = 0; Vc < 3; Vc++) {
    Pcr.Define (kPchVcControl[Vc], 4, Vc == 0 ? 0x80000001ull : 0, Vc == 0 ? 0x8F000001ull : 0);
    Pcr.Define (kPchVcStatus[Vc], 2, 0, 0xFFFF);
    Pcr.OnWrite (kPchVcControl[Vc], 4, [this, Vc] (RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
      if (Written & 0x80000000ull) {
        mVcDue[1][Vc] = HostMachine ().NowNs () + mConfig.VcNegotiateNs;
      }
    });
    Pcr.OnRead (kPchVcStatus[Vc], 2, [this, Vc] (RegisterFile &F, uint32_t At) {
      F.Set (At, 2, (mVcStuck || HostMachine ().NowNs () < mVcDue[1][Vc]) ? 2 : 0);
    });
  }
  Pcr.Define (0x21A4, 4, mConfig.PchMaxSpeed, 0xFFFFFFFF);
  Pcr.Define (0x21AA, 2, 1, 0xFFFF);
  Pcr.OnRead (0x21AA, 2, [this] (RegisterFile &F, uint32_t At) {
    // This read is made for its side effect: its hook finishes a training whose time is up and
    // updates mSpeed. Without it the PCH would report the old speed until someone read the other
    // end.
    mSa.Dmi ().Read (0x8A, 2);            // the two ends report one link
    F.Set (At, 2, mSpeed);
  });
  Pcr.Define (0x21B0, 2, 0, 0, 0, Well::Core, RegisterFile::kWidth2);
  Pcr.Define (0x21BC, 4, 0).Define (0x21C0, 4, 0).Define (0x2338, 4, 0).Define (0x2450, 4, 0);
}

}  // namespace QzHost
