/** @file  Print formatting: one table of format, arguments and expected text, each row run
           through all four format/output width pairings; then truncation at the buffer size
           (in bytes) with the bytes after the buffer checked untouched. **/
#include <PrintLib.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Counted in bytes, so the CHAR16 calls have room for 79 characters and a terminator, the ASCII
// calls for 159. The longest expected text in mPrintCases is the GUID with 36 characters, so no
// row there is cut short.
constexpr size_t  kBufferBytes = 160;
// Must not be zero: an unwritten buffer then has no terminator by accident, and a stray terminator
// written past the end is noticed.
constexpr UINT8   kSentinel    = 0xA5;

// The loop variable is unsigned char so that a byte such as 0xE9 widens to 0x00E9 and not, through
// a signed char, to 0xFFE9.
std::u16string Widen (const std::string &Text)
{
  std::u16string  Wide;
  for (unsigned char Char : Text) {
    Wide.push_back (Char);
  }
  return Wide;
}

// Needs terminated input, since only a zero unit stops it. A unit above 0xFF becomes '#', a
// character that no expected text contains, so a wrong high byte shows up as a mismatch and is not
// cut down to a plausible letter.
std::string Narrow (const char16_t *Text)
{
  std::string  Out;
  for (; *Text != 0; Text++) {
    Out.push_back ((*Text > 0xFF) ? '#' : (char)*Text);
  }
  return Out;
}

// Runs one format with one argument list through the four entry points, each into a buffer
// of kBufferBytes followed by sentinel bytes.
struct PrintRun {
  // Outputs, Returns and Names grow together in Record, so one index refers to the same call in
  // all three.
  std::vector<std::string>  Outputs;     // as ASCII, one per entry point
  std::vector<UINTN>        Returns;
  std::vector<std::string>  Names;
  // Combined with &= over the calls, so one damaged byte in one of them leaves it false for the
  // whole run.
  bool                      SentinelsIntact = true;

  // Must run before the buffer is filled again, because the refill would wipe out any damage.
  // Buffer is the raw byte view of the output for both widths, which keeps the sentinel offsets in
  // bytes.
  void Record (const char *Name, UINTN Count, const std::string &Text, const UINT8 *Buffer)
  {
    Names.push_back (Name);
    Returns.push_back (Count);
    Outputs.push_back (Text);
    for (size_t Index = kBufferBytes; Index < kBufferBytes + 8; Index++) {
      SentinelsIntact &= (Buffer[Index] == kSentinel);
    }
  }

  // Taking the arguments by value decays string literals to pointers and lets the same pack be
  // expanded four times. The types reach the C varargs call as the row wrote them, apart from the
  // usual promotions, so a row must pass what its format reads: a 64-bit value for %ld, a CHAR16
  // pointer for %s.
  template <typename... ARGS>
  void Print (const char *Format, ARGS... Args)
  {
    // Kept in a named variable because c_str () must stay valid during both calls that take a
    // CHAR16 format.
    std::u16string     WideFormat = Widen (Format);
    UINT8              Ascii[kBufferBytes + 8];
    // A UINT8 array has no alignment of its own, and this one is written and read through CHAR16
    // pointers.
    alignas (2) UINT8  Wide[kBufferBytes + 8];
    UINTN              Count;

    // Refilled before each call, so that text left by the call before cannot pass for the output
    // of this one.
    std::memset (Ascii, kSentinel, sizeof (Ascii));
    Count = AsciiSPrint ((CHAR8 *)Ascii, kBufferBytes, Format, Args...);
    Record ("AsciiSPrint", Count, (const char *)Ascii, Ascii);

    std::memset (Ascii, kSentinel, sizeof (Ascii));
    Count = AsciiSPrintUnicodeFormat ((CHAR8 *)Ascii, kBufferBytes, WideFormat.c_str (), Args...);
    Record ("AsciiSPrintUnicodeFormat", Count, (const char *)Ascii, Ascii);

    std::memset (Wide, kSentinel, sizeof (Wide));
    // The size argument is still bytes for CHAR16 output, while the returned count is compared
    // with a character count. "Boot000A" therefore returns 8 here as well, although it takes up 16
    // bytes.
    Count = UnicodeSPrint ((CHAR16 *)Wide, kBufferBytes, WideFormat.c_str (), Args...);
    Record ("UnicodeSPrint", Count, Narrow ((const char16_t *)Wide), Wide);

    std::memset (Wide, kSentinel, sizeof (Wide));
    Count = UnicodeSPrintAsciiFormat ((CHAR16 *)Wide, kBufferBytes, Format, Args...);
    Record ("UnicodeSPrintAsciiFormat", Count, Narrow ((const char16_t *)Wide), Wide);
  }
};

// Every row has its own argument types, so the call is wrapped in a std::function that hides them
// and the rows can share one vector. Expected is a std::string because some rows compute it with
// Hex.
struct PRINT_CASE {
  const char                        *Label;
  std::string                       Expected;
  std::function<void (PrintRun &)>  Run;
};

// MinDigits pads but never cuts: Hex (0x1234, 16) gives "0000000000001234", while a value that
// needs 16 digits prints all of them even with a minimum of 8. This lets the status and pointer
// rows follow the width of the build. The longest result used here, 16 digits, fits easily in
// Text.
std::string Hex (unsigned long long Value, size_t MinDigits)
{
  char  Text[32];
  snprintf (Text, sizeof (Text), "%0*llX", (int)MinDigits, Value);
  return Text;
}

// All sixteen bytes differ, so any swap of bytes or fields changes the text. The first three
// fields print as numbers, the last eight bytes in array order, split after the second.
const EFI_GUID  mGuid = { 0x12345678, 0x9ABC, 0xDEF0, { 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF } };

// The GUID at an odd address, as it sits inside a packed record.
const EFI_GUID *UnalignedGuid ()
{
  // Static because the caller uses the pointer after the return. The extra byte makes room for the
  // shift by one.
  static UINT8  Storage[sizeof (EFI_GUID) + 1];
  // Copied with memcpy because storing through an EFI_GUID pointer would assume an alignment this
  // address need not have. Repeated calls write the same bytes again.
  std::memcpy (Storage + 1, &mGuid, sizeof (EFI_GUID));
  return (const EFI_GUID *)(Storage + 1);
}

// Some rules the rows pin down: %x and %X both print upper-case digits, but only %X zero-pads to
// its width without a 0 flag, so "%4x" of 0xA gives three spaces and an A while "%6X" of 0x1F
// gives 00001F. Left justification overrides the 0 flag, and a negative star width means left
// justified. An unknown or unfinished conversion is copied to the output as it stands, flags
// included. A status without a name prints as hex with at least eight digits.
const std::vector<PRINT_CASE>  mPrintCases = {
  { "BootNumberUpperHex",     "Boot000A",             [](PrintRun &R) { R.Print ("Boot%04x", 10); } },
  { "BootBackupEightDigits",  "Boot0000000A",         [](PrintRun &R) { R.Print ("Boot%08x", 10); } },
  { "HexIsUpperCase",         "ABCDEF",               [](PrintRun &R) { R.Print ("%x", 0xabcdef); } },
  { "HexSpacePadded",         "   A",                 [](PrintRun &R) { R.Print ("%4x", 0xA); } },
  { "HexNegativeIs32Bit",     "FFFFFFFF",             [](PrintRun &R) { R.Print ("%x", -1); } },
  { "BigXZeroPadsWidth",      "00001F",               [](PrintRun &R) { R.Print ("%6X", 0x1F); } },
  { "BigXNoWidth",            "1F",                   [](PrintRun &R) { R.Print ("%X", 0x1F); } },
  { "BigXLeftJustified",      "1F    |",              [](PrintRun &R) { R.Print ("%-6X|", 0x1F); } },
  { "LongHex",                "123456789ABCDEF0",     [](PrintRun &R) { R.Print ("%lx", 0x123456789ABCDEF0ULL); } },
  { "LongBigXPadded",         "00123456789ABCDEF0",   [](PrintRun &R) { R.Print ("%18lX", 0x123456789ABCDEF0ULL); } },
  { "CapitalLLong",           "FFFFFFFFFFFFFFFF",     [](PrintRun &R) { R.Print ("%Lx", ~0ULL); } },
  { "DecimalNegative",        "-42",                  [](PrintRun &R) { R.Print ("%d", -42); } },
  { "DecimalZeroPadSign",     "-0042",                [](PrintRun &R) { R.Print ("%05d", -42); } },
  { "DecimalSpacePadSign",    "  -42",                [](PrintRun &R) { R.Print ("%5d", -42); } },
  { "DecimalLeft",            "42   |",               [](PrintRun &R) { R.Print ("%-5d|", 42); } },
  { "DecimalLeftBeatsZero",   "42   |",               [](PrintRun &R) { R.Print ("%-05d|", 42); } },
  { "DecimalIntMin",          "-2147483648",          [](PrintRun &R) { R.Print ("%d", INT_MIN); } },
  { "DecimalZero",            "0",                    [](PrintRun &R) { R.Print ("%d", 0); } },
  { "UnsignedMax32",          "4294967295",           [](PrintRun &R) { R.Print ("%u", 0xFFFFFFFFU); } },
  { "LongDecimalNegative",    "-1234567890123",       [](PrintRun &R) { R.Print ("%ld", (INT64)-1234567890123LL); } },
  { "LongDecimalMin",         "-9223372036854775808", [](PrintRun &R) { R.Print ("%ld", (INT64)LLONG_MIN); } },
  { "LongUnsignedMax",        "18446744073709551615", [](PrintRun &R) { R.Print ("%lu", (UINT64)~0ULL); } },
  { "LongBetweenInts",        "1 -2 3",               [](PrintRun &R) { R.Print ("%d %ld %d", 1, (INT64)-2, 3); } },
  { "CommaIgnored",           "1234567",              [](PrintRun &R) { R.Print ("%,d", 1234567); } },
  { "StarWidth",              "    42",               [](PrintRun &R) { R.Print ("%*d", 6, 42); } },
  { "StarWidthLeft",          "7   |",                [](PrintRun &R) { R.Print ("%-*d|", 4, 7); } },
  { "StarNegativeIsLeft",     "7   |",                [](PrintRun &R) { R.Print ("%*d|", -4, 7); } },
  { "StarZeroPadHex",         "000A",                 [](PrintRun &R) { R.Print ("%0*x", 4, 0xA); } },
  { "WideString",             "Wide",                 [](PrintRun &R) { R.Print ("%s", (const CHAR16 *)u"Wide"); } },
  { "WideStringRight",        "  Wide",               [](PrintRun &R) { R.Print ("%6s", (const CHAR16 *)u"Wide"); } },
  { "WideStringLeft",         "Wide  |",              [](PrintRun &R) { R.Print ("%-6s|", (const CHAR16 *)u"Wide"); } },
  { "WideStringPastWidth",    "Wide",                 [](PrintRun &R) { R.Print ("%2s", (const CHAR16 *)u"Wide"); } },
  { "AsciiString",            "narrow",               [](PrintRun &R) { R.Print ("%a", "narrow"); } },
  { "AsciiStringRight",       "   ab",                [](PrintRun &R) { R.Print ("%5a", "ab"); } },
  { "NullWideString",         "<null string>",        [](PrintRun &R) { R.Print ("%s", (const CHAR16 *)NULL); } },
  { "NullAsciiString",        "<null string>",        [](PrintRun &R) { R.Print ("%a", (const CHAR8 *)NULL); } },
  { "Character",              "Z",                    [](PrintRun &R) { R.Print ("%c", u'Z'); } },
  { "CharacterPadded",        "  Z",                  [](PrintRun &R) { R.Print ("%3c", u'Z'); } },
  { "Guid",                   "12345678-9ABC-DEF0-0123-456789ABCDEF", [](PrintRun &R) { R.Print ("%g", &mGuid); } },
  { "GuidUnaligned",          "12345678-9ABC-DEF0-0123-456789ABCDEF", [](PrintRun &R) { R.Print ("%g", UnalignedGuid ()); } },
  { "GuidNull",               "<null guid>",          [](PrintRun &R) { R.Print ("%g", (const EFI_GUID *)NULL); } },
  { "StatusSuccess",          "Success",              [](PrintRun &R) { R.Print ("%r", EFI_SUCCESS); } },
  { "StatusNotFound",         "Not Found",            [](PrintRun &R) { R.Print ("%r", EFI_NOT_FOUND); } },
  { "StatusInvalidParameter", "Invalid Parameter",    [](PrintRun &R) { R.Print ("%r", EFI_INVALID_PARAMETER); } },
  { "StatusBufferTooSmall",   "Buffer Too Small",     [](PrintRun &R) { R.Print ("%r", EFI_BUFFER_TOO_SMALL); } },
  { "StatusOutOfResources",   "Out of Resources",     [](PrintRun &R) { R.Print ("%r", EFI_OUT_OF_RESOURCES); } },
  { "StatusUnsupported",      "Unsupported",          [](PrintRun &R) { R.Print ("%r", EFI_UNSUPPORTED); } },
  { "StatusAccessDenied",     "Access Denied",        [](PrintRun &R) { R.Print ("%r", EFI_ACCESS_DENIED); } },
  { "StatusDeviceError",      "Device Error",         [](PrintRun &R) { R.Print ("%r", EFI_DEVICE_ERROR); } },
  { "StatusSecurityViolation", "Security Violation",  [](PrintRun &R) { R.Print ("%r", EFI_SECURITY_VIOLATION); } },
  { "StatusTimeout",          "Time out",             [](PrintRun &R) { R.Print ("%r", EFI_TIMEOUT); } },
  { "StatusAborted",          "Aborted",              [](PrintRun &R) { R.Print ("%r", EFI_ABORTED); } },
  { "StatusWriteProtected",   "Write Protected",      [](PrintRun &R) { R.Print ("%r", EFI_WRITE_PROTECTED); } },
  { "StatusVolumeCorrupted",  "Volume Corrupted",     [](PrintRun &R) { R.Print ("%r", EFI_VOLUME_CORRUPTED); } },
  { "StatusNotReady",         "Not Ready",            [](PrintRun &R) { R.Print ("%r", EFI_NOT_READY); } },
  { "StatusNoMedia",          "No Media",             [](PrintRun &R) { R.Print ("%r", EFI_NO_MEDIA); } },
  { "StatusAlreadyStarted",   "Already started",      [](PrintRun &R) { R.Print ("%r", EFI_ALREADY_STARTED); } },
  { "StatusNotStarted",       "Not started",          [](PrintRun &R) { R.Print ("%r", EFI_NOT_STARTED); } },
  { "StatusHttpError",        "HTTP Error",           [](PrintRun &R) { R.Print ("%r", EFI_HTTP_ERROR); } },
  { "StatusWarningStale",     "Warning Stale Data",   [](PrintRun &R) { R.Print ("%r", EFI_WARN_STALE_DATA); } },
  { "StatusWarningReset",     "Warning Reset Required", [](PrintRun &R) { R.Print ("%r", EFI_WARN_RESET_REQUIRED); } },
  { "StatusPadded",           "Success   |",          [](PrintRun &R) { R.Print ("%-10r|", EFI_SUCCESS); } },
  { "StatusUnknownError",     Hex ((unsigned long long)ENCODE_ERROR (0x64), 8),
                                                      [](PrintRun &R) { R.Print ("%r", ENCODE_ERROR (0x64)); } },
  { "StatusUnassignedError",  Hex ((unsigned long long)ENCODE_ERROR (29), 8),
                                                      [](PrintRun &R) { R.Print ("%r", ENCODE_ERROR (29)); } },
  { "StatusUnknownWarning",   "00000042",             [](PrintRun &R) { R.Print ("%r", (EFI_STATUS)0x42); } },
  { "Pointer",                Hex (0x1234, 2 * sizeof (void *)),
                                                      [](PrintRun &R) { R.Print ("%p", (void *)(UINTN)0x1234); } },
  { "Percent",                "100%",                 [](PrintRun &R) { R.Print ("100%%"); } },
  { "UnknownConversionKept",  "a%qb",                 [](PrintRun &R) { R.Print ("a%qb"); } },
  { "UnknownWithFlagsKept",   "%-5q",                 [](PrintRun &R) { R.Print ("%-5q"); } },
  { "TrailingPercent",        "abc%",                 [](PrintRun &R) { R.Print ("abc%"); } },
  { "TrailingFlags",          "abc%-5",               [](PrintRun &R) { R.Print ("abc%-5"); } },
  { "EmptyFormat",            "",                     [](PrintRun &R) { R.Print (""); } },
  { "Mixed",                  "Boot0003: \"Disk\" Not Found (2)",
    [](PrintRun &R) { R.Print ("Boot%04x: \"%s\" %r (%u)", 3, (const CHAR16 *)u"Disk", EFI_NOT_FOUND, 2); } },
};

class PrintFormatTest : public ::testing::TestWithParam<PRINT_CASE> {};

TEST_P (PrintFormatTest, FormatsInEveryWidthPairing)
{
  // A new PrintRun for each row, since its vectors and SentinelsIntact only accumulate.
  PrintRun  Run;

  GetParam ().Run (Run);
  // An ASSERT, because the loop below relies on one entry for each of the four calls; with an
  // empty vector it would pass without checking anything.
  ASSERT_EQ (Run.Outputs.size (), 4u);
  for (size_t Index = 0; Index < Run.Outputs.size (); Index++) {
    EXPECT_EQ (Run.Outputs[Index], GetParam ().Expected) << Run.Names[Index];
    // The count leaves out the terminator and is in characters for both output widths, so one
    // expected size serves all four calls.
    EXPECT_EQ (Run.Returns[Index], GetParam ().Expected.size ()) << Run.Names[Index];
  }
  EXPECT_TRUE (Run.SentinelsIntact);
}

// The label becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P (Conversions, PrintFormatTest, ::testing::ValuesIn (mPrintCases),
                          [](const ::testing::TestParamInfo<PRINT_CASE> &Info) { return std::string (Info.param.Label); });

//
// Truncation: BufferSize in bytes; output always terminated; nothing past BufferSize touched.
//
struct TRUNCATE_CASE {
  const char   *Label;
  bool         Wide;            // UnicodeSPrint, else AsciiSPrint
  // The CHAR16 form needs two bytes for each character and two for the terminator: "Boot000A"
  // takes 9 bytes in ASCII and 18 in CHAR16.
  UINTN        BufferSize;      // bytes
  std::string  Expected;
  // Separates an empty string from no write at all. One ASCII byte still receives a terminator;
  // zero bytes, or one byte for CHAR16, have no room even for that. Expected is not looked at when
  // this is set.
  bool         Untouched;       // the buffer must not be written at all
};

// Each row prints "Boot%04x" with 10. With 17 bytes the CHAR16 form has eight whole units, which
// hold seven characters and the terminator, the same result as with 16.
const std::vector<TRUNCATE_CASE>  mTruncateCases = {
  { "AsciiFits",                false, 9,  "Boot000A", false },
  { "AsciiCutByOne",            false, 8,  "Boot000",  false },
  { "AsciiOnlyTerminator",      false, 1,  "",         false },
  { "AsciiSizeZero",            false, 0,  "",         true  },
  { "WideFits",                 true,  18, "Boot000A", false },
  { "WideCutByOne",             true,  16, "Boot000",  false },
  { "WideOddSizeRoundsDown",    true,  17, "Boot000",  false },
  { "WideOnlyTerminator",       true,  2,  "",         false },
  { "WideOneByteWritesNothing", true,  1,  "",         true  },
  { "WideSizeZero",             true,  0,  "",         true  },
};

class PrintTruncateTest : public ::testing::TestWithParam<TRUNCATE_CASE> {};

TEST_P (PrintTruncateTest, StopsAtBufferSizeAndTerminates)
{
  const TRUNCATE_CASE  &Case = GetParam ();
  // Much larger than the biggest BufferSize in the table, 18, so a long tail of sentinel bytes
  // remains to be checked in every row.
  alignas (2) UINT8    Buffer[64];
  UINTN                Count;

  std::memset (Buffer, kSentinel, sizeof (Buffer));
  if (Case.Wide) {
    Count = UnicodeSPrint ((CHAR16 *)Buffer, Case.BufferSize, u"Boot%04x", 10);
  } else {
    Count = AsciiSPrint ((CHAR8 *)Buffer, Case.BufferSize, "Boot%04x", 10);
  }
  // Handled first and left early: with nothing written there is no terminator, so the buffer must
  // not be read as a string.
  if (Case.Untouched) {
    EXPECT_EQ (Count, 0u);
    for (size_t Index = 0; Index < sizeof (Buffer); Index++) {
      ASSERT_EQ (Buffer[Index], kSentinel) << "byte " << Index;
    }
    return;
  }
  std::string  Text = Case.Wide ? Narrow ((const char16_t *)Buffer) : std::string ((const char *)Buffer);
  EXPECT_EQ (Text, Case.Expected);
  // The count is what was stored, not the length the full text would have had as with snprintf:
  // AsciiCutByOne expects 7, not 8.
  EXPECT_EQ (Count, Case.Expected.size ());
  // Starts at BufferSize, in bytes for both widths, so a terminator placed one position too far is
  // caught. ASSERT stops at the first bad byte and avoids a message for each one after it.
  for (size_t Index = Case.BufferSize; Index < sizeof (Buffer); Index++) {
    ASSERT_EQ (Buffer[Index], kSentinel) << "byte " << Index << " past the buffer";
  }
}

INSTANTIATE_TEST_SUITE_P (Sizes, PrintTruncateTest, ::testing::ValuesIn (mTruncateCases),
                          [](const ::testing::TestParamInfo<TRUNCATE_CASE> &Info) { return std::string (Info.param.Label); });

TEST (PrintTruncate, CutsInsidePaddingStringsAndGuids)
{
  // Both members are byte arrays, so Guard follows Text directly and takes the first bytes of any
  // overrun.
  struct {
    CHAR8  Text[8];
    UINT8  Guard[8];
  } Out;

  // Filled only once. Text is overwritten by each call below, while Guard has to survive all of
  // them until the loop at the end.
  std::memset (&Out, kSentinel, sizeof (Out));
  // The full text would be nine spaces and a 7. Five bytes hold four characters, so the cut falls
  // inside the padding and the digit never appears.
  EXPECT_EQ (AsciiSPrint (Out.Text, 5, "%10d", 7), 4u);
  EXPECT_STREQ (Out.Text, "    ");
  // Left justified, the digit comes first and three of its nine padding spaces still fit; the bar
  // is never reached.
  EXPECT_EQ (AsciiSPrint (Out.Text, 5, "%-10d|", 7), 4u);
  EXPECT_STREQ (Out.Text, "7   ");
  EXPECT_EQ (AsciiSPrint (Out.Text, 4, "%s", (const CHAR16 *)u"abcdef"), 3u);
  EXPECT_STREQ (Out.Text, "abc");
  EXPECT_EQ (AsciiSPrint (Out.Text, 6, "%g", &mGuid), 5u);
  EXPECT_STREQ (Out.Text, "12345");
  // Eight bytes leave seven characters, so the status name is cut in the middle of its first word.
  EXPECT_EQ (AsciiSPrint (Out.Text, sizeof (Out.Text), "%r", EFI_SECURITY_VIOLATION), 7u);
  EXPECT_STREQ (Out.Text, "Securit");
  for (UINT8 Byte : Out.Guard) {
    EXPECT_EQ (Byte, kSentinel);
  }
}

TEST (PrintTruncate, HugeWidthEndsAtTheBuffer)
{
  CHAR8  Buffer[8];

  // The width asks for 2147483646 spaces before the digit. Only seven fit, and the count must
  // report those seven, not the width.
  EXPECT_EQ (AsciiSPrint (Buffer, sizeof (Buffer), "%*d", 0x7FFFFFFF, 1), 7u);
  EXPECT_STREQ (Buffer, "       ");
  // This width has more digits than a 64-bit integer can hold. Only the count is checked: the
  // output still has to fill the buffer and stop there.
  EXPECT_EQ (AsciiSPrint (Buffer, sizeof (Buffer), "%999999999999999999999d", 1), 7u);
}

TEST (PrintArguments, NullBufferOrFormat)
{
  // Starts as "xxx", so the empty string expected below proves that the call with a NULL format
  // wrote a terminator.
  CHAR8  Buffer[4] = { 'x', 'x', 'x', 0 };

  EXPECT_EQ (AsciiSPrint (NULL, 16, "abc"), 0u);
  EXPECT_EQ (AsciiSPrint (Buffer, sizeof (Buffer), NULL), 0u);
  EXPECT_STREQ (Buffer, "");
}

// A CHAR16 with no single-byte form becomes '?' in ASCII output; Latin-1 passes through.
TEST (PrintArguments, WideCharactersIntoAscii)
{
  CHAR8  Buffer[16];

  EXPECT_EQ (AsciiSPrint (Buffer, sizeof (Buffer), "%s", (const CHAR16 *)u"a\u0141\u00E9"), 3u);
  EXPECT_EQ ((UINT8)Buffer[0], 'a');
  EXPECT_EQ ((UINT8)Buffer[1], '?');
  // The cast matters where plain char is signed: 0xE9 would then compare as -23 and never equal
  // 0xE9.
  EXPECT_EQ ((UINT8)Buffer[2], 0xE9);
}

// High ASCII bytes widen without sign extension.
TEST (PrintArguments, HighAsciiIntoWide)
{
  CHAR16  Buffer[8];

  EXPECT_EQ (UnicodeSPrint (Buffer, sizeof (Buffer), u"%a", "\xE9"), 1u);
  // With sign extension this unit would be 0xFFE9.
  EXPECT_EQ (Buffer[0], 0x00E9);
}

// The V forms take the caller's VA_LIST.
UINTN EFIAPI ForwardAscii (CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, ...)
{
  VA_LIST  Marker;
  UINTN    Count;

  VA_START (Marker, Format);
  Count = AsciiVSPrint (Buffer, Size, Format, Marker);
  VA_END (Marker);
  return Count;
}

// Size is in bytes here too, so callers pass sizeof of the CHAR16 array and not its element count.
UINTN EFIAPI ForwardWide (CHAR16 *Buffer, UINTN Size, const CHAR16 *Format, ...)
{
  VA_LIST  Marker;
  UINTN    Count;

  VA_START (Marker, Format);
  Count = UnicodeVSPrint (Buffer, Size, Format, Marker);
  VA_END (Marker);
  return Count;
}

TEST (PrintArguments, VaListForms)
{
  CHAR8   Ascii[32];
  CHAR16  Wide[32];

  // The ULL suffix makes the value 64 bits wide, as %lx reads it; a narrower argument could also
  // shift what %r reads after it. The count is 2 for "k=", 9 digits, a space and 7 for "Aborted",
  // 19 in all.
  EXPECT_EQ (ForwardAscii (Ascii, sizeof (Ascii), "%a=%lx %r", "k", 0xABCDEF012ULL, EFI_ABORTED), 19u);
  EXPECT_STREQ (Ascii, "k=ABCDEF012 Aborted");
  EXPECT_EQ (ForwardWide (Wide, sizeof (Wide), u"%d/%d", -1, 2), 4u);
  // Wrapped in a std::u16string to compare the characters, since comparing the two pointers would
  // compare addresses.
  EXPECT_EQ (std::u16string ((const char16_t *)Wide), u"-1/2");
}

}  // namespace
