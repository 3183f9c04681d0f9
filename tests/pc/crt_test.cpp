// The console text unit: window, colours, clearing, writing, key reads and line
// input, Ctrl-Break, and that all of it travels through int 0x10 and int 0x16.
#include "pc/crt.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/host_io.h"
#include "pc/interrupts.h"
#include "pc/screen.h"
#include "pc/stops.h"
#include "support/machine_fixture.h"

namespace {

namespace crt = pc::crt;
using pc::Cell;
using pc::Position;
using pc::Registers;
using pc::bios::Key;

pc::Screen& S() { return pc::TheScreen(); }

class ConsoleTextTest : public vorli_test::MachineTest {
 protected:
  // Dots everywhere, so that a test sees which cells the console touched.
  static void FillDots() {
    for (int row = 0; row < pc::kScreenRows; ++row)
      for (int col = 0; col < pc::kScreenCols; ++col) S().Put({row, col}, Cell{'.', 0x07});
  }
  static void PushKeys(const std::string& chars) {
    for (char c : chars) pc::bios::PushKey(Key::Char(static_cast<uint8_t>(c)));
  }
};

const std::string kDots(80, '.');

TEST_F(ConsoleTextTest, WindowPlacesTheCursorAndClipsGotoXY) {
  crt::Window(10, 5, 20, 8);
  EXPECT_EQ(S().cursor(), (Position{4, 9}));
  EXPECT_EQ(crt::WhereX(), 1);
  EXPECT_EQ(crt::WhereY(), 1);

  crt::GotoXY(11, 4);  // the window's bottom-right corner
  EXPECT_EQ(S().cursor(), (Position{7, 19}));
  EXPECT_EQ(crt::WhereX(), 11);
  EXPECT_EQ(crt::WhereY(), 4);
  for (auto [x, y] : {std::pair{12, 1}, {1, 5}, {0, 1}, {1, 0}, {-3, 2}}) {
    crt::GotoXY(x, y);
    EXPECT_EQ(S().cursor(), (Position{7, 19})) << x << "," << y;
  }
}

TEST_F(ConsoleTextTest, InvalidWindowsAreIgnored) {
  crt::Window(5, 5, 10, 10);
  for (auto [x1, y1, x2, y2] :
       {std::tuple{0, 1, 5, 5}, {6, 1, 5, 5}, {1, 1, 81, 25}, {1, 1, 80, 26}, {1, 3, 80, 2}, {1, 0, 80, 25}}) {
    crt::GotoXY(2, 2);
    crt::Window(x1, y1, x2, y2);
    EXPECT_EQ(S().cursor(), (Position{5, 5}));  // not moved, and the old window still holds
    EXPECT_EQ(crt::WhereX(), 2);
  }
  crt::Window(1, 1, 80, 25);
  crt::GotoXY(80, 25);
  EXPECT_EQ(S().cursor(), (Position{24, 79}));
}

TEST_F(ConsoleTextTest, ColoursFollowTheBlinkAndBackgroundRules) {
  struct Case {
    uint8_t start;
    std::function<void()> change;
    uint8_t expected;
  };
  const std::vector<Case> cases{
      {0x07, [] { crt::TextColor(140); }, 0x8C},     // light red, blinking
      {0x9F, [] { crt::TextColor(4); }, 0x14},       // blink off, background kept
      {0x70, [] { crt::TextColor(0x1E); }, 0xFE},    // upper bits only ask for blink
      {0x0E, [] { crt::TextBackground(9); }, 0x1E},  // low three bits only
      {0x8C, [] { crt::TextBackground(7); }, 0xFC},  // blink and foreground kept
      {0x01, [] { crt::HighVideo(); }, 0x09},
  };
  for (const Case& c : cases) {
    crt::SetTextAttr(c.start);
    c.change();
    EXPECT_EQ(crt::TextAttr(), c.expected) << std::hex << int(c.start);
  }
}

TEST_F(ConsoleTextTest, InitTakesTheAttributeAtTheCursorAndTextModeRestoresIt) {
  S().SetCursor({3, 4});
  S().Put({3, 4}, Cell{' ', 0x1F});
  crt::Init();
  EXPECT_EQ(crt::TextAttr(), 0x1F);
  crt::Window(2, 2, 5, 5);
  crt::SetTextAttr(0x4E);
  crt::Write("x");
  crt::TextMode();
  EXPECT_EQ(crt::TextAttr(), 0x1F);
  EXPECT_EQ(vorli_test::ScreenText(), std::string(25, '\n'));
  crt::GotoXY(80, 25);  // the window is the whole screen again
  EXPECT_EQ(S().cursor(), (Position{24, 79}));
}

TEST_F(ConsoleTextTest, ClrScrClearsTheWindowInTheCurrentBackground) {
  FillDots();
  crt::Window(3, 2, 6, 4);
  crt::GotoXY(3, 3);
  crt::TextBackground(1);
  crt::ClrScr();
  EXPECT_EQ(S().RowText(0), kDots);
  for (int row = 1; row <= 3; ++row) EXPECT_EQ(S().RowText(row), ".." + std::string(4, ' ') + kDots.substr(6));
  EXPECT_EQ(S().RowText(4), kDots);
  EXPECT_EQ(S().At({2, 4}), (Cell{' ', 0x17}));
  EXPECT_EQ(S().At({1, 6}), (Cell{'.', 0x07}));
  EXPECT_EQ(S().cursor(), (Position{1, 2}));
}

TEST_F(ConsoleTextTest, ClrEolClearsToTheWindowEdgeAndLeavesTheCursor) {
  FillDots();
  crt::Window(11, 3, 30, 6);
  crt::GotoXY(5, 2);
  crt::TextBackground(4);
  crt::ClrEol();
  EXPECT_EQ(S().RowText(3), kDots.substr(0, 14) + std::string(16, ' ') + kDots.substr(30));
  EXPECT_EQ(S().At({3, 29}), (Cell{' ', 0x47}));
  EXPECT_EQ(S().RowText(2), kDots);
  EXPECT_EQ(S().RowText(4), kDots);
  EXPECT_EQ(S().cursor(), (Position{3, 14}));
}

TEST_F(ConsoleTextTest, WriteWrapsAndScrollsInsideTheWindowOnly) {
  FillDots();
  crt::Window(5, 3, 8, 4);  // four columns, two rows
  crt::SetTextAttr(0x1E);
  crt::Write("abcdefghij");
  EXPECT_EQ(S().RowText(1), kDots);
  EXPECT_EQ(S().RowText(2), "....efgh" + kDots.substr(8));
  EXPECT_EQ(S().RowText(3), "....ij  " + kDots.substr(8));
  EXPECT_EQ(S().RowText(4), kDots);
  EXPECT_EQ(S().At({2, 4}), (Cell{'e', 0x1E}));
  EXPECT_EQ(S().At({3, 7}), (Cell{' ', 0x1E}));  // the scrolled-in line, in the text attribute
  EXPECT_EQ(crt::WhereX(), 3);
  EXPECT_EQ(crt::WhereY(), 2);

  crt::Write("kl");  // fills the row exactly: on to the next row, scrolling again
  EXPECT_EQ(S().RowText(2), "....ijkl" + kDots.substr(8));
  EXPECT_EQ(S().RowText(3), "....    " + kDots.substr(8));
  EXPECT_EQ(crt::WhereX(), 1);
  EXPECT_EQ(crt::WhereY(), 2);
}

TEST_F(ConsoleTextTest, ControlCharactersActLikeATeletypeInTheWindow) {
  crt::Window(3, 1, 80, 25);
  crt::Write("hello\rJ");
  EXPECT_EQ(S().RowText(0), "  Jello");
  crt::Write("\nx");  // down a row, same column
  EXPECT_EQ(S().RowText(1), "   x");
  crt::Write("\r\b\by\a");  // no further left than the window's edge; the bell shows nothing
  EXPECT_EQ(S().RowText(1), "  yx");
  EXPECT_EQ(crt::WhereX(), 2);
  crt::WriteLn("ab");
  EXPECT_EQ(S().RowText(1), "  yab");
  EXPECT_EQ(crt::WhereX(), 1);
  EXPECT_EQ(crt::WhereY(), 3);
  crt::Write("\xC4\xB3\xFF");  // every byte is a character
  EXPECT_EQ(S().RowText(2), "  \xC4\xB3\xFF");
}

TEST_F(ConsoleTextTest, NumbersInDecimalWithoutPadding) {
  crt::Write(-42L);
  crt::Write(" ");
  crt::Write(0L);
  crt::Write(" ");
  crt::Write(2147483647L);
  EXPECT_EQ(S().RowText(0), "-42 0 2147483647");
}

TEST_F(ConsoleTextTest, ReadLineEditsAndLeavesTheTextOnScreen) {
  crt::Write("Name: ");
  PushKeys("\b");  // nothing to rub out: the prompt stays
  PushKeys("abc\b");
  pc::bios::PushKey(Key::Extended(pc::bios::scan::kLeft));
  PushKeys("\x01\x1B");  // other control keys
  PushKeys("d\xE9\r");
  PushKeys("next");
  EXPECT_EQ(crt::ReadLine(), "abd\xE9");
  EXPECT_EQ(S().RowText(0), "Name: abd\xE9");
  EXPECT_EQ(S().cursor(), (Position{1, 0}));
  EXPECT_EQ(crt::ReadKey(), 'n');  // keys after Enter stay for the next read
}

TEST_F(ConsoleTextTest, ReadLineKeepsAtMost255Characters) {
  PushKeys(std::string(300, 'a') + "\b\bbb\r");
  const std::string line = crt::ReadLine();
  EXPECT_EQ(line, std::string(253, 'a') + "bb");
  EXPECT_EQ(S().RowText(3), std::string(13, 'a') + "bb");
  EXPECT_EQ(S().RowText(4), "");
}

TEST_F(ConsoleTextTest, ExtendedKeysReadAsZeroThenScanCode) {
  EXPECT_FALSE(crt::KeyPressed());
  pc::bios::PushKey(Key::Extended(pc::bios::scan::kUp));
  pc::bios::PushKey(Key::Char('x'));
  EXPECT_TRUE(crt::KeyPressed());
  EXPECT_EQ(crt::ReadKey(), 0);
  pc::bios::ClearKeys();
  EXPECT_TRUE(crt::KeyPressed());  // the scan code is still to come
  EXPECT_EQ(crt::ReadKey(), static_cast<char>(pc::bios::scan::kUp));
  EXPECT_FALSE(crt::KeyPressed());
}

TEST_F(ConsoleTextTest, CtrlBreakShowsCaretCAndHaltsAtTheNextConsoleCall) {
  const std::vector<std::pair<const char*, std::function<void()>>> calls{
      {"Write", [] { crt::Write("x"); }},        {"WriteLn", [] { crt::WriteLn(); }},
      {"ClrScr", [] { crt::ClrScr(); }},         {"ClrEol", [] { crt::ClrEol(); }},
      {"KeyPressed", [] { crt::KeyPressed(); }}, {"ReadKey", [] { crt::ReadKey(); }},
      {"ReadLine", [] { crt::ReadLine(); }},
  };
  for (const auto& [name, call] : calls) {
    S().Reset();
    PushKeys("k\r");
    crt::Write("abc");
    pc::RaiseBreak();
    EXPECT_EQ(ExitCodeOf(call), 255) << name;
    EXPECT_EQ(S().RowText(0), "abc^C") << name;
    EXPECT_EQ(S().cursor(), (Position{1, 0})) << name;
    EXPECT_FALSE(pc::BreakPending());
    pc::bios::ClearKeys();
  }
}

TEST_F(ConsoleTextTest, CtrlBreakEndsAKeyWaitThatHasNoKey) {
  // Ctrl-C arrives on the raw keyboard while the door waits for a key.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_EQ(write(pipeFds[1], "\x03", 1), 1);
  pc::AddInputSource(pipeFds[0], [&](bool) {
    char c;
    if (read(pipeFds[0], &c, 1) == 1) pc::RaiseBreak();
  });
  crt::Write("wait");
  EXPECT_EQ(ExitCodeOf([] {
              while (true) crt::ReadKey();
            }),
            255);
  EXPECT_EQ(S().RowText(0), "wait^C");
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST_F(ConsoleTextTest, EveryCharacterGoesThroughTheVideoInterrupt) {
  std::vector<Registers> calls;
  const pc::HookedVector* self = nullptr;
  pc::HookedVector driver(0x10, [&](Registers& r) {
    calls.push_back(r);
    self->Chain(r);
  });
  self = &driver;
  crt::SetTextAttr(0x1F);
  crt::Write("AB");
  EXPECT_EQ(S().RowText(0), "AB");

  std::vector<Registers> writes;
  for (const Registers& r : calls)
    if (r.ah() == pc::bios::video::kWriteCharAttr) writes.push_back(r);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].al(), 'A');
  EXPECT_EQ(writes[1].al(), 'B');
  for (const Registers& w : writes) {
    EXPECT_EQ(w.cx, 1);
    EXPECT_EQ(w.bl(), 0x1F);
  }
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().ah(), pc::bios::video::kSetCursor);  // left where the text ended
  EXPECT_EQ(calls.back().dx, 0x0002);
}

TEST_F(ConsoleTextTest, KeysComeThroughTheKeyboardInterrupt) {
  // A driver that answers from its own keys, the way a caller's keys are merged in.
  pc::HookedVector driver(0x16, [](Registers& r) {
    if (r.ah() == pc::bios::keyboard::kKeyAvailable) r.SetFlag(pc::flags::kZero, false), r.ax = 'r';
    if (r.ah() == pc::bios::keyboard::kReadKey) r.ax = 'r';
  });
  EXPECT_TRUE(crt::KeyPressed());
  EXPECT_EQ(crt::ReadKey(), 'r');
  EXPECT_FALSE(pc::bios::KeyWaiting());
}

TEST_F(ConsoleTextTest, StandardOutputBindingAndItsFailure) {
  EXPECT_FALSE(crt::BoundToStdOutput());
  crt::BindStdOutput();
  EXPECT_TRUE(crt::BoundToStdOutput());
  crt::BindConsole();
  crt::WriteLn("on screen");
  EXPECT_EQ(S().RowText(0), "on screen");

  pc::dos::Close(pc::dos::kStdOut);  // no standard output left: writes fail with 6
  crt::BindStdOutput();
  EXPECT_EQ(ExitCodeOf([] { crt::Write("lost"); }), 6);
  EXPECT_EQ(S().RowText(1), "Runtime error 6");  // the report goes to the console
  EXPECT_FALSE(crt::BoundToStdOutput());
}

}  // namespace
