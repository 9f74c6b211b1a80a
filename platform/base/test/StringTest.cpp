/** @file  Safe-string edge cases, each row run on the CHAR16 and the ASCII form; overlap;
           width conversion; comparison; search; number parsing. **/
#include <StringLib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Counted in characters, not bytes. An Initial string and its terminator must fit in this many
// slots.
constexpr UINTN  kSlots    = 16;
// Not zero, so a destination filled with it has no terminator. A CHAR16 slot reads as 0xA5A5.
constexpr UINT8  kSentinel = 0xA5;

// Text must not be NULL; RunWide tests for that before calling. The cast to unsigned char turns
// "\x80" into 0x0080 and not 0xFF80, which the HighByteUnsigned comparison row depends on.
std::u16string Widen (const char *Text)
{
  std::u16string  Wide;
  for (; *Text != 0; Text++) {
    Wide.push_back ((unsigned char)*Text);
  }
  return Wide;
}

enum class Op { Cpy, NCpy, Cat, NCat };

struct COPY_CASE {
  const char     *Label;
  Op             Operation;
  const char     *Initial;       // destination before the call (NULL: sentinel bytes, unterminated)
  // In characters including the terminator, for both widths: "abc" needs 4.
  UINTN          DestMax;
  const char     *Source;        // NULL passes NULL
  // Set to 0 in the Cpy and Cat rows, where RunWide and RunAscii do not pass it on.
  UINTN          Length;         // for the n forms
  RETURN_STATUS  Status;
  const char     *Expected;      // destination string afterwards; NULL: not touched at all
};

// The rows fix what a failed call leaves behind. A failed copy with a usable DestMax gives an
// empty string, a failed concatenation keeps the old string, and a DestMax of zero or above the
// limit leaves the destination untouched. Room is judged by what would be stored:
// NCopySourceShorter passes Length 10 with DestMax 3 and succeeds, because "ab" and its terminator
// take 3. CatFits needs 2 + 2 + 1 = 5 and fits exactly; CatNoRoomKeepsString needs 6.
const std::vector<COPY_CASE>  mCopyCases = {
  { "CopyFits",                 Op::Cpy,  "",   4,  "abc",      0,  EFI_SUCCESS,           "abc"  },
  { "CopyEmptySource",          Op::Cpy,  "zz", 4,  "",         0,  EFI_SUCCESS,           ""     },
  { "CopyNoRoomForTerminator",  Op::Cpy,  "zz", 4,  "abcd",     0,  EFI_BUFFER_TOO_SMALL,  ""     },
  { "CopyMuchTooLong",          Op::Cpy,  "zz", 2,  "abcdefgh", 0,  EFI_BUFFER_TOO_SMALL,  ""     },
  { "CopyDestMaxZero",          Op::Cpy,  "zz", 0,  "a",        0,  EFI_INVALID_PARAMETER, NULL   },
  { "CopyDestMaxAboveLimit",    Op::Cpy,  "zz", QZ_MAX_STRING_LENGTH + 1, "a", 0, EFI_INVALID_PARAMETER, NULL },
  { "CopyNullSource",           Op::Cpy,  "zz", 4,  NULL,       0,  EFI_INVALID_PARAMETER, ""     },
  { "NCopyShorterLength",       Op::NCpy, "",   4,  "abcdef",   3,  EFI_SUCCESS,           "abc"  },
  { "NCopyLengthZero",          Op::NCpy, "zz", 4,  "abcdef",   0,  EFI_SUCCESS,           ""     },
  { "NCopySourceShorter",       Op::NCpy, "",   3,  "ab",       10, EFI_SUCCESS,           "ab"   },
  { "NCopyNoRoom",              Op::NCpy, "zz", 4,  "abcdef",   4,  EFI_BUFFER_TOO_SMALL,  ""     },
  { "NCopyLengthAboveLimit",    Op::NCpy, "zz", 4,  "a",        QZ_MAX_STRING_LENGTH + 1, EFI_INVALID_PARAMETER, "" },
  { "CatFits",                  Op::Cat,  "ab", 5,  "cd",       0,  EFI_SUCCESS,           "abcd" },
  { "CatToEmpty",               Op::Cat,  "",   3,  "cd",       0,  EFI_SUCCESS,           "cd"   },
  { "CatNoRoomKeepsString",     Op::Cat,  "ab", 5,  "cde",      0,  EFI_BUFFER_TOO_SMALL,  "ab"   },
  { "CatUnterminatedDest",      Op::Cat,  NULL, 4,  "a",        0,  EFI_BAD_BUFFER_SIZE,   NULL   },
  { "CatNullSourceKeepsString", Op::Cat,  "ab", 5,  NULL,       0,  EFI_INVALID_PARAMETER, "ab"   },
  { "NCatPart",                 Op::NCat, "ab", 5,  "cdef",     2,  EFI_SUCCESS,           "abcd" },
  { "NCatNoRoom",               Op::NCat, "ab", 5,  "cdef",     3,  EFI_BUFFER_TOO_SMALL,  "ab"   },
};

// A destination of kSlots characters of either width, sentinel bytes elsewhere.
template <typename CHAR>
struct Destination {
  // The four slots after kSlots stay sentinels and catch writes past the nominal end.
  CHAR  Chars[kSlots + 4];

  // Two objects built from the same Initial are equal byte for byte, which is what lets Check
  // compare a before and an after copy.
  explicit Destination (const char *Initial)
  {
    std::memset (Chars, kSentinel, sizeof (Chars));
    // A NULL Initial skips the loop and leaves sentinels only, the unterminated destination of
    // CatUnterminatedDest. Otherwise the zero is stored before the break, so the string is
    // terminated.
    for (size_t Index = 0; Initial != NULL; Index++) {
      Chars[Index] = (unsigned char)Initial[Index];
      if (Initial[Index] == 0) {
        break;
      }
    }
  }

  // Bounded by kSlots, so a destination that a call left unterminated gives a wrong 16-character
  // text and not a read past the array.
  std::string Text () const
  {
    std::string  Out;
    for (size_t Index = 0; (Index < kSlots) && (Chars[Index] != 0); Index++) {
      Out.push_back ((char)Chars[Index]);
    }
    return Out;
  }
};

RETURN_STATUS RunWide (const COPY_CASE &Case, CHAR16 *Dest)
{
  std::u16string  Source     = (Case.Source != NULL) ? Widen (Case.Source) : u"";
  // NULL has to stay NULL and must not become the empty string: an empty source is valid and
  // copies successfully, a NULL source is EFI_INVALID_PARAMETER. Otherwise the pointer refers to
  // the local Source, which lives until the call has returned.
  const CHAR16    *SourcePtr = (Case.Source != NULL) ? Source.c_str () : NULL;

  switch (Case.Operation) {
    case Op::Cpy:  return StrCpyS (Dest, Case.DestMax, SourcePtr);
    case Op::NCpy: return StrnCpyS (Dest, Case.DestMax, SourcePtr, Case.Length);
    case Op::Cat:  return StrCatS (Dest, Case.DestMax, SourcePtr);
    case Op::NCat: return StrnCatS (Dest, Case.DestMax, SourcePtr, Case.Length);
  }
  // No row expects EFI_ABORTED, so an operation without a case here would fail its test and not
  // pass unnoticed.
  return EFI_ABORTED;
}

RETURN_STATUS RunAscii (const COPY_CASE &Case, CHAR8 *Dest)
{
  switch (Case.Operation) {
    case Op::Cpy:  return AsciiStrCpyS (Dest, Case.DestMax, Case.Source);
    case Op::NCpy: return AsciiStrnCpyS (Dest, Case.DestMax, Case.Source, Case.Length);
    case Op::Cat:  return AsciiStrCatS (Dest, Case.DestMax, Case.Source);
    // Has no ASCII call to make and falls through to EFI_ABORTED. BothWidths leaves these rows out
    // of the ASCII run.
    case Op::NCat: break;
  }
  return EFI_ABORTED;
}

class SafeCopyTest : public ::testing::TestWithParam<COPY_CASE> {
 protected:
  // Before and After start from the same Initial and only After is given to the call, so any
  // difference between them was made by that call. Form names the width in failure messages.
  template <typename CHAR>
  void Check (const Destination<CHAR> &Before, const Destination<CHAR> &After, RETURN_STATUS Status, const char *Form)
  {
    const COPY_CASE  &Case = GetParam ();

    EXPECT_EQ (Status, Case.Status) << Form;
    // Compares the whole array, spare slots included, so even a lone terminator written to the
    // first slot is found.
    if (Case.Expected == NULL) {
      EXPECT_EQ (std::memcmp (Before.Chars, After.Chars, sizeof (After.Chars)), 0) << Form << ": destination touched";
    } else {
      EXPECT_EQ (After.Text (), Case.Expected) << Form;
    }
    // Skips a DestMax larger than the array, where Offset would point outside it. The row above
    // the limit loses nothing, since its NULL Expected already compares the whole array.
    if (Case.DestMax <= kSlots) {
      // Offset in bytes: with DestMax 4 the comparison starts at byte 8 of 40 for CHAR16 and at
      // byte 4 of 20 for ASCII. With DestMax 0 it covers everything.
      size_t  Offset = Case.DestMax * sizeof (CHAR);
      EXPECT_EQ (std::memcmp ((const UINT8 *)Before.Chars + Offset, (const UINT8 *)After.Chars + Offset,
                              sizeof (After.Chars) - Offset), 0) << Form << ": wrote at or past DestMax";
    }
  }
};

// The CHAR16 form, then the ASCII form (which has no n-concatenation).
TEST_P (SafeCopyTest, BothWidths)
{
  const COPY_CASE      &Case = GetParam ();
  Destination<CHAR16>  WideBefore (Case.Initial);
  Destination<CHAR16>  WideAfter (Case.Initial);
  Destination<CHAR8>   AsciiBefore (Case.Initial);
  Destination<CHAR8>   AsciiAfter (Case.Initial);

  // The copy runs while the arguments are evaluated. Check takes the destinations by reference, so
  // it sees the result whatever the evaluation order; passing them by value could capture the
  // state from before the call.
  Check (WideBefore, WideAfter, RunWide (Case, WideAfter.Chars), "CHAR16");
  if (Case.Operation != Op::NCat) {
    Check (AsciiBefore, AsciiAfter, RunAscii (Case, AsciiAfter.Chars), "ASCII");
  }
}

// The labels serve as test names, so a new row needs a unique one made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P (Cases, SafeCopyTest, ::testing::ValuesIn (mCopyCases),
                          [](const ::testing::TestParamInfo<COPY_CASE> &Info) { return std::string (Info.param.Label); });

TEST (SafeCopy, NullDestination)
{
  // Size and source are valid in each of these calls, so only the NULL destination can cause the
  // error.
  EXPECT_EQ (StrCpyS (NULL, 4, u"a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ (AsciiStrCatS (NULL, 4, "a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ (UnicodeStrToAsciiStrS (u"a", NULL, 4), EFI_INVALID_PARAMETER);
}

// Overlapping source and destination are refused, and the source survives.
TEST (SafeCopy, OverlapIsRefusedAndSourceKept)
{
  CHAR16  Wide[16]  = u"abcdef";
  CHAR8   Ascii[16] = "abcdef";

  // The source takes up slots 0 to 6 with its terminator, the destination slots 2 to 9. An
  // unchecked forward copy would overwrite source characters before reading them.
  EXPECT_EQ (StrCpyS (Wide + 2, 8, Wide), EFI_ACCESS_DENIED);
  EXPECT_EQ (std::u16string ((const char16_t *)Wide), u"abcdef");
  EXPECT_EQ (StrCpyS (Wide, 8, Wide + 1), EFI_ACCESS_DENIED);
  EXPECT_EQ (std::u16string ((const char16_t *)Wide), u"abcdef");
  // The three characters to copy end at slot 2 and the destination starts at slot 3, so the
  // expected refusal means that the source range counts one slot beyond Length.
  EXPECT_EQ (StrnCpyS (Wide + 3, 4, Wide, 3), EFI_ACCESS_DENIED);
  // The destination range is all 16 slots and not just the part to be appended, so a source that
  // is the tail of the same string overlaps it.
  EXPECT_EQ (StrCatS (Wide, 16, Wide + 4), EFI_ACCESS_DENIED);
  EXPECT_EQ (std::u16string ((const char16_t *)Wide), u"abcdef");
  EXPECT_EQ (AsciiStrCpyS (Ascii + 1, 8, Ascii), EFI_ACCESS_DENIED);
  EXPECT_STREQ (Ascii, "abcdef");
  // Adjacent but disjoint ranges are fine.
  EXPECT_EQ (AsciiStrCpyS (Ascii + 7, 4, Ascii + 4), EFI_SUCCESS);
  // "ef" and its terminator take up slots 4 to 6 and the destination starts at 7, so the two
  // ranges touch without sharing a slot.
  EXPECT_STREQ (Ascii + 7, "ef");
  // Width conversion compares byte ranges.
  alignas (2) UINT8  Shared[32] = {};
  CHAR16             *Source = (CHAR16 *)Shared;
  ASSERT_EQ (StrCpyS (Source, 8, u"xyz"), EFI_SUCCESS);
  // "xyz" with its terminator covers bytes 0 to 7, and the ASCII destination starts at byte 4,
  // inside it.
  EXPECT_EQ (UnicodeStrToAsciiStrS (Source, (CHAR8 *)Shared + 4, 8), EFI_ACCESS_DENIED);
  EXPECT_EQ (std::u16string ((const char16_t *)Source), u"xyz");
}

TEST (WidthConversion, NarrowsAndWidens)
{
  CHAR8   Ascii[8];
  CHAR16  Wide[8];

  EXPECT_EQ (UnicodeStrToAsciiStrS (u"A\u00E9\u20AC", Ascii, sizeof (Ascii)), EFI_SUCCESS);
  EXPECT_EQ ((UINT8)Ascii[0], 'A');
  EXPECT_EQ ((UINT8)Ascii[1], 0xE9);
  // U+20AC has no single-byte form and is replaced without an error, while U+00E9 keeps its value.
  EXPECT_EQ ((UINT8)Ascii[2], '?');
  EXPECT_EQ (Ascii[3], 0);
  // The size is in characters, hence ARRAY_SIZE; sizeof would claim 16 slots where there are 8.
  EXPECT_EQ (AsciiStrToUnicodeStrS ("a\xE9", Wide, ARRAY_SIZE (Wide)), EFI_SUCCESS);
  EXPECT_EQ (Wide[1], 0x00E9);
  EXPECT_EQ (Wide[2], 0);
  // Eight characters need nine slots with the terminator. The first slot still holds 'A' from the
  // conversion above, so the zero checked next shows that the failed call cleared the string and
  // did not leave a cut one.
  EXPECT_EQ (UnicodeStrToAsciiStrS (u"abcdefgh", Ascii, sizeof (Ascii)), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Ascii[0], 0);
  EXPECT_EQ (AsciiStrToUnicodeStrS ("abcdefgh", Wide, ARRAY_SIZE (Wide)), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Wide[0], 0);
}

TEST (StringLength, BoundedAndPlain)
{
  // Has no terminator, so only the bound passed to StrnLenS ends the scan.
  CHAR16  Unterminated[4] = { u'a', u'b', u'c', u'd' };

  EXPECT_EQ (StrLen (u"abc"), 3u);
  // Bytes including the terminator: (3 + 1) * 2 = 8. For the empty string the terminator alone
  // gives 2.
  EXPECT_EQ (StrSize (u"abc"), 8u);
  EXPECT_EQ (StrSize (u""), 2u);
  EXPECT_EQ (AsciiStrLen ("abc"), 3u);
  EXPECT_EQ (AsciiStrSize ("abc"), 4u);
  EXPECT_EQ (StrnLenS (Unterminated, 4), 4u);
  EXPECT_EQ (StrnLenS (u"ab", 4), 2u);
  EXPECT_EQ (StrnLenS (NULL, 4), 0u);
  EXPECT_EQ (StrnLenS (u"ab", 0), 0u);
  EXPECT_EQ (AsciiStrnLenS ("abcdef", 3), 3u);
}

struct COMPARE_CASE {
  const char  *Label;
  const char  *First;
  const char  *Second;
  UINTN       Length;      // for the n forms
  // The signs are kept apart because the three kinds of comparison can disagree on the same pair
  // of strings.
  int         Sign;        // of StrCmp / AsciiStrCmp
  int         SignN;       // of StrnCmp / AsciiStrnCmp over Length
  int         SignI;       // of StriCmp
};

// CaseFoldOrder tells folding from plain order: 'a' (0x61) is above 'A' (0x41), so the exact
// result is 1, but folded the strings differ only at C against D, which gives -1. HighByteUnsigned
// needs 0x80 to rank above 'a'; as a signed char it would be -128 and rank below. With NZero
// nothing is compared, so the n forms report equality.
const std::vector<COMPARE_CASE>  mCompareCases = {
  { "Equal",            "abc",  "abc",  3, 0,  0,  0  },
  { "Less",             "abc",  "abd",  3, -1, -1, -1 },
  { "Greater",          "abd",  "abc",  3, 1,  1,  1  },
  { "Prefix",           "ab",   "abc",  3, -1, -1, -1 },
  { "Longer",           "abc",  "ab",   3, 1,  1,  1  },
  { "EqualWithinN",     "abcX", "abcY", 3, -1, 0,  -1 },
  { "NZero",            "a",    "b",    0, -1, 0,  -1 },
  { "CaseDiffers",      "ABC",  "abc",  3, -1, -1, 0  },
  { "CaseFoldOrder",    "abc",  "ABD",  3, 1,  1,  -1 },
  { "BothEmpty",        "",     "",     1, 0,  0,  0  },
  { "HighByteUnsigned", "\x80", "a",    1, 1,  1,  1  },
};

// Reduces a result to -1, 0 or 1, so the tests depend on the sign and not on the size of the
// difference.
int Sign (INTN Value)
{
  return (Value > 0) - (Value < 0);
}

class CompareTest : public ::testing::TestWithParam<COMPARE_CASE> {};

TEST_P (CompareTest, OrdersBothWidths)
{
  const COMPARE_CASE  &Case  = GetParam ();
  std::u16string      First  = Widen (Case.First);
  std::u16string      Second = Widen (Case.Second);

  EXPECT_EQ (Sign (StrCmp (First.c_str (), Second.c_str ())), Case.Sign);
  EXPECT_EQ (Sign (StrnCmp (First.c_str (), Second.c_str (), Case.Length)), Case.SignN);
  EXPECT_EQ (Sign (StriCmp (First.c_str (), Second.c_str ())), Case.SignI);
  EXPECT_EQ (Sign (AsciiStrCmp (Case.First, Case.Second)), Case.Sign);
  EXPECT_EQ (Sign (AsciiStrnCmp (Case.First, Case.Second, Case.Length)), Case.SignN);
}

INSTANTIATE_TEST_SUITE_P (Cases, CompareTest, ::testing::ValuesIn (mCompareCases),
                          [](const ::testing::TestParamInfo<COMPARE_CASE> &Info) { return std::string (Info.param.Label); });

TEST (StringSearch, StrStr)
{
  // The expected results are pointers into this text, so every search has to use this variable; a
  // second identical literal might have another address.
  const CHAR16  *Text   = u"boot from disk";
  const CHAR16  *Repeat = u"aab";

  EXPECT_EQ (StrStr (Text, u"from"), Text + 5);
  EXPECT_EQ (StrStr (Text, u"disk"), Text + 10);
  // The text ends after "disk" while the pattern goes on, so the partial match must not count.
  EXPECT_EQ (StrStr (Text, u"diskette"), nullptr);
  EXPECT_EQ (StrStr (Text, u"x"), nullptr);
  EXPECT_EQ (StrStr (Text, u""), Text);
  EXPECT_EQ (StrStr (u"", u"a"), nullptr);
  // The first attempt matches 'a' and fails on the second character. The search has to resume one
  // place after the start of that attempt, or it would miss the match at offset 1.
  EXPECT_EQ (StrStr (Repeat, u"ab"), Repeat + 1);
  EXPECT_EQ (StrStr (NULL, u"a"), nullptr);
}

TEST (StringCase, CharToUpper)
{
  EXPECT_EQ (CharToUpper (u'a'), u'A');
  EXPECT_EQ (CharToUpper (u'z'), u'Z');
  EXPECT_EQ (CharToUpper (u'A'), u'A');
  EXPECT_EQ (CharToUpper (u'0'), u'0');
  // '{' follows 'z' and '`' precedes 'a', so these two checks catch a range test that is off by
  // one at either end.
  EXPECT_EQ (CharToUpper (u'{'), u'{');
  EXPECT_EQ (CharToUpper (u'`'), u'`');
  EXPECT_EQ (CharToUpper (u'\u00E9'), u'\u00E9');
}

//
// Number parsing.
//
struct NUMBER_CASE {
  const char     *Label;
  const char     *Text;
  bool           Hex;
  RETURN_STATUS  Status;
  UINTN          Value;
  // Where End must point, counted from the start of the text with blanks and prefix included: "
  // \t42" gives 5.
  UINTN          EndOffset;
};

// Selects the limit texts and offsets that match the width of UINTN in this build.
const bool  k64 = sizeof (UINTN) == 8;

// Without digits the end stays at the start of the text, even after blanks. In "0xg" the 0 alone
// is the number, so the end is 1. On overflow the value is MAX_UINTN and the end marks the digit
// that no longer fits: 18446744073709551616 has 20 digits, 19 fit, so the offset is 19. Overflow
// depends on the value and not the digit count, so a long run of leading zeros is accepted.
const std::vector<NUMBER_CASE>  mNumberCases = {
  { "DecimalStopsAtLetter",      "123abc",  false, EFI_SUCCESS,     123,       3 },
  { "DecimalSkipsBlanks",        "  \t42",  false, EFI_SUCCESS,     42,        5 },
  { "DecimalLeadingZeros",       "0007",    false, EFI_SUCCESS,     7,         4 },
  { "DecimalEmpty",              "",        false, EFI_SUCCESS,     0,         0 },
  { "DecimalNoDigits",           "  x1",    false, EFI_SUCCESS,     0,         0 },
  { "DecimalNoSign",             "-5",      false, EFI_SUCCESS,     0,         0 },
  { "DecimalMax",                k64 ? "18446744073709551615" : "4294967295", false, EFI_SUCCESS, MAX_UINTN, k64 ? 20u : 10u },
  { "DecimalOverflowByOne",      k64 ? "18446744073709551616" : "4294967296", false, EFI_UNSUPPORTED, MAX_UINTN, k64 ? 19u : 9u },
  { "DecimalOverflowLong",       "99999999999999999999999", false, EFI_UNSUPPORTED, MAX_UINTN, k64 ? 19u : 9u },
  { "HexPrefixLower",            "0x1f",    true,  EFI_SUCCESS,     0x1F,      4 },
  { "HexPrefixUpper",            "0XAbC",   true,  EFI_SUCCESS,     0xABC,     5 },
  { "HexNoPrefix",               "ff ",     true,  EFI_SUCCESS,     0xFF,      2 },
  { "HexPrefixWithoutDigits",    "0xg",     true,  EFI_SUCCESS,     0,         1 },
  { "HexBlanksThenPrefix",       " 0x10",   true,  EFI_SUCCESS,     0x10,      5 },
  { "HexMax",                    k64 ? "FFFFFFFFFFFFFFFF" : "FFFFFFFF", true, EFI_SUCCESS, MAX_UINTN, k64 ? 16u : 8u },
  { "HexOverflow",               k64 ? "10000000000000000" : "100000000", true, EFI_UNSUPPORTED, MAX_UINTN, k64 ? 16u : 8u },
  { "HexLeadingZerosNoOverflow", "0x0000000000000000001", true, EFI_SUCCESS, 1, 21 },
};

class NumberTest : public ::testing::TestWithParam<NUMBER_CASE> {};

TEST_P (NumberTest, ParsesBothWidths)
{
  const NUMBER_CASE  &Case = GetParam ();
  std::u16string     Wide  = Widen (Case.Text);
  CHAR16             *End  = NULL;
  // No row expects 12345, so a call that fails to store a value is noticed.
  UINTN              Value = 12345;
  RETURN_STATUS      Status;

  Status = Case.Hex ? StrHexToUintnS (Wide.c_str (), &End, &Value) : StrDecimalToUintnS (Wide.c_str (), &End, &Value);
  EXPECT_EQ (Status, Case.Status);
  EXPECT_EQ (Value, Case.Value);
  // An ASSERT, because the next check subtracts from End, which is meaningful only for a pointer
  // into Wide.
  ASSERT_NE (End, nullptr);
  EXPECT_EQ ((UINTN)(End - Wide.c_str ()), Case.EndOffset);
  // The plain forms have no status to return, so on overflow they are expected to give MAX_UINTN,
  // the same value as the S form stores.
  EXPECT_EQ (Case.Hex ? StrHexToUintn (Wide.c_str ()) : StrDecimalToUintn (Wide.c_str ()), Case.Value);
  EXPECT_EQ (Case.Hex ? AsciiStrHexToUintn (Case.Text) : AsciiStrDecimalToUintn (Case.Text), Case.Value);
}

INSTANTIATE_TEST_SUITE_P (Cases, NumberTest, ::testing::ValuesIn (mNumberCases),
                          [](const ::testing::TestParamInfo<NUMBER_CASE> &Info) { return std::string (Info.param.Label); });

TEST (NumberArguments, NullPointers)
{
  UINTN   Value = 0;
  CHAR16  *End  = NULL;

  EXPECT_EQ (StrDecimalToUintnS (NULL, &End, &Value), EFI_INVALID_PARAMETER);
  // The text is valid and the next call shows that a NULL End is accepted, so the NULL value
  // pointer is what makes this call invalid.
  EXPECT_EQ (StrHexToUintnS (u"1", NULL, NULL), EFI_INVALID_PARAMETER);
  EXPECT_EQ (StrDecimalToUintnS (u"12", NULL, &Value), EFI_SUCCESS);
  EXPECT_EQ (Value, 12u);
  // Without a status, a NULL text gives 0, the same result as a text without digits.
  EXPECT_EQ (StrDecimalToUintn (NULL), 0u);
  EXPECT_EQ (AsciiStrHexToUintn (NULL), 0u);
}

}  // namespace
