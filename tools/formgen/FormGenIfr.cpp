/** @file  The IFR writer: one forms package per form set, laid out with the opcode records of
           UefiIfr.h. FORM_SET (GUID, title, class GUID), the class and subclass extensions, the
           standard and manufacturing default stores, a VARSTORE per store the form set declares
           (catalogue order), then the forms. The first form opens with the hidden numerics that
           expose the flag bytes conditions test; every statement sits inside its own conditions,
           outer to inner, except that a start label and its end label under the same conditions
           share them, so what other drivers insert between the two is covered too. **/
#include "FormGen.h"

#include <UefiHii.h>
#include <Guid/HiiTianoExtension.h>
#include <ManufacturingData.h>
#include <QzVariables.h>
#include <SetupVariables.h>

#include <cstring>
#include <set>

namespace formgen {

//
// String pool.
//
void
StringPool::Translate (
  unsigned           Id,
  const std::string  &Language,
  const std::string  &Text
  )
{
  // A translation for an id with no entry is dropped silently, so the id must be pinned or handed
  // out first.
  auto  It = mEntries.find (Id);
  if (It != mEntries.end ()) {
    It->second.Translations.push_back ({ Language, Text });
  }
}

// Pins must come before the first Shared or Own call: those take the lowest free id, and an id
// already taken makes the pin fail. A pinned text is not entered in mShared, so Shared with the
// same text still gets another id.
bool
StringPool::Pin (
  unsigned           Id,
  const std::string  &Text,
  const std::string  &Name,
  std::string        &Error
  )
{
  if ((Id < 2) || (Id > kLastId)) {
    Error = "string id " + std::to_string (Id) + " is outside 2.." + std::to_string (kLastId);
    return false;
  }
  if (!mEntries.emplace (Id, Entry{ Text, Name, true, {} }).second) {
    Error = "string id " + std::to_string (Id) + " is pinned twice";
    return false;
  }
  return true;
}

unsigned
StringPool::Next ()
{
  // The id found is not reserved; Own does that by adding the entry. With 2 and 3 pinned this
  // stops at 4, and once 4 has its entry the next call moves on to 5. Searching upward from mNext
  // is enough because entries are not removed.
  while ((mNext <= kLastId) && (mEntries.count (mNext) != 0)) {
    mNext++;
  }
  if (mNext > kLastId) {
    // The flag stays set for the life of the pool. Callers get 0 and go on, and WriteIfr turns the
    // flag into an error once the form set is written.
    mOverflow = true;
    return 0;
  }
  return mNext;
}

unsigned
StringPool::Shared (
  const std::string  &Text
  )
{
  auto  It = mShared.find (Text);
  if (It != mShared.end ()) {
    return It->second;
  }
  unsigned  Id = Own (Text);
  // Id 0 stands for a full pool and is not remembered as the id of this text.
  if (Id != 0) {
    mShared.emplace (Text, Id);
  }
  return Id;
}

// Does not record the text in mShared, so a later Shared call with the same words cannot return an
// id whose text is rewritten at run time.
unsigned
StringPool::Own (
  const std::string  &Text
  )
{
  unsigned  Id = Next ();
  if (Id != 0) {
    mEntries.emplace (Id, Entry{ Text, std::string (), false, {} });
  }
  return Id;
}

namespace {

// RTC storage of date and time questions (UEFI QF_DATE_STORAGE_TIME / QF_TIME_STORAGE_TIME).
constexpr uint8_t  kDateTimeStorageRtc = 0x10;
// Goes with var-store id 0 in questions that edit no store.
constexpr uint16_t kNoVarOffset        = 0xFFFF;
constexpr uint16_t kEndLabel           = 0xFFFF;

// Flag bytes wider than one byte: the memory-device counts in QzCpuFlags bytes 2 and 4.
const struct { const char *Store; unsigned Byte; } kWideFlags[] = { { "QzCpuFlags", 2 }, { "QzCpuFlags", 4 } };

bool ParseGuid (const std::string &Text, EFI_GUID &Guid)
{
  unsigned  D[11];
  char      Tail;
  // The extra %c catches trailing text: a clean GUID converts exactly 11 fields, and anything
  // after it makes the count 12. Guid is left unchanged on failure.
  if (std::sscanf (Text.c_str (), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &D[0], &D[1], &D[2], &D[3], &D[4], &D[5],
                   &D[6], &D[7], &D[8], &D[9], &D[10], &Tail) != 11) {
    return false;
  }
  Guid.Data1 = D[0];
  Guid.Data2 = (UINT16)D[1];
  Guid.Data3 = (UINT16)D[2];
  for (int I = 0; I < 8; I++) {
    Guid.Data4[I] = (UINT8)D[3 + I];
  }
  return true;
}

const EFI_GUID &StoreGuid (VendorGuid Guid)
{
  switch (Guid) {
    case VendorGuid::FactoryData:         return gFactoryDataVariableGuid;
    case VendorGuid::NetworkConfigBackup: return gNetworkConfigBackupGuid;
    default:                              return gQzVendorVariableGuid;
  }
}

// Collects the opcodes of one form set as a flat byte stream. Nesting exists only as scope bits
// and END opcodes, so the caller must match each opcode written with Scope set by one End.
class Writer {
 public:
  std::vector<uint8_t>  Bytes;

  // Appends the first Length bytes of Record as opcode Code.
  template <typename T>
  void Op (uint8_t Code, T &Record, size_t Length, bool Scope = false)
  {
    // T must be a packed IFR record that starts with its Header. Length may be shorter than the
    // record, which is how numerics, options and defaults leave out the unused part of their value
    // unions; it has to fit the header's 7-bit field.
    Record.Header.OpCode = Code;
    Record.Header.Length = (UINT8)Length;
    Record.Header.Scope  = Scope ? 1 : 0;
    const uint8_t  *P = reinterpret_cast<const uint8_t *> (&Record);
    Bytes.insert (Bytes.end (), P, P + Length);
  }

  // A bool as third argument selects this overload, which writes the whole record; a size_t
  // selects the one that takes a length.
  template <typename T>
  void Op (uint8_t Code, T &Record, bool Scope = false) { Op (Code, Record, sizeof (T), Scope); }

  // EFI_IFR_END consists of the opcode header alone, so it serves for every opcode without
  // operands: END, TRUE, the logic operators and the condition openers.
  void Simple (uint8_t Code, bool Scope = false)
  {
    EFI_IFR_END  R{};
    Op (Code, R, Scope);
  }

  void End () { Simple (EFI_IFR_END_OP); }

  void Label (uint16_t Number)
  {
    EFI_IFR_GUID_LABEL  R{};
    R.Guid         = gEfiIfrTianoGuid;
    R.ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
    R.Number       = Number;
    Op (EFI_IFR_GUID_OP, R);
  }
};

// Writes one form set from start to end through Run. WriteIfr fills it as an aggregate, so the
// order of the members down to W must match that initialiser list.
struct FormSetWriter {
  const Catalogue           &Cat;
  const FormSetSource       &Set;
  StringPool                &Pool;
  const SettingStrings      &Settings;
  IfrFormSet                &Out;
  std::vector<std::string>  &Errors;
  Writer                    W;
  // Each form set gets its own writer, so generated ids start again at 0xE000 every time; they are
  // unique within a form set, not across all of them.
  unsigned                  NextQid = kGeneratedQidFirst;
  // String id shared by all help fields. Run sets it before it calls Header, which already uses
  // it.
  uint16_t                  Help    = 0;

  void Fail (unsigned Line, const std::string &Message)
  {
    Errors.push_back (Set.Path + ":" + std::to_string (Line) + ": " + Message);
  }

  uint16_t GeneratedQid (unsigned Line)
  {
    if (NextQid > kGeneratedQidLast) {
      Fail (Line, "the generated question-id range is used up");
      // Id 0 means no question. The opcode is still written, but the recorded error makes WriteIfr
      // return false.
      return 0;
    }
    return (uint16_t)NextQid++;
  }

  uint16_t StoreId (const std::string &Name)
  {
    const Store  *S = Cat.Find (Name);
    return (S == nullptr) ? 0 : S->Id;
  }

  uint16_t Setting (int Id, unsigned Line)
  {
    auto  It = Settings.Rows.find (Id);
    if (It == Settings.Rows.end ()) {
      Fail (Line, "setting " + std::to_string (Id) + " has no string");
      return 0;
    }
    return (uint16_t)It->second;
  }

  // Fills the part that all question opcodes have in common. The record's own Flags field is
  // separate from Q.Flags and is left to the caller.
  void Question (EFI_IFR_QUESTION_HEADER &Q, const Statement &S, uint16_t Qid, uint16_t Prompt)
  {
    Q.Header.Prompt = Prompt;
    Q.Header.Help   = Help;
    Q.QuestionId    = Qid;
    if (S.Store.empty ()) {
      Q.VarStoreId             = 0;
      Q.VarStoreInfo.VarOffset = kNoVarOffset;
    } else {
      Q.VarStoreId             = StoreId (S.Store);
      Q.VarStoreInfo.VarOffset = (UINT16)S.Byte;
    }
    Q.Flags = (uint8_t)((S.Callback ? EFI_IFR_FLAG_CALLBACK : 0) | (S.ResetRequired ? EFI_IFR_FLAG_RESET_REQUIRED : 0));
  }

  static uint8_t SizeFlag (unsigned Width)
  {
    // The flags for 1, 2, 4 and 8 bytes are 0, 1, 2 and 3, in step with the EFI_IFR_TYPE_NUM_SIZE
    // values. That is why Body can add the flag to EFI_IFR_TYPE_NUM_SIZE_8 to get the type: width
    // 2 gives EFI_IFR_TYPE_NUM_SIZE_16.
    return (Width == 1) ? EFI_IFR_NUMERIC_SIZE_1 : (Width == 2) ? EFI_IFR_NUMERIC_SIZE_2 :
           (Width == 4) ? EFI_IFR_NUMERIC_SIZE_4 : EFI_IFR_NUMERIC_SIZE_8;
  }

  // Min, max and step of the question's width, little-endian: the part of MINMAXSTEP_DATA it carries.
  static void PutRange (MINMAXSTEP_DATA &D, unsigned Width, uint64_t Min, uint64_t Max, uint64_t Step)
  {
    uint8_t  *P = reinterpret_cast<uint8_t *> (&D);
    uint64_t  V[3] = { Min, Max, Step };
    for (int I = 0; I < 3; I++) {
      for (unsigned B = 0; B < Width; B++) {
        // The three values lie back to back at the question's width. For width 2 and Max 0x1234,
        // bytes 2 and 3 become 34 12 and Step starts at byte 4.
        P[I * Width + B] = (uint8_t)(V[I] >> (8 * B));
      }
    }
  }

  // Writes the condition in postfix order, operands before their operator, as the IFR expression
  // stack needs it. Each call leaves exactly one result on that stack unless it fails.
  void Expression (const Expr &E, unsigned Line)
  {
    switch (E.Op) {
      case Expr::Atom: {
        auto  It = Out.ByteQuestion.find ({ E.Store, E.Byte });
        if (It == Out.ByteQuestion.end ()) {
          Fail (Line, E.Store + "[" + std::to_string (E.Byte) + "] is tested but neither edited nor exposed");
          return;
        }
        // EQ_ID_VAL compares with a single value, so a range becomes a chain: Lo 2 and Hi 4 give
        // EQ 2, EQ 3, OR, EQ 4, OR.
        for (unsigned V = E.Lo; V <= E.Hi; V++) {
          EFI_IFR_EQ_ID_VAL  R{};
          R.QuestionId = (EFI_QUESTION_ID)It->second;
          R.Value      = (UINT16)V;
          W.Op (EFI_IFR_EQ_ID_VAL_OP, R);
          if (V != E.Lo) {
            W.Simple (EFI_IFR_OR_OP);
          }
        }
        return;
      }
      case Expr::Not:
        Expression (E.Args[0], Line);
        W.Simple (EFI_IFR_NOT_OP);
        return;
      default:
        for (size_t I = 0; I < E.Args.size (); I++) {
          Expression (E.Args[I], Line);
          // No operator follows the first operand, since there is nothing yet to combine it with:
          // three arguments under AND give a, b, AND, c, AND.
          if (I != 0) {
            W.Simple ((E.Op == Expr::And) ? EFI_IFR_AND_OP : EFI_IFR_OR_OP);
          }
        }
        return;
    }
  }

  void OpenConditions (const Statement &S)
  {
    for (const Condition &C : S.Conditions) {
      // Opens a scope that stays open around the statement. The expression must come straight
      // after it, because the first expression inside the scope is taken as the condition. Gray
      // and AlwaysGray use the same opcode, the latter with a constant TRUE.
      W.Simple ((C.What == Condition::Hidden) ? EFI_IFR_SUPPRESS_IF_OP : EFI_IFR_GRAY_OUT_IF_OP, true);
      if (C.What == Condition::AlwaysGray) {
        W.Simple (EFI_IFR_TRUE_OP);
      } else {
        Expression (C.Test, S.Line);
      }
    }
  }

  void CloseConditions (const Statement &S)
  {
    // One END per condition, matching the scopes OpenConditions left open. Both must be given
    // statements with the same conditions.
    for (size_t I = 0; I < S.Conditions.size (); I++) {
      W.End ();
    }
  }

  // Run calls this right after opening the first form, before any statement's conditions, because
  // Expression needs the ids that are entered in ByteQuestion here.
  void HiddenNumerics ()
  {
    uint16_t  Prompt = (uint16_t)Pool.Shared ("#0");
    for (const auto &[Name, Byte] : Set.Exposed) {
      unsigned  Width = 1;
      for (const auto &F : kWideFlags) {
        Width = ((Name == F.Store) && (Byte == F.Byte)) ? 2 : Width;
      }
      uint16_t  Qid = GeneratedQid (Set.ExposedLine);
      Out.ByteQuestion[{ Name, Byte }] = Qid;
      // The numeric sits in a scope whose condition is always true, so it is not shown. It opens
      // no scope of its own, so the single END below closes this one.
      W.Simple (EFI_IFR_DISABLE_IF_OP, true);
      W.Simple (EFI_IFR_TRUE_OP);
      EFI_IFR_NUMERIC  R{};
      R.Question.Header.Prompt     = Prompt;
      R.Question.Header.Help       = Prompt;
      R.Question.QuestionId        = Qid;
      R.Question.VarStoreId        = StoreId (Name);
      R.Question.VarStoreInfo.VarOffset = (UINT16)Byte;
      R.Flags = (uint8_t)(SizeFlag (Width) | EFI_IFR_DISPLAY_UINT_DEC);
      PutRange (R.data, Width, 0, (Width == 1) ? 0xFF : 0xFFFF, 1);
      // The record ends after three values of the chosen width; the rest of the union is not
      // written.
      W.Op (EFI_IFR_NUMERIC_OP, R, OFFSET_OF (EFI_IFR_NUMERIC, data) + 3 * Width);
      W.End ();
    }
  }

  void DefaultValue (uint8_t Type, uint64_t Value, unsigned Width)
  {
    EFI_IFR_DEFAULT  R{};
    R.DefaultId = EFI_HII_DEFAULT_CLASS_STANDARD;
    R.Type      = Type;
    // Copies the first Width bytes as they lie in memory, so on a little-endian host these are the
    // low-order bytes that the opcode needs. Width may be at most 8, the size of Value.
    std::memcpy (&R.Value, &Value, Width);
    W.Op (EFI_IFR_DEFAULT_OP, R, OFFSET_OF (EFI_IFR_DEFAULT, Value) + Width);
  }

  void Body (const Statement &S, uint16_t Qid)
  {
    // The prompt comes from the first source that has one: the statement's label setting, then a
    // setting row tied to its question id, then the shared pool. The first two use the setting's
    // own string id, so a rewrite of that string at run time shows up in this prompt.
    auto      Own    = Settings.Prompts.find (S.Qid);
    uint16_t  Prompt = (S.LabelSetting >= 0) ? Setting (S.LabelSetting, S.Line) :
                       ((S.Qid >= 0) && (Own != Settings.Prompts.end ())) ? (uint16_t)Own->second :
                       (uint16_t)Pool.Shared (S.Prompt);
    if (S.Kind == "subtitle") {
      EFI_IFR_SUBTITLE  R{};
      R.Statement = { Prompt, Help };
      W.Op (EFI_IFR_SUBTITLE_OP, R);
    } else if (S.Kind == "text") {
      EFI_IFR_TEXT  R{};
      R.Statement = { Prompt, Help };
      // The second text column shows the setting's value through its own string id; 0 means no
      // second text.
      R.TextTwo   = (S.ValueSetting >= 0) ? Setting (S.ValueSetting, S.Line) : 0;
      W.Op (EFI_IFR_TEXT_OP, R);
    } else if (S.Kind == "label") {
      W.Label ((uint16_t)S.Label);
    } else if (S.Kind == "ref") {
      EFI_IFR_REF  R{};
      Question (R.Question, S, Qid, Prompt);
      R.FormId = (EFI_FORM_ID)S.TargetForm;
      W.Op (EFI_IFR_REF_OP, R);
    } else if (S.Kind == "action") {
      EFI_IFR_ACTION_1  R{};
      Question (R.Question, S, Qid, Prompt);
      W.Op (EFI_IFR_ACTION_OP, R);
    } else if (S.Kind == "checkbox") {
      EFI_IFR_CHECKBOX  R{};
      Question (R.Question, S, Qid, Prompt);
      R.Flags = S.HasDefault ? EFI_IFR_CHECKBOX_DEFAULT : 0;
      W.Op (EFI_IFR_CHECKBOX_OP, R);
    } else if (S.Kind == "numeric") {
      EFI_IFR_NUMERIC  R{};
      Question (R.Question, S, Qid, Prompt);
      R.Flags = (uint8_t)(SizeFlag (S.Width) | EFI_IFR_DISPLAY_UINT_DEC);
      PutRange (R.data, S.Width, S.Min, S.Max, S.Step);
      // The numeric opens a scope to hold its DEFAULT opcode, which is written even when the
      // source states no default; S.Default is used as it stands.
      W.Op (EFI_IFR_NUMERIC_OP, R, OFFSET_OF (EFI_IFR_NUMERIC, data) + 3 * S.Width, true);
      DefaultValue ((uint8_t)(EFI_IFR_TYPE_NUM_SIZE_8 + SizeFlag (S.Width)), S.Default, S.Width);
      W.End ();
    } else if (S.Kind == "oneof") {
      EFI_IFR_ONE_OF  R{};
      unsigned        Max = 0;
      for (const Option &O : S.Options) {
        // A one-of has no stated range, so its upper limit is the largest option value: options 0,
        // 1 and 5 give a range of 0 to 5.
        Max = std::max (Max, O.Value);
      }
      Question (R.Question, S, Qid, Prompt);
      R.Flags = (uint8_t)(SizeFlag (S.Width) | EFI_IFR_DISPLAY_UINT_DEC);
      PutRange (R.data, S.Width, 0, Max, 0);
      W.Op (EFI_IFR_ONE_OF_OP, R, OFFSET_OF (EFI_IFR_ONE_OF, data) + 3 * S.Width, true);
      for (const Option &O : S.Options) {
        EFI_IFR_ONE_OF_OPTION  P{};
        // An option tied to a setting row uses that row's string id; other option texts are shared
        // through the pool. The key needs the question id because option values repeat from one
        // question to the next.
        auto  Row = Settings.Options.find ({ S.Qid, O.Value });
        P.Option  = (Row != Settings.Options.end ()) ? (EFI_STRING_ID)Row->second : (EFI_STRING_ID)Pool.Shared (O.Text);
        P.Flags  = O.Default ? EFI_IFR_OPTION_DEFAULT : 0;
        P.Type   = (uint8_t)(EFI_IFR_TYPE_NUM_SIZE_8 + SizeFlag (S.Width));
        uint64_t  V = O.Value;
        // The value is cut to the question's width, and the length below is cut to match.
        std::memcpy (&P.Value, &V, S.Width);
        W.Op (EFI_IFR_ONE_OF_OPTION_OP, P, OFFSET_OF (EFI_IFR_ONE_OF_OPTION, Value) + S.Width);
      }
      W.End ();
    } else if ((S.Kind == "date") || (S.Kind == "time")) {
      EFI_IFR_DATE  R{};
      Question (R.Question, S, Qid, Prompt);
      R.Flags = kDateTimeStorageRtc;
      // The scope is opened only if a default follows, and the END below depends on the same flag.
      // Changing one without the other would unbalance the package.
      W.Op ((S.Kind == "date") ? EFI_IFR_DATE_OP : EFI_IFR_TIME_OP, R, S.HasDateTime);
      if (S.HasDateTime) {
        EFI_IFR_TYPE_VALUE  V{};
        if (S.Kind == "date") {
          // The source order is month, day, year, while the HII date starts with the year: { 3,
          // 15, 2020 } becomes year 2020, month 3, day 15.
          V.date = { (UINT16)S.DateTime[2], (UINT8)S.DateTime[0], (UINT8)S.DateTime[1] };
          // DefaultValue takes an integer, so the structure's bytes are carried over in a zeroed
          // 64-bit value and copied out again unchanged.
          uint64_t  Raw = 0;
          std::memcpy (&Raw, &V.date, sizeof (V.date));
          DefaultValue (EFI_IFR_TYPE_DATE, Raw, sizeof (V.date));
        } else {
          V.time = { (UINT8)S.DateTime[0], (UINT8)S.DateTime[1], (UINT8)S.DateTime[2] };
          uint64_t  Raw = 0;
          std::memcpy (&Raw, &V.time, sizeof (V.time));
          DefaultValue (EFI_IFR_TYPE_TIME, Raw, sizeof (V.time));
        }
        W.End ();
      }
    }
  }

  void Header ()
  {
    EFI_GUID  Guid{}, Class{};
    if (!ParseGuid (Set.Guid, Guid) || !ParseGuid (Set.ClassGuid, Class)) {
      Fail (1, "bad form-set or class GUID");
    }
#pragma pack(push, 1)
    // The class GUID must follow the opcode without a gap, since the opcode's length covers both.
    struct { EFI_IFR_FORM_SET Op; EFI_GUID ClassGuid; }  FormSet{};
#pragma pack(pop)
    static_assert (sizeof (FormSet) == sizeof (EFI_IFR_FORM_SET) + sizeof (EFI_GUID), "packed form-set opcode");
    FormSet.Op.Guid         = Guid;
    FormSet.Op.FormSetTitle = (EFI_STRING_ID)Pool.Shared (Set.Title);
    FormSet.Op.Help         = Help;
    FormSet.Op.Flags        = 1;   // one class GUID follows
    FormSet.ClassGuid       = Class;
    // Filled in by hand because the header lies inside the Op member, where Writer::Op cannot
    // reach it. The scope opened here is closed by the last END in Run.
    FormSet.Op.Header.OpCode = EFI_IFR_FORM_SET_OP;
    FormSet.Op.Header.Length = sizeof (FormSet);
    FormSet.Op.Header.Scope  = 1;
    const uint8_t  *P = reinterpret_cast<const uint8_t *> (&FormSet);
    W.Bytes.insert (W.Bytes.end (), P, P + sizeof (FormSet));

    EFI_IFR_GUID_CLASS  C{};
    C.Guid = gEfiIfrTianoGuid;
    C.ExtendOpCode = EFI_IFR_EXTEND_OP_CLASS;
    C.Class = (UINT16)Set.Class;
    W.Op (EFI_IFR_GUID_OP, C);
    EFI_IFR_GUID_SUBCLASS  SC{};
    SC.Guid = gEfiIfrTianoGuid;
    SC.ExtendOpCode = EFI_IFR_EXTEND_OP_SUBCLASS;
    SC.SubClass = (UINT16)Set.SubClass;
    W.Op (EFI_IFR_GUID_OP, SC);

    const struct { UINT16 Id; const char *Name; }  Stores[] = {
      { EFI_HII_DEFAULT_CLASS_STANDARD, "Standard" }, { EFI_HII_DEFAULT_CLASS_MANUFACTURING, "Manufacturing" },
    };
    for (const auto &D : Stores) {
      EFI_IFR_DEFAULTSTORE  R{};
      R.DefaultName = (EFI_STRING_ID)Pool.Shared (D.Name);
      R.DefaultId   = D.Id;
      W.Op (EFI_IFR_DEFAULTSTORE_OP, R);
    }
    for (const Store &S : Cat.Stores) {
      // The same bit that CheckRef tests, so a store reference that passed the checks finds its
      // VARSTORE in this package.
      if (((S.Declared () >> Set.Index) & 1) == 0) {
        continue;
      }
      EFI_IFR_VARSTORE  R{};
      R.Guid       = StoreGuid (S.Guid);
      R.VarStoreId = S.Id;
      R.Size       = S.Size;
      // The name takes the place of the record's Name field and has a variable length. The fixed
      // part is 22 bytes, so "QzCpuFlags" gives 22 + 10 + 1 = 33, and the longest allowed name, 64
      // characters, gives 87, below the limit of 127.
      size_t  Fixed = OFFSET_OF (EFI_IFR_VARSTORE, Name);
      R.Header.OpCode = EFI_IFR_VARSTORE_OP;
      R.Header.Length = (UINT8)(Fixed + S.Name.size () + 1);
      const uint8_t  *P = reinterpret_cast<const uint8_t *> (&R);
      W.Bytes.insert (W.Bytes.end (), P, P + Fixed);
      W.Bytes.insert (W.Bytes.end (), S.Name.begin (), S.Name.end ());
      W.Bytes.push_back (0);
    }
  }

  void Run ()
  {
    Help = (uint16_t)Pool.Shared ("");
    Header ();
    // The bytes conditions name: the first question editing each, else its hidden numeric.
    for (const Statement &S : Set.Statements) {
      if (!S.Store.empty ()) {
        // emplace keeps the first entry, so later questions on the same byte do not replace it.
        Out.ByteQuestion.emplace (std::make_pair (S.Store, S.Byte), (unsigned)S.Qid);
      }
    }
    int  Form = -1;
    for (size_t I = 0; I < Set.Statements.size (); I++) {
      const Statement  &S = Set.Statements[I];
      // A change of form id closes the open form and starts the next, so the statements of one
      // form must stand together; a form id that came back later would be opened a second time.
      if (S.Form != Form) {
        if (Form >= 0) {
          W.End ();
        }
        Form = S.Form;
        EFI_IFR_FORM  R{};
        R.FormId = (EFI_FORM_ID)Form;
        // The qualified name is needed because the local variable Form hides the type.
        for (const formgen::Form &F : Set.Forms) {
          if (F.Id == Form) {
            R.FormTitle = (EFI_STRING_ID)Pool.Shared (F.Title);
          }
        }
        W.Op (EFI_IFR_FORM_OP, R, true);
        if (I == 0) {
          HiddenNumerics ();
        }
      }
      // Subtitles, texts and labels are no questions and get id 0. The others keep their given id
      // or take the next generated one.
      bool  Questioned = (S.Kind == "ref") || (S.Kind == "action") || !S.Store.empty () || (S.Kind == "date") ||
                         (S.Kind == "time");
      uint16_t  Qid = !Questioned ? 0 : (S.Qid >= 0) ? (uint16_t)S.Qid : GeneratedQid (S.Line);
      Out.Qids.push_back ({ (int)I, Qid });
      OpenConditions (S);
      Body (S, Qid);
      // A start label and its end under the same conditions share one scope.
      const Statement  *Next = (I + 1 < Set.Statements.size ()) ? &Set.Statements[I + 1] : nullptr;
      if ((S.Kind == "label") && (S.Label != kEndLabel) && (Next != nullptr) && (Next->Kind == "label") &&
          (Next->Label == kEndLabel) && (Next->Form == S.Form) && SameConditions (S, *Next)) {
        // Written before CloseConditions, so the end label falls under the conditions of the start
        // label.
        Body (*Next, 0);
        // The increment makes the loop skip the end label, which has just been written, while its
        // index still gets an entry in Qids.
        Out.Qids.push_back ({ (int)++I, 0 });
      }
      CloseConditions (S);
    }
    // The loop closes a form only when another one begins, so the last form is closed here.
    if (Form >= 0) {
      W.End ();
    }
    W.End ();   // the form set
  }
};

}  // namespace

// The package is filled in even when errors were found, so the caller must go by the return value.
// Pool is shared and changed: the string ids depend on the order in which form sets are written.
bool
WriteIfr (
  const Catalogue           &Cat,
  const FormSetSource       &Set,
  StringPool                &Pool,
  const SettingStrings      &Settings,
  IfrFormSet                &Out,
  std::vector<std::string>  &Errors
  )
{
  size_t  Before = Errors.size ();
  Out = IfrFormSet{};
  Out.Index = Set.Index;
  // A given id inside the generated range could meet one that GeneratedQid hands out in the same
  // form set.
  for (const Statement &S : Set.Statements) {
    if ((S.Qid >= (int)kGeneratedQidFirst) && (S.Qid <= (int)kGeneratedQidLast)) {
      Errors.push_back (Set.Path + ":" + std::to_string (S.Line) + ": question id " + std::to_string (S.Qid) +
                        " lies in the generated range");
    }
  }
  FormSetWriter  F{ Cat, Set, Pool, Settings, Out, Errors, {} };
  F.Run ();
  if (Pool.Overflowed ()) {
    Errors.push_back (Set.Path + ": more strings than ids 2.." + std::to_string (StringPool::kLastId));
  }
  // The forms package: its header, then the opcodes.
  uint32_t  Length = (uint32_t)(F.W.Bytes.size () + sizeof (EFI_HII_PACKAGE_HEADER));
  // The length, header included, takes the low 24 bits and the package type the top byte. With 252
  // bytes of opcodes the length is 256, and with type 2 the header is 0x02000100, written as 00 01
  // 00 02.
  uint32_t  Header = Length | ((uint32_t)EFI_HII_PACKAGE_FORMS << 24);
  for (int B = 0; B < 4; B++) {
    Out.Package.push_back ((uint8_t)(Header >> (8 * B)));
  }
  Out.Package.insert (Out.Package.end (), F.W.Bytes.begin (), F.W.Bytes.end ());
  return Errors.size () == Before;
}

// Walks the finished bytes without using the writer's state, so it catches an opener and END that
// do not match wherever they were written. It stops at the first problem, because offsets and
// depth mean nothing after it.
bool
CheckScopes (
  const std::vector<uint8_t>  &Package,
  const std::string           &Name,
  std::vector<std::string>    &Errors
  )
{
  size_t    Offset = sizeof (EFI_HII_PACKAGE_HEADER);
  unsigned  Depth  = 0;
  while (Offset < Package.size ()) {
    if (Offset + 2 > Package.size ()) {
      Errors.push_back (Name + ": opcode at " + std::to_string (Offset) + " is cut off");
      return false;
    }
    uint8_t  Code   = Package[Offset];
    // The second byte holds the length in its low seven bits and the scope flag in the top bit:
    // 0x82 is a 2-byte opcode that opens a scope.
    uint8_t  Length = Package[Offset + 1] & 0x7F;
    bool     Scope  = (Package[Offset + 1] & 0x80) != 0;
    // A length below 2 is shorter than the opcode header, and a length of 0 would keep the loop at
    // the same offset forever.
    if ((Length < 2) || (Offset + Length > Package.size ())) {
      Errors.push_back (Name + ": opcode 0x" + std::to_string (Code) + " at " + std::to_string (Offset) +
                        " has a bad length");
      return false;
    }
    if (Code == EFI_IFR_END_OP) {
      if (Depth == 0) {
        Errors.push_back (Name + ": unbalanced scopes: END at " + std::to_string (Offset) + " closes nothing");
        return false;
      }
      Depth--;
    }
    Depth += Scope ? 1 : 0;
    Offset += Length;
    // The form set is the outermost scope, so depth 0 may be reached only at the very end. This
    // also refuses a package whose first opcode opens no scope but is followed by others.
    if ((Depth == 0) && (Offset < Package.size ())) {
      Errors.push_back (Name + ": unbalanced scopes: opcodes after the form set closed at " + std::to_string (Offset));
      return false;
    }
  }
  if (Depth != 0) {
    Errors.push_back (Name + ": unbalanced scopes: " + std::to_string (Depth) + " left open");
    return false;
  }
  return true;
}

}  // namespace formgen
