// Parser of @@ marker lines in QEMU console logs.
#include "QemuLog.h"

#include <cctype>

namespace {

// Turns cleaned console text into a QEMU_LOG of events, test suites and problems. ParseQemuLog
// splits the text into lines and hands each to PARSER::Line, which finds a marker and passes the
// rest of the line to Event, Begin, Test or End. Begin opens a suite, Test adds to the open one,
// and End closes it and checks its counts, so line order matters. Malformed markers are noted in
// Problems and parsing goes on. The lookup methods of LOG_EVENT and QEMU_LOG then search the
// result.
bool
IsNameChar (char C)
{
  return std::isalnum ((unsigned char)C) || (C == '_') || (C == '-') || (C == '.') || (C == ':');
}

bool
IsIdentifier (const std::string &Text)
{
  if (Text.empty () || std::isdigit ((unsigned char)Text[0])) {
    return false;
  }
  for (char C : Text) {
    if (!std::isalnum ((unsigned char)C) && (C != '_')) {
      return false;
    }
  }
  return true;
}

// Keys: an identifier that may hold '-' after its first character ("code-type").
bool
IsKey (const std::string &Text)
{
  if (Text.empty () || !std::isalpha ((unsigned char)Text[0])) {
    return false;
  }
  for (char C : Text) {
    if (!std::isalnum ((unsigned char)C) && (C != '_') && (C != '-')) {
      return false;
    }
  }
  return true;
}

bool
IsName (const std::string &Text)
{
  if (Text.empty ()) {
    return false;
  }
  for (char C : Text) {
    if (!IsNameChar (C)) {
      return false;
    }
  }
  return true;
}

// Splits off the first space-separated word of Rest.
std::string
TakeWord (std::string &Rest)
{
  // Cuts at one space only, so two in a row make the next word empty. Without a space the whole
  // text is the word and Rest becomes empty.
  size_t       Space = Rest.find (' ');
  std::string  Word  = Rest.substr (0, Space);
  Rest = (Space == std::string::npos) ? "" : Rest.substr (Space + 1);
  return Word;
}

// Accepts digits only, so no sign or blank. At most nine digits keep the value below
// 1,000,000,000, which fits a 32-bit long. On failure Value may hold the digits read so far: 12x
// leaves 12.
bool
ParseCount (const std::string &Text, long &Value)
{
  if (Text.empty () || (Text.size () > 9)) {
    return false;
  }
  Value = 0;
  for (char C : Text) {
    if (!std::isdigit ((unsigned char)C)) {
      return false;
    }
    Value = Value * 10 + (C - '0');
  }
  return true;
}

struct PARSER {
  QEMU_LOG   Log;
  // Points into Log.Suites, whose elements may move when it grows; only Begin adds a suite, and it
  // sets Open again right after.
  KIT_SUITE  *Open = nullptr;

  void Problem (size_t Line, const std::string &What)
  {
    Log.Problems.push_back ("line " + std::to_string (Line) + ": " + What);
  }

  void Event (const std::string &Tag, std::string Rest, size_t Line)
  {
    std::string  Name = TakeWord (Rest);
    size_t       Dot  = Name.find ('.');
    LOG_EVENT    Event{};
    Event.Tag  = Tag;
    Event.Line = Line;
    // The name is cut at its first dot and neither half may hold another, so A.B passes and A.B.C
    // is reported.
    if ((Dot == std::string::npos) || !IsIdentifier (Name.substr (0, Dot)) || !IsIdentifier (Name.substr (Dot + 1))) {
      Problem (Line, "@@" + Tag + " needs <Source>.<Member>, got '" + Name + "'");
      return;
    }
    Event.Source = Name.substr (0, Dot);
    Event.Member = Name.substr (Dot + 1);
    if (!ParseLogArgs (Rest, Event.Args)) {
      Problem (Line, "@@" + Tag + " " + Name + ": malformed key=value list '" + Rest + "'");
      return;
    }
    Log.Events.push_back (std::move (Event));
  }

  void Begin (std::string Rest, size_t Line)
  {
    std::string  Name = TakeWord (Rest);
    if (!IsName (Name) || !Rest.empty ()) {
      Problem (Line, "@@BEGIN needs one suite name");
      return;
    }
    // The unfinished suite is reported but stays in the log, and the new one still opens.
    if (Open != nullptr) {
      Problem (Line, "@@BEGIN " + Name + " while suite " + Open->Name + " has no @@END");
    }
    KIT_SUITE  Suite;
    Suite.Name      = Name;
    Suite.BeginLine = Line;
    Log.Suites.push_back (std::move (Suite));
    Open = &Log.Suites.back ();
  }

  void Test (std::string Rest, size_t Line)
  {
    KIT_TEST  Test{};
    Test.Name = TakeWord (Rest);
    Test.Line = Line;
    std::string  Verdict = TakeWord (Rest);
    // Whatever follows the verdict: "heap FAIL got 3" gives the detail "got 3".
    Test.Detail = Rest;
    if (!IsName (Test.Name) || ((Verdict != "PASS") && (Verdict != "FAIL"))) {
      Problem (Line, "@@TEST needs <name> PASS|FAIL");
      return;
    }
    Test.Passed = (Verdict == "PASS");
    if (Open == nullptr) {
      Problem (Line, "@@TEST " + Test.Name + " outside a suite");
      return;
    }
    Open->Tests.push_back (std::move (Test));
  }

  void End (std::string Rest, size_t Line)
  {
    std::string                                       Name = TakeWord (Rest);
    std::vector<std::pair<std::string, std::string>>  Args;
    if ((Open == nullptr) || (Open->Name != Name)) {
      Problem (Line, "@@END " + Name + " without its @@BEGIN");
      return;
    }
    KIT_SUITE  &Suite = *Open;
    // Closed before the counts are read, so a malformed count is not reported again as a missing
    // @@END.
    Open        = nullptr;
    Suite.Ended = true;
    if (!ParseLogArgs (Rest, Args) || (Args.size () != 2) || (Args[0].first != "pass") || (Args[1].first != "fail") ||
        !ParseCount (Args[0].second, Suite.PassCount) || !ParseCount (Args[1].second, Suite.FailCount))
    {
      Problem (Line, "@@END " + Name + " needs pass=<n> fail=<n>");
      return;
    }
    long  Passed = 0;
    for (const KIT_TEST &Test : Suite.Tests) {
      Passed += Test.Passed ? 1 : 0;
    }
    // Counted from the tests kept in the suite: with one PASS and one FAIL line, pass=2 fail=0 is
    // reported as a mismatch.
    long  Failed = (long)Suite.Tests.size () - Passed;
    if ((Passed != Suite.PassCount) || (Failed != Suite.FailCount)) {
      Problem (Line, "@@END " + Name + " counts pass=" + std::to_string (Suite.PassCount) + " fail=" +
                     std::to_string (Suite.FailCount) + " but the log shows " + std::to_string (Passed) +
                     " PASS and " + std::to_string (Failed) + " FAIL lines");
    }
  }

  void Line (const std::string &Text, size_t Number)
  {
    static const char  *const  Tags[] = { "@@SHIM ", "@@PROBE ", "@@BEGIN ", "@@TEST ", "@@END " };
    // A marker may stand anywhere in the line. An @@ that begins no known tag is passed over, and
    // the first known tag takes the rest of the line.
    size_t                     At     = Text.find ("@@");
    while (At != std::string::npos) {
      for (const char *Tag : Tags) {
        std::string  T (Tag);
        if (Text.compare (At, T.size (), T) != 0) {
          continue;
        }
        std::string  Rest = Text.substr (At + T.size ());
        // A trailing tab would otherwise become part of the last word.
        while (!Rest.empty () && ((Rest.back () == ' ') || (Rest.back () == '\t'))) {
          Rest.pop_back ();
        }
        if (T == "@@SHIM ") {
          Event ("SHIM", Rest, Number);
        } else if (T == "@@PROBE ") {
          Event ("PROBE", Rest, Number);
        } else if (T == "@@BEGIN ") {
          Begin (Rest, Number);
        } else if (T == "@@TEST ") {
          Test (Rest, Number);
        } else {
          End (Rest, Number);
        }
        return;
      }
      At = Text.find ("@@", At + 2);
    }
  }
};

}  // namespace

bool
LOG_EVENT::Has (const std::string &Key) const
{
  for (const auto &Arg : Args) {
    if (Arg.first == Key) {
      return true;
    }
  }
  return false;
}

// Returns the first value when a key is repeated. A missing key and an empty value both give an
// empty string; Has tells them apart.
std::string
LOG_EVENT::Get (const std::string &Key) const
{
  for (const auto &Arg : Args) {
    if (Arg.first == Key) {
      return Arg.second;
    }
  }
  return "";
}

// The pointers lead into Events and hold only while the log lives and Events is not changed.
std::vector<const LOG_EVENT *>
QEMU_LOG::Find (const std::string &Tag, const std::string &Name) const
{
  std::vector<const LOG_EVENT *>  Found;
  for (const LOG_EVENT &Event : Events) {
    if ((Event.Tag == Tag) && (Event.Name () == Name)) {
      Found.push_back (&Event);
    }
  }
  return Found;
}

const KIT_SUITE *
QEMU_LOG::Suite (const std::string &Name) const
{
  for (const KIT_SUITE &Suite : Suites) {
    if (Suite.Name == Name) {
      return &Suite;
    }
  }
  return nullptr;
}

// Returns a 0-based index into Lines, one less than the line number kept in events and problems,
// or -1 when no line at or after From matches.
long
QEMU_LOG::FindLine (const std::string &Text, size_t From) const
{
  for (size_t Index = From; Index < Lines.size (); Index++) {
    if (Lines[Index].find (Text) != std::string::npos) {
      return (long)Index;
    }
  }
  return -1;
}

// Reads the pairs in order and keeps duplicates: a=1 b="x y" gives (a, 1) and (b, x y). On false,
// Args holds the pairs read before the malformed one.
bool
ParseLogArgs (const std::string &Text, std::vector<std::pair<std::string, std::string>> &Args)
{
  Args.clear ();
  size_t  At = 0;
  while (At < Text.size ()) {
    if (Text[At] == ' ') {
      At++;
      continue;
    }
    size_t  Equal = Text.find ('=', At);
    if (Equal == std::string::npos) {
      return false;
    }
    // Everything up to the = is the key, so a stray word before it brings in a space and IsKey
    // refuses it.
    std::string  Key = Text.substr (At, Equal - At);
    if (!IsKey (Key)) {
      return false;
    }
    At = Equal + 1;
    std::string  Value;
    if ((At < Text.size ()) && (Text[At] == '"')) {
      At++;
      bool  Closed = false;
      while (At < Text.size ()) {
        char  C = Text[At++];
        if (C == '"') {
          Closed = true;
          break;
        }
        if (C == '\\') {
          if ((At >= Text.size ()) || ((Text[At] != '"') && (Text[At] != '\\'))) {
            return false;
          }
          C = Text[At++];
        }
        Value += C;
      }
      if (!Closed || ((At < Text.size ()) && (Text[At] != ' '))) {
        return false;
      }
    } else {
      size_t  Space = Text.find (' ', At);
      Value = Text.substr (At, (Space == std::string::npos) ? std::string::npos : Space - At);
      if (Value.find ('"') != std::string::npos) {
        return false;
      }
      At = (Space == std::string::npos) ? Text.size () : Space;
    }
    Args.emplace_back (std::move (Key), std::move (Value));
  }
  return true;
}

QEMU_LOG
ParseQemuLog (const std::string &CleanText)
{
  PARSER  Parser;
  size_t  Start = 0;

  while (Start < CleanText.size ()) {
    size_t  End = CleanText.find ('\n', Start);
    if (End == std::string::npos) {
      End = CleanText.size ();
    }
    Parser.Log.Lines.push_back (CleanText.substr (Start, End - Start));
    Start = End + 1;
  }
  for (size_t Index = 0; Index < Parser.Log.Lines.size (); Index++) {
    Parser.Line (Parser.Log.Lines[Index], Index + 1);
  }
  if (Parser.Open != nullptr) {
    Parser.Problem (Parser.Open->BeginLine, "suite " + Parser.Open->Name + " has no @@END");
  }
  return std::move (Parser.Log);
}
