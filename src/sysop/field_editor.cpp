// The field editor's keys, and the field shown afresh after every key.
#include "sysop/field_editor.h"

#include <algorithm>

#include "pc/bios.h"
#include "pc/crt.h"
#include "pc/interrupts.h"
#include "pc/vectors.h"

namespace sysop {
namespace {

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEscape = 27;
constexpr uint8_t kFirstTyped = 32;
constexpr uint8_t kLastTyped = 127;

// Cursor shapes by scan line: a block while overwriting, an underline while inserting.
constexpr uint8_t kBlockFirst = 0, kBlockLast = 15;
constexpr uint8_t kUnderlineFirst = 6, kUnderlineLast = 7;

void SetCursorShape(uint8_t first, uint8_t last) {
  pc::Registers r;
  r.set_ah(pc::bios::video::kSetCursorShape);
  r.set_ch(first);
  r.set_cl(last);
  pc::Intr(pc::vec::kVideo, r);
}

// Cell n of the field (1-based).
char& Cell(FieldState& f, int n) { return f.Cells[static_cast<size_t>(n - 1)]; }

// Cells from `from` to width + 1 move one to the left; the last one becomes blank.
void ShiftLeftFrom(FieldState& f, int from) {
  for (int i = from; i <= f.Width; ++i) Cell(f, i) = Cell(f, i + 1);
  Cell(f, f.Width + 1) = ' ';
}

void Type(FieldState& f, char ch) {
  if (f.Position > f.Width) return;
  if (f.Insert)
    for (int i = f.Width; i > f.Position; --i) Cell(f, i) = Cell(f, i - 1);
  Cell(f, f.Position) = ch;
  ++f.Position;
}

void ExtendedKey(FieldState& f, uint8_t scan) {
  namespace scan_code = pc::bios::scan;
  switch (scan) {
    case scan_code::kHome: f.Position = 1; break;
    case scan_code::kLeft:
      if (f.Position > 1) --f.Position;
      break;
    case scan_code::kRight:
      if (f.Position < f.Width - 1) ++f.Position;
      break;
    case scan_code::kEnd: f.Position = f.Width; break;
    case scan_code::kInsert:
      f.Insert = !f.Insert;
      f.Insert ? SetCursorShape(kUnderlineFirst, kUnderlineLast) : SetCursorShape(kBlockFirst, kBlockLast);
      break;
    case scan_code::kDelete:
      if (f.Position <= f.Width) ShiftLeftFrom(f, f.Position);
      break;
    default: break;
  }
}

void Show(const FieldState& f, uint8_t x, uint8_t y) {
  pc::crt::GotoXY(x, y);
  pc::crt::Write(std::string_view(f.Cells).substr(0, f.Width));
  pc::crt::GotoXY(x + f.Position - 1, y);
}

}  // namespace

FieldState StartField(uint8_t width, const std::string& initial) {
  FieldState f;
  f.Width = width;
  f.Cells.assign(width + 1, ' ');
  std::copy_n(initial.begin(), std::min<size_t>(initial.size(), width), f.Cells.begin());
  return f;
}

void HandleKey(FieldState& f, uint8_t code, uint8_t scan) {
  if (code >= kFirstTyped && code <= kLastTyped)
    Type(f, static_cast<char>(code));
  else if (code == kBackspace && f.Position >= 2)
    ShiftLeftFrom(f, --f.Position);
  else if (code == kTab || code == kEnter)
    f.Finished = true;
  else if (code == kEscape) {
    std::fill(f.Cells.begin(), f.Cells.end(), ' ');
    f.Position = 1;
  } else if (code == 0)
    ExtendedKey(f, scan);
  Cell(f, f.Width + 1) = ' ';
}

std::string EditField(uint8_t x, uint8_t y, uint8_t foreground, uint8_t background, uint8_t width,
                      const std::string& initial) {
  pc::crt::TextColor(foreground);
  pc::crt::TextBackground(background);
  FieldState f = StartField(width, initial);
  Show(f, x, y);
  while (!f.Finished) {
    const auto code = static_cast<uint8_t>(pc::crt::ReadKey());
    const uint8_t scan = code == 0 ? static_cast<uint8_t>(pc::crt::ReadKey()) : 0;
    HandleKey(f, code, scan);
    Show(f, x, y);
  }
  return f.Cells.substr(0, width);
}

}  // namespace sysop
