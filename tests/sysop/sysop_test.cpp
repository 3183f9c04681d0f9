// The system operator's maintenance menu in whole door runs from real files: the
// menu, list with its pauses, delete and edit by name, balance entries, Quit, access levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../door/door_fixture.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/screen.h"

namespace vorli_test {
namespace {

// Distinct colours, so that every text's colour can be told apart.
constexpr uint8_t kNormal = 3, kInput = 15, kInputBack = 1, kTitle = 14, kLabel = 11, kNotice = 12, kPrompt = 10;
constexpr uint8_t kSysOpUser = 2;  // "Sam Sysop", level 255
constexpr size_t kSysOpIndex = kSysOpUser - 1;
constexpr std::array<uint8_t, 3> kToday = {24, 3, 15};
constexpr std::array<uint8_t, 3> kLastWeek = {24, 3, 8};
constexpr int kNoticeTicks = 54;
constexpr int kBalanceColumn = 39;  // 0-based
constexpr int kPauseRow = 22;       // 0-based
constexpr size_t kNameWidth = 25;
constexpr int kPerPage = 20;
constexpr size_t kRecordSize = 34, kDeletedMark = 33;
constexpr int kBalanceValue = kBalanceColumn + 9;  // after "Balance: "
const std::string kRule(38, '\xC4');
const std::string kArrow = "\xC4\xC4> ";

uint8_t Attr(uint8_t color, uint8_t background = 0) {
  return static_cast<uint8_t>((color & 0x0F) | (color > 15 ? 0x80 : 0) | (background & 7) << 4);
}

// The screen as it stood at one moment.
struct Snapshot {
  std::array<pc::Cell, pc::kScreenCols * pc::kScreenRows> cells{};
  int ticks = 0;

  pc::Cell At(int row, int col) const { return cells[static_cast<size_t>(row * pc::kScreenCols + col)]; }
  std::string Row(int row) const {
    std::string text;
    for (int col = 0; col < pc::kScreenCols; ++col) text += static_cast<char>(At(row, col).ch);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  bool Has(const std::string& text) const {
    for (int row = 0; row < pc::kScreenRows; ++row)
      if (Row(row).find(text) != std::string::npos) return true;
    return false;
  }
  bool BlankFrom(int row) const {
    for (; row < pc::kScreenRows; ++row)
      if (!Row(row).empty()) return false;
    return true;
  }
};

Snapshot Now(int ticks) {
  Snapshot s;
  for (int row = 0; row < pc::kScreenRows; ++row)
    for (int col = 0; col < pc::kScreenCols; ++col)
      s.cells[static_cast<size_t>(row * pc::kScreenCols + col)] = pc::TheScreen().At({row, col});
  s.ticks = ticks;
  return s;
}

// Keeps every screen as it stood just before it was cleared, with the ticks waited by then.
class PageRecorder : public pc::ScreenObserver {
 public:
  explicit PageRecorder(const int& ticks) : ticks_(ticks), shadow_(Now(0)) {}
  void CellWritten(pc::Position at, pc::Cell cell) override {
    shadow_.cells[static_cast<size_t>(at.row * pc::kScreenCols + at.col)] = cell;
  }
  void Scrolled(pc::Rect area, int lines, uint8_t) override {
    const bool wholeScreen = area.topLeft == pc::Position{0, 0} &&
                             area.bottomRight == pc::Position{pc::kScreenRows - 1, pc::kScreenCols - 1};
    if (lines == 0 && wholeScreen) {
      shadow_.ticks = ticks_;
      pages.push_back(shadow_);
    }
    shadow_ = Now(0);
  }
  void ModeSet() override { shadow_ = Now(0); }

  std::vector<Snapshot> pages;

 private:
  const int& ticks_;
  Snapshot shadow_;
};

// Expects `text` at a 0-based row and column, every character in `attr`.
void ExpectSpan(const Snapshot& s, int row, int col, const std::string& text, uint8_t attr) {
  for (size_t i = 0; i < text.size(); ++i) {
    const int at = col + static_cast<int>(i);
    const pc::Cell cell = s.At(row, at);
    EXPECT_EQ(cell.ch, static_cast<uint8_t>(text[i])) << "row " << row << " col " << at;
    EXPECT_EQ(cell.attr, attr) << "row " << row << " col " << at << " of \"" << text << "\"";
  }
}

std::string ListRow(const std::string& name, int balance) {
  std::string row = "User: " + name;
  row.resize(kBalanceColumn, ' ');
  return row + "Balance: " + std::to_string(balance);
}

std::string Join(const std::vector<sample::Bytes>& records) {
  std::string bytes;
  for (const auto& r : records) bytes.append(r.begin(), r.end());
  return bytes;
}

class SysOpTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    config_.userNumber = kSysOpUser;
    config_.normalColor = kNormal;
    config_.inputColor = kInput;
    config_.inputBackColor = kInputBack;
    config_.titleColor = kTitle;
    config_.labelColor = kLabel;
    config_.noticeColor = kNotice;
    config_.promptColor = kPrompt;
    ASSERT_TRUE(pc::dos::SetDate(2024, kToday[1], kToday[2]));
    pc::TheScreen().AddObserver(&recorder_);
  }
  void TearDown() override {
    pc::TheScreen().RemoveObserver(&recorder_);
    DoorTest::TearDown();
  }

  void Start(const std::vector<sample::Bytes>& accounts) {
    MakeBbs();
    WriteDoorFile("VORLI.DAT", Join(accounts));
    original_ = DoorFile("VORLI.DAT");
  }

  Snapshot Screen() const { return Now(ticks_); }
  const std::vector<Snapshot>& Pages() const { return recorder_.pages; }
  // The last screen that showed `text` before it was cleared, or null.
  const Snapshot* PageWith(const std::string& text) const {
    for (auto it = Pages().rbegin(); it != Pages().rend(); ++it)
      if (it->Has(text)) return &*it;
    return nullptr;
  }
  // The screen cleared just before `page` was, or null.
  const Snapshot* PageBefore(const Snapshot* page) const {
    return page == nullptr || page == Pages().data() ? nullptr : page - 1;
  }
  bool SeenAnywhere(const std::string& text) const { return PageWith(text) != nullptr || Screen().Has(text); }

  std::string original_;
  PageRecorder recorder_{ticks_};
};

// Accounts for matching by name: one deleted, one with the letters further inside.
const std::vector<sample::Bytes> kMatchFile = {AccountBytes("Alice Caller", 10), AccountBytes("Bob Smith", 50),
                                               AccountBytes("Bobby", 5, {}, 0, true), AccountBytes("bobcat", 7),
                                               AccountBytes("Robert Bob", 9)};

// --- The menu and Quit ---

using SysOpMenu = SysOpTest;

TEST_F(SysOpMenu, DrawnInBbsColoursAndIgnoresOtherKeys) {
  Start({});
  Type("x7 z");
  TypeExtended(pc::bios::scan::kDown);
  EXPECT_EQ(Run(), 0);  // the keys ran out at the menu's key wait
  const Snapshot s = Screen();
  ExpectSpan(s, 0, 0, "SysOp Menu ", Attr(kTitle));
  ExpectSpan(s, 0, 11, kRule, Attr(kNormal));
  EXPECT_EQ(s.Row(0), "SysOp Menu " + kRule);
  EXPECT_EQ(s.Row(1), "");
  const char* const entries[][2] = {{"  D", "elete"}, {"  E", "dit"}, {"  L", "ist"}, {"  Q", "uit"}};
  for (int i = 0; i < 4; ++i) {
    ExpectSpan(s, 2 + i, 0, entries[i][0], Attr(kLabel));
    ExpectSpan(s, 2 + i, 3, entries[i][1], Attr(kPrompt));
    EXPECT_EQ(s.Row(2 + i), std::string(entries[i][0]) + entries[i][1]);
  }
  EXPECT_EQ(s.Row(6), "");
  ExpectSpan(s, 7, 0, kArrow, Attr(kPrompt));
  EXPECT_EQ(s.Row(7), "\xC4\xC4>") << "ignored keys are not echoed";
  EXPECT_TRUE(s.BlankFrom(8));
  EXPECT_EQ(pc::TheScreen().cursor(), (pc::Position{7, 4}));
  EXPECT_FALSE(pc::bios::KeyWaiting());
  EXPECT_FALSE(SeenAnywhere("Please choose a function:"));
}

struct QuitCase {
  const char* name;
  std::string keys;
};

void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class SysOpQuit : public SysOpTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(SysOpQuit, EndsThroughExitDoor) {
  Start(kMatchFile);
  Type(GetParam().keys);
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(BlankFrom(0)) << "ExitDoor clears the screen";
  EXPECT_EQ(pc::crt::TextAttr(), 7);
  ASSERT_FALSE(Pages().empty());
  EXPECT_EQ(Pages().back().Row(0), "SysOp Menu " + kRule);
  EXPECT_EQ(DoorFile("VORLI.DAT"), original_);
  EXPECT_FALSE(SeenAnywhere("Please choose a function:"));
}

INSTANTIATE_TEST_SUITE_P(Keys, SysOpQuit,
                         ::testing::Values(QuitCase{"LowerQ", "q"}, QuitCase{"UpperQ", "Q"},
                                           QuitCase{"AfterIgnoredKeys", "xY\x01 q"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct LevelCase {
  uint16_t level;
  bool menu;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << "level " << c.level; }

class SysOpLevel : public SysOpTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(SysOpLevel, OnlyLevel255GetsTheMenu) {
  users_[kSysOpIndex].accessLevel = GetParam().level;
  Start({});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(SeenAnywhere("SysOp Menu"), GetParam().menu);
  EXPECT_EQ(SeenAnywhere("Please choose a function:"), !GetParam().menu);
}

INSTANTIATE_TEST_SUITE_P(Levels, SysOpLevel,
                         ::testing::Values(LevelCase{254, false}, LevelCase{255, true}, LevelCase{256, false}),
                         [](const auto& testInfo) { return "Level" + std::to_string(testInfo.param.level); });

// --- List ---

struct ListCase {
  const char* name;
  int live;     // accounts listed, "User 01" on
  int deleted;  // deleted records after them
  bool pauses;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class SysOpList : public SysOpTest, public ::testing::WithParamInterface<ListCase> {
 protected:
  static std::string Name(int i) { return (i < 10 ? "User 0" : "User ") + std::to_string(i); }
  static int BalanceOf(int i) { return i % 2 ? -3 * i : 10 * i; }
};

TEST_P(SysOpList, ShowsTwentyAccountsAPage) {
  const ListCase& c = GetParam();
  std::vector<sample::Bytes> accounts;
  for (int i = 1; i <= c.live; ++i) accounts.push_back(AccountBytes(Name(i), static_cast<int16_t>(BalanceOf(i))));
  for (int i = 0; i < c.deleted; ++i) accounts.push_back(AccountBytes("Gone", 99, {}, 0, true));
  Start(accounts);
  Type("lx");  // x: the key after the first page
  EXPECT_EQ(Run(), 0);

  const Snapshot* first = PageWith("User List");
  if (c.pauses) {
    first = PageWith("--Pausing--");
    ASSERT_NE(first, nullptr);
    ExpectSpan(*first, kPauseRow, 0, "--Pausing--", Attr(kNotice));
  }
  ASSERT_NE(first, nullptr);
  ExpectSpan(*first, 0, 0, "User List", Attr(kTitle));
  EXPECT_EQ(first->Row(1), "");
  const int onFirst = std::min(c.live, kPerPage);
  for (int i = 1; i <= onFirst; ++i) {
    const int row = 1 + i;
    EXPECT_EQ(first->Row(row), ListRow(Name(i), BalanceOf(i)));
    ExpectSpan(*first, row, 0, "User: ", Attr(kLabel));
    ExpectSpan(*first, row, 6, Name(i), Attr(kNormal));
    ExpectSpan(*first, row, kBalanceColumn, "Balance: ", Attr(kLabel));
    ExpectSpan(*first, row, kBalanceValue, std::to_string(BalanceOf(i)), Attr(kNormal));
  }
  EXPECT_TRUE(first->BlankFrom(c.pauses ? kPauseRow + 1 : onFirst + 2));
  EXPECT_EQ(SeenAnywhere("--Pausing--"), c.pauses);

  const Snapshot now = Screen();
  if (!c.pauses) {
    EXPECT_EQ(now.Row(0), "SysOp Menu " + kRule) << "x ended the list, the menu came back";
    return;
  }
  // The key after the pause was x; the keys ran out at the list's last key read.
  ExpectSpan(now, 0, 0, "User List", Attr(kTitle));
  for (int i = kPerPage + 1; i <= c.live; ++i) EXPECT_EQ(now.Row(i - kPerPage + 1), ListRow(Name(i), BalanceOf(i)));
  const int onSecond = c.live - onFirst;
  EXPECT_TRUE(now.BlankFrom(onSecond > 0 ? 2 + onSecond : 1)) << "a page with the title alone";
}

INSTANTIATE_TEST_SUITE_P(Pages, SysOpList,
                         ::testing::Values(ListCase{"NoAccounts", 0, 0, false}, ListCase{"Three", 3, 0, false},
                                           ListCase{"DeletedNotListed", 3, 2, false},
                                           ListCase{"ExactlyTwenty", 20, 0, false},
                                           ListCase{"TwentyThenDeleted", 20, 2, true},
                                           ListCase{"TwentyFive", 25, 0, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

using SysOpListing = SysOpTest;

TEST_F(SysOpListing, DeletedBetweenLiveAccountsNotListedAndLastWaitDoesNotPoll) {
  Start({AccountBytes("Alice Caller", 10), AccountBytes("Gone", 99, {}, 0, true), AccountBytes("bob", -5)});
  Type("l");
  EXPECT_EQ(Run(), 0);
  const Snapshot s = Screen();
  EXPECT_EQ(s.Row(2), ListRow("Alice Caller", 10));
  EXPECT_EQ(s.Row(3), ListRow("bob", -5)) << "names are listed as stored";
  EXPECT_TRUE(s.BlankFrom(4));
  EXPECT_EQ(ticks_, 0) << "the list's last key wait is a plain read";
}

// --- Delete and edit: choosing an account by name ---

struct ChooseCase {
  const char* name;
  std::string menuKey;
  std::string title;
  std::string prompt;
  uint8_t promptColor;
  std::string verb;
};

void PrintTo(const ChooseCase& c, std::ostream* os) { *os << c.name; }

class SysOpChoose : public SysOpTest, public ::testing::WithParamInterface<ChooseCase> {};

TEST_P(SysOpChoose, OffersNamesBeginningWithTypedText) {
  const ChooseCase& c = GetParam();
  Start(kMatchFile);
  Type(c.menuKey + "Bo\rn\r");  // the keys run out at the second question
  EXPECT_EQ(Run(), 0);
  const Snapshot s = Screen();
  ExpectSpan(s, 0, 0, c.title, Attr(kTitle));
  EXPECT_EQ(s.Row(0), c.title);
  EXPECT_EQ(s.Row(1), "");
  ExpectSpan(s, 2, 0, c.prompt, Attr(c.promptColor));
  ExpectSpan(s, 2, static_cast<int>(c.prompt.size()), "Bo" + std::string(kNameWidth - 2, ' '),
             Attr(kInput, kInputBack));
  const int verb = static_cast<int>(c.verb.size());
  ExpectSpan(s, 3, 0, c.verb, Attr(kPrompt));
  ExpectSpan(s, 3, verb, "BOB SMITH", Attr(kLabel));
  ExpectSpan(s, 3, verb + 9, " (Y/N)? ", Attr(kPrompt));
  ExpectSpan(s, 3, verb + 17, "n", Attr(kNormal));
  EXPECT_EQ(s.Row(4), c.verb + "BOBCAT (Y/N)?") << "deleted Bobby skipped, bobcat upper-cased";
  ExpectSpan(s, 4, verb, "BOBCAT", Attr(kLabel));
  EXPECT_TRUE(s.BlankFrom(5));
  EXPECT_EQ(pc::TheScreen().cursor(), (pc::Position{4, verb + 14}));
  EXPECT_EQ(DoorFile("VORLI.DAT"), original_);
}

INSTANTIATE_TEST_SUITE_P(Screens, SysOpChoose,
                         ::testing::Values(ChooseCase{"Delete", "d", "Delete User", "Delete User: ", kNormal,
                                                      "Delete "},
                                           ChooseCase{"Edit", "E", "User Edit", "Edit User: ", kTitle, "Edit "}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

using SysOpDelete = SysOpTest;

TEST_F(SysOpDelete, DeleteMarksFirstConfirmedAccountOnly) {
  Start(kMatchFile);
  Type("dbo\rn\rYes please\r");
  EXPECT_EQ(Run(), 0);
  std::string expected = original_;
  expected[3 * kRecordSize + kDeletedMark] = 1;  // bobcat, record 4
  EXPECT_EQ(DoorFile("VORLI.DAT"), expected);
  const Snapshot* page = PageWith("(Y/N)?");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Row(3), "Delete BOB SMITH (Y/N)? n");
  EXPECT_EQ(page->Row(4), "Delete BOBCAT (Y/N)? Yes please");
  EXPECT_TRUE(page->BlankFrom(5)) << "no message, and nothing behind the confirmed account offered";
  EXPECT_EQ(Screen().Row(0), "SysOp Menu " + kRule);
}

TEST_F(SysOpDelete, EmptyNameOffersEveryLiveAccountThenNotice) {
  Start(kMatchFile);
  Type("d\rn\r\rx\rno\r");
  EXPECT_EQ(Run(), 0);
  const Snapshot* page = PageWith("No matching users found!");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Row(3), "Delete ALICE CALLER (Y/N)? n");
  EXPECT_EQ(page->Row(4), "Delete BOB SMITH (Y/N)?");
  EXPECT_EQ(page->Row(5), "Delete BOBCAT (Y/N)? x");
  EXPECT_EQ(page->Row(6), "Delete ROBERT BOB (Y/N)? no");
  EXPECT_EQ(page->Row(7), "");
  ExpectSpan(*page, 8, 0, "No matching users found!", Attr(kNotice));
  EXPECT_EQ(DoorFile("VORLI.DAT"), original_);
}

struct NoMatchCase {
  const char* name;
  std::vector<sample::Bytes> accounts;
  std::string keys;
  int questions;
};

void PrintTo(const NoMatchCase& c, std::ostream* os) { *os << c.name; }

class SysOpNoMatch : public SysOpTest, public ::testing::WithParamInterface<NoMatchCase> {};

TEST_P(SysOpNoMatch, ShowsNoticeForFiftyFourTicksAndChangesNothing) {
  const NoMatchCase& c = GetParam();
  Start(c.accounts);
  Type(c.keys);
  EXPECT_EQ(Run(), 0);
  const Snapshot* page = PageWith("No matching users found!");
  ASSERT_NE(page, nullptr);
  const int row = 3 + c.questions;
  EXPECT_EQ(page->Row(row), "");
  ExpectSpan(*page, row + 1, 0, "No matching users found!", Attr(kNotice));
  EXPECT_TRUE(page->BlankFrom(row + 2));
  const Snapshot* menu = PageBefore(page);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(page->ticks - menu->ticks, kNoticeTicks);
  EXPECT_EQ(Screen().Row(0), "SysOp Menu " + kRule) << "back to the menu";
  EXPECT_EQ(DoorFile("VORLI.DAT"), original_);
}

INSTANTIATE_TEST_SUITE_P(Names, SysOpNoMatch,
                         ::testing::Values(NoMatchCase{"NoRecords", {}, "d\r", 0},
                                           NoMatchCase{
                                               "OnlyDeleted", {AccountBytes("Bobby", 5, {}, 0, true)}, "e\r", 0},
                                           NoMatchCase{"LettersInsideName", kMatchFile, "dob\r", 0},
                                           NoMatchCase{"LongerThanName", kMatchFile, "ebobcats\r", 0},
                                           NoMatchCase{"AllAnsweredNo", kMatchFile, "ebob\rn\r\r", 2}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- Edit: the balance ---

using SysOpEdit = SysOpTest;

const std::vector<sample::Bytes> kEditFile = {AccountBytes("Alice Caller", 10, kToday, 3),
                                              AccountBytes("Bob Smith", 50, kToday, 7),
                                              AccountBytes("Carol", -2, kLastWeek, 0)};

TEST_F(SysOpEdit, BalanceScreenShowsAccountAndEchoesEntry) {
  Start(kEditFile);
  Type("ebob\ry\r-12");
  EXPECT_EQ(Run(), 0);
  const Snapshot s = Screen();
  ExpectSpan(s, 0, 0, "User Edit", Attr(kTitle));
  EXPECT_EQ(s.Row(1), "");
  EXPECT_EQ(s.Row(2), "");
  std::string row3 = "User : BOB SMITH";
  row3.resize(kBalanceColumn, ' ');
  EXPECT_EQ(s.Row(3), row3 + "Balance: 50");
  ExpectSpan(s, 3, 0, "User : ", Attr(kLabel));
  ExpectSpan(s, 3, 7, "BOB SMITH", Attr(kNormal));
  ExpectSpan(s, 3, kBalanceColumn, "Balance: ", Attr(kLabel));
  ExpectSpan(s, 3, kBalanceValue, "50", Attr(kNormal));
  EXPECT_EQ(s.Row(4), "");
  ExpectSpan(s, 5, 0, "Enter new balance for BOB SMITH: -12", Attr(kPrompt));
  EXPECT_TRUE(s.BlankFrom(6));
}

struct BalanceCase {
  const char* name;
  std::string entry;
  std::optional<int16_t> stored;  // nothing: the file stays as it was
};

void PrintTo(const BalanceCase& c, std::ostream* os) { *os << c.name; }

class SysOpBalance : public SysOpTest, public ::testing::WithParamInterface<BalanceCase> {};

TEST_P(SysOpBalance, WritesNumberWithEveryOtherFieldAsRead) {
  const BalanceCase& c = GetParam();
  Start(kEditFile);
  Type("ebob\ry\r" + c.entry + "q");
  EXPECT_EQ(Run(), 0);
  std::string expected = original_;
  if (c.stored) {
    expected = Join({kEditFile[0], AccountBytes("BOB SMITH", *c.stored, kToday, 7), kEditFile[2]});
  }
  EXPECT_EQ(DoorFile("VORLI.DAT"), expected);
  // The door kept running: the menu came back and Q ended it through ExitDoor.
  EXPECT_TRUE(BlankFrom(0));
  ASSERT_FALSE(Pages().empty());
  EXPECT_EQ(Pages().back().Row(0), "SysOp Menu " + kRule);
  EXPECT_FALSE(SeenAnywhere("Runtime error"));
}

INSTANTIATE_TEST_SUITE_P(Entries, SysOpBalance,
                         ::testing::Values(BalanceCase{"Positive", "123\r", 123}, BalanceCase{"Negative", "-45\r", -45},
                                           BalanceCase{"Zero", "0\r", 0},
                                           BalanceCase{"TrailingWords", "77 minutes more\r", 77},
                                           BalanceCase{"EmptyLinesSkipped", "\r   \r  12\r", 12},
                                           BalanceCase{"Hex", "$1F\r", 31}, BalanceCase{"Largest", "32767\r", 32767},
                                           BalanceCase{"Smallest", "-32768\r", -32768},
                                           BalanceCase{"Letters", "abc\r", std::nullopt},
                                           BalanceCase{"DigitsThenLetters", "12x\r", std::nullopt},
                                           BalanceCase{"SignOnly", "- 5\r", std::nullopt},
                                           BalanceCase{"JustTooLarge", "32768\r", std::nullopt},
                                           BalanceCase{"TooLarge", "40000\r", std::nullopt},
                                           BalanceCase{"TooSmall", "-40000\r", std::nullopt}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace vorli_test
