/** @file  The tests' IFR reader and condition evaluator (see IfrOracle.h). **/
#include "IfrOracle.h"

#include <Guid/HiiTianoExtension.h>

#include <cstring>
#include <stdexcept>

namespace {

// Turns a forms package into a form set's records in one pass, then works out how a statement's
// conditions leave it for given store bytes. ReadFormSet keeps a stack of open scopes and gives
// each statement the indexes of the conditions around it, so Evaluate needs no scope tracking.
// Evaluate passes each condition to Holds, whose expression stack gets question values from
// QuestionValue, by way of the statement, its store and that store's bytes. Records refer to each
// other by index because the vectors grow during reading. Input that breaks a rule ends in
// std::runtime_error.
template <typename T>
T Read (const IfrOpcode &Op, size_t Offset)
{
  T  V{};
  // The whole field must lie inside the opcode: a UINT16 at offset 19 needs at least 21 bytes.
  if (Offset + sizeof (T) > Op.Bytes.size ()) {
    throw std::runtime_error ("opcode 0x" + std::to_string (Op.OpCode) + " too short");
  }
  // Copied, not cast, because fields can lie at odd offsets, such as 13 for a ref's target form.
  std::memcpy (&V, Op.Bytes.data () + Offset, sizeof (T));
  return V;
}

// These are the opcodes Holds can evaluate. Its default case takes whatever is left as AND or OR,
// so a new code here needs its own case there.
bool IsExpression (UINT8 Code)
{
  return (Code == EFI_IFR_EQ_ID_VAL_OP) || (Code == EFI_IFR_AND_OP) || (Code == EFI_IFR_OR_OP) ||
         (Code == EFI_IFR_NOT_OP) || (Code == EFI_IFR_TRUE_OP) || (Code == EFI_IFR_FALSE_OP);
}

bool IsCondition (UINT8 Code)
{
  return (Code == EFI_IFR_SUPPRESS_IF_OP) || (Code == EFI_IFR_GRAY_OUT_IF_OP) || (Code == EFI_IFR_DISABLE_IF_OP);
}

// Width in bytes of a numeric or one-of by its size flag.
UINT8 SizeOf (UINT8 Flags)
{
  // The two masked bits are a power of two: 0 gives 1 byte, 1 gives 2, 2 gives 4 and 3 gives 8.
  return (UINT8)(1u << (Flags & EFI_IFR_NUMERIC_SIZE));
}

}  // namespace

// The pointer leads into Stores, so it lasts only until that vector changes.
const ORACLE_STORE *
ORACLE_FORM_SET::StoreById (UINT16 Id) const
{
  for (const ORACLE_STORE &S : Stores) {
    if (S.Id == Id) {
      return &S;
    }
  }
  return nullptr;
}

const ORACLE_STORE *
ORACLE_FORM_SET::StoreByName (const std::string &Name) const
{
  for (const ORACLE_STORE &S : Stores) {
    if (S.Name == Name) {
      return &S;
    }
  }
  return nullptr;
}

// Skips statements without storage, whose Width is 0. Labels, texts and subtitles keep Qid 0 and
// are passed over the same way.
const ORACLE_STATEMENT *
ORACLE_FORM_SET::Question (EFI_QUESTION_ID Qid) const
{
  for (const ORACLE_STATEMENT &S : Statements) {
    if ((S.Qid == Qid) && (S.Width != 0)) {
      return &S;
    }
  }
  return nullptr;
}

ORACLE_FORM_SET
ReadFormSet (const UINT8 *Array)
{
  UINT32  Length;
  std::memcpy (&Length, Array, sizeof (Length));
  // Length counts its own four bytes: a Length of 100 leaves 96 bytes, starting at the package
  // header.
  std::vector<uint8_t>    Package (Array + 4, Array + Length);
  std::vector<IfrOpcode>  Ops = ParseIfr (Package);
  ORACLE_FORM_SET         Set;

  // Scopes open: what opened each (a condition index, a statement index, or neither).
  struct OPEN { UINT8 OpCode; long Condition; long Statement; };
  std::vector<OPEN>  Open;
  EFI_FORM_ID        Form = 0;
  bool               InForm = false;
  long               Collecting = -1;   // the condition whose expression is being read

  for (size_t I = 0; I < Ops.size (); I++) {
    const IfrOpcode  &Op = Ops[I];
    if ((Collecting >= 0) && IsExpression (Op.OpCode)) {
      Set.Conditions[(size_t)Collecting].Expression.push_back (Op);
      continue;
    }
    if (IsExpression (Op.OpCode)) {
      throw std::runtime_error ("expression opcode outside a condition at " + std::to_string (I));
    }
    // The first opcode that is not part of an expression ends it; from here on, opcodes are what
    // the condition guards.
    Collecting = -1;
    if (I == 0) {
      Set.HeaderFirst = (Op.OpCode == EFI_IFR_FORM_SET_OP) && Op.Scope;
    } else if (Open.empty ()) {
      // An empty stack after the first opcode means something stands outside the form set. The
      // form set's own END does not get here, as its scope is still open at that point.
      Set.HeaderFirst = false;
    }
    if (Op.OpCode == EFI_IFR_END_OP) {
      if (Open.empty ()) {
        throw std::runtime_error ("END closes nothing");
      }
      // Only the form's own END leaves the form; the END of a question or condition inside it does
      // not.
      if (Open.back ().OpCode == EFI_IFR_FORM_OP) {
        InForm = false;
      }
      Open.pop_back ();
      continue;
    }
    // Both indexes start as -1, meaning neither; the cases below fill in the one that applies
    // before the scope is pushed.
    OPEN  Scope{ Op.OpCode, -1, -1 };
    switch (Op.OpCode) {
      case EFI_IFR_FORM_SET_OP: {
        Set.Guid  = Read<EFI_GUID> (Op, 2);
        Set.Title = Read<UINT16> (Op, 18);
        // The low two bits count the class GUIDs, which follow at 16-byte steps: a count of 2
        // reads offsets 23 and 39.
        UINT8  Count = Read<UINT8> (Op, 22) & 3;
        for (UINT8 C = 0; C < Count; C++) {
          Set.ClassGuids.push_back (Read<EFI_GUID> (Op, 23 + 16 * C));
        }
        break;
      }
      case EFI_IFR_GUID_OP: {
        EFI_GUID  G = Read<EFI_GUID> (Op, 2);
        if (std::memcmp (&G, &gEfiIfrTianoGuid, sizeof (G)) != 0) {
          throw std::runtime_error ("GUID opcode of an unknown vendor");
        }
        UINT8  Ext = Read<UINT8> (Op, 18);
        if (Ext == EFI_IFR_EXTEND_OP_CLASS) {
          Set.Class = Read<UINT16> (Op, 19);
        } else if (Ext == EFI_IFR_EXTEND_OP_SUBCLASS) {
          Set.SubClass = Read<UINT16> (Op, 19);
        } else if (Ext == EFI_IFR_EXTEND_OP_LABEL) {
          // A label is stored among the statements, which keeps its position between them and its
          // conditions.
          ORACLE_STATEMENT  S;
          S.OpCode  = Op.OpCode;
          S.Form    = Form;
          S.IsLabel = true;
          S.Label   = Read<UINT16> (Op, 19);
          for (size_t C = 0; C < Open.size (); C++) {
            if (Open[C].Condition >= 0) {
              S.Conditions.push_back ((size_t)Open[C].Condition);
            }
          }
          Set.Statements.push_back (S);
        }
        break;
      }
      case EFI_IFR_DEFAULTSTORE_OP:
        Set.DefaultStores.push_back (Read<UINT16> (Op, 4));
        break;
      case EFI_IFR_VARSTORE_OP: {
        ORACLE_STORE  S;
        S.Guid = Read<EFI_GUID> (Op, 2);
        S.Id   = Read<UINT16> (Op, 18);
        S.Size = Read<UINT16> (Op, 20);
        // The name runs to its NUL or to the end of the opcode, whichever comes first.
        for (size_t B = 22; (B < Op.Bytes.size ()) && (Op.Bytes[B] != 0); B++) {
          S.Name += (char)Op.Bytes[B];
        }
        Set.Stores.push_back (S);
        break;
      }
      case EFI_IFR_FORM_OP:
        Form   = Read<UINT16> (Op, 2);
        InForm = true;
        Set.Forms.push_back ({ Form, Read<UINT16> (Op, 4) });
        break;
      case EFI_IFR_SUPPRESS_IF_OP:
      case EFI_IFR_GRAY_OUT_IF_OP:
      case EFI_IFR_DISABLE_IF_OP:
        Set.Conditions.push_back ({ Op.OpCode, {} });
        // The same index serves twice: Collecting sends the following expression opcodes to this
        // condition, and the scope hands it to the statements inside.
        Scope.Condition = Collecting = (long)Set.Conditions.size () - 1;
        break;
      case EFI_IFR_ONE_OF_OPTION_OP:
      case EFI_IFR_DEFAULT_OP:
        // Only the innermost scope counts as the owner, so an option inside a condition nested in
        // a question throws too.
        if (Open.empty () || (Open.back ().Statement < 0)) {
          throw std::runtime_error ("option or default outside a question");
        }
        Set.Statements[(size_t)Open.back ().Statement].Children.push_back (Op);
        break;
      case EFI_IFR_SUBTITLE_OP:
      case EFI_IFR_TEXT_OP:
      case EFI_IFR_REF_OP:
      case EFI_IFR_ACTION_OP:
      case EFI_IFR_CHECKBOX_OP:
      case EFI_IFR_NUMERIC_OP:
      case EFI_IFR_ONE_OF_OP:
      case EFI_IFR_DATE_OP:
      case EFI_IFR_TIME_OP: {
        if (!InForm) {
          throw std::runtime_error ("a statement outside a form");
        }
        ORACLE_STATEMENT  S;
        S.OpCode = Op.OpCode;
        S.Form   = Form;
        S.Prompt = Read<UINT16> (Op, 2);
        S.Help   = Read<UINT16> (Op, 4);
        if (Op.OpCode == EFI_IFR_TEXT_OP) {
          S.TextTwo = Read<UINT16> (Op, 6);
        } else if (Op.OpCode == EFI_IFR_SUBTITLE_OP) {
          S.Flags = Read<UINT8> (Op, 6);
        } else {
          S.Qid           = Read<UINT16> (Op, 6);
          S.VarStoreId    = Read<UINT16> (Op, 8);
          S.Offset        = Read<UINT16> (Op, 10);
          S.QuestionFlags = Read<UINT8> (Op, 12);
          // Offset 13 is the first byte after the question header. It starts the target form in a
          // ref and holds the flags in the value questions; an action keeps Flags at 0.
          if (Op.OpCode == EFI_IFR_REF_OP) {
            S.TargetForm = Read<UINT16> (Op, 13);
          } else if ((Op.OpCode == EFI_IFR_CHECKBOX_OP) || (Op.OpCode == EFI_IFR_NUMERIC_OP) ||
                     (Op.OpCode == EFI_IFR_ONE_OF_OP) || (Op.OpCode == EFI_IFR_DATE_OP) ||
                     (Op.OpCode == EFI_IFR_TIME_OP)) {
            S.Flags = Read<UINT8> (Op, 13);
          }
          if (S.VarStoreId != 0) {
            // A checkbox is one byte whatever its flags say. A numeric with flags 0x11 has size
            // bits 1, so it is 2 bytes wide.
            S.Width = (Op.OpCode == EFI_IFR_CHECKBOX_OP) ? 1 : SizeOf (S.Flags);
          }
        }
        // Walking the stack from the bottom gives the conditions outer first. The statement's own
        // scope is not pushed yet.
        for (size_t C = 0; C < Open.size (); C++) {
          if (Open[C].Condition >= 0) {
            S.Conditions.push_back ((size_t)Open[C].Condition);
          }
        }
        Set.Statements.push_back (S);
        Scope.Statement = (long)Set.Statements.size () - 1;
        break;
      }
      default:
        throw std::runtime_error ("unexpected opcode 0x" + std::to_string (Op.OpCode));
    }
    if (Op.Scope) {
      Open.push_back (Scope);
    }
  }
  if (!Open.empty ()) {
    throw std::runtime_error ("scopes left open");
  }
  return Set;
}

namespace {

// Builds the value from the lowest byte up: at width 2, bytes 0x34 0x12 give 0x1234. A store or
// byte that was not supplied counts as zero.
UINT64 QuestionValue (const ORACLE_FORM_SET &Set, EFI_QUESTION_ID Qid, const ORACLE_BYTES &Bytes)
{
  const ORACLE_STATEMENT  *Q = Set.Question (Qid);
  const ORACLE_STORE      *S = (Q == nullptr) ? nullptr : Set.StoreById (Q->VarStoreId);
  if (S == nullptr) {
    throw std::runtime_error ("EQ_ID_VAL names question " + std::to_string (Qid) + ", which has no storage");
  }
  auto    It    = Bytes.find (S->Name);
  UINT64  Value = 0;
  for (UINT8 B = 0; B < Q->Width; B++) {
    size_t  At = (size_t)Q->Offset + B;
    if ((It != Bytes.end ()) && (At < It->second.size ())) {
      Value |= (UINT64)It->second[At] << (8 * B);
    }
  }
  return Value;
}

// Evaluates the postfix expression with a stack of booleans: true, false, OR pushes two values and
// replaces them with true.
bool Holds (const ORACLE_FORM_SET &Set, const ORACLE_CONDITION &C, const ORACLE_BYTES &Bytes)
{
  std::vector<bool>  Stack;
  auto  Pop = [&]() {
    if (Stack.empty ()) {
      throw std::runtime_error ("expression stack underflow");
    }
    bool  V = Stack.back ();
    Stack.pop_back ();
    return V;
  };
  for (const IfrOpcode &Op : C.Expression) {
    switch (Op.OpCode) {
      case EFI_IFR_EQ_ID_VAL_OP:
        // The constant has 16 bits while the value is compared in full, so a value above 0xFFFF
        // matches nothing.
        Stack.push_back (QuestionValue (Set, Read<UINT16> (Op, 2), Bytes) == Read<UINT16> (Op, 4));
        break;
      case EFI_IFR_TRUE_OP:  Stack.push_back (true);  break;
      case EFI_IFR_FALSE_OP: Stack.push_back (false); break;
      case EFI_IFR_NOT_OP:   Stack.push_back (!Pop ()); break;
      default: {
        // Both operands are popped before they are combined; popping inside && or || could skip
        // one and leave it on the stack.
        bool  B = Pop (), A = Pop ();
        Stack.push_back ((Op.OpCode == EFI_IFR_AND_OP) ? (A && B) : (A || B));
        break;
      }
    }
  }
  // An empty expression leaves 0 values, and a missing operator leaves 2 or more; both throw.
  if (Stack.size () != 1) {
    throw std::runtime_error ("a condition leaves " + std::to_string (Stack.size ()) + " values");
  }
  return Stack.back ();
}

}  // namespace

// One condition that holds is enough to set its flag, and no condition clears a flag, so order
// does not matter. Without conditions the statement stays shown, not grayed and not disabled.
ORACLE_STATE
Evaluate (const ORACLE_FORM_SET &Set, const ORACLE_STATEMENT &S, const ORACLE_BYTES &Bytes)
{
  ORACLE_STATE  State;
  for (size_t Index : S.Conditions) {
    const ORACLE_CONDITION  &C = Set.Conditions[Index];
    if (!Holds (Set, C, Bytes)) {
      continue;
    }
    if (C.OpCode == EFI_IFR_SUPPRESS_IF_OP) {
      State.Shown = false;
    } else if (C.OpCode == EFI_IFR_GRAY_OUT_IF_OP) {
      State.Grayed = true;
    } else {
      State.Disabled = true;
    }
  }
  return State;
}
