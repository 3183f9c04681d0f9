// Every command and sub-command of both programs, run as processes in an empty
// directory: --help, unknown options, wrong command lines that must make nothing,
// and each file that cannot be read (missing, a directory, no permission) giving
// one line that names it and the documented exit code.
#include "node/command_line.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "node/sample_bbs.h"
#include "process_helpers.h"
#include "support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using vorli_test::process::Finished;
using vorli_test::process::RunProgram;

constexpr uid_t kNobody = 65534;

std::string NoHelp() { return ""; }

struct Program {
  fs::path program;
  Args command;       // the command and sub-command words
  std::string usage;  // a line its help must hold
};

std::vector<Program> EveryCommand() {
  const fs::path host = vorli_test::process::HostProgram(), door = vorli_test::process::DoorProgram();
  return {
      {door, {}, "vorli [--help | --version]"},
      {host, {}, "vorli-node COMMAND --help"},
      {host, {"demo"}, "vorli-node demo [DIR]"},
      {host, {"sample"}, "vorli-node sample DIR [--nodes N]"},
      {host, {"passwd"}, "vorli-node passwd --bbs DIR NAME"},
      {host, {"serve"}, "vorli-node serve --bbs DIR [options]"},
      {host, {"accounts"}, "vorli-node accounts backup DIR DEST"},
      {host, {"accounts", "list"}, "vorli-node accounts list [--csv|--json] DIR"},
      {host, {"accounts", "check"}, "vorli-node accounts check DIR"},
      {host, {"accounts", "purge"}, "vorli-node accounts purge [--dry-run] DIR"},
      {host, {"accounts", "backup"}, "vorli-node accounts backup DIR DEST"},
      {host, {"accounts", "log"}, "vorli-node accounts log [--since YYYY-MM-DD] [--name NAME] DIR"},
      {host, {"users"}, "vorli-node users delete DIR NAME"},
      {host, {"users", "list"}, "vorli-node users list DIR"},
      {host, {"users", "add"}, "vorli-node users add DIR NAME [--level N] [--time-left M]"},
      {host, {"users", "set"}, "vorli-node users set DIR NAME [--level N] [--time-left M]"},
      {host, {"users", "delete"}, "vorli-node users delete DIR NAME"},
  };
}

Args Plus(Args words, const Args& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

std::string Shown(const Program& p, const Args& args) {
  std::string text = p.program.filename().string();
  for (const std::string& a : args) text += " " + a;
  return text;
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

class CommandLineTest : public vorli_test::MachineTest {
 protected:
  // Whatever the run left in the directory it ran in (which was empty).
  std::vector<std::string> Left() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(CommandLineTest, EveryCommandAnswersHelpWithItsOwnUsageWithin80Columns) {
  for (const Program& p : EveryCommand()) {
    for (const char* help : {"--help", "-h"}) {
      const Args args = Plus(p.command, {help});
      SCOPED_TRACE(Shown(p, args));
      const Finished f = RunProgram(p.program, args, dir_);
      EXPECT_EQ(f.code, 0) << f.err;
      EXPECT_EQ(f.err, "");
      EXPECT_NE(f.out.find("  " + p.usage + "\n"), std::string::npos) << f.out;
      std::istringstream lines(f.out);
      for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
      EXPECT_TRUE(Left().empty()) << "a help makes nothing";
    }
  }
}

// An option no table holds, or an option that wants a value without one, is a
// wrong command line: one line on standard error, exit code 2, nothing made.
TEST_F(CommandLineTest, AnUnknownOptionIsAUsageErrorForEveryCommand) {
  for (const Program& p : EveryCommand()) {
    for (const Args& wrong : {Args{"--no-such-option"}, Args{"-Z"}, Args{"--help=yes"}}) {
      const Args args = Plus(p.command, wrong);
      SCOPED_TRACE(Shown(p, args));
      const Finished f = RunProgram(p.program, args, dir_);
      EXPECT_EQ(f.code, 2) << f.out << f.err;
      EXPECT_EQ(Lines(f.err), 1u) << f.err;
      EXPECT_EQ(f.out, "");
      EXPECT_TRUE(Left().empty());
    }
  }
}

// Command lines that name files to make, with one thing wrong: nothing is made.
TEST_F(CommandLineTest, AWrongCommandLineMakesNoFileOrDirectory) {
  const fs::path host = vorli_test::process::HostProgram();
  const std::vector<Args> cases = {
      {"demo", "--help"},
      {"demo", "bbs", "--colour"},
      {"demo", "bbs", "other"},
      {"sample", "bbs", "--nodes"},
      {"sample", "bbs", "--nodes", "0"},
      {"sample", "--bogus", "bbs"},
      {"passwd", "--bbs", "bbs"},
      {"serve", "--bbs", "bbs", "--log", "host.log", "--colour"},
      {"serve", "--log", "host.log"},
      {"serve", "--bbs", "bbs", "--log", "host.log", "extra"},
      {"accounts", "backup", "bbs", "copy", "--csv"},
      {"accounts", "backup", "bbs", "copy", "more"},
      {"accounts", "purge", "--dry-run=no", "bbs"},
      {"accounts", "dance", "bbs"},
      {"--nodes", "2", "sample", "bbs"},
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(Shown({host, {}, ""}, args));
    const Finished f = RunProgram(host, args, dir_);
    EXPECT_EQ(f.code, args[1] == "--help" ? 0 : 2) << f.err;
    if (f.code == 2) {
      EXPECT_EQ(Lines(f.err), 1u) << f.err;
    }
    EXPECT_TRUE(Left().empty());
  }
  const Finished alone = RunProgram(host, {}, dir_);
  EXPECT_EQ(alone.code, 2);
  EXPECT_EQ(alone.out, "");
  EXPECT_NE(alone.err.find("  vorli-node serve --bbs DIR [options]\n"), std::string::npos) << alone.err;
  EXPECT_TRUE(Left().empty());
}

// ---------------------------------------------------------------------------
// Files that cannot be read.

enum class Broken { kMissing, kDirectory, kNoPermission };

const char* NameOf(Broken b) {
  switch (b) {
    case Broken::kMissing: return "missing";
    case Broken::kDirectory: return "a directory";
    case Broken::kNoPermission: return "no permission";
  }
  return "";
}

struct FileCase {
  Args args;         // "BBS" stands for the sample BBS's absolute path
  std::string file;  // the file made unreadable, below the BBS
  std::vector<Broken> ways;
  int code;           // the documented exit code
  std::string input;  // on standard input
};

class UnreadableFileTest : public CommandLineTest {
 protected:
  void SetUp() override {
    CommandLineTest::SetUp();
    bbs_ = dir_ / "bbs";
    ASSERT_TRUE(sample::WriteSampleBbs(bbs_.string(), 2));
    std::ofstream(bbs_ / "DOOR/VORLI.DAT", std::ios::binary) << std::string(
        reinterpret_cast<const char*>(sample::AccountRecordBytes("ALICE SMITH", 5, {}, 0, false).data()), 34);
    std::ofstream(bbs_ / "DOOR/VORLI.LOG", std::ios::binary) << "";
    std::ofstream(bbs_ / "DATA/vorli-node.passwords") << "";
    fs::permissions(bbs_ / "DATA/vorli-node.passwords", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(bbs_ / "copies");  // where another user may make a backup
    fs::permissions(bbs_ / "copies", fs::perms::all);
    // Another user must find its way to the files: the directories searchable by all.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }

  // Whether a run as another user can stand for one without permission: as
  // root, a child dropped to nobody that can still start the programs.
  std::optional<uid_t> Other() const {
    if (geteuid() != 0) return std::nullopt;  // not root: a mode of 0 is enough
    const Finished probe =
        RunProgram(vorli_test::process::HostProgram(), {"--version"}, dir_, "", kNobody, std::chrono::seconds(10));
    if (probe.code != 0) return uid_t(-1);  // cannot: the case is skipped
    return kNobody;
  }

  fs::path bbs_;
};

TEST_F(UnreadableFileTest, EachFileThatCannotBeReadIsOneLineNamingItWithTheDocumentedCode) {
  const std::vector<FileCase> cases = {
      {{"accounts", "check", "BBS"}, "DOOR/VORLI.DAT", {Broken::kDirectory, Broken::kNoPermission}, 2, ""},
      {{"accounts", "check", "BBS"},
       "DOOR/VORLI.CFG",
       {Broken::kMissing, Broken::kDirectory, Broken::kNoPermission},
       2,
       ""},
      {{"accounts", "check", "BBS"},
       "DATA/USER.SL2",
       {Broken::kMissing, Broken::kDirectory, Broken::kNoPermission},
       2,
       ""},
      {{"accounts", "check", "BBS"},
       "NODE1/CONFIG.SL2",
       {Broken::kMissing, Broken::kDirectory, Broken::kNoPermission},
       2,
       ""},
      {{"accounts", "list", "BBS"}, "DOOR/VORLI.DAT", {Broken::kDirectory, Broken::kNoPermission}, 1, ""},
      {{"accounts", "list", "--users", "BBS/DATA/USER.SL2", "BBS/DOOR"}, "DOOR/VORLI.DAT", {Broken::kDirectory}, 1, ""},
      {{"accounts", "purge", "BBS"},
       "DATA/USER.SL2",
       {Broken::kMissing, Broken::kDirectory, Broken::kNoPermission},
       1,
       ""},
      {{"accounts", "backup", "BBS", "BBS/copies/one"},
       "DOOR/VORLI.DAT",
       {Broken::kDirectory, Broken::kNoPermission},
       1,
       ""},
      {{"accounts", "backup", "BBS", "BBS/gone/copy"}, "gone", {Broken::kMissing}, 1, ""},
      {{"accounts", "log", "BBS"}, "DOOR/VORLI.LOG", {Broken::kDirectory, Broken::kNoPermission}, 1, ""},
      {{"accounts", "list", "BBS/NODE9"}, "NODE9", {Broken::kMissing}, 1, ""},
      {{"passwd", "--bbs", "BBS", "Alice", "Smith"},
       "DATA/USER.SL2",
       {Broken::kMissing, Broken::kDirectory, Broken::kNoPermission},
       1,
       "new-pa55word\n"},
      {{"passwd", "--bbs", "BBS", "Alice", "Smith"},
       "DATA/vorli-node.passwords",
       {Broken::kDirectory},
       1,
       "new-pa55word\n"},
      {{"serve", "--bbs", "BBS", "--listen", "127.0.0.1:0"},
       "DATA/vorli-node.passwords",
       {Broken::kDirectory, Broken::kNoPermission},
       1,
       ""},
      {{"serve", "--bbs", "BBS", "--listen", "127.0.0.1:0"},
       "NODE1/CONFIG.SL2",
       {Broken::kMissing, Broken::kDirectory},
       1,
       ""},
      {{"serve", "--bbs", "BBS", "--listen", "127.0.0.1:0", "--log", "BBS/host.log"},
       "host.log",
       {Broken::kDirectory, Broken::kNoPermission},
       1,
       ""},
      {{"serve", "--bbs", "BBS", "--log", "BBS/gone/host.log"}, "gone", {Broken::kMissing}, 1, ""},
      {{"serve", "--bbs", "BBS/NODE9"}, "NODE9", {Broken::kMissing}, 1, ""},
      {{"demo", "BBS"}, "NODE1/CONFIG.SL2", {Broken::kMissing, Broken::kDirectory, Broken::kNoPermission}, 1, "Q"},
      {{"demo", "BBS"}, "DATA/USER.SL2", {Broken::kMissing, Broken::kDirectory, Broken::kNoPermission}, 1, "Q"},
      {{"sample", "BBS/gone/new"}, "gone", {Broken::kMissing}, 1, ""},
      {{"sample", "BBS/DOOR/new"}, "DOOR", {Broken::kNoPermission}, 1, ""},
  };
  const std::optional<uid_t> other = Other();
  const fs::path keep = dir_ / "kept";
  for (const FileCase& c : cases) {
    for (Broken way : c.ways) {
      Args args;
      for (std::string a : c.args) {
        if (a.rfind("BBS", 0) == 0) a = bbs_.string() + a.substr(3);
        args.push_back(a);
      }
      const fs::path file = bbs_ / c.file;
      SCOPED_TRACE(Shown({vorli_test::process::HostProgram(), {}, ""}, args) + ": " + c.file + " " + NameOf(way));
      if (way == Broken::kNoPermission && other == uid_t(-1)) {
        std::cout << "[ skipped  ] no other user to run as: " << c.file << " " << NameOf(way) << "\n";
        continue;
      }
      // Set the file aside and break it; put it back after the run.
      const bool existed = fs::exists(file);
      if (existed) fs::rename(file, keep);
      if (way == Broken::kDirectory) fs::create_directory(file);
      if (way == Broken::kNoPermission) {
        if (existed)
          fs::copy(keep, file, fs::copy_options::recursive);
        else
          std::ofstream(file) << "";
        fs::permissions(file, fs::is_directory(file) ? fs::perms::owner_all | fs::perms::others_exec : fs::perms::none);
      }
      const Finished f = RunProgram(vorli_test::process::HostProgram(), args, dir_, c.input,
                                    way == Broken::kNoPermission ? other : std::nullopt);
      const std::string all = f.out + f.err;
      EXPECT_EQ(f.code, c.code) << all;
      EXPECT_EQ(Lines(all), 1u) << all;
      EXPECT_NE(all.find(file.string()), std::string::npos) << "names " << file << ": " << all;
      for (const char* library : {"basic_", "filesystem error", "std::", "what()"})
        EXPECT_EQ(all.find(library), std::string::npos) << all;
      fs::remove_all(file);
      if (existed) fs::rename(keep, file);
      fs::remove_all(bbs_ / "copies/one");
    }
  }
}

// The table's own parsing, without a process: values, words, and the messages.
TEST(CommandTableTest, ParsesFromTheTableAndPrintsTheSameTable) {
  const node::cli::Command table{{"x run [--fast] --to DIR WORD..."},
                                 "Runs.",
                                 {{1, "to", 't', "DIR", "where to"}, {2, "fast", 0, nullptr, "at once"}},
                                 ""};
  const node::cli::Parsed p =
      node::cli::Parse(table, {"one", "--to", "d", "-tq", "--fast", "two", "--", "-3"}, "run", NoHelp);
  ASSERT_EQ(p.options.size(), 3u);
  EXPECT_EQ(p.options[0].id, 1);
  EXPECT_EQ(p.options[0].value, "d");
  EXPECT_EQ(p.options[1].value, "q");
  EXPECT_EQ(p.options[2].id, 2);
  EXPECT_EQ(p.words, (Args{"one", "two", "-3"}));
  const std::string block = node::cli::Block(table);
  EXPECT_NE(block.find("        --to DIR            where to\n"), std::string::npos) << block;
  EXPECT_NE(block.find("        --fast              at once\n"), std::string::npos) << block;
  struct Wrong {
    Args args;
    std::string message;
  };
  for (const Wrong& w :
       {Wrong{{"--to"}, "--to needs a value"}, Wrong{{"--fast=1"}, "--fast takes no value"},
        Wrong{{"--slow"}, "run does not know \"--slow\""}, Wrong{{"-x"}, "run does not know \"-x\""}}) {
    try {
      node::cli::Parse(table, w.args, "run", NoHelp);
      ADD_FAILURE() << w.args[0] << " was taken";
    } catch (const node::cli::UsageError& e) {
      EXPECT_EQ(e.message, w.message);
    }
  }
  EXPECT_THROW(node::cli::Parse(table, {"a", "--help"}, "run", [] { return std::string("the help"); }),
               node::cli::HelpAsked);
  const node::cli::Parsed stopped = node::cli::Parse(table, {"--fast", "sub", "--to", "x"}, "run", NoHelp, true);
  EXPECT_EQ(stopped.options.size(), 1u);
  EXPECT_EQ(stopped.words, (Args{"sub", "--to", "x"})) << "the sub-command's options are the sub-command's";
}

}  // namespace
