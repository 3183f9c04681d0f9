// `vorli-node users` as a process on a sample BBS: list, add, set and delete with
// their exit codes and the bytes they leave; a door run that finds the added user;
// appends racing other appenders under the BBS's locks, and a change that waits
// for a record lock another process holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../door/door_fixture.h"
#include "common/record_fields.h"
#include "node/host/bbs_records.h"
#include "node/host/user_records.h"
#include "node/sample_bbs.h"
#include "process_helpers.h"
#include "sample_bbs_fixture.h"
#include "serve_fixture.h"

namespace {

namespace fs = std::filesystem;
using vorli_test::process::Clock;
using vorli_test::process::Finished;
using vorli_test::process::HostProgram;
using vorli_test::process::Slurp;

// The record size and the start of the data come from the sample BBS, so these tests and the files
// they read share one layout.
constexpr size_t kRecord = sample::kUserRecordSize, kDataOffset = sample::kUserDataOffset;
// Byte offsets within a user record: a length byte with the name after it, then two-byte words for
// the level and the minutes left.
constexpr size_t kNameAt = 17, kLevelAt = 206, kTimeAt = 218;
// Entries that the tool appends to the alias file start at byte 300, the size the sample leaves it
// with.
constexpr size_t kAliasRecord = 32, kAliasFileSize = 12 + 256 + 32;  // the sample's ALIAS.SL2
constexpr int kSampleUsers = 4;
constexpr auto kPatience = std::chrono::seconds(20);

// User numbers count from 1 and are positions in the file: user 1 starts at kDataOffset, user 2
// one record further on.
std::string RecordAt(const std::string& file, size_t number) {
  return file.substr(kDataOffset + (number - 1) * kRecord, kRecord);
}
// The cast keeps a length byte of 128 or more from turning negative where char is signed. A
// cleared record has length 0 and gives an empty name.
std::string NameOf(const std::string& record) {
  return record.substr(kNameAt + 1, static_cast<uint8_t>(record[kNameAt]));
}
// Reads the low byte first: the bytes 7 and 0 at kTimeAt give 7.
uint16_t Word(const std::string& bytes, size_t at) {
  return common::GetWord(reinterpret_cast<const uint8_t*>(bytes.data()), at);
}

class UsersTest : public vorli_test::SampleBbsTest {
 protected:
  // A failed ASSERT leaves a test at once, perhaps with its children still running, so they are
  // killed before the base fixture takes its own things down.
  void TearDown() override {
    vorli_test::process::KillDescendants(getpid());
    SampleBbsTest::TearDown();
  }

  // Takes the arguments by value because "users" is put in front of them. It returns when the
  // process has ended; Spawn is the counterpart for processes that must overlap.
  Finished Users(std::vector<std::string> args) const {
    args.insert(args.begin(), "users");
    return vorli_test::process::RunProgram(HostProgram(), args, dir_, "", std::nullopt, kPatience);
  }
  fs::path UserFile() const { return bbs_ / "DATA/USER.SL2"; }
  fs::path AliasFile() const { return bbs_ / "DATA/ALIAS.SL2"; }
  std::string Bbs() const { return bbs_.string(); }
};

// The steps share one BBS and build on each other: the added user becomes number 5, Bob's change
// and Carol's deletion follow, and the second list must show all three. Moving a step changes what
// the later ones expect.
TEST_F(UsersTest, ListAddSetAndDeleteChangeOnlyWhatTheySay) {
  Finished f = Users({"list", Bbs()});
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(f.out,
            "number  name                       level  left today  per day    last call\n"
            "     1  Alice Smith                   10          60  60\n"
            "     2  Bob Jones                     20          90  90\n"
            "     3  Carol White                   50         120  120\n"
            "     4  Sysop                        255        1440  unlimited\n");

  // Both files are kept as they were, so that the add can be shown to append one record and one
  // entry and to leave the earlier bytes alone.
  const std::string usersBefore = Slurp(UserFile()), aliasBefore = Slurp(AliasFile());
  // The name comes as two arguments and is stored as one, joined by a space.
  f = Users({"add", Bbs(), "Dave", "Brown", "--level", "20", "--time-left", "30"});
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_TRUE(f.out.starts_with("User 5 added: Dave Brown, level 20, 30 minutes left today.")) << f.out;
  const std::string users = Slurp(UserFile()), alias = Slurp(AliasFile());
  ASSERT_EQ(users.size(), usersBefore.size() + kRecord);
  EXPECT_EQ(users.substr(0, usersBefore.size()), usersBefore);
  // The new record must be zero everywhere but in the name, level and time, so a stray byte
  // anywhere else fails the comparison.
  std::string wanted(kRecord, '\0');
  // The replacement is 11 bytes for 11, the length 10 and ten letters, so the record keeps its
  // size. The literal is in two pieces because a hex escape takes in all hex digits after it, and
  // the D of Dave is one.
  wanted.replace(kNameAt, 11,
                 "\x0A"
                 "Dave Brown");
  // Setting the low byte is enough for values below 128; the high byte stays zero.
  wanted[kLevelAt] = 20;
  wanted[kTimeAt] = 30;
  EXPECT_EQ(RecordAt(users, 5), wanted);
  ASSERT_EQ(alias.size(), aliasBefore.size() + kAliasRecord);
  EXPECT_EQ(alias.substr(0, aliasBefore.size()), aliasBefore);
  // An alias entry holds the length and the name in upper case, then the user number from byte 26.
  // That number is what ties the entry to record 5.
  std::string entry(kAliasRecord, '\0');
  entry.replace(0, 11,
                "\x0A"
                "DAVE BROWN");
  entry[26] = 5;
  EXPECT_EQ(alias.substr(aliasBefore.size()), entry);

  // The same name in another case is refused, and nothing is written.
  f = Users({"add", Bbs(), "dave BROWN", "--level", "10"});
  // Exit code 3 is a well-formed command refused for what it names: a user who exists already, is
  // missing or is in a call, or a name that is not allowed.
  EXPECT_EQ(f.code, 3);
  EXPECT_EQ(f.err, "vorli-node: \"dave BROWN\" is a user already: user 5, \"Dave Brown\"\n");
  EXPECT_EQ(Slurp(UserFile()), users);
  EXPECT_EQ(Slurp(AliasFile()), alias);

  f = Users({"set", Bbs(), "bob", "jones", "--level", "50", "--time-left", "12"});
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(f.out, "User 2 (Bob Jones): level 50, 12 minutes left today.\n");
  // The expected record is the old one with two bytes patched, so the set must leave the rest of
  // Bob's record as it was. The high bytes need no change, as 20 and 90 also fit in one byte.
  std::string bob = RecordAt(users, 2);
  bob[kLevelAt] = 50;
  bob[kTimeAt] = 12;
  EXPECT_EQ(RecordAt(Slurp(UserFile()), 2), bob);

  // Carol gets a password first, so that the check of the password file after the delete has an
  // entry to miss.
  vorli_test::GivePassword(bbs_, "Carol White", "carol-Pa55");
  f = Users({"delete", Bbs(), "CAROL WHITE"});
  EXPECT_EQ(f.code, 0) << f.err;
  std::string carol = RecordAt(users, 3);
  // A delete clears the record in place: everything from the name up to the level, then the level
  // and time words. Bytes outside these must survive, and the record stays in the file, since
  // removing it would renumber the users behind it.
  std::fill(carol.begin() + kNameAt, carol.begin() + kLevelAt, '\0');
  carol[kLevelAt] = carol[kLevelAt + 1] = carol[kTimeAt] = carol[kTimeAt + 1] = '\0';
  EXPECT_EQ(RecordAt(Slurp(UserFile()), 3), carol);
  EXPECT_EQ(Slurp(bbs_ / "DATA/vorli-node.passwords").find("CAROL WHITE"), std::string::npos);

  f = Users({"list", Bbs()});
  // Number 3 is skipped and not reused. The minutes per day follow the level, so Bob's move from
  // 20 to 50 turns his 90 into 120. Bob and Dave, whose minutes the tool wrote, now carry today's
  // date.
  EXPECT_EQ(f.out,
            "number  name                       level  left today  per day    last call\n"
            "     1  Alice Smith                   10          60  60\n"
            "     2  Bob Jones                     50          12  120        " +
                vorli_test::process::TodayText() +
                "\n"
                "     4  Sysop                        255        1440  unlimited\n"
                "     5  Dave Brown                    20          30  90         " +
                vorli_test::process::TodayText() + "\n");
  // A deleted user is unknown to both commands. For delete, the run with --level is followed by
  // one without it, and the checks look at that second result.
  for (const char* command : {"set", "delete"}) {
    f = Users({command, Bbs(), "Carol White", "--level", "1"});
    if (std::string(command) == "delete") f = Users({command, Bbs(), "Carol White"});
    EXPECT_EQ(f.code, 3) << command;
    EXPECT_EQ(f.err, "vorli-node: no user \"Carol White\" in " + UserFile().string() + "\n");
  }
}

struct CommandLineCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::vector<std::string> args;  // after "users"; "BBS" stands for the BBS directory
  // 0 is success, 1 trouble with a file or directory, 2 a command line that cannot be used, 3 a
  // refused name.
  int code;
  const char* out;  // what standard output begins with
  const char* err;  // what standard error holds, in part
};

// Each row runs on a BBS of its own from the fixture, so no case sees what another did.
class UsersCommandLineTest : public UsersTest, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(UsersCommandLineTest, AnswersWithItsExitCodeAndOneLine) {
  const CommandLineCase& c = GetParam();
  std::vector<std::string> args = c.args;
  // The table is built before any fixture exists, so the directory's real path can be filled in
  // only here.
  for (std::string& a : args)
    if (a == "BBS") a = Bbs();
  const std::string usersBefore = Slurp(UserFile());
  const Finished f = Users(args);
  EXPECT_EQ(f.code, c.code) << f.err;
  EXPECT_TRUE(f.out.starts_with(c.out)) << f.out;
  EXPECT_NE(f.err.find(c.err), std::string::npos) << f.err;
  // A failure must explain itself in exactly one line.
  if (c.code != 0) {
    EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
  }
  // No line of the output, help included, may be wider than an 80-column screen.
  std::istringstream lines(f.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  // Holds for the refused add and set rows too: they must be turned down before anything is
  // written.
  EXPECT_EQ(Slurp(UserFile()), usersBefore);
}

// The limits are tried one step outside: level 65536 where an unsigned 16-bit word ends at 65535,
// and a name of 26 characters where 25 fit. The non-ASCII name ends in a letter of two UTF-8
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Lines, UsersCommandLineTest,
    ::testing::Values(
        CommandLineCase{"Help", {"--help"}, 0, "Usage:\n  vorli-node users list DIR\n", ""},
        CommandLineCase{"ListHelp", {"list", "--help"}, 0, "Usage:\n  vorli-node users list DIR\n", ""},
        CommandLineCase{"AddHelp", {"add", "-h"}, 0, "Usage:\n  vorli-node users add DIR NAME [--level N]", ""},
        CommandLineCase{"SetHelp", {"set", "BBS", "--help"}, 0, "Usage:\n  vorli-node users set DIR NAME", ""},
        CommandLineCase{"DeleteHelp", {"delete", "--help"}, 0, "Usage:\n  vorli-node users delete DIR NAME\n", ""},
        CommandLineCase{"NoCommand", {}, 2, "", "users wants list, add, set or delete"},
        CommandLineCase{"UnknownCommand", {"remove", "BBS", "Bob"}, 2, "", "users wants list, add, set or delete"},
        CommandLineCase{
            "UnknownOption", {"add", "BBS", "Eve", "--bogus"}, 2, "", "users add does not know \"--bogus\""},
        CommandLineCase{"OptionOfAnother", {"list", "BBS", "--level", "3"}, 2, "", "does not know \"--level\""},
        CommandLineCase{"NoValue", {"set", "BBS", "Bob Jones", "--level"}, 2, "", "--level needs a value"},
        CommandLineCase{"LevelTooHigh",
                        {"add", "BBS", "Eve", "--level", "65536"},
                        2,
                        "",
                        "--level wants a number from 0 to 65535, not \"65536\""},
        CommandLineCase{"TimeNotANumber",
                        {"set", "BBS", "Bob Jones", "--time-left", "5m"},
                        2,
                        "",
                        "--time-left wants a number from 0 to 32767, not \"5m\""},
        CommandLineCase{"SetNothing", {"set", "BBS", "Bob Jones"}, 2, "", "needs --level or --time-left"},
        CommandLineCase{"NoName", {"delete", "BBS"}, 2, "", "users delete needs NAME after DIR"},
        CommandLineCase{"NoNewLevel", {"add", "BBS", "Eve"}, 2, "", "the levels file has no \"new\" line"},
        CommandLineCase{"NameTooLong",
                        {"add", "BBS", std::string(26, 'E'), "--level", "10"},
                        3,
                        "",
                        "a name is 1 to 25 characters"},
        CommandLineCase{"NameNotAscii",
                        {"add", "BBS", "Ev\xC3\xA9", "--level", "10"},
                        3,
                        "",
                        "a name is of printable ASCII characters"},
        CommandLineCase{"NoBbs", {"list", "missing"}, 1, "", "no BBS directory missing"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(UsersTest, FileErrorsNameTheFile) {
  // The sample's levels file ends with level 255 on its seventh line, so the appended line is
  // number 8 and breaks the ascending order.
  std::ofstream(bbs_ / "DATA/vorli-node.levels", std::ios::app) << "5 30\n";
  Finished f = Users({"list", Bbs()});
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.err, "vorli-node: " + (bbs_ / "DATA/vorli-node.levels").string() +
                       " line 8: level 5 after level 255: the levels must ascend\n");
  sample::WriteBytes((bbs_ / "DATA/vorli-node.levels").string(), {});
  fs::remove(bbs_ / "DATA/vorli-node.levels");
  // Four loose bytes leave the file with a broken last record. A record appended after them would
  // be out of step with the offsets that user numbers stand for, so the add must refuse.
  std::ofstream(UserFile(), std::ios::app | std::ios::binary) << "half";
  // Level and minutes are both given, so the add does not stop for want of the levels file just
  // removed and gets as far as the user file.
  f = Users({"add", Bbs(), "Eve", "--level", "10", "--time-left", "5"});
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.err, "vorli-node: " + UserFile().string() + " ends in a part of a record (4 bytes): mend it first\n");
}

// A user counts as in a call when a node's CONFIG.SL2 carries the user's number while that node's
// lock file is locked. The test sets up both for Bob on node 2, then lets go of the lock alone.
TEST_F(UsersTest, AUserInACallIsNotChanged) {
  sample::Config config = sample::SampleConfig(2, kSampleNodes);
  config.userNumber = 2;
  sample::WriteBytes((bbs_ / "NODE2/CONFIG.SL2").string(), sample::ConfigBytes(config));
  const int lock = open((bbs_ / "NODE2/vorli-node.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Zeroed, the start and length mean the whole file, and the process id is 0 as
  // open-file-description locks require.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  ASSERT_EQ(fcntl(lock, F_OFD_SETLK, &whole), 0);
  const std::string before = Slurp(UserFile());
  for (const std::vector<std::string>& args : {std::vector<std::string>{"set", Bbs(), "Bob Jones", "--level", "1"},
                                               std::vector<std::string>{"delete", Bbs(), "Bob Jones"}}) {
    const Finished f = Users(args);
    EXPECT_EQ(f.code, 3) << args[0];
    EXPECT_EQ(f.err, "vorli-node: \"Bob Jones\" is in a call on node 2: try again when it has ended\n");
  }
  EXPECT_EQ(Slurp(UserFile()), before);
  // Closing the descriptor gives the lock back. CONFIG.SL2 still names user 2, yet the set now
  // succeeds: a leftover number without a lock does not block a change.
  close(lock);
  EXPECT_EQ(Users({"set", Bbs(), "Bob Jones", "--level", "1"}).code, 0);
}

// Both or neither: a file-size limit between the sizes of the two files lets the
// user record be written and not the alias entry (an alias file padded with empty
// entries to be the larger one).
TEST_F(UsersTest, AUserWhoseAliasEntryCannotBeWrittenIsTakenOutAgain) {
  // A hundred empty entries add 3200 bytes, enough to make the alias file the larger of the two.
  const std::string padded = Slurp(AliasFile()) + std::string(100 * kAliasRecord, '\0');
  sample::WriteBytes(AliasFile().string(), sample::Bytes(padded.begin(), padded.end()));
  const std::string users = Slurp(UserFile());
  // The user file must still fit under the limit with one more record, or the first write would
  // fail and there would be nothing to take back.
  ASSERT_LT(users.size() + kRecord, padded.size());
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // The limit applies to a whole process and a lowered hard limit cannot ordinarily be raised
  // again, so a child takes it on and the test itself stays unlimited.
  const pid_t child = fork();
  if (child == 0) {
    // By default this signal ends a process that writes past the limit; ignored, it lets the write
    // fail with an error that AppendUser can handle.
    signal(SIGXFSZ, SIG_IGN);
    // The limit is the alias file's present size, so an entry appended there cannot get even one
    // byte in.
    const rlimit limit{padded.size(), padded.size()};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      node::host::AppendUser(UserFile(), AliasFile(), {"Eve Green", 10, 30});
      _exit(0);
    } catch (const node::host::HostError& e) {
      const std::string what = e.what();
      // Exit 1 means the expected error was caught and its text sent, 2 that the text could not be
      // sent, and 0 above that the append wrongly went through. _exit keeps the child from running
      // the test program's own cleanup.
      _exit(write(report[1], what.data(), what.size()) > 0 ? 1 : 2);
    }
  }
  // While the parent held a write end the pipe would never reach its end, and the drain would wait
  // until its deadline.
  close(report[1]);
  std::string what;
  EXPECT_TRUE(vorli_test::process::DrainUntilEnd({report[0]}, {&what}, Clock::now() + kPatience));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_TRUE(what.starts_with("cannot write " + AliasFile().string())) << what;
  EXPECT_EQ(Slurp(UserFile()), users);
  EXPECT_EQ(Slurp(AliasFile()), padded);
}

// ---------------------------------------------------------------------------
// The door on a user the tool added.

TEST_F(UsersTest, TheDoorFindsTheAddedUserByNameAndBanksItsMinutes) {
  ASSERT_EQ(Users({"add", Bbs(), "Dave Brown", "--level", "10", "--time-left", "30"}).code, 0);
  // Looked up in lower case, as the host finds callers whatever the case of the name.
  const std::optional<node::host::UserEntry> dave = node::host::FindCaller(UserFile(), "dave brown");
  ASSERT_TRUE(dave);
  EXPECT_EQ(dave->number, 5u);
  sample::Config config = sample::SampleConfig(1, kSampleNodes);
  // The node's CONFIG.SL2 hands the door the number and the minutes just read from the user file,
  // 5 and 30, as a log-on would.
  config.userNumber = dave->number;
  config.callTime = dave->timeLeft;
  config.ripFlag = 1;  // the RIPscrip teller's text comes as it is
  sample::WriteBytes((bbs_ / "NODE1/CONFIG.SL2").string(), sample::ConfigBytes(config));

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::string door = vorli_test::process::DoorProgram().string(), doorDir = (bbs_ / "DOOR").string();
  const pid_t pid = fork();
  if (pid == 0) {
    // The copy made by dup2 has no close-on-exec flag, so descriptor 3 reaches the door while the
    // pair's original descriptors close at the exec.
    dup2(pair[1], 3);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(doorDir.c_str()) != 0) _exit(126);
    // The door is told to talk over descriptor 3. Drive C stands for the BBS directory, so
    // C:\NODE1 is the node directory whose CONFIG.SL2 was written above.
    setenv("VORLI_REMOTE", "raw:3", 1);
    setenv("SLBBS", "C:\\NODE1", 1);
    setenv("VORLI_DRIVE_C", bbs_.c_str(), 1);
    execl(door.c_str(), "vorli", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's copy closed, the caller's side sees the end of the stream when the door
  // exits.
  close(pair[1]);
  const int caller = pair[0];
  // Reads and uses up the door's output as far as the wanted text. Each key is sent after the
  // prompt it answers, which keeps the dialogue in step.
  auto expect = [&](const std::string& wanted) {
    const std::string got = vorli_test::process::ReadUpTo(caller, wanted, kPatience);
    EXPECT_NE(got.find(wanted), std::string::npos) << "waited for " << wanted << "; got " << got;
  };
  auto send = [&](const std::string& keys) {
    EXPECT_EQ(write(caller, keys.data(), keys.size()), ssize_t(keys.size()));
  };
  expect("Please choose a function:");
  send("d");
  expect("!|g000A\r\n!|>\r\n");
  send("5\r");
  expect("Please choose a function:");
  send("q");
  std::string rest;
  // Drained before the wait, so that a door with more to say cannot block on a full socket while
  // the test waits for its exit.
  EXPECT_TRUE(vorli_test::process::DrainUntilEnd({caller}, {&rest}, Clock::now() + kPatience));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const sample::Bytes account = vorli_test::AccountBytes("DAVE BROWN", 5);
  EXPECT_EQ(Slurp(bbs_ / "DOOR/VORLI.DAT"), std::string(account.begin(), account.end()));
  // The 5 minutes are in the account file under the upper-cased name, and the user record has 30 -
  // 5 = 25 left.
  EXPECT_EQ(Word(RecordAt(Slurp(UserFile()), 5), kTimeAt), 25);
}

// ---------------------------------------------------------------------------
// Concurrency: other processes appending and changing under the same locks.

// Takes (or gives back) a write lock of [at, at + length) of `fd`, waiting for it.
void LockRegion(int fd, off_t at, off_t length, short type = F_WRLCK) {
  // The zeroed structure also sets the process id to 0, which the F_OFD commands insist on.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = length;
  // The call sleeps until the region is free; a wait broken off by a signal starts again.
  while (fcntl(fd, F_OFD_SETLKW, &fl) != 0) {}
}

// Starts the tool and returns at once, so that several can compete for the locks. Its errors go to
// the file `err`, and ExitOf must collect the process.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& err) {
  std::vector<char*> argv{const_cast<char*>("vorli-node")};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string program = HostProgram().string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Polls instead of blocking, so a process stuck on a lock fails the test after kPatience and does
// not hang it. A process ended by a signal gives 128 plus the signal's number, which no expected
// code equals.
int ExitOf(pid_t pid) {
  int status = 0;
  const auto deadline = Clock::now() + kPatience;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "a process did not end";
      return -1;
    }
    usleep(1000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A BBS node appending its own users meanwhile, as a DOS BBS does under the header's
// lock: it takes the file's end, pauses, and writes each record in two halves with
// a pause between them. Writes a byte on `started` once it holds the lock.
pid_t AppendLikeANode(const fs::path& userFile, int records, int started) {
  // The records are made before the fork, which leaves the child little to do but lock, write and
  // unlock.
  std::vector<std::string> images;
  for (int i = 1; i <= records; ++i) {
    const sample::Bytes b = sample::UserRecordBytes({"Node User " + std::to_string(i), 1, 7});
    images.emplace_back(b.begin(), b.end());
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(userFile.c_str(), O_RDWR);
    for (const std::string& record : images) {
      // The first 12 bytes are the header, whose lock guards every append. It is given back after
      // each record, so the tools can get in between two of the node's.
      LockRegion(fd, 0, 12);
      if (&record == &images.front() && write(started, "x", 1) != 1) _exit(1);
      const off_t end = lseek(fd, 0, SEEK_END);
      usleep(500);  // an appender outside the lock would take this end for its own now
      // The back half goes first: the file has its full new length at once, while the name, in the
      // front half, still reads as zeros.
      if (pwrite(fd, record.data() + kRecord / 2, kRecord / 2, end + off_t{kRecord / 2}) < 0) _exit(1);
      usleep(500);  // and a reader outside it would see a record without its name
      if (pwrite(fd, record.data(), kRecord / 2, end) < 0) _exit(1);
      LockRegion(fd, 0, 12, F_UNLCK);
    }
    _exit(0);
  }
  return pid;
}

TEST_F(UsersTest, AppendsRacingANodeAndEachOtherLoseNothingAndTakeANameOnce) {
  constexpr int kTools = 6, kNodeRecords = 100;
  std::vector<pid_t> tools;
  int started[2];
  ASSERT_EQ(pipe(started), 0);
  const pid_t node = AppendLikeANode(UserFile(), kNodeRecords, started[1]);
  // Blocks until the node holds the header's lock for its first record, so the race is on before
  // the first tool starts.
  char x;
  ASSERT_EQ(read(started[0], &x, 1), 1);  // the tools start while the node appends
  for (int i = 1; i <= kTools; ++i)
    tools.push_back(Spawn({"users", "add", Bbs(), "Caller " + std::to_string(i), "--level", "10", "--time-left", "30"},
                          dir_ / ("add" + std::to_string(i) + ".err")));
  // Two adds of one name in different case: the search for the name and the append must happen
  // under one lock, or both could find it free.
  const pid_t twin = Spawn({"users", "add", Bbs(), "Twin", "--level", "10", "--time-left", "30"}, dir_ / "twin.err");
  const pid_t otherTwin =
      Spawn({"users", "add", Bbs(), "TWIN", "--level", "10", "--time-left", "30"}, dir_ / "TWIN.err");
  for (pid_t pid : tools) EXPECT_EQ(ExitOf(pid), 0);
  const int twinCodes[] = {ExitOf(twin), ExitOf(otherTwin)};
  EXPECT_EQ(ExitOf(node), 0);
  // Either twin may win, so the codes are compared as a pair: one 0 and one 3.
  EXPECT_EQ(std::min(twinCodes[0], twinCodes[1]), 0);
  EXPECT_EQ(std::max(twinCodes[0], twinCodes[1]), 3);

  const std::string users = Slurp(UserFile());
  // 4 sample users, 6 callers, 1 twin and 100 node records make 111. Two appenders taking the same
  // end would leave the file shorter.
  ASSERT_EQ(users.size(), kDataOffset + (kSampleUsers + kTools + 1 + kNodeRecords) * kRecord);
  std::map<std::string, size_t> numbers;  // upper-cased name -> user number
  for (size_t n = 1; n <= kSampleUsers + kTools + 1 + kNodeRecords; ++n) {
    const std::string record = RecordAt(users, n), name = NameOf(record);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // emplace reports false when the name is there already, so a name taken twice shows up
    // whatever its case.
    EXPECT_TRUE(numbers.emplace(upper, n).second) << name << " twice";
    // The node's records are compared whole, which shows that no tool wrote into one during the
    // pause between its halves.
    if (name.starts_with("Node User ")) {
      const sample::Bytes b = sample::UserRecordBytes({name, 1, 7});
      EXPECT_EQ(record, std::string(b.begin(), b.end())) << "record " << n;
    } else if (n > kSampleUsers) {
      EXPECT_TRUE(name.starts_with("Caller ") || name == "Twin" || name == "TWIN") << name;
      EXPECT_EQ(Word(record, kLevelAt), 10) << name;
      EXPECT_EQ(Word(record, kTimeAt), 30) << name;
    }
  }
  for (int i = 1; i <= kNodeRecords; ++i) EXPECT_TRUE(numbers.count("NODE USER " + std::to_string(i))) << i;
  for (int i = 1; i <= kTools; ++i) EXPECT_TRUE(numbers.count("CALLER " + std::to_string(i))) << i;
  EXPECT_TRUE(numbers.count("TWIN"));

  // One alias entry per user the tool added, naming its record.
  const std::string alias = Slurp(bbs_ / "DATA/ALIAS.SL2");
  // The node adds no alias entries, so 7 entries of 32 bytes follow the first 300: 524 in all.
  ASSERT_EQ(alias.size(), kAliasFileSize + (kTools + 1) * kAliasRecord);
  for (size_t at = kAliasFileSize; at < alias.size(); at += kAliasRecord) {
    const std::string entry = alias.substr(at, kAliasRecord);
    // NameOf expects the length at byte 17 and an alias entry has it at byte 0, so 17 filler bytes
    // go in front.
    const std::string name = NameOf(std::string(kNameAt, '\0') + entry);
    ASSERT_TRUE(numbers.count(name)) << name;
    // The number in the entry must be the record's real position, which fails if the tool worked
    // it out before another append moved the end.
    EXPECT_EQ(common::GetLong(reinterpret_cast<const uint8_t*>(entry.data()), 26), numbers[name]) << name;
  }
}

TEST_F(UsersTest, AChangeWaitsForTheRecordLockAnotherProcessHolds) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Bob is user 2, so one record lies before his.
  const off_t bob = off_t{kDataOffset + kRecord};
  const pid_t holder = fork();
  if (holder == 0) {  // a node changing Bob's record as a DOS BBS does: its own copy, rewritten whole
    const int fd = open(UserFile().c_str(), O_RDWR);
    // Locks Bob's record and not the header: a change has to respect the lock of the record it
    // rewrites, not just the one for appends.
    LockRegion(fd, bob, kRecord);
    std::string record(kRecord, '\0');
    if (pread(fd, record.data(), kRecord, bob) != off_t{kRecord}) _exit(1);
    // Sent once the copy is read, so the tool starts while the holder's copy still has the old
    // level.
    if (write(ready[1], "x", 1) != 1) _exit(1);
    usleep(300 * 1000);  // the tool is waiting now, or has written the record outside the lock
    record[kTimeAt] = 7;
    record[kTimeAt + 1] = 0;
    // A mark in a byte that the tool's set does not touch. It survives only if the tool reads the
    // record after getting the lock.
    record[100] = static_cast<char>(0xAB);
    if (pwrite(fd, record.data(), kRecord, bob) != off_t{kRecord}) _exit(1);
    LockRegion(fd, bob, kRecord, F_UNLCK);
    _exit(0);
  }
  // If the holder fails before it writes, the read below gets 0 and the test fails instead of
  // hanging.
  close(ready[1]);
  char x;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  const Finished f = Users({"set", Bbs(), "Bob Jones", "--level", "30"});
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(ExitOf(holder), 0);
  const std::string record = RecordAt(Slurp(UserFile()), 2);
  // Both changes must be there: level 30 from the tool, 7 minutes and the mark from the holder. A
  // tool that did not wait would have its level overwritten by the old 20.
  EXPECT_EQ(Word(record, kLevelAt), 30) << "the tool's change was made under another's lock and lost";
  EXPECT_EQ(Word(record, kTimeAt), 7);
  EXPECT_EQ(static_cast<uint8_t>(record[100]), 0xAB);
}

}  // namespace
