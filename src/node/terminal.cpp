// CP437 bytes in, libvterm in the middle, PC cells out.
#include "node/terminal.h"

#include <vterm.h>

#include <algorithm>
#include <string>

#include "pc/cp437.h"

namespace node {
namespace {

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) to the PC's.
constexpr uint8_t kBright = 8;
constexpr uint8_t kDefaultForeground = 7;

uint8_t PcColor(const VTermColor& c, uint8_t fallback) {
  if (!VTERM_COLOR_IS_INDEXED(&c)) return fallback;
  const uint8_t idx = c.indexed.idx;
  return idx < 16 ? static_cast<uint8_t>(pc::kPcToAnsiColour[idx & 7] | (idx & kBright)) : fallback;
}

// The CP437 byte that shows `ch`, the glyphs of the control range included.
uint8_t Cp437Of(uint32_t ch) {
  if (ch < 0x80) return static_cast<uint8_t>(ch);
  if (const std::optional<uint8_t> high = pc::Cp437FromUnicode(ch)) return *high;
  for (uint8_t b = 1; b < 0x20; ++b)
    if (pc::Cp437ToUnicode(b) == ch) return b;
  return pc::Cp437ToUnicode(0x7F) == ch ? 0x7F : '?';
}

}  // namespace

Terminal::Terminal(Charset input)
    : input_(input), vt_(vterm_new(pc::kScreenRows, pc::kScreenCols)), screen_(vterm_obtain_screen(vt_)) {
  // Only the changes are of interest; libvterm keeps the pointer.
  static const VTermScreenCallbacks kCallbacks = [] {
    VTermScreenCallbacks c{};
    c.damage = [](VTermRect rect, void* self) {
      auto& changed = static_cast<Terminal*>(self)->changed_;
      for (int row = std::max(rect.start_row, 0); row < std::min(rect.end_row, pc::kScreenRows); ++row)
        changed.set(static_cast<size_t>(row));
      return 1;
    };
    return c;
  }();
  vterm_set_utf8(vt_, 1);
  vterm_screen_set_callbacks(screen_, &kCallbacks, this);
  // One report per Feed, the union of what changed in it (moved rows included).
  vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCREEN);
  vterm_screen_reset(screen_, 1);
  changed_.set();
}

Terminal::~Terminal() { vterm_free(vt_); }

void Terminal::Feed(std::string_view bytes) {
  // libvterm reads UTF-8; a CP437 terminal's bytes are turned into it first.
  const std::string utf8 = input_ == Charset::kUtf8 ? std::string(bytes) : TextFor(Charset::kUtf8, bytes);
  vterm_input_write(vt_, utf8.data(), utf8.size());
  vterm_screen_flush_damage(screen_);
}

std::string Terminal::TakeAnswers() {
  std::string answers(vterm_output_get_buffer_current(vt_), '\0');
  answers.resize(vterm_output_read(vt_, answers.data(), answers.size()));
  return answers;
}

void Terminal::CatchUp(int row) const {
  const auto r = static_cast<size_t>(row);
  if (!changed_[r]) return;
  for (int col = 0; col < pc::kScreenCols; ++col)
    cells_[r * pc::kScreenCols + static_cast<size_t>(col)] = Read({row, col});
  changed_.reset(r);
}

pc::Cell Terminal::At(pc::Position p) const {
  CatchUp(p.row);
  return cells_[static_cast<size_t>(p.row * pc::kScreenCols + p.col)];
}

const std::array<pc::Cell, pc::kScreenCols * pc::kScreenRows>& Terminal::Cells() const {
  for (int row = 0; row < pc::kScreenRows; ++row) CatchUp(row);
  return cells_;
}

pc::Cell Terminal::Read(pc::Position p) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{p.row, p.col}, &cell);
  pc::Cell out;
  const uint32_t ch = cell.chars[0];
  out.ch = ch == 0 ? ' ' : Cp437Of(ch);
  uint8_t fg = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) ? kDefaultForeground : PcColor(cell.fg, kDefaultForeground);
  const uint8_t bg = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) ? 0 : PcColor(cell.bg, 0) & 7;
  if (cell.attrs.bold) fg |= kBright;
  out.attr = static_cast<uint8_t>(fg | bg << 4 | (cell.attrs.blink ? pc::attr::kBlink : 0));
  return out;
}

pc::Position Terminal::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pc::Position{pos.row, pos.col};
}

std::string Terminal::RowText(int row) const {
  std::string text;
  for (int col = 0; col < pc::kScreenCols; ++col) text += static_cast<char>(At({row, col}).ch);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace node
