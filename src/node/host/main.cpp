// vorli-node: plays the BBS around the door on this host. The command line is
// read here; the commands are in demo.cpp and server.cpp.
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "node/host/accounts.h"
#include "node/host/bbs_records.h"
#include "node/host/demo.h"
#include "node/host/listen_address.h"
#include "node/host/passwd.h"
#include "node/host/server.h"
#include "node/host/usage.h"
#include "node/idle_setting.h"

namespace node::host {
namespace {

constexpr int kMostNodes = 255;

using Args = std::vector<std::string>;

// The value after option args[i]; i moves onto it.
const std::string& ValueOf(const Args& args, size_t& i) {
  if (i + 1 >= args.size()) throw UsageError{args[i] + " needs a value"};
  return args[++i];
}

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

std::string WriteSecondsOf(const std::string& text) {
  const std::optional<std::chrono::milliseconds> timeout = ParseWriteSeconds(text);
  if (!timeout || timeout->count() == 0)
    throw UsageError{"--write-timeout wants seconds above 0, at most " + std::to_string(kMostWriteSeconds) +
                     " (a decimal number), not \"" + text + "\""};
  return text;
}

int ServeCommand(const Args& args) {
  ServeOptions options;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--bbs") {
      options.bbs = ValueOf(args, i);
    } else if (args[i] == "--listen") {
      options.listen = ValueOf(args, i);
      if (std::string error; !ParseListenAddress(options.listen, error)) throw UsageError{error};
    } else if (args[i] == "--listen-ssh") {
      options.listenSsh = ValueOf(args, i);
      if (std::string error; !ParseListenAddress(options.listenSsh, error)) throw UsageError{error};
    } else if (args[i] == "--log") {
      options.log = ValueOf(args, i);
    } else if (args[i] == "--no-log-time") {
      options.stampLog = false;
    } else if (args[i] == "--nodes") {
      options.nodes = NodeCountOf(ValueOf(args, i));
    } else if (args[i] == "--allow-remote") {
      options.allowRemote = true;
    } else if (args[i] == "--logon-seconds") {
      options.logonSeconds = NumberOf(args[i], ValueOf(args, i), 1, kMostSeconds);
    } else if (args[i] == "--max-logons") {
      options.maxLogons = NumberOf(args[i], ValueOf(args, i), 1, kMostLogons);
    } else if (args[i] == "--idle-minutes") {
      options.idleMinutes = IdleMinutesOf(ValueOf(args, i));
    } else if (args[i] == "--write-timeout") {
      options.writeSeconds = WriteSecondsOf(ValueOf(args, i));
    } else if (args[i] == "--listen-web") {
      options.web.listen = ValueOf(args, i);
      if (std::string error; !ParseListenAddress(options.web.listen, error)) throw UsageError{"--listen-web: " + error};
    } else if (args[i] == "--trust-proxy") {
      options.web.trustProxy = ValueOf(args, i);
      if (!IsNumericAddress(options.web.trustProxy))
        throw UsageError{"--trust-proxy wants a numeric address, not \"" + options.web.trustProxy + "\""};
    } else if (args[i] == "--bbs-name") {
      options.web.bbsName = ValueOf(args, i);
    } else if (args[i] == "--drain-seconds") {
      options.drainSeconds = NumberOf(args[i], ValueOf(args, i), 0, kMostSeconds);
    } else {
      throw UsageError{"serve does not know \"" + args[i] + "\""};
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
  if (args.size() > 2) throw UsageError{"demo takes at most one directory"};
  return RunDemo(args.size() == 2 ? args[1] : kDefaultDemoDirectory);
}

int SampleCommand(const Args& args) {
  std::string dir;
  int nodes = kSampleNodes;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--nodes") {
      nodes = NodeCountOf(ValueOf(args, i));
    } else if (dir.empty() && !args[i].starts_with("-")) {
      dir = args[i];
    } else {
      throw UsageError{"sample does not know \"" + args[i] + "\""};
    }
  }
  if (dir.empty()) throw UsageError{"sample needs a directory"};
  MakeSample(dir, nodes);
  std::printf("Made a sample BBS with %d node%s in %s.\n", nodes, nodes == 1 ? "" : "s", dir.c_str());
  GiveSamplePasswords(dir);
  return 0;
}

int PasswdCommand(const Args& args) {
  std::string bbs, name;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--bbs") {
      bbs = ValueOf(args, i);
    } else if (!args[i].starts_with("-")) {
      name += (name.empty() ? "" : " ") + args[i];  // "Alice Smith" or Alice Smith
    } else {
      throw UsageError{"passwd does not know \"" + args[i] + "\""};
    }
  }
  if (bbs.empty() || name.empty()) throw UsageError{"passwd needs --bbs DIR and a name"};
  SetPasswordCommand(bbs, name);
  return 0;
}

int Command(const Args& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintUsage(stdout);
    return 0;
  }
  if (args[0] == "--version") {
    std::printf("vorli-node %s\n", VORLI_VERSION);
    return 0;
  }
  if (args[0] == "serve") return ServeCommand(args);
  if (args[0] == "demo") return DemoCommand(args);
  if (args[0] == "sample") return SampleCommand(args);
  if (args[0] == "accounts") return RunAccounts(ParseAccountsCommand(Args(args.begin() + 1, args.end())), std::cout);
  if (args[0] == "passwd") return PasswdCommand(args);
  throw UsageError{"no command \"" + args[0] + "\""};
}

}  // namespace
}  // namespace node::host

int main(int argc, char** argv) {
  using namespace node::host;
  try {
    return Command(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vorli-node: %s (see vorli-node --help)\n", e.message.c_str());
    return kExitUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorli-node: %s\n", e.what());
    return kExitError;
  }
}
