/** @file  The response-code challenge as a QR bitmap: geometry and header over square and 3:4
           displays, the EDID checks, the encoder choice and limits, the store's size probe, and
           the bitmaps decoded back by an independent decoder (zbarimg). **/
#include "PostAuthFixture.h"
#include "ResponseChallenge.h"

#include <Protocol/EdidActive.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <unistd.h>

using namespace PostAuthTest;

namespace {

// Renders challenge texts through a freshly loaded probe image and judges the bitmaps twice: byte
// by byte against the expected layout, and by having zbarimg read the text back. Tests describe
// the display or the store to the host doubles first, call StartProbe, and then call the helpers
// through mProbe. Render copies the pool buffer it gets into a BITMAP and frees it, so a later
// ProbeLeaks count covers what the helpers themselves left behind. The accessors read straight
// from Data, which stays empty after a failed render, so Status has to be checked before them.
struct BITMAP {
  EFI_STATUS  Status = EFI_NOT_STARTED;
  Bytes       Data;
  // Copied with memcpy because the offsets used, 18 and 22, are not multiples of 4 and a direct
  // UINT32 read there would be misaligned. The result is right on a little-endian host, the byte
  // order BMP fields have. Data must hold at least Offset + 4 bytes.
  UINT32 Field32 (size_t Offset) const { UINT32 V; std::memcpy (&V, &Data[Offset], 4); return V; }
  UINT32 Width () const { return Field32 (18); }
  UINT32 Height () const { return Field32 (22); }
  // One byte per pixel, rounded up to a multiple of 4 as BMP rows require: 377 gives 380 and 261
  // gives 264.
  size_t RowBytes () const { return (Width () + 3) & ~3U; }
  // Pixels begin after the 14-byte file header, the 40-byte info header and 256 palette entries of
  // 4 bytes: 14 + 40 + 1024 = 1078. The value returned is a palette index, not a colour, and
  // StoredRow counts from the bottom of the picture.
  UINT8  Pixel (size_t X, size_t StoredRow) const { return Data[1078 + StoredRow * RowBytes () + X]; }
};

// What zbarimg reads from Bmp (stdout only: it may warn on stderr), "" when nothing.
std::string Decode (const Bytes &Bmp, const std::string &Name)
{
  // The process id keeps test processes that run side by side from overwriting each other's file;
  // Name separates the bitmaps within one process.
  std::string  Path = ::testing::TempDir () + "postauth-" + Name + "-" + std::to_string (::getpid ()) + ".bmp";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before zbarimg opens it.
  std::ofstream (Path, std::ios::binary).write ((const char *)Bmp.data (), (std::streamsize)Bmp.size ());
  std::string  Command = "zbarimg --raw -q '" + Path + "' 2>/dev/null";
  std::string  Out;
  std::unique_ptr<FILE, int (*) (FILE *)>  Pipe (::popen (Command.c_str (), "r"), ::pclose);
  char  Chunk[4096];
  // A failed popen leaves Pipe null; the test on Pipe comes first, so fread is skipped and the
  // result is an empty string, which then fails the caller's comparison.
  for (size_t Got; Pipe && ((Got = std::fread (Chunk, 1, sizeof (Chunk), Pipe.get ())) > 0);) {
    Out.append (Chunk, Got);
  }
  // Closing the pipe waits for the command to end, so the bitmap is not deleted while zbarimg may
  // still be reading it.
  Pipe.reset ();
  std::remove (Path.c_str ());
  // zbarimg ends its output with a newline that is not part of the symbol. One is removed and no
  // more, so the rest is compared exactly as decoded.
  if (!Out.empty () && (Out.back () == '\n')) {
    Out.pop_back ();
  }
  return Out;
}

class ChallengeTest : public PostAuthFixture {
 protected:
  // A display of Width x Height whose EDID says Horizontal x Vertical cm.
  void Display (UINT8 Horizontal, UINT8 Vertical, UINT32 Width = 1024, UINT32 Height = 768)
  {
    // Sets the mode and the EDID together because the pixel ratio comes from both. The tests call
    // this before StartProbe, so the probe starts with the display already described.
    QzHost::HostConsole ().SetGraphicsModes ({ { Width, Height } });
    QzHost::HostEdid ().Installed = true;
    QzHost::HostEdid ().Edid      = QzHost::EdidOf (Horizontal, Vertical);
  }
  BITMAP Render (const std::string &Text)
  {
    BITMAP  Out;
    VOID    *Bmp  = nullptr;
    UINTN   Size  = 0;
    Out.Status    = mProbe->RenderChallengeQr (Text.data (), Text.size (), &Bmp, &Size);
    if (!EFI_ERROR (Out.Status)) {
      // The buffer belongs to the caller on success and comes from pool, hence the copy followed
      // by FreePool. After an error Bmp is not touched and Data stays empty.
      Out.Data.assign ((uint8_t *)Bmp, (uint8_t *)Bmp + Size);
      Core ().BootServices ()->FreePool (Bmp);
    }
    return Out;
  }
  std::pair<UINTN, UINTN> Aspect ()
  {
    UINTN  X = 0, Y = 0;
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void. X and Y start at 0, so a call that fails without writing them yields a pair that
    // matches no expected ratio.
    EXPECT_EQ (mProbe->GetQrPixelAspect (&X, &Y), EFI_SUCCESS);
    return { X, Y };
  }
};

// Version 1 has 21 modules a side; with a quiet zone of 4 on both sides that is 29, and at 13
// pixels each 29 x 13 = 377.
TEST_F (ChallengeTest, Version1OnSquarePixelsIs377Square)
{
  StartProbe ();
  BITMAP  Bmp = Render ("HELLO");
  ASSERT_EQ (Bmp.Status, EFI_SUCCESS);
  // 1078 bytes of headers and palette plus 377 rows of 380 bytes: 1078 + 143260 = 144338. The same
  // number appears below in the header as 0x000233D2, stored low byte first, followed by the pixel
  // offset 0x436 = 1078.
  ASSERT_EQ (Bmp.Data.size (), 144338U);
  EXPECT_EQ (Bmp.Width (), 377U);
  EXPECT_EQ (Bmp.Height (), 377U);
  EXPECT_EQ (Bmp.RowBytes (), 380U);
  // The headers and the palette.
  const Bytes  Header = { 'B', 'M', 0xD2, 0x33, 0x02, 0x00, 0, 0, 0, 0, 0x36, 0x04, 0, 0, 40, 0, 0, 0,
                          0x79, 0x01, 0, 0, 0x79, 0x01, 0, 0, 1, 0, 8, 0 };
  EXPECT_EQ (Bytes (Bmp.Data.begin (), Bmp.Data.begin () + 30), Header);
  // Compression, image size, both resolutions and both colour counts are zero. A colour count of
  // zero means the full 256-entry palette at 8 bits per pixel, which is why the pixels start at
  // 1078.
  EXPECT_EQ (Bytes (Bmp.Data.begin () + 30, Bmp.Data.begin () + 54), Bytes (24, 0));
  // Entries are stored blue, green, red, reserved: index 0 is white and index 1 is black.
  EXPECT_EQ (Bytes (Bmp.Data.begin () + 54, Bmp.Data.begin () + 62), (Bytes{ 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0 }));
  // The other 254 entries are pure green, so a pixel byte other than 0 or 1 would stand out on
  // screen.
  for (size_t Entry = 2; Entry < 256; Entry++) {
    ASSERT_EQ (Bytes (Bmp.Data.begin () + 54 + 4 * Entry, Bmp.Data.begin () + 58 + 4 * Entry), (Bytes{ 0, 0xFF, 0, 0 }))
      << Entry;
  }
  // Stored bottom-up: the first 4 x 13 stored rows are the lower quiet zone (and row padding is
  // zero), the next one is the symbol's last row, which starts with the lower-left finder.
  for (size_t Row = 0; Row < 52; Row++) {
    for (size_t X = 0; X < Bmp.RowBytes (); X++) {
      ASSERT_EQ (Bmp.Pixel (X, Row), 0) << Row << "," << X;
    }
  }
  EXPECT_EQ (Bmp.Pixel (51, 52), 0);
  EXPECT_EQ (Bmp.Pixel (52, 52), 1);
  // A finder is 7 modules wide, 7 x 13 = 91 pixels: it covers X 52 to 142, and X 143 already
  // belongs to the light separator.
  EXPECT_EQ (Bmp.Pixel (52 + 7 * 13 - 1, 52), 1);
  EXPECT_EQ (Bmp.Pixel (52 + 7 * 13, 52), 0);
  EXPECT_EQ (Bmp.Pixel (377, 200), 0);   // padding
  EXPECT_EQ (Decode (Bmp.Data, "v1"), "HELLO");
  EXPECT_EQ (ProbeLeaks (), 0U);
}

TEST_F (ChallengeTest, RatioEightGives3By4Pixels)
{
  Display (33, 30);   // 10 x (33 x 768) / (30 x 1024) = 8
  StartProbe ();
  EXPECT_EQ (Aspect (), std::make_pair ((UINTN)3, (UINTN)4));
  BITMAP  Bmp = Render ("HELLO");
  ASSERT_EQ (Bmp.Status, EFI_SUCCESS);
  // Modules are 9 pixels wide and 12 high here: 29 x 9 = 261 and 29 x 12 = 348. A row of 261 bytes
  // is padded to 264, which gives the file size below.
  EXPECT_EQ (Bmp.Width (), 261U);
  EXPECT_EQ (Bmp.Height (), 348U);
  EXPECT_EQ (Bmp.Data.size (), 1078U + 264U * 348U);
  // Four quiet modules put the first dark pixel of the lower-left finder at X 36, stored row 48.
  // One pixel to the left and one stored row lower are still quiet zone, which pins the edge in
  // both directions.
  EXPECT_EQ (Bmp.Pixel (9 * 4, 12 * 4), 1);
  EXPECT_EQ (Bmp.Pixel (9 * 4 - 1, 12 * 4), 0);
  EXPECT_EQ (Bmp.Pixel (9 * 4, 12 * 4 - 1), 0);
}

struct ASPECT_CASE {
  const char  *Label;
  UINT8       Horizontal, Vertical;
  UINT32      Width, Height;
  size_t      EdidSize;     // SizeOfEdid (the buffer behind it is 128 bytes)
  bool        NullEdid;
  UINTN       X, Y;
};

// The ratio is 10 x (Horizontal x Height) / (Vertical x Width) in whole numbers. 30 x 30 cm gives
// 7.5, cut to 7, and 36 x 30 gives 9; these and the 8 of 33 x 30 select 3:4. 24 x 30 gives 6 and
// 40 x 30 gives 10, which select 1:1. The size in cm sits in EDID bytes 0x15 and 0x16, so 0x17
// bytes are the fewest that state both. A zero vertical size or mode width would make the divisor
// zero.
const ASPECT_CASE  mAspectCases[] = {
  { "Ratio7",               30, 30, 1024, 768,  128,  false, 3, 4 },
  { "Ratio9",               36, 30, 1024, 768,  128,  false, 3, 4 },
  { "Square",               40, 30, 1024, 768,  128,  false, 1, 1 },
  { "Ratio6",               24, 30, 1024, 768,  128,  false, 1, 1 },
  { "NoSizeStated",          0,  0, 1024, 768,  128,  false, 1, 1 },
  { "OnlyHeightStated",      0, 30, 1024, 768,  128,  false, 1, 1 },
  { "ZeroByZeroMode",       33, 30,    0,   0,  128,  false, 1, 1 },
  { "EdidOf0x10Bytes",      33, 30, 1024, 768,  0x10, false, 1, 1 },
  { "EdidOf0x16Bytes",      33, 30, 1024, 768,  0x16, false, 1, 1 },
  { "EdidOf0x17Bytes",      33, 30, 1024, 768,  0x17, false, 3, 4 },
  { "NullEdid",             33, 30, 1024, 768,  128,  true,  1, 1 },
};

class AspectTest : public ChallengeTest, public ::testing::WithParamInterface<ASPECT_CASE> {};

TEST_P (AspectTest, EdidAndModeDecide)
{
  const auto  &Case = GetParam ();
  Display (Case.Horizontal, Case.Vertical, Case.Width, Case.Height);
  QzHost::HostEdid ().NullEdid = Case.NullEdid;
  StartProbe ();
  // Only SizeOfEdid bytes are the display's: shorten what the protocol states, not the buffer.
  auto  *Edid = static_cast<EFI_EDID_ACTIVE_PROTOCOL *> (Core ().FirstInterface (gEfiEdidActiveProtocolGuid));
  ASSERT_NE (Edid, nullptr);
  Edid->SizeOfEdid = (UINT32)Case.EdidSize;
  // Aspect also expects EFI_SUCCESS, so a missing, short or meaningless EDID has to end in 1:1
  // rather than in an error.
  EXPECT_EQ (Aspect (), std::make_pair (Case.X, Case.Y));
  EXPECT_EQ (ProbeLeaks (), 0U);
}

INSTANTIATE_TEST_SUITE_P (Displays, AspectTest, ::testing::ValuesIn (mAspectCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

TEST_F (ChallengeTest, AHandleWithoutAnEdidIsSkippedForTheNextOne)
{
  StartProbe ();
  // A second Graphics Output handle, after the console's (which has no EDID), with a 3:4 EDID.
  static EFI_GRAPHICS_OUTPUT_PROTOCOL  *ConsoleGop;
  // Static, like the EDID bytes it points to, so that the memory behind the installed interface
  // outlives the test body.
  static EFI_EDID_ACTIVE_PROTOCOL      Edid;
  static Bytes                         EdidBytes = QzHost::EdidOf (33, 30);
  // The second handle borrows the console's own Graphics Output interface, so both report the same
  // mode and they differ in the EDID alone.
  ConsoleGop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *> (
    Core ().Interface (Core ().SystemTable ()->ConsoleOutHandle, gEfiGraphicsOutputProtocolGuid));
  Edid = { (UINT32)EdidBytes.size (), EdidBytes.data () };
  // A null handle makes the first installation create a new handle; the second call then adds the
  // EDID to that same handle.
  EFI_HANDLE  Second = nullptr;
  ASSERT_EQ (Core ().InstallProtocol (&Second, gEfiGraphicsOutputProtocolGuid, ConsoleGop), EFI_SUCCESS);
  ASSERT_EQ (Core ().InstallProtocol (&Second, gEfiEdidActiveProtocolGuid, &Edid), EFI_SUCCESS);
  // Checks the premise: if the console handle had an EDID of its own, the result below would not
  // show that a handle was skipped.
  ASSERT_EQ (Core ().Interface (Core ().SystemTable ()->ConsoleOutHandle, gEfiEdidActiveProtocolGuid), nullptr);
  QzHost::HostConsole ();
  // The console's mode is 800 x 600 here: 10 x (33 x 600) / (30 x 800) = 8.
  EXPECT_EQ (Aspect (), std::make_pair ((UINTN)3, (UINTN)4));
}

// Which encoder ran shows in the version: 40 alphanumerics fit version 2 (25 modules, 12 pixels
// each on square pixels), 40 bytes need version 3 (29 modules, 10 pixels each).
TEST_F (ChallengeTest, OnlyAlphanumericTextGoesToTheTextEncoder)
{
  StartProbe ();
  const std::string  Upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 $%*";
  std::string        Lower = Upper;
  // One lower-case letter is outside the QR alphanumeric set. The length stays at 40, so the
  // encoder choice alone accounts for the different version.
  Lower[3] = 'd';
  ASSERT_EQ (Upper.size (), 40U);
  BITMAP  Text  = Render (Upper);
  BITMAP  Octet = Render (Lower);
  ASSERT_EQ (Text.Status, EFI_SUCCESS);
  ASSERT_EQ (Octet.Status, EFI_SUCCESS);
  // The quiet zone adds 8 modules to each side: 25 + 8 = 33 and 29 + 8 = 37, giving widths of 396
  // and 370 pixels.
  EXPECT_EQ (Text.Width (), 33U * 12U);
  EXPECT_EQ (Octet.Width (), 37U * 10U);
  EXPECT_EQ (Decode (Text.Data, "alnum"), Upper);
  EXPECT_EQ (Decode (Octet.Data, "bytes"), Lower);
}

TEST_F (ChallengeTest, LengthsAtTheLimits)
{
  StartProbe ();
  VOID   *Bmp = nullptr;
  UINTN  Size = 0;
  // A text as long as the whole buffer is refused by the length check; one character less passes
  // it, as the last render of this test shows.
  std::string  Long (QR_CHALLENGE_BUFFER_SIZE, 'A');
  EXPECT_EQ (mProbe->RenderChallengeQr (Long.data (), Long.size (), &Bmp, &Size), EFI_INVALID_PARAMETER);
  // 2953 bytes are the most a byte segment holds at level LOW (version 40); one more fits none.
  BITMAP  Most = Render (std::string (2953, 'a'));
  ASSERT_EQ (Most.Status, EFI_SUCCESS);
  // Version 40 has 177 modules, 185 with the quiet zone, at 2 pixels each.
  EXPECT_EQ (Most.Width (), 185U * 2U);
  // This length passes the check and fails in the encoder, so the status is EFI_DEVICE_ERROR and
  // not EFI_INVALID_PARAMETER.
  EXPECT_EQ (Render (std::string (2954, 'a')).Status, EFI_DEVICE_ERROR);
  // The longest text the check lets through still fits as alphanumerics.
  EXPECT_EQ (Render (std::string (QR_CHALLENGE_BUFFER_SIZE - 1, 'Z')).Status, EFI_SUCCESS);
  EXPECT_EQ (mProbe->RenderChallengeQr (nullptr, 1, &Bmp, &Size), EFI_INVALID_PARAMETER);
  // 20 is one below the 21 modules of version 1, the smallest symbol.
  EXPECT_EQ (mProbe->QrCodeToBmp (20, (const UINT8 *)Long.data (), &Bmp, &Size), EFI_INVALID_PARAMETER);
  // The calls made directly on mProbe above have no FreePool, so this also shows that a refused
  // call leaves nothing allocated.
  EXPECT_EQ (ProbeLeaks (), 0U);
}

// Decoded back at 1:1 and 3:4: an alphanumeric, a byte-mode and a version-40 challenge.
struct DECODE_CASE {
  const char   *Label;
  std::string  Text;
  bool         Widened;
};

// Both short texts run at each ratio; braces and lower-case letters force the second into byte
// mode. The long text has 2903 bytes, more than version 39 holds at level LOW and within the 2953
// of version 40. Its different tail makes a cut-off text visible.
const DECODE_CASE  mDecodeCases[] = {
  { "AlphanumericSquare", "RC-7Q2X 9K$LM:0042/ZZ", false },
  { "AlphanumericWide",   "RC-7Q2X 9K$LM:0042/ZZ", true },
  { "BytesSquare",        "challenge{n=0x5f3a, user=admin}", false },
  { "BytesWide",          "challenge{n=0x5f3a, user=admin}", true },
  { "Version40Square",    std::string (2900, 'q') + "end", false },
  { "Version40Wide",      std::string (2900, 'q') + "end", true },
};

class DecodeTest : public ChallengeTest, public ::testing::WithParamInterface<DECODE_CASE> {};

TEST_P (DecodeTest, ZbarimgReadsTheChallengeBack)
{
  const auto  &Case = GetParam ();
  if (Case.Widened) {
    Display (33, 30);
  }
  StartProbe ();
  BITMAP  Bmp = Render (Case.Text);
  ASSERT_EQ (Bmp.Status, EFI_SUCCESS);
  // Cross-multiplied to stay in whole numbers: 348 x 3 = 261 x 4 holds for 3:4, while a square
  // bitmap such as 377 x 377 cannot satisfy it.
  EXPECT_EQ (Bmp.Height () * 3 == Bmp.Width () * 4, Case.Widened);
  EXPECT_EQ (Decode (Bmp.Data, Case.Label), Case.Text);
}

INSTANTIATE_TEST_SUITE_P (Challenges, DecodeTest, ::testing::ValuesIn (mDecodeCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

// The store's answers to the size probe and the fetch.
struct STORE_CASE {
  const char  *Label;
  bool        Installed;
  // Length of the whole challenge including the 5 characters of "Chal-"; a value below 5 would
  // wrap around in the subtraction that builds the text.
  size_t      Length;
  EFI_STATUS  ProbeStatus;
  UINT32      ProbeFlags;
  EFI_STATUS  FetchStatus;
  UINTN       FetchSize;
  EFI_STATUS  Expected;
};

// The fetch is reached when the size probe answers EFI_BUFFER_TOO_SMALL with its flags cleared.
// Flags still set pass that status on to the caller, and a size probe that claims success counts
// as a protocol error. Other store errors come back unchanged. A fetch reporting 13 bytes for a
// 12-byte challenge is refused, since it exceeds the size first announced.
const STORE_CASE  mStoreCases[] = {
  { "Renders",             true,  12,   EFI_BUFFER_TOO_SMALL, 0, EFI_SUCCESS,      0,  EFI_SUCCESS },
  { "NoStore",             false, 12,   EFI_BUFFER_TOO_SMALL, 0, EFI_SUCCESS,      0,  EFI_NOT_FOUND },
  { "ProbeFails",          true,  12,   EFI_DEVICE_ERROR,     0, EFI_SUCCESS,      0,  EFI_DEVICE_ERROR },
  { "ProbeFlagsStaySet",   true,  12,   EFI_BUFFER_TOO_SMALL, 1, EFI_SUCCESS,      0,  EFI_BUFFER_TOO_SMALL },
  { "ProbeClaimsSuccess",  true,  12,   EFI_SUCCESS,          0, EFI_SUCCESS,      0,  EFI_PROTOCOL_ERROR },
  { "FetchFails",          true,  12,   EFI_BUFFER_TOO_SMALL, 0, EFI_ACCESS_DENIED, 0, EFI_ACCESS_DENIED },
  { "FetchOverstates",     true,  12,   EFI_BUFFER_TOO_SMALL, 0, EFI_SUCCESS,      13, EFI_PROTOCOL_ERROR },
  { "ChallengeTooLong",    true,  3918, EFI_BUFFER_TOO_SMALL, 0, EFI_SUCCESS,      0,  EFI_INVALID_PARAMETER },
};

class StoreChallengeTest : public ChallengeTest, public ::testing::WithParamInterface<STORE_CASE> {};

TEST_P (StoreChallengeTest, ProbeFetchAndDescriptor)
{
  const auto  &Case  = GetParam ();
  auto        &Store = QzHost::HostCredentialStore ();
  Store.Installed   = Case.Installed;
  Store.ProbeStatus = Case.ProbeStatus;
  Store.ProbeFlags  = Case.ProbeFlags;
  Store.FetchStatus = Case.FetchStatus;
  Store.FetchSize   = Case.FetchSize;
  std::string  Text = std::string ("Chal-") + std::string (Case.Length - 5, 'x');
  Store.Challenge.assign (Text.begin (), Text.end ());
  StartProbe ();
  CREDENTIAL_USER_RECORD   Admin      = {};
  // Starts as a non-null marker, so the null check on the failure path proves that the call
  // cleared it.
  VOID                     *Image     = (VOID *)1;
  UINTN                    ImageSize  = 0;
  DIALOG_IMAGE_DESCRIPTOR  *Descriptor = nullptr;
  Admin.Handle = 0x1234;
  ASSERT_EQ (mProbe->GetResponseCodeChallenge (&Admin, &Image, &ImageSize, &Descriptor), Case.Expected);
  if (Case.Expected == EFI_SUCCESS) {
    ASSERT_NE (Descriptor, nullptr);
    EXPECT_EQ (Descriptor->Reserved, 0U);
    EXPECT_EQ (Descriptor->Kind, 1U);
    // The descriptor refers to the same bitmap that is returned through Image, so the bitmap is
    // freed once, and the descriptor separately as an allocation of its own.
    EXPECT_EQ (Descriptor->Image, Image);
    EXPECT_EQ (Descriptor->ImageSize, ImageSize);
    Bytes  Bmp ((uint8_t *)Image, (uint8_t *)Image + ImageSize);
    EXPECT_EQ (Decode (Bmp, "store"), Text);
    Core ().BootServices ()->FreePool (Image);
    Core ().BootServices ()->FreePool (Descriptor);
    // Both calls: (Handle, 2, 8, Admin, &Flags preset 1, buffer, &Size).
    auto  Calls = QzHost::HostDouble ("CREDENTIAL_STORE_PROTOCOL").Calls ("GetResponseChallenge");
    ASSERT_EQ (Calls.size (), 2U);
    EXPECT_EQ (Calls[0].Args[0], 0x1234U);
    EXPECT_EQ (Calls[0].Args[1], 2U);
    EXPECT_EQ (Calls[0].Args[2], 8U);
    EXPECT_EQ (Calls[0].Args[3], (uint64_t)(uintptr_t)&Admin);
    // The first call passes no buffer and asks for the size; the second passes the buffer
    // allocated for it.
    EXPECT_EQ (Calls[0].Args[5], 0U);
    EXPECT_NE (Calls[1].Args[5], 0U);
    // The size probe leaves 0 in the flags in this row, so the second 1 shows that they are set
    // again before the fetch.
    EXPECT_EQ (Store.FlagsSeen, (std::vector<UINT32>{ 1, 1 }));
  } else if (Case.Installed) {
    EXPECT_EQ (Image, nullptr);
    EXPECT_EQ (Descriptor, nullptr);
  }
  EXPECT_EQ (ProbeLeaks (), 0U);
  // Runs for every row, so a null record is refused whatever the store would answer, even with no
  // store installed.
  EXPECT_EQ (mProbe->GetResponseCodeChallenge (nullptr, &Image, &ImageSize, &Descriptor), EFI_INVALID_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P (Answers, StoreChallengeTest, ::testing::ValuesIn (mStoreCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

}  // namespace
