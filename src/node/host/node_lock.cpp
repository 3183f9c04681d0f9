// Open-file-description locks (F_OFD_SETLK) on NODEn/vorli-node.lock, and one on
// the BBS's own vorli-node.lock beside its data files while a node is chosen.
#include "node/host/node_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace node::host {
namespace {

constexpr mode_t kOwnerOnly = 0600;

int OpenLockFile(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kOwnerOnly);
  if (fd < 0) throw HostError("cannot open " + path.string() + ": " + std::strerror(errno));
  return fd;
}

std::filesystem::path NodeLockPath(int node) { return HostPathOf(NodeDosDirectory(node)) / kNodeLockName; }

struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

// The node's lock on a descriptor of its own, or -1 when another holds it.
int TryNode(int node) {
  const int fd = OpenLockFile(NodeLockPath(node));
  struct flock lock = WholeFile(F_WRLCK);
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return fd;
  close(fd);
  return -1;
}

}  // namespace

LogOnLock::LogOnLock() : fd_(OpenLockFile(UserFileOf(1).parent_path() / kNodeLockName)) {
  struct flock lock = WholeFile(F_WRLCK);
  while (fcntl(fd_, F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) {
      close(fd_);
      throw HostError(std::string("cannot lock the BBS's log-on lock: ") + std::strerror(errno));
    }
  }
}

LogOnLock::~LogOnLock() { close(fd_); }

bool NodeInUse(int node) {
  const int fd = OpenLockFile(NodeLockPath(node));
  struct flock lock = WholeFile(F_WRLCK);
  const bool inUse = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  close(fd);
  return inUse;
}

int FreeNodeCount(int nodes) {
  int free = 0;
  for (int node = 1; node <= nodes; ++node) free += NodeInUse(node) ? 0 : 1;
  return free;
}

int NodeOfUser(int nodes, uint32_t number) {
  for (int node = 1; node <= nodes; ++node)
    if (NodeInUse(node) && UserOnNode(node) == number) return node;
  return 0;
}

NodeChoice TakeNodeFor(int nodes, const Call& call) {
  const LogOnLock chooser;
  NodeChoice choice;
  for (int node = 1; node <= nodes; ++node) {
    const int fd = TryNode(node);
    if (fd < 0) {
      if (choice.alreadyOn == 0 && UserOnNode(node) == call.userNumber) choice.alreadyOn = node;
    } else if (choice.node == 0) {
      choice.node = node;
      choice.lockFd = fd;
    } else {
      close(fd);
    }
  }
  if (choice.alreadyOn != 0 || choice.node == 0) {
    if (choice.lockFd >= 0) close(choice.lockFd);
    choice.node = 0;
    choice.lockFd = -1;
    return choice;
  }
  WriteCall(choice.node, call);
  return choice;
}

}  // namespace node::host
