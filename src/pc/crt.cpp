// The console text unit: a window on the screen, colours, cursor, clearing, key
// reads and line input, written entirely over int 0x10 and int 0x16.
#include "pc/crt.h"

#include <algorithm>
#include <string>

#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/interrupts.h"
#include "pc/registers.h"
#include "pc/screen.h"
#include "pc/stops.h"
#include "pc/vectors.h"

namespace pc::crt {
namespace {

constexpr uint8_t kPage = 0;

// The control characters act as the BIOS teletype's do.
constexpr uint8_t kBell = bios::video::kBell;
constexpr uint8_t kBackspace = bios::video::kBackspace;
constexpr uint8_t kLineFeed = bios::video::kLineFeed;
constexpr uint8_t kCarriageReturn = bios::video::kCarriageReturn;
constexpr uint8_t kEnter = kCarriageReturn;
constexpr uint8_t kFirstPrintable = 32;
constexpr size_t kMaxLine = 255;
constexpr int kBreakExitCode = 255;
constexpr uint8_t kAnyUpperBits = 0xF0;
constexpr uint8_t kBackgroundBits = 0x07;
constexpr int kBackgroundShift = 4;
constexpr uint16_t kMaxDosWrite = 0xFFFF;

constexpr Rect kWholeScreen{{0, 0}, {kScreenRows - 1, kScreenCols - 1}};

struct State {
  Rect window = kWholeScreen;
  uint8_t textAttr = attr::kDefault;
  uint8_t normAttr = attr::kDefault;  // found on the screen at Init
  bool toStdOutput = false;
  uint8_t pendingScan = 0;  // second half of an extended key, 0: none
};
State state;

// --- the BIOS calls the unit is made of --------------------------------------

Registers Video(uint8_t function) {
  Registers r;
  r.set_ah(function);
  return r;
}

Position BiosCursor() {
  Registers r = Video(bios::video::kReadCursor);
  r.set_bh(kPage);
  Intr(vec::kVideo, r);
  return Position{r.dh(), r.dl()};
}

void SetBiosCursor(Position at) {
  Registers r = Video(bios::video::kSetCursor);
  r.set_bh(kPage);
  r.set_dh(static_cast<uint8_t>(at.row));
  r.set_dl(static_cast<uint8_t>(at.col));
  Intr(vec::kVideo, r);
}

// lines > 0 up, < 0 down, 0 clears; in the current text attribute.
void ScrollArea(Rect area, int lines) {
  Registers r = Video(lines < 0 ? bios::video::kScrollDown : bios::video::kScrollUp);
  r.set_al(static_cast<uint8_t>(lines < 0 ? -lines : lines));
  r.set_bh(state.textAttr);
  r.set_ch(static_cast<uint8_t>(area.topLeft.row));
  r.set_cl(static_cast<uint8_t>(area.topLeft.col));
  r.set_dh(static_cast<uint8_t>(area.bottomRight.row));
  r.set_dl(static_cast<uint8_t>(area.bottomRight.col));
  Intr(vec::kVideo, r);
}

void WriteCellAtCursor(uint8_t ch) {
  Registers r = Video(bios::video::kWriteCharAttr);
  r.set_al(ch);
  r.set_bh(kPage);
  r.set_bl(state.textAttr);
  r.cx = 1;
  Intr(vec::kVideo, r);
}

// Nothing shows; a driver watching the teletype can pass the bell on.
void RingBell() {
  Registers r = Video(bios::video::kTeletype);
  r.set_al(kBell);
  Intr(vec::kVideo, r);
}

uint8_t AttrAtCursor() {
  Registers r = Video(bios::video::kReadCharAttr);
  r.set_bh(kPage);
  Intr(vec::kVideo, r);
  return r.ah();
}

// --- the window ------------------------------------------------------------------

const Position& WinTop() { return state.window.topLeft; }
const Position& WinBottom() { return state.window.bottomRight; }

Position ClampToWindow(Position p) {
  return Position{std::clamp(p.row, WinTop().row, WinBottom().row), std::clamp(p.col, WinTop().col, WinBottom().col)};
}

void LineFeed(Position& at) {
  if (at.row < WinBottom().row)
    ++at.row;
  else
    ScrollArea(state.window, 1);
}

// Console output: the BIOS cursor is read once, moved only when a character goes
// somewhere else than where it stands, and left where the text ended. A cursor
// that something else put outside the window starts from the window's nearest cell.
void WriteToWindow(std::string_view text) {
  Position bios = BiosCursor();
  Position at = ClampToWindow(bios);
  for (const char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    switch (c) {
      case kCarriageReturn: at.col = WinTop().col; break;
      case kLineFeed: LineFeed(at); break;
      case kBackspace:
        if (at.col > WinTop().col) --at.col;
        break;
      case kBell: RingBell(); break;
      default:
        if (at != bios) SetBiosCursor(bios = at);
        WriteCellAtCursor(c);
        if (++at.col > WinBottom().col) {
          at.col = WinTop().col;
          LineFeed(at);
        }
    }
  }
  if (at != bios) SetBiosCursor(at);
}

// The DOS device takes the bytes as they are. A failure ends the program with the
// run-time error report, which goes to the console so that it cannot fail again.
void WriteToStdOutput(std::string_view text) {
  while (!text.empty()) {
    const auto count = static_cast<uint16_t>(std::min<size_t>(text.size(), kMaxDosWrite));
    uint16_t done = 0;
    if (const uint16_t error = dos::Write(dos::kStdOut, text.data(), count, done)) {
      state.toStdOutput = false;
      RunError(error);
    }
    text.remove_prefix(count);
  }
}

// Ctrl-Break is acted on here, at the start of every console read or write.
void CheckBreak() {
  if (!BreakPending()) return;
  ClearBreak();
  WriteToWindow("^C\r\n");
  Halt(kBreakExitCode);
}

}  // namespace

void Init() {
  state = {};
  state.normAttr = state.textAttr = AttrAtCursor();
}

void TextMode() {
  Registers r = Video(bios::video::kSetMode);
  r.set_al(bios::video::kColorText80x25);
  Intr(vec::kVideo, r);
  state.window = kWholeScreen;
  state.textAttr = state.normAttr;
}

void Window(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || x1 > x2 || x2 > kScreenCols || y1 < 1 || y1 > y2 || y2 > kScreenRows) return;
  state.window = Rect{{y1 - 1, x1 - 1}, {y2 - 1, x2 - 1}};
  SetBiosCursor(WinTop());
}

void GotoXY(int x, int y) {
  const Position at{WinTop().row + y - 1, WinTop().col + x - 1};
  if (x < 1 || y < 1 || at.row > WinBottom().row || at.col > WinBottom().col) return;
  SetBiosCursor(at);
}

int WhereX() { return BiosCursor().col - WinTop().col + 1; }
int WhereY() { return BiosCursor().row - WinTop().row + 1; }

void TextColor(uint8_t color) {
  state.textAttr = static_cast<uint8_t>((state.textAttr & attr::kBackground) | (color & attr::kForeground) |
                                        ((color & kAnyUpperBits) ? attr::kBlink : 0));
}

void TextBackground(uint8_t color) {
  state.textAttr = static_cast<uint8_t>((state.textAttr & (attr::kBlink | attr::kForeground)) |
                                        ((color & kBackgroundBits) << kBackgroundShift));
}

void HighVideo() { state.textAttr |= attr::kHighIntensity; }
uint8_t TextAttr() { return state.textAttr; }
void SetTextAttr(uint8_t attr) { state.textAttr = attr; }

void ClrScr() {
  CheckBreak();
  ScrollArea(state.window, 0);
  SetBiosCursor(WinTop());
}

void ClrEol() {
  CheckBreak();
  const Position at = BiosCursor();
  if (at.col > WinBottom().col) return;
  ScrollArea(Rect{at, {at.row, WinBottom().col}}, 0);
}

bool KeyPressed() {
  CheckBreak();
  if (state.pendingScan != 0) return true;
  Registers r;
  r.set_ah(bios::keyboard::kKeyAvailable);
  Intr(vec::kKeyboard, r);
  return !r.Flag(flags::kZero);
}

char ReadKey() {
  CheckBreak();
  if (state.pendingScan != 0) {
    const uint8_t scan = state.pendingScan;
    state.pendingScan = 0;
    return static_cast<char>(scan);
  }
  Registers r;
  r.set_ah(bios::keyboard::kReadKey);
  Intr(vec::kKeyboard, r);
  if (r.al() == 0) state.pendingScan = r.ah();
  return static_cast<char>(r.al());
}

std::string ReadLine() {
  CheckBreak();
  std::string line;
  for (;;) {
    const char key = ReadKey();
    const auto c = static_cast<uint8_t>(key);
    if (c == 0) {
      state.pendingScan = 0;  // an extended key: none of them edits a line
    } else if (c == kEnter) {
      WriteToWindow("\r\n");
      return line;
    } else if (c == kBackspace) {
      if (line.empty()) continue;
      line.pop_back();
      WriteToWindow("\b \b");
    } else if (c >= kFirstPrintable && line.size() < kMaxLine) {
      line += key;
      WriteToWindow(std::string_view(&key, 1));
    }
  }
}

void Write(std::string_view text) {
  CheckBreak();
  if (state.toStdOutput)
    WriteToStdOutput(text);
  else
    WriteToWindow(text);
}

void Write(long number) { Write(std::to_string(number)); }

void WriteLn(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  Write(line);
}

void BindStdOutput() { state.toStdOutput = true; }
void BindConsole() { state.toStdOutput = false; }
bool BoundToStdOutput() { return state.toStdOutput; }

}  // namespace pc::crt
