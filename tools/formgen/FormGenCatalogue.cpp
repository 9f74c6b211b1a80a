/** @file  Reads the var-store catalogue: one store a line,
             <id> <name> <V|F|N> <size> <form-set letters> [+<letters>]
           '#' starts a comment. Ids and names are unique; a store must be declared somewhere
           (but the catalogue may say UEFI Drivers declares none by omission). **/
#include "FormGen.h"

#include <cctype>
#include <set>
#include <sstream>

namespace formgen {

// Indexed by FormSet value, so the order must follow the enum: CheckRef prints a name by indexing
// with the form set's Index.
const char *const kFormSetNames[kFormSetCount] = { "Main", "Security", "Advanced", "UefiDrivers" };

// Linear search for the first store of that name, nullptr if there is none. The pointer leads into
// Stores, so it goes stale when the vector changes; DefaultImages subtracts the vector's start
// from it to get a row number.
const Store *
Catalogue::Find (const std::string &Name) const
{
  for (const Store &S : Stores) {
    if (S.Name == Name) {
      return &S;
    }
  }
  return nullptr;
}

namespace {

// Takes plain decimal digits, no sign. The six-character cap keeps the sum at 999999 or less, so
// it cannot overflow before the test against Max: "65536" passes the loop and fails at the end
// when Max is 0xFFFF.
bool ParseNumber (const std::string &Word, unsigned long Max, unsigned long &Out)
{
  if (Word.empty () || (Word.size () > 6)) {
    return false;
  }
  Out = 0;
  for (char C : Word) {
    if ((C < '0') || (C > '9')) {
      return false;
    }
    Out = Out * 10 + (unsigned long)(C - '0');
  }
  return Out <= Max;
}

// Letters M, S, A to form-set bits; false on another letter or a repeat.
bool ParseColumn (const std::string &Letters, unsigned &Out)
{
  Out = 0;
  for (char C : Letters) {
    // "MA" gives bits 0 and 2, which is 5; "MM" fails because its bit is already set.
    unsigned  Bit = (C == 'M') ? 1u << kMain : (C == 'S') ? 1u << kSecurity : (C == 'A') ? 1u << kAdvanced : 0;
    if ((Bit == 0) || ((Out & Bit) != 0)) {
      return false;
    }
    Out |= Bit;
  }
  return !Letters.empty ();
}

// The length limit also keeps the VARSTORE opcode, which carries the name and its NUL, within the
// 7-bit length field of an IFR opcode header.
bool IsStoreName (const std::string &Name)
{
  if (Name.empty () || (Name.size () > 64)) {
    return false;
  }
  for (char C : Name) {
    if (!std::isalnum ((unsigned char)C) && (C != '_')) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool
ParseCatalogue (
  const std::string         &Path,
  const std::string         &Text,
  Catalogue                 &Out,
  std::vector<std::string>  &Errors
  )
{
  std::istringstream     In (Text);
  std::string            Line;
  unsigned               LineNumber = 0;
  // Errors may already hold messages from earlier inputs, so success means that this call added
  // none.
  size_t                 Before     = Errors.size ();
  std::set<unsigned>     Ids;
  std::set<std::string>  Names;

  Out.Path = Path;
  Out.Stores.clear ();
  while (std::getline (In, Line)) {
    LineNumber++;
    std::string  Where = Path + ":" + std::to_string (LineNumber) + ": ";
    size_t       Hash  = Line.find ('#');
    if (Hash != std::string::npos) {
      Line.resize (Hash);
    }
    std::istringstream        Words (Line);
    std::vector<std::string>  W;
    // Extraction skips all white space, so the carriage return of a CRLF line does not end up in
    // the last word.
    for (std::string Word; Words >> Word;) {
      W.push_back (Word);
    }
    if (W.empty ()) {
      continue;
    }
    if ((W.size () < 5) || (W.size () > 6)) {
      Errors.push_back (Where + "expected <id> <name> <V|F|N> <size> <form sets> [+<form sets>]");
      continue;
    }
    Store          S;
    unsigned long  Number;
    S.Line = LineNumber;
    if (!ParseNumber (W[0], 0xFFFF, Number)) {
      Errors.push_back (Where + "var-store id '" + W[0] + "' is not a number from 0 to 65535");
      continue;
    }
    S.Id   = (uint16_t)Number;
    S.Name = W[1];
    if (!IsStoreName (S.Name)) {
      // From here on a bad field is reported without leaving the line, so one pass shows every
      // fault in it. The store is still added, which is why Out is usable only when the function
      // returns true.
      Errors.push_back (Where + "store name '" + S.Name + "' is not an identifier of at most 64 characters");
    }
    if ((W[2] != "V") && (W[2] != "F") && (W[2] != "N")) {
      Errors.push_back (Where + "GUID '" + W[2] + "' is not V, F or N");
    }
    S.Guid = (W[2] == "F") ? VendorGuid::FactoryData : (W[2] == "N") ? VendorGuid::NetworkConfigBackup : VendorGuid::Qz;
    if (!ParseNumber (W[3], 0xFFFF, Number) || (Number == 0)) {
      Errors.push_back (Where + "size '" + W[3] + "' is not a number from 1 to 65535");
    }
    S.Size = (uint16_t)Number;
    if (!ParseColumn (W[4], S.Column)) {
      Errors.push_back (Where + "form sets '" + W[4] + "' are not distinct letters of M, S, A");
    }
    // The tests run left to right: ParseColumn must fill Mended before the overlap with Column is
    // tested. A lone "+" fails as an empty column, and "+S" after column "MS" fails on the
    // overlap.
    if ((W.size () == 6) && ((W[5][0] != '+') || !ParseColumn (W[5].substr (1), S.Mended) || ((S.Mended & S.Column) != 0))) {
      Errors.push_back (Where + "'" + W[5] + "' must be '+' and form-set letters not in the column");
    }
    if (!Ids.insert (S.Id).second) {
      Errors.push_back (Where + "var-store id " + std::to_string (S.Id) + " is listed twice");
    }
    if (!Names.insert (S.Name).second) {
      Errors.push_back (Where + "store '" + S.Name + "' is listed twice");
    }
    Out.Stores.push_back (S);
  }
  if (Out.Stores.empty () && (Errors.size () == Before)) {
    Errors.push_back (Path + ": the catalogue lists no store");
  }
  if (Out.Stores.size () > 255) {
    Errors.push_back (Path + ": more than 255 stores");
  }
  return Errors.size () == Before;
}

}  // namespace formgen
