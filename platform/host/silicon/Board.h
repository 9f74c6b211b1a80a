/** @file  Board descriptions and the simulated board built from one. A description says which
           processor, host bridge, PCH, flash, TPM/TXT and DIMMs the board has and how SEC left the
           machine; SimBoard clears the machine and builds those models on it, and BuildBoardPolicy
           fills a PolicyBuilder with the config blocks the platform would install for it.

           To describe a board: start from DefaultBoard (), change fields, construct a SimBoard.
           To add a register behaviour: reach the register file (Pch ().Pcr (Port), SystemAgent ()
           .Mch (), a PciFunction's Config, ...) and Define the register with its reset value and
           masks, then hang OnRead/OnWrite hooks or SelfClearing/AddBusy on it. **/
#pragma once
#include "HostMachine.h"
#include "CpuSilicon.h"
#include "FakeMe.h"
#include "Pch.h"
#include "PolicyBuilder.h"
#include "DmiLink.h"
#include "Igd.h"
#include "PegPorts.h"
#include "Security.h"
#include "SpdImage.h"
#include "SystemAgent.h"
#include "TxtLaunchModel.h"

#include <memory>
#include <string>

namespace QzHost {

struct DimmDescription {
  bool           Present       = false;
  uint8_t        SmbusAddress8 = 0xA0;     // SPD address in the 8-bit form (address << 1)
  SpdParameters  Spd;
};

struct BoardDescription {
  std::string        Name          = "default";
  uint32_t           CpuSignature  = 0x906E9;   // CPUID(1).EAX
  uint32_t           Cores         = 4;
  uint32_t           Threads       = 2;
  uint64_t           TscHz         = 2400000000ull;
  SystemAgentConfig  SystemAgent;
  PchConfig          Pch;
  SecurityConfig     Security;
  DmiLinkConfig      Dmi;
  TxtLaunchConfig    TxtLaunch;                 // its ApCount is set from Cores * Threads
  IgdConfig          Igd;
  PegConfig          Peg;                       // PEG ports 0:1.x (not modelled by default)
  FakeMeConfig       Me;
  DimmDescription    Dimms[2][2];               // [channel][slot]
  RtcTime            Time;
  uint32_t           MmioSizeMb    = 1024;      // kept free below 4 GB
};

// Two DDR4-2400 8 GB single-rank DIMMs, one per channel (SPD 0xA0 and 0xA4), on a desktop
// processor with a second-generation H PCH.
BoardDescription DefaultBoard ();

class SimBoard {
 public:
  explicit SimBoard (const BoardDescription &Description);
  ~SimBoard ();
  SimBoard (const SimBoard &) = delete;
  SimBoard &operator= (const SimBoard &) = delete;

  const BoardDescription &Description () const { return mDescription; }
  PchModel         &Pch () { return *mPch; }
  SystemAgentModel &SystemAgent () { return *mSystemAgent; }
  SecurityModel    &Security () { return *mSecurity; }
  DmiLinkModel     &DmiLink () { return *mDmiLink; }
  IgdModel         &Igd () { return *mIgd; }
  PegPortsModel    &Peg () { return *mPeg; }
  FakeMe           &Me () { return *mMe; }
  CpuSilicon       &Cpu () { return *mCpu; }
  TxtLaunchModel   &TxtLaunch () { return *mTxtLaunch; }
  uint64_t         MemoryMb () const;            // sum of the DIMM sizes
  const std::vector<uint8_t> &Spd (uint32_t Channel, uint32_t Slot) const { return mSpd[Channel][Slot]; }

 private:
  void DefineMsrs ();
  BoardDescription                   mDescription;
  std::unique_ptr<PchModel>          mPch;
  std::unique_ptr<SystemAgentModel>  mSystemAgent;
  std::unique_ptr<SecurityModel>     mSecurity;
  std::unique_ptr<DmiLinkModel>      mDmiLink;
  std::unique_ptr<IgdModel>          mIgd;
  std::unique_ptr<PegPortsModel>     mPeg;
  std::unique_ptr<FakeMe>            mMe;
  std::unique_ptr<CpuSilicon>        mCpu;
  std::unique_ptr<TxtLaunchModel>    mTxtLaunch;
  std::vector<uint8_t>               mSpd[2][2];
};

// The policy the platform installs for a board: every config block SiliconInitPei and memory
// initialisation read, with the board's SPD addresses, BARs, SMBus base and memory-map sizes.
void BuildBoardPolicy (const BoardDescription &Board, PolicyBuilder &Policy);

// Config-block and PPI GUIDs the simulation itself uses (the policy producer's view).
namespace BoardGuids {
extern const EFI_GUID PreMemSiliconPolicyPpi;
extern const EFI_GUID SaPlatformPreMemConfig;
extern const EFI_GUID SmbusPreMemConfig;
extern const EFI_GUID MemoryInitConfig;
extern const EFI_GUID MemoryPlatformConfig;
extern const EFI_GUID PcieLanePreMemConfig;
}  // namespace BoardGuids

}  // namespace QzHost
