// The local console's drawing and transcript: attributes as SGR, redraws checked
// by replaying them on a small terminal model, and the transcript's line rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/cp437.h"
#include "pc/terminal_draw.h"
#include "pc/transcript.h"

namespace {

using pc::Cell;
using pc::CursorShape;
using pc::Frame;
using pc::Position;

std::string Cup(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

TEST(TerminalDrawTest, AttributesAsSgr) {
  const struct {
    uint8_t attr;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1b[0;37;40m"},    // light grey on black
      {0x01, "\x1b[0;34;40m"},    // PC blue is ANSI 4
      {0x04, "\x1b[0;31;40m"},    // PC red is ANSI 1
      {0x06, "\x1b[0;33;40m"},    // brown
      {0x03, "\x1b[0;36;40m"},    // cyan
      {0x05, "\x1b[0;35;40m"},    // magenta
      {0x0E, "\x1b[0;93;40m"},    // yellow: bright
      {0x08, "\x1b[0;90;40m"},    // dark grey
      {0x1F, "\x1b[0;97;44m"},    // white on blue
      {0x4E, "\x1b[0;93;41m"},    // yellow on red
      {0x70, "\x1b[0;30;47m"},    // black on grey
      {0x8C, "\x1b[0;91;40;5m"},  // blinking light red
      {0xE2, "\x1b[0;32;43;5m"},  // blinking green on brown
  };
  for (auto c : cases) EXPECT_EQ(pc::SgrFor(c.attr), c.sgr) << std::hex << int(c.attr);
}

TEST(TerminalDrawTest, CursorShapesThatHide) {
  const struct {
    CursorShape shape;
    bool hidden;
  } cases[] = {{{6, 7}, false}, {{0, 7}, false}, {{7, 7}, false}, {{7, 6}, true}, {{0x20, 0}, true}, {{0x26, 7}, true}};
  for (auto c : cases) EXPECT_EQ(pc::CursorHidden(c.shape), c.hidden) << int(c.shape.first) << "-" << int(c.shape.last);
}

// Just enough of a terminal to replay what RenderFrame writes: absolute moves,
// SGR, cursor visibility and style, UTF-8 text; no wrapping, as the renderer
// never relies on it.
struct TermCell {
  std::string utf8 = "?";
  std::string sgr;
  friend bool operator==(const TermCell&, const TermCell&) = default;
};

struct Term {
  std::vector<TermCell> cells = std::vector<TermCell>(pc::kScreenCols * pc::kScreenRows);
  Position cursor;
  bool visible = true;
  std::string sgr;
  int printed = 0;

  void Apply(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      if (bytes[i] == '\x1b') {
        ASSERT_EQ(bytes[i + 1], '[');
        const size_t end = bytes.find_first_of("HmhlqABCDJK", i + 2);
        ASSERT_NE(end, std::string::npos);
        const std::string params = bytes.substr(i + 2, end - i - 2);
        if (bytes[end] == 'H') {
          const size_t semi = params.find(';');
          cursor = {std::stoi(params.substr(0, semi)) - 1, std::stoi(params.substr(semi + 1)) - 1};
        } else if (bytes[end] == 'm') {
          sgr = params;
        } else if (params == "?25") {
          visible = bytes[end] == 'h';
        } else {
          ASSERT_EQ(bytes[end], 'q') << "unexpected sequence " << params << bytes[end];
        }
        i = end + 1;
        continue;
      }
      size_t len = 1;
      const auto lead = static_cast<uint8_t>(bytes[i]);
      if (lead >= 0xF0)
        len = 4;
      else if (lead >= 0xE0)
        len = 3;
      else if (lead >= 0xC0)
        len = 2;
      ASSERT_LT(cursor.col, pc::kScreenCols) << "text written past the last column";
      cells[static_cast<size_t>(cursor.row * pc::kScreenCols + cursor.col)] = {bytes.substr(i, len), sgr};
      ++cursor.col;
      ++printed;
      i += len;
    }
  }
};

// What a terminal should show for a frame.
Term Expected(const Frame& f) {
  Term t;
  for (size_t i = 0; i < f.cells.size(); ++i) {
    std::string utf8;
    pc::AppendCp437AsUtf8(utf8, f.cells[i].ch);
    const std::string sgr = pc::SgrFor(f.cells[i].attr);
    t.cells[i] = {utf8, sgr.substr(2, sgr.size() - 3)};
  }
  t.cursor = f.cursor;
  t.visible = !pc::CursorHidden(f.shape);
  return t;
}

Frame Sample() {
  Frame f;
  for (size_t i = 0; i < f.cells.size(); ++i)
    f.cells[i] = Cell{static_cast<uint8_t>(i * 7), static_cast<uint8_t>((i / 13) & 0xFF)};
  f.cursor = {12, 40};
  return f;
}

void ExpectShows(const Term& t, const Frame& f) {
  const Term want = Expected(f);
  for (size_t i = 0; i < want.cells.size(); ++i)
    ASSERT_EQ(t.cells[i], want.cells[i]) << "row " << i / pc::kScreenCols << " col " << i % pc::kScreenCols;
  EXPECT_EQ(t.cursor, want.cursor);
  EXPECT_EQ(t.visible, want.visible);
}

TEST(TerminalDrawTest, FirstDrawShowsEveryCell) {
  const Frame f = Sample();
  Term t;
  t.Apply(pc::RenderFrame(nullptr, f));
  ExpectShows(t, f);
  EXPECT_EQ(t.printed, pc::kScreenCols * pc::kScreenRows);
}

TEST(TerminalDrawTest, RedrawTouchesOnlyChangedCells) {
  const Frame before = Sample();
  Frame after = before;
  const std::vector<size_t> changed = {0, 1, 2, 79, 80, 1000, 1999};  // a run, both row edges, the last cell
  for (size_t i : changed) after.cells[i] = Cell{'#', 0x1E};
  after.cursor = {24, 0};
  after.shape = {0x20, 0};

  Term t;
  t.Apply(pc::RenderFrame(nullptr, before));
  t.printed = 0;
  t.Apply(pc::RenderFrame(&before, after));
  ExpectShows(t, after);
  EXPECT_EQ(t.printed, static_cast<int>(changed.size()));
}

TEST(TerminalDrawTest, OneChangedCellIsAMoveAndItsCharacter) {
  Frame before;
  Frame after = before;
  after.cells[3 * pc::kScreenCols + 10] = Cell{0x82, 0x1E};
  EXPECT_EQ(pc::RenderFrame(&before, after), Cup(4, 11) + pc::SgrFor(0x1E) + "\xc3\xa9" + Cup(1, 1));
}

TEST(TerminalDrawTest, AdjacentCellsNeedOneMoveButAWrapNeedsAnother) {
  Frame before;
  Frame after = before;
  after.cells[5] = Cell{'a', 0x07};
  after.cells[6] = Cell{'b', 0x07};
  after.cells[79] = Cell{'c', 0x07};
  after.cells[80] = Cell{'d', 0x07};
  after.cursor = {1, 1};
  EXPECT_EQ(pc::RenderFrame(&before, after),
            Cup(1, 6) + pc::SgrFor(0x07) + "ab" + Cup(1, 80) + "c" + Cup(2, 1) + "d" + Cup(2, 2));
}

TEST(TerminalDrawTest, UnchangedScreenOnlyPlacesTheCursor) {
  Frame f = Sample();
  EXPECT_EQ(pc::RenderFrame(&f, f), Cup(13, 41));
  Frame hidden = f;
  hidden.shape = {0x20, 0x00};
  EXPECT_EQ(pc::RenderFrame(&f, hidden), Cup(13, 41) + "\x1b[?25l");
  EXPECT_EQ(pc::RenderFrame(&hidden, f), Cup(13, 41) + "\x1b[4 q\x1b[?25h");
}

// Drives a transcript the way the BIOS teletype reports text: each character a
// cell write and a cursor step; CR and LF move the cursor; LF on the last row scrolls.
class Teletype {
 public:
  explicit Teletype(pc::Transcript& t) : t_(t) {}
  void Type(const std::string& text) {
    for (char c : text) {
      if (c == '\r') {
        at_.col = 0;
      } else if (c == '\n') {
        if (at_.row == pc::kScreenRows - 1)
          t_.Scrolled({{0, 0}, {pc::kScreenRows - 1, pc::kScreenCols - 1}}, 1, 0x07);
        else
          ++at_.row;
      } else {
        t_.CellWritten(at_, Cell{static_cast<uint8_t>(c), 0x07});
        ++at_.col;
      }
      t_.CursorMoved(at_);
    }
  }
  void GoTo(Position p) {
    at_ = p;
    t_.CursorMoved(p);
  }

 private:
  pc::Transcript& t_;
  Position at_;
};

TEST(TranscriptTest, LinesEndWhenTheCursorLeavesTheRow) {
  pc::Transcript t;
  Teletype tty(t);
  tty.Type("Hello");
  EXPECT_EQ(t.TakeOutput(), "");  // not finished yet
  tty.Type(", world\r\n");
  EXPECT_EQ(t.TakeOutput(), "Hello, world\n");
  tty.Type("Name: ");
  t.EndLine();  // the stop: a prompt without its line end still shows
  EXPECT_EQ(t.TakeOutput(), "Name:\n");
  t.EndLine();
  EXPECT_EQ(t.TakeOutput(), "");
}

TEST(TranscriptTest, EmptyLinesShowOnlyForOneStepDown) {
  pc::Transcript t;
  Teletype tty(t);
  tty.Type("one\r\n\r\n\r\ntwo\r\n");
  EXPECT_EQ(t.TakeOutput(), "one\n\n\ntwo\n");
  tty.GoTo({10, 5});  // a jump with nothing written shows nothing
  tty.GoTo({10, 0});
  tty.Type("three");
  tty.GoTo({2, 0});
  EXPECT_EQ(t.TakeOutput(), "three\n");
}

TEST(TranscriptTest, ScrollingAtTheBottomEndsLines) {
  pc::Transcript t;
  Teletype tty(t);
  tty.GoTo({24, 0});
  tty.Type("last\r\n\r\nmore\r\n");
  EXPECT_EQ(t.TakeOutput(), "last\n\nmore\n");
  t.Scrolled({{0, 0}, {24, 79}}, 0, 0x07);  // clearing the screen is no line
  t.Scrolled({{0, 0}, {24, 79}}, 25, 0x07);
  t.Scrolled({{0, 0}, {10, 79}}, 1, 0x07);  // a window the cursor is not at the bottom of
  EXPECT_EQ(t.TakeOutput(), "");
}

TEST(TranscriptTest, ScrollsAndModeSetsEndAWrittenLine) {
  pc::Transcript t;
  Teletype tty(t);
  tty.Type("abc");
  t.Scrolled({{0, 0}, {24, 79}}, 0, 0x07);
  tty.Type("def");
  t.ModeSet();
  EXPECT_EQ(t.TakeOutput(), "abc\ndef\n");
}

TEST(TranscriptTest, TextIsUtf8WithoutTrailingBlanks) {
  pc::Transcript t;
  t.CellWritten({0, 0}, Cell{0xC9, 0x07});
  t.CellWritten({0, 1}, Cell{0xCD, 0x07});
  t.CellWritten({0, 2}, Cell{0x82, 0x07});
  t.CellWritten({0, 3}, Cell{' ', 0x07});
  t.CellWritten({0, 4}, Cell{0x00, 0x07});
  t.CellWritten({1, 0}, Cell{' ', 0x07});  // written on another row: ends the line
  t.EndLine();                             // a row of blanks alone is no line
  EXPECT_EQ(t.TakeOutput(), "\xe2\x95\x94\xe2\x95\x90\xc3\xa9\n");
}

TEST(TranscriptTest, RewrittenCellsShowAgain) {
  // A transcript of writes: a field editor echoing, then redrawing, shows both.
  pc::Transcript t;
  Teletype tty(t);
  tty.Type("ab");
  tty.GoTo({0, 0});
  tty.Type("ab\r\n");
  EXPECT_EQ(t.TakeOutput(), "abab\n");
}

}  // namespace
