/** @file  Reads the strings source (the setting rows and the pinned strings), gives them their ids
           and checks that every setting use lies in its row's form set. **/
#include "FormGen.h"

#include <regex>
#include <set>
#include <sstream>

namespace formgen {

namespace {

// Reads setting rows and pinned strings from text, enters them into a string pool, and checks the
// settings that form statements use against those rows. ParseStrings comes first: it fills a
// StringsSource in which a row's position equals its setting id, and CheckSettingUses looks rows
// up by that position. Each pass appends to the caller's Errors and returns whether it added none
// itself, so errors from an earlier pass do not make it fail. A form set name becomes its index,
// with -1 for "-" and -2 for an unknown name.
int FormSetByName (const std::string &Name)
{
  for (int F = 0; F < kFormSetCount; F++) {
    if (Name == kFormSetNames[F]) {
      return F;
    }
  }
  return (Name == "-") ? -1 : -2;
}

}  // namespace

bool
ParseStrings (
  const std::string         &Path,
  const std::string         &Text,
  StringsSource             &Out,
  std::vector<std::string>  &Errors
  )
{
  // The whole line has to match, so a stray trailing blank makes a row unreadable. With option 12
  // 1 after the text, the row gets question 12 and option value 1.
  static const std::regex  Setting (R"re(setting (\d+) (\S+) "([^"]*)"(?: prompt (\d+)| option (\d+) (\d+))?)re");
  static const std::regex  Pinned (R"re(string (\d+) ([A-Z][A-Z0-9_]*)(?: "([^"]*)")?)re");
  static const std::regex  Translation (R"re(  ([a-z]{2}-[A-Z]{2}) "([^"]*)")re");
  size_t                   Before = Errors.size ();
  std::istringstream       In (Text);
  std::string              L;
  unsigned                 Line = 0;
  std::set<unsigned>       PinnedIds;
  // Points at the translations of the newest row. A push_back may move a vector's elements, so
  // this is set again after each one.
  std::vector<std::pair<std::string, std::string>>  *Last = nullptr;

  Out = StringsSource{};
  Out.Path = Path;
  auto  Fail = [&](const std::string &Message) {
    Errors.push_back (Path + ":" + std::to_string (Line) + ": " + Message);
  };
  while (std::getline (In, L)) {
    Line++;
    std::smatch  M;
    if (L.empty () || (L[0] == '#')) {
      continue;
    }
    if (std::regex_match (L, M, Translation)) {
      if (Last == nullptr) {
        Fail ("a translation before any row");
      } else if (M[1] == "en-US") {
        Fail ("the en-US text stands on the row itself");
      } else {
        Last->push_back ({ M[1], M[2] });
      }
    } else if (std::regex_match (L, M, Setting)) {
      SettingRow  R;
      R.Id      = std::stoi (M[1]);
      R.FormSet = FormSetByName (M[2]);
      R.Text    = M[3];
      R.Line    = Line;
      if (M[4].matched) {
        R.Used = SettingRow::Prompt;
        R.Qid  = std::stoi (M[4]);
      } else if (M[5].matched) {
        R.Used        = SettingRow::OptionText;
        R.Qid         = std::stoi (M[5]);
        R.OptionValue = (unsigned)std::stoul (M[6]);
      }
      // A row for "-" passes with form set -1. Ids must count up from 0, and a misplaced row is
      // still stored, so of the ids 0, 1, 5, 3 only the 5 is reported.
      if (R.FormSet == -2) {
        Fail ("unknown form set '" + M[2].str () + "'");
      } else if (R.Id != (int)Out.Settings.size ()) {
        Fail ("setting " + M[1].str () + " out of order (expected " + std::to_string (Out.Settings.size ()) + ")");
      }
      Out.Settings.push_back (R);
      Last = &Out.Settings.back ().Translations;
    } else if (std::regex_match (L, M, Pinned)) {
      PinnedString  P{ (unsigned)std::stoul (M[1]), M[2], M[3], Line, {} };
      // The pattern leaves the text optional so that its absence gets this message; an empty pair
      // of quotes counts as text.
      if (!M[3].matched) {
        Fail ("pinned string " + M[1].str () + " has no text");
      } else if (!PinnedIds.insert (P.Id).second) {
        Fail ("string id " + M[1].str () + " is pinned twice");
      }
      Out.Pinned.push_back (P);
      Last = &Out.Pinned.back ().Translations;
    } else {
      Fail ("cannot read this line");
    }
  }
  // Checked only after an error-free read, since an unreadable row would make the total wrong as
  // well.
  if ((Errors.size () == Before) && (Out.Settings.size () != kSettingCount)) {
    Errors.push_back (Path + ": " + std::to_string (Out.Settings.size ()) + " setting rows, expected " +
                      std::to_string (kSettingCount));
  }
  return Errors.size () == Before;
}

// Pins go in before the settings because the source fixes their ids, while Own picks the id for a
// setting's text. That id is filed under the setting and, for prompts and option texts, under the
// question too.
bool
AssignStrings (
  const StringsSource       &Src,
  StringPool                &Pool,
  SettingStrings            &Settings,
  std::vector<std::string>  &Errors
  )
{
  size_t  Before = Errors.size ();
  for (const PinnedString &P : Src.Pinned) {
    std::string  Error;
    if (!Pool.Pin (P.Id, P.Text, P.Name, Error)) {
      Errors.push_back (Src.Path + ":" + std::to_string (P.Line) + ": " + Error);
      // A refused pin does not hold this id, so its translations must not be added under it.
      continue;
    }
    for (const auto &[Language, Text] : P.Translations) {
      Pool.Translate (P.Id, Language, Text);
    }
  }
  for (const SettingRow &R : Src.Settings) {
    unsigned  Id = Pool.Own (R.Text);
    Settings.Rows[R.Id] = Id;
    for (const auto &[Language, Text] : R.Translations) {
      Pool.Translate (Id, Language, Text);
    }
    if (R.Used == SettingRow::Prompt) {
      Settings.Prompts[R.Qid] = Id;
    } else if (R.Used == SettingRow::OptionText) {
      Settings.Options[{ R.Qid, R.OptionValue }] = Id;
    }
  }
  if (Pool.Overflowed ()) {
    Errors.push_back (Src.Path + ": more strings than ids 2.." + std::to_string (StringPool::kLastId));
  }
  return Errors.size () == Before;
}

bool
CheckSettingUses (
  const StringsSource               &Src,
  const std::vector<FormSetSource>  &Sets,
  std::vector<int>                  &Unused,
  std::vector<std::string>          &Errors
  )
{
  size_t         Before = Errors.size ();
  std::set<int>  Used;
  auto  RowOf = [&](int Id) -> const SettingRow * {
    return ((Id >= 0) && (Id < (int)Src.Settings.size ())) ? &Src.Settings[(size_t)Id] : nullptr;
  };
  for (const FormSetSource &Set : Sets) {
    for (const Statement &S : Set.Statements) {
      for (int Id : { S.ValueSetting, S.LabelSetting }) {
        if (Id < 0) {
          continue;
        }
        const SettingRow  *R = RowOf (Id);
        if ((R == nullptr) || (R->FormSet != Set.Index)) {
          Errors.push_back (Set.Path + ":" + std::to_string (S.Line) + ": setting " + std::to_string (Id) +
                            " is outside its row's form set");
        } else if (R->Used != SettingRow::Value) {
          Errors.push_back (Set.Path + ":" + std::to_string (S.Line) + ": setting " + std::to_string (Id) +
                            " is a prompt or option text, not a value");
        }
        // Marked even after an error, so that a misused row is not listed as unused as well.
        Used.insert (Id);
      }
    }
  }
  for (const SettingRow &R : Src.Settings) {
    if (R.Used == SettingRow::Value) {
      continue;
    }
    bool  Found = false;
    for (const FormSetSource &Set : Sets) {
      for (const Statement &S : Set.Statements) {
        bool  HasValue = false;
        for (const formgen::Option &O : S.Options) {
          HasValue = HasValue || (O.Value == R.OptionValue);
        }
        // A prompt row needs its question in the row's own form set. An option row also needs that
        // question to offer the value: option 12 1 wants question 12 with an option of value 1.
        Found = Found || ((Set.Index == R.FormSet) && (S.Qid == R.Qid) &&
                          ((R.Used == SettingRow::Prompt) || HasValue));
      }
    }
    if (!Found) {
      Errors.push_back (Src.Path + ":" + std::to_string (R.Line) + ": setting " + std::to_string (R.Id) + ": question " +
                        std::to_string (R.Qid) + (R.Used == SettingRow::OptionText ? " (or its option)" : "") +
                        " is not in the row's form set");
    }
    Used.insert (R.Id);
  }
  // What is left are value rows that no statement names. They are handed back without counting as
  // errors.
  for (const SettingRow &R : Src.Settings) {
    if (Used.count (R.Id) == 0) {
      Unused.push_back (R.Id);
    }
  }
  return Errors.size () == Before;
}

}  // namespace formgen
