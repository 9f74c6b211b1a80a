/** @file  A PEI platform with the policy installed and the ME devices set up, for the HECI and ME
           message tests: the fake ME, its registers and the module's HECI functions called
           directly. **/
#pragma once
#include "PeiTestSupport.h"

#include <HeciAccessPpi.h>
#include <SiliconPolicy.h>

#include "CpuMe.h"

namespace SiliconInitTest {

class MeTest : public SiliconInitPeiTest {
 protected:
  // The board's policy with ME_PRE_MEM_CONFIG flags, installed without running the sequence;
  // then the ME devices as ConfigureMeDevices leaves them.
  void Boot (uint32_t MeFlags = BIT0 | BIT10, const QzHost::BoardDescription &Board = QzHost::DefaultBoard ())
  {
    Start (Board);
    Harness->Policy ().Set<uint32_t> (gMePreMemConfigGuid, 28, MeFlags);
    ASSERT_TRUE (Harness->InstallPolicy ());
    if (Board.Me.Present) {
      ASSERT_EQ (ConfigureMeDevices (), EFI_SUCCESS);
    }
  }
  QzHost::FakeMe       &Me () { return Harness->Board ().Me (); }
  QzHost::RegisterFile &Heci1 () { return Me ().Function (0).Config; }
  uint64_t NowUs () { return QzHost::HostMachine ().NowNs () / 1000; }
  std::vector<uint16_t> PostCodesSince (size_t First)
  {
    std::vector<uint16_t>  Codes;
    auto                   &All = QzHost::HostMachine ().PostCodes ();
    for (size_t Index = First; Index < All.size (); Index++) {
      Codes.push_back (All[Index].Code);
    }
    return Codes;
  }
  size_t PostCodeCount () { return QzHost::HostMachine ().PostCodes ().size (); }
};

}  // namespace SiliconInitTest
