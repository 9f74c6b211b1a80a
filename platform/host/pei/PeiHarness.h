/** @file  One simulated POST of the PEI phase: a board, a PEI core, the board's policy, and the
           steps a platform takes around SiliconInitPei (run the entry, reach a dispatch point,
           install the policy PPI, install the master boot-mode PPI). A reset the code under test
           triggers ends the run; the harness records it and leaves the machine as the reset found
           it, so a test can inspect the models before applying it with NextPost ().

           Typical test:
             PeiHarness  Pei;                       // default board, fresh machine
             Pei.RunEntry (_ModuleEntryPoint);
             Pei.InstallPolicy ();                   // builds BuildBoardPolicy unless changed
             EXPECT_NE (Pei.Core ().FindPpi (...), nullptr); **/
#pragma once
#include "Board.h"
#include "PeiCore.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace QzHost {

class PeiHarness {
 public:
  using EntryPoint = EFI_STATUS (EFIAPI *) (EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

  explicit PeiHarness (const BoardDescription &Board = DefaultBoard (), PeiCore::Options Options = PeiCore::Options ());
  ~PeiHarness ();

  SimBoard      &Board () { return *mBoard; }
  PeiCore       &Core () { return *mCore; }
  // The policy the next InstallPolicy () installs; change it before that call.
  PolicyBuilder &Policy () { return mPolicy; }

  // Each step returns false when the machine reset (see LastReset ()); the reset leaves the
  // step at once, as on hardware. Other exceptions (unmodelled access, runaway loop) propagate.
  bool RunEntry (EntryPoint Entry, EFI_STATUS *Status = nullptr);
  bool Dispatch ();
  bool InstallPolicy ();            // the policy PPI, then a dispatch point
  bool InstallMasterBootMode ();    // the master boot-mode PPI, then a dispatch point
  bool InstallSignal (const EFI_GUID &Guid);   // a PPI without interface (another driver's signal), then a dispatch point
  bool Step (const std::function<void ()> &Body);

  const std::optional<ResetEscape> &LastReset () const { return mReset; }
  // Applies the recorded reset to the machine and starts a new PEI core for the next POST (the
  // boot mode follows the reset: S3 resume after S3, full configuration otherwise).
  void NextPost ();
  // Starts the next POST after a reset the platform or the OS caused (a power cycle, an S3
  // suspend), as if the code under test had reset with Kind.
  void RestartAfter (ResetKind Kind, const std::string &Cause);
  VOID *PolicyTable () { return mPolicyTable; }

  // The platform's multi-boot store of the saved training data: at the end of every POST the
  // save-data HOB is kept here (never in a variable the OS sees) and handed back through
  // SA_PLATFORM_PRE_MEM_CONFIG +32 when the next POST installs its policy.
  const std::vector<uint8_t> &SavedTrainingData () const { return mSavedTraining; }
  void SetSavedTrainingData (std::vector<uint8_t> Image) { mSavedTraining = std::move (Image); }
  void KeepSavedTrainingData ();

 private:
  bool InstallAndDispatch (EFI_PEI_PPI_DESCRIPTOR *Descriptor, const char *What);

  std::unique_ptr<SimBoard>   mBoard;
  std::unique_ptr<PeiCore>    mCore;
  PeiCore::Options            mOptions;
  PolicyBuilder               mPolicy;
  VOID                        *mPolicyTable = nullptr;
  EFI_PEI_PPI_DESCRIPTOR      mPolicyDescriptor = {};
  EFI_PEI_PPI_DESCRIPTOR      mBootModeDescriptor = {};
  std::deque<EFI_PEI_PPI_DESCRIPTOR>  mSignals;     // outlive the core that points at them
  std::optional<ResetEscape>  mReset;
  std::vector<uint8_t>        mSavedTraining;
};

}  // namespace QzHost
