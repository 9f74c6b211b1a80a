/** @file  Doubles of the processor, ME and TXT functions memory initialisation calls (see
           MemorySiliconDoubles.h). **/
#include "MemorySiliconDoubles.h"
#include "HostMachine.h"

#include "SiliconInitPeiInternal.h"

namespace QzHost {

namespace {
FakeMemorySiliconState  mSilicon;
}

FakeMemorySiliconState &FakeMemorySilicon () { return mSilicon; }
void FakeMemorySiliconReset () { mSilicon = FakeMemorySiliconState (); }

}  // namespace QzHost

using QzHost::FakeMemorySilicon;

// The memory-initialisation tests link with --wrap for these five (see their CMakeLists.txt):
// memory initialisation's calls reach the recorders, the processor, ME and TXT code keeps its own.
VOID WrapProgramPrmrr (IN UINT32 Base, IN UINT32 Size) __asm__ ("__wrap__Z12ProgramPrmrrjj");
EFI_STATUS WrapCheckCpuReplacedWithMe (OUT UINT8 *Replaced) __asm__ ("__wrap__Z22CheckCpuReplacedWithMePh");
EFI_STATUS WrapSendDramInitDoneToMe (IN UINT8 MemoryStatus, IN UINT32 Value) __asm__ ("__wrap__Z20SendDramInitDoneToMehj");
UINT32 WrapGetGetsecCapabilities (VOID) __asm__ ("__wrap__Z21GetGetsecCapabilitiesv");
EFI_STATUS WrapLaunchBiosAcmAfterMemoryInit (VOID) __asm__ ("__wrap__Z28LaunchBiosAcmAfterMemoryInitv");

VOID
WrapProgramPrmrr (IN UINT32 Base, IN UINT32 Size)
{
  FakeMemorySilicon ().PrmrrCalls.push_back ({ Base, Size });
}

EFI_STATUS
WrapCheckCpuReplacedWithMe (OUT UINT8 *Replaced)
{
  *Replaced = FakeMemorySilicon ().CpuReplaced;
  return EFI_SUCCESS;
}

EFI_STATUS
WrapSendDramInitDoneToMe (IN UINT8 MemoryStatus, IN UINT32 Value)
{
  FakeMemorySilicon ().DramInitDoneCalls.push_back ({ MemoryStatus, Value });
  return EFI_SUCCESS;
}

UINT32
WrapGetGetsecCapabilities (VOID)
{
  return FakeMemorySilicon ().GetsecCapabilities;
}

EFI_STATUS
WrapLaunchBiosAcmAfterMemoryInit (VOID)
{
  FakeMemorySilicon ().AcmLaunches++;
  return EFI_SUCCESS;
}
