/** @file  The confirmation dialog with a random code: the code made of the first four random
           bytes, how many bytes are drawn, its tones, and a crypto service that is missing,
           incomplete, failing or late: without random bytes nothing is shown. **/
#include "NoticeUiFixture.h"

using namespace NoticeUiTest;
using NoticeUiDoubles::CryptoService;

namespace {

// Scripts keys into a random code dialog, runs the call to its end and reads what the doubles
// recorded: dialogs, tones and requests for random bytes. The crypto double feeds a fixed byte
// pattern, so the expected code is known in advance. Keys are queued before the call, because it
// returns only once the dialog is over. RandomCode makes the version 3 call; the test that
// compares versions 1 and 2 calls the protocol itself.
class RandomCodeTest : public NoticeUiFixture {
 protected:
  // Passes 0 for the dialog seconds and TRUE for the argument version 2 adds, with which ESC ends
  // the dialog.
  EFI_STATUS RandomCode (UINTN Digits, BOOLEAN Hex = FALSE)
  {
    const CHAR16  *Lines[] = { u"Recover the operating system?" };
    return Dialog3 ()->ConfirmRandomCode (u"Recovery", Lines, 1, u"Type the code:", Digits, TRUE, Hex, 0, TRUE, FALSE);
  }
};

TEST_F (RandomCodeTest, ShowsTheFirstFourRandomBytesAsTheCode)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  TypeKeys (kAfterStart, u"0042\n");
  EXPECT_EQ (RandomCode (4), EFI_SUCCESS);
  ASSERT_FALSE (CodeDialogs ().empty ());
  // Read little-endian the bytes are 0x0000002A, decimal 42, padded to four digits.
  EXPECT_EQ (CodeDialogs ()[0].Prompt[3], "0042");   // bytes 2A 00 00 00
  EXPECT_EQ (CryptoService ().CallSizes, (std::vector<size_t> { 4 }));
  EXPECT_EQ (CryptoService ().CallContexts, (std::vector<const void *> { nullptr })) << "no context of its own";
  // Its own attention and success tones around those of the code dialog.
  EXPECT_EQ (Tones (), (std::vector<std::string> { "attention", "attention", "success", "success" }));
}

// The code comes from the first four bytes, read as 0xDEADBEEF or 3735928559. Twelve digits put
// two zeros in front; two digits keep the leading 37, not the trailing 59. The draw is the digit
// count but at least 4; unpadded it is 10 or 8, the longest a 32-bit value gets in decimal or hex.
TEST_F (RandomCodeTest, DrawsAtLeastDigitsBytes)
{
  CryptoService ().Pattern = { 0xEF, 0xBE, 0xAD, 0xDE };
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  struct { UINTN Digits; BOOLEAN Hex; size_t Bytes; std::string Code; } Cases[] = {
    { 2,                     FALSE, 4,  "37" },           // 3735928559 cut to two digits
    { 8,                     TRUE,  8,  "DEADBEEF" },
    { 12,                    FALSE, 12, "003735928559" },
    { CONFIRM_CODE_UNPADDED, FALSE, 10, "3735928559" },
    { CONFIRM_CODE_UNPADDED, TRUE,  8,  "DEADBEEF" },
  };
  for (const auto &Case : Cases) {
    // Both records are emptied per case, or index 0 and the one-element size list would still hold
    // earlier cases.
    NoticeUiDoubles::Popup ().Drawn.clear ();
    CryptoService ().CallSizes.clear ();
    PressKey (kAfterStart, SCAN_ESC);
    EXPECT_EQ (RandomCode (Case.Digits, Case.Hex), EFI_ABORTED);
    EXPECT_EQ (CryptoService ().CallSizes, (std::vector<size_t> { Case.Bytes })) << Case.Digits;
    ASSERT_FALSE (CodeDialogs ().empty ());
    EXPECT_EQ (CodeDialogs ()[0].Prompt[3], Case.Code);
  }
}

TEST_F (RandomCodeTest, WrongCodePlaysFailureTwice)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  TypeKeys (kAfterStart, u"1234\n");
  EXPECT_EQ (RandomCode (4), EFI_ABORTED);
  EXPECT_EQ (Tones (), (std::vector<std::string> { "attention", "attention", "failure", "failure" }));
}

struct NO_RANDOM_CASE {
  const char  *Label;
  bool        Installed;
  bool        NullMember;
  EFI_STATUS  Status;
  EFI_STATUS  Expected;
};

// EFI_SUCCESS in the first two rows shows that EFI_NOT_FOUND is the driver's own answer; the third
// row's error comes back unchanged.
const NO_RANDOM_CASE  mNoRandomCases[] = {
  { "ServiceMissing",  false, false, EFI_SUCCESS,      EFI_NOT_FOUND },
  { "MemberMissing",   true,  true,  EFI_SUCCESS,      EFI_NOT_FOUND },
  { "ServiceFails",    true,  false, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR },
};

class NoRandomBytesTest : public RandomCodeTest, public ::testing::WithParamInterface<NO_RANDOM_CASE> {};

TEST_P (NoRandomBytesTest, ShowsNothing)
{
  const NO_RANDOM_CASE  &Case = GetParam ();
  CryptoService ().Installed  = Case.Installed;
  CryptoService ().NullMember = Case.NullMember;
  CryptoService ().Status     = Case.Status;
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  TypeKeys (kAfterStart, u"\n");

  EXPECT_EQ (RandomCode (4), Case.Expected);
  EXPECT_TRUE (Drawn ().empty ());
  EXPECT_TRUE (Tones ().empty ());
  EXPECT_TRUE (DialogActiveSets ().empty ());
  EXPECT_EQ (DriverLeaks (), 0U);
}

INSTANTIATE_TEST_SUITE_P (Cases, NoRandomBytesTest, ::testing::ValuesIn (mNoRandomCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

TEST_F (RandomCodeTest, NoPoolForTheRandomBytesShowsNothing)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  // Armed after the start, so it hits an allocation of the call itself; the empty request list
  // shows that the buffer comes before the service.
  Core ().FailAllocation (1);
  EXPECT_EQ (RandomCode (4), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE (Drawn ().empty ());
  EXPECT_TRUE (CryptoService ().CallSizes.empty ());
}

TEST_F (RandomCodeTest, ServiceInstalledAfterTheDriverStartedIsUsed)
{
  // The driver looks the service up at the call, so its absence at start does no harm.
  CryptoService ().Installed = false;
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  CryptoService ().Installed = true;
  NoticeUiDoubles::Install ("CRYPTO_SERVICE_PROTOCOL");
  TypeKeys (kAfterStart, u"0042\n");
  EXPECT_EQ (RandomCode (4), EFI_SUCCESS);
}

TEST_F (RandomCodeTest, VersionOneCannotBeEscaped)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  const CHAR16  *Lines[] = { u"text" };
  PressKey (kAfterStart, SCAN_ESC);
  // Success is possible only if the ESC a millisecond earlier was ignored; version 2 with TRUE
  // aborts on the same key.
  TypeKeys (kAfterStart + kMs, u"0042\n");
  EXPECT_EQ (Dialog1 ()->ConfirmRandomCode (u"T", Lines, 1, u"P", 4, TRUE, FALSE, 0), EFI_SUCCESS);
  PressKey (kAfterStart, SCAN_ESC);
  EXPECT_EQ (Dialog2 ()->ConfirmRandomCode (u"T", Lines, 1, u"P", 4, TRUE, FALSE, 0, TRUE), EFI_ABORTED);
}

}  // namespace
