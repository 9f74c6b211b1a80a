/** @file  A POST of the PEI phase on the default board: the harness runs an entry, installs the
           policy and the master boot-mode PPI at dispatch points, catches the reset that ends a
           run and starts the next POST; SiliconInitPei's own entry runs through it. **/
#include <gtest/gtest.h>

#include <PeiHarness.h>
#include <HwAccess.h>

#include <cstring>

using namespace QzHost;

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

namespace {

// A stand-in PEIM: its entry leaves a POST code and waits for the policy with NOTIFY_DISPATCH;
// the policy notify reads the SPD address of channel 1 and warm-resets through 0xCF9.
uint8_t  mSeenSpdAddress = 0;

EFI_STATUS EFIAPI
PolicyArrived (EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, VOID *Ppi)
{
  auto      *Table  = (const uint8_t *)Ppi;
  uint16_t  Used, Length;
  memcpy (&Used, Table + 2, 2);
  for (uint32_t Offset = 36; Offset + 28 <= Used; Offset += Length) {
    memcpy (&Length, Table + Offset + 2, 2);
    if (memcmp (Table + Offset + 8, &BoardGuids::SaPlatformPreMemConfig, sizeof (EFI_GUID)) == 0) {
      mSeenSpdAddress = Table[Offset + 30];
    }
    if (Length == 0) {
      break;
    }
  }
  IoWrite8 (0x81, 0x0A);
  IoWrite8 (0x80, 0x01);
  IoWrite8 (0xCF9, 0x06);
  return EFI_SUCCESS;
}

EFI_PEI_NOTIFY_DESCRIPTOR  mPolicyNotify = {
  EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &BoardGuids::PreMemSiliconPolicyPpi, PolicyArrived
};

EFI_STATUS EFIAPI
StandInEntry (EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices)
{
  IoWrite16 (0x80, 0x0B00);
  return (*PeiServices)->NotifyPpi (PeiServices, &mPolicyNotify);
}

TEST (PeiHarnessTest, ResetInsideAPolicyNotifyEndsThePostAndTheNextOneStarts)
{
  PeiHarness  Pei;
  EFI_STATUS  Status = EFI_DEVICE_ERROR;
  ASSERT_TRUE (Pei.RunEntry (StandInEntry, &Status));
  EXPECT_EQ (Status, EFI_SUCCESS);
  EXPECT_EQ (HostMachine ().PostCodes ().back ().Code, 0x0B00);

  EXPECT_FALSE (Pei.InstallPolicy ());                 // the notify reset the machine
  ASSERT_TRUE (Pei.LastReset ().has_value ());
  EXPECT_EQ (Pei.LastReset ()->Kind, ResetKind::Warm);
  EXPECT_EQ (mSeenSpdAddress, 0xA4);
  EXPECT_EQ (HostMachine ().PostCodes ().back ().Code, 0x0A01);
  EXPECT_NE (Pei.Core ().FindPpi (BoardGuids::PreMemSiliconPolicyPpi), nullptr);

  Pei.NextPost ();
  EXPECT_EQ (HostMachine ().ResetHistory ().back (), ResetKind::Warm);
  EXPECT_EQ (Pei.Core ().Ppis ().size (), 0u);        // a new foundation for the new POST
  EXPECT_EQ (Pei.Core ().BootMode (), (EFI_BOOT_MODE)BOOT_WITH_FULL_CONFIGURATION);
  EXPECT_EQ (HostMachine ().PostCodes ().size (), 2u);  // the log spans POSTs
}

TEST (PeiHarnessTest, SiliconInitPeiEntryRunsOnTheDefaultBoard)
{
  PeiHarness  Pei;
  EFI_STATUS  Status = EFI_DEVICE_ERROR;
  ASSERT_TRUE (Pei.RunEntry (_ModuleEntryPoint, &Status));
  EXPECT_EQ (Status, EFI_SUCCESS);
  ASSERT_TRUE (Pei.Dispatch ());
  if (Pei.InstallPolicy () && Pei.InstallMasterBootMode ()) {
    EXPECT_FALSE (Pei.LastReset ().has_value ());
  }
  VOID  *Policy = nullptr;
  EXPECT_EQ ((*Pei.Core ().Services ())->LocatePpi (Pei.Core ().Services (), &BoardGuids::PreMemSiliconPolicyPpi, 0,
                                                    nullptr, &Policy), EFI_SUCCESS);
  EXPECT_EQ (Policy, Pei.PolicyTable ());
}

}  // namespace
