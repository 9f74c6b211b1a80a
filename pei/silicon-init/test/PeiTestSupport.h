/** @file  Shared helpers of the SiliconInitPei tests that run on the simulated PEI platform: a
           harness on a board, the module's PPIs as it installed them, and an extra
           RESET_NOTIFY_PPI whose calls are recorded. **/
#pragma once
#include <PeiHarness.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Ppi/Reset2.h>
#include <ResetPpis.h>
#include <WatchdogControlPpi.h>

#include "SiliconInitPeiInternal.h"

namespace SiliconInitTest {

// What the recording reset-notify instances saw, in call order.
struct NotifyCall { int Instance; UINT32 ResetType; };
std::vector<NotifyCall> &NotifyCalls ();

// Installs recording RESET_NOTIFY_PPI instance number Instance (0 or 1).
void InstallRecordingResetNotify (QzHost::PeiCore &Core, int Instance);

// Installs a PPI with a NULL interface (a signal or marker PPI).
void InstallSignalPpi (QzHost::PeiCore &Core, const EFI_GUID &Guid);

// Runs the module entry on a fresh harness; the board may be changed first through Describe.
class SiliconInitPeiTest : public ::testing::Test {
 protected:
  void SetUp () override { NotifyCalls ().clear (); }

  QzHost::PeiHarness &Start (const QzHost::BoardDescription &Board = QzHost::DefaultBoard ());
  bool RunEntry ();

  EFI_PEI_RESET2_PPI   *Reset2 ();
  CHIPSET_RESET_PPI    *ChipsetReset ();
  WATCHDOG_CONTROL_PPI *Watchdog ();
  SILICON_INIT_PEI_STATE *State ();

  QzHost::RegisterFile &Acpi () { return Harness->Board ().Pch ().Acpi (); }
  uint32_t WatchdogRegister () { return (uint32_t)Acpi ().Get (0x54, 4); }

  std::unique_ptr<QzHost::PeiHarness>  Harness;
};

}  // namespace SiliconInitTest
