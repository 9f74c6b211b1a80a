// The shim's matcher against POSIX regexec (the host's double of the same protocol) on the
// manifest pattern and a few others: the same match, at the same place, with the same groups.
#include "ShimRegex.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <string>
#include <vector>

namespace {

// Three groups with blanks between them. [:blank:] does not take a line end, so the three fields
// must share a line, while the closing [[:space:]]* runs over line ends and widens the whole match
// but no group.
const char  *kManifest = "([[:xdigit:]]+)[[:blank:]]+([[:alnum:][:punct:]~+]+)[[:blank:]]+([[:digit:]]+)[[:space:]]*";

// Widens each byte on its own without decoding UTF-8. A two-byte character stays two units, so the
// positions from both matchers can be compared directly.
std::u16string Wide (const std::string &Text) { return std::u16string (Text.begin (), Text.end ()); }

// "no" or "at,len;at,len;..." (unset groups as "-").
std::string Posix (const std::string &Pattern, const std::string &Text)
{
  regex_t  Re;
  EXPECT_EQ (regcomp (&Re, Pattern.c_str (), REG_EXTENDED), 0) << Pattern;
  // Entry 0 is the whole match, followed by one entry for each group.
  std::vector<regmatch_t>  M (Re.re_nsub + 1);
  std::string              Out = "no";
  if (regexec (&Re, Text.c_str (), M.size (), M.data (), 0) == 0) {
    Out.clear ();
    for (const auto &Span : M) {
      // POSIX gives start and end, the shim start and length, so the end is turned into a length
      // here. A group that took no part has a start of -1.
      Out += (Span.rm_so < 0) ? std::string ("-;") : std::to_string (Span.rm_so) + "," + std::to_string (Span.rm_eo - Span.rm_so) + ";";
    }
  }
  regfree (&Re);
  return Out;
}

// Writes the shim's result in the same form as Posix, so that one string comparison covers the
// match, its place and its groups. Both strings go in without a length and must end in a NUL. The
// status is expected to be success even when nothing matches; "no match" is told by Matched.
std::string Shim (const std::string &Pattern, const std::string &Text)
{
  SHIM_REGEX_SPAN  Spans[SHIM_REGEX_MAX_GROUPS + 1];
  BOOLEAN          Matched = FALSE;
  UINTN            Count   = 0;
  std::u16string   P       = Wide (Pattern), T = Wide (Text);
  EXPECT_EQ (ShimRegexMatch ((const CHAR16 *)T.c_str (), (const CHAR16 *)P.c_str (), &Matched, Spans, SHIM_REGEX_MAX_GROUPS + 1,
                             &Count), EFI_SUCCESS) << Pattern;
  if (!Matched) {
    return "no";
  }
  std::string  Out;
  for (UINTN I = 0; I < Count; I++) {
    Out += Spans[I].Set ? std::to_string (Spans[I].Start) + "," + std::to_string (Spans[I].Length) + ";" : std::string ("-;");
  }
  return Out;
}

TEST (ShimRegexTest, ManifestLinesAsPosixMatchesThem)
{
  const std::string  Hash (64, 'a');
  const char *Texts[] = {
    "",
    "agent_version=3\n",
    "# comment\n",
    "0123456789abcdefABCDEF efi/boot/bootx64.efi 4096\n",
    "00 a 0",
    "ff\tdir/with~tilde+plus.txt\t\t12\r\nnext 1 2\n",
    "ff efi/boot/bootx64.efi 12   \n\n  \t",
    "ff efi/boot/bootx64.efi\n12\n",
    "zz a 1\nff b 2\n",                     // the first line is none: the match is further on
    "# c\nff b 2",
    "ff b x\n",
    "ff b 18446744073709551616\n",
    "ff \xc3\xa9 1\n",                      // a byte outside ASCII in the path
    "ff a b 3\n",
  };
  std::vector<std::string>  All (std::begin (Texts), std::end (Texts));
  // With two valid lines the match must stay on the first one, and its trailing whitespace must
  // stop before the second.
  All.push_back (Hash + " efi/boot/bootx64.efi 5\n" + Hash + " readme.txt 0\n");
  // 65 hex digits still match: the pattern sets no length for the first field, so checking a
  // hash's length is not the matcher's work.
  All.push_back (Hash + "0 long 1\n");
  for (const auto &Text : All) {
    EXPECT_EQ (Shim (kManifest, Text), Posix (kManifest, Text)) << "[" << Text << "]";
  }
}

TEST (ShimRegexTest, OtherPatternsAsPosix)
{
  // The cases include empty matches and literal specials. "(a)(x*)c" on "ac" gives 0,2;0,1;1,0;
  // because the second group is set but empty. A "]" placed first and a "-" placed last in
  // brackets stand for themselves, so "[a-c-]+" finds 1,5; in "z-abc-".
  struct { const char *Pattern; const char *Text; } Cases[] = {
    { "^a.c$", "abc" }, { "^a.c$", "xabc" }, { "b+", "aabbbc" }, { "x*", "abc" }, { "colou?r", "my color" },
    { "(a)(x*)c", "ac" }, { "[^[:digit:]]+", "12ab3" }, { "[]a]+", "x]a]" }, { "[a-c-]+", "z-abc-" },
    { "\\.txt", "a.txt" }, { "[[:upper:]][[:lower:]]+", "hello World" }, { "[[:space:]]+$", "a \t\r\n" },
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ (Shim (Case.Pattern, Case.Text), Posix (Case.Pattern, Case.Text)) << Case.Pattern << " on " << Case.Text;
  }
}

TEST (ShimRegexTest, RefusesWhatItCannotMatch)
{
  // The two statuses keep apart constructs the matcher does not carry out, such as alternation,
  // counted repeats or a repeated group, and patterns that are malformed, such as an open bracket
  // or a range that runs backwards.
  struct { const char16_t *Pattern; EFI_STATUS Expected; } Cases[] = {
    { u"a|b", EFI_UNSUPPORTED }, { u"a{2}", EFI_UNSUPPORTED }, { u"(ab)+", EFI_UNSUPPORTED }, { u"a+*", EFI_UNSUPPORTED },
    { u"[[=a=]]", EFI_UNSUPPORTED }, { u"(a", EFI_INVALID_PARAMETER }, { u"a)", EFI_INVALID_PARAMETER },
    { u"[abc", EFI_INVALID_PARAMETER }, { u"[[:word:]]", EFI_INVALID_PARAMETER }, { u"*a", EFI_INVALID_PARAMETER },
    { u"[z-a]", EFI_INVALID_PARAMETER }, { u"a\\", EFI_INVALID_PARAMETER },
  };
  for (const auto &Case : Cases) {
    BOOLEAN  Matched;
    UINTN    Count;
    // A caller that wants no positions may pass null spans with a capacity of 0.
    EXPECT_EQ (ShimRegexMatch ((const CHAR16 *)u"abc", (const CHAR16 *)Case.Pattern, &Matched, nullptr, 0, &Count), Case.Expected);
  }
}

TEST (ShimRegexTest, AHostileTextEndsOnTheStepBudget)
{
  // Hex digits with no blank: every start position backtracks over the rest of the run.
  std::u16string  Text (20000, u'a');
  // Starts as TRUE, so the last check proves that the call cleared it although it failed.
  BOOLEAN         Matched = TRUE;
  UINTN           Count;
  std::u16string  P = Wide (kManifest);
  // A full search would try about 20000 * 20000 / 2, or 200 million, run lengths. The matcher must
  // give up with an error, which a caller can tell from an ordinary "no match".
  EXPECT_EQ (ShimRegexMatch ((const CHAR16 *)Text.c_str (), (const CHAR16 *)P.c_str (), &Matched, nullptr, 0, &Count),
             EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE (Matched);
}

}  // namespace
