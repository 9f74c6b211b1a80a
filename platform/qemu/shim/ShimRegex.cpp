/** @file  The shim's backtracking matcher (ShimRegex.h). A pattern compiles into a flat list of
           nodes; the search recurses once per node, so its depth is bounded by the pattern,
           not by the text. **/
#include "ShimRegex.h"

namespace {

// Turns a pattern into an array of nodes and searches the text for the leftmost index where the
// whole array matches. Compile reads the pattern once, adds a node for an atom, anchor or
// parenthesis, and folds a quantifier into the node before it as Min and Max. MatchFrom walks the
// nodes by recursion and gives characters back when the nodes after a repeated atom fail. One
// SEARCH carries the text, group positions and step count through these calls. ShimRegexMatch
// holds it and the PROGRAM on its stack, so no state survives a call.
enum NODE_KIND : UINT8 { NodeChar, NodeAny, NodeSet, NodeOpen, NodeClose, NodeBol, NodeEol };

constexpr UINT16  kMany = 0xFFFF;

struct NODE {
  NODE_KIND  Kind;
  UINT8      Group;
  BOOLEAN    Negate;     // NodeSet: the set is the complement
  CHAR16     Char;       // NodeChar
  UINT16     Min;
  UINT16     Max;        // kMany: no limit
  UINT8      Set[16];    // NodeSet: bit per ASCII character
};

struct PROGRAM {
  NODE   Node[SHIM_REGEX_MAX_NODES];
  UINTN  Count;
  UINTN  Groups;
};

struct SEARCH {
  CONST PROGRAM  *Program;
  CONST CHAR16   *Text;
  UINTN          Length;
  // Start and End are indexed by group number, which begins at 1. Slot 0 is not used for the whole
  // match: that span comes from the start index and MatchEnd.
  UINTN          Start[SHIM_REGEX_MAX_GROUPS + 1];
  UINTN          End[SHIM_REGEX_MAX_GROUPS + 1];
  UINTN          MatchEnd;
  UINTN          Steps;
};

VOID
AddRange (NODE *Node, UINTN From, UINTN To)
{
  // Characters from 128 up have no bit in Set, so a range is cut at 127 instead of writing past
  // the 16 bytes. 'A' is 65 and sets bit 1 of byte 8.
  for (UINTN C = From; (C <= To) && (C < 128); C++) {
    Node->Set[C / 8] |= (UINT8)(1 << (C % 8));
  }
}

BOOLEAN
SameWord (CONST CHAR16 *Text, UINTN Length, CONST CHAR8 *Word)
{
  UINTN  I = 0;
  for (; (I < Length) && (Word[I] != '\0'); I++) {
    if (Text[I] != (CHAR16)Word[I]) {
      return FALSE;
    }
  }
  return (I == Length) && (Word[I] == '\0');
}

// A [:name:] class into Node. FALSE for an unknown name.
BOOLEAN
AddClass (NODE *Node, CONST CHAR16 *Name, UINTN Length)
{
  BOOLEAN  Alpha = SameWord (Name, Length, "alpha"), Alnum = SameWord (Name, Length, "alnum");
  BOOLEAN  Graph = SameWord (Name, Length, "graph"), Print = SameWord (Name, Length, "print");

  if (Alpha || Alnum || SameWord (Name, Length, "upper") || Graph || Print) {
    AddRange (Node, 'A', 'Z');
  }
  if (Alpha || Alnum || SameWord (Name, Length, "lower") || Graph || Print) {
    AddRange (Node, 'a', 'z');
  }
  if (Alnum || SameWord (Name, Length, "digit") || SameWord (Name, Length, "xdigit") || Graph || Print) {
    AddRange (Node, '0', '9');
  }
  if (SameWord (Name, Length, "xdigit")) {
    AddRange (Node, 'A', 'F');
    AddRange (Node, 'a', 'f');
  }
  // ASCII punctuation lies in four runs around the digits and letters: 33..47, 58..64, 91..96 and
  // 123..126.
  if (SameWord (Name, Length, "punct") || Graph || Print) {
    AddRange (Node, '!', '/');
    AddRange (Node, ':', '@');
    AddRange (Node, '[', '`');
    AddRange (Node, '{', '~');
  }
  if (Print || SameWord (Name, Length, "blank") || SameWord (Name, Length, "space")) {
    AddRange (Node, ' ', ' ');
  }
  if (SameWord (Name, Length, "blank")) {
    AddRange (Node, '\t', '\t');
  }
  if (SameWord (Name, Length, "space")) {
    AddRange (Node, '\t', '\r');
  }
  if (SameWord (Name, Length, "cntrl")) {
    AddRange (Node, 0, 31);
    AddRange (Node, 127, 127);
  }
  // The tests above add nothing for an unknown name and report nothing either, so the name is
  // looked up here. A class added above must also be listed here, or its patterns are refused.
  static CONST CHAR8 *CONST  Known[] = { "alpha", "alnum", "upper", "lower", "digit", "xdigit", "punct",
                                         "blank", "space", "cntrl", "graph", "print" };
  for (CONST CHAR8 *Word : Known) {
    if (SameWord (Name, Length, Word)) {
      return TRUE;
    }
  }
  return FALSE;
}

// The bracket expression at *At (just past '['), up to and past its ']'.
EFI_STATUS
ParseBracket (CONST CHAR16 *Pattern, UINTN *At, NODE *Node)
{
  UINTN  I     = *At;
  BOOLEAN First = TRUE;

  Node->Kind = NodeSet;
  if (Pattern[I] == u'^') {
    Node->Negate = TRUE;
    I++;
  }
  // First is TRUE for one pass only, after any '^', so a ']' in that place is a literal: "[]a]"
  // and "[^]a]" both hold ']' and 'a'. The continue statements below also clear it.
  for (;; First = FALSE) {
    CHAR16  C = Pattern[I];
    if (C == 0) {
      return EFI_INVALID_PARAMETER;
    }
    if ((C == u']') && !First) {
      *At = I + 1;
      return EFI_SUCCESS;
    }
    // In "[[:digit:]_]" Name lands on the 'd' and End on the ':' that closes the name, so End + 2
    // continues at '_'.
    if ((C == u'[') && (Pattern[I + 1] == u':')) {
      UINTN  Name = I + 2, End = Name;
      while ((Pattern[End] != 0) && !((Pattern[End] == u':') && (Pattern[End + 1] == u']'))) {
        End++;
      }
      if ((Pattern[End] == 0) || !AddClass (Node, &Pattern[Name], End - Name)) {
        return EFI_INVALID_PARAMETER;
      }
      I = End + 2;
      continue;
    }
    if ((C == u'[') && ((Pattern[I + 1] == u'=') || (Pattern[I + 1] == u'.'))) {
      return EFI_UNSUPPORTED;   // equivalence classes and collating symbols
    }
    // A '-' makes a range only with an end point after it. "[a-c]" adds 97..99 and moves on three
    // characters, while in "[a-]" the '-' is taken as a literal on the next pass. The tests run
    // left to right, so reading stops at the pattern's NUL.
    if ((Pattern[I + 1] == u'-') && (Pattern[I + 2] != u']') && (Pattern[I + 2] != 0)) {
      if (Pattern[I + 2] < C) {
        return EFI_INVALID_PARAMETER;
      }
      AddRange (Node, C, Pattern[I + 2]);
      I += 3;
      continue;
    }
    AddRange (Node, C, C);
    I++;
  }
}

EFI_STATUS
Compile (CONST CHAR16 *Pattern, PROGRAM *Program)
{
  // A stack of the groups still open. Depth cannot exceed Groups, so the group limit below also
  // bounds this array.
  UINT8  Open[SHIM_REGEX_MAX_GROUPS];
  UINTN  Depth = 0;

  Program->Count  = 0;
  Program->Groups = 0;
  for (UINTN At = 0; Pattern[At] != 0;) {
    CHAR16  C = Pattern[At];
    if ((C == u'*') || (C == u'+') || (C == u'?')) {
      NODE  *Last = (Program->Count == 0) ? NULL : &Program->Node[Program->Count - 1];
      if ((Last == NULL) || ((Last->Kind != NodeChar) && (Last->Kind != NodeAny) && (Last->Kind != NodeSet))) {
        return (Last == NULL) ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
      }
      // Min and Max both 1 mark an atom that no quantifier has changed. After "a+" Max is kMany,
      // so the second sign of "a+?" is refused here and not read as a lazy match.
      if ((Last->Min != 1) || (Last->Max != 1)) {
        return EFI_UNSUPPORTED;   // stacked quantifiers
      }
      Last->Min = (C == u'+') ? 1 : 0;
      Last->Max = (C == u'?') ? 1 : kMany;
      At++;
      continue;
    }
    if ((C == u'|') || (C == u'{')) {
      return EFI_UNSUPPORTED;
    }
    // Checked after the quantifier branch, because a quantifier needs no node of its own and may
    // still follow an atom in the last slot.
    if (Program->Count == SHIM_REGEX_MAX_NODES) {
      return EFI_UNSUPPORTED;
    }
    NODE  *Node = &Program->Node[Program->Count];
    // Program comes uninitialised from the caller's stack. ParseBracket only ORs bits into Set and
    // only ever sets Negate to TRUE, so leftovers would change what the set matches.
    for (UINTN I = 0; I < sizeof (*Node); I++) {
      ((UINT8 *)Node)[I] = 0;
    }
    Node->Min = 1;
    Node->Max = 1;
    At++;
    switch (C) {
      case u'.': Node->Kind = NodeAny; break;
      case u'^': Node->Kind = NodeBol; break;
      case u'$': Node->Kind = NodeEol; break;
      case u'[': {
        EFI_STATUS  Status = ParseBracket (Pattern, &At, Node);
        if (EFI_ERROR (Status)) {
          return Status;
        }
        break;
      }
      case u'(':
        if (Program->Groups == SHIM_REGEX_MAX_GROUPS) {
          return EFI_UNSUPPORTED;
        }
        Node->Kind   = NodeOpen;
        // Groups are numbered by their opening parenthesis, and a ')' takes the innermost open
        // one: "(a(b))" opens 1 and 2, then closes 2 and 1.
        Node->Group  = (UINT8)++Program->Groups;
        Open[Depth++] = Node->Group;
        break;
      case u')':
        if (Depth == 0) {
          return EFI_INVALID_PARAMETER;
        }
        Node->Kind  = NodeClose;
        Node->Group = Open[--Depth];
        break;
      case u'\\':
        if (Pattern[At] == 0) {
          return EFI_INVALID_PARAMETER;
        }
        // The escaped character stands for itself whatever it is, so "\." is a literal dot and
        // "\d" is the letter d.
        Node->Kind = NodeChar;
        Node->Char = Pattern[At++];
        break;
      default:
        Node->Kind = NodeChar;
        Node->Char = C;
        break;
    }
    Program->Count++;
  }
  return (Depth == 0) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

BOOLEAN
AtomMatches (CONST NODE *Node, CHAR16 C)
{
  switch (Node->Kind) {
    case NodeChar: return C == Node->Char;
    case NodeAny:  return TRUE;
    default: {
      // A character from 128 up is in no set, so a plain set rejects it and a negated one accepts
      // it. The bound must be tested first, since C / 8 would otherwise index past Set.
      BOOLEAN  In = (C < 128) && ((Node->Set[C / 8] & (1 << (C % 8))) != 0);
      return In != Node->Negate;
    }
  }
}

// TRUE when the nodes from Index on match at Pos; fills the spans of the path that matched.
BOOLEAN
MatchFrom (SEARCH *Search, UINTN Index, UINTN Pos)
{
  // Steps is not lowered on return, so once the limit is passed each further call fails at once
  // and the whole recursion unwinds. ShimRegexMatch reads Steps to tell this from an ordinary
  // mismatch.
  if (Search->Steps++ > SHIM_REGEX_MAX_STEPS) {
    return FALSE;
  }
  if (Index == Search->Program->Count) {
    Search->MatchEnd = Pos;
    return TRUE;
  }
  CONST NODE  *Node = &Search->Program->Node[Index];
  switch (Node->Kind) {
    case NodeBol:
      return (Pos == 0) && MatchFrom (Search, Index + 1, Pos);
    case NodeEol:
      return (Pos == Search->Length) && MatchFrom (Search, Index + 1, Pos);
    case NodeOpen:
    case NodeClose: {
      UINTN  *Mark = (Node->Kind == NodeOpen) ? &Search->Start[Node->Group] : &Search->End[Node->Group];
      // The old position is put back when the rest fails, so an abandoned path leaves no trace in
      // the spans.
      UINTN  Kept  = *Mark;
      *Mark = Pos;
      if (MatchFrom (Search, Index + 1, Pos)) {
        return TRUE;
      }
      *Mark = Kept;
      return FALSE;
    }
    default:
      break;
  }
  UINTN  Count = 0;
  // Takes as many characters as the atom allows before trying the nodes after it; the length test
  // comes before the text is read.
  while ((Count < Node->Max) && (Pos + Count < Search->Length) && AtomMatches (Node, Search->Text[Pos + Count])) {
    Count++;
  }
  // Tries Count first and Min last: with Count 3 and Min 1, Take is 3, 2, 1. With Count 0 and Min
  // 1 the body never runs and the node fails. For "a*ab" on "aab", taking 2 leaves no 'a' for the
  // next node, so 1 is taken and the match succeeds.
  for (UINTN Take = Count + 1; Take-- > Node->Min;) {
    if (MatchFrom (Search, Index + 1, Pos + Take)) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

EFI_STATUS
ShimRegexMatch (
  IN  CONST CHAR16     *Text,
  IN  CONST CHAR16     *Pattern,
  OUT BOOLEAN          *Matched,
  OUT SHIM_REGEX_SPAN  *Spans,
  IN  UINTN            MaxSpans,
  OUT UINTN            *SpanCount
  )
{
  PROGRAM     Program;
  SEARCH      Search;
  EFI_STATUS  Status;

  if ((Text == NULL) || (Pattern == NULL) || (Matched == NULL) || (SpanCount == NULL) || ((Spans == NULL) && (MaxSpans != 0))) {
    return EFI_INVALID_PARAMETER;
  }
  *Matched   = FALSE;
  *SpanCount = 0;
  Status     = Compile (Pattern, &Program);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Search.Program = &Program;
  Search.Text    = Text;
  Search.Length  = 0;
  // Set once, outside the loop over Begin, so the step limit covers the whole search and not each
  // start index.
  Search.Steps   = 0;
  while (Text[Search.Length] != 0) {
    Search.Length++;
  }
  // Begin may equal Length so that an empty match at the end is found: "$" on "abc" matches at 3
  // with length 0, and an empty text still gets one try.
  for (UINTN Begin = 0; Begin <= Search.Length; Begin++) {
    const UINTN  kUnset = (UINTN)-1;
    for (UINTN G = 0; G <= SHIM_REGEX_MAX_GROUPS; G++) {
      Search.Start[G] = kUnset;
      Search.End[G]   = kUnset;
    }
    if (MatchFrom (&Search, 0, Begin)) {
      *Matched   = TRUE;
      *SpanCount = Program.Groups + 1;
      // SpanCount reports all groups even when the array is shorter: with two groups and MaxSpans
      // 1 it is 3, but only Spans[0] is written.
      for (UINTN G = 0; (G <= Program.Groups) && (G < MaxSpans); G++) {
        UINTN  From = (G == 0) ? Begin : Search.Start[G];
        UINTN  To   = (G == 0) ? Search.MatchEnd : Search.End[G];
        Spans[G].Set    = (From != kUnset) && (To != kUnset) && (To >= From);
        Spans[G].Start  = Spans[G].Set ? From : 0;
        Spans[G].Length = Spans[G].Set ? To - From : 0;
      }
      return EFI_SUCCESS;
    }
    if (Search.Steps > SHIM_REGEX_MAX_STEPS) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}
