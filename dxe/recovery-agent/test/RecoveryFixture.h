/** @file  Fixture of RecoveryAgentDxe's white-box tests: a POST of the simulated platform with the
           module's globals as a freshly loaded image has them, its strings registered, the
           OS-recovery SMM handler, the popup (whose message boxes answer from a queue and are
           recorded with their texts), the notice and UI-session doubles, PcdOsRecoveryEnabled and
           helpers for the recovery variables. A POST may end in a reset: Run () catches it. **/
#pragma once
#include "BootExecutionFixture.h"
#include "RecoveryAgentInternal.h"
#include "RecoveryDoubles.h"
#include "TestDoubles.h"

#include <HostUiDoubles.h>

#include <deque>

namespace RecoveryTest {

using namespace BootExecTest;

struct BOX {
  std::string                 Member;     // "ShowMessageBox" (+0x50) or "ShowButtonBox" (+0x48)
  std::string                 Title;
  std::vector<std::string>    Lines;
  std::vector<std::string>    Buttons;
  std::vector<UINT64>         Values;
  std::vector<uint64_t>       Args;
};

struct ANSWER {
  EFI_STATUS  Status;
  UINT64      Selected;
};

class RecoveryFixture : public ::testing::Test {
 protected:
  void SetUp () override { Post (); }
  void TearDown () override { ForgetProgressState (); }

  // A new POST on an empty platform; Before runs before the core exists.
  void Post (const std::function<void ()> &Before = {});
  // The next POST on the same NV store (after a reset or by hand), with the same doubles.
  void NextPost ();
  // Runs Body; a reset ends it and is returned.
  QzHost::PostOutcome Run (const std::function<void ()> &Body) { return QzHost::HostDxe ().RunPost (Body); }
  // The module entry on the current POST.
  void Entry ();

  // Message boxes of both slots answer Answers in order, then Fallback. A button box whose
  // fallback value is none of its buttons answers its first button.
  void AnswerBoxes (std::initializer_list<ANSWER> Answers, ANSWER Fallback = { EFI_SUCCESS, 0 });
  std::vector<BOX> &Boxes () { return mBoxes; }
  // The boxes without the recovery run's failure screen (its "Execution Status: ..." line).
  std::vector<BOX> DialogBoxes () const;
  // ConfirmRandomCode answers Status (EFI_SUCCESS: the code was typed).
  void AnswerCode (EFI_STATUS Status);
  size_t CodeDialogs () const;


 public:
  static void PutQuib (const std::vector<UINT8> &Bytes4);
  static void PutSecurityByte7 (UINT8 Value);
  static void PutFactoryByte24 (UINT8 Value);
  static void PutOsVar (const std::u16string &Name, const Bytes &Data);
  static void ArmFastBoot ();
  // "RunRecovery: type T, source S" lines of the serial log.
  static std::vector<std::string> RunRecoveryLog ();

 protected:
 private:
  std::deque<ANSWER>  mAnswers;
  ANSWER              mFallback = { EFI_SUCCESS, 0 };
  std::vector<BOX>    mBoxes;
  void InstallPostDoubles ();
};

// Text of a pool string, "" for NULL.
std::string Narrow16 (const CHAR16 *Text);

}  // namespace RecoveryTest
