// vorli-node: plays the BBS around the door on this host. The command line is
// read here; the commands are in demo.cpp and server.cpp.
#include <charconv>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "node/host/accounts.h"
#include "node/host/bbs_records.h"
#include "node/host/demo.h"
#include "node/host/server.h"
#include "node/host/usage.h"

namespace node::host {
namespace {

constexpr int kMostNodes = 255;

using Args = std::vector<std::string>;

// The value after option args[i]; i moves onto it.
const std::string& ValueOf(const Args& args, size_t& i) {
  if (i + 1 >= args.size()) throw UsageError{args[i] + " needs a value"};
  return args[++i];
}

int NodeCountOf(const std::string& text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kMostNodes)
    throw UsageError{"--nodes wants a number from 1 to " + std::to_string(kMostNodes) + ", not \"" + text + "\""};
  return value;
}

int ServeCommand(const Args& args) {
  ServeOptions options;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--bbs") {
      options.bbs = ValueOf(args, i);
    } else if (args[i] == "--listen") {
      options.listen = ValueOf(args, i);
    } else if (args[i] == "--nodes") {
      options.nodes = NodeCountOf(ValueOf(args, i));
    } else if (args[i] == "--allow-remote") {
      options.allowRemote = true;
    } else {
      throw UsageError{"serve does not know \"" + args[i] + "\""};
    }
  }
  if (options.bbs.empty()) throw UsageError{"serve needs --bbs DIR"};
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
  return 0;
}

int Command(const Args& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintUsage(stdout);
    return 0;
  }
  if (args[0] == "serve") return ServeCommand(args);
  if (args[0] == "demo") return DemoCommand(args);
  if (args[0] == "sample") return SampleCommand(args);
  if (args[0] == "accounts") return RunAccounts(ParseAccountsCommand(Args(args.begin() + 1, args.end())), std::cout);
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
