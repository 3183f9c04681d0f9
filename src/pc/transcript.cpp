// The transcript's line rules: where a line ends and when an empty one shows.
// Text is kept as CP437 until the line ends, then given out as UTF-8.
#include "pc/transcript.h"

#include <string_view>

#include "pc/cp437.h"

namespace pc {
namespace {

// Bytes that show as nothing at the end of a line: space and NUL.
constexpr std::string_view kBlanks{" \0", 2};

}  // namespace

void Transcript::CellWritten(Position at, Cell cell) {
  if (at.row != row_) {  // written away from the cursor's row: a line of its own
    EndLine();
    row_ = at.row;
  }
  line_ += static_cast<char>(cell.ch);
  // Blanks alone (a cleared row, an empty field) make no line of the transcript.
  if (cell.ch != ' ' && cell.ch != 0) written_ = true;
}

void Transcript::CursorMoved(Position to) {
  if (to.row == row_) return;
  if (written_)
    Emit();
  else if (to.row == row_ + 1)
    out_ += '\n';
  line_.clear();
  row_ = to.row;
}

void Transcript::Scrolled(Rect area, int lines, uint8_t) {
  // A new line at the bottom of a window scrolls it instead of moving the cursor down.
  const int height = area.bottomRight.row - area.topLeft.row + 1;
  const bool newLine = lines > 0 && lines < height && row_ == area.bottomRight.row;
  if (written_ || newLine) Emit();
}

void Transcript::ModeSet() { EndLine(); }

void Transcript::EndLine() {
  if (written_) Emit();
  line_.clear();
}

std::string Transcript::TakeOutput() {
  std::string taken;
  taken.swap(out_);
  return taken;
}

void Transcript::Reset() {
  line_.clear();
  written_ = false;
  row_ = 0;
  out_.clear();
}

void Transcript::Emit() {
  const size_t end = line_.find_last_not_of(kBlanks);
  line_.resize(end == std::string::npos ? 0 : end + 1);
  for (char c : line_) AppendCp437AsUtf8(out_, static_cast<uint8_t>(c));
  out_ += '\n';
  line_.clear();
  written_ = false;
}

}  // namespace pc
