/** @file  Doubles of the SiliconInitPei ME, PRMRR and TXT functions that memory initialisation
           calls, scripted here with every call recorded. They replace the real functions only in
           the memory-initialisation tests, which link with --wrap (pei/memory-init/test). **/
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
