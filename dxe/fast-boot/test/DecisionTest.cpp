/** @file  The fast-boot decision: the eight tests and the boot-mode query, one input changed per
           row from the all-pass state; the order in which the platform's protocols arrive; the
           power-on password; the decision over several POSTs. **/
#include "BriskBootFixture.h"
#include <BootOrderTriggers.h>
#include <InfoPublishTrigger.h>

using namespace BriskTest;

namespace {

// One row of the decision table: the state a POST starts from and whether the driver must offer
// the fast-boot protocol. A row with FailInstall has Fast false although its state passes the
// tests, because Fast stands for what is offered in the end.
struct DECISION_CASE {
  const char      *Label;
  BOOT_EXEC_CASE_PRINTS_LABEL (DECISION_CASE)
  DECISION_STATE  State;
  bool            Fast;
  bool            FailInstall = false;
};

// Saved by the test before it swaps the table entry; RefuseFastBootProtocol forwards through it,
// so it must be set first.
EFI_INSTALL_PROTOCOL_INTERFACE  mRealInstall;

// Refuses FAST_BOOT_PROTOCOL. The armed bit is cleared under the driver at that moment, so that a
// decision that still armed it would show.
EFI_STATUS EFIAPI
RefuseFastBootProtocol (EFI_HANDLE *Handle, CONST EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type, VOID *Interface)
{
  // One protocol alone is refused. Any other install reaches the real service, so the rest of the
  // POST behaves normally while the replacement is in place.
  if (QzHost::GuidEqual (*Protocol, gFastBootProtocolGuid)) {
    QzHost::HostMachine ().Cmos ().SetCell (2, CMOS_FAST_BOOT_FLAGS, 0);
    return EFI_OUT_OF_RESOURCES;
  }
  return mRealInstall (Handle, Protocol, Type, Interface);
}

// Builds a row's state from the all-pass defaults plus one change. Each call starts from a fresh
// DECISION_STATE, so no row inherits another's change.
DECISION_STATE With (std::function<void (DECISION_STATE &)> Change)
{
  DECISION_STATE  State;
  Change (State);
  return State;
}

// Several rows come in pairs that pin down which bit or length counts. RtcFlags 0x02 gives a full
// boot and 0xFD, each bit except that one, a fast one. BootOptions of one byte lacks index 2 and
// fails, while three bytes pass although index 3, the startup delay, is absent. A presence
// variable of one byte blocks the fast boot, the same variable with two bytes does not.
const DECISION_CASE  mDecisionCases[] = {
  { "AllPass",                 {},                                                           true },
  { "BootOptionsMissing",      With ([] (auto &S) { S.BootOptions.clear (); }),              false },
  { "BootOptionsOneByte",      With ([] (auto &S) { S.BootOptions = { 0 }; }),               false },
  { "FastBootOff",             With ([] (auto &S) { S.BootOptions[2] = 0; }),                false },
  { "StartupDelay",            With ([] (auto &S) { S.BootOptions[3] = 1; }),                false },
  { "BootOptionsThreeBytes",   With ([] (auto &S) { S.BootOptions = { 0, 0, 1 }; }),         true },
  { "HotKeyF3Pending",         With ([] (auto &S) { S.HotKeyScan = 0x0D; }),                 false },
  { "HotKeyCompanion",         With ([] (auto &S) { S.HotKeyArg = 1; }),                     false },
  { "RtcFlag",                 With ([] (auto &S) { S.RtcFlags = 0x02; }),                   false },
  { "RtcOtherBits",            With ([] (auto &S) { S.RtcFlags = 0xFD; }),                   true },
  { "OsIndicationsBootToUi",   With ([] (auto &S) { S.OsIndications = U16 ({ 1, 0, 0, 0 }); }), false },
  { "OsIndicationsOther",      With ([] (auto &S) { S.OsIndications = U16 ({ 4, 0, 0, 0 }); }), true },
  { "NotArmed",                With ([] (auto &S) { S.Flags = 0xFE; }),                      false },
  { "MpmPresence",             With ([] (auto &S) { S.MpmPresence = { 1 }; }),               false },
  { "MpmPresenceTwoBytes",     With ([] (auto &S) { S.MpmPresence = { 1, 1 }; }),            true },
  { "SmcPresence",             With ([] (auto &S) { S.SmcPresence = { 1 }; }),               false },
  { "BootModeQueryFast",       With ([] (auto &S) { S.BootMode = 1; }),                      true },
  { "BootModeQuery5",          With ([] (auto &S) { S.BootMode = 5; }),                      false },
  { "FastBootProtocolRefused", {},                                                           false, true },
};

class DecisionTable : public ::testing::TestWithParam<DECISION_CASE> {};

// Runs one POST per row. The driver starts before the variable services exist, so the decision has
// to wait for their arrival; the checks before and after that step show that it happened there.
TEST_P (DecisionTable, MarkerOrProtocolArmedBitAndSataPublisher)
{
  const DECISION_CASE  &Case = GetParam ();

  StartPost ();
  ApplyDecisionState (Case.State);
  // The replacement is in place from before the driver's start until the decision has run, so the
  // refusal meets the decision's own install.
  if (Case.FailInstall) {
    mRealInstall                          = Core ().BootServices ()->InstallProtocolInterface;
    Core ().BootServices ()->InstallProtocolInterface = RefuseFastBootProtocol;
  }
  StartDriver ();
  EXPECT_FALSE (HasMarker () || HasFastBootProtocol ()) << "nothing before variable services";
  InstallVariableServices ();
  if (Case.FailInstall) {
    Core ().BootServices ()->InstallProtocolInterface = mRealInstall;
  }

  // A refused install leaves the test outcome fast: no marker, but nothing offered either. The
  // boot-mode query is IsFastBoot's, not one of the eight tests: no marker for it.
  EXPECT_EQ (HasMarker (), !Case.Fast && !Case.FailInstall && (Case.State.BootMode != 5));
  EXPECT_EQ (HasFastBootProtocol (), Case.Fast);
  // The two listeners differ in one row. The SATA publisher's is registered only when the protocol
  // was really offered, the credential store's also after a refused install. A boot-mode answer of
  // 5 leaves neither registered.
  EXPECT_EQ (NotifyRegistered (gInfoPublishTriggerProtocolGuid), Case.Fast);
  EXPECT_EQ (NotifyRegistered (gCredentialStoreProtocolGuid), Case.Fast || Case.FailInstall);
  const UINT8  Before = Case.State.Flags;
  if (Case.Fast) {
    EXPECT_TRUE (Armed ());
  } else if (Case.FailInstall) {
    EXPECT_FALSE (Armed ()) << "the decision does not arm when the protocol was refused";
  } else {
    // The whole cell is compared, not just the armed bit: a full decision leaves the row's value
    // as it was, for instance 0xFE in NotArmed.
    EXPECT_EQ (QzHost::HostMachine ().Cmos ().Cell (2, CMOS_FAST_BOOT_FLAGS), Before);
  }
  if (Case.Fast) {
    // Stops the row here on a missing protocol, since the next line calls through the pointer.
    ASSERT_NE (FastBootProtocol (), nullptr);
    EXPECT_TRUE (FastBootProtocol ()->QueryFastBoot ());
  }
  EXPECT_EQ (FastBootStatus (), -1) << "FastBootStatus waits for boot-order processing";
}

INSTANTIATE_TEST_SUITE_P (Rows, DecisionTable, ::testing::ValuesIn (mDecisionCases), CaseName<DECISION_CASE>);

// The reverse arrival order: the services are there when the driver starts and do not arrive
// again, so the entry itself has to reach the decision.
TEST (DecisionArrival, VariableServicesBeforeTheEntryDecideAtOnce)
{
  StartPost ();
  ApplyDecisionState ({});
  InstallVariableServices ();
  StartDriver ();
  EXPECT_TRUE (HasFastBootProtocol ());
  EXPECT_FALSE (HasMarker ());
}

// The status needs both the decision and the sync trigger, so whichever comes second publishes it.
// Starting from flags 0xFE, the full POST gives status 0 and sets bit 0, which makes 0xFF.
TEST (DecisionArrival, SyncTriggerBeforeOrAfterTheDecisionPublishesTheStatusAndReArms)
{
  for (bool TriggerFirst : { true, false }) {
    // Each order gets its own POST. The -1 expected in the second pass holds only because no
    // status is left from the first.
    StartPost ();
    DECISION_STATE  State;
    State.Flags = 0xFE;     // a full POST: the status says 0 and the flag is armed again
    ApplyDecisionState (State);
    StartDriver ();
    if (TriggerFirst) {
      InstallSyncTrigger ();
    }
    InstallVariableServices ();
    EXPECT_EQ (FastBootStatus (), TriggerFirst ? 0 : -1) << TriggerFirst;
    if (!TriggerFirst) {
      // A full decision does not arm by itself; the flag changes only with the trigger installed
      // next.
      EXPECT_FALSE (Armed ());
      InstallSyncTrigger ();
    }
    EXPECT_EQ (FastBootStatus (), 0) << TriggerFirst;
    EXPECT_EQ (QzHost::HostMachine ().Cmos ().Cell (2, CMOS_FAST_BOOT_FLAGS), 0xFF) << "other bits kept";
    EXPECT_TRUE (HasMarker ());
  }
}

TEST (DecisionArrival, FastPostPublishesStatusOne)
{
  StartPost ();
  ApplyDecisionState ({});
  StartDriver ();
  InstallVariableServices ();
  InstallSyncTrigger ();
  EXPECT_EQ (FastBootStatus (), 1);
  // A second arrival in the same POST must not write the variable again, so the count of writes
  // stays at 1.
  InstallSyncTrigger ();
  EXPECT_EQ (Store ().SetCount (FAST_BOOT_STATUS_VARIABLE), 1u) << "the trigger's listener runs once";
}

// StoreFirst puts the credential store's arrival ahead of the variable services, and so ahead of
// the decision. Full is the expected state of the POST once the store has answered.
struct POWER_ON_CASE {
  const char     *Label;
  BOOT_EXEC_CASE_PRINTS_LABEL (POWER_ON_CASE)
  POWER_ON_USER  User;
  bool           StoreFirst;
  bool           Full;
};

// Only a user that is found turns the POST full. A store error counts like an absent user and
// leaves the boot fast.
const POWER_ON_CASE  mPowerOnCases[] = {
  { "FoundLate",       POWER_ON_USER::Present,    false, true },
  { "FoundEarly",      POWER_ON_USER::Present,    true,  true },
  { "NotFound",        POWER_ON_USER::Absent,     false, false },
  { "StoreError",      POWER_ON_USER::StoreError, false, false },
};

class PowerOnPasswordTest : public ::testing::TestWithParam<POWER_ON_CASE> {};

// The fast-boot protocol is already offered when the answer turns the POST full, so in the Present
// rows the marker appears beside it. An early store must lead to the same end as a late one.
TEST_P (PowerOnPasswordTest, FoundUserMakesTheRestOfThePostFull)
{
  const POWER_ON_CASE  &Case = GetParam ();

  StartPost ();
  ApplyDecisionState ({});
  StartDriver ();
  if (Case.StoreFirst) {
    InstallCredentialStore (Case.User);
  }
  InstallVariableServices ();
  EXPECT_TRUE (HasFastBootProtocol ()) << "the decision itself was fast";
  if (!Case.StoreFirst) {
    // Checked only for a late store: with an early one the answer is already in, and a found user
    // has already set the marker.
    EXPECT_FALSE (HasMarker ());
    InstallCredentialStore (Case.User);
  }
  EXPECT_EQ (FindUserCalls (), 1u);
  EXPECT_EQ (HasMarker (), Case.Full);
  InstallSyncTrigger ();
  // The status is written at the trigger, after the store's answer, so it reports 0 for a found
  // user although the decision was fast.
  EXPECT_EQ (FastBootStatus (), Case.Full ? 0 : 1);
  InstallCredentialStore (Case.User);
  EXPECT_EQ (FindUserCalls (), 1u) << "asked once per POST";
}

INSTANTIATE_TEST_SUITE_P (Users, PowerOnPasswordTest, ::testing::ValuesIn (mPowerOnCases), CaseName<POWER_ON_CASE>);

}  // namespace
