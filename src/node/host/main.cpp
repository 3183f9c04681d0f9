// vorli-node: plays the BBS around the door on this host. The command line is
// read here; the commands are in demo.cpp and server.cpp.
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "node/host/accounts.h"
#include "node/host/bbs_records.h"
#include "node/host/demo.h"
#include "node/host/host_log.h"
#include "node/host/listen_address.h"
#include "node/host/passwd.h"
#include "node/host/roles.h"
#include "node/host/server.h"
#include "node/host/usage.h"
#include "node/host/users.h"
#include "node/host/web_page.h"
#include "node/idle_setting.h"

namespace node::host {
namespace {

constexpr int kMostNodes = 255;

using Args = std::vector<std::string>;

int NumberOf(const std::string& option, const std::string& text, int least, int most) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < least || value > most)
    throw UsageError{option + " wants a number from " + std::to_string(least) + " to " + std::to_string(most) +
                     ", not \"" + text + "\""};
  return value;
}

int NodeCountOf(const std::string& text) { return NumberOf("--nodes", text, 1, kMostNodes); }

constexpr int kMostSeconds = 24 * 60 * 60;
constexpr int kMostLogons = 4096;

std::string IdleMinutesOf(const std::string& text) {
  if (!ParseIdleMinutes(text))
    throw UsageError{"--idle-minutes wants minutes from 0 to " + std::to_string(kMostIdleMinutes) +
                     " (a decimal number), not \"" + text + "\""};
  return text;
}

std::string CheckedAddress(const std::string& text, const std::string& prefix = "") {
  if (std::string error; !ParseListenAddress(text, error)) throw UsageError{prefix + error};
  return text;
}

// The words after the command's name, read from its table.
cli::Parsed Read(const cli::Command& table, const Args& args, const std::string& who) {
  return cli::Parse(table, Args(args.begin() + 1, args.end()), who, [&table] { return CommandHelp(table); });
}

std::string WriteSecondsOf(const std::string& text) {
  const std::optional<std::chrono::milliseconds> timeout = ParseWriteSeconds(text);
  if (!timeout || timeout->count() == 0)
    throw UsageError{"--write-timeout wants seconds above 0, at most " + std::to_string(kMostWriteSeconds) +
                     " (a decimal number), not \"" + text + "\""};
  return text;
}

int ServeCommand(const Args& args) {
  const cli::Parsed parsed = Read(ServeCommandLine(), args, "serve");
  if (!parsed.words.empty()) throw UsageError{"serve does not know \"" + parsed.words[0] + "\""};
  ServeOptions options;
  for (const cli::Given& given : parsed.options) {
    const std::string option = std::string("--") + given.name;
    const std::string& value = given.value;
    switch (given.id) {
      case kServeBbs: options.bbs = value; break;
      case kListen: options.listen = CheckedAddress(value); break;
      case kListenSsh: options.listenSsh = CheckedAddress(value); break;
      case kLog: options.log = value; break;
      case kNoLogTime: options.stampLog = false; break;
      case kNodes: options.nodes = NodeCountOf(value); break;
      case kAllowRemote: options.allowRemote = true; break;
      case kLogonSeconds: options.logonSeconds = NumberOf(option, value, 1, kMostSeconds); break;
      case kMaxLogons: options.maxLogons = NumberOf(option, value, 1, kMostLogons); break;
      case kIdleMinutes: options.idleMinutes = IdleMinutesOf(value); break;
      case kWriteTimeout: options.writeSeconds = WriteSecondsOf(value); break;
      case kListenWeb: options.web.listen = CheckedAddress(value, "--listen-web: "); break;
      case kTrustProxy:
        if (!IsNumericAddress(value)) throw UsageError{"--trust-proxy wants a numeric address, not \"" + value + "\""};
        options.web.trustProxy = value;
        break;
      case kBbsName: options.web.bbsName = value; break;
      case kDrainSeconds: options.drainSeconds = NumberOf(option, value, 0, kMostSeconds); break;
      case kUser: options.user = value; break;
      case kWebHost:
        if (!web::ListableHost(value))
          throw UsageError{"--web-host wants a host name or a numeric address, not \"" + value + "\""};
        options.web.hosts.push_back(value);
        break;
    }
  }
  if (options.bbs.empty()) throw UsageError{"serve needs --bbs DIR"};
  if (!options.web.trustProxy.empty() && options.web.listen.empty())
    throw UsageError{"--trust-proxy is for --listen-web"};
  options.web.allowRemote = options.allowRemote;
  if (options.web.bbsName.empty()) {  // the BBS directory's own name
    std::filesystem::path dir = std::filesystem::absolute(options.bbs).lexically_normal();
    if (dir.filename().empty()) dir = dir.parent_path();
    options.web.bbsName = dir.filename().string();
  }
  return Serve(options);
}

int DemoCommand(const Args& args) {
  const cli::Parsed parsed = Read(DemoCommandLine(), args, "demo");
  if (parsed.words.size() > 1) throw UsageError{"demo takes at most one directory"};
  return RunDemo(parsed.words.empty() ? kDefaultDemoDirectory : parsed.words[0]);
}

int SampleCommand(const Args& args) {
  const cli::Parsed parsed = Read(SampleCommandLine(), args, "sample");
  int nodes = kSampleNodes;
  for (const cli::Given& given : parsed.options)
    if (given.id == kSampleNodeCount) nodes = NodeCountOf(given.value);
  if (parsed.words.empty()) throw UsageError{"sample needs a directory"};
  if (parsed.words.size() > 1) throw UsageError{"sample does not know \"" + parsed.words[1] + "\""};
  const std::string& dir = parsed.words[0];
  MakeSample(dir, nodes);
  std::printf("Made a sample BBS with %d node%s in %s.\n", nodes, nodes == 1 ? "" : "s", dir.c_str());
  GiveSamplePasswords(dir);
  return 0;
}

int PasswdCommand(const Args& args) {
  const cli::Parsed parsed = Read(PasswdCommandLine(), args, "passwd");
  std::string bbs, name;
  for (const cli::Given& given : parsed.options)
    if (given.id == kPasswdBbs) bbs = given.value;
  for (const std::string& word : parsed.words)
    name += (name.empty() ? "" : " ") + word;  // "Alice Smith" or Alice Smith
  if (bbs.empty() || name.empty()) throw UsageError{"passwd needs --bbs DIR and a name"};
  SetPasswordCommand(bbs, name);
  return 0;
}

using CommandRunner = int (*)(const Args&);

int AccountsCommand(const Args& args) {
  return RunAccounts(ParseAccountsCommand(Args(args.begin() + 1, args.end())), std::cout);
}

int UsersCommand(const Args& args) { return RunUsers(Args(args.begin() + 1, args.end()), std::cout, std::cerr); }

int Command(const Args& args) {
  static const std::map<std::string, CommandRunner> kCommands = {
      {"serve", ServeCommand},       {"demo", DemoCommand},     {"sample", SampleCommand},
      {"accounts", AccountsCommand}, {"passwd", PasswdCommand}, {"users", UsersCommand}};
  const cli::Parsed top = cli::Parse(HostCommandLine(), args, "", HostHelp, true);
  if (!top.options.empty()) {  // --version, the only option before a command
    std::printf("vorli-node %s\n", VORLI_VERSION);
    return 0;
  }
  if (top.words.empty()) {
    std::fputs(ShortUsage().c_str(), stderr);
    return kExitUsage;
  }
  if (top.words[0] == "help") throw HelpAsked{HostHelp()};
  const auto command = kCommands.find(top.words[0]);
  if (command == kCommands.end()) throw UsageError{"no command \"" + top.words[0] + "\""};
  return command->second(top.words);
}

// A failure that ends the command: one line on standard error, a line of serve's
// log (with its time stamp) once that is set up.
void Failure(const std::string& what) {
  if (LogStarted())
    Log("vorli-node", what);
  else
    std::fprintf(stderr, "vorli-node: %s\n", what.c_str());
}

}  // namespace
}  // namespace node::host

int main(int argc, char** argv) {
  using namespace node::host;
  // One of serve's own processes (the log-on's is vorli-logon).
  static constexpr RoleEntry kRoles[] = {{kSshRole, RunSshRole}, {kWebRole, RunWebRole}};
  if (IsRole(argc, argv)) return RunRole(argc, argv, kRoles);
  try {
    return Command(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const HelpAsked& help) {
    std::fputs(help.text.c_str(), stdout);
    return 0;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vorli-node: %s (see vorli-node --help)\n", e.message.c_str());
    return kExitUsage;
  } catch (const std::filesystem::filesystem_error& e) {  // one line, not the library's
    Failure(e.path1().string() + ": " + e.code().message());
  } catch (const std::exception& e) {
    Failure(e.what());
  }
  return kExitError;
}
