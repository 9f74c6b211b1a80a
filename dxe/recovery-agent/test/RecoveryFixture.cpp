/** @file  The fixture of RecoveryFixture.h. **/
#include "RecoveryFixture.h"

#include <algorithm>

#include <CmosBank2.h>
#include <ImageEntry.h>
#include <ManufacturingData.h>
#include <QzVariables.h>
#include <RecoverySessionToken.h>
#include <SetupVariables.h>
#include <HostServices.h>
#include <HostDoubles.h>

#include <sstream>

namespace RecoveryTest {

// A NULL pointer gives "", so a recorded box cannot tell a missing text from an empty one.
std::string
Narrow16 (const CHAR16 *Text)
{
  return (Text == nullptr) ? std::string () : QzHost::Narrow (std::u16string ((const char16_t *)Text));
}

namespace {

// The popup passes its lines as a NULL-terminated array. A NULL array gives an empty list.
std::vector<std::string> LinesOf (MESSAGE_LINE **Lines)
{
  std::vector<std::string>  Out;
  for (size_t Index = 0; (Lines != nullptr) && (Lines[Index] != nullptr); Index++) {
    Out.push_back (Narrow16 (MessageLineText (Lines[Index])));
  }
  return Out;
}

// NextPost () hands this to RunDxeImageEntry () so that the library constructors run again while
// the module's own entry waits until a test calls Entry ().
EFI_STATUS EFIAPI NoModuleEntryHere (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

void DefineRecoveryPcd ()
{
  QzHost::HostPcdDefaults ().DefineNumber (gQzOsRecoveryPcdTokenSpaceGuid, PCD_TOKEN_OS_RECOVERY_ENABLED,
                                           "PcdOsRecoveryEnabled", QzHost::FakePcdStore::Kind::Boolean, 0);
  // A recovery run turns the memory-type update off for the boots it makes.
  BOOT_PCDS  Pcds;
  Pcds.UpdateMemoryTypeInfo = true;
  DefineBootPcds (Pcds);
}

}  // namespace

// Puts the module's globals back to their load-time values, because the test process keeps them
// from one POST to the next, and then scripts the popup. An assertion that fails in here leaves
// just this function, and its caller goes on.
void
RecoveryFixture::InstallPostDoubles ()
{
  mFullBootMarkerAbsent = FALSE;
  mPendingTriggerType   = 4;
  ResetEmbeddedDeviceLocation ();
  ForgetProgressState ();
  QzHost::InstallUiDoubles ("POPUP_PROTOCOL");
  InstallNoticeDialog3 ();
  InstallUiSession ();
  ASSERT_EQ (RegisterRecoveryStrings (), EFI_SUCCESS);
  for (const char *Member : { "ShowMessageBox", "ShowButtonBox" }) {
    std::string  Name = Member;
    // Name is captured by value because the loop variable is gone by the time the module calls the
    // double. The fixture is captured by pointer, so the boxes land in mBoxes.
    QzHost::HostDouble ("POPUP_PROTOCOL").SetDefault (Name, [this, Name] (const std::vector<uint64_t> &Args) -> uint64_t {
      BOX  Box;
      Box.Member = Name;
      Box.Title  = Narrow16 (QzHost::DoubleArg<CHAR16> (Args, 0));
      Box.Lines  = LinesOf (QzHost::DoubleArg<MESSAGE_LINE *> (Args, 2));
      for (auto **B = QzHost::DoubleArg<MESSAGE_BUTTON *> (Args, 3); (B != nullptr) && (*B != nullptr); B++) {
        Box.Buttons.push_back (Narrow16 ((*B)->Text));
        Box.Values.push_back ((*B)->Value);
      }
      Box.Args = Args;
      mBoxes.push_back (Box);
      // The fallback is prepared first and a queued answer then replaces it whole. With buttons {
      // 1, 4 } and a fallback selection of 0, the box answers 1. A queued 0x80 is handed over as
      // it is, which is how a test returns a value that no button has.
      ANSWER  Answer = mFallback;
      // Past the script a button box is closed with its first button (a user pressing Enter)
      // unless the fallback names one of its buttons.
      if ((Name == "ShowButtonBox") && !Box.Values.empty () &&
          (std::find (Box.Values.begin (), Box.Values.end (), Answer.Selected) == Box.Values.end ()))
      {
        Answer.Selected = Box.Values[0];
      }
      if (!mAnswers.empty ()) {
        Answer = mAnswers.front ();
        mAnswers.pop_front ();
      }
      *QzHost::DoubleArg<UINT64> (Args, 8) = Answer.Selected;
      return Answer.Status;
    });
  }
}

void
RecoveryFixture::Post (const std::function<void ()> &Before)
{
  // Drops boxes and answers left by an earlier POST of the same test. NextPost () keeps them, so a
  // script can run on across a reset.
  mBoxes.clear ();
  mAnswers.clear ();
  mFallback = { EFI_SUCCESS, 0 };
  StartPost ([&] {
    DefineRecoveryPcd ();
    RegisterOsRecoverySmmHandler ();
    QzHost::ResetUiDoubles ();
    if (Before) {
      Before ();
    }
  });
  // The doubles go in after StartPost () because they need the core it creates, while the callback
  // above runs before there is one.
  InstallPostDoubles ();
  AnswerCode (EFI_SUCCESS);
}

void
RecoveryFixture::NextPost ()
{
  // A POST that Run () saw end in a reset may have no core left. One that is still running is
  // ended here by a warm reset.
  if (QzHost::HostDxe ().HasCore ()) {
    QzHost::HostDxe ().ResetInto (EfiResetWarm);
  }
  // These were filled in during the previous POST. A freshly loaded image starts with them empty
  // and must look them up again.
  mUiSession   = NULL;
  mPopup       = NULL;
  mFactoryMode = NULL;
  std::memset (&mSessionToken, 0, sizeof (mSessionToken));
  ResetTestDoubles ();
  RunDxeImageEntry (Core ().CoreImageHandle (), Core ().SystemTable (), RunLibraryConstructors, NoModuleEntryHere);
  InstallPostDoubles ();
  AnswerCode (EFI_SUCCESS);
}

void
RecoveryFixture::Entry ()
{
  ASSERT_EQ (RecoveryAgentEntry (Core ().CoreImageHandle (), Core ().SystemTable ()), EFI_SUCCESS);
}

std::vector<BOX>
RecoveryFixture::DialogBoxes () const
{
  std::vector<BOX>  Out;
  for (const BOX &Box : mBoxes) {
    bool  Screen = false;
    // One line that begins with the status text is enough to drop the whole box. Comparing rfind
    // (..., 0) with 0 is a prefix test, so the same words further along a line do not count.
    for (const std::string &Line : Box.Lines) {
      Screen = Screen || (Line.rfind ("Execution Status:", 0) == 0);
    }
    if (!Screen) {
      Out.push_back (Box);
    }
  }
  return Out;
}

void
RecoveryFixture::AnswerBoxes (std::initializer_list<ANSWER> Answers, ANSWER Fallback)
{
  // Replaces whatever is left of an earlier script instead of adding to it.
  mAnswers.assign (Answers.begin (), Answers.end ());
  mFallback = Fallback;
}

void
RecoveryFixture::AnswerCode (EFI_STATUS Status)
{
  QzHost::HostDouble ("NOTICE_DIALOG3_PROTOCOL").SetDefault ("ConfirmRandomCode", (uint64_t)Status);
}

size_t
RecoveryFixture::CodeDialogs () const
{
  return QzHost::HostDouble ("NOTICE_DIALOG3_PROTOCOL").CallCount ("ConfirmRandomCode");
}

void
RecoveryFixture::PutQuib (const std::vector<UINT8> &Bytes4)
{
  PutVar (OS_RECOVERY_SETTINGS_VARIABLE_NAME, gQzVendorVariableGuid, Bytes4);
}

void
RecoveryFixture::PutSecurityByte7 (UINT8 Value)
{
  Bytes  Options (SECURITY_OPTIONS_SIZE, 0);
  Options[7] = Value;
  PutVar (SECURITY_OPTIONS_VARIABLE_NAME, gQzVendorVariableGuid, Options);
}

void
RecoveryFixture::PutFactoryByte24 (UINT8 Value)
{
  // The variable is written at its full structure size with the other bytes zero, so byte 24 is
  // the one setting that differs.
  Bytes  Flags (sizeof (FACTORY_CONFIG_FLAGS), 0);
  Flags[24] = Value;
  PutVar (FACTORY_CONFIG_FLAGS_VARIABLE_NAME, gFactoryDataVariableGuid, Flags);
}

void
RecoveryFixture::PutOsVar (const std::u16string &Name, const Bytes &Data)
{
  PutVar (Name, gOsRecoveryVariableGuid, Data);
}

void
RecoveryFixture::ArmFastBoot ()
{
  QzHost::HostMachine ().Cmos ().SetCell (2, CMOS_FAST_BOOT_FLAGS, FAST_BOOT_FLAG_ARMED);
}

std::vector<std::string>
RecoveryFixture::RunRecoveryLog ()
{
  std::vector<std::string>  Out;
  std::istringstream        Log (QzHost::HostMachine ().SerialOutput ());
  for (std::string Line; std::getline (Log, Line);) {
    // The tag is 13 characters long with its colon and space. Anything before it on the line is
    // dropped too, so "x RunRecovery: type 4, source 1" gives "type 4, source 1".
    size_t  At = Line.find ("RunRecovery: ");
    if (At != std::string::npos) {
      Out.push_back (Line.substr (At + 13));
    }
  }
  return Out;
}

}  // namespace RecoveryTest
