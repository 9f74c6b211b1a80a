// Cleans the raw serial console of a QEMU run into plain text: ANSI escape sequences and CR are
// dropped. The firmware draws its screen with cursor positioning, so the cleaner follows the
// cursor: a move to another row, or back on the same row (text drawn over), starts a new line;
// a move forward on the row leaves one space; a screen clear starts a new line. The line editor
// of the shell (one positioning per typed key) so reads as the line typed. Streaming: bytes may
// arrive split anywhere.
#pragma once
#include <string>

class CONSOLE_CLEANER {
 public:
  // Cleans Raw (the next bytes of the console) and returns the text it completes.
  std::string Feed (const std::string &Raw);

 private:
  enum class STATE { Text, Escape, Csi, Osc, OscEscape, EscapeIntermediate };
  void LineBreak (std::string &Out);
  void CursorPosition (std::string &Out);

  STATE        mState     = STATE::Text;
  bool         mLineEmpty = true;
  std::string  mParams;          // parameter bytes of the CSI sequence being read
  long         mRow       = -1;  // 1-based cursor row, -1 when not known
  long         mColumn    = 1;   // 1-based cursor column
};

// Cleans a whole console capture at once.
std::string CleanConsoleText (const std::string &Raw);
