/** @file  formgen: turns SetupFormsDxe's form sources into what the driver links: the var-store
           catalogue and the list of stores each form set declares. FormGenCatalogue.cpp reads the
           catalogue, FormGenEmit.cpp writes the C++; FormGenMain.cpp is the command line.
           Host tool code. **/
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace formgen {

// The four form sets, in the catalogue's column letters M, S, A (UEFI Drivers declares none).
enum FormSet : int { kMain = 0, kSecurity = 1, kAdvanced = 2, kUefiDrivers = 3, kFormSetCount = 4 };
extern const char *const kFormSetNames[kFormSetCount];

enum class VendorGuid { Qz, FactoryData, NetworkConfigBackup };

struct Store {
  uint16_t     Id        = 0;
  std::string  Name;
  VendorGuid   Guid      = VendorGuid::Qz;
  uint16_t     Size      = 0;
  unsigned     Column    = 0;   // bit per form set, as the catalogue column lists them
  unsigned     Mended    = 0;   // bit per form set added by a "+X" mark
  unsigned     Line      = 0;

  unsigned Declared () const { return Column | Mended; }
};

struct Catalogue {
  std::string         Path;
  std::vector<Store>  Stores;   // catalogue order

  const Store *Find (const std::string &Name) const;
};

// Parses Text (the contents of Path). Every problem is appended to Errors as "path:line: message";
// returns true when there is none.
bool ParseCatalogue (const std::string &Path, const std::string &Text, Catalogue &Out,
                     std::vector<std::string> &Errors);

// The generated catalogue source (it includes HeaderName, the driver's hand-written declarations).
std::string EmitCatalogueCpp (const Catalogue &Cat, const std::string &HeaderName);

}  // namespace formgen

namespace formgen {

// A condition: EQ_ID_VAL atoms (X[b] in Lo..Hi is an OR of equalities) under AND, OR and NOT.
struct Expr {
  enum Kind { Atom, And, Or, Not } Op = Atom;
  std::string        Store;
  unsigned           Byte = 0, Lo = 0, Hi = 0;
  std::vector<Expr>  Args;
};

struct Condition {
  enum Kind { Hidden, Gray, AlwaysGray } What = Hidden;
  Expr  Test;
};

struct Option { unsigned Value = 0; std::string Text; bool Default = false; };

struct Statement {
  std::string             Kind;          // ref action checkbox oneof numeric text subtitle label date time
  int                     Qid      = -1; // given question id
  std::string             Prompt;
  std::string             Store;         // edited store, empty for none
  unsigned                Byte     = 0;
  unsigned                Width    = 1;
  bool                    Callback = false, ResetRequired = false;
  int                     TargetForm = -1, Label = -1;
  int                     ValueSetting = -1, LabelSetting = -1;
  bool                    HasDefault = false;   // explicit: checkbox DEFAULT flag, numeric DEFAULT, flagged option
  bool                    HasDateTime = false;  // date (month, day, year) or time (hour, minute, second) default
  unsigned                DateTime[3] = {};
  unsigned                Default = 0, Min = 0, Max = 0, Step = 0;
  std::vector<Option>     Options;
  std::vector<Condition>  Conditions;    // outer to inner, as written
  int                     Form = 0;
  unsigned                Line = 0;
};

struct Form { int Id = 0; std::string Title; unsigned Line = 0; };

struct FormSetSource {
  std::string                                    Path;
  int                                            Index = -1;   // FormSet
  std::string                                    Guid, Title, ClassGuid;
  unsigned                                       Class = 0, SubClass = 0;
  std::vector<Form>                              Forms;
  std::vector<Statement>                         Statements;   // IFR order, families expanded
  std::vector<std::pair<std::string, unsigned>>  Exposed;      // the listed flag bytes
  unsigned                                       ExposedLine = 0;
};

// Parses one form-set source; families are expanded by their rules. Errors as "path:line: message".
bool ParseFormSet (const std::string &Path, const std::string &Text, FormSetSource &Out,
                   std::vector<std::string> &Errors);

struct Handler { unsigned Qid = 0; std::string Name; unsigned Line = 0; };
bool ParseHandlers (const std::string &Path, const std::string &Text, std::vector<Handler> &Out,
                    std::vector<std::string> &Errors);

// The flag bytes hidden numerics must expose: bytes a condition tests that no question of the
// form set edits, in store-name order.
std::vector<std::pair<std::string, unsigned>> DerivedExposedBytes (const FormSetSource &Set);

// Two statements under the same conditions, outer to inner.
bool SameConditions (const Statement &A, const Statement &B);

// The build checks across the catalogue, the four form sets and the handler table.
bool CheckFormSets (const Catalogue &Cat, const std::vector<FormSetSource> &Sets,
                    const std::vector<Handler> &Handlers, std::vector<std::string> &Errors);

}  // namespace formgen

namespace formgen {

// The string ids of the shared string package. Pinned ids keep their numbers; every other text
// gets the lowest free id from 2 up (1 is the language's own name), one id per distinct text, but
// a text that is rewritten at run time (a setting's value) always gets an id of its own.
class StringPool {
 public:
  static constexpr unsigned kLastId = 1362;

  // False (and Error set) when the id is outside 2..kLastId or pinned already.
  bool     Pin (unsigned Id, const std::string &Text, const std::string &Name, std::string &Error);
  // A translation of an id already given (languages as strpkg names them).
  void     Translate (unsigned Id, const std::string &Language, const std::string &Text);
  unsigned Shared (const std::string &Text);
  unsigned Own (const std::string &Text);
  bool     Overflowed () const { return mOverflow; }

  struct Entry {
    std::string                                       Text;   // en-US
    std::string                                       Name;
    bool                                              Pinned = false;
    std::vector<std::pair<std::string, std::string>>  Translations;
  };
  const std::map<unsigned, Entry> &Entries () const { return mEntries; }

 private:
  unsigned Next ();

  std::map<unsigned, Entry>        mEntries;
  std::map<std::string, unsigned>  mShared;
  unsigned                         mNext = 2;
  bool                             mOverflow = false;
};

// Refs without a given id and hidden numerics take question ids from this range; no given id may
// lie in it (nor the ids other drivers' opcodes use in Advanced, 0x3106 and 0x3107).
inline constexpr unsigned kGeneratedQidFirst = 0xE000;
inline constexpr unsigned kGeneratedQidLast  = 0xEFFF;

// What the IFR writer made of one form set.
struct IfrFormSet {
  int                                     Index = -1;
  std::vector<uint8_t>                    Package;   // EFI_HII_PACKAGE_FORMS: header and opcodes
  std::map<std::pair<std::string, unsigned>, unsigned>  ByteQuestion;  // Store[b] -> the qid EQ_ID_VAL names
  std::vector<std::pair<int, unsigned>>  Qids;      // per statement (IFR order): its question id, 0 for none
};

// The string ids of the setting rows (row id -> string id) and the question prompts and option texts
// that are setting strings, filled from the strings source before the IFR is written.
struct SettingStrings {
  std::map<int, unsigned>                        Rows;
  std::map<int, unsigned>                        Prompts;   // qid -> string id
  std::map<std::pair<int, unsigned>, unsigned>   Options;   // (qid, value) -> string id
};

// Writes Set's forms package. Texts go through Pool; "value = setting N" uses Settings[N].
bool WriteIfr (const Catalogue &Cat, const FormSetSource &Set, StringPool &Pool, const SettingStrings &Settings,
               IfrFormSet &Out, std::vector<std::string> &Errors);

// Every scope opened in the package is closed by an END and no END closes what was not opened;
// every opcode lies inside the package.
bool CheckScopes (const std::vector<uint8_t> &Package, const std::string &Name, std::vector<std::string> &Errors);

// The generated forms packages: for each form set an array in HiiAddPackages form (a UINT32
// length, itself included, then the package); the form-set GUIDs; `mSettingStringTable`.
struct StringsSource;
std::string EmitIfrCpp (const std::vector<IfrFormSet> &Ifr, const std::vector<FormSetSource> &Sets,
                        const StringsSource &Strings, const SettingStrings &Settings, const std::string &HeaderName);

// The strpkg source of the shared string package: every id from 2 to kLastId, unused ones empty;
// string 1 of each language named as the language settings (86-99, 120) give it.
struct StringsSource;
std::string EmitStringSource (const StringPool &Pool, const StringsSource &Strings);

}  // namespace formgen

namespace formgen {

// The strings source: the 122 setting rows and the pinned strings.
struct SettingRow {
  int          Id = -1;
  int          FormSet = -1;            // -1: none
  std::string  Text;
  enum Use { Value, Prompt, OptionText } Used = Value;
  int          Qid = -1;
  unsigned     OptionValue = 0;
  unsigned     Line = 0;
  std::vector<std::pair<std::string, std::string>>  Translations;
};

struct PinnedString {
  unsigned     Id = 0;
  std::string  Name, Text;
  unsigned     Line = 0;
  std::vector<std::pair<std::string, std::string>>  Translations;
};

struct StringsSource {
  std::string                Path;
  std::vector<SettingRow>    Settings;   // row order
  std::vector<PinnedString>  Pinned;
};

inline constexpr int kSettingCount = 122;

bool ParseStrings (const std::string &Path, const std::string &Text, StringsSource &Out,
                   std::vector<std::string> &Errors);

// Pins the pinned strings, then gives every setting row its own id in row order.
bool AssignStrings (const StringsSource &Src, StringPool &Pool, SettingStrings &Settings,
                    std::vector<std::string> &Errors);

// Each "value = setting N", "label = setting N" and each row's prompt or option use lies in row N's
// form set. Rows that no statement uses are returned in Unused (reported, not an error).
bool CheckSettingUses (const StringsSource &Src, const std::vector<FormSetSource> &Sets,
                       std::vector<int> &Unused, std::vector<std::string> &Errors);

}  // namespace formgen

namespace formgen {

// The default image of every catalogue store (catalogue order): a checkbox's DEFAULT flag, the
// flagged option, a numeric's DEFAULT; a one-of with no flagged option takes its first option. On
// a byte several questions edit an explicit default wins, else the first question in IFR order
// (form sets in catalogue-column order); bytes no question edits are 0.
std::vector<std::vector<uint8_t>> DefaultImages (const Catalogue &Cat, const std::vector<FormSetSource> &Sets);

std::string EmitDefaultImagesCpp (const Catalogue &Cat, const std::vector<std::vector<uint8_t>> &Images);

}  // namespace formgen

namespace formgen {

// The id header: per form set its forms (SETUP_<SET>_FORM_<TITLE>), start labels
// (SETUP_<SET>_LABEL_<n>) and given question ids (SETUP_<SET>_Q_<PROMPT>, with _<qid> where a
// prompt repeats), the store ids (SETUP_VARSTORE_<NAME>) and the settings' string ids
// (SETUP_SETTING_STRING_<n>).
std::string EmitIdHeader (const Catalogue &Cat, const std::vector<FormSetSource> &Sets, const SettingStrings &Settings);

}  // namespace formgen
