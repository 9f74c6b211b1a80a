// Parser and runner of serial input scripts.
#include "SerialScript.h"

namespace {

// Turns script text into steps, then works through them as console text arrives. ParseSerialScript
// checks escapes and patterns up front, so a step that parsed needs no error path at run time.
// SCRIPT_RUNNER collects the console in mText; mCursor marks where the last hit ended and mNext
// the step to do. Feed and Idle both go through Advance, which returns the keys of the sends it
// reached, with groups captured by the latest match filled in.
int
HexDigit (char C)
{
  if ((C >= '0') && (C <= '9')) {
    return C - '0';
  }
  if ((C >= 'a') && (C <= 'f')) {
    return C - 'a' + 10;
  }
  if ((C >= 'A') && (C <= 'F')) {
    return C - 'A' + 10;
  }
  return -1;
}

}  // namespace

// With null Captures a '$' is plain text, as in a wait; otherwise $1 to $9 are replaced by the
// captured groups. On failure Error is set and Out holds only what was decoded so far.
bool
DecodeScriptEscapes (const std::string &In, const std::vector<std::string> *Captures, std::string &Out,
                     std::string &Error)
{
  Out.clear ();
  for (size_t Index = 0; Index < In.size (); Index++) {
    char  C = In[Index];
    if ((C == '$') && (Captures != nullptr) && (Index + 1 < In.size ()) && (In[Index + 1] >= '1') &&
        (In[Index + 1] <= '9'))
    {
      size_t  Group = (size_t)(In[++Index] - '0');
      // A group that does not exist adds nothing. This lets the parser check a send with an empty
      // capture list.
      if (Group < Captures->size ()) {
        Out += (*Captures)[Group];
      }
      continue;
    }
    if (C != '\\') {
      Out += C;
      continue;
    }
    if (Index + 1 >= In.size ()) {
      Error = "escape at end of text";
      return false;
    }
    char  E = In[++Index];
    switch (E) {
      case 'r':  Out += '\r'; break;
      case 'n':  Out += '\n'; break;
      case 't':  Out += '\t'; break;
      case 'e':  Out += '\x1b'; break;
      case '\\': Out += '\\'; break;
      case '$':  Out += '$'; break;
      case 'x': {
        int  High = (Index + 1 < In.size ()) ? HexDigit (In[Index + 1]) : -1;
        int  Low  = (Index + 2 < In.size ()) ? HexDigit (In[Index + 2]) : -1;
        if ((High < 0) || (Low < 0)) {
          Error = "\\x needs two hex digits";
          return false;
        }
        // Exactly two digits are used: \x414 gives High 4 and Low 1, so 'A', and the last '4' is
        // an ordinary character. Index ends on the second digit and the loop steps past it.
        Out   += (char)((High << 4) | Low);
        Index += 2;
        break;
      }
      default:
        Error = std::string ("unknown escape \\") + E;
        return false;
    }
  }
  return true;
}

// Stops at the first error, with the steps before it left in Steps. Blank and comment lines are
// skipped but counted, so the numbers in messages match the script.
bool
ParseSerialScript (const std::string &Source, std::vector<SCRIPT_STEP> &Steps, std::string &Error)
{
  Steps.clear ();
  unsigned  LineNumber = 0;
  size_t    Start      = 0;

  while (Start <= Source.size ()) {
    size_t       End  = Source.find ('\n', Start);
    std::string  Line = Source.substr (Start, (End == std::string::npos) ? std::string::npos : End - Start);
    // One past the size ends the loop after a last line without a newline. A source that ends in a
    // newline gives one more empty line, which is skipped.
    Start = (End == std::string::npos) ? Source.size () + 1 : End + 1;
    LineNumber++;

    if (!Line.empty () && (Line.back () == '\r')) {
      Line.pop_back ();
    }
    size_t  First = Line.find_first_not_of (" \t");
    if ((First == std::string::npos) || (Line[First] == '#')) {
      continue;
    }
    Line = Line.substr (First);

    // Only the first space separates. Further spaces, trailing ones included, belong to the
    // argument, so a wait can ask for the space after a prompt.
    size_t       Space   = Line.find (' ');
    std::string  Keyword = Line.substr (0, Space);
    std::string  Arg     = (Space == std::string::npos) ? "" : Line.substr (Space + 1);
    std::string  Where   = "line " + std::to_string (LineNumber) + ": ";
    SCRIPT_STEP  Step{};
    Step.Line = LineNumber;

    if (Arg.empty ()) {
      Error = Where + "'" + Keyword + "' needs an argument";
      return false;
    }
    if ((Keyword == "wait") || (Keyword == "send")) {
      std::vector<std::string>  NoCaptures;
      std::string               Decoded;
      std::string               EscapeError;
      bool                      IsSend = (Keyword == "send");
      // A send is decoded here only to check it. The raw text is stored, because its captures are
      // not known until the script runs.
      if (!DecodeScriptEscapes (Arg, IsSend ? &NoCaptures : nullptr, Decoded, EscapeError)) {
        Error = Where + EscapeError;
        return false;
      }
      Step.Kind = IsSend ? SCRIPT_STEP::KIND::Send : SCRIPT_STEP::KIND::Wait;
      Step.Text = IsSend ? Arg : Decoded;
    } else if (Keyword == "match") {
      Step.Kind = SCRIPT_STEP::KIND::Match;
      Step.Text = Arg;
      try {
        // The pattern goes in undecoded, so its backslashes belong to the regex. The constructor
        // throws on bad syntax.
        Step.Pattern = std::regex (Arg, std::regex::ECMAScript);
      } catch (const std::regex_error &E) {
        Error = Where + "bad regex: " + E.what ();
        return false;
      }
    } else {
      Error = Where + "unknown step '" + Keyword + "' (wait, match or send)";
      return false;
    }
    Steps.push_back (std::move (Step));
  }
  return true;
}

std::string
DescribeStep (const SCRIPT_STEP &Step)
{
  const char  *Kind = (Step.Kind == SCRIPT_STEP::KIND::Wait)  ? "wait" :
                      (Step.Kind == SCRIPT_STEP::KIND::Match) ? "match" : "send";
  std::string  Shown;
  for (char C : Step.Text) {
    // Control characters are shown as hex, ESC as \x1B, to keep the message on one line. Without
    // the cast, bytes above 0x7F would count as negative where char is signed.
    if ((unsigned char)C < 0x20) {
      static const char  Hex[] = "0123456789ABCDEF";
      Shown += "\\x";
      Shown += Hex[(C >> 4) & 0xF];
      Shown += Hex[C & 0xF];
    } else {
      Shown += C;
    }
  }
  return std::string (Kind) + " \"" + Shown + "\" (line " + std::to_string (Step.Line) + ")";
}

// Does as many steps as the text allows and stops at the first wait or match not yet met. Searches
// start at mCursor, so text is used once: two equal waits need two occurrences. Text that arrived
// before its step's turn still counts if it lies after the cursor.
std::string
SCRIPT_RUNNER::Advance (bool IncludePartialLine)
{
  std::string  Keys;

  while (!Done ()) {
    SCRIPT_STEP  &Step = mSteps[mNext];
    if (Step.Kind == SCRIPT_STEP::KIND::Send) {
      std::string  Sent;
      std::string  Unused;
      DecodeScriptEscapes (Step.Text, &mCaptures, Sent, Unused);  // checked when parsed
      Keys += Sent;
      mNext++;
      continue;
    }
    if (Step.Kind == SCRIPT_STEP::KIND::Wait) {
      size_t  Found = mText.find (Step.Text, mCursor);
      if (Found == std::string::npos) {
        break;
      }
      mCursor = Found + Step.Text.size ();
      mNext++;
      continue;
    }
    // A match looks at whole lines, so a pattern cannot match half of a value still arriving.
    bool  Matched   = false;
    // After a hit in mid-line, the first line searched is the rest of that line, and ^ matches at
    // its start.
    size_t  LineStart = mCursor;
    while (LineStart < mText.size ()) {
      size_t  LineEnd = mText.find ('\n', LineStart);
      if ((LineEnd == std::string::npos) && !IncludePartialLine) {
        break;
      }
      size_t       Stop = (LineEnd == std::string::npos) ? mText.size () : LineEnd;
      std::string  Line = mText.substr (LineStart, Stop - LineStart);
      std::smatch  Groups;
      if (std::regex_search (Line, Groups, Step.Pattern)) {
        mCaptures.clear ();
        for (size_t G = 0; G < Groups.size (); G++) {
          mCaptures.push_back (Groups[G].str ());
        }
        // The cursor stops right behind the match, so the rest of the line can serve the next
        // step. For "ip=10 ok" at 0 and ip=(\d+), position 0 plus length 5 gives 5.
        mCursor = LineStart + (size_t)Groups.position (0) + (size_t)Groups.length (0);
        Matched = true;
        break;
      }
      if (LineEnd == std::string::npos) {
        break;
      }
      LineStart = LineEnd + 1;
    }
    // The cursor stays put, so the next call searches these lines again, including one that was
    // incomplete.
    if (!Matched) {
      break;
    }
    mNext++;
  }
  return Keys;
}

std::string
SCRIPT_RUNNER::Feed (const std::string &CleanText)
{
  // Text is only ever appended, so mCursor stays valid.
  mText += CleanText;
  return Advance (false);
}

// Adds no text; it lets a match also look at a last line that has no newline yet.
std::string
SCRIPT_RUNNER::Idle ()
{
  return Advance (true);
}
