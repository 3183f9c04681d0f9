// The caller's terminal drawn by difference: every colour reached in the BBS
// terminals' SGR subset, and random pictures drawn over random pictures coming
// out on a terminal exactly as wanted.
#include "node/ansi_bbs.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "node/terminal.h"

namespace {

using node::ansi::CellIndex;
using node::ansi::Cells;
using node::ansi::TerminalModel;

const std::set<int> kSubset = {0, 1, 5, 7, 30, 31, 32, 33, 34, 35, 36, 37, 40, 41, 42, 43, 44, 45, 46, 47};

// The SGR numbers of one sequence, or nothing when it is no SGR at all.
std::vector<int> SgrParams(const std::string& sequence) {
  if (sequence.size() < 3 || sequence.rfind("\x1B[", 0) != 0 || sequence.back() != 'm' ||
      sequence.find_first_not_of("0123456789;", 2) != sequence.size() - 1) {
    ADD_FAILURE() << "not an SGR sequence";
    return {};
  }
  std::vector<int> params;
  std::stringstream list(sequence.substr(2, sequence.size() - 3));
  for (std::string p; std::getline(list, p, ';');) params.push_back(std::stoi(p));
  return params;
}

// Each of the 256 attributes, from every one of them and from an unknown pen: the
// terminal draws a character in exactly that attribute, a blank in its background,
// and only subset numbers are sent; a pen that is right already sends nothing.
TEST(SgrTest, EveryAttributeFromEveryPenInTheSubsetOnly) {
  node::Terminal terminal;
  for (int from = node::ansi::kUnknown; from < 256; ++from) {
    const std::string setUp = from == node::ansi::kUnknown
                                  ? "\x1B[0;1;5;33;44m"  // some state the pen knows nothing of
                                  : node::ansi::SgrTo(node::ansi::kUnknown, {'x', static_cast<uint8_t>(from)}).bytes;
    for (int to = 0; to < 256; ++to) {
      const auto attr = static_cast<uint8_t>(to);
      for (const uint8_t ch : {uint8_t{'X'}, uint8_t{' '}}) {
        const node::ansi::PenChange change = node::ansi::SgrTo(from, {ch, attr});
        if (from == to) {
          EXPECT_EQ(change.bytes, "");
        }
        if (!change.bytes.empty()) {
          for (int n : SgrParams(change.bytes)) ASSERT_TRUE(kSubset.count(n)) << "SGR " << n;
        }
        terminal.Feed("\x1B[H" + setUp + change.bytes + static_cast<char>(ch));
        const pc::Cell shown = terminal.At({0, 0});
        ASSERT_EQ(shown.attr & 0x70, to & 0x70) << "from " << from << " to " << to << ", '" << ch << "'";
        ASSERT_EQ(change.pen & 0x70, to & 0x70);
        if (ch != ' ') {
          ASSERT_EQ(shown.attr, attr) << "from " << from << " to " << to;
          ASSERT_EQ(change.pen, to);
        }
      }
    }
  }
}

TEST(SgrTest, OnlyWhatChangesIsSent) {
  const struct {
    int from;
    uint8_t to;
    uint8_t ch;
    const char* bytes;
  } cases[] = {
      {0x07, 0x0F, 'A', "\x1B[1m"},       // bright: bold added
      {0x0F, 0x07, 'A', "\x1B[0m"},       // bold off: a reset
      {0x1F, 0x1E, 'A', "\x1B[33m"},      // only the foreground
      {0x1F, 0x4F, 'A', "\x1B[41m"},      // only the background
      {0x07, 0x8C, 'A', "\x1B[1;5;31m"},  // blinking bright red
      {0x0E, 0x17, ' ', "\x1B[44m"},      // a blank needs its background alone
      {0x4E, 0x4A, ' ', ""},              // ... which it has
      {node::ansi::kUnknown, 0x07, 'A', "\x1B[0m"},
      {node::ansi::kUnknown, 0x1E, 'A', "\x1B[0;1;33;44m"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(node::ansi::SgrTo(c.from, {c.ch, c.to}).bytes, c.bytes) << c.from << " to " << int{c.to};
}

// A picture of blanks, text runs and frames in a few colours, as the door's are;
// with `controlGlyphs`, the glyphs of the control range too (a UTF-8 terminal
// shows them; to a CP437 one, CR, LF and BS are moves).
Cells RandomPicture(std::mt19937& random, bool controlGlyphs) {
  Cells cells;
  const uint8_t base = static_cast<uint8_t>(random() % 8 << 4 | 7);
  cells.fill(pc::Cell{' ', base});
  const int runs = static_cast<int>(random() % 40);
  for (int r = 0; r < runs; ++r) {
    const int row = static_cast<int>(random() % 25), col = static_cast<int>(random() % 80);
    const int length = static_cast<int>(random() % 30) + 1;
    const auto attr = static_cast<uint8_t>(random() % 4 == 0 ? random() % 256 : (base & 0x70) | random() % 16);
    const bool blanks = random() % 3 == 0;
    for (int i = 0; i < length && col + i < 80; ++i) {
      uint8_t ch = static_cast<uint8_t>(blanks ? ' ' : 'A' + random() % 26 + (random() % 8 == 0 ? 0x80 : 0));
      if (controlGlyphs && !blanks && random() % 6 == 0) ch = static_cast<uint8_t>(1 + random() % 31);
      if (ch == 0x1B) ch = '.';  // ESC goes out as a dot, for either terminal
      cells[CellIndex({row, col + i})] = {ch, attr};
    }
  }
  return cells;
}

void ExpectTerminalShows(const node::Terminal& terminal, const Cells& wanted, pc::Position cursor, int round) {
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 80; ++col) {
      const pc::Cell shown = terminal.At({row, col}), want = wanted[CellIndex({row, col})];
      ASSERT_EQ(shown.ch, want.ch) << "round " << round << " at " << row << "," << col;
      ASSERT_EQ(shown.attr & 0x70, want.attr & 0x70) << "round " << round << " at " << row << "," << col;
      if (want.ch != ' ') {
        ASSERT_EQ(shown.attr, want.attr) << "round " << round << " at " << row << "," << col;
      }
    }
  EXPECT_EQ(terminal.Cursor(), cursor) << "round " << round;
}

// Picture after picture on one terminal, starting from nothing known, for a CP437
// and a UTF-8 terminal; each drawn comes out exactly.
class DrawTest : public ::testing::TestWithParam<node::Charset> {};

TEST_P(DrawTest, RandomPicturesComeOutExactly) {
  const bool utf8 = GetParam() == node::Charset::kUtf8;
  std::mt19937 random(20261222);
  node::Terminal terminal(GetParam());
  terminal.Feed("\x1B[1;5;35;42mjunk the model knows nothing of\x1B[7;40H");
  TerminalModel model;
  model.utf8 = utf8;
  for (int round = 0; round < 300; ++round) {
    Cells wanted = RandomPicture(random, utf8);
    if (round % 3 == 1) {  // a small change of the last picture, as a key brings
      wanted = model.cells;
      wanted[CellIndex({static_cast<int>(random() % 25), static_cast<int>(random() % 80)})] = {'Q', 0x1E};
    }
    const pc::Position cursor{static_cast<int>(random() % 25), static_cast<int>(random() % 79)};
    std::string out;
    node::ansi::Draw(out, model, wanted, cursor);
    terminal.Feed(out);
    ExpectTerminalShows(terminal, wanted, cursor, round);
    if (::testing::Test::HasFatalFailure()) return;
    // Drawn again, nothing changes: nothing is sent.
    std::string again;
    node::ansi::Draw(again, model, wanted, cursor);
    EXPECT_EQ(again, "") << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Charsets, DrawTest, ::testing::Values(node::Charset::kCp437, node::Charset::kUtf8),
                         [](const auto& testInfo) { return std::string(node::CharsetName(testInfo.param)); });

TEST(DrawRowTest, ABlankRowEndIsClearedAndAFewCellsAreWrittenOverRatherThanMoved) {
  TerminalModel model;
  Cells wanted;
  wanted.fill(pc::Cell{' ', 0x07});
  for (int col = 0; col < 80; ++col) wanted[CellIndex({3, col})] = {'=', 0x07};
  std::string out;
  node::ansi::Draw(out, model, wanted, pc::Position{0, 0});
  // Row 4 back to blanks from column 10: one clear to the row's end.
  Cells next = wanted;
  for (int col = 10; col < 80; ++col) next[CellIndex({3, col})] = {' ', 0x07};
  out.clear();
  node::ansi::Draw(out, model, next, pc::Position{0, 0});
  EXPECT_EQ(out, "\x1B[4;11H\x1B[K\x1B[H");
  // Two changes three cells apart: the cells between written again.
  Cells two = next;
  two[CellIndex({3, 0})] = {'a', 0x07};
  two[CellIndex({3, 4})] = {'b', 0x07};
  out.clear();
  node::ansi::Draw(out, model, two, pc::Position{3, 5});
  EXPECT_EQ(out, "\n\n\na===b");
}

}  // namespace
