/** @file  Console models of the simulated platform: console input with scripted keys (each with
           the virtual time it is pressed at), console output captured as a screen of text cells
           plus a transcript, and a graphics output device with modes and a frame buffer. They are
           installed on console handles at every POST and become gST->ConIn, ConOut and StdErr.
           Keys not read before a reset are still there in the next POST, as typed-ahead keys are. **/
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
  struct Key { EFI_INPUT_KEY Key; UINT32 ShiftState; uint64_t AtNs; };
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

 private:
  std::deque<Key>                         mKeys;
  std::vector<std::pair<UINTN, UINTN>>    mTextModes = { { 80, 25 }, { 80, 50 }, { 100, 31 } };
  std::vector<std::pair<UINT32, UINT32>>  mGraphicsModes = { { 800, 600 }, { 1024, 768 }, { 1280, 1024 } };
  bool                                    mNoGraphics = false;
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
