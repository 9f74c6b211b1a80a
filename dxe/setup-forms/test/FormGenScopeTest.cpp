/** @file  formgen's "unbalanced scopes" check on small packages: no form-set source can make the
           writer unbalance its scopes, so the check is called on hand-made bytes. **/
#include <gtest/gtest.h>

#include <FormGen.h>

#include <string>
#include <vector>

namespace {

// A forms package: its 4-byte header, then the opcodes as {code, length|scope} pairs padded.
std::vector<uint8_t> Package (const std::vector<std::vector<uint8_t>> &Ops)
{
  std::vector<uint8_t>  P = { 0, 0, 0, 2 };
  for (const auto &Op : Ops) {
    P.insert (P.end (), Op.begin (), Op.end ());
  }
  return P;
}

const std::vector<uint8_t>  kOpenSet   = { 0x0E, 0x80 | 4, 0, 0 };   // FORM_SET, scope (fields cut short)
const std::vector<uint8_t>  kOpenForm  = { 0x01, 0x80 | 6, 1, 0, 0, 0 };
const std::vector<uint8_t>  kSubtitle  = { 0x02, 7, 0, 0, 0, 0, 0 };
const std::vector<uint8_t>  kEnd       = { 0x29, 2 };

struct SCOPE_CASE {
  const char                         *Name;
  std::vector<std::vector<uint8_t>>  Ops;
  const char                         *Message;   // NULL: balanced
};

const SCOPE_CASE  mScopeCases[] = {
  { "Balanced", { kOpenSet, kOpenForm, kSubtitle, kEnd, kEnd }, NULL },
  { "EndClosesNothing", { kEnd, kOpenSet, kEnd }, "END at 4 closes nothing" },
  { "LeftOpen", { kOpenSet, kOpenForm, kSubtitle, kEnd }, "1 left open" },
  { "AfterTheFormSet", { kOpenSet, kEnd, kSubtitle }, "opcodes after the form set" },
  { "BadLength", { kOpenSet, { 0x02, 1 }, kEnd }, "has a bad length" },
  { "CutOff", { kOpenSet, { 0x29 } }, "is cut off" },
  { "PastThePackage", { kOpenSet, { 0x02, 9, 0 } }, "has a bad length" },
};

class FormGenScopeTest : public ::testing::TestWithParam<SCOPE_CASE> {};

TEST_P (FormGenScopeTest, ChecksTheScopes) {
  const SCOPE_CASE          &C = GetParam ();
  std::vector<std::string>  Errors;
  bool                      Ok = formgen::CheckScopes (Package (C.Ops), "X.forms", Errors);
  EXPECT_EQ (Ok, C.Message == NULL);
  if (C.Message != NULL) {
    ASSERT_EQ (Errors.size (), 1u);
    EXPECT_NE (Errors[0].find (C.Message), std::string::npos) << Errors[0];
  }
}

INSTANTIATE_TEST_SUITE_P (Packages, FormGenScopeTest, ::testing::ValuesIn (mScopeCases),
  [] (const ::testing::TestParamInfo<SCOPE_CASE> &Info) { return std::string (Info.param.Name); });

}  // namespace
