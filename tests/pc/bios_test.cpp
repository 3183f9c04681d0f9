// The BIOS video (int 0x10) and keyboard (int 0x16) services, at register level.
#include "pc/bios.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "pc/host_io.h"
#include "pc/interrupts.h"
#include "pc/screen.h"
#include "pc/stops.h"
#include "support/machine_fixture.h"

namespace {

using pc::Cell;
using pc::Position;
using pc::Registers;
using pc::bios::Key;

Registers Call(uint8_t number, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  Registers r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  pc::Intr(number, r);
  return r;
}
Registers Video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) { return Call(0x10, ax, bx, cx, dx); }
Registers Keyboard(uint16_t ax) { return Call(0x16, ax); }

pc::Screen& S() { return pc::TheScreen(); }

void PutText(Position at, const std::string& text, uint8_t attr = 0x07) {
  for (char c : text) S().Put(at, Cell{static_cast<uint8_t>(c), attr}), ++at.col;
}

class BiosTest : public vorli_test::MachineTest {};

TEST_F(BiosTest, HandlersSitOnTheirVectorsAndIgnoreUnknownFunctions) {
  EXPECT_EQ(pc::GetIntVec(0x10), pc::bios::VideoHandler());
  EXPECT_EQ(pc::GetIntVec(0x16), pc::bios::KeyboardHandler());
  EXPECT_FALSE(pc::bios::VideoHandler().IsNull());
  pc::bios::PushKey(Key::Char('k'));
  for (const uint8_t vector : std::initializer_list<uint8_t>{0x10, 0x16}) {
    Registers r{0x5501, 2, 3, 4, 5, 6, 7, 8, 9, 0};
    const Registers before = r;
    pc::Intr(vector, r);
    EXPECT_EQ(r, before) << "vector " << int(vector);
  }
  EXPECT_EQ(S().RowText(0), "");
  EXPECT_TRUE(pc::bios::KeyWaiting());
}

TEST_F(BiosTest, SetModeClearsTheScreenWhateverTheMode) {
  for (const uint16_t ax : std::initializer_list<uint16_t>{0x0003, 0x0013}) {
    PutText({3, 3}, "text", 0x4E);
    Video(0x0100, 0, 0x0007);
    Video(0x0200, 0, 0, 0x0A0A);
    Video(ax);
    EXPECT_EQ(vorli_test::ScreenText(), std::string(25, '\n'));
    EXPECT_EQ(S().At({3, 3}), (Cell{' ', 0x07}));
    EXPECT_EQ(S().cursor(), (Position{0, 0}));
    EXPECT_EQ(S().shape(), (pc::CursorShape{6, 7}));
  }
  const Registers mode = Video(0x0F00);
  EXPECT_EQ(mode.al(), 3);
  EXPECT_EQ(mode.ah(), 80);
  EXPECT_EQ(mode.bh(), 0);
}

TEST_F(BiosTest, CursorAndShapeReadBackAsSet) {
  Video(0x0100, 0, 0x0B0C);  // CH first line, CL last line
  EXPECT_EQ(S().shape(), (pc::CursorShape{0x0B, 0x0C}));

  struct Case {
    uint16_t dx;
    Position expected;
  };
  // Row in DH, column in DL; positions off the screen land on its edge.
  for (const Case& c : {Case{0x0C28, {12, 40}}, Case{0x184F, {24, 79}}, Case{0x1950, {24, 79}}, Case{0xFF05, {24, 5}},
                        Case{0x0000, {0, 0}}}) {
    Video(0x0200, 0x0100 /* page 1: ignored */, 0, c.dx);
    EXPECT_EQ(S().cursor(), c.expected) << std::hex << c.dx;
    const Registers r = Video(0x0300);
    EXPECT_EQ(r.dh(), c.expected.row);
    EXPECT_EQ(r.dl(), c.expected.col);
    EXPECT_EQ(r.cx, 0x0B0C);
  }
}

// Scroll calls: AL lines, BH fill, CH,CL to DH,DL. Row r starts as ten letters 'A' + r.
struct ScrollCall {
  const char* name;
  uint16_t ax, cx, dx;
  std::vector<std::pair<int, std::string>> rows;
  Position filled;
};

void PrintTo(const ScrollCall& c, std::ostream* os) { *os << c.name; }

class BiosScrollTest : public vorli_test::MachineTest, public ::testing::WithParamInterface<ScrollCall> {};

TEST_P(BiosScrollTest, ScrollsTheRectangleInTheFillAttribute) {
  const ScrollCall& c = GetParam();
  for (int row = 0; row < 25; ++row) PutText({row, 0}, std::string(10, static_cast<char>('A' + row)));
  Video(c.ax, 0x1E00, c.cx, c.dx);
  for (const auto& [row, text] : c.rows) EXPECT_EQ(S().RowText(row), text) << "row " << row;
  EXPECT_EQ(S().At(c.filled), (Cell{' ', 0x1E}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BiosScrollTest,
    ::testing::Values(
        ScrollCall{"UpOneWhole", 0x0601, 0x0000, 0x184F, {{0, "BBBBBBBBBB"}, {24, ""}}, {24, 9}},
        ScrollCall{"DownThreeWhole", 0x0703, 0x0000, 0x184F, {{2, ""}, {3, "AAAAAAAAAA"}}, {0, 0}},
        ScrollCall{"UpZeroClears", 0x0600, 0x0000, 0x184F, {{0, ""}, {24, ""}}, {10, 70}},
        ScrollCall{"DownZeroClears", 0x0700, 0x0000, 0x184F, {{0, ""}, {24, ""}}, {24, 79}},
        ScrollCall{"UpInside",
                   0x0601,
                   0x0102,
                   0x0305,
                   {{0, "AAAAAAAAAA"}, {1, "BBCCCCBBBB"}, {3, "DD    DDDD"}, {4, "EEEEEEEEEE"}},
                   {3, 5}},
        ScrollCall{"DownInside",
                   0x0702,
                   0x0102,
                   0x0305,
                   {{1, "BB    BBBB"}, {2, "CC    CCCC"}, {3, "DDBBBBDDDD"}, {4, "EEEEEEEEEE"}},
                   {2, 2}},
        ScrollCall{"ClearInside", 0x0600, 0x0203, 0x0203, {{1, "BBBBBBBBBB"}, {2, "CCC CCCCCC"}}, {2, 3}},
        ScrollCall{
            "CornerClampedToScreen", 0x0601, 0x1700, 0xFFFF, {{22, "WWWWWWWWWW"}, {23, "YYYYYYYYYY"}}, {24, 79}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(BiosTest, CharacterAndAttributeAtTheCursor) {
  Video(0x0200, 0, 0, 0x004E);  // row 0, column 78
  Video(0x0978, 0x004E, 3);     // 'x' in 0x4E, three times, running onto the next row
  EXPECT_EQ(S().At({0, 78}), (Cell{'x', 0x4E}));
  EXPECT_EQ(S().At({0, 79}), (Cell{'x', 0x4E}));
  EXPECT_EQ(S().At({1, 0}), (Cell{'x', 0x4E}));
  EXPECT_EQ(S().At({1, 1}), (Cell{' ', 0x07}));
  EXPECT_EQ(S().cursor(), (Position{0, 78}));
  EXPECT_EQ(Video(0x0800).ax, 0x4E78);

  Video(0x0A79, 0x001F, 2);  // 'y' only: the cells keep their attributes
  EXPECT_EQ(S().At({0, 78}), (Cell{'y', 0x4E}));
  EXPECT_EQ(S().At({0, 79}), (Cell{'y', 0x4E}));
  EXPECT_EQ(S().At({1, 0}), (Cell{'x', 0x4E}));

  Video(0x0200, 0, 0, 0x184E);
  Video(0x097A, 0x0070, 500);  // stops at the end of the screen
  EXPECT_EQ(S().RowText(24), std::string(78, ' ') + "zz");
  EXPECT_EQ(S().RowText(0), std::string(78, ' ') + "yy");
}

struct TeletypeCase {
  const char* name;
  Position start;
  std::string chars;
  std::vector<std::pair<int, std::string>> rows;
  Position cursor;
};

void PrintTo(const TeletypeCase& c, std::ostream* os) { *os << c.name; }

class BiosTeletypeTest : public vorli_test::MachineTest, public ::testing::WithParamInterface<TeletypeCase> {};

TEST_P(BiosTeletypeTest, ActsLikeATeletype) {
  const TeletypeCase& c = GetParam();
  PutText({24, 0}, "bottom");
  S().SetCursor(c.start);
  for (char ch : c.chars) Video(static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(ch)));
  for (const auto& [row, text] : c.rows) EXPECT_EQ(S().RowText(row), text) << "row " << row;
  EXPECT_EQ(S().cursor(), c.cursor);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BiosTeletypeTest,
    ::testing::Values(
        TeletypeCase{"PrintableAdvances", {0, 0}, "Hi\xC4", {{0, "Hi\xC4"}}, {0, 3}},
        TeletypeCase{"CarriageReturnAndLineFeed", {0, 0}, "ab\r\ncd\nx", {{0, "ab"}, {1, "cd"}, {2, "  x"}}, {2, 3}},
        TeletypeCase{"BackspaceStopsAtColumnZero", {0, 0}, "ab\b\b\bZ", {{0, "Zb"}}, {0, 1}},
        TeletypeCase{"BellShowsNothing", {0, 5}, "\a\a", {{0, ""}}, {0, 5}},
        TeletypeCase{"WrapsAtColumnEighty", {3, 78}, "abc", {{3, std::string(78, ' ') + "ab"}, {4, "c"}}, {4, 1}},
        TeletypeCase{"LineFeedAtBottomScrolls", {24, 6}, "\n!", {{23, "bottom"}, {24, "      !"}}, {24, 7}},
        TeletypeCase{
            "WrapAtBottomScrolls", {24, 79}, "$&", {{23, "bottom" + std::string(73, ' ') + "$"}, {24, "&"}}, {24, 1}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(BiosTest, TeletypeWritesInTheCellsAttributeAndScrollsInTheCursorCells) {
  S().Put({24, 0}, Cell{'q', 0x1E});
  S().Put({24, 1}, Cell{' ', 0x4F});
  S().SetCursor({24, 1});
  Video(0x0E41);  // 'A' takes the attribute already in its cell
  EXPECT_EQ(S().At({24, 1}), (Cell{'A', 0x4F}));
  S().SetCursor({24, 0});
  Video(0x0E0A);  // the new bottom line takes the attribute at the cursor
  EXPECT_EQ(S().RowText(23), "qA");
  EXPECT_EQ(S().At({24, 40}), (Cell{' ', 0x1E}));
}

class KeyboardTest : public vorli_test::MachineTest {};

TEST_F(KeyboardTest, AvailableShowsTheKeyWithoutTakingItAndReadTakesIt) {
  pc::bios::PushKey(Key::Char('a'));
  pc::bios::PushKey(Key::Extended(pc::bios::scan::kUp));
  for (const uint16_t ax : std::initializer_list<uint16_t>{0x0100, 0x1100}) {
    const Registers r = Keyboard(ax);
    EXPECT_FALSE(r.Flag(pc::flags::kZero));
    EXPECT_EQ(r.ax, 0x0061);
  }
  EXPECT_EQ(Keyboard(0x0000).ax, 0x0061);
  EXPECT_EQ(Keyboard(0x0100).ax, 0x4800);  // extended: AL 0, AH the scan code
  EXPECT_EQ(Keyboard(0x1000).ax, 0x4800);
  Registers none;
  none.ax = 0x0100;
  none.flags = 0;
  pc::Intr(0x16, none);
  EXPECT_TRUE(none.Flag(pc::flags::kZero));
  EXPECT_EQ(Keyboard(0x02FF).al(), 0);  // no shift key held
}

// A pipe registered as an input source; each byte that arrives becomes a key, and
// the end of the pipe removes the source, as the local keyboard does at its end.
class PipeKeyboard {
 public:
  PipeKeyboard() {
    EXPECT_EQ(pipe(fds_), 0);
    id_ = pc::AddInputSource(fds_[0], [this](bool readable) {
      char c;
      if (!readable) return;
      if (read(fds_[0], &c, 1) == 1)
        pc::bios::PushKey(Key::Char(static_cast<uint8_t>(c)));
      else
        pc::RemoveInputSource(id_);
    });
  }
  ~PipeKeyboard() {
    pc::RemoveInputSource(id_);
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void Type(char c) { EXPECT_EQ(write(fds_[1], &c, 1), 1); }
  void End() {
    close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2]{-1, -1};
  int id_ = 0;
};

TEST_F(KeyboardTest, KeysTypedMeanwhileAreSeenByBothCalls) {
  PipeKeyboard keyboard;
  EXPECT_TRUE(Keyboard(0x0100).Flag(pc::flags::kZero));
  keyboard.Type('q');
  const Registers r = Keyboard(0x0100);  // polls the sources before saying "none"
  EXPECT_FALSE(r.Flag(pc::flags::kZero));
  EXPECT_EQ(r.ax, 'q');
  EXPECT_EQ(Keyboard(0x0000).ax, 'q');
  keyboard.Type('w');
  EXPECT_EQ(Keyboard(0x0000).ax, 'w');  // waits for the source
}

TEST_F(KeyboardTest, ReadWithNoInputSourceHaltsThroughTheExitSteps) {
  int steps = 0;
  pc::InstallExitStep([&] { ++steps; });
  EXPECT_EQ(ExitCodeOf([] { Keyboard(0x0000); }), 0);
  EXPECT_EQ(steps, 1);
}

TEST_F(KeyboardTest, ReadHaltsWhenTheLastSourceEnds) {
  PipeKeyboard keyboard;
  keyboard.Type('z');
  keyboard.End();
  EXPECT_EQ(Keyboard(0x1000).ax, 'z');  // keys typed before the end still count
  EXPECT_EQ(ExitCodeOf([] { Keyboard(0x0000); }), 0);
}

}  // namespace
