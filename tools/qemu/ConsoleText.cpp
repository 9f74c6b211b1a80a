// Streaming ANSI/VT100 cleaner for serial console captures.
#include "ConsoleText.h"

#include <cstdlib>

// Strips escape sequences from a console byte stream and rebuilds lines from cursor movement. Feed
// runs a state machine whose state, sequence parameters and cursor position live in the object, so
// a sequence cut between two calls is resumed. Cursor moves and screen clears go through
// LineBreak, which writes nothing on an empty line, so repeated moves give no blank lines.
void
CONSOLE_CLEANER::LineBreak (std::string &Out)
{
  if (!mLineEmpty) {
    Out       += '\n';
    mLineEmpty = true;
  }
}

// ESC [ row ; column H (or f): both 1-based, each defaulting to 1.
void
CONSOLE_CLEANER::CursorPosition (std::string &Out)
{
  // Parameters 5;10 give row 5 and column 10; an empty part keeps the default 1, and a zero is
  // raised to 1 below.
  long    Row    = 1;
  long    Column = 1;
  size_t  Semi   = mParams.find (';');
  if (!mParams.empty () && (Semi != 0)) {
    Row = std::atol (mParams.substr (0, Semi).c_str ());
  }
  if ((Semi != std::string::npos) && (Semi + 1 < mParams.size ())) {
    Column = std::atol (mParams.c_str () + Semi + 1);
  }
  Row    = (Row < 1) ? 1 : Row;
  Column = (Column < 1) ? 1 : Column;

  // An unknown row is -1 and never equals Row, which is at least 1, so the first move after a
  // clear takes this branch.
  if ((Row != mRow) || (Column < mColumn)) {
    LineBreak (Out);
  } else if ((Column > mColumn) && !mLineEmpty) {
    Out += ' ';
  }
  mRow    = Row;
  mColumn = Column;
}

std::string
CONSOLE_CLEANER::Feed (const std::string &Raw)
{
  std::string  Out;

  for (unsigned char Byte : Raw) {
    switch (mState) {
      case STATE::Text:
        if (Byte == 0x1B) {
          mState = STATE::Escape;
        } else if (Byte == '\n') {
          Out       += '\n';
          mLineEmpty = true;
          mRow       = (mRow < 0) ? -1 : mRow + 1;
        } else if (Byte == '\r') {
          mColumn = 1;
        } else if ((Byte == '\t') || ((Byte >= 0x20) && (Byte != 0x7F))) {
          Out       += (char)Byte;
          mLineEmpty = false;
          if ((Byte & 0xC0) != 0x80) {
            mColumn++;  // a UTF-8 continuation byte does not move the cursor
          }
        }
        // Backspace, BEL and the other controls carry no text.
        break;

      case STATE::Escape:
        if (Byte == '[') {
          mState = STATE::Csi;
          mParams.clear ();
        } else if (Byte == ']') {
          mState = STATE::Osc;
        } else if ((Byte >= 0x20) && (Byte <= 0x2F)) {
          mState = STATE::EscapeIntermediate;
        } else if (Byte != 0x1B) {
          mState = STATE::Text;
        }
        break;

      case STATE::EscapeIntermediate:
        if ((Byte < 0x20) || (Byte > 0x2F)) {
          mState = STATE::Text;
        }
        break;

      case STATE::Csi:
        if (Byte == 0x1B) {
          mState = STATE::Escape;
        } else if ((Byte >= 0x40) && (Byte <= 0x7E)) {
          if ((Byte == 'H') || (Byte == 'f')) {
            CursorPosition (Out);
          } else if (Byte == 'J') {
            LineBreak (Out);
            mRow = -1;
          }
          mState = STATE::Text;
        } else if (mParams.size () < 32) {
          // At most 32 parameter bytes are kept, but a longer sequence is still read to its final
          // byte, so none of it leaks into the text.
          mParams += (char)Byte;
        }
        break;

      case STATE::Osc:
        if (Byte == 0x07) {
          mState = STATE::Text;
        } else if (Byte == 0x1B) {
          mState = STATE::OscEscape;
        }
        break;

      case STATE::OscEscape:
        mState = (Byte == '\\') ? STATE::Text : STATE::Osc;
        break;
    }
  }

  return Out;
}

std::string
CleanConsoleText (const std::string &Raw)
{
  CONSOLE_CLEANER  Cleaner;

  return Cleaner.Feed (Raw);
}
