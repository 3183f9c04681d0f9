// The node host's command lines, one table per command and sub-command, from
// which both getopt_long and every help text are made: `vorli-node --help` (the
// whole), `vorli-node COMMAND --help` (one command's), and the exit codes.
#pragma once

#include <string>
#include <vector>

#include "node/command_line.h"

namespace node::host {

constexpr int kExitError = 1;  // the command could not do its work
constexpr int kExitUsage = 2;  // the command line is wrong

// A command line the commands cannot take: one line, and the exit code kExitUsage.
using cli::UsageError;
// --help: its text goes to standard output, with exit code 0.
using cli::HelpAsked;

// The options of each command, as the tables name them.
enum HostOption { kVersion };
enum SampleOption { kSampleNodeCount };
enum PasswdOption { kPasswdBbs };
enum ServeOption {
  kServeBbs,
  kListen,
  kNodes,
  kAllowRemote,
  kLogonSeconds,
  kMaxLogons,
  kIdleMinutes,
  kWriteTimeout,
  kDrainSeconds,
  kListenSsh,
  kLog,
  kNoLogTime,
  kListenWeb,
  kTrustProxy,
  kBbsName,
  kUser,
  kWebHost,
};
enum AccountsOption { kUsers, kCsv, kJson, kDryRun, kSince, kName, kShared };
enum UsersOption { kUserLevel, kUserTimeLeft };

const cli::Command& HostCommandLine();  // vorli-node itself: --version, then a command
const cli::Command& DemoCommandLine();
const cli::Command& SampleCommandLine();
const cli::Command& PasswdCommandLine();
const cli::Command& ServeCommandLine();
// `accounts SUB`: the sub-command's table with the options every sub-command takes;
// nullptr for a word that is no sub-command.
const cli::Command* AccountsCommandLine(const std::string& sub);
const cli::Command& AccountsOverview();  // every sub-command's usage, the shared option
// `users SUB`: the sub-command's table; nullptr for a word that is no sub-command.
const cli::Command* UsersCommandLine(const std::string& sub);
const cli::Command& UsersOverview();

std::string HostHelp();                          // vorli-node --help
std::string CommandHelp(const cli::Command& c);  // vorli-node COMMAND --help
std::string AccountsHelp();                      // vorli-node accounts --help
std::string UsersHelp();                         // vorli-node users --help
std::string ShortUsage();                        // every command's usage lines, for vorli-node alone

}  // namespace node::host
