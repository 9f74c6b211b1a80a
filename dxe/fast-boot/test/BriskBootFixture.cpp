/** @file  The BriskBootDxe fixture's arrivals and queries. **/
#include "BriskBootFixture.h"
#include <HostDoubles.h>
#include <Protocol/Variable.h>
#include <BootOrderTriggers.h>
#include <InfoPublishTrigger.h>

namespace BriskTest {

namespace {

// Feeds the fast-boot driver its inputs and reads back what it did. A test puts variables, CMOS
// cells and boot mode in place, runs the entry point, then installs the protocols the driver waits
// for; the queries look at the resulting protocols, CMOS and variable store. The fake protocol
// functions get no context argument, so their answers come from the file-level state here.
int                        mBootMode;
POWER_ON_USER              mPowerOnUser;
size_t                     mFindUserCalls;
CREDENTIAL_STORE_PROTOCOL  mStore;
BOOT_MODE_QUERY_PROTOCOL   mQuery;

EFI_STATUS EFIAPI
QueryBootMode (UINT32 *Mode)
{
  *Mode = (UINT32)mBootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
FindUser (CONST CHAR16 *Name, CONST CHAR16 *Qualifier, UINTN *Size, CREDENTIAL_USER_RECORD *Records, UINTN *Count)
{
  mFindUserCalls++;
  EXPECT_EQ (std::u16string ((const char16_t *)Name), u"PowerOnPW");
  EXPECT_EQ (std::u16string ((const char16_t *)Qualifier), u"");
  EXPECT_EQ (*Size, sizeof (CREDENTIAL_USER_RECORD));
  switch (mPowerOnUser) {
    case POWER_ON_USER::Present:
      std::memset (Records, 0, sizeof (*Records));
      std::memcpy (Records->Name, u"PowerOnPW", sizeof (u"PowerOnPW"));
      *Count = 1;
      return EFI_SUCCESS;
    case POWER_ON_USER::StoreError:
      *Count = 1;      // a store that fails is not believed, whatever it wrote
      return EFI_DEVICE_ERROR;
    // Success without a match: RequireFullBootIfPowerOnPassword needs a count of exactly 1, so it
    // does not force a full boot.
    default:
      *Count = 0;
      return EFI_SUCCESS;
  }
}

// On failure ASSERT_EQ leaves only this helper, so the calling test runs on.
void
Install (const EFI_GUID &Guid, VOID *Interface)
{
  EFI_HANDLE  Handle = nullptr;
  ASSERT_EQ (Core ().InstallProtocol (&Handle, Guid, Interface), EFI_SUCCESS);
}

}  // namespace

void
ApplyDecisionState (const DECISION_STATE &State)
{
  auto  &Cmos = QzHost::HostMachine ().Cmos ();

  // Empty options mean an absent variable. The other three variables are not erased, so an empty
  // field leaves any earlier value in the store.
  Store ().Erase (BOOT_OPTION_SETTINGS_VARIABLE, gQzVendorVariableGuid);
  if (!State.BootOptions.empty ()) {
    PutVar (BOOT_OPTION_SETTINGS_VARIABLE, gQzVendorVariableGuid, State.BootOptions);
  }
  if (!State.OsIndications.empty ()) {
    PutVar (u"OsIndications", gEfiGlobalVariableGuid, State.OsIndications);
  }
  if (!State.MpmPresence.empty ()) {
    PutVar (MPM_RESET_PHYSICAL_PRESENCE_VARIABLE, gMpmResetPhysicalPresenceGuid, State.MpmPresence);
  }
  if (!State.SmcPresence.empty ()) {
    PutVar (SMC_PHYSICAL_PRESENCE_VARIABLE, gQzVendorVariableGuid, State.SmcPresence);
  }
  Cmos.SetCell (2, CMOS_FAST_BOOT_FLAGS, State.Flags);
  Cmos.SetCell (2, CMOS_HOTKEY_REQUEST_SCAN, State.HotKeyScan);
  Cmos.SetCell (2, CMOS_HOTKEY_REQUEST_ARG, State.HotKeyArg);
  Cmos.SetCell (1, 0x0E, State.RtcFlags);
  mBootMode = State.BootMode;
  // A negative mode installs no query protocol at all.
  if (State.BootMode >= 0) {
    mQuery.QueryBootMode = QueryBootMode;
    Install (gBootModeQueryProtocolGuid, &mQuery);
  }
}

void
StartDriver ()
{
  mFindUserCalls = 0;
  ASSERT_EQ (BriskBootDxeEntryPoint (Core ().CoreImageHandle (), Core ().SystemTable ()), EFI_SUCCESS);
}

// DecideFastBoot returns early until this GUID can be located; it checks only the status, so a
// null interface is enough.
void InstallVariableServices () { Install (gEfiVariableArchProtocolGuid, nullptr); }
void InstallSyncTrigger () { Install (gBootOrderSyncTriggerProtocolGuid, nullptr); }
void InstallInfoTrigger () { Install (gInfoPublishTriggerProtocolGuid, nullptr); }

void
InstallCredentialStore (POWER_ON_USER User)
{
  // Set before the install, which can run the driver's notify and so call FindUser at once.
  mPowerOnUser = User;
  std::memset (&mStore, 0, sizeof (mStore));
  mStore.FindUser = FindUser;
  Install (gCredentialStoreProtocolGuid, &mStore);
}

size_t FindUserCalls () { return mFindUserCalls; }

bool HasMarker () { return Core ().HasProtocol (gFullBootRequiredProtocolGuid); }
bool HasFastBootProtocol () { return Core ().HasProtocol (gFastBootProtocolGuid); }
FAST_BOOT_PROTOCOL *FastBootProtocol () { return (FAST_BOOT_PROTOCOL *)Core ().FirstInterface (gFastBootProtocolGuid); }
// The other bits of the cell are ignored: 0x81 counts as armed, 0x80 does not.
bool Armed () { return (QzHost::HostMachine ().Cmos ().Cell (2, CMOS_FAST_BOOT_FLAGS) & FAST_BOOT_FLAG_ARMED) != 0; }

bool
NotifyRegistered (const EFI_GUID &Guid)
{
  for (const auto &[Key, Notify] : Core ().mNotifies) {
    // The driver's notify functions close their event when they run, so a matching entry counts
    // only while its event is still open.
    if (QzHost::GuidEqual (Notify->Guid, Guid) && (Core ().FindEvent (Notify->Event) != nullptr)) {
      return true;
    }
  }
  return false;
}

// Gives -1 when nothing was published, otherwise the stored byte: 1 for a fast POST, 0 for a full
// one.
int
FastBootStatus ()
{
  const auto  *Var = Store ().Find (FAST_BOOT_STATUS_VARIABLE, gFastBootStatusGuid);
  if (Var == nullptr) {
    return -1;
  }
  EXPECT_EQ (Var->Attributes, (UINT32)(EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS));
  EXPECT_EQ (Var->Data.size (), 1u);
  return Var->Data.empty () ? -1 : Var->Data[0];
}

}  // namespace BriskTest
