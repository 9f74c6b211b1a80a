/** @file  The shim's regular-expression matcher: enough of POSIX extended syntax for the
           patterns the modules pass (literals, '.', bracket expressions with ranges and
           [:class:] names, capturing groups, '*' '+' '?' on single atoms, '^' '$', '\' escapes).
           Alternation, intervals and quantified groups are refused rather than misread. The
           search is leftmost with greedy, backtracking atoms. Pure: no firmware services. **/
#pragma once
#include <Uefi.h>

#define SHIM_REGEX_MAX_NODES   64
#define SHIM_REGEX_MAX_GROUPS  9
// Backtracking steps one search may take before it gives up (a bound on hostile input).
#define SHIM_REGEX_MAX_STEPS   20000000

typedef struct {
  BOOLEAN  Set;       // FALSE for a group that took no part in the match
  UINTN    Start;     // index into the text
  UINTN    Length;    // characters
} SHIM_REGEX_SPAN;

/**
  Finds the leftmost match of Pattern in Text.

  @retval EFI_SUCCESS            *Matched says whether one was found; when it was, Spans[0] is
                                 the whole match and Spans[1..] the groups, *SpanCount of them
                                 (groups + 1, at most MaxSpans filled).
  @retval EFI_INVALID_PARAMETER  a NULL argument or a malformed pattern.
  @retval EFI_UNSUPPORTED        the pattern uses syntax this matcher does not have.
  @retval EFI_OUT_OF_RESOURCES   the search ran out of its step budget.
**/
EFI_STATUS
ShimRegexMatch (
  IN  CONST CHAR16     *Text,
  IN  CONST CHAR16     *Pattern,
  OUT BOOLEAN          *Matched,
  OUT SHIM_REGEX_SPAN  *Spans,
  IN  UINTN            MaxSpans,
  OUT UINTN            *SpanCount
  );
