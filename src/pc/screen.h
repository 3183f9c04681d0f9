// The 80x25 colour text screen: cells of a CP437 character and an attribute,
// the cursor and its shape. It knows nothing of how it is drawn; clients
// observe changes in the order they happen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

// Text attribute, one bit group per line:
//   bits 0-3  foreground colour (bit 3: high intensity)
//   bits 4-6  background colour
//   bit  7    blink
namespace attr {
constexpr uint8_t kForeground = 0x0F;
constexpr uint8_t kHighIntensity = 0x08;
constexpr uint8_t kBackground = 0x70;
constexpr uint8_t kBlink = 0x80;
constexpr uint8_t kDefault = 0x07;  // light grey on black
}  // namespace attr

// The PC's colour numbers 0-7 in the order ANSI's SGR numbers them; the
// table is its own inverse, so it turns ANSI colours into the PC's as well.
constexpr std::array<uint8_t, 8> kPcToAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = attr::kDefault;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// 0-based position on the screen.
struct Position {
  int row = 0;
  int col = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// 0-based rectangle, both corners included.
struct Rect {
  Position topLeft;
  Position bottomRight;
};

struct CursorShape {
  uint8_t first = 6;
  uint8_t last = 7;
  friend bool operator==(const CursorShape&, const CursorShape&) = default;
};

// What a client sees happen to the screen, in order.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  virtual void CellWritten(Position /*at*/, Cell /*cell*/) {}
  virtual void CursorMoved(Position /*to*/) {}
  // lines > 0 scrolls up, < 0 down, 0 clears the rectangle.
  virtual void Scrolled(Rect /*area*/, int /*lines*/, uint8_t /*fillAttr*/) {}
  virtual void ModeSet() {}
  virtual void ShapeChanged(CursorShape /*shape*/) {}
};

class Screen {
 public:
  Screen() { Reset(); }

  void Reset();  // mode 3: blank cells, cursor home, underline cursor
  Cell At(Position p) const { return cells_[Index(p)]; }
  void Put(Position p, Cell c);
  Position cursor() const { return cursor_; }
  void SetCursor(Position p);
  CursorShape shape() const { return shape_; }
  void SetShape(CursorShape s);
  // Scroll a rectangle up (lines > 0) or down (lines < 0), filling with blanks of
  // fillAttr; 0 lines, or as many as the rectangle is high, clears it.
  void Scroll(Rect area, int lines, uint8_t fillAttr);

  // The characters of one row, trailing blanks removed (tests and transcripts).
  std::string RowText(int row) const;

  void AddObserver(ScreenObserver* o) { observers_.push_back(o); }
  void RemoveObserver(ScreenObserver* o);

 private:
  static size_t Index(Position p) { return static_cast<size_t>(p.row * kScreenCols + p.col); }

  std::array<Cell, kScreenCols * kScreenRows> cells_{};
  Position cursor_{};
  CursorShape shape_{};
  std::vector<ScreenObserver*> observers_;
};

// The machine's one screen.
Screen& TheScreen();

}  // namespace pc
