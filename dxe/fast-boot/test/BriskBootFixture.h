/** @file  Fixture of the BriskBootDxe tests: a POST in the all-pass state of the fast-boot
           decision (QZ_BootOptions fast, CMOS armed, no request pending), the driver's entry, and
           the platform's arrivals (variable services, triggers, the credential store) as the
           test orders them. The credential store double's FindUser answers as scripted. **/
#pragma once
#include "BootExecutionFixture.h"
#include "BriskBootInternal.h"
#include <HostMachine.h>
#include <CmosBank2.h>
#include <FullBootRequired.h>
#include <BootModeQuery.h>
#include <CredentialStore.h>

namespace BriskTest {

using namespace BootExecTest;

// What FindUser ("PowerOnPW") answers.
enum class POWER_ON_USER { Absent, Present, StoreError };

struct DECISION_STATE {
  Bytes    BootOptions = { 0, 0, 1, 0, 1, 1 };   // QZ_BootOptions; empty: missing
  UINT8    Flags       = FAST_BOOT_FLAG_ARMED;    // bank-2 0x6B
  UINT8    HotKeyScan  = 0;                       // bank-2 0x6D
  UINT8    HotKeyArg   = 0;                       // bank-2 0x6E
  UINT8    RtcFlags    = 0;                       // RTC register 0x0E
  Bytes    OsIndications;                         // empty: missing
  Bytes    MpmPresence;                           // empty: missing
  Bytes    SmcPresence;                           // empty: missing
  int      BootMode    = -1;                      // boot-mode query's answer; -1: no query
};

// The variables and CMOS cells of State (into the current NV store and CMOS).
void ApplyDecisionState (const DECISION_STATE &State);

// The driver's entry in the current POST (the library constructors have run).
void StartDriver ();
// Arrivals of the platform's protocols, with the real notify semantics.
void InstallVariableServices ();
void InstallSyncTrigger ();
void InstallInfoTrigger ();
void InstallCredentialStore (POWER_ON_USER User);
size_t FindUserCalls ();

bool HasMarker ();
bool HasFastBootProtocol ();
FAST_BOOT_PROTOCOL *FastBootProtocol ();
bool Armed ();
// TRUE when a notify is registered on Guid in this POST (a listener that has not run yet).
bool NotifyRegistered (const EFI_GUID &Guid);
// FastBootStatus as stored; -1 when missing.
int FastBootStatus ();

}  // namespace BriskTest
