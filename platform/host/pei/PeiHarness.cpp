/** @file  One simulated PEI POST (see PeiHarness.h). **/
#include "PeiHarness.h"

#include <FakeMemoryPlatform.h>
#include <MemoryInitHobs.h>
#include <Ppi/MasterBootMode.h>

#include <string>

namespace QzHost {

// Drives simulated boots one step at a time: a ResetEscape thrown inside a step ends it and is
// stored in mReset. NextPost consumes that record, resets the machine and replaces the core, while
// the board, policy and saved training bytes carry over. The board is built before the core
// because its constructor clears the machine.
PeiHarness::PeiHarness (const BoardDescription &Board, PeiCore::Options Options)
  : mOptions (Options)
{
  mBoard = std::make_unique<SimBoard> (Board);
  mCore  = std::make_unique<PeiCore> (mOptions);
  BuildBoardPolicy (Board, mPolicy);
  FakeMemoryPlatformAttach (*mBoard);
}

PeiHarness::~PeiHarness ()
{
  mCore.reset ();
  mBoard.reset ();
}

bool
PeiHarness::Step (const std::function<void ()> &Body)
{
  try {
    Body ();
    return true;
  } catch (const ResetEscape &Reset) {
    mReset = Reset;
    return false;
  }
}

bool
PeiHarness::RunEntry (EntryPoint Entry, EFI_STATUS *Status)
{
  return Step ([&] {
    EFI_STATUS  Result = Entry (nullptr, mCore->Services ());
    // A reset unwinds out of Entry before this point, leaving the caller's *Status unchanged.
    if (Status != nullptr) {
      *Status = Result;
    }
  });
}

bool
PeiHarness::Dispatch ()
{
  return Step ([&] { mCore->Dispatch (); });
}

bool
PeiHarness::InstallPolicy ()
{
  mPolicy.SetPointer (BoardGuids::SaPlatformPreMemConfig, 32, mSavedTraining.empty () ? nullptr : mSavedTraining.data ());
  mPolicyTable                 = mPolicy.Build ();
  mPolicyDescriptor.Flags      = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  mPolicyDescriptor.Guid       = &BoardGuids::PreMemSiliconPolicyPpi;
  mPolicyDescriptor.Ppi        = mPolicyTable;
  return InstallAndDispatch (&mPolicyDescriptor, "the policy PPI");
}

bool
PeiHarness::InstallMasterBootMode ()
{
  mBootModeDescriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  mBootModeDescriptor.Guid  = &gEfiPeiMasterBootModePpiGuid;
  mBootModeDescriptor.Ppi   = nullptr;
  return InstallAndDispatch (&mBootModeDescriptor, "the master boot-mode PPI");
}

bool
PeiHarness::InstallSignal (const EFI_GUID &Guid)
{
  // Growing a deque at the end leaves earlier descriptors at their addresses, which the PPI
  // database holds. Guid is kept by address too, so it must outlive the core.
  mSignals.push_back ({ EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Guid, nullptr });
  return InstallAndDispatch (&mSignals.back (), "a signal PPI");
}

bool
PeiHarness::InstallAndDispatch (EFI_PEI_PPI_DESCRIPTOR *Descriptor, const char *What)
{
  return Step ([&] {
    // Step catches only ResetEscape, so a failed install reaches the test as an exception, not as
    // a false return.
    if (EFI_ERROR ((*mCore->Services ())->InstallPpi (mCore->Services (), Descriptor))) {
      throw std::logic_error (std::string ("installing ") + What + " failed");
    }
    mCore->Dispatch ();
  });
}

void
PeiHarness::NextPost ()
{
  if (!mReset) {
    throw std::logic_error ("NextPost without a reset");
  }
  ResetKind  Kind = mReset->Kind;
  mReset.reset ();
  // The HOB lies in the core's own memory, so it is copied out before the core is destroyed.
  KeepSavedTrainingData ();
  mCore.reset ();
  HostMachine ().Reset (Kind);
  FakeMemoryPlatformStandIns (*mBoard);
  PeiCore::Options  Options = mOptions;
  // Replaces the boot mode from mOptions, which therefore applies to the first POST only.
  Options.BootMode = (Kind == ResetKind::S3) ? BOOT_ON_S3_RESUME : BOOT_WITH_FULL_CONFIGURATION;
  mCore = std::make_unique<PeiCore> (Options);
}

void
PeiHarness::RestartAfter (ResetKind Kind, const std::string &Cause)
{
  mReset = ResetEscape (Kind, Cause);
  NextPost ();
}

void
PeiHarness::KeepSavedTrainingData ()
{
  size_t  Size = 0;
  VOID    *Data = mCore ? mCore->FindGuidHob (gMemoryInitSaveDataHobGuid, 0, &Size) : nullptr;
  // Without a save-data HOB the bytes from an earlier POST stay.
  if (Data != nullptr) {
    mSavedTraining.assign ((uint8_t *)Data, (uint8_t *)Data + Size);
  }
}

}  // namespace QzHost
