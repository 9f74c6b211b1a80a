/** @file  The regular-expression protocol double on POSIX extended expressions. **/
#include "RecoveryRunDoubles.h"

#include <HostDxe.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>

#include <map>
#include <memory>
#include <regex.h>

namespace RecoveryTest {

namespace {

std::string Ascii (const CHAR16 *Text)
{
  std::string  Out;
  for (; *Text != 0; Text++) {
    Out += (*Text < 0x7F) ? (char)*Text : (char)0x7F;
  }
  return Out;
}

EFI_STATUS EFIAPI Match (EFI_REGULAR_EXPRESSION_PROTOCOL *, CONST CHAR16 *String, CONST CHAR16 *Pattern,
                         CONST EFI_REGEX_SYNTAX_TYPE *, BOOLEAN *Result, EFI_REGEX_CAPTURE **Captures, UINTN *Count)
{
  struct Free { void operator() (regex_t *Re) const { regfree (Re); delete Re; } };
  static std::map<std::string, std::unique_ptr<regex_t, Free>>  Compiled;
  if ((String == nullptr) || (Pattern == nullptr) || (Result == nullptr) || (Count == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::string  Key = Ascii (Pattern);
  auto         &Re = Compiled[Key];
  if (!Re) {
    auto  *New = new regex_t;
    if (regcomp (New, Key.c_str (), REG_EXTENDED) != 0) {
      delete New;
      return EFI_INVALID_PARAMETER;
    }
    Re.reset (New);
  }
  std::string              Text = Ascii (String);
  std::vector<regmatch_t>  M (Re->re_nsub + 1);
  *Result = (regexec (Re.get (), Text.c_str (), M.size (), M.data (), 0) == 0) ? TRUE : FALSE;
  *Count  = 0;
  if (Captures != nullptr) {
    *Captures = nullptr;
  }
  if (*Result && (Captures != nullptr)) {
    *Captures = (EFI_REGEX_CAPTURE *)AllocateZeroPool (M.size () * sizeof (EFI_REGEX_CAPTURE));
    if (*Captures == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    for (size_t I = 0; I < M.size (); I++) {
      if (M[I].rm_so >= 0) {
        (*Captures)[I].CapturePtr = String + M[I].rm_so;
        (*Captures)[I].Length     = (UINTN)(M[I].rm_eo - M[I].rm_so);
      }
    }
    *Count = M.size ();
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Info (EFI_REGULAR_EXPRESSION_PROTOCOL *, UINTN *Size, EFI_REGEX_SYNTAX_TYPE *List)
{
  if (*Size < sizeof (EFI_REGEX_SYNTAX_TYPE)) {
    *Size = sizeof (EFI_REGEX_SYNTAX_TYPE);
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = sizeof (EFI_REGEX_SYNTAX_TYPE);
  *List = gEfiRegexSyntaxTypePosixExtendedGuid;
  return EFI_SUCCESS;
}

EFI_REGULAR_EXPRESSION_PROTOCOL  mRegex = { Match, Info };

}  // namespace

EFI_REGULAR_EXPRESSION_PROTOCOL *RegexDouble () { return &mRegex; }

void InstallRegexDouble ()
{
  EFI_HANDLE  Handle = nullptr;
  if (EFI_ERROR (gBS->InstallProtocolInterface (&Handle, (EFI_GUID *)&gEfiRegularExpressionProtocolGuid, EFI_NATIVE_INTERFACE,
                                                &mRegex)))
  {
    throw std::runtime_error ("installing the regex double failed");
  }
}

}  // namespace RecoveryTest
