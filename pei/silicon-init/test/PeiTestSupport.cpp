/** @file  Shared helpers of the SiliconInitPei PEI-level tests (see PeiTestSupport.h). **/
#include "PeiTestSupport.h"

#include <deque>

namespace SiliconInitTest {

// One list serves both recorders and outlives each fixture, so SetUp has to clear it or calls from
// an earlier test would be counted.
std::vector<NotifyCall> &
NotifyCalls ()
{
  static std::vector<NotifyCall>  Calls;
  return Calls;
}

namespace {

EFI_STATUS EFIAPI RecordNotify0 (UINT32 ResetType) { NotifyCalls ().push_back ({ 0, ResetType }); return EFI_SUCCESS; }
EFI_STATUS EFIAPI RecordNotify1 (UINT32 ResetType) { NotifyCalls ().push_back ({ 1, ResetType }); return EFI_SUCCESS; }

// The index is also the Instance number recorded: element 1 logs { 1, ResetType }. The installed
// interface points straight at an element.
const RESET_NOTIFY_PPI  kRecorders[2] = { { RecordNotify0 }, { RecordNotify1 } };

// Descriptors must outlive the core that keeps pointers to them.
std::deque<EFI_PEI_PPI_DESCRIPTOR> &Descriptors ()
{
  // A deque keeps its elements in place on push_back, whereas a growing vector would move
  // descriptors already installed.
  static std::deque<EFI_PEI_PPI_DESCRIPTOR>  List;
  return List;
}

void
Install (QzHost::PeiCore &Core, const EFI_GUID &Guid, VOID *Interface)
{
  // Only the address of Guid is stored, so the GUID must live as long as the core.
  Descriptors ().push_back ({ EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Guid, Interface });
  ASSERT_EQ ((*Core.Services ())->InstallPpi (Core.Services (), &Descriptors ().back ()), EFI_SUCCESS);
}

}  // namespace

void
InstallRecordingResetNotify (QzHost::PeiCore &Core, int Instance)
{
  Install (Core, gResetNotifyPpiGuid, (VOID *)&kRecorders[Instance]);
}

void
InstallSignalPpi (QzHost::PeiCore &Core, const EFI_GUID &Guid)
{
  Install (Core, Guid, NULL);
}

QzHost::PeiHarness &
SiliconInitPeiTest::Start (const QzHost::BoardDescription &Board)
{
  // Frees the old harness first; assignment alone would construct the new one while the old still
  // existed.
  Harness.reset ();
  Harness = std::make_unique<QzHost::PeiHarness> (Board);
  return *Harness;
}

bool
SiliconInitPeiTest::RunEntry ()
{
  // A harness from an earlier Start is kept, along with any PPIs the test installed before the
  // entry.
  if (!Harness) {
    Start ();
  }
  EFI_STATUS  Status = EFI_NOT_STARTED;
  bool        Done   = Harness->RunEntry (SiliconInitPeiEntryPoint, &Status);
  if (Done) {
    EXPECT_EQ (Status, EFI_SUCCESS);
  }
  return Done;
}

EFI_PEI_RESET2_PPI *
SiliconInitPeiTest::Reset2 ()
{
  return (EFI_PEI_RESET2_PPI *)Harness->Core ().FindPpi (gEfiPeiReset2PpiGuid);
}

CHIPSET_RESET_PPI *
SiliconInitPeiTest::ChipsetReset ()
{
  return (CHIPSET_RESET_PPI *)Harness->Core ().FindPpi (gChipsetResetPpiGuid);
}

WATCHDOG_CONTROL_PPI *
SiliconInitPeiTest::Watchdog ()
{
  return (WATCHDOG_CONTROL_PPI *)Harness->Core ().FindPpi (gWatchdogControlPpiGuid);
}

SILICON_INIT_PEI_STATE *
SiliconInitPeiTest::State ()
{
  // Starting at 0 makes the size check fail if the lookup leaves Size unset. HOB lengths are
  // padded to 8 bytes, hence a lower bound.
  size_t  Size = 0;
  auto    *Data = (SILICON_INIT_PEI_STATE *)Harness->Core ().FindGuidHob (gSiliconInitPeiStateHobGuid, 0, &Size);
  EXPECT_GE (Size, sizeof (SILICON_INIT_PEI_STATE));
  return Data;
}

}  // namespace SiliconInitTest
