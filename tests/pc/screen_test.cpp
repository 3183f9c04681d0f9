// The screen model: scrolling rectangles, row text, and what observers are told.
#include "pc/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pc::Cell;
using pc::Position;
using pc::Rect;
using pc::Screen;

// Row r holds ten copies of the letter 'A' + r in attribute 0x07.
void FillLetters(Screen& s) {
  for (int row = 0; row < pc::kScreenRows; ++row)
    for (int col = 0; col < 10; ++col) s.Put({row, col}, Cell{static_cast<uint8_t>('A' + row), 0x07});
}

struct ScrollCase {
  const char* name;
  Rect area;
  int lines;
  std::vector<std::pair<int, std::string>> rows;  // row, expected text
  Position filled;                                // a cell that must be a fill blank
};

void PrintTo(const ScrollCase& c, std::ostream* os) { *os << c.name; }

class ScreenScrollTest : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(ScreenScrollTest, MovesRowsInsideTheRectangleOnly) {
  const ScrollCase& c = GetParam();
  Screen s;
  FillLetters(s);
  s.Scroll(c.area, c.lines, 0x1E);
  for (const auto& [row, text] : c.rows) EXPECT_EQ(s.RowText(row), text) << "row " << row;
  EXPECT_EQ(s.At(c.filled), (Cell{' ', 0x1E}));
}

constexpr Rect kWhole{{0, 0}, {24, 79}};
constexpr Rect kInner{{1, 2}, {3, 5}};  // rows 1-3, columns 2-5

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenScrollTest,
    ::testing::Values(
        ScrollCase{"WholeUpOne", kWhole, 1, {{0, "BBBBBBBBBB"}, {23, "YYYYYYYYYY"}, {24, ""}}, {24, 0}},
        ScrollCase{"WholeDownTwo", kWhole, -2, {{0, ""}, {1, ""}, {2, "AAAAAAAAAA"}, {24, "WWWWWWWWWW"}}, {1, 79}},
        ScrollCase{"ZeroClears", kWhole, 0, {{0, ""}, {12, ""}, {24, ""}}, {12, 40}},
        ScrollCase{"InnerUp",
                   kInner,
                   1,
                   {{0, "AAAAAAAAAA"}, {1, "BBCCCCBBBB"}, {2, "CCDDDDCCCC"}, {3, "DD    DDDD"}, {4, "EEEEEEEEEE"}},
                   {3, 2}},
        ScrollCase{"InnerDown",
                   kInner,
                   -1,
                   {{0, "AAAAAAAAAA"}, {1, "BB    BBBB"}, {2, "CCBBBBCCCC"}, {3, "DDCCCCDDDD"}, {4, "EEEEEEEEEE"}},
                   {1, 5}},
        ScrollCase{"AsManyAsHighClears", kInner, 3, {{1, "BB    BBBB"}, {2, "CC    CCCC"}, {3, "DD    DDDD"}}, {2, 3}},
        ScrollCase{"MoreDownThanHighClears", kInner, -7, {{1, "BB    BBBB"}, {3, "DD    DDDD"}}, {3, 5}},
        ScrollCase{"CornerPastTheScreenIsClamped",
                   Rect{{23, 0}, {99, 200}},
                   1,
                   {{22, "WWWWWWWWWW"}, {23, "YYYYYYYYYY"}, {24, ""}},
                   {24, 79}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(ScreenTest, RowTextDropsTrailingBlanksOnly) {
  Screen s;
  EXPECT_EQ(s.RowText(0), "");
  s.Put({0, 2}, Cell{'x', 0x07});
  s.Put({0, 79}, Cell{'y', 0x4F});
  s.Put({1, 0}, Cell{'z', 0x07});
  s.Put({1, 1}, Cell{' ', 0x70});  // a blank, even in another colour
  EXPECT_EQ(s.RowText(0), "  x" + std::string(76, ' ') + "y");
  EXPECT_EQ(s.RowText(1), "z");
}

// Writes down every event as a line, so a test can compare whole histories.
class Recorder final : public pc::ScreenObserver {
 public:
  std::vector<std::string> events;
  void CellWritten(Position at, Cell c) override {
    events.push_back("cell " + Pos(at) + " " + static_cast<char>(c.ch) + " " + std::to_string(c.attr));
  }
  void CursorMoved(Position to) override { events.push_back("cursor " + Pos(to)); }
  void Scrolled(Rect a, int lines, uint8_t fill) override {
    events.push_back("scroll " + Pos(a.topLeft) + "-" + Pos(a.bottomRight) + " " + std::to_string(lines) + " " +
                     std::to_string(fill));
  }
  void ModeSet() override { events.push_back("mode"); }
  void ShapeChanged(pc::CursorShape s) override {
    events.push_back("shape " + std::to_string(s.first) + "-" + std::to_string(s.last));
  }

 private:
  static std::string Pos(Position p) { return std::to_string(p.row) + "," + std::to_string(p.col); }
};

TEST(ScreenTest, ObserversSeeEveryChangeInOrder) {
  Screen s;
  Recorder first, second;
  s.AddObserver(&first);
  s.AddObserver(&second);
  s.Put({2, 3}, Cell{'Q', 0x1F});
  s.SetCursor({30, 100});  // kept on the screen
  s.SetShape({0, 7});
  s.Scroll(Rect{{0, 0}, {4, 200}}, 9, 0x20);  // clamped; as many lines as high: a clear
  s.Reset();
  const std::vector<std::string> expected{"cell 2,3 Q 31", "cursor 24,79", "shape 0-7", "scroll 0,0-4,79 0 32", "mode"};
  EXPECT_EQ(first.events, expected);
  EXPECT_EQ(second.events, expected);

  s.RemoveObserver(&first);
  s.Put({0, 0}, Cell{'R', 0x07});
  EXPECT_EQ(first.events.size(), expected.size());
  EXPECT_EQ(second.events.back(), "cell 0,0 R 7");
}

TEST(ScreenTest, ResetIsModeThreeAndKeepsObservers) {
  Screen s;
  Recorder r;
  s.AddObserver(&r);
  FillLetters(s);
  s.SetCursor({10, 10});
  s.SetShape({1, 2});
  s.Reset();
  for (int row = 0; row < pc::kScreenRows; ++row) EXPECT_EQ(s.RowText(row), "");
  EXPECT_EQ(s.At({5, 5}), (Cell{' ', 0x07}));
  EXPECT_EQ(s.cursor(), (Position{0, 0}));
  EXPECT_EQ(s.shape(), (pc::CursorShape{6, 7}));
  EXPECT_EQ(r.events.back(), "mode");
  s.Put({0, 0}, Cell{'x', 0x07});
  EXPECT_EQ(r.events.back(), "cell 0,0 x 7");
}

}  // namespace
