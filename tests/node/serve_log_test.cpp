// The server's log in a file (--log FILE): every line, the start-up lines among
// them, carries its time stamp, or none with --no-log-time; the SSH host key's
// making is told before the SSH listener's line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "serve_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace process = vorli_test::process;

using ServeLogTest = vorli_test::ServeTest;

TEST_F(ServeLogTest, EveryLineOfTheLogFileHasItsTimeStampOrNoneWithNoLogTime) {
  const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S)");
  for (const bool stamped : {true, false}) {
    SCOPED_TRACE(stamped ? "stamped" : "--no-log-time");
    const fs::path file = dir_ / (stamped ? "stamped.log" : "plain.log");
    std::vector<std::string> extra{"--log", file.string(), "--listen-ssh", "127.0.0.1:0"};
    if (!stamped) extra.push_back("--no-log-time");
    int err = -1;
    server_ = process::StartServe(bbs_, 1, err, extra);
    ASSERT_GT(server_, 0);
    const auto deadline = process::Clock::now() + kPatience;
    while (process::Slurp(file).find(", host key ") == std::string::npos && process::Clock::now() < deadline)
      usleep(10000);
    ASSERT_EQ(StopServer(), 0) << process::Slurp(file);
    std::string onStderr;
    EXPECT_TRUE(process::DrainUntilEnd({err}, {&onStderr}, process::Clock::now() + kPatience));
    EXPECT_EQ(onStderr, "") << "the whole log went to the file";

    const std::string log = process::Slurp(file);
    std::istringstream lines(log);
    size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count)
      EXPECT_EQ(std::regex_search(line, stamp), stamped) << line;
    EXPECT_GE(count, 4u) << log;  // listening, SSH, no more callers, stopped
    EXPECT_NE(log.find("vorli-node: listening on 127.0.0.1:"), std::string::npos) << log;
    const size_t made = log.find("made the SSH host key"), sshLine = log.find("vorli-node: SSH on 127.0.0.1:");
    ASSERT_NE(sshLine, std::string::npos) << log;
    if (stamped) {  // the first start makes the key
      ASSERT_NE(made, std::string::npos) << log;
      EXPECT_LT(made, sshLine) << log;
    } else {
      EXPECT_EQ(made, std::string::npos) << "made once only: " << log;
    }
  }
}

// A failure once the log is set up is a line of the log, stamped as the others.
TEST_F(ServeLogTest, AStartUpFailureIsAStampedLineOfTheLogFile) {
  const fs::path file = dir_ / "host.log";
  fs::remove(bbs_ / "DATA/vorli-node.passwords");
  fs::create_directory(bbs_ / "DATA/vorli-node.passwords");
  int err = -1;
  server_ = process::StartServe(bbs_, 1, err, {"--log", file.string()});
  ASSERT_EQ(WaitForServer(), 1);
  close(err);
  const std::string log = process::Slurp(file);
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d vorli-node: [^\n]*)"
                                               R"(vorli-node\.passwords[^\n]*\n)")))
      << log;
}

}  // namespace
