/** @file  Reads a form-set source: its header (formset, guid, title, class-guid, class, subclass),
           "Form <id> "<title>":" lines, one statement a line in IFR order, the family tables and
           the "exposed:" list of flag bytes. Families are expanded here by their rules, so the
           checks and the emitters see plain statements. **/
#include "FormGen.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>

namespace formgen {

namespace {

// The path and line that error messages carry. Errors points at the caller's list, which is why
// Fail can be const and still add to it. Line has to be set before a source line is parsed, since
// a message shows whatever number it holds at that moment.
struct Context {
  std::string               Path;
  std::vector<std::string>  *Errors;
  unsigned                  Line = 0;

  void Fail (const std::string &Message) const
  {
    Errors->push_back (Path + ":" + std::to_string (Line) + ": " + Message);
  }
};

// Strips blanks but not tabs. For an empty or all-blank string both searches give npos, so A is
// tested before the length is computed.
std::string Trim (const std::string &S)
{
  size_t  A = S.find_first_not_of (' ');
  size_t  B = S.find_last_not_of (' ');
  return (A == std::string::npos) ? std::string () : S.substr (A, B - A + 1);
}

//
// Conditions.
//
class ExprParser {
 public:
  // Copies the text but keeps a reference to the context, so a parser must not outlive it. The
  // position starts at 0 and is not reset, so each condition needs its own parser.
  ExprParser (const std::string &Text, const Context &Ctx) : mText (Text), mCtx (Ctx) {}

  // Recursive descent: a sequence is made of unaries, and a unary is "not", a parenthesised
  // sequence or one byte test. "A[0]=1 and (B[2]<=3 or not C[1]=0)" becomes an And of A[0] in 1..1
  // and an Or, whose arguments are B[2] in 0..3 and a Not over C[1] in 0..0.
  bool Parse (Expr &Out)
  {
    if (!ParseSequence (Out)) {
      return false;
    }
    // A sequence ends quietly at the first text that is no "and" or "or". Without this test
    // "A[0]=1 B[0]=2" would pass as its first half.
    SkipBlanks ();
    if (mPos != mText.size ()) {
      mCtx.Fail ("unexpected '" + mText.substr (mPos) + "' in condition");
      return false;
    }
    return true;
  }

 private:
  void SkipBlanks () { while ((mPos < mText.size ()) && (mText[mPos] == ' ')) { mPos++; } }

  // Consumes W when it stands as a whole word, that is before a blank, a '(' or the end. A store
  // called "order" is thus not taken for "or", and one called "not" still reads as a store because
  // '[' follows it. On a mismatch only the blanks before it are skipped.
  bool Word (const char *W)
  {
    SkipBlanks ();
    size_t  N = std::strlen (W);
    if ((mText.compare (mPos, N, W) == 0) && ((mPos + N == mText.size ()) || (mText[mPos + N] == ' ') || (mText[mPos + N] == '('))) {
      mPos += N;
      return true;
    }
    return false;
  }

  // unary { (and|or) unary }: "and" and "or" may not be mixed without parentheses.
  bool ParseSequence (Expr &Out)
  {
    Expr  First;
    if (!ParseUnary (First)) {
      return false;
    }
    // Atom stands for "no operator seen yet", both here and in Next below.
    Expr::Kind  Op = Expr::Atom;
    Out = First;
    for (;;) {
      Expr::Kind  Next = Word ("and") ? Expr::And : Word ("or") ? Expr::Or : Expr::Atom;
      if (Next == Expr::Atom) {
        return true;
      }
      if ((Op != Expr::Atom) && (Op != Next)) {
        mCtx.Fail ("\"and\" mixed with \"or\" without parentheses");
        return false;
      }
      // The first operator wraps what was read so far in a group; later ones append to the same
      // group. "a and b and c" is therefore one And with three arguments, while a lone test stays
      // unwrapped.
      if (Op == Expr::Atom) {
        Op = Next;
        Expr  Group;
        Group.Op = Op;
        Group.Args.push_back (Out);
        Out = Group;
      }
      Expr  Arg;
      if (!ParseUnary (Arg)) {
        return false;
      }
      Out.Args.push_back (Arg);
    }
  }

  bool ParseUnary (Expr &Out)
  {
    SkipBlanks ();
    if (Word ("not")) {
      // The operand is a unary, not a sequence, so "not" binds tighter than "and" and "or": "not a
      // and b" is an And of Not a and b.
      Expr  Arg;
      if (!ParseUnary (Arg)) {
        return false;
      }
      Out = Expr ();
      Out.Op = Expr::Not;
      Out.Args.push_back (Arg);
      return true;
    }
    if ((mPos < mText.size ()) && (mText[mPos] == '(')) {
      // Parentheses leave no node of their own. The inner sequence starts with a fresh operator,
      // which is what makes mixing "and" and "or" legal inside them.
      mPos++;
      if (!ParseSequence (Out)) {
        return false;
      }
      SkipBlanks ();
      if ((mPos >= mText.size ()) || (mText[mPos] != ')')) {
        mCtx.Fail ("missing ')' in condition");
        return false;
      }
      mPos++;
      return true;
    }
    // One byte test, with no blanks around "=" or "<=" but one on each side of "in". Each form is
    // stored as an inclusive range: "=5" gives 5..5, "<=5" gives 0..5 and "in 2..5" gives 2..5, so
    // later code has one kind of test to handle.
    static const std::regex  Atom (R"(^(\w+)\[(\d+)\](=|<=| in )(\d+)(\.\.(\d+))?)");
    std::smatch              M;
    std::string              Rest = mText.substr (mPos);
    if (!std::regex_search (Rest, M, Atom)) {
      mCtx.Fail ("expected X[b]=v, X[b]<=k or X[b] in a..b at '" + Rest + "'");
      return false;
    }
    Out = Expr ();
    Out.Store = M[1];
    Out.Byte  = (unsigned)std::stoul (M[2]);
    unsigned  V = (unsigned)std::stoul (M[4]);
    if (M[3] == "=") {
      Out.Lo = Out.Hi = V;
    } else if (M[3] == "<=") {
      Out.Lo = 0;
      Out.Hi = V;
    } else if (M[6].matched) {
      Out.Lo = V;
      Out.Hi = (unsigned)std::stoul (M[6]);
    } else {
      mCtx.Fail ("\"in\" needs a range a..b");
      return false;
    }
    // Rejects reversed ranges such as 5..2. As Lo is at most Hi by then, limiting Hi to 65535
    // limits both.
    if ((Out.Lo > Out.Hi) || (Out.Hi > 0xFFFF)) {
      mCtx.Fail ("empty or too large value range in condition");
      return false;
    }
    mPos += (size_t)M.length (0);
    return true;
  }

  std::string     mText;
  const Context   &mCtx;
  size_t          mPos = 0;
};

// Builds a leaf that holds while the byte of Store lies in Lo..Hi, both ends included; pass the
// same number twice to test for one value. Op keeps the default of Expr.
Expr AtomExpr (const std::string &Store, unsigned Byte, unsigned Lo, unsigned Hi)
{
  Expr  E;
  E.Store = Store;
  E.Byte  = Byte;
  E.Lo    = Lo;
  E.Hi    = Hi;
  return E;
}

Expr Group (Expr::Kind Op, std::vector<Expr> Args)
{
  Expr  E;
  E.Op   = Op;
  E.Args = std::move (Args);
  return E;
}

// What "(e)" in a source stands for: grayed while byte 0 of SetupMiscMemFlags is 0. The family
// expansions add it too, so a change here reaches both.
Condition NotEditable ()
{
  return { Condition::Gray, AtomExpr ("SetupMiscMemFlags", 0, 0, 0) };
}

// "{hidden if E; gray if E; (e); always grayed}"
bool ParseConditions (const std::string &Text, const Context &Ctx, std::vector<Condition> &Out)
{
  // Splits at semicolons outside parentheses, then turns each item into a condition in source
  // order. "gray if A[0]=0; (e)" gives two Gray conditions.
  std::vector<std::string>  Items;
  int                       Depth = 0;
  std::string               Item;
  for (char C : Text) {
    Depth += (C == '(') ? 1 : (C == ')') ? -1 : 0;
    if ((C == ';') && (Depth == 0)) {
      Items.push_back (Trim (Item));
      Item.clear ();
    } else {
      Item += C;
    }
  }
  // The last item has no semicolon after it. An empty block or a trailing semicolon leaves an
  // empty item here, which is then reported as an unknown condition.
  Items.push_back (Trim (Item));
  for (const std::string &I : Items) {
    if (I == "(e)") {
      Out.push_back (NotEditable ());
    } else if (I == "always grayed") {
      Out.push_back ({ Condition::AlwaysGray, Expr () });
    } else if ((I.rfind ("hidden if ", 0) == 0) || (I.rfind ("gray if ", 0) == 0)) {
      Condition  C;
      C.What = (I[0] == 'h') ? Condition::Hidden : Condition::Gray;
      if (!ExprParser (I.substr (I.find (" if ") + 4), Ctx).Parse (C.Test)) {
        return false;
      }
      Out.push_back (C);
    } else {
      Ctx.Fail ("unknown condition '" + I + "'");
      return false;
    }
  }
  return true;
}

//
// Statements.
//
const char *const  kKinds[] = { "ref", "action", "checkbox", "oneof", "numeric", "text", "subtitle", "label", "date", "time" };

// The prompt's closing quote is the first one followed by the end or by what may follow a prompt.
bool TakePrompt (std::string &Rest, std::string &Prompt)
{
  if (Rest.empty () || (Rest[0] != '"')) {
    return false;
  }
  // What may follow a prompt, which lets a prompt hold quotes itself. In "Use "fast" mode" {(e)}
  // the quotes around fast are followed by "fast" and " mode", neither of them listed, so the
  // prompt runs to the quote before " {". A new clause that can directly follow a prompt must be
  // added here.
  static const char *const  Tails[] = { " (", " {", " `", " ->", " [", ":", " default" };
  for (size_t Q = Rest.find ('"', 1); Q != std::string::npos; Q = Rest.find ('"', Q + 1)) {
    std::string  After = Rest.substr (Q + 1);
    bool         Ends  = After.empty ();
    for (const char *T : Tails) {
      Ends = Ends || (After.rfind (T, 0) == 0);
    }
    if (Ends) {
      Prompt = Rest.substr (1, Q - 1);
      Rest   = After;
      return true;
    }
  }
  return false;
}

// Reads one statement without its leading "- ". Most clauses are found by searching Rest, not by
// position, so the prompt, conditions, store and flags are cut out once read and cannot be matched
// by a later search. Form and Line are left for the caller to fill in. After a failure S may be
// half filled and must be dropped.
bool ParseStatement (const std::string &Body, const Context &Ctx, Statement &S)
{
  std::smatch  M;
  std::string  Rest = Body;

  size_t  Space = Rest.find (' ');
  S.Kind = Rest.substr (0, Space);
  Rest   = (Space == std::string::npos) ? std::string () : Rest.substr (Space + 1);
  if (std::find (std::begin (kKinds), std::end (kKinds), S.Kind) == std::end (kKinds)) {
    Ctx.Fail ("unknown statement '" + S.Kind + "'");
    return false;
  }
  // The number is optional at this point, as a subtitle may have none. The blank after it is
  // consumed as well, because TakePrompt expects the quote as the first character.
  if (std::regex_search (Rest, M, std::regex (R"(^(\d+)( |$))"))) {
    unsigned long  N = std::stoul (M[1]);
    if (N > 0xFFFF) {
      Ctx.Fail ("id " + M[1].str () + " is larger than 65535");
      return false;
    }
    (S.Kind == "label" ? S.Label : S.Qid) = (int)N;
    Rest = Rest.substr ((size_t)M.length (0));
  }
  // Label is set above for the "label" kind alone, so a label that came without a number is caught
  // here.
  if ((S.Kind == "label") != (S.Label >= 0)) {
    Ctx.Fail ((S.Kind == "label") ? "a label needs its number" : "only a label takes a number here");
    return false;
  }
  if ((S.Kind != "label") && !TakePrompt (Rest, S.Prompt)) {
    Ctx.Fail ("expected a quoted prompt");
    return false;
  }
  // Runs after the prompt is gone, so braces inside a prompt do no harm. The block ends at the
  // first '}'.
  size_t  Open = Rest.find ('{');
  if (Open != std::string::npos) {
    size_t  Close = Rest.find ('}', Open);
    if (Close == std::string::npos) {
      Ctx.Fail ("unclosed '{'");
      return false;
    }
    if (!ParseConditions (Rest.substr (Open + 1, Close - Open - 1), Ctx, S.Conditions)) {
      return false;
    }
    Rest = Rest.substr (0, Open) + Rest.substr (Close + 1);
  }
  if (std::regex_search (Rest, M, std::regex (R"(`(\w+)`\[(\d+)\])"))) {
    S.Store = M[1];
    S.Byte  = (unsigned)std::stoul (M[2]);
    Rest    = M.prefix ().str () + M.suffix ().str ();
  }
  if (std::regex_search (Rest, M, std::regex (R"(\[([a-z ,]+)\])"))) {
    std::string  Flags = M[1];
    S.Callback      = Flags.find ("callback") != std::string::npos;
    S.ResetRequired = Flags.find ("reset required") != std::string::npos;
    Rest            = M.prefix ().str () + M.suffix ().str ();
  }
  if (std::regex_search (Rest, M, std::regex (R"(-> form (\d+))"))) {
    S.TargetForm = std::stoi (M[1]);
  }
  // "(2 bytes, 0..100 step 5)" gives Width 2, Min 0, Max 100 and Step 5. The numbers are not
  // compared with each other here.
  if (std::regex_search (Rest, M, std::regex (R"(\((\d) bytes?, (\d+)\.\.(\d+) step (\d+)\))"))) {
    S.Width = (unsigned)std::stoul (M[1]);
    S.Min   = (unsigned)std::stoul (M[2]);
    S.Max   = (unsigned)std::stoul (M[3]);
    S.Step  = (unsigned)std::stoul (M[4]);
  }
  if (std::regex_search (Rest, M, std::regex (R"(\(label = setting (\d+), value = setting (\d+)\))"))) {
    S.LabelSetting = std::stoi (M[1]);
    S.ValueSetting = std::stoi (M[2]);
  } else if (std::regex_search (Rest, M, std::regex (R"(\(value = setting (\d+)\))"))) {
    S.ValueSetting = std::stoi (M[1]);
  }
  // A checkbox with "default 0" counts as having no default, whereas for a numeric 0 is a default
  // like any other.
  if (((S.Kind == "checkbox") || (S.Kind == "numeric")) && std::regex_search (Rest, M, std::regex (R"(default (\d+))"))) {
    S.Default    = (unsigned)std::stoul (M[1]);
    S.HasDefault = (S.Kind == "numeric") || (S.Default != 0);
  }
  if (((S.Kind == "date") || (S.Kind == "time")) &&
      std::regex_search (Rest, M, std::regex (R"(default (?:date|time) (\d+)[/:](\d+)[/:](\d+))"))) {
    S.HasDateTime = true;
    for (int I = 0; I < 3; I++) {
      S.DateTime[I] = (unsigned)std::stoul (M[I + 1]);
    }
  }
  if (S.Kind == "oneof") {
    // Each option must end in a semicolon to be found, and its text cannot hold a quote. '0 "Off";
    // 1 "On" (default);' gives two options, the second marked as default.
    static const std::regex  Opt (R"re((\d+) "([^"]*)"( \(default\))?;)re");
    for (auto It = std::sregex_iterator (Rest.begin (), Rest.end (), Opt); It != std::sregex_iterator (); ++It) {
      Option  O{ (unsigned)std::stoul ((*It)[1]), (*It)[2], (*It)[3].matched };
      S.HasDefault = S.HasDefault || O.Default;
      S.Options.push_back (O);
    }
    if (S.Options.empty ()) {
      Ctx.Fail ("a one-of question without options");
      return false;
    }
  }
  // Fails both ways: a question that edits a value must name its store, and other kinds must not
  // name one.
  bool  Edits = (S.Kind == "checkbox") || (S.Kind == "oneof") || (S.Kind == "numeric");
  if (Edits != !S.Store.empty ()) {
    Ctx.Fail (Edits ? "a question without its `store`[byte]" : "only checkbox, oneof and numeric edit a store");
    return false;
  }
  if (Edits && (S.Qid < 0)) {
    Ctx.Fail ("a question without its id");
    return false;
  }
  return true;
}

//
// Families.
//
using Row = std::vector<std::string>;

// The loop starts at 1 to skip the leading bar. A cell is stored when its closing bar is met, so
// text after the last bar is dropped. Empty cells are kept, which holds the columns in place: "| 5
// || x |" gives "5", "" and "x".
Row Cells (const std::string &Line)
{
  Row          Out;
  std::string  Cell;
  for (size_t I = 1; I < Line.size (); I++) {
    if (Line[I] == '|') {
      Out.push_back (Trim (Cell));
      Cell.clear ();
    } else {
      Cell += Line[I];
    }
  }
  return Out;
}

Statement Checkbox (int Qid, const std::string &Prompt, const std::string &Store, unsigned Byte,
                    std::vector<Condition> Conds)
{
  Statement  S;
  S.Kind       = "checkbox";
  S.Qid        = Qid;
  S.Prompt     = Prompt;
  S.Store      = Store;
  S.Byte       = Byte;
  S.Conditions = std::move (Conds);
  return S;
}

// Each row holds a question id, a selector value and an option list. All rows edit byte 0 of the
// same store, and byte 2 picks which one shows: a row with selector 4 is hidden unless byte 2 is
// 4. Errors carry the line of the "- family" entry, as Ctx.Line stays there during the expansion.
bool ExpandSelectorFamily (const std::string &Name, const std::vector<Row> &Rows, const Context &Ctx,
                           std::vector<Statement> &Out)
{
  bool         Video  = (Name == "video-memory");
  std::string  Store  = Video ? "UmaVideoMemory" : "HybridGraphicsSetup";
  for (const Row &R : Rows) {
    Statement  S;
    // The row is written out as statement text and parsed like a hand-written one, so its options
    // follow the same syntax. The added semicolon closes the last option of the cell.
    if ((R.size () != 3) || !ParseStatement ("oneof " + R[0] + " \"" + (Video ? "Video memory size" : "Graphics") +
                                             "\" `" + Store + "`[0] " + R[2] + ";", Ctx, S)) {
      Ctx.Fail ("bad " + Name + " row");
      return false;
    }
    unsigned           Selector = (unsigned)std::stoul (R[1]);
    // The question is hidden as soon as one of these tests holds, so they are joined with Or
    // below.
    std::vector<Expr>  Hide = { AtomExpr ("SetupMiscMemFlags", 0, 0, 0) };
    if (Video) {
      Hide.push_back (AtomExpr (Store, 1, 0, 0));
    } else {
      Hide.push_back (AtomExpr (Store, 1, 128, 128));
      Hide.push_back (AtomExpr (Store, 11, 1, 1));
    }
    Hide.push_back (Group (Expr::Not, { AtomExpr (Store, 2, Selector, Selector) }));
    S.Conditions = { NotEditable (), { Condition::Hidden, Group (Expr::Or, Hide) } };
    Out.push_back (S);
  }
  return true;
}

// Each row becomes a group checkbox, one checkbox for each port and perhaps an extra statement.
// With G=10, P=4, C=5 and ports "501..504, ports 1..4", port 3 is question 503 on Config byte 13.
// It is hidden while Impl byte 4 is 0 or Impl byte 5 is 0..2, and grayed while Config byte 10 is
// 0.
bool ExpandUsbGroups (const std::vector<Row> &Rows, const Context &Ctx, std::vector<Statement> &Out)
{
  const std::string  Config = "ExUsbPortConfig", Impl = "ExUsbPortImplementation";
  std::smatch        M;
  for (const Row &R : Rows) {
    if ((R.size () != 8) || !std::regex_match (R[1], M, std::regex (R"re((\d+) "([^"]+)")re"))) {
      Ctx.Fail ("bad usb-groups row");
      return false;
    }
    // Id and prompt are copied out now because M is used again for the port column below.
    int          GroupQid = std::stoi (M[1]);
    std::string  Prompt   = M[2];
    unsigned     G = (unsigned)std::stoul (R[2]), P = (unsigned)std::stoul (R[3]), C = (unsigned)std::stoul (R[4]);
    if (!std::regex_match (R[5], M, std::regex (R"((\d+)\.\.(\d+), ports 1\.\.(\d+))"))) {
      Ctx.Fail ("bad usb-groups port questions");
      return false;
    }
    int       FirstQid = std::stoi (M[1]);
    unsigned  Ports    = (unsigned)std::stoul (M[3]);
    // The row states its ports twice, and both must agree: 501..504 is 504 - 501 + 1 = 4 ports,
    // and with G=10 the byte column must read exactly "11..14".
    if ((std::stoi (M[2]) - FirstQid + 1 != (int)Ports) || (R[6] != std::to_string (G + 1) + ".." + std::to_string (G + Ports))) {
      Ctx.Fail ("usb-groups port questions and bytes disagree");
      return false;
    }
    Out.push_back (Checkbox (GroupQid, Prompt, Config, G,
                             { NotEditable (), { Condition::Hidden, AtomExpr (Impl, P, 0, 0) } }));
    for (unsigned K = 1; K <= Ports; K++) {
      // Port K is hidden while the C byte is below K. Port 1 differs: it is hidden when the P and
      // C bytes are both 1, and then no port question of the group shows beside the group
      // checkbox.
      Expr  Hide = (K == 1) ? Group (Expr::Or, { AtomExpr (Impl, P, 0, 0), Group (Expr::And, { AtomExpr (Impl, P, 1, 1), AtomExpr (Impl, C, 1, 1) }) })
                            : Group (Expr::Or, { AtomExpr (Impl, C, 0, K - 1), AtomExpr (Impl, P, 0, 0) });
      Out.push_back (Checkbox (FirstQid + (int)K - 1, R[0] + " USB Port " + std::to_string (K), Config, G + K,
                               { NotEditable (), { Condition::Hidden, Hide }, { Condition::Gray, AtomExpr (Config, G, 0, 0) } }));
    }
    if (R[7] != "none") {
      // The last column holds a complete statement without its "- ", with its own conditions, or
      // the word "none".
      Statement  Extra;
      if (!ParseStatement (R[7], Ctx, Extra)) {
        return false;
      }
      Out.push_back (Extra);
    }
  }
  return true;
}

// Each row gives two questions on the same Config byte. They are hidden on opposite values of Impl
// byte 22, the first at 1 and the second at 0, so for those values at most one of them shows.
bool ExpandTypeCPairs (const std::vector<Row> &Rows, const Context &Ctx, std::vector<Statement> &Out)
{
  const std::string  Config = "ExUsbPortConfig", Impl = "ExUsbPortImplementation";
  std::smatch        M;
  for (const Row &R : Rows) {
    // The prompt needs at least two characters, as its quotes are cut off by position below and a
    // shorter cell would make the length wrap around.
    if ((R.size () != 4) || !std::regex_match (R[0], M, std::regex (R"((\d+), (\d+))")) || (R[1].size () < 2)) {
      Ctx.Fail ("bad typec-pairs row");
      return false;
    }
    int       First = std::stoi (M[1]), Second = std::stoi (M[2]);
    unsigned  Byte = (unsigned)std::stoul (R[2]), Presence = (unsigned)std::stoul (R[3]);
    Out.push_back (Checkbox (First, R[1].substr (1, R[1].size () - 2), Config, Byte,
                             { NotEditable (), { Condition::Hidden, AtomExpr (Impl, Presence, 0, 0) },
                               { Condition::Hidden, AtomExpr (Impl, 22, 1, 1) } }));
    Out.push_back (Checkbox (Second, "USB Type-C Downstream Charging", Config, Byte,
                             { NotEditable (), { Condition::Hidden, AtomExpr (Impl, Presence, 0, 0) },
                               { Condition::Hidden, AtomExpr (Impl, 22, 0, 0) } }));
  }
  return true;
}

// Flattens the list into one entry for each store and byte: "`Foo` 0, 3 `Bar` 1" gives Foo 0, Foo
// 3 and Bar 1.
void ParseExposed (const std::string &Text, FormSetSource &Out)
{
  static const std::regex  Entry (R"(`(\w+)` ([\d, ]+))");
  for (auto It = std::sregex_iterator (Text.begin (), Text.end (), Entry); It != std::sregex_iterator (); ++It) {
    std::istringstream  Bytes ((*It)[2].str ());
    for (std::string B; std::getline (Bytes, B, ',');) {
      // A comma before the next store name leaves a blank piece, on which stoul would throw.
      if (!Trim (B).empty ()) {
        Out.Exposed.push_back ({ (*It)[1], (unsigned)std::stoul (Trim (B)) });
      }
    }
  }
}

}  // namespace

// Out should arrive fresh, since forms and statements are appended to it. A bad line is reported
// and reading goes on, so one run can show several errors. The result tells whether this call
// added errors; those already in the list do not count.
bool
ParseFormSet (
  const std::string         &Path,
  const std::string         &Text,
  FormSetSource             &Out,
  std::vector<std::string>  &Errors
  )
{
  Context                               Ctx{ Path, &Errors };
  size_t                                Before = Errors.size ();
  std::vector<std::string>              Lines;
  std::map<std::string, std::vector<Row>> Tables;
  std::istringstream                    In (Text);

  for (std::string L; std::getline (In, L);) {
    Lines.push_back (L);
  }
  // The family tables first: a family may be placed before its table.
  for (size_t I = 0; I < Lines.size (); I++) {
    if (Lines[I].rfind ("table ", 0) != 0) {
      continue;
    }
    std::vector<Row>  &Rows = Tables[Lines[I].substr (6)];
    size_t            First = I + 1;
    // Blank lines may stand between the title and its rows. The table ends at the first line that
    // does not start with a bar.
    while ((First < Lines.size ()) && Lines[First].empty ()) {
      First++;
    }
    for (size_t J = First; (J < Lines.size ()) && (Lines[J].rfind ("|", 0) == 0); J++) {
      Row  R = Cells (Lines[J]);
      // Drops heading and separator rows. Data rows start with a digit, except in eight-column
      // tables, whose first cell is a name; there the heading is known by the word "group".
      if (!R.empty () && !R[0].empty () && (R[0][0] != '-') && (std::isdigit ((unsigned char)R[0][0]) || ((R.size () == 8) && (R[0] != "group")))) {
        Rows.push_back (R);
      }
    }
  }
  Out.Path = Path;
  int  FormId = 0;
  for (size_t I = 0; I < Lines.size (); I++) {
    const std::string  &L = Lines[I];
    std::smatch        M;
    Ctx.Line = (unsigned)I + 1;
    if (L.empty () || (L[0] == '#') || (L[0] == '|') || (L.rfind ("table ", 0) == 0)) {
      continue;
    }
    if (std::regex_match (L, M, std::regex (R"(formset (\w+))"))) {
      for (int F = 0; F < kFormSetCount; F++) {
        Out.Index = (M[1] == kFormSetNames[F]) ? F : Out.Index;
      }
      if (Out.Index < 0) {
        Ctx.Fail ("unknown form set '" + M[1].str () + "'");
      }
    } else if (std::regex_match (L, M, std::regex (R"(guid ([0-9A-F-]{36}))"))) {
      Out.Guid = M[1];
    } else if (std::regex_match (L, M, std::regex (R"(class-guid ([0-9A-F-]{36}))"))) {
      Out.ClassGuid = M[1];
    } else if (std::regex_match (L, M, std::regex (R"re(title "([^"]+)")re"))) {
      Out.Title = M[1];
    } else if (std::regex_match (L, M, std::regex (R"(- (sub)?class 0x([0-9a-fA-F]+))"))) {
      (M[1].matched ? Out.SubClass : Out.Class) = (unsigned)std::stoul (M[2], nullptr, 16);
    } else if (std::regex_match (L, M, std::regex (R"re(Form (\d+) "([^"]*)":)re"))) {
      // The following statements belong to this form until the next Form line. FormId 0 means that
      // no form has begun, so form numbers have to start at 1.
      FormId = std::stoi (M[1]);
      Out.Forms.push_back ({ FormId, M[2], Ctx.Line });
    } else if (L.rfind ("exposed:", 0) == 0) {
      Out.ExposedLine = Ctx.Line;
      ParseExposed (L.substr (8), Out);
    } else if (std::regex_match (L, M, std::regex (R"(- family ([a-z-]+))"))) {
      std::string             Name = M[1];
      std::vector<Statement>  Expanded;
      // Uses count because indexing the map with a missing name would create an empty table.
      bool                    Ok = Tables.count (Name) != 0;
      if (!Ok) {
        Ctx.Fail ("family '" + Name + "' has no table");
      } else if ((Name == "video-memory") || (Name == "graphics")) {
        Ok = ExpandSelectorFamily (Name, Tables[Name], Ctx, Expanded);
      } else if (Name == "usb-groups") {
        Ok = ExpandUsbGroups (Tables[Name], Ctx, Expanded);
      } else if (Name == "typec-pairs") {
        Ok = ExpandTypeCPairs (Tables[Name], Ctx, Expanded);
      } else {
        Ctx.Fail ("unknown family '" + Name + "'");
        Ok = false;
      }
      // Expanded statements take the line of the family entry, so later messages point there and
      // not at the table row. Rows expanded before a bad one are added too, but the logged error
      // makes the whole call fail.
      for (Statement &S : Expanded) {
        S.Form = FormId;
        S.Line = Ctx.Line;
        Out.Statements.push_back (S);
      }
    } else if (L.rfind ("- ", 0) == 0) {
      // Class and family lines start with "- " as well, so this branch has to come after theirs.
      Statement  S;
      if (FormId == 0) {
        Ctx.Fail ("a statement before the first form");
      } else if (ParseStatement (L.substr (2), Ctx, S)) {
        S.Form = FormId;
        S.Line = Ctx.Line;
        Out.Statements.push_back (S);
      }
    } else {
      Ctx.Fail ("cannot read this line");
    }
  }
  // Checked after the loop because the header lines may come in any order. Class and subclass are
  // not demanded.
  if (Out.Index < 0 || Out.Guid.empty () || Out.Title.empty () || Out.ClassGuid.empty ()) {
    Errors.push_back (Path + ": the header needs formset, guid, title and class-guid");
  }
  return Errors.size () == Before;
}

// Reads one question id and handler name a line, such as "4660  OnChange"; blank lines and lines
// starting with '#' are skipped. A bad line is reported and the rest still read. Repeated ids are
// all kept, each with its line number.
bool
ParseHandlers (
  const std::string         &Path,
  const std::string         &Text,
  std::vector<Handler>      &Out,
  std::vector<std::string>  &Errors
  )
{
  std::istringstream  In (Text);
  unsigned            Line = 0;
  size_t              Before = Errors.size ();
  for (std::string L; std::getline (In, L);) {
    std::smatch  M;
    Line++;
    if (L.empty () || (L[0] == '#')) {
      continue;
    }
    if (!std::regex_match (L, M, std::regex (R"((\d+) +(\w+) *)"))) {
      Errors.push_back (Path + ":" + std::to_string (Line) + ": expected <question id> <handler>");
      continue;
    }
    Out.push_back ({ (unsigned)std::stoul (M[1]), M[2], Line });
  }
  return Errors.size () == Before;
}

}  // namespace formgen
