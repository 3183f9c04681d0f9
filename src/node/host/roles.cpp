// The roles' settings on the command line, and which program runs each.
#include "node/host/roles.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "node/host/host_log.h"
#include "node/host/web_root.h"

namespace node::host {
namespace {

constexpr int kRoleFailed = 1;

}  // namespace

std::string SettingOf(const RoleSettings& settings, const std::string& key) {
  const auto found = settings.find(key);
  return found == settings.end() ? std::string() : found->second;
}

ChildStart RoleStart(const char* role, const RoleSettings& settings, std::vector<std::pair<int, int>> descriptors) {
  ChildStart start;
  const bool logon = std::strcmp(role, kLogonRole) == 0;
  start.program = logon ? ProgramDirectory() / kLogonProgramName : ThisProgram();
  start.arguments = {logon ? kLogonProgramName : "vorli-node", kRoleArgument, role};
  for (const auto& [key, value] : settings) start.arguments.push_back(key + "=" + value);
  start.arguments.push_back(std::string("stamp=") + (LogLinesStamped() ? "1" : "0"));
  start.environment = EnvironmentWith({});
  start.descriptors = std::move(descriptors);
  return start;
}

bool IsRole(int argc, char** argv) { return argc >= 3 && std::strcmp(argv[1], kRoleArgument) == 0; }

int RunRole(int argc, char** argv, std::span<const RoleEntry> roles) {
  RoleSettings settings;
  for (int i = 3; i < argc; ++i) {
    const char* equals = std::strchr(argv[i], '=');
    if (equals == nullptr) continue;
    settings[std::string(argv[i], static_cast<size_t>(equals - argv[i]))] = equals + 1;
  }
  StampLogLines(SettingOf(settings, "stamp") != "0");
  for (const RoleEntry& role : roles) {
    if (std::strcmp(argv[2], role.name) != 0) continue;
    try {
      return role.run(settings);
    } catch (const std::exception& e) {
      const std::string who = SettingOf(settings, "address");
      Log(who.empty() ? role.name : who, e.what());
      return kRoleFailed;
    }
  }
  std::fprintf(stderr, "vorli-node: %s is for the node host's own processes\n", kRoleArgument);
  return kRoleFailed;
}

}  // namespace node::host
