// The accept loop: it never waits for a caller, only for poll; signals reach it
// through a pipe; each call is a child process, reaped on SIGCHLD.
#include "node/host/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "node/host/bbs_records.h"
#include "node/host/call_session.h"
#include "node/host/door_process.h"
#include "node/host/listen_address.h"

namespace node::host {
namespace {

constexpr int kBacklog = 16;

// Written to by the signal handler, so a plain variable of its own.
int signalPipe[2] = {-1, -1};

void OnSignal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
  errno = saved;
}

void InstallSignals() {
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw HostError("cannot make the signal pipe");
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

ListenAddress CheckedAddress(const ServeOptions& options) {
  std::string error;
  const std::optional<ListenAddress> address = ParseListenAddress(options.listen, error);
  if (!address) throw HostError(error);
  if (!address->loopback && !options.allowRemote)
    throw HostError("refusing to listen on " + address->host +
                    ": not a loopback address (add --allow-remote to take callers from other hosts)");
  return *address;
}

int Listen(const ListenAddress& address) {
  const int fd = socket(address.socket.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw HostError(std::string("cannot make a socket: ") + std::strerror(errno));
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address.socket.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address.socket), address.length) != 0 || listen(fd, kBacklog) != 0) {
    const std::string reason = std::strerror(errno);
    close(fd);
    throw HostError("cannot listen on " + address.host + ":" + std::to_string(address.port) + ": " + reason);
  }
  return fd;
}

uint16_t BoundPort(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

int CheckedNodes(const ServeOptions& options) {
  const int found = CountNodes();
  if (found == 0) throw HostError("no node in " + options.bbs.string() + " (NODE1\\CONFIG.SL2 is missing)");
  if (options.nodes > found)
    throw HostError("node " + std::to_string(found + 1) + " of " + std::to_string(options.nodes) +
                    " has no CONFIG.SL2 in " + options.bbs.string());
  return options.nodes > 0 ? options.nodes : found;
}

class Server {
 public:
  Server(int listenFd, int nodes, std::filesystem::path door, std::filesystem::path doorDir)
      : listenFd_(listenFd),
        calls_(static_cast<size_t>(nodes) + 1, 0),
        door_(std::move(door)),
        doorDir_(std::move(doorDir)) {}

  void Run() {
    while (!stopping_) {
      pollfd watch[] = {{listenFd_, POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
      if (poll(watch, 2, -1) < 0) {
        if (errno == EINTR) continue;
        throw HostError(std::string("poll failed: ") + std::strerror(errno));
      }
      if (watch[1].revents & POLLIN) TakeSignals();
      if (!stopping_ && (watch[0].revents & POLLIN)) AcceptCaller();
    }
  }

 private:
  void TakeSignals() {
    unsigned char sig = 0;
    while (read(signalPipe[0], &sig, 1) == 1) {
      if (sig == SIGCHLD) Reap();
      if (sig == SIGTERM || sig == SIGINT) stopping_ = true;
    }
  }

  void Reap() {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
      for (pid_t& call : calls_)
        if (call == pid) call = 0;
    }
  }

  int FreeNode() const {
    for (size_t node = 1; node < calls_.size(); ++node)
      if (calls_[node] == 0) return static_cast<int>(node);
    return 0;
  }

  void AcceptCaller() {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // gone already, or out of descriptors: the next poll tries again
    // A prompt or an echo goes out at once, never held back for the caller's
    // delayed acknowledgement; the door, on the same socket, gains the same.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const int node = FreeNode();
    const pid_t pid = fork();
    if (pid == 0) RunChild(fd, node);
    close(fd);
    if (pid < 0) {
      std::fprintf(stderr, "vorli-node: cannot take a call: fork failed\n");
    } else if (node > 0) {
      calls_[static_cast<size_t>(node)] = pid;
    }
  }

  // The call's process: none of the server's signal handling, the node's call.
  [[noreturn]] void RunChild(int fd, int node) {
    close(listenFd_);
    close(signalPipe[0]);
    close(signalPipe[1]);
    signal(SIGCHLD, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    // A Ctrl-C at the server's terminal reaches the whole group: the door takes it
    // as its Ctrl-Break; this process stays to say goodbye.
    signal(SIGINT, SIG_IGN);
    if (node == 0) {
      RefuseBusy(fd);
      _exit(0);
    }
    _exit(RunCall(NodeSetup{node, door_, doorDir_}, fd));
  }

  int listenFd_;
  std::vector<pid_t> calls_;  // by node; 0: the node is free
  std::filesystem::path door_, doorDir_;
  bool stopping_ = false;
};

}  // namespace

int Serve(const ServeOptions& options) {
  const ListenAddress address = CheckedAddress(options);
  UseBbsDirectory(options.bbs);
  const int nodes = CheckedNodes(options);
  const std::filesystem::path doorDir = HostPathOf(kDoorDos);
  if (!std::filesystem::is_directory(doorDir)) throw HostError("no door directory " + doorDir.string());
  const std::filesystem::path door = DoorProgram();
  InstallSignals();
  const int listenFd = Listen(address);
  const std::string host = address.host.find(':') == std::string::npos ? address.host : "[" + address.host + "]";
  std::fprintf(stderr, "vorli-node: listening on %s:%u with %d node%s of %s\n", host.c_str(), BoundPort(listenFd),
               nodes, nodes == 1 ? "" : "s", options.bbs.c_str());
  Server(listenFd, nodes, door, doorDir).Run();
  close(listenFd);
  std::fprintf(stderr, "vorli-node: stopped; calls in progress go on to their end\n");
  return 0;
}

}  // namespace node::host
