/** @file  formgen: turns SetupFormsDxe's form sources into what the driver links: the var-store
           catalogue and the list of stores each form set declares. FormGenCatalogue.cpp reads the
           catalogue, FormGenEmit.cpp writes the C++; FormGenMain.cpp is the command line.
           Host tool code. **/
#pragma once
#include <cstdint>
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

// The build checks across the catalogue, the four form sets and the handler table.
bool CheckFormSets (const Catalogue &Cat, const std::vector<FormSetSource> &Sets,
                    const std::vector<Handler> &Handlers, std::vector<std::string> &Errors);

}  // namespace formgen
