/** @file  formgen's build checks: each small bad source fails the run with its message and leaves
           no output; the real sources pass (the build runs them too, this keeps the claim visible). **/
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs the formgen program on sources in a temporary directory and checks its exit status, its
// error text and whether output files exist. RunFormGen builds tiny sources from a fixed header
// and the statements of a table row, while RunFullFormGen takes the real sources with one text
// replaced. Each table drives a parameterized test that expects failure, and a plain test beside
// it expects success, so a tool that rejected everything would not pass. Both runners collect
// their results before they delete the directory.
const char  kHeader[] = "formset Main\nguid 4D2B0B66-3C1E-4115-B810-30EF8669EB08\ntitle \"Main\"\n"
                        "class-guid 940591D7-BF74-4A56-AFAC-F7A02BEAE023\n- class 0xc1\n- subclass 0x0\nForm 1 \"Main\":\n";
// Put in front of a row's Security statements only; a row without any runs with no Security form
// set at all.
const char  kSecurityHeader[] = "formset Security\nguid D6E5D4DD-1537-4680-B804-676FB7E36DB5\ntitle \"Security\"\n"
                                "class-guid 940591D7-BF74-4A56-AFAC-F7A02BEAE023\nForm 1 \"Password Settings\":\n";

// Status is the raw value from std::system, so it is good only for comparison with 0. Errors holds
// what the tool wrote to stderr.
struct RUN { int Status; std::string Errors; bool Output; };

RUN RunFormGen (const std::string &Label, const std::string &Main, const std::string &Security,
                const std::string &Handlers)
{
  // The process id and the label keep parallel runs apart, so labels must differ between the tests
  // of one process.
  fs::path     Dir = fs::temp_directory_path () / ("formgen-check-" + std::to_string (::getpid ()) + Label);
  std::string  Forms = QZ_FORMS_DIR;
  fs::create_directories (Dir);
  // The temporary stream is closed at the end of the statement, which puts the text on disk before
  // the tool starts.
  std::ofstream (Dir / "Main.forms") << Main;
  std::ofstream (Dir / "Handlers.table") << Handlers;
  std::string  Command = std::string (QZ_FORMGEN_PATH) + " --catalogue " + Forms + "/Stores.catalogue" +
                         " --handlers " + (Dir / "Handlers.table").string () +
                         " --main " + (Dir / "Main.forms").string ();
  // An empty text leaves the option out altogether, instead of passing an empty file.
  if (!Security.empty ()) {
    std::ofstream (Dir / "Security.forms") << Security;
    Command += " --security " + (Dir / "Security.forms").string ();
  }
  Command += " --catalogue-cpp " + (Dir / "out.cpp").string () + " --catalogue-header X.h 2> " + (Dir / "err.txt").string ();
  RUN  Run;
  Run.Status = std::system (Command.c_str ());
  Run.Errors.assign (std::istreambuf_iterator<char> (std::ifstream (Dir / "err.txt").rdbuf ()), {});
  // Must be looked up before remove_all, which deletes the output along with the inputs.
  Run.Output = fs::exists (Dir / "out.cpp");
  fs::remove_all (Dir);
  return Run;
}

struct BAD_SOURCE {
  const char  *Label;
  const char  *Body;       // statements of Main form 1
  const char  *Security;   // statements of Security form 1, or NULL
  // Lines of the handler table, each a question id and a function name; an empty string gives an
  // empty table.
  const char  *Handlers;
  // Only a part of the expected error text, so the file path in front of it need not be known.
  const char  *Message;
};

// Each row breaks one rule, and its label also names the test and the directory, so it must be
// unique and made of letters and digits. The range rows sit right at the edge: a 6-byte store ends
// at byte 5, so byte 6 is the first outside, and a 2-byte question at byte 5 also needs byte 6.
const BAD_SOURCE  mBadSources[] = {
  { "StoreNotDeclared", "- checkbox 1 \"A\" `QzQuib`[0] default 0\n", NULL, "",
    ":8: store QzQuib is not declared in form set Main" },
  { "ConditionStoreNotDeclared", "- text \"A\" {hidden if QzQuib[0]=0}\nexposed: `QzQuib` 0.\n", NULL, "",
    "store QzQuib is not declared in form set Main" },
  { "ByteOutsideStore", "- checkbox 1 \"A\" `QZ_BootOptions`[6] default 0\n", NULL, "",
    "QZ_BootOptions[6] lies outside the store (6 bytes)" },
  { "WideQuestionOutside", "- numeric 1 \"A\" `QzCpuFlags`[5] (2 bytes, 0..9 step 1) default 0;\n", NULL, "",
    "QzCpuFlags[5] lies outside the store" },
  { "NotFirstByte", "- numeric 1 \"A\" `QzNetworkTransferOptDataTransferTimeout`[0] (2 bytes, 1..9 step 1) default 1;\n"
                    "- text \"B\" {hidden if QzNetworkTransferOptDataTransferTimeout[1]=0}\n", NULL, "",
    ":9: QzNetworkTransferOptDataTransferTimeout[1] is not the first byte of question 1" },
  { "QidRepeated", "- checkbox 1 \"A\" `QZ_FwUpdate`[0] default 0\n- action 1 \"B\"\n", NULL, "",
    ":9: question id 1 is repeated (first at line 8)" },
  { "CallbackAcrossFormSets", "- action 4097 \"A\" [callback]\n", "- action 4097 \"B\" [callback]\n", "",
    "callback question id 4097 is also used in" },
  { "HandlerNotCallback", "- action 4097 \"A\"\n", NULL, "4097 OnSystemDiagnostics\n",
    "handler OnSystemDiagnostics (line 1): question 4097 is not a [callback] question" },
  { "TestedNotListed", "- text \"A\" {hidden if SetupMemFlags[2]=0}\n", NULL, "",
    "SetupMemFlags[2] is tested but not in the exposed list" },
  { "ListedNotTested", "- text \"A\"\nexposed: `SetupMemFlags` 2.\n", NULL, "",
    "SetupMemFlags[2] is listed as exposed but no condition tests it" },
  { "LabelWithoutEnd", "- label 15\n- subtitle \"A\"\n", NULL, "",
    ":8: start label 15 is not followed by label 65535 in its scope" },
  { "LabelEndInOtherScope", "- label 15 {gray if SetupMemFlags[2]=0}\n- label 65535\nexposed: `SetupMemFlags` 2.\n", NULL, "",
    ":8: start label 15 is not followed by label 65535 in its scope" },
  { "TwoDefaults", "- checkbox 1 \"A\" `QZ_FwUpdate`[0] default 1\n- oneof 2 \"B\" `QZ_FwUpdate`[0] 0 \"x\"; 1 \"y\" (default);\n",
    NULL, "", ":9: a second explicit default on QZ_FwUpdate[0] (first at line 8)" },
  { "AndMixedWithOr", "- text \"A\" {hidden if SetupMemFlags[2]=0 and SetupMemFlags[1]=0 or SetupMemFlags[0]=1}\n", NULL, "",
    ":8: \"and\" mixed with \"or\" without parentheses" },
  { "UnbalancedParenthesis", "- text \"A\" {hidden if (SetupMemFlags[2]=0 or SetupMemFlags[1]=0}\n", NULL, "",
    ":8: missing ')' in condition" },
  { "QuestionWithoutStore", "- checkbox 1 \"A\" default 0\n", NULL, "", ":8: a question without its `store`[byte]" },
};

class FormGenCheckTest : public ::testing::TestWithParam<BAD_SOURCE> {};

TEST_P (FormGenCheckTest, FailsTheRun) {
  const BAD_SOURCE  &C   = GetParam ();
  // The NULL test comes first because a std::string must not be built from a null pointer.
  RUN               Run  = RunFormGen (C.Label, std::string (kHeader) + C.Body,
                                       (C.Security == NULL) ? std::string () : std::string (kSecurityHeader) + C.Security,
                                       C.Handlers);
  EXPECT_NE (Run.Status, 0);
  // The status alone could come from some other error, so the message shows that the intended
  // check fired; on a mismatch the real error text is printed.
  EXPECT_NE (Run.Errors.find (C.Message), std::string::npos) << Run.Errors;
  EXPECT_FALSE (Run.Output);
}

// Names each case after its label, so a failure reads as FailsTheRun/QidRepeated and not as a
// number.
INSTANTIATE_TEST_SUITE_P (Bad, FormGenCheckTest, ::testing::ValuesIn (mBadSources),
  [] (const ::testing::TestParamInfo<BAD_SOURCE> &Info) { return std::string (Info.param.Label); });

// The same small sources, made right, pass: the checks do not fire on sound statements.
TEST (FormGenCheckTest, SoundSmallSourcePasses) {
  // Holds the correct form of several bad rows: the condition tests byte 0 of the 2-byte question,
  // parentheses separate "and" from "or", both labels have the same condition, the exposed list
  // names just the tested bytes 0, 1 and 2, and the handler belongs to a callback question.
  RUN  Run = RunFormGen ("Sound",
                         std::string (kHeader) +
                         "- numeric 1 \"A\" `QzNetworkTransferOptDataTransferTimeout`[0] (2 bytes, 1..9 step 1) default 1;\n"
                         "- text \"B\" {hidden if QzNetworkTransferOptDataTransferTimeout[0]=0}\n"
                         "- action 4097 \"C\" [callback] {hidden if (SetupMemFlags[2]=0 and SetupMemFlags[1]=0) or SetupMemFlags[0]=1}\n"
                         "- label 15 {gray if SetupMemFlags[2]=0}\n- label 65535 {gray if SetupMemFlags[2]=0}\n"
                         "exposed: `SetupMemFlags` 0, 1, 2.\n",
                         "", "4097 OnSystemDiagnostics\n");
  EXPECT_EQ (Run.Status, 0) << Run.Errors;
  EXPECT_TRUE (Run.Output);
}

}  // namespace

namespace {

std::string ReadText (const fs::path &Path)
{
  // A file that cannot be opened reads as an empty string, with no exception.
  std::ifstream  In (Path);
  return std::string (std::istreambuf_iterator<char> (In), {});
}

std::string Replace (std::string Text, const std::string &From, const std::string &To)
{
  // Only the first occurrence is replaced, so From must be long enough to hit the intended place.
  size_t  At = Text.find (From);
  // Reports a row whose From no longer occurs in the real source, which would otherwise run
  // unedited. EXPECT is used since ASSERT cannot return from a function with a result.
  EXPECT_NE (At, std::string::npos) << From;
  return (At == std::string::npos) ? Text : Text.replace (At, From.size (), To);
}

// The real sources with one edit (From -> To) in the strings source or in Main, run to the forms
// packages and the strings.
RUN RunFullFormGen (const std::string &Label, const std::string &File, const std::string &From, const std::string &To)
{
  fs::path     Dir   = fs::temp_directory_path () / ("formgen-full-" + std::to_string (::getpid ()) + Label);
  fs::path     Forms = QZ_FORMS_DIR;
  fs::create_directories (Dir);
  // Only these two files are copied, as only they can be edited; the others are read straight from
  // the forms directory.
  for (const char *Name : { "Strings.source", "Main.forms" }) {
    std::string  Text = ReadText (Forms / Name);
    // An empty From means no edit. It has to be tested, because an empty string is found at
    // position 0 of any text.
    std::ofstream (Dir / Name) << ((File == Name) && !From.empty () ? Replace (Text, From, To) : Text);
  }
  std::string  Command = std::string (QZ_FORMGEN_PATH) + " --catalogue " + (Forms / "Stores.catalogue").string () +
                         " --handlers " + (Forms / "Handlers.table").string () + " --main " + (Dir / "Main.forms").string () +
                         " --security " + (Forms / "Security.forms").string () + " --advanced " +
                         (Forms / "Advanced.forms").string () + " --uefi-drivers " + (Forms / "UefiDrivers.forms").string () +
                         " --strings " + (Dir / "Strings.source").string () + " --ifr-cpp " + (Dir / "ifr.cpp").string () +
                         " --strings-out " + (Dir / "out.strings").string () + " --ids-header " + (Dir / "ids.h").string () + " --catalogue-cpp " +
                         (Dir / "out.cpp").string () + " --catalogue-header X.h > /dev/null 2> " + (Dir / "err.txt").string ();
  RUN  Run;
  Run.Status = std::system (Command.c_str ());
  Run.Errors = ReadText (Dir / "err.txt");
  // Any one of the four files counts, so for a bad edit false means that none was left behind; for
  // a good run true shows only that at least one was written.
  Run.Output = fs::exists (Dir / "out.cpp") || fs::exists (Dir / "ifr.cpp") || fs::exists (Dir / "out.strings") ||
               fs::exists (Dir / "ids.h");
  fs::remove_all (Dir);
  return Run;
}

struct BAD_EDIT {
  const char  *Label;
  // Must be one of the two copied names; with another name nothing is edited and the run succeeds,
  // which fails the test.
  const char  *File;
  // Must match the real source character for character, so a change to that source line needs the
  // same change here.
  const char  *From;
  const char  *To;
  const char  *Message;
};

// The edits change as little as possible so that one check fires. Moving string 1348 to 1363 goes
// one past the range end of 1362, moving it to 1347 hits an id already in use, and an empty
// replacement deletes the row of setting 121, leaving 121 rows where 122 are expected.
const BAD_EDIT  mBadEdits[] = {
  { "PinnedWithoutText", "Strings.source", "string 1315 STR_POLICY_SYMBOL \"At least one symbol is required.\"",
    "string 1315 STR_POLICY_SYMBOL", "pinned string 1315 has no text" },
  { "PinnedOutsideRange", "Strings.source", "string 1348 STR_CONFIRM", "string 1363 STR_CONFIRM",
    "string id 1363 is outside 2..1362" },
  { "PinnedTwice", "Strings.source", "string 1348 STR_CONFIRM", "string 1347 STR_CONFIRM", "string id 1347 is pinned twice" },
  { "SettingOutsideItsFormSet", "Strings.source", "setting 3 Main \"\"", "setting 3 Security \"\"",
    "Main.forms:29: setting 3 is outside its row's form set" },
  { "SettingPromptOfAnotherFormSet", "Strings.source", "prompt 8229", "prompt 12291",
    "setting 106: question 12291 is not in the row's form set" },
  { "SettingRowMissing", "Strings.source", "setting 121 Main \"\"\n", "", "121 setting rows, expected 122" },
  { "SettingOutOfOrder", "Strings.source", "setting 4 Main", "setting 5 Main", "setting 5 out of order (expected 4)" },
  { "GivenQidInGeneratedRange", "Main.forms", "- action 4103 \"Save Changes and Exit\" [callback]",
    "- action 4103 \"Save Changes and Exit\" [callback]\n- action 57344 \"Generated\"", "question id 57344 lies in the generated range" },
};

class FormGenFullCheckTest : public ::testing::TestWithParam<BAD_EDIT> {};

// Same three checks as for the small sources, but any of the four outputs left behind fails it.
TEST_P (FormGenFullCheckTest, FailsTheRun) {
  const BAD_EDIT  &C  = GetParam ();
  RUN             Run = RunFullFormGen (C.Label, C.File, C.From, C.To);
  EXPECT_NE (Run.Status, 0);
  EXPECT_NE (Run.Errors.find (C.Message), std::string::npos) << Run.Errors;
  EXPECT_FALSE (Run.Output);
}

INSTANTIATE_TEST_SUITE_P (Bad, FormGenFullCheckTest, ::testing::ValuesIn (mBadEdits),
  [] (const ::testing::TestParamInfo<BAD_EDIT> &Info) { return std::string (Info.param.Label); });

TEST (FormGenFullCheckTest, RealSourcesPass) {
  // The empty file name matches neither copy, so both go through unchanged. This also shows that
  // the failures above come from the edits and not from the sources themselves.
  RUN  Run = RunFullFormGen ("Real", "", "", "");
  EXPECT_EQ (Run.Status, 0) << Run.Errors;
  EXPECT_TRUE (Run.Output);
}

}  // namespace
