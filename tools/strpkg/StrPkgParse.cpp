/** @file  Reads a string source: line-based directives, UTF-8 texts with escapes, checked ids.
           Every problem is reported with its file and line; parsing goes on to find the rest. **/
#include "StrPkg.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

namespace strpkg {

// Turns the text of a string source into a Source, collecting error messages instead of stopping
// at the first. ParseSource cuts the text into lines, LineReader::Tokenize splits each into words
// and decoded texts, and Parser::Directive hands the tokens to the method for the first word. The
// parser carries state from line to line: the string that translation lines belong to, and what
// has been seen already. Finish must run after the last line, since it checks what no single line
// can show and then sorts the strings, which makes the indexes kept until then stale.
const std::array<const char *, kLanguageCount> kLanguageCodes = {
  "en-US", "da-DA", "de-DE", "es-ES", "fi-FI", "fr-FR", "it-IT", "ja-JA",
  "nl-BE", "no-NO", "pt-PT", "sv-SV", "zh-CN", "zh-TW", "ru-RU",
};

const std::array<const char16_t *, kLanguageCount> kLanguageNames = {
  u"English", u"Dansk", u"Deutsch", u"Español", u"Suomi", u"Français", u"Italiano", u"日本語",
  u"Nederlands", u"Norsk", u"Português", u"Svenska", u"简体中文", u"繁體中文", u"Русский",
};

namespace {

// Quoted tells which of the two fields is filled. Test it rather than an empty Text, because "" is
// a valid quoted token.
struct Token {
  bool            Quoted = false;
  std::string     Word;     // an unquoted token
  std::u16string  Text;     // a quoted token, decoded
};

// Keeps references to the path and the error list, so both must outlive the reader.
class LineReader {
 public:
  LineReader (const std::string &Path, std::vector<std::string> &Errors) : mPath (Path), mErrors (Errors) {}

  void Error (unsigned Line, const std::string &Message)
  {
    mErrors.push_back (mPath + ":" + std::to_string (Line) + ": " + Message);
  }

  // Splits one line into words and quoted texts; '#' outside quotes starts a comment.
  bool Tokenize (const std::string &Line, unsigned Number, std::vector<Token> &Tokens)
  {
    size_t  Pos = 0;

    Tokens.clear ();
    while (Pos < Line.size ()) {
      char  C = Line[Pos];
      if ((C == ' ') || (C == '\t')) {
        Pos++;
      } else if (C == '#') {
        break;
      } else if (C == '"') {
        Token  T;
        T.Quoted = true;
        // The error is already reported here. The rest of the line is dropped and Tokens keeps
        // what came before, so the caller must not use it after a false return.
        if (!ReadQuoted (Line, Number, Pos, T.Text)) {
          return false;
        }
        Tokens.push_back (std::move (T));
      } else {
        size_t  End = Pos;
        // A quote or '#' ends a word without any blank before it: en-US"a" gives the word en-US
        // and then the text a. Other bytes are taken as they are and left to the checks of the
        // directives.
        while ((End < Line.size ()) && (Line[End] != ' ') && (Line[End] != '\t') &&
               (Line[End] != '"') && (Line[End] != '#')) {
          End++;
        }
        Token  T;
        T.Word = Line.substr (Pos, End - Pos);
        Tokens.push_back (std::move (T));
        Pos = End;
      }
    }
    return true;
  }

 private:
  // Decodes one UTF-8 sequence at Pos. Returns false (and reports) on a malformed sequence.
  bool DecodeUtf8 (const std::string &Line, unsigned Number, size_t &Pos, uint32_t &CodePoint)
  {
    // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and
    // pass the test for ASCII below.
    const auto  Byte = [&](size_t I) { return (uint8_t)Line[I]; };
    uint8_t     Lead = Byte (Pos);
    int         Extra;
    uint32_t    Min;

    if (Lead < 0x80) {
      CodePoint = Lead;
      Pos++;
      return true;
    } else if ((Lead & 0xE0) == 0xC0) {
      // Min is the smallest code point that needs this many bytes. For C3 A9, Lead & 0x1F is 3,
      // and the loop below makes (3 << 6) | 0x29 = 0xE9.
      Extra = 1; Min = 0x80; CodePoint = Lead & 0x1F;
    } else if ((Lead & 0xF0) == 0xE0) {
      Extra = 2; Min = 0x800; CodePoint = Lead & 0x0F;
    } else if ((Lead & 0xF8) == 0xF0) {
      Extra = 3; Min = 0x10000; CodePoint = Lead & 0x07;
    } else {
      // Reached by a continuation byte (0x80..0xBF) in lead position and by 0xF8..0xFF.
      Error (Number, "invalid UTF-8 byte 0x" + Hex (Lead));
      return false;
    }
    // Pos + Extra is the index of the last byte of the sequence, so this test must come before the
    // loop reads that far.
    if (Pos + Extra >= Line.size ()) {
      Error (Number, "truncated UTF-8 sequence");
      return false;
    }
    for (int I = 1; I <= Extra; I++) {
      if ((Byte (Pos + I) & 0xC0) != 0x80) {
        Error (Number, "invalid UTF-8 sequence at byte 0x" + Hex (Byte (Pos + I)));
        return false;
      }
      CodePoint = (CodePoint << 6) | (Byte (Pos + I) & 0x3F);
    }
    // C0 AF decodes to 0x2F, which is below its Min of 0x80 and thus overlong. Leads 0xF5..0xF7
    // pass the masks above and are caught here by the upper limit.
    if ((CodePoint < Min) || (CodePoint > 0x10FFFF) || ((CodePoint >= 0xD800) && (CodePoint <= 0xDFFF))) {
      Error (Number, "invalid UTF-8 sequence (overlong, surrogate or beyond U+10FFFF)");
      return false;
    }
    Pos += Extra + 1;
    return true;
  }

  // Reads "..." starting at the quote at Pos; leaves Pos behind the closing quote.
  bool ReadQuoted (const std::string &Line, unsigned Number, size_t &Pos, std::u16string &Out)
  {
    Pos++;
    // Looking for '"' and '\' byte by byte is sound because every byte of a multi-byte UTF-8
    // sequence is 0x80 or higher. On failure Out may hold part of the text.
    while (true) {
      if (Pos >= Line.size ()) {
        Error (Number, "unterminated text: missing closing '\"'");
        return false;
      }
      char  C = Line[Pos];
      if (C == '"') {
        Pos++;
        return true;
      }
      if (C == '\\') {
        if (!ReadEscape (Line, Number, Pos, Out)) {
          return false;
        }
        continue;
      }
      uint32_t  CodePoint;
      if (!DecodeUtf8 (Line, Number, Pos, CodePoint)) {
        return false;
      }
      if ((CodePoint < 0x20) || (CodePoint == 0x7F)) {
        Error (Number, "control character U+" + Hex (CodePoint, 4) + " in text; write \\n for a line break");
        return false;
      }
      // The cast below would cut the value to 16 bits and turn U+1F600 into U+F600.
      if (CodePoint > 0xFFFF) {
        Error (Number, "U+" + Hex (CodePoint, 4) + " is outside the Basic Multilingual Plane; UCS-2 cannot hold it");
        return false;
      }
      Out.push_back ((char16_t)CodePoint);
    }
  }

  // Expects Pos at the backslash and moves it behind the escape on success. On failure neither Pos
  // nor Out changes.
  bool ReadEscape (const std::string &Line, unsigned Number, size_t &Pos, std::u16string &Out)
  {
    if (Pos + 1 >= Line.size ()) {
      Error (Number, "unterminated text: '\\' at the end of the line");
      return false;
    }
    char  E = Line[Pos + 1];
    switch (E) {
      case 'n':  Out.push_back (u'\n'); Pos += 2; return true;
      case '"':  Out.push_back (u'"');  Pos += 2; return true;
      case '\\': Out.push_back (u'\\'); Pos += 2; return true;
      case 'u':  break;
      default:
        Error (Number, std::string ("bad escape '\\") + E + "'; known are \\n \\\" \\\\ and \\uXXXX");
        return false;
    }
    uint32_t  Value = 0;
    for (int I = 0; I < 4; I++) {
      size_t  At = Pos + 2 + I;
      if ((At >= Line.size ()) || !std::isxdigit ((unsigned char)Line[At])) {
        Error (Number, "bad escape: \\u takes exactly four hex digits");
        return false;
      }
      Value = Value * 16 + (uint32_t)std::stoul (std::string (1, Line[At]), nullptr, 16);
    }
    if (Value == 0) {
      Error (Number, "bad escape: \\u0000 would end the string");
      return false;
    }
    // Both halves of a surrogate pair are refused, so an escape can't bring in a character that
    // ReadQuoted would reject as outside the BMP.
    if ((Value >= 0xD800) && (Value <= 0xDFFF)) {
      Error (Number, "bad escape: \\u" + Hex (Value, 4) + " is a surrogate, not a UCS-2 character");
      return false;
    }
    Out.push_back ((char16_t)Value);
    Pos += 6;
    return true;
  }

  // Width is a minimum: 9 becomes "09", while 0x1F600 with width 4 keeps its five digits.
  static std::string Hex (uint32_t Value, int Width = 2)
  {
    std::ostringstream  S;
    S << std::uppercase << std::hex;
    S.width (Width);
    S.fill ('0');
    S << Value;
    return S.str ();
  }

  const std::string         &mPath;
  std::vector<std::string>  &mErrors;
};

bool IsIdentifier (const std::string &Word)
{
  // The casts to unsigned char are needed because the <cctype> functions are undefined for
  // negative values, which bytes of non-ASCII text can have.
  if (Word.empty () || !(std::isalpha ((unsigned char)Word[0]) || (Word[0] == '_'))) {
    return false;
  }
  return std::all_of (Word.begin (), Word.end (), [](char C) {
    return std::isalnum ((unsigned char)C) || (C == '_');
  });
}

// The result indexes the per-language arrays of Source and StringDef. The comparison is
// case-sensitive, so en-us gives -1.
int LanguageIndex (const std::string &Word)
{
  for (int I = 0; I < kLanguageCount; I++) {
    if (Word == kLanguageCodes[I]) {
      return I;
    }
  }
  return -1;
}

// Affects just the wording of an error: en-GB is reported as an unknown language, en-gb as an
// unknown directive.
bool LooksLikeLanguage (const std::string &Word)
{
  return (Word.size () == 5) && std::islower ((unsigned char)Word[0]) && std::islower ((unsigned char)Word[1]) &&
         (Word[2] == '-') && std::isupper ((unsigned char)Word[3]) && std::isupper ((unsigned char)Word[4]);
}

// "C4E83158-DE62-4A33-A381-75A4C0EED568" into EFI_GUID memory order.
bool ParseGuid (const std::string &Text, std::array<uint8_t, 16> &Bytes)
{
  // Group lengths in hex digits. Two digits make a byte, so a complete GUID leaves 4 + 2 + 2 + 2 +
  // 6 = 16 bytes in Raw, in the order they are written.
  static const int  kGroups[] = { 8, 4, 4, 4, 12 };
  size_t            Pos       = 0;
  std::vector<uint8_t> Raw;

  for (int G = 0; G < 5; G++) {
    // Each group but the first needs a '-' in front, and Pos++ steps over it as part of the test.
    // The bounds check must stay first.
    if ((G > 0) && ((Pos >= Text.size ()) || (Text[Pos++] != '-'))) {
      return false;
    }
    for (int I = 0; I < kGroups[G]; I += 2) {
      if ((Pos + 2 > Text.size ()) || !std::isxdigit ((unsigned char)Text[Pos]) ||
          !std::isxdigit ((unsigned char)Text[Pos + 1])) {
        return false;
      }
      Raw.push_back ((uint8_t)std::stoul (Text.substr (Pos, 2), nullptr, 16));
      Pos += 2;
    }
  }
  // Refuses anything after the last group. Bytes is written below this point, so a failed parse
  // leaves it untouched.
  if (Pos != Text.size ()) {
    return false;
  }
  // Data1, Data2 and Data3 are little-endian integers; Data4 is a byte array.
  const int  kOrder[16] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
  // C4E83158 is in Raw as C4 E8 31 58; the indexes 3, 2, 1, 0 store it as 58 31 E8 C4.
  for (int I = 0; I < 16; I++) {
    Bytes[I] = Raw[kOrder[I]];
  }
  return true;
}

// Accepts decimal or 0x-prefixed hex; -1 when Word is not a number or too large.
long ParseNumber (const std::string &Word)
{
  bool    IsHex = (Word.size () > 2) && (Word[0] == '0') && ((Word[1] == 'x') || (Word[1] == 'X'));
  size_t  Start = IsHex ? 2 : 0;

  // More than eight digits, leading zeros included, count as no number. A shorter value that is
  // too large, such as 65536, is returned and gets the range error in String.
  if ((Word.size () == Start) || (Word.size () - Start > 8)) {
    return -1;
  }
  // stol by itself would accept a sign and stop quietly at the x of "2x", so every character is
  // checked first.
  for (size_t I = Start; I < Word.size (); I++) {
    if (IsHex ? !std::isxdigit ((unsigned char)Word[I]) : !std::isdigit ((unsigned char)Word[I])) {
      return -1;
    }
  }
  // The explicit base 10 keeps a leading zero from meaning octal: "010" is 10.
  return std::stol (Word.substr (Start), nullptr, IsHex ? 16 : 10);
}

struct Parser {
  LineReader              Reader;
  Source                  &Src;
  int                     Current = -1;    // the string the translation lines belong to
  // ById and ByName hold indexes into Src.Strings rather than pointers, since push_back may move
  // the elements. They are valid until Finish sorts the vector.
  std::map<long, size_t>  ById;
  std::map<std::string, size_t> ByName;
  bool                    SawUntranslated = false;
  // Separate flags are needed because a language name may be an empty text, which would look the
  // same as no language-name line.
  std::array<bool, kLanguageCount> NamedLanguages{};

  Parser (const std::string &Path, Source &Out, std::vector<std::string> &Errors)
    : Reader (Path, Errors), Src (Out) {}

  void Directive (const std::vector<Token> &T, unsigned Line)
  {
    // T must not be empty. The Quoted test comes first because a quoted token has an empty Word.
    const std::string  &Key = T[0].Word;

    if (T[0].Quoted) {
      Reader.Error (Line, "text outside a language line");
    } else if ((Key == "guid") || (Key == "guid-name")) {
      Guid (T, Line);
    } else if (Key == "untranslated") {
      UntranslatedMode (T, Line);
    } else if (Key == "language-name") {
      LanguageName (T, Line);
    } else if (Key == "string") {
      String (T, Line);
    } else if (LanguageIndex (Key) >= 0) {
      Translation (T, Line, LanguageIndex (Key));
    } else if (LooksLikeLanguage (Key)) {
      Reader.Error (Line, "unknown language '" + Key + "'");
    } else {
      Reader.Error (Line, "unknown directive '" + Key + "'");
    }
  }

  // Count includes the directive's own word. After a true return the caller may read T[1] up to
  // T[Count - 1] as plain words; after a false one the error is already reported.
  bool Words (const std::vector<Token> &T, unsigned Line, size_t Count, const char *Usage)
  {
    bool  Ok = (T.size () == Count) && std::none_of (T.begin (), T.end (), [](const Token &X) { return X.Quoted; });
    if (!Ok) {
      Reader.Error (Line, std::string ("expected: ") + Usage);
    }
    return Ok;
  }

  void Guid (const std::vector<Token> &T, unsigned Line)
  {
    bool  ByName = (T[0].Word == "guid-name");

    if (!Words (T, Line, 2, ByName ? "guid-name <GUID constant>" : "guid XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX")) {
      return;
    }
    // GuidLine doubles as the mark that a GUID was seen: lines count from 1, so 0 means none. It
    // is set at the end of this method, so a malformed GUID doesn't make a later good one a
    // duplicate.
    if (Src.GuidLine != 0) {
      Reader.Error (Line, "second package-list GUID; the first is on line " + std::to_string (Src.GuidLine));
      return;
    }
    if (ByName) {
      if (!IsIdentifier (T[1].Word)) {
        Reader.Error (Line, "'" + T[1].Word + "' is not a C identifier");
        return;
      }
      Src.GuidName = T[1].Word;
    } else {
      if (!ParseGuid (T[1].Word, Src.GuidBytes)) {
        Reader.Error (Line, "'" + T[1].Word + "' is not a GUID of the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX");
        return;
      }
      Src.HasGuidValue = true;
      Src.GuidText     = T[1].Word;
    }
    Src.GuidLine = Line;
  }

  // language-name <lang> "<text>": string 1 of that language's package.
  void LanguageName (const std::vector<Token> &T, unsigned Line)
  {
    // A wrong number or kind of tokens and an unknown language code both give -1, and so the same
    // message.
    int  Language = ((T.size () == 3) && !T[1].Quoted && T[2].Quoted) ? LanguageIndex (T[1].Word) : -1;
    if (Language < 0) {
      Reader.Error (Line, "expected: language-name <language> \"text\"");
    } else if (NamedLanguages[(size_t)Language]) {
      Reader.Error (Line, "second language-name for " + T[1].Word);
    } else {
      NamedLanguages[(size_t)Language] = true;
      Src.LanguageNames[(size_t)Language] = T[2].Text;
    }
  }

  void UntranslatedMode (const std::vector<Token> &T, unsigned Line)
  {
    if (!Words (T, Line, 2, "untranslated en-US|skip")) {
      return;
    }
    if (SawUntranslated) {
      Reader.Error (Line, "second 'untranslated' line");
    } else if (T[1].Word == "en-US") {
      Src.Fallback = Untranslated::English;
    } else if (T[1].Word == "skip") {
      Src.Fallback = Untranslated::Skip;
    } else {
      Reader.Error (Line, "untranslated takes en-US or skip, not '" + T[1].Word + "'");
    }
    // Set after a bad mode too, so a second line is then reported as a repeat whatever it says.
    SawUntranslated = true;
  }

  void String (const std::vector<Token> &T, unsigned Line)
  {
    // Cleared before any check, so that after a rejected string line its texts are reported as
    // outside a string and not added to the string before it.
    Current = -1;
    if (!Words (T, Line, 3, "string <NAME> <id>")) {
      return;
    }
    const std::string  &Name = T[1].Word;
    long               Id    = ParseNumber (T[2].Word);

    if (!IsIdentifier (Name)) {
      Reader.Error (Line, "'" + Name + "' is not a C identifier");
    } else if (Id < 0) {
      Reader.Error (Line, "'" + T[2].Word + "' is not a string id");
    } else if (Id == 1) {
      Reader.Error (Line, "string id 1 is reserved for the language's own name");
    } else if ((Id == 0) || (Id > 0xFFFF)) {
      // With this limit the cast to uint16_t below loses nothing; 65536 would become 0.
      Reader.Error (Line, "string id " + T[2].Word + " is outside 2..65535");
    } else if (ById.count (Id) != 0) {
      const StringDef  &Other = Src.Strings[ById[Id]];
      Reader.Error (Line, "string id " + std::to_string (Id) + " is already used by " + Other.Name + " (line " +
                    std::to_string (Other.Line) + ")");
    } else if (ByName.count (Name) != 0) {
      Reader.Error (Line, "string " + Name + " is already defined on line " +
                    std::to_string (Src.Strings[ByName[Name]].Line));
    } else {
      StringDef  Def;
      Def.Name = Name;
      Def.Id   = (uint16_t)Id;
      Def.Line = Line;
      // The size before push_back is the index the new element gets, so these three lines must
      // come before it.
      ById[Id]     = Src.Strings.size ();
      ByName[Name] = Src.Strings.size ();
      Current      = (int)Src.Strings.size ();
      Src.Strings.push_back (std::move (Def));
    }
  }

  void Translation (const std::vector<Token> &T, unsigned Line, int Language)
  {
    if ((T.size () < 2) || std::any_of (T.begin () + 1, T.end (), [](const Token &X) { return !X.Quoted; })) {
      Reader.Error (Line, std::string ("expected: ") + kLanguageCodes[Language] + " \"text\" [\"more text\" ...]");
      return;
    }
    if (Current < 0) {
      Reader.Error (Line, std::string ("text for ") + kLanguageCodes[Language] + " outside a string");
      return;
    }
    StringDef  &Def = Src.Strings[Current];
    // Present is tested rather than the text, because an empty text counts as a translation.
    if (Def.Present[Language]) {
      Reader.Error (Line, Def.Name + " already has a text for " + kLanguageCodes[Language]);
      return;
    }
    Def.Present[Language] = true;
    for (size_t I = 1; I < T.size (); I++) {
      // The parts are joined with nothing between them: "ab" "cd" gives abcd.
      Def.Text[Language] += T[I].Text;
    }
  }

  void Finish ()
  {
    if (Src.GuidLine == 0) {
      Reader.Error (1, "no 'guid' or 'guid-name' line: the package list needs its GUID");
    }
    // Done before the sort, so these errors come out in source order. A line that Tokenize refused
    // counts as absent here: a bad escape in an en-US text brings this error as well.
    for (const StringDef &Def : Src.Strings) {
      if (!Def.Present[kEnglish]) {
        Reader.Error (Def.Line, Def.Name + " has no en-US text");
      }
    }
    // String has refused duplicate ids, so the order by id is unambiguous.
    std::sort (Src.Strings.begin (), Src.Strings.end (),
               [](const StringDef &A, const StringDef &B) { return A.Id < B.Id; });
  }
};

}  // namespace

bool
ParseSource (const std::string &Path, const std::string &Text, Source &Out, std::vector<std::string> &Errors)
{
  // Errors may already hold messages from earlier calls, so success is judged by whether the list
  // has grown.
  size_t              ErrorsBefore = Errors.size ();
  Parser              P (Path, Out, Errors);
  std::vector<Token>  Tokens;
  size_t              Pos    = 0;
  unsigned            Number = 0;

  // The parser already refers to Out. Assigning to it keeps that reference good and clears the
  // results of an earlier call.
  Out      = Source ();
  Out.Path = Path;
  // Skips a UTF-8 byte order mark, which would otherwise become part of the first word.
  if (Text.compare (0, 3, "\xEF\xBB\xBF") == 0) {
    Pos = 3;
  }
  while (Pos < Text.size ()) {
    size_t       End  = Text.find ('\n', Pos);
    std::string  Line = Text.substr (Pos, (End == std::string::npos) ? std::string::npos : End - Pos);
    // A last line without '\n' is still read, and a '\n' at the very end adds no empty line.
    Pos = (End == std::string::npos) ? Text.size () : End + 1;
    Number++;
    // Drops the '\r' of a CRLF line end, which Tokenize would take as part of a word.
    if (!Line.empty () && (Line.back () == '\r')) {
      Line.pop_back ();
    }
    // Blank and comment lines give no tokens, and Directive reads T[0] without a check.
    if (P.Reader.Tokenize (Line, Number, Tokens) && !Tokens.empty ()) {
      P.Directive (Tokens, Number);
    }
  }
  P.Finish ();
  return Errors.size () == ErrorsBefore;
}

}  // namespace strpkg
