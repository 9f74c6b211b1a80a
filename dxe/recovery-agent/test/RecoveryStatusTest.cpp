/** @file  The recovery run's status texts and the transfer progress window: the status table
           (own codes, UEFI codes, the download service's family with and without the service),
           lower-case hex, and the progress callback's drawing rate, dots, file line and the
           strings it reloads for the next transfer. **/
#include "BootExecutionFixture.h"
#include "RecoveryAgentInternal.h"

#include <HostUiDoubles.h>
#include <HostMachine.h>
#include <RecoveryDownload.h>

#include <MemoryAllocationLib.h>
#include <StringLib.h>

using namespace BootExecTest;

namespace {

// Takes ownership of a pool text: it is narrowed for the comparison and then freed, so a pointer
// can be passed in just once and must come from the pool. A null result becomes "<null>", which
// fails an EXPECT_EQ readably instead of crashing.
std::string Take (CHAR16 *Text)
{
  if (Text == nullptr) {
    return "<null>";
  }
  std::string  Out = QzHost::Narrow (std::u16string ((const char16_t *)Text));
  FreePool (Text);
  return Out;
}

// The download service's text for its own codes; 0xC000000000010099 it has none for.
EFI_STATUS EFIAPI DownloadStatusText (EFI_STATUS Status, CHAR16 **Text)
{
  // This path leaves *Text untouched, so a caller has to judge by the status and not by the
  // pointer.
  if (Status == (EFI_STATUS)0xC000000000010099ULL) {
    return EFI_NOT_FOUND;
  }
  *Text = (CHAR16 *)AllocateCopyPool (sizeof (u"HTTP 404"), u"HTTP 404");
  return EFI_SUCCESS;
}
RECOVERY_DOWNLOAD_PROTOCOL  mDownload = { DownloadStatusText };

class RecoveryStatusTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    StartPost ();
    // The progress code keeps its cached texts and last drawing between calls, and state left by
    // an earlier test would change which calls draw.
    ForgetProgressState ();
    // The window records are cleared before the popup double goes in, because the tests count
    // windows from zero.
    QzHost::ResetUiDoubles ();
    QzHost::InstallUiDoubles ("POPUP_PROTOCOL");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // strings.
    ASSERT_EQ (RegisterRecoveryStrings (), EFI_SUCCESS);
  }
  // A test may stop mid-transfer, as the file-name test does at 5 of 10, so the progress state is
  // dropped here too.
  void TearDown () override { ResetProgressState (); }

  void InstallDownload ()
  {
    // A null handle makes the boot service create a new one for the protocol.
    EFI_HANDLE  Handle = nullptr;
    ASSERT_EQ (gBS->InstallProtocolInterface (&Handle, &gRecoveryDownloadProtocolGuid, EFI_NATIVE_INTERFACE, &mDownload),
               EFI_SUCCESS);
  }

  // Gives a snapshot by value. Call it again after another OnTransferProgress, since an earlier
  // result does not grow.
  static std::vector<QzHost::DRAWN> Windows () { return QzHost::HostPopup ().Of ("ShowWindow"); }
  // One PM-timer second later than now.
  static void NextSecond () { QzHost::HostMachine ().AdvanceNs (1000000000ULL); }
};

struct STATUS_CASE {
  const char  *Label;
  EFI_STATUS  Status;
  // Whether the download service is installed before the call; code 0xC000000000010093 is listed
  // both ways.
  bool        WithDownload;
  const char  *Text;
  BOOT_EXEC_CASE_PRINTS_LABEL (STATUS_CASE)
};

// WithParamInterface adds the parameter to the plain fixture, so the same SetUp serves the TEST_F
// tests and this table.
class FormatRecoveryStatusTest : public RecoveryStatusTest, public ::testing::WithParamInterface<STATUS_CASE> {};

TEST_P (FormatRecoveryStatusTest, GivesTheExecutionStatusLine)
{
  if (GetParam ().WithDownload) {
    InstallDownload ();
  }
  EXPECT_EQ (Take (FormatRecoveryStatus (GetParam ().Status)), GetParam ().Text);
}

// The rows cover four families. Plain UEFI codes without a text of their own, and warnings, give
// the internal error with at least eight digits: 5 becomes 00000005. Codes starting with 0xC3 use
// the agent's own table, and 0x10 in that family falls to the unknown text. Codes starting with
// 0xC0 go to the download service and end as an internal error when the service is absent or has
// no text.
INSTANTIATE_TEST_SUITE_P (Table, FormatRecoveryStatusTest, ::testing::Values (
  STATUS_CASE{ "Success", EFI_SUCCESS, false, "Execution Status: Success" },
  STATUS_CASE{ "Unsupported", EFI_UNSUPPORTED, false,
               "Execution Status: It is only supported to execute a Network Bootstrap Application(NBP)" },
  STATUS_CASE{ "Aborted", EFI_ABORTED, false, "Execution Status: The operation was canceled by the user." },
  STATUS_CASE{ "NotFound", EFI_NOT_FOUND, false, "Execution Status: Qz Internal Error - 800000000000000e" },
  STATUS_CASE{ "Warning", EFI_WARN_STALE_DATA, false, "Execution Status: Qz Internal Error - 00000005" },
  STATUS_CASE{ "BadHash", (EFI_STATUS)0xC300000000000008ULL, false,
               "Execution Status: A file hash was found to be bad." },
  STATUS_CASE{ "NoManifest", (EFI_STATUS)0xC30000000000000FULL, false,
               "Execution Status: There was an error finding any valid manifest." },
  STATUS_CASE{ "OwnFamilyUnknown", (EFI_STATUS)0xC300000000000010ULL, false,
               "Execution Status: Unknown Error - c300000000000010" },
  STATUS_CASE{ "DownloadCodeWithService", (EFI_STATUS)0xC000000000010093ULL, true, "Execution Status: HTTP 404" },
  STATUS_CASE{ "DownloadCodeWithoutService", (EFI_STATUS)0xC000000000010093ULL, false,
               "Execution Status: Qz Internal Error - c000000000010093" },
  STATUS_CASE{ "DownloadCodeTheServiceHasNoTextFor", (EFI_STATUS)0xC000000000010099ULL, true,
               "Execution Status: Qz Internal Error - c000000000010099" }),
  CaseName<STATUS_CASE>);

TEST_F (RecoveryStatusTest, ErrorStringsFollowTheTableAndOthersGetTheUnknownText)
{
  EXPECT_EQ (Take (GetRecoveryErrorString (OS_RECOVERY_ERROR_NO_DOWNLOAD_URL)), "Download URL is not configured");
  EXPECT_EQ (Take (GetRecoveryErrorString (OS_RECOVERY_ERROR_COPY_FILE)), "There was an error copying a file.");
  EXPECT_EQ (Take (GetRecoveryErrorString (OS_RECOVERY_ERROR_TIMEOUT)), "Timeout during network data transfer.");
  // The unknown text comes back with its placeholder unfilled; putting the number in is a separate
  // step. The same code gives the internal error line in FormatRecoveryStatus, so the two
  // functions differ here.
  EXPECT_EQ (Take (GetRecoveryErrorString (EFI_NOT_FOUND)), "Unknown Error - %08lx");
}

TEST_F (RecoveryStatusTest, LowerHexPadsToTheWidthAndKeepsTheRest)
{
  CHAR16  Buffer[64];
  // 0xABC is padded to 00000abc, and the doubled percent sign comes out as one.
  FormatLowerHex (Buffer, sizeof (Buffer), u"E %08lx 100%%", 0xABCULL);
  // Take frees its argument, so the stack buffer is first copied to the pool; StrSize counts the
  // terminator as well.
  EXPECT_EQ (Take ((CHAR16 *)AllocateCopyPool (StrSize (Buffer), Buffer)), "E 00000abc 100%");
  FormatLowerHex (Buffer, sizeof (Buffer), u"Error 0x%08x", 0x0FULL);
  EXPECT_EQ (Take ((CHAR16 *)AllocateCopyPool (StrSize (Buffer), Buffer)), "Error 0x0000000f");
  // A buffer too small cuts the text and still ends it.
  FormatLowerHex (Buffer, 6 * sizeof (CHAR16), u"E %08lx", 0xABCULL);
  // The size is given in bytes: room for six characters leaves five and the terminator, so "E
  // 00000abc" ends after "E 000".
  EXPECT_EQ (Take ((CHAR16 *)AllocateCopyPool (StrSize (Buffer), Buffer)), "E 000");
}

TEST_F (RecoveryStatusTest, ProgressDrawsOncePerSecondUnlessThePercentChanges)
{
  // The total comes first, then the amount done: 50 of 200 is 25%.
  ASSERT_EQ (OnTransferProgress (200, 50), EFI_SUCCESS);
  ASSERT_EQ (OnTransferProgress (200, 50), EFI_SUCCESS);   // same second, same percentage
  // The count is asserted before the element is read, as a missing window would make the index
  // invalid.
  ASSERT_EQ (Windows ().size (), 1U);
  EXPECT_EQ (Windows ()[0].Title, "Qz Nimbra");
  EXPECT_EQ (Windows ()[0].Message, (std::vector<std::string>{ "Downloading Recovery Software from Network",
                                                                "This may take a few minutes", "Downloading (25%)" }));
  ASSERT_EQ (OnTransferProgress (200, 60), EFI_SUCCESS);   // same second, new percentage
  ASSERT_EQ (Windows ().size (), 2U);
  EXPECT_EQ (Windows ()[1].Message[2], "Downloading (30%)");
  // The dots count the seconds: one more per new second, back to none after three.
  std::vector<std::string>  Waits;
  // The percentage stays at 30, so these four drawings come from the clock alone.
  for (int Second = 0; Second < 4; Second++) {
    NextSecond ();
    ASSERT_EQ (OnTransferProgress (200, 60), EFI_SUCCESS);
    Waits.push_back (Windows ().back ().Message[1]);
  }
  EXPECT_EQ (Waits, (std::vector<std::string>{ "This may take a few minutes.", "This may take a few minutes..",
                                                "This may take a few minutes...", "This may take a few minutes" }));
  // Two windows from the first second plus one for each of the four later seconds.
  EXPECT_EQ (Windows ().size (), 6U);
}

TEST_F (RecoveryStatusTest, TotalZeroDrawsZeroPercent)
{
  // With a total of zero there is nothing to divide by, so the percentage has to be set without
  // the division.
  ASSERT_EQ (OnTransferProgress (0, 0), EFI_SUCCESS);
  ASSERT_EQ (Windows ().size (), 1U);
  EXPECT_EQ (Windows ()[0].Message[2], "Downloading (0%)");
}

TEST_F (RecoveryStatusTest, FileNameAndSourceKindShapeTheLinesAndADoneTransferReloadsThem)
{
  ASSERT_EQ (SetProgressFileName (u"sources/boot.wim"), EFI_SUCCESS);
  ASSERT_EQ (OnTransferProgress (4, 1), EFI_SUCCESS);
  EXPECT_EQ (Windows ().back ().Message[2], "Downloading \"sources/boot.wim\" (25%)");
  // Changing the kind mid-transfer keeps the cached texts until the transfer is done.
  SetProgressSourceKind (RECOVERY_SOURCE_LOCAL);
  // 2 of 4 is a new percentage, so this draws within the same second and shows which texts are
  // still cached.
  ASSERT_EQ (OnTransferProgress (4, 2), EFI_SUCCESS);
  EXPECT_EQ (Windows ().back ().Message[0], "Downloading Recovery Software from Network");
  // Done equals total, which ends the transfer and drops the cached texts.
  ASSERT_EQ (OnTransferProgress (4, 4), EFI_SUCCESS);
  // The next transfer loads the texts of its own kind.
  ASSERT_EQ (SetProgressFileName (u"efi/boot/bootx64.efi"), EFI_SUCCESS);
  ASSERT_EQ (OnTransferProgress (10, 1), EFI_SUCCESS);
  EXPECT_EQ (Windows ().back ().Message[0], "Loading Recovery Software from Local Hard Drive");
  EXPECT_EQ (Windows ().back ().Message[2], "Copying \"efi/boot/bootx64.efi\" (10%)");
  // The kind changes before the final call of this transfer, so the texts loaded after it are the
  // embedded ones.
  SetProgressSourceKind (RECOVERY_SOURCE_EMBEDDED);
  ASSERT_EQ (OnTransferProgress (10, 10), EFI_SUCCESS);
  // A null name removes the quoted part, leaving only the verb and the percentage.
  ASSERT_EQ (SetProgressFileName (nullptr), EFI_SUCCESS);
  ASSERT_EQ (OnTransferProgress (10, 5), EFI_SUCCESS);
  EXPECT_EQ (Windows ().back ().Message[0], "Loading Recovery Software from Embedded OS Recovery Device");
  EXPECT_EQ (Windows ().back ().Message[2], "Copying (50%)");
}

TEST_F (RecoveryStatusTest, AFailingWindowIsReturnedToTheCaller)
{
  // Makes one ShowWindow call fail.
  QzHost::HostPopup ().WindowFailures = 1;
  EXPECT_EQ (OnTransferProgress (2, 1), EFI_DEVICE_ERROR);
  // The failed call is recorded too, so a count of one also shows that it was not tried again.
  EXPECT_EQ (Windows ().size (), 1U);
}

}  // namespace
