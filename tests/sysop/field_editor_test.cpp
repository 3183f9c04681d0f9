// The field line editor: every key against a table of edits, the cursor-shape
// calls of Insert, and whole edits on the screen with keys from the keyboard.
#include "sysop/field_editor.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pc/bios.h"
#include "pc/crt.h"
#include "pc/interrupts.h"
#include "pc/screen.h"
#include "support/machine_fixture.h"

namespace {

using pc::bios::Key;
namespace scan = pc::bios::scan;

constexpr uint8_t kBackspace = 8, kTab = 9, kEnter = 13, kEscape = 27;
constexpr uint8_t kScanUp = 72, kScanPageDown = 81, kScanF1 = 59;

Key Ch(char c) { return Key::Char(static_cast<uint8_t>(c)); }
Key Code(uint8_t c) { return Key::Char(c); }
Key Ext(uint8_t s) { return Key::Extended(s); }

std::vector<Key> Keys(const std::string& typed, std::vector<Key> then = {}) {
  std::vector<Key> keys;
  for (char c : typed) keys.push_back(Ch(c));
  keys.insert(keys.end(), then.begin(), then.end());
  return keys;
}

std::string Pad(const std::string& text, size_t width) { return text + std::string(width - text.size(), ' '); }

struct EditCase {
  const char* name;
  uint8_t width;
  std::string initial;
  std::vector<Key> keys;
  std::string cells;  // the field's width cells afterwards
  uint8_t position;
  bool finished = false;
};

const EditCase kEditCases[] = {
    {"EnterAtOnceEmpty", 25, "", {Code(kEnter)}, Pad("", 25), 1, true},
    {"EnterAtOnceShortInitial", 5, "ABC", {Code(kEnter)}, "ABC  ", 1, true},
    {"TabFinishes", 5, "ABC", {Code(kTab)}, "ABC  ", 1, true},
    {"InitialCutAtWidth", 5, "ABCDEFG", {}, "ABCDE", 1},
    {"InsertShiftsRight", 5, "ABC", {Ch('X')}, "XABC ", 2},
    {"OverwriteReplaces", 5, "ABC", {Ext(scan::kInsert), Ch('X')}, "XBC  ", 2},
    {"InsertAgainAfterTwoToggles", 5, "ABC", {Ext(scan::kInsert), Ext(scan::kInsert), Ch('X')}, "XABC ", 2},
    {"InsertFullFieldLosesLastCell", 5, "ABCDE", {Ch('X')}, "XABCD", 2},
    {"InsertInsideField", 5, "ABC", {Ext(scan::kRight), Ch('X'), Ch('Y')}, "AXYBC", 4},
    {"TypedRangeIncludes32And127", 5, "", {Ch(' '), Code(127), Ch('!')}, " \x7F!  ", 4},
    {"BackspaceAtOneDoesNothing", 5, "ABC", {Code(kBackspace)}, "ABC  ", 1},
    {"BackspaceRemovesLeftOfPosition", 5, "ABC", {Ext(scan::kRight), Ext(scan::kRight), Code(kBackspace)}, "AC   ", 2},
    {"DeleteAtOne", 5, "ABC", {Ext(scan::kDelete)}, "BC   ", 1},
    {"DeletePullsBlankIntoLastCell",
     5,
     "ABCDE",
     {Ext(scan::kRight), Ext(scan::kRight), Ext(scan::kDelete)},
     "ABDE ",
     3},
    {"DeleteOnLastCell", 5, "ABCDE", {Ext(scan::kEnd), Ext(scan::kDelete)}, "ABCD ", 5},
    {"RightStopsAtWidthLessOne", 5, "ABC", std::vector<Key>(6, Ext(scan::kRight)), "ABC  ", 4},
    {"RightWidthOneStaysAtOne", 1, "A", {Ext(scan::kRight)}, "A", 1},
    {"EndGoesToLastCell", 5, "ABC", {Ext(scan::kEnd)}, "ABC  ", 5},
    {"HomeGoesToOne", 5, "ABC", {Ext(scan::kEnd), Ext(scan::kHome)}, "ABC  ", 1},
    {"LeftStopsAtOne", 5, "ABC", {Ext(scan::kRight), Ext(scan::kLeft), Ext(scan::kLeft)}, "ABC  ", 1},
    {"TypingIntoLastCellGoesPastField", 5, "ABC", {Ext(scan::kEnd), Ch('X')}, "ABC X", 6},
    {"PastFieldTypingAndDeleteIgnored", 5, "ABC", {Ext(scan::kEnd), Ch('X'), Ch('Y'), Ext(scan::kDelete)}, "ABC X", 6},
    {"PastFieldRightIgnored", 5, "ABC", {Ext(scan::kEnd), Ch('X'), Ext(scan::kRight)}, "ABC X", 6},
    {"PastFieldBackspaceRemovesLast", 5, "ABC", {Ext(scan::kEnd), Ch('X'), Code(kBackspace)}, "ABC  ", 5},
    {"PastFieldLeftReturns", 5, "ABC", {Ext(scan::kEnd), Ch('X'), Ext(scan::kLeft), Ch('Y')}, "ABC Y", 6},
    {"OverwriteFillsToEnd", 3, "", Keys("", {Ext(scan::kInsert), Ch('A'), Ch('B'), Ch('C'), Ch('D')}), "ABC", 4},
    {"EscapeBlanksAndGoesOn", 5, "ABCDE", {Ext(scan::kEnd), Code(kEscape), Ch('Z')}, "Z    ", 2},
    {"IgnoredControlCodes", 5, "ABC", {Ext(scan::kRight), Code(1), Code(7), Code(10), Code(26), Code(31)}, "ABC  ", 2},
    {"IgnoredHighCodes", 5, "ABC", {Code(128), Code(200), Code(255)}, "ABC  ", 1},
    {"IgnoredScanCodes", 5, "ABC", {Ext(kScanUp), Ext(kScanPageDown), Ext(kScanF1), Ext(kEnter)}, "ABC  ", 1},
    {"KeysAfterEditAllCount", 8, "", Keys("HELLO", {Ext(scan::kHome), Ext(scan::kDelete), Ch('J')}), "JELLO   ", 2},
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class FieldEditorKeys : public vorli_test::MachineTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(FieldEditorKeys, LeavesCellsAndPosition) {
  const EditCase& c = GetParam();
  sysop::FieldState f = sysop::StartField(c.width, c.initial);
  for (const Key k : c.keys) {
    ASSERT_FALSE(f.Finished) << "a key after the field was finished";
    sysop::HandleKey(f, k.ch, k.scan);
  }
  EXPECT_EQ(f.Cells.substr(0, c.width), c.cells);
  EXPECT_EQ(f.Cells.at(c.width), ' ') << "the cell after the field must stay blank";
  EXPECT_EQ(f.Position, c.position);
  EXPECT_EQ(f.Finished, c.finished);
}

INSTANTIATE_TEST_SUITE_P(Table, FieldEditorKeys, ::testing::ValuesIn(kEditCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Records the cursor-shape calls of the video BIOS and hands every call on.
class CursorShapeCalls {
 public:
  CursorShapeCalls()
      : hook_(0x10, [this](pc::Registers& r) {
          if (r.ah() == pc::bios::video::kSetCursorShape) calls_.emplace_back(r.ch(), r.cl());
          hook_.Chain(r);
        }) {}
  const std::vector<std::pair<int, int>>& calls() const { return calls_; }

 private:
  std::vector<std::pair<int, int>> calls_;
  pc::HookedVector hook_;
};

using FieldEditorCursor = vorli_test::MachineTest;

TEST_F(FieldEditorCursor, InsertTogglesBlockAndUnderlineThroughVideoBios) {
  CursorShapeCalls shapes;
  sysop::FieldState f = sysop::StartField(5, "ABC");
  for (const Key k : {Ch('X'), Ext(scan::kEnd), Code(kEscape), Code(kBackspace)}) sysop::HandleKey(f, k.ch, k.scan);
  EXPECT_TRUE(shapes.calls().empty()) << "only Insert changes the cursor shape";

  sysop::HandleKey(f, 0, scan::kInsert);
  EXPECT_FALSE(f.Insert);
  EXPECT_EQ(pc::TheScreen().shape(), (pc::CursorShape{0, 15}));
  sysop::HandleKey(f, 0, scan::kInsert);
  EXPECT_TRUE(f.Insert);
  EXPECT_EQ(pc::TheScreen().shape(), (pc::CursorShape{6, 7}));
  sysop::HandleKey(f, 0, scan::kInsert);
  const std::vector<std::pair<int, int>> expected = {{0, 15}, {6, 7}, {0, 15}};
  EXPECT_EQ(shapes.calls(), expected);
}

TEST_F(FieldEditorCursor, EveryEditStartsInInsertMode) {
  for (const Key k : {Ext(scan::kInsert), Code(kEnter), Ch('X'), Code(kEnter)}) pc::bios::PushKey(k);
  EXPECT_EQ(sysop::EditField(1, 1, 7, 0, 5, "ABC"), "ABC  ");
  EXPECT_EQ(sysop::EditField(1, 1, 7, 0, 5, "ABC"), "XABC ") << "overwrite mode is not carried over";
}

// Whole edits: keys from the keyboard, the field on the screen.
struct ScreenCase {
  const char* name;
  uint8_t x, y, foreground, background, width;
  std::string initial;
  std::vector<Key> keys;
  std::string result;
  int cursorColumn;  // 1-based, where the cursor is left
  uint8_t attr;      // of every field cell
};

const ScreenCase kScreenCases[] = {
    {"TypedIntoField", 10, 5, 14, 1, 6, "AB", Keys("XY\r"), "XYAB  ", 12, 0x1E},
    {"BlinkingColourCursorAfterField",
     20,
     12,
     140,
     2,
     5,
     "ABCDE",
     {Ext(scan::kEnd), Ext(scan::kDelete), Ch('Z'), Code(kEnter)},
     "ABCDZ",
     25,
     0xAC},
    {"EscapeThenTab", 1, 1, 5, 6, 4, "WXYZ",
     Keys("\x1B"
          "Q\t"),
     "Q   ", 2, 0x65},
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class FieldEditorScreen : public vorli_test::MachineTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(FieldEditorScreen, ShowsFieldInItsColoursAndLeavesCursorOnPosition) {
  const ScreenCase& c = GetParam();
  for (const Key k : c.keys) pc::bios::PushKey(k);
  const std::string result = sysop::EditField(c.x, c.y, c.foreground, c.background, c.width, c.initial);

  EXPECT_EQ(result, c.result);
  const pc::Screen& screen = pc::TheScreen();
  const int row = c.y - 1;
  for (int i = 0; i < c.width; ++i) {
    const pc::Cell cell = screen.At({row, c.x - 1 + i});
    EXPECT_EQ(cell.ch, static_cast<uint8_t>(c.result[static_cast<size_t>(i)])) << "cell " << i;
    EXPECT_EQ(cell.attr, c.attr) << "cell " << i;
  }
  EXPECT_EQ(screen.At({row, c.x - 1 + c.width}), pc::Cell{}) << "nothing is written after the field";
  EXPECT_EQ(screen.cursor(), (pc::Position{row, c.cursorColumn - 1}));
  EXPECT_EQ(pc::crt::TextAttr(), c.attr) << "the field's colours stay set";
}

INSTANTIATE_TEST_SUITE_P(Keyboard, FieldEditorScreen, ::testing::ValuesIn(kScreenCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(FieldEditorCursor, EditFieldStopsReadingAtTab) {
  for (const Key k : Keys("A\tB")) pc::bios::PushKey(k);
  EXPECT_EQ(sysop::EditField(1, 1, 7, 0, 25, ""), Pad("A", 25));
  ASSERT_TRUE(pc::bios::KeyWaiting());
  EXPECT_EQ(pc::bios::PopKey(), Ch('B'));
}

}  // namespace
