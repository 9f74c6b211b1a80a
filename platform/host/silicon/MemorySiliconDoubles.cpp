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

UINT32
GetCpuFamilyModel (VOID)
{
  UINT32  Registers[4];
  QzHost::HostMachine ().Cpuid (1, 0, Registers);
  return Registers[0] & 0x0FFF0FF0;
}

UINT8
GetCpuStepping (VOID)
{
  UINT32  Registers[4];
  QzHost::HostMachine ().Cpuid (1, 0, Registers);
  return (UINT8)(Registers[0] & 0xF);
}

VOID
ProgramPrmrr (IN UINT32 Base, IN UINT32 Size)
{
  FakeMemorySilicon ().PrmrrCalls.push_back ({ Base, Size });
}

EFI_STATUS
CheckCpuReplacedWithMe (OUT UINT8 *Replaced)
{
  *Replaced = FakeMemorySilicon ().CpuReplaced;
  return EFI_SUCCESS;
}

EFI_STATUS
SendDramInitDoneToMe (IN UINT8 MemoryStatus, IN UINT32 Value)
{
  FakeMemorySilicon ().DramInitDoneCalls.push_back ({ MemoryStatus, Value });
  return EFI_SUCCESS;
}

UINT32
GetGetsecCapabilities (VOID)
{
  return FakeMemorySilicon ().GetsecCapabilities;
}

EFI_STATUS
LaunchBiosAcmAfterMemoryInit (VOID)
{
  FakeMemorySilicon ().AcmLaunches++;
  return EFI_SUCCESS;
}
