// The roles' settings on the command line, and which program runs each.
#include "node/host/roles.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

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

namespace {

constexpr int kHandedDescriptors = 3;
constexpr size_t kMostSettingsBytes = 64 * 1024;

// A message of the two parts (header, settings) and room for the descriptors.
msghdr MessageOf(iovec (&parts)[2], char* control, size_t controlBytes) {
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  message.msg_control = control;
  message.msg_controllen = controlBytes;
  return message;
}

}  // namespace

bool SayReady(int socket) {
  const HandOverHeader ready{HandOverType::kReady, 0};
  return send(socket, &ready, sizeof ready, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof ready);
}

HandOverRead ReadHandOverNote(int socket) {
  HandOverHeader header{};
  ssize_t n;
  do n = recv(socket, &header, sizeof header, MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return HandOverRead::kNothing;
  if (n == static_cast<ssize_t>(sizeof header) && header.settingsBytes == 0) {
    if (header.type == HandOverType::kReady) return HandOverRead::kReady;
    if (header.type == HandOverType::kTaken) return HandOverRead::kTaken;
  }
  return HandOverRead::kGone;
}

bool SendHandOver(int socket, const RoleSettings& settings, int connection, int penalties, int slot) {
  std::string strings;
  for (const auto& [key, value] : settings) strings += key + "=" + value + '\0';
  const HandOverHeader header{HandOverType::kHandOver, static_cast<uint32_t>(strings.size())};
  iovec parts[2] = {{const_cast<HandOverHeader*>(&header), sizeof header}, {strings.data(), strings.size()}};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kHandedDescriptors)] = {};
  msghdr message = MessageOf(parts, control, sizeof control);
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int) * kHandedDescriptors);
  const int fds[kHandedDescriptors] = {connection, penalties, slot};
  std::memcpy(CMSG_DATA(rights), fds, sizeof fds);
  ssize_t n;
  do n = sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n >= 0 && static_cast<size_t>(n) != sizeof header + strings.size()) errno = EMSGSIZE;
  return n >= 0 && static_cast<size_t>(n) == sizeof header + strings.size();
}

bool TakeHandOver(int socket, RoleSettings& settings) {
  HandOverHeader header{};
  std::string strings(kMostSettingsBytes, '\0');
  iovec parts[2] = {{&header, sizeof header}, {strings.data(), strings.size()}};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kHandedDescriptors)] = {};
  msghdr message = MessageOf(parts, control, sizeof control);
  ssize_t n;
  do n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  std::vector<int> fds;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
      for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        fds.push_back(fd);
      }
  const bool whole = n >= static_cast<ssize_t>(sizeof header) && header.type == HandOverType::kHandOver &&
                     static_cast<size_t>(n) == sizeof header + header.settingsBytes &&
                     (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 && fds.size() == kHandedDescriptors;
  // First out of the way (a descriptor received may have a target's number), then onto the targets.
  for (int& fd : fds) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kRoleHandOverFd + 1);
    close(fd);
    fd = moved;
  }
  bool placed = whole;
  const int targets[kHandedDescriptors] = {kRoleConnectionFd, kRolePenaltiesFd, kRoleSlotFd};
  for (size_t i = 0; i < fds.size() && placed; ++i)
    placed = fds[i] >= 0 && dup2(fds[i], targets[i]) >= 0;  // dup2 leaves close-on-exec off
  for (int fd : fds)
    if (fd >= 0) close(fd);
  const HandOverHeader taken{HandOverType::kTaken, 0};
  placed = placed && send(socket, &taken, sizeof taken, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof taken);
  close(socket);
  if (!placed) return false;
  strings.resize(header.settingsBytes);
  for (size_t at = 0; at < strings.size();) {
    const size_t end = std::min(strings.find('\0', at), strings.size());
    const std::string one = strings.substr(at, end - at);
    if (const size_t equals = one.find('='); equals != std::string::npos)
      settings[one.substr(0, equals)] = one.substr(equals + 1);
    at = end + 1;
  }
  return true;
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
