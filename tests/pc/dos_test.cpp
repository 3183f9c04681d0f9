// The DOS services: handle table and files by name, the standard devices, the
// environment, the date DOS keeps, and the register-level int 0x21/0x2F/0x28/0x1A calls.
#include "pc/dos.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/host_io.h"
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "support/machine_fixture.h"

namespace {

namespace dos = pc::dos;
namespace err = pc::doserr;
using pc::Registers;
using pc::SeekOrigin;

constexpr int64_t kNanosPerSecond = 1'000'000'000;

class DosTest : public vorli_test::MachineTest {};

TEST_F(DosTest, FileRoundTripWithShortReadAtTheEnd) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i);
  uint16_t h = 0, done = 0;
  uint32_t pos = 0, size = 0;
  ASSERT_EQ(dos::Create("ACCOUNT.DAT", h), err::kOk);
  EXPECT_EQ(h, 5);  // the first handle after the standard devices
  ASSERT_EQ(dos::Write(h, bytes.data(), 300, done), err::kOk);
  EXPECT_EQ(done, 300);
  EXPECT_EQ(dos::FileSize(h, size), err::kOk);
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(dos::Seek(h, 0, SeekOrigin::kCurrent, pos), err::kOk);
  EXPECT_EQ(pos, 300u);  // the size leaves the position alone
  ASSERT_EQ(dos::Close(h), err::kOk);

  ASSERT_EQ(dos::Open("account.dat", pc::openmode::kRead, h), err::kOk);
  char buf[64] = {};
  ASSERT_EQ(dos::Seek(h, 100, SeekOrigin::kStart, pos), err::kOk);
  ASSERT_EQ(dos::Read(h, buf, 50, done), err::kOk);
  EXPECT_EQ(std::string(buf, done), bytes.substr(100, 50));
  ASSERT_EQ(dos::Seek(h, -10, SeekOrigin::kEnd, pos), err::kOk);
  EXPECT_EQ(pos, 290u);
  EXPECT_EQ(dos::Read(h, buf, 50, done), err::kOk);  // the end of the file is a short count
  EXPECT_EQ(std::string(buf, done), bytes.substr(290));
  EXPECT_EQ(dos::Read(h, buf, 50, done), err::kOk);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(dos::Write(h, "x", 1, done), err::kAccessDenied);  // opened for reading only
  ASSERT_EQ(dos::Close(h), err::kOk);

  ASSERT_EQ(dos::Create("Account.Dat", h), err::kOk);  // found in another case, and emptied
  EXPECT_EQ(dos::FileSize(h, size), err::kOk);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(dos::Close(h), err::kOk);
  EXPECT_EQ(ReadFile("ACCOUNT.DAT"), "");
}

TEST_F(DosTest, HandleTableGivesTheLowestFreeHandleAndRunsOut) {
  WriteFile("F.DAT", "f");
  std::vector<uint16_t> handles;
  uint16_t h = 0;
  while (dos::Open("F.DAT", pc::openmode::kRead, h) == err::kOk) handles.push_back(h);
  ASSERT_EQ(handles.size(), 255u);
  EXPECT_EQ(handles.front(), 5);
  EXPECT_EQ(handles.back(), 259);
  EXPECT_EQ(dos::Open("F.DAT", pc::openmode::kRead, h), err::kTooManyOpenFiles);
  EXPECT_EQ(dos::Create("G.DAT", h), err::kTooManyOpenFiles);
  ASSERT_EQ(dos::Close(7), err::kOk);
  ASSERT_EQ(dos::Open("F.DAT", pc::openmode::kRead, h), err::kOk);
  EXPECT_EQ(h, 7);
  dos::ResetDos();
  EXPECT_EQ(dos::Close(7), err::kInvalidHandle);
  ASSERT_EQ(dos::Open("F.DAT", pc::openmode::kRead, h), err::kOk);
  EXPECT_EQ(h, 5);
}

TEST_F(DosTest, UnknownHandlesAndBadAccess) {
  char buf[4];
  uint16_t done = 0, h = 0;
  uint32_t value = 0;
  EXPECT_EQ(dos::Close(5), err::kInvalidHandle);
  EXPECT_EQ(dos::Read(77, buf, 4, done), err::kInvalidHandle);
  EXPECT_EQ(dos::Write(77, buf, 4, done), err::kInvalidHandle);
  EXPECT_EQ(dos::Seek(77, 0, SeekOrigin::kStart, value), err::kInvalidHandle);
  EXPECT_EQ(dos::FileSize(77, value), err::kInvalidHandle);
  EXPECT_EQ(dos::LockRegion(77, 0, 1), err::kInvalidHandle);
  EXPECT_EQ(dos::UnlockRegion(1, 0, 1), err::kInvalidHandle);
  WriteFile("F.DAT", "f");
  EXPECT_EQ(dos::Open("F.DAT", 0x47, h), err::kInvalidAccess);
}

TEST_F(DosTest, StandardDevicesGoToTheDeviceWriter) {
  std::vector<std::pair<uint16_t, std::string>> written;
  dos::SetDeviceWriter([&](uint16_t handle, std::string_view bytes) { written.emplace_back(handle, bytes); });
  uint16_t done = 0;
  char buf[4];
  EXPECT_EQ(dos::Write(dos::kStdOut, "\x1b[1mhi", 6, done), err::kOk);  // bytes as they are
  EXPECT_EQ(done, 6);
  EXPECT_EQ(dos::Write(dos::kStdErr, "oops", 4, done), err::kOk);
  EXPECT_EQ(dos::Write(4, "printer", 7, done), err::kOk);  // taken and dropped
  EXPECT_EQ(done, 7);
  EXPECT_EQ(dos::Read(dos::kStdIn, buf, 4, done), err::kOk);
  EXPECT_EQ(done, 0);
  const std::vector<std::pair<uint16_t, std::string>> expected = {{1, "\x1b[1mhi"}, {2, "oops"}};
  EXPECT_EQ(written, expected);

  // A standard handle, once closed, is an invalid handle, as under DOS.
  EXPECT_EQ(dos::Close(dos::kStdOut), err::kOk);
  EXPECT_EQ(dos::Write(dos::kStdOut, "lost", 4, done), err::kInvalidHandle);
  EXPECT_EQ(dos::Close(dos::kStdOut), err::kInvalidHandle);
  EXPECT_EQ(written.size(), 2u);
}

TEST_F(DosTest, EnvironmentIsTheHostsWithUpperCaseFallback) {
  ASSERT_EQ(setenv("VORLI_TEST_NODE", "3", 1), 0);
  EXPECT_EQ(dos::GetEnv("VORLI_TEST_NODE"), "3");
  EXPECT_EQ(dos::GetEnv("vorli_test_node"), "3");
  unsetenv("VORLI_TEST_NODE");
  EXPECT_EQ(dos::GetEnv("VORLI_TEST_NODE"), std::nullopt);
}

TEST_F(DosTest, ResetClosesEveryFileThroughItsFileSystem) {
  pc::FaultyFileSystem counting(dos::CurrentFileSystem());
  dos::SetFileSystem(&counting);
  uint16_t h = 0;
  ASSERT_EQ(dos::Create("A.DAT", h), err::kOk);
  ASSERT_EQ(dos::Create("B.DAT", h), err::kOk);
  dos::SetFileSystem(nullptr);  // the files stay with the wrapper that opened them
  ASSERT_EQ(dos::Close(h), err::kOk);
  EXPECT_EQ(counting.Calls(pc::FileOp::kClose), 1);
  dos::ResetDos();
  EXPECT_EQ(counting.Calls(pc::FileOp::kClose), 2);
  EXPECT_NE(&dos::CurrentFileSystem(), static_cast<pc::FileSystem*>(&counting));  // and forgets the wrapper
}

// A kept name is looked up once: a file another process makes in another case
// afterwards is not found for it, and a machine's start forgets it.
TEST_F(DosTest, AKeptNameIsLookedUpOnceAndForgottenAtTheMachinesStart) {
  WriteFile("vorl0001.jnl", "old");
  dos::KeepName("VORL0001.JNL");
  uint16_t h = 0, done = 0;
  ASSERT_EQ(dos::Create("VORL0001.JNL", h), err::kOk);  // the file as it was found
  ASSERT_EQ(dos::Write(h, "new", 3, done), err::kOk);
  ASSERT_EQ(dos::Close(h), err::kOk);
  EXPECT_EQ(ReadFile("vorl0001.jnl"), "new");
  ASSERT_EQ(dos::Delete("VORL0001.JNL"), err::kOk);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "vorl0001.jnl"));

  dos::KeepName("VORLI.LOG");  // absent: the name as given
  WriteFile("Vorli.Log", "made by another program");
  ASSERT_EQ(dos::Create("VORLI.LOG", h), err::kOk);
  ASSERT_EQ(dos::Close(h), err::kOk);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "VORLI.LOG"));
  EXPECT_EQ(ReadFile("Vorli.Log"), "made by another program");

  ASSERT_EQ(dos::Delete("VORLI.LOG"), err::kOk);
  pc::StartMachine(pc::LocalConsole::kNone);
  ASSERT_EQ(dos::Open("VORLI.LOG", pc::openmode::kRead, h), err::kOk);  // looked up again: found in its case
  char buf[8] = {};
  ASSERT_EQ(dos::Read(h, buf, 4, done), err::kOk);
  EXPECT_EQ(std::string(buf, done), "made");
  ASSERT_EQ(dos::Close(h), err::kOk);
}

// A clock that stands where the test puts it; the machine starts on it.
class FixedClock final : public pc::Clock {
 public:
  pc::HostDateTime now{2026, 12, 22, 12 * 3600 * kNanosPerSecond};
  pc::HostDateTime Now() override { return now; }
};

class DosClockTest : public vorli_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    pc::SetClock(&clock_);
    pc::StartMachine(pc::LocalConsole::kNone);  // the DOS date and the timer start from it
  }
  void TearDown() override {
    pc::SetClock(nullptr);
    MachineTest::TearDown();
  }

  Registers Call(uint8_t number, uint16_t ax, uint16_t cx = 0, uint16_t dx = 0) {
    Registers r;
    r.ax = ax;
    r.cx = cx;
    r.dx = dx;
    pc::Intr(number, r);
    return r;
  }
  Registers SetDate(uint16_t year, uint8_t month, uint8_t day) {
    return Call(0x21, 0x2B00, year, static_cast<uint16_t>(month << 8 | day));
  }
  // The date int 0x21 answers, as "YYYY-MM-DD/weekday".
  std::string DateNow() {
    const Registers r = Call(0x21, 0x2A00);
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02u/%u", r.cx, r.dh(), r.dl(), r.al());
    return text;
  }
  void NextHostDay() { clock_.now = {clock_.now.year, clock_.now.month, clock_.now.day + 1, kNanosPerSecond}; }

  FixedClock clock_;
};

TEST_F(DosClockTest, DateStartsAsTheHostsAndIsSetWithoutTouchingTheClock) {
  EXPECT_EQ(DateNow(), "2026-12-22/2");
  EXPECT_EQ(SetDate(2024, 2, 29).al(), 0);
  EXPECT_EQ(DateNow(), "2024-02-29/4");
  EXPECT_EQ(SetDate(2023, 2, 29).al(), 0xFF);
  EXPECT_EQ(DateNow(), "2024-02-29/4");
  EXPECT_EQ(pc::CurrentClock().Now().year, 2026);
  EXPECT_EQ(dos::GetDate().year, 2024);
}

TEST_F(DosClockTest, SetDateTakesOnlyRealDatesOfItsRange) {
  const struct {
    uint16_t year;
    uint8_t month, day;
    const char* answer;  // what get-date then says; nullptr: refused
  } cases[] = {
      {1980, 1, 1, "1980-01-01/2"},  {2000, 2, 29, "2000-02-29/2"}, {2099, 12, 31, "2099-12-31/4"},
      {2024, 4, 30, "2024-04-30/2"}, {1979, 12, 31, nullptr},       {2100, 1, 1, nullptr},
      {2024, 0, 1, nullptr},         {2024, 13, 1, nullptr},        {2024, 4, 31, nullptr},
      {2024, 1, 0, nullptr},         {2023, 2, 29, nullptr},        {2024, 1, 32, nullptr},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(dos::SetDate(2001, 1, 1));
    const bool valid = c.answer != nullptr;
    EXPECT_EQ(SetDate(c.year, c.month, c.day).al(), valid ? 0 : 0xFF)
        << c.year << "-" << int(c.month) << "-" << int(c.day);
    EXPECT_EQ(DateNow(), valid ? c.answer : "2001-01-01/1");
  }
}

TEST_F(DosClockTest, TimeVersionAndVectors) {
  clock_.now.nanosOfDay = ((13 * 60 + 45) * 60 + 7) * kNanosPerSecond + 891'000'000;
  Registers t = Call(0x21, 0x2C00);
  EXPECT_EQ(t.ch(), 13);
  EXPECT_EQ(t.cl(), 45);
  EXPECT_EQ(t.dh(), 7);
  EXPECT_EQ(t.dl(), 89);

  Registers v = Call(0x21, 0x3000, 0x1111, 0x2222);
  EXPECT_EQ(v.al(), dos::kVersionMajor);
  EXPECT_EQ(v.ah(), dos::kVersionMinor);
  EXPECT_EQ(v.cx, 0);
  EXPECT_EQ(v.bx, 0);

  Registers set;
  set.ax = 0x2560;
  set.ds = 0x1234;
  set.dx = 0x5678;
  pc::Intr(0x21, set);
  EXPECT_EQ(pc::GetIntVec(0x60), (pc::FarPtr{0x1234, 0x5678}));
  Registers get = Call(0x21, 0x3560);
  EXPECT_EQ(get.es, 0x1234);
  EXPECT_EQ(get.bx, 0x5678);
}

TEST_F(DosClockTest, CallsNotOfferedLeaveTheRegistersAlone) {
  const struct {
    uint8_t number;
    uint16_t ax;
  } cases[] = {{0x21, 0xE400}, {0x21, 0x3D02}, {0x21, 0x4C00}, {0x2F, 0x1600},
               {0x2F, 0x1681}, {0x1A, 0x0100}, {0x1A, 0x0200}, {0x15, 0x1000}};
  int idles = 0;
  pc::SetIdleHook([&] { ++idles; });
  for (const auto& c : cases) {
    Registers r{c.ax, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888, 0x0001};
    const Registers before = r;
    pc::Intr(c.number, r);
    EXPECT_EQ(r, before) << "int " << std::hex << int(c.number) << " ax " << c.ax;
  }
  EXPECT_EQ(idles, 0);
}

TEST_F(DosClockTest, ReleaseAndIdleCallsGiveTheProcessorAway) {
  int idles = 0;
  pc::SetIdleHook([&] { ++idles; });
  EXPECT_EQ(Call(0x2F, 0x1680).ax, 0x1600);  // AL 0: released
  EXPECT_EQ(idles, 1);
  Registers r{0x1234, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Registers before = r;
  pc::Intr(0x28, r);
  EXPECT_EQ(r, before);
  EXPECT_EQ(idles, 2);
}

TEST_F(DosClockTest, TimerReadGivesTicksAndTakesTheMidnightFlagOnce) {
  Registers r = Call(0x1A, 0x0000);
  EXPECT_EQ(uint32_t{r.cx} << 16 | r.dx, pc::kTicksPerDay / 2);
  EXPECT_EQ(r.al(), 0);
  NextHostDay();
  r = Call(0x1A, 0x0000);
  EXPECT_EQ(r.al(), 1);
  EXPECT_EQ(uint32_t{r.cx} << 16 | r.dx, 18u);  // one second after midnight
  EXPECT_EQ(Call(0x1A, 0x0000).al(), 0);
}

TEST_F(DosClockTest, DateMovesOnAtMidnightUnlessTheTimerReadTookTheFlag) {
  NextHostDay();
  EXPECT_EQ(DateNow(), "2026-12-23/3");
  EXPECT_EQ(DateNow(), "2026-12-23/3");  // once per midnight
  NextHostDay();
  EXPECT_EQ(Call(0x1A, 0x0000).al(), 1);
  EXPECT_EQ(DateNow(), "2026-12-23/3");  // DOS lost the day: the program has to add it
}

TEST_F(DosClockTest, DateMovesOnAcrossMonthsAndYears) {
  const struct {
    uint16_t year;
    uint8_t month, day;
    const char* next;
  } cases[] = {
      {2026, 12, 31, "2027-01-01/5"}, {2024, 2, 28, "2024-02-29/4"}, {2023, 2, 28, "2023-03-01/3"},
      {2000, 2, 29, "2000-03-01/3"},  {2026, 4, 30, "2026-05-01/5"}, {2026, 5, 30, "2026-05-31/0"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(dos::SetDate(c.year, c.month, c.day));
    NextHostDay();
    EXPECT_EQ(DateNow(), c.next);
  }
}

}  // namespace
