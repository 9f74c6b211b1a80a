/** @file  The build checks over the parsed form sets: every X[b] names a store its form set
           declares, inside the store and at the first byte of the question holding it; question
           ids are unique within a form set and callback ids across the four; every handler's
           question is a callback one; the exposed bytes derived from the conditions equal the
           listed ones; a start label is followed by the end label 0xFFFF in its scope; a byte has
           at most one explicit default. Each failure names the source line. **/
#include "FormGen.h"

#include <map>
#include <set>

namespace formgen {

namespace {

using ByteRef = std::pair<std::string, unsigned>;

// Listed flag bytes that no condition tests: emitted, not an error.
const struct { int Set; const char *Store; unsigned Byte; } kListedWithoutTest[] = {
  { kAdvanced, "QZ_SecurityOptions", 8 },
};

// Start labels that keep a label of their own as their end: the drive lists of Security form 10.
const struct { int Set; int Form; int Label; } kLabelsWithoutEnd[] = {
  { kSecurity, 10, 1 }, { kSecurity, 10, 2 },
};

// Gathers pointers to the leaves of the expression tree, left to right. They point into E itself,
// so the statement that owns the condition must outlive Out.
void CollectAtoms (const Expr &E, std::vector<const Expr *> &Out)
{
  if (E.Op == Expr::Atom) {
    Out.push_back (&E);
  }
  for (const Expr &A : E.Args) {
    CollectAtoms (A, Out);
  }
}

// Structural comparison, argument by argument in order: "a OR b" and "b OR a" count as different
// although they mean the same.
bool SameExpr (const Expr &A, const Expr &B)
{
  if ((A.Op != B.Op) || (A.Store != B.Store) || (A.Byte != B.Byte) || (A.Lo != B.Lo) || (A.Hi != B.Hi) ||
      (A.Args.size () != B.Args.size ())) {
    return false;
  }
  for (size_t I = 0; I < A.Args.size (); I++) {
    if (!SameExpr (A.Args[I], B.Args[I])) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Used by CheckLabels and by the IFR writer, so both agree on when a start label and its end label
// may share one scope. Kind and test of every condition must match at the same nesting depth.
bool SameConditions (const Statement &A, const Statement &B)
{
  if (A.Conditions.size () != B.Conditions.size ()) {
    return false;
  }
  for (size_t I = 0; I < A.Conditions.size (); I++) {
    if ((A.Conditions[I].What != B.Conditions[I].What) || !SameExpr (A.Conditions[I].Test, B.Conditions[I].Test)) {
      return false;
    }
  }
  return true;
}

namespace {

// The question of Set whose bytes hold Store[Byte], or nullptr.
const Statement *Holder (const FormSetSource &Set, const std::string &Store, unsigned Byte)
{
  // A question at byte 4 with width 2 holds bytes 4 and 5. If several questions cover the byte,
  // the first in statement order is returned.
  for (const Statement &S : Set.Statements) {
    if (!S.Store.empty () && (S.Store == Store) && (Byte >= S.Byte) && (Byte < S.Byte + S.Width)) {
      return &S;
    }
  }
  return nullptr;
}

// Bundles the catalogue and the error list for the checks of one form set at a time. A failed
// check adds a message and carries on, so one run reports as many problems as it can.
struct Checker {
  const Catalogue           &Cat;
  std::vector<std::string>  &Errors;

  void Fail (const FormSetSource &Set, unsigned Line, const std::string &Message)
  {
    Errors.push_back (Set.Path + ":" + std::to_string (Line) + ": " + Message);
  }

  // A store byte must be declared in the form set and lie inside the store.
  void CheckRef (const FormSetSource &Set, unsigned Line, const std::string &Name, unsigned Byte, unsigned Width)
  {
    // Set.Index is used as a shift count and as an index into kFormSetNames, so it must be a valid
    // FormSet value.
    const formgen::Store  *Found = Cat.Find (Name);
    if ((Found == nullptr) || (((Found->Declared () >> Set.Index) & 1) == 0)) {
      // The size test sits in the else branch because Found may be null here. For an 8-byte store,
      // byte 6 with width 2 ends exactly at 8 and passes; byte 7 with width 2 reaches 9 and fails.
      Fail (Set, Line, "store " + Name + " is not declared in form set " + kFormSetNames[Set.Index]);
    } else if (Byte + Width > Found->Size) {
      Fail (Set, Line, Name + "[" + std::to_string (Byte) + "] lies outside the store (" + std::to_string (Found->Size) + " bytes)");
    }
  }

  void CheckStatements (const FormSetSource &Set)
  {
    // Both maps go from a key to the line where it was first seen. A failed emplace leaves the old
    // value in place, so the messages can name that first line.
    std::map<int, unsigned>      Qids;
    std::map<ByteRef, unsigned>  Defaults;
    for (const Statement &S : Set.Statements) {
      if (!S.Store.empty ()) {
        CheckRef (Set, S.Line, S.Store, S.Byte, S.Width);
      }
      for (const Condition &C : S.Conditions) {
        std::vector<const Expr *>  Atoms;
        CollectAtoms (C.Test, Atoms);
        // An AlwaysGray condition has no test, but its default-built Expr is itself an Atom with
        // no store name. Without this choice of an empty list it would be reported as a reference
        // to an undeclared store.
        for (const Expr *A : (C.What == Condition::AlwaysGray) ? std::vector<const Expr *> () : Atoms) {
          CheckRef (Set, S.Line, A->Store, A->Byte, 1);
          const Statement  *H = Holder (Set, A->Store, A->Byte);
          // A condition compares the value of a whole question, and the IFR writer looks the
          // question up by its first byte. With a 2-byte question at byte 2, a test of byte 3 has
          // no question id of its own and is refused here.
          if ((H != nullptr) && (H->Byte != A->Byte)) {
            Fail (Set, S.Line, A->Store + "[" + std::to_string (A->Byte) + "] is not the first byte of question " +
                               std::to_string (H->Qid));
          }
        }
      }
      // A negative id means that none was given; such statements may repeat freely, as the writer
      // numbers those that need an id.
      if ((S.Qid >= 0) && !Qids.emplace (S.Qid, S.Line).second) {
        Fail (Set, S.Line, "question id " + std::to_string (S.Qid) + " is repeated (first at line " +
                           std::to_string (Qids[S.Qid]) + ")");
      }
      // Keyed on the first byte of the question. Several questions may edit the same byte as long
      // as no more than one of them states a default, which is what lets DefaultImages choose
      // without a conflict.
      if (S.HasDefault && !S.Store.empty () && !Defaults.emplace (ByteRef (S.Store, S.Byte), S.Line).second) {
        Fail (Set, S.Line, "a second explicit default on " + S.Store + "[" + std::to_string (S.Byte) + "] (first at line " +
                           std::to_string (Defaults[ByteRef (S.Store, S.Byte)]) + ")");
      }
    }
  }

  void CheckLabels (const FormSetSource &Set)
  {
    for (size_t I = 0; I < Set.Statements.size (); I++) {
      const Statement  &S = Set.Statements[I];
      if ((S.Kind != "label") || (S.Label == 0xFFFF)) {
        continue;
      }
      bool  Exempt = false;
      for (const auto &E : kLabelsWithoutEnd) {
        Exempt = Exempt || ((E.Set == Set.Index) && (E.Form == S.Form) && (E.Label == S.Label));
      }
      const Statement  *Next = (I + 1 < Set.Statements.size ()) ? &Set.Statements[I + 1] : nullptr;
      // The same test that FormSetWriter::Run uses to put both labels into one scope. A change to
      // one must be made to the other, or a pair accepted here would be written with separate
      // scopes.
      bool             Ends  = (Next != nullptr) && (Next->Kind == "label") && (Next->Label == 0xFFFF) &&
                               (Next->Form == S.Form) && SameConditions (S, *Next);
      if (!Ends && !Exempt) {
        Fail (Set, S.Line, "start label " + std::to_string (S.Label) + " is not followed by label 65535 in its scope");
      }
    }
  }

  // Compares the two sets in both directions. A byte that is tested but not listed would leave the
  // writer without a question id for the condition; a byte that is listed but not tested is
  // refused unless kListedWithoutTest names it.
  void CheckExposed (const FormSetSource &Set)
  {
    std::vector<ByteRef>  Derived = DerivedExposedBytes (Set);
    std::set<ByteRef>     Want (Derived.begin (), Derived.end ());
    std::set<ByteRef>     Listed (Set.Exposed.begin (), Set.Exposed.end ());
    for (const ByteRef &B : Want) {
      if (Listed.count (B) == 0) {
        Fail (Set, Set.ExposedLine, B.first + "[" + std::to_string (B.second) + "] is tested but not in the exposed list");
      }
    }
    for (const ByteRef &B : Listed) {
      bool  Allowed = false;
      for (const auto &A : kListedWithoutTest) {
        Allowed = Allowed || ((A.Set == Set.Index) && (B.first == A.Store) && (B.second == A.Byte));
      }
      if ((Want.count (B) == 0) && !Allowed) {
        Fail (Set, Set.ExposedLine, B.first + "[" + std::to_string (B.second) + "] is listed as exposed but no condition tests it");
      }
    }
  }
};

}  // namespace

// Walks every condition and keeps the tested bytes for which Holder finds no question. The set
// removes repeats and sorts by store name, then byte number.
std::vector<std::pair<std::string, unsigned>>
DerivedExposedBytes (
  const FormSetSource  &Set
  )
{
  std::set<ByteRef>  Out;
  for (const Statement &S : Set.Statements) {
    for (const Condition &C : S.Conditions) {
      std::vector<const Expr *>  Atoms;
      CollectAtoms (C.Test, Atoms);
      for (const Expr *A : (C.What == Condition::AlwaysGray) ? std::vector<const Expr *> () : Atoms) {
        if (Holder (Set, A->Store, A->Byte) == nullptr) {
          Out.insert ({ A->Store, A->Byte });
        }
      }
    }
  }
  return std::vector<ByteRef> (Out.begin (), Out.end ());
}

bool
CheckFormSets (
  const Catalogue                   &Cat,
  const std::vector<FormSetSource>  &Sets,
  const std::vector<Handler>        &Handlers,
  std::vector<std::string>          &Errors
  )
{
  size_t                                                  Before = Errors.size ();
  Checker                                                 C{ Cat, Errors };
  // Question id to the form set and line that used it first. The pointers lead into Sets, which
  // does not change during the call.
  std::map<int, std::pair<const FormSetSource *, unsigned>> Callbacks;

  for (const FormSetSource &Set : Sets) {
    C.CheckStatements (Set);
    C.CheckLabels (Set);
    C.CheckExposed (Set);
    for (const Statement &S : Set.Statements) {
      if (!S.Callback || (S.Qid < 0)) {
        continue;
      }
      auto  [It, New] = Callbacks.emplace (S.Qid, std::make_pair (&Set, S.Line));
      // A repeat within the same form set was already reported by CheckStatements, so just the
      // clash between two sets is added here.
      if (!New && (It->second.first != &Set)) {
        C.Fail (Set, S.Line, "callback question id " + std::to_string (S.Qid) + " is also used in " + It->second.first->Path);
      }
    }
  }
  // Runs after the loop because a handler's question may belong to any of the form sets, so
  // Callbacks must be complete first.
  for (const Handler &H : Handlers) {
    if (Callbacks.count ((int)H.Qid) == 0) {
      Errors.push_back ("handler " + H.Name + " (line " + std::to_string (H.Line) + "): question " +
                        std::to_string (H.Qid) + " is not a [callback] question of any form set");
    }
  }
  return Errors.size () == Before;
}

}  // namespace formgen
