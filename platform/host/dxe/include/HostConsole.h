/** @file  Console models of the simulated platform: console input with scripted keys (each with
           the virtual time it is pressed at), console output captured as a screen of text cells
           plus a transcript, and a graphics output device with modes and a frame buffer. They are
           installed on console handles at every POST and become gST->ConIn, ConOut and StdErr.
           Keys not read before a reset are still there in the next POST, as typed-ahead keys are.
           As real consoles do: a key's registered notifies run from a timer at TPL_CALLBACK once
           the key is pressed (read or not), never inside the reader; text output knows a glyph
           set and answers EFI_WARN_UNKNOWN_GLYPH (OutputString) or EFI_UNSUPPORTED (TestString)
           for a character outside it; a serial terminal reports no valid shift or toggle state. **/
#pragma once
#include "HostDxe.h"

#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>

#include <deque>

namespace QzHost {

class FakeConsole {
 public:
  struct Key { EFI_INPUT_KEY Key; UINT32 ShiftState; uint64_t AtNs; bool Notified; };
  void Reset ();
  // A key pressed at AtNs on the virtual clock (0: already pressed).
  void PushKey (UINT16 ScanCode, CHAR16 Char, UINT32 ShiftState = 0, uint64_t AtNs = 0);
  // Each character of Text as a key (CR for '\n'), pressed at AtNs.
  void Type (const std::u16string &Text, uint64_t AtNs = 0);
  std::deque<Key> &Keys () { return mKeys; }
  // Text modes offered (columns, rows); mode 0 is 80 x 25 unless set.
  void SetTextModes (std::vector<std::pair<UINTN, UINTN>> Modes) { mTextModes = std::move (Modes); }
  const std::vector<std::pair<UINTN, UINTN>> &TextModes () const { return mTextModes; }
  // Graphics modes offered (width, height).
  void SetGraphicsModes (std::vector<std::pair<UINT32, UINT32>> Modes) { mGraphicsModes = std::move (Modes); }
  const std::vector<std::pair<UINT32, UINT32>> &GraphicsModes () const { return mGraphicsModes; }
  void SetNoGraphics (bool None) { mNoGraphics = None; }
  bool NoGraphics () const { return mNoGraphics; }
  // A serial terminal (KeyShiftState and KeyToggleState 0: not valid) instead of a keyboard,
  // which reports the scripted shift state with EFI_SHIFT_STATE_VALID and EFI_TOGGLE_STATE_VALID.
  void SetSerial (bool Serial) { mSerial = Serial; }
  bool Serial () const { return mSerial; }
  // The characters output can draw, as inclusive ranges; CR, LF, BS and NUL are controls.
  // Default: printable ASCII, Latin-1, the arrows and the box-drawing, block and shape glyphs.
  void SetGlyphs (std::vector<std::pair<CHAR16, CHAR16>> Ranges) { mGlyphs = std::move (Ranges); }
  bool HasGlyph (CHAR16 Char) const;

 private:
  std::deque<Key>                         mKeys;
  std::vector<std::pair<UINTN, UINTN>>    mTextModes = { { 80, 25 }, { 80, 50 }, { 100, 31 } };
  std::vector<std::pair<UINT32, UINT32>>  mGraphicsModes = { { 800, 600 }, { 1024, 768 }, { 1280, 1024 } };
  bool                                    mNoGraphics = false;
  bool                                    mSerial = false;
  std::vector<std::pair<CHAR16, CHAR16>>  mGlyphs;
};
FakeConsole &HostConsole ();

// What the current POST's console shows.
struct ScreenCell { CHAR16 Char; UINT8 Attribute; };
std::vector<std::string> HostScreenLines ();         // each row, trailing blanks dropped
bool        HostScreenContains (const std::string &Text);
std::string HostTranscript ();                       // everything written, in order
EFI_GRAPHICS_OUTPUT_BLT_PIXEL HostPixel (UINT32 X, UINT32 Y);
size_t      HostKeysRead ();

}  // namespace QzHost
