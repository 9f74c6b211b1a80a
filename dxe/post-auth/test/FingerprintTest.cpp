/** @file  Fingerprint login at the power-on prompt: identification among several users,
           verification of one user with its choice of password or fingerprint, what the dialog
           shows for each reader status, and the capture PCD. **/
#include "PostAuthDxeFixture.h"

using namespace PostAuthDxeTest;

namespace {

// Runs AuthenticateAtPowerOn against doubles of the fingerprint reader, its dialog, the policy and
// the credential store. A test queues users, captures and dialog answers first, creates the driver
// with Start, and adds typed passwords with Reply after that. It then checks what was shown, which
// store calls were made and how many captures ran. With several users the swipe identifies one of
// them; with a single user it verifies that user, who may choose the password instead. Two helpers
// check what captures leave behind: the state of the capture PCD and secrets in freed memory.
class FingerprintTest : public PostAuthDxeFixture {
 protected:
  void SetUp () override
  {
    PostAuthDxeFixture::SetUp ();
    D::Reader ().Installed            = true;
    D::FingerprintDialog ().Installed = true;
    D::Policy ().Installed            = true;
    D::Policy ().Bytes[1]             = 1;   // directory users of every qualifier
  }
  static void FingerUser (const std::u16string &Name, UINT64 Handle)
  {
    // The password is the name plus "Pw", so alice signs in with "alicePw", and the qualifier
    // makes her appear as CORP\alice. AddUser returns the stored entry, so Kinds is changed in
    // place.
    D::AddUser (Name, Handle, Name + u"Pw", u"CORP").Kinds = { 0, 1 };
  }
  // Captures are used up in the order queued, one for each reader call. Progress lists the
  // statuses reported during the swipe, while Result and Status are its final answer. Accept is 1
  // for a finger that matches and 0 for one that does not; the default -1 is for captures where no
  // match is decided.
  static void Capture (std::vector<UINT8> Progress, EFI_STATUS Result, UINT16 Status, int Accept = -1)
  {
    D::Reader ().Captures.push_back ({ Progress, Result, Status, Accept });
  }
  static const std::vector<D::FP_SHOWN> &Shown () { return D::FingerprintDialog ().Shown; }
  // TRUE during every capture and FALSE right after it, whatever the capture answered.
  static void ExpectPcdOffAfterEveryCapture ()
  {
    std::vector<int>  Sets;
    // The host records the setting of other PCDs too, so the list is filtered by name. An empty
    // value becomes -1, which equals neither expected state and fails the comparison.
    for (const auto &Set : QzHost::HostPcdSets ()) {
      if (Set.Name == "PcdFingerprintCaptureActive") {
        Sets.push_back (Set.Value.empty () ? -1 : Set.Value[0]);
      }
    }
    // Two settings belong to each capture: even positions switch the PCD on, odd ones switch it
    // off. Two captures must therefore give 1, 0, 1, 0, and a missing reset after a failed capture
    // already shows in the count.
    ASSERT_EQ (Sets.size (), 2 * D::Reader ().Calls);
    for (size_t Index = 0; Index < Sets.size (); Index++) {
      EXPECT_EQ (Sets[Index], (Index % 2 == 0) ? 1 : 0);
    }
    // The settings alone do not prove the timing, so the value the reader saw during each call is
    // checked as well.
    EXPECT_EQ (D::Reader ().PcdDuring, std::vector<int> (D::Reader ().Calls, 1));
  }
  // Counts the reader's sample and template patterns in memory that has been freed. A result of 0
  // requires the buffers to be cleared before they are released.
  static size_t FreedSecrets ()
  {
    const auto  &R = D::Reader ();
    return Core ().FreedContaining (R.SamplePattern.data (), R.SamplePattern.size ()) +
           Core ().FreedContaining (R.TemplatePattern.data (), R.TemplatePattern.size ());
  }
};

TEST_F (FingerprintTest, AMatchAmongSeveralUsersAuthenticatesAndStaysVisibleForAMoment)
{
  FingerUser (u"alice", kAlice);
  FingerUser (u"bob", kBob);
  // The store will name bob, the second user, so a flow that simply took the first entry would
  // fail the check of the verified handle.
  D::Store ().IdentifyHandle = kBob;
  Capture ({ 0, 12 }, EFI_SUCCESS, 0, 1);
  EXPECT_EQ (Start ()->AuthenticateAtPowerOn (), EFI_SUCCESS);
  EXPECT_TRUE (Prompts ().empty ());
  EXPECT_TRUE (Boxes ().empty ());
  // Three screens: the first prompt, the one for progress status 12, which asks for a slower
  // swipe, and the final confirmation.
  ASSERT_EQ (Shown ().size (), 3U);
  EXPECT_EQ (Shown ()[0].Title, "Power-On Authentication");
  EXPECT_EQ (Shown ()[0].Lines, (Lines{ "Select a user", "Swipe your finger", " " }));
  EXPECT_EQ (Shown ()[0].Options, (Lines{ "CORP\\alice", "CORP\\bob" }));
  EXPECT_EQ (Shown ()[0].ImageSize, 39114U);
  EXPECT_TRUE (Shown ()[0].ShowOptions);
  EXPECT_EQ (Shown ()[1].Lines, (Lines{ "Select a user", "", "Swipe your finger slower." }));
  EXPECT_EQ (Shown ()[2].Lines, (Lines{ "Select a user", "", "Your fingerprint was verified." }));
  EXPECT_EQ (StoreCalls ("IdentifyTemplates"), std::vector<std::string>{ "IdentifyTemplates 0 6 256" });
  // 102 is bob's handle: being identified is not enough, the sample is then verified against that
  // one user.
  EXPECT_EQ (StoreCalls ("VerifyCredential"), std::vector<std::string>{ "VerifyCredential 102 6 64" });
  // The verified message stays on screen 0.8 s of the virtual clock before the flow returns.
  EXPECT_GE (QzHost::HostMachine ().NowNs () - Shown ()[2].TimeNs, 800000000ULL);
  ExpectPcdOffAfterEveryCapture ();
  EXPECT_EQ (FreedSecrets (), 0U);
}

TEST_F (FingerprintTest, ANonMatchWhoseDialogSucceededIsNoAuthentication)
{
  FingerUser (u"alice", kAlice);
  // The dialog reports success each time, and that must not be mistaken for a fingerprint match:
  // the first capture is a non-match and has to lead to another swipe.
  D::FingerprintDialog ().Default = { EFI_SUCCESS, 1 };   // the "Fingerprint" option
  Capture ({ 0 }, EFI_SUCCESS, 0, 0);
  Capture ({ 0 }, EFI_SUCCESS, 0, 1);
  EXPECT_EQ (Start ()->AuthenticateAtPowerOn (), EFI_SUCCESS);
  // Only the second swipe's match ended the authentication.
  EXPECT_EQ (D::Reader ().Calls, 2U);
  EXPECT_TRUE (Prompts ().empty ());
  // At least two, because the second swipe adds screens of its own; the first two are the ones
  // compared.
  ASSERT_GE (Shown ().size (), 2U);
  EXPECT_EQ (Shown ()[0].Lines, (Lines{ "Please enter password or", "swipe fingerprint to authenticate", "Swipe your finger", " " }));
  EXPECT_EQ (Shown ()[1].Lines, (Lines{ "Please enter password or", "swipe fingerprint to authenticate", "",
                                        "Fingerprint not recognized.", "Please swipe again." }));
  EXPECT_EQ (Shown ()[1].Options, (Lines{ "Password", "Fingerprint" }));
  EXPECT_EQ (Shown ()[1].ImageSize, 35318U);
  // Both swipes reached the store under alice's handle, 85, so the rejected one was really checked
  // and not dropped beforehand.
  EXPECT_EQ (StoreCalls ("VerifyCredential"), (std::vector<std::string>{ "VerifyCredential 85 6 64", "VerifyCredential 85 6 64" }));
  ExpectPcdOffAfterEveryCapture ();
  EXPECT_EQ (FreedSecrets (), 0U);
}

// Result is what the capture call returns and Status what the reader reports with it. The four
// rows vary these two values and must all end in the same password prompt after a single capture.
struct FALLBACK_CASE { const char *Label; EFI_STATUS Result; UINT16 Status; };
class FingerprintFallbackTest : public FingerprintTest, public ::testing::WithParamInterface<FALLBACK_CASE> {};

TEST_P (FingerprintFallbackTest, ThePasswordChoiceOrAFailedReaderTakesThePasswordPrompt)
{
  FingerUser (u"alice", kAlice);
  D::FingerprintDialog ().Default = { EFI_SUCCESS, 0 };   // the "Password" option
  // Accept is 0, so the fingerprint cannot authenticate alice in any row and the final success has
  // to come from the typed password.
  Capture ({ 0 }, GetParam ().Result, GetParam ().Status, 0);
  auto  *Auth = Start ();
  Reply ({ D::Entry (u"alicePw") });
  EXPECT_EQ (Auth->AuthenticateAtPowerOn (), EFI_SUCCESS);
  // ASSERT, because the next line indexes the list and an empty one would be read out of bounds.
  ASSERT_EQ (Prompts ().size (), 1U);
  EXPECT_EQ (Prompts ()[0].Title, "CORP\\alice");
  EXPECT_EQ (D::Reader ().Calls, 1U);
  ExpectPcdOffAfterEveryCapture ();
}

INSTANTIATE_TEST_SUITE_P (Choices, FingerprintFallbackTest,
                          ::testing::Values (FALLBACK_CASE{ "NonMatchPasswordChosen", EFI_SUCCESS, 0 },
                                             FALLBACK_CASE{ "DialogChoicePassword", EFI_SUCCESS, 3 },
                                             FALLBACK_CASE{ "ReaderUnsupported", EFI_UNSUPPORTED, 0 },
                                             FALLBACK_CASE{ "ReaderStatus4", EFI_SUCCESS, 4 }),
                          [] (const ::testing::TestParamInfo<FALLBACK_CASE> &Info) { return Info.param.Label; });

TEST_F (FingerprintTest, EscReturnsToTheListWithTheAdministratorAndIdentificationPicksIt)
{
  D::AddUser (CREDENTIAL_USER_ADMIN, kAdmin, u"Secret1");
  FingerUser (u"alice", kAlice);
  // With this value the run begins at alice's own verification although two accounts exist; the
  // administrator appears once Esc has led back to the list.
  PutVar (ADMIN_AT_POWER_ON_AUTH_POLICY_NAME, { 0 });
  // One queued answer for the first dialog: EFI_ABORTED stands for Esc.
  D::FingerprintDialog ().Replies = { { EFI_ABORTED, 0 } };
  Capture ({ 0 }, EFI_ABORTED, FINGERPRINT_CAPTURE_PRESET);   // alice's verification, left by Esc
  Capture ({ 0 }, EFI_SUCCESS, 3);                            // identification: the administrator chosen
  auto  *Auth = Start ();
  Reply ({ D::Entry (u"Secret1") });
  EXPECT_EQ (Auth->AuthenticateAtPowerOn (), EFI_SUCCESS);
  ASSERT_EQ (Shown ().size (), 2U);
  // The administrator is listed first and without a qualifier, whereas directory users carry
  // theirs.
  EXPECT_EQ (Shown ()[1].Options, (Lines{ "BIOS Administrator", "CORP\\alice" }));
  ASSERT_EQ (Prompts ().size (), 1U);
  // The administrator's prompt has a title of its own, which proves that the choice made in the
  // fingerprint dialog was carried over to the password step.
  EXPECT_EQ (Prompts ()[0].Title, "BIOS Administrator Password");
  ExpectPcdOffAfterEveryCapture ();
}

TEST_F (FingerprintTest, WithoutAReaderTheSelectionBoxAndThePasswordServe)
{
  // Undoes what SetUp installed, before Start. The fingerprint dialog stays installed, so the
  // absence of the reader alone must turn the flow to the selection box.
  D::Reader ().Installed = false;
  FingerUser (u"alice", kAlice);
  FingerUser (u"bob", kBob);
  // Index 1 picks the second user, bob, so the prompt title below shows that the selection was
  // followed.
  D::Popup ().BoxReplies = { { EFI_SUCCESS, 1 } };
  auto  *Auth = Start ();
  Reply ({ D::Entry (u"bobPw") });
  EXPECT_EQ (Auth->AuthenticateAtPowerOn (), EFI_SUCCESS);
  EXPECT_EQ (Boxes ().size (), 1U);
  EXPECT_EQ (Prompts ()[0].Title, "CORP\\bob");
  EXPECT_TRUE (Shown ().empty ());
}

}  // namespace
