/** @file  Fuzz target: the QEMU shim's regular-expression matcher, which reads manifest text the
           recovery run takes from outside, against POSIX regexec on the same text. The first byte
           picks the pattern (the manifest line's, or one of a few others of the syntax the shim
           has); the rest, up to a NUL, is the text, one character a byte. Both must agree on
           whether, where and with which groups the text matches, and every span must lie inside
           the text. **/
#include "ShimRegex.h"

#include <cstdio>
#include <cstdlib>
#include <regex.h>
#include <string>
#include <vector>

namespace {

const char *const  kPatterns[] = {
  "([[:xdigit:]]+)[[:blank:]]+([[:alnum:][:punct:]~+]+)[[:blank:]]+([[:digit:]]+)[[:space:]]*",
  "^a.c$", "(a)(x*)c", "[^[:digit:]]+", "[]a]+", "colou?r", "[[:upper:]][[:lower:]]+",
};

void Fail (const char *What)
{
  std::fprintf (stderr, "ShimRegexFuzz: %s\n", What);
  std::abort ();
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  if (Size == 0) {
    return 0;
  }
  const char   *Pattern = kPatterns[Data[0] % (sizeof (kPatterns) / sizeof (kPatterns[0]))];
  std::string  Text;
  for (size_t I = 1; (I < Size) && (Data[I] != 0); I++) {
    Text += (char)Data[I];
  }

  std::u16string   WideText (Text.begin (), Text.end ());
  std::u16string   WidePattern (Pattern, Pattern + std::char_traits<char>::length (Pattern));
  for (auto &C : WideText) {
    C = (char16_t)(uint8_t)C;
  }
  SHIM_REGEX_SPAN  Spans[SHIM_REGEX_MAX_GROUPS + 1];
  BOOLEAN          Matched = FALSE;
  UINTN            Count   = 0;
  EFI_STATUS       Status  = ShimRegexMatch ((const CHAR16 *)WideText.c_str (), (const CHAR16 *)WidePattern.c_str (), &Matched,
                                             Spans, SHIM_REGEX_MAX_GROUPS + 1, &Count);
  if (Status == EFI_OUT_OF_RESOURCES) {
    return 0;   // the step budget: a refusal, not an answer
  }
  if (Status != EFI_SUCCESS) {
    Fail ("a pattern of its own syntax was refused");
  }

  // POSIX on the same characters; bytes above 0x7F are in no class of either.
  std::string  Ascii = Text;
  for (auto &C : Ascii) {
    C = ((uint8_t)C > 0x7F) ? (char)0x7F : C;
  }
  regex_t  Re;
  if (regcomp (&Re, Pattern, REG_EXTENDED) != 0) {
    Fail ("regcomp refused a pattern");
  }
  std::vector<regmatch_t>  M (Re.re_nsub + 1);
  bool                     PosixMatched = regexec (&Re, Ascii.c_str (), M.size (), M.data (), 0) == 0;
  regfree (&Re);

  if ((Matched != FALSE) != PosixMatched) {
    Fail ("the match differs from POSIX");
  }
  if (!PosixMatched) {
    return 0;
  }
  if (Count != M.size ()) {
    Fail ("the group count differs from POSIX");
  }
  for (size_t G = 0; G < M.size (); G++) {
    bool  PosixSet = M[G].rm_so >= 0;
    if ((Spans[G].Set != FALSE) != PosixSet) {
      Fail ("a group's presence differs from POSIX");
    }
    if (!PosixSet) {
      continue;
    }
    if ((Spans[G].Start > Text.size ()) || (Spans[G].Length > Text.size () - Spans[G].Start)) {
      Fail ("a span lies outside the text");
    }
    if ((Spans[G].Start != (UINTN)M[G].rm_so) || (Spans[G].Length != (UINTN)(M[G].rm_eo - M[G].rm_so))) {
      Fail ("a span differs from POSIX");
    }
  }
  return 0;
}
