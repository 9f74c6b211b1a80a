/** @file  Doubles of the SiliconInitPei processor, ME and TXT functions that memory initialisation
           calls, until that part of the module is built: the processor id comes from the
           machine's CPUID, the rest is scripted here and every call is recorded. **/
#pragma once
#include <cstdint>
#include <vector>

namespace QzHost {

struct FakeMemorySiliconState {
  uint8_t                CpuReplaced      = 0;        // CheckCpuReplacedWithMe's answer
  uint32_t               GetsecCapabilities = 0;
  struct DramInitDone { uint8_t Status; uint32_t Value; };
  std::vector<DramInitDone> DramInitDoneCalls;
  uint32_t               AcmLaunches      = 0;
  struct Prmrr { uint32_t Base; uint32_t Size; };
  std::vector<Prmrr>     PrmrrCalls;
};

FakeMemorySiliconState &FakeMemorySilicon ();
void FakeMemorySiliconReset ();

}  // namespace QzHost
