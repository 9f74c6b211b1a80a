// Scripted serial input for a QEMU run: a list of steps that wait for console text and then
// send keys. The script is plain text, one step a line; '#' starts a comment line.
//
//   wait <text>    waits until the cleaned console shows <text> after the previous match
//   match <regex>  waits until an ECMAScript regex matches a console line after the previous
//                  match; its groups become $1..$9 for later sends
//   send <keys>    sends keys to the serial port
//
// <text> and <keys> take the escapes \r \n \t \e (ESC) \\ \$ and \xNN; in <keys>, $1..$9 stand
// for the groups of the last match. A step runs only once every step before it has run.
#pragma once
#include <regex>
#include <string>
#include <vector>

struct SCRIPT_STEP {
  enum class KIND { Wait, Match, Send };
  KIND         Kind;
  std::string  Text;   // decoded text of a wait; the keys of a send as written; the pattern of a match
  std::regex   Pattern;
  unsigned     Line;   // line in the script, for messages
};

// Decodes the escapes above. With Captures, $1..$9 are replaced by those groups (an absent
// group by nothing); without, '$' is an ordinary character. Returns false (and sets Error) on
// an unknown or truncated escape.
bool DecodeScriptEscapes (const std::string &In, const std::vector<std::string> *Captures, std::string &Out,
                          std::string &Error);

// Parses a script. Returns false (and sets Error, naming the line) on the first bad line.
bool ParseSerialScript (const std::string &Source, std::vector<SCRIPT_STEP> &Steps, std::string &Error);

// Describes a step for a message: `wait "Press ESC"` (line 3).
std::string DescribeStep (const SCRIPT_STEP &Step);

// Runs a parsed script against console text as it arrives.
class SCRIPT_RUNNER {
 public:
  explicit SCRIPT_RUNNER (std::vector<SCRIPT_STEP> Steps) : mSteps (std::move (Steps)) {}

  // Appends cleaned console text and returns the keys that are due now (possibly none).
  std::string Feed (const std::string &CleanText);
  // The console has gone quiet: a line still being drawn (a prompt without a line end) may
  // now be matched by a match step. Returns the keys due, like Feed.
  std::string Idle ();

  bool               Done () const { return mNext >= mSteps.size (); }
  const SCRIPT_STEP  *Pending () const { return Done () ? nullptr : &mSteps[mNext]; }
  // How many steps have run.
  size_t             StepsRun () const { return mNext; }

 private:
  std::string Advance (bool IncludePartialLine);

  std::vector<SCRIPT_STEP>  mSteps;
  std::string               mText;
  size_t                    mCursor = 0;
  size_t                    mNext   = 0;
  std::vector<std::string>  mCaptures;
};
