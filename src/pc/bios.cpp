// The BIOS's own int 0x10 (video, over the screen model) and int 0x16 (keyboard,
// over the key buffer) handlers.
#include "pc/bios.h"

#include <algorithm>

#include "pc/host_io.h"
#include "pc/interrupts.h"
#include "pc/screen.h"
#include "pc/stops.h"
#include "pc/vectors.h"

namespace pc::bios {
namespace {

constexpr int kWaitForever = -1;
constexpr int kNoWait = 0;
constexpr uint8_t kActivePage = 0;
constexpr uint8_t kNoShiftKeys = 0;

struct State {
  std::deque<Key> keys;
  FarPtr videoHandler;
  FarPtr keyboardHandler;
};
State state;

Screen& S() { return TheScreen(); }

Position RowCol(uint8_t row, uint8_t col) { return Position{row, col}; }

// --- video -----------------------------------------------------------------

void SetCursorShape(Registers& r) { S().SetShape(CursorShape{r.ch(), r.cl()}); }

void SetCursor(Registers& r) { S().SetCursor(RowCol(r.dh(), r.dl())); }

void ReadCursor(Registers& r) {
  const Position at = S().cursor();
  r.set_dh(static_cast<uint8_t>(at.row));
  r.set_dl(static_cast<uint8_t>(at.col));
  r.set_ch(S().shape().first);
  r.set_cl(S().shape().last);
}

// AL lines (0: clear), BH fill attribute, CH,CL top-left, DH,DL bottom-right.
void ScrollWindow(Registers& r, int direction) {
  const Rect area{RowCol(r.ch(), r.cl()), RowCol(r.dh(), r.dl())};
  S().Scroll(area, direction * r.al(), r.bh());
}

void ReadCharAttr(Registers& r) {
  const Cell c = S().At(S().cursor());
  r.set_al(c.ch);
  r.set_ah(c.attr);
}

// CX cells from the cursor on, row after row, stopping at the end of the screen;
// the cursor stays. keepAttr: the character only, each cell keeps its attribute.
void WriteCells(Registers& r, bool keepAttr) {
  const Position from = S().cursor();
  const int first = from.row * kScreenCols + from.col;
  const int last = std::min<int>(first + r.cx, kScreenCols * kScreenRows);
  for (int i = first; i < last; ++i) {
    const Position at{i / kScreenCols, i % kScreenCols};
    S().Put(at, Cell{r.al(), keepAttr ? S().At(at).attr : r.bl()});
  }
}

// Next row; at the bottom the whole screen goes up one line, the new line taking
// the attribute of the cell at the cursor.
void TeletypeLineFeed(Position& at) {
  if (at.row < kScreenRows - 1) {
    ++at.row;
    return;
  }
  const Rect whole{{0, 0}, {kScreenRows - 1, kScreenCols - 1}};
  S().Scroll(whole, 1, S().At(at).attr);
}

void Teletype(Registers& r) {
  Position at = S().cursor();
  switch (r.al()) {
    case video::kBell: return;
    case video::kBackspace:
      if (at.col > 0) --at.col;
      break;
    case video::kCarriageReturn: at.col = 0; break;
    case video::kLineFeed: TeletypeLineFeed(at); break;
    default:
      S().Put(at, Cell{r.al(), S().At(at).attr});
      if (++at.col == kScreenCols) {
        at.col = 0;
        TeletypeLineFeed(at);
      }
  }
  if (at != S().cursor()) S().SetCursor(at);
}

void GetMode(Registers& r) {
  r.set_al(video::kColorText80x25);
  r.set_ah(kScreenCols);
  r.set_bh(kActivePage);
}

void Video(Registers& r) {
  switch (r.ah()) {
    case video::kSetMode: S().Reset(); break;
    case video::kSetCursorShape: SetCursorShape(r); break;
    case video::kSetCursor: SetCursor(r); break;
    case video::kReadCursor: ReadCursor(r); break;
    case video::kScrollUp: ScrollWindow(r, 1); break;
    case video::kScrollDown: ScrollWindow(r, -1); break;
    case video::kReadCharAttr: ReadCharAttr(r); break;
    case video::kWriteCharAttr: WriteCells(r, false); break;
    case video::kWriteChar: WriteCells(r, true); break;
    case video::kTeletype: Teletype(r); break;
    case video::kGetMode: GetMode(r); break;
    default: break;  // not offered: registers unchanged
  }
}

// --- keyboard --------------------------------------------------------------

uint16_t KeyWord(Key k) { return static_cast<uint16_t>((k.scan << 8) | k.ch); }

// Ctrl-Break puts an empty key word into the buffer on a PC: a key wait ends at
// once, and the console stops at its next read or write.
constexpr uint16_t kBreakWord = 0x0000;

void ReadKey(Registers& r) {
  while (!KeyWaiting()) {
    if (BreakPending()) {
      r.ax = kBreakWord;
      return;
    }
    if (!WaitForInput(kWaitForever)) Halt(0);  // nothing could ever bring a key
  }
  r.ax = KeyWord(PopKey());
}

void KeyAvailable(Registers& r) {
  if (!KeyWaiting()) WaitForInput(kNoWait);  // keys typed meanwhile count too
  const bool waiting = KeyWaiting();
  if (waiting) r.ax = KeyWord(state.keys.front());
  r.SetFlag(flags::kZero, !waiting);
}

void Keyboard(Registers& r) {
  switch (r.ah()) {
    case keyboard::kReadKey:
    case keyboard::kExtendedReadKey: ReadKey(r); break;
    case keyboard::kKeyAvailable:
    case keyboard::kExtendedKeyAvailable: KeyAvailable(r); break;
    case keyboard::kShiftFlags: r.set_al(kNoShiftKeys); break;
    default: break;  // not offered: registers unchanged
  }
}

}  // namespace

void PushKey(Key key) { state.keys.push_back(key); }
bool KeyWaiting() { return !state.keys.empty(); }

Key PopKey() {
  if (state.keys.empty()) return Key{};
  const Key k = state.keys.front();
  state.keys.pop_front();
  return k;
}

void ClearKeys() { state.keys.clear(); }

void InstallBiosHandlers() {
  state.videoHandler = RegisterHandler(Video);
  state.keyboardHandler = RegisterHandler(Keyboard);
  SetIntVec(vec::kVideo, state.videoHandler);
  SetIntVec(vec::kKeyboard, state.keyboardHandler);
}

FarPtr VideoHandler() { return state.videoHandler; }
FarPtr KeyboardHandler() { return state.keyboardHandler; }

}  // namespace pc::bios
