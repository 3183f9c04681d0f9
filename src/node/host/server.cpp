// The accept loop: it never waits for a caller, only for poll; signals reach it
// through a pipe; each admitted connection is a child process in a session of its
// own (its log-on, then its call and door), reaped on SIGCHLD. A connection over a
// limit is answered and closed here, without a process.
#include "node/host/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <systemd/sd-daemon.h>
#include <vector>

#include "node/host/bbs_records.h"
#include "node/host/call_session.h"
#include "node/host/door_process.h"
#include "node/host/host_log.h"
#include "node/host/listen_address.h"
#include "node/host/logon_limits.h"
#include "node/host/node_lock.h"
#include "node/host/password_file.h"
#include "node/host/ssh_call.h"
#include "node/host/web_listener.h"

namespace node::host {
namespace {

using Clock = std::chrono::steady_clock;

// A refused connection is kept open this long at most for its line to drain.
constexpr auto kRefusalDrain = std::chrono::seconds(2);
constexpr size_t kMostRefusedOpen = 64;  // beyond these, a refused one is closed at once
// A log-on's process that outlives its deadline by this much is killed.
constexpr auto kLogonGrace = std::chrono::seconds(10);
// After calls were hung up, how long their doors have to end before they are killed.
constexpr auto kHangUpGrace = std::chrono::seconds(30);
constexpr size_t kDummySecretBytes = 32;
// The caller's socket holds at most this much of the door's output on its way
// out (the kernel doubles it), instead of growing to megabytes for a caller who
// reads nothing: with the door's own bound, what a call holds is fixed, and a
// caller who stops reading is found by the door's write timeout soon.
constexpr int kCallerSendBuffer = 64 * 1024;

// What a log-on's process tells the accept loop through the call pipe, in one
// write: its call began on `node`, or (node kPasswordFailedNote) a password for
// `account` (a PasswordKey, cut to fit) failed.
constexpr int kPasswordFailedNote = -1;
struct CallNote {
  pid_t pid = 0;
  int node = 0;
  char account[72] = {};
};

// Written to by the signal handler, so a plain variable of its own.
int signalPipe[2] = {-1, -1};

void OnSignal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
  errno = saved;
}

void MakeSignalPipe() {
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw HostError("cannot make the signal pipe");
}

void Catch(std::initializer_list<int> signals) {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : signals) sigaction(sig, &sa, nullptr);
}

void InstallSignals() {
  MakeSignalPipe();
  Catch({SIGCHLD, SIGTERM, SIGINT});
  signal(SIGPIPE, SIG_IGN);
}

void Log(const std::string& what) { node::host::Log("server", what); }

int CheckedNodes(const ServeOptions& options) {
  const int found = CountNodes();
  if (found == 0) throw HostError("no node in " + options.bbs.string() + ": " + ConfigProblem(1));
  if (options.nodes > found)
    throw HostError("node " + std::to_string(found + 1) + " of " + std::to_string(options.nodes) +
                    " has no CONFIG.SL2 in " + options.bbs.string());
  return options.nodes > 0 ? options.nodes : found;
}

// A hash of a random secret nobody knows, made once: what a name without a hash is
// checked against, so that it costs the same work as a wrong password.
std::string DummyHash() {
  if (sodium_init() < 0) throw HostError("libsodium cannot start");
  unsigned char random[kDummySecretBytes];
  randombytes_buf(random, sizeof random);
  std::string hash = HashPassword(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
  sodium_memzero(random, sizeof random);
  return hash;
}

int Milliseconds(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, 1'000'000));
}

// How a caller came: a listener's socket, or the web listener's relay.
enum class Transport { kTelnet, kSsh, kWeb };

// The listening sockets: telnet, SSH (-1: none); the web listener's when systemd
// handed one on, which the web listener's process takes over.
struct Listeners {
  int telnet = -1;
  int ssh = -1;
  int web = -1;
};

class Server {
 public:
  Server(Listeners listeners, const SshHost* ssh, WebListener* web, int nodes, const ServeOptions& options,
         CallSetup setup)
      : listeners_(listeners),
        ssh_(ssh),
        web_(web),
        nodes_(nodes),
        options_(options),
        setup_(std::move(setup)),
        limits_(options.maxLogons > 0 ? options.maxLogons : 2 * nodes, kMostLogonsPerAddress) {
    if (pipe2(callPipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw HostError("cannot make the call pipe");
  }
  ~Server() {
    for (int fd : callPipe_) close(fd);
    for (const Refused& r : refused_) close(r.fd);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void Run() {
    while (phase_ == Phase::kServing || !children_.empty() || (web_ != nullptr && web_->Running())) {
      std::vector<pollfd> watch{{signalPipe[0], POLLIN, 0},
                                {callPipe_[0], POLLIN, 0},
                                {phase_ == Phase::kServing ? listeners_.telnet : -1, POLLIN, 0},
                                {phase_ == Phase::kServing ? listeners_.ssh : -1, POLLIN, 0}};
      const size_t firstRefused = watch.size();
      for (const Refused& r : refused_) watch.push_back({r.fd, POLLIN, 0});
      const size_t webAt = watch.size();
      if (phase_ == Phase::kServing && web_ != nullptr && web_->HandoverFd() >= 0)
        watch.push_back({web_->HandoverFd(), POLLIN, 0});
      if (poll(watch.data(), watch.size(), NextTimeout()) < 0) {
        if (errno == EINTR) continue;
        throw HostError(std::string("poll failed: ") + std::strerror(errno));
      }
      if (watch[0].revents & POLLIN) TakeSignals();
      if (watch[1].revents & POLLIN) TakeCallNotes();
      DrainRefused(watch, firstRefused, webAt);
      if (webAt < watch.size() && watch[webAt].revents != 0)
        for (const WebCaller& caller : web_->TakeCallers()) Admit(caller.fd, caller.address, Transport::kWeb);
      if (phase_ == Phase::kServing && (watch[2].revents & POLLIN)) AcceptCaller(listeners_.telnet, Transport::kTelnet);
      if (phase_ == Phase::kServing && (watch[3].revents & POLLIN)) AcceptCaller(listeners_.ssh, Transport::kSsh);
      KeepTime();
    }
    for (const std::string& line : refusals_.TakeAll()) Log(line);
  }

 private:
  enum class Phase { kServing, kDraining, kHangingUp };
  struct Child {
    std::string address;
    Clock::time_point logonEnds;
    int node = 0;  // 0: still in log-on
  };
  struct Refused {
    int fd;
    Clock::time_point until;
  };

  int NextTimeout() const {
    std::optional<Clock::time_point> next;
    auto consider = [&next](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
    for (const Refused& r : refused_) consider(r.until);
    for (const auto& [pid, child] : children_)
      if (child.node == 0) consider(child.logonEnds + kLogonGrace);
    if (phase_ != Phase::kServing) consider(phaseEnds_);
    if (const auto summary = refusals_.NextDue()) consider(*summary);
    return next ? Milliseconds(*next - Clock::now()) : -1;
  }

  void TakeSignals() {
    unsigned char sig = 0;
    while (read(signalPipe[0], &sig, 1) == 1) {
      if (sig == SIGCHLD) Reap();
      if (sig == SIGTERM || sig == SIGINT) {
        if (phase_ == Phase::kServing)
          StopTaking(sig == SIGTERM ? "SIGTERM" : "SIGINT");
        else if (phase_ == Phase::kDraining)
          HangUpCalls("a second signal");
      }
    }
  }

  // The children whose calls began tell so through the call pipe (their pid and
  // node), and so do those whose callers gave a wrong password.
  void TakeCallNotes() {
    CallNote note;
    while (read(callPipe_[0], &note, sizeof note) == static_cast<ssize_t>(sizeof note)) {
      const auto found = children_.find(note.pid);
      if (found == children_.end()) continue;
      if (note.node == kPasswordFailedNote) {
        note.account[sizeof note.account - 1] = '\0';
        penalties_.Failed(found->second.address, note.account);
        continue;
      }
      found->second.node = note.node;
      limits_.End(note.pid);
    }
  }

  void Reap() {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
      if (web_ != nullptr && web_->Reaped(pid)) continue;
      children_.erase(pid);
      limits_.End(pid);
    }
  }

  void StopTaking(const char* why) {
    phase_ = Phase::kDraining;
    phaseEnds_ = Clock::now() + std::chrono::seconds(options_.drainSeconds);
    CloseListeners();
    if (web_ != nullptr) web_->StopTaking();
    int logons = 0, calls = 0;
    for (const auto& [pid, child] : children_) {
      if (child.node == 0) {
        kill(pid, SIGTERM);
        ++logons;
      } else {
        ++calls;
      }
    }
    Log(std::string(why) + ": no more callers taken; " + std::to_string(logons) + " in log-on hung up, " +
        std::to_string(calls) + " call" + (calls == 1 ? "" : "s") + " in the door left to end (at most " +
        std::to_string(options_.drainSeconds) + " s)");
  }

  // Every call still in the door is hung up as a dropped line would be: SIGHUP to
  // its process group, the door ends at its next wait.
  void HangUpCalls(const char* why) {
    phase_ = Phase::kHangingUp;
    phaseEnds_ = Clock::now() + kHangUpGrace;
    for (const auto& [pid, child] : children_) kill(-pid, child.node == 0 ? SIGTERM : SIGHUP);
    Log(std::string(why) + ": hanging up " + std::to_string(children_.size()) + " call" +
        (children_.size() == 1 ? "" : "s") + " still in progress");
  }

  void KeepTime() {
    for (const std::string& line : refusals_.Due()) Log(line);
    const auto now = Clock::now();
    for (auto& [pid, child] : children_)
      if (child.node == 0 && now >= child.logonEnds + kLogonGrace) {
        kill(-pid, SIGKILL);
        child.logonEnds = now;  // again after another grace, should it still be there
        Log(child.address + ": a log-on past its time was killed");
      }
    if (phase_ == Phase::kDraining && now >= phaseEnds_) HangUpCalls("drain time up");
    if (phase_ == Phase::kHangingUp && now >= phaseEnds_) {
      for (const auto& [pid, child] : children_) kill(-pid, SIGKILL);
      Log("calls that did not end after the hang-up were killed");
      phaseEnds_ = now + kHangUpGrace;
    }
  }

  void DrainRefused(const std::vector<pollfd>& watch, size_t first, size_t end) {
    const auto now = Clock::now();
    std::vector<Refused> still;
    for (size_t i = 0; i < refused_.size(); ++i) {
      bool done = now >= refused_[i].until;
      if (!done && first + i < end && watch[first + i].revents != 0) {
        char sink[256];
        done = recv(refused_[i].fd, sink, sizeof sink, MSG_DONTWAIT) <= 0 && errno != EAGAIN;
      }
      if (done)
        close(refused_[i].fd);
      else
        still.push_back(refused_[i]);
    }
    refused_ = std::move(still);
  }

  // The line, then the close, from this process: the connection stays open a
  // moment, so that the line arrives before the close.
  void Refuse(int fd, const char* line, const std::string& address, const char* why) {
    send(fd, line, std::strlen(line), MSG_DONTWAIT | MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    if (refused_.size() < kMostRefusedOpen)
      refused_.push_back({fd, Clock::now() + kRefusalDrain});
    else
      close(fd);
    if (const std::optional<std::string> logged = refusals_.Note(address, why)) Log(*logged);
  }

  void CloseListeners() {
    for (int* fd : {&listeners_.telnet, &listeners_.ssh}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

  void AcceptCaller(int listenFd, Transport transport) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) return;  // gone already, or out of descriptors: the next poll tries again
    // A prompt or an echo goes out at once, never held back for the caller's
    // delayed acknowledgement; the door, on the same socket, gains the same.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kCallerSendBuffer, sizeof kCallerSendBuffer);
    Admit(fd, PeerAddressText(peer), transport);
  }

  // A connection from any listener (a web caller: the web listener's end of its
  // relay): refused here over a limit, or a process of its own for its log-on and call.
  void Admit(int fd, const std::string& address, Transport transport) {
    if (penalties_.AddressRefusedUntil(address))
      return Refuse(fd, kPenaltyLine, address, "penalty after failed passwords");
    switch (limits_.Check(address)) {
      case LogonLimits::Verdict::kTooMany: return Refuse(fd, kTooManyLine, address, "too many in log-on");
      case LogonLimits::Verdict::kTooManyFromAddress:
        return Refuse(fd, kTooManyFromAddressLine, address, "too many in log-on from this address");
      case LogonLimits::Verdict::kAdmit: break;
    }
    if (FreeNodeCount(nodes_) == 0) return Refuse(fd, kBusyLine, address, "every node busy");
    const pid_t pid = fork();
    if (pid == 0) RunChild(fd, address, transport);
    close(fd);
    if (pid < 0) {
      Log("cannot take a call: fork failed");
      return;
    }
    children_[pid] = Child{address, Clock::now() + setup_.logonTime, 0};
    limits_.Add(pid, address);
  }

  // The connection's process: a session of its own (no signal from the server's
  // terminal reaches it or its door), SIGTERM as the server's request to end the
  // log-on, SIGHUP left to the door.
  [[noreturn]] void RunChild(int fd, const std::string& address, Transport transport) {
    CloseListeners();
    if (web_ != nullptr) web_->CloseInChild();
    for (int& end : signalPipe) close(end);
    close(callPipe_[0]);
    setsid();
    signal(SIGCHLD, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int code = 1;
    try {
      MakeSignalPipe();
      Catch({SIGTERM});
      CallSetup setup = setup_;
      setup.address = address;
      setup.logonStarted = Clock::now();
      setup.over = transport == Transport::kWeb ? " over the web" : transport == Transport::kSsh ? " over SSH" : "";
      if (transport == Transport::kWeb) {  // the page's own terminal, UTF-8, over the relay's raw bytes
        setup.protocol = TelnetLineReader::Protocol::kRaw;
        setup.charset = Charset::kUtf8;
      }
      setup.interruptFd = signalPipe[0];
      const int notes = callPipe_[1];
      setup.callBegins = [notes](int node) {
        CallNote note;
        note.pid = getpid();
        note.node = node;
        [[maybe_unused]] const ssize_t n = write(notes, &note, sizeof note);
      };
      setup.penalties = &penalties_;  // this process's copy, as it stood at the fork
      setup.passwordFailed = [notes](const std::string& account) {
        CallNote note;
        note.pid = getpid();
        note.node = kPasswordFailedNote;
        account.copy(note.account, sizeof note.account - 1);
        [[maybe_unused]] const ssize_t n = write(notes, &note, sizeof note);
      };
      code = transport == Transport::kSsh ? RunSshCall(setup, *ssh_, fd) : RunCall(setup, fd);
    } catch (const std::exception& e) {
      node::host::Log(address, e.what());
    }
    std::fflush(stderr);
    _exit(code);
  }

  Listeners listeners_;
  const SshHost* ssh_;
  WebListener* web_;  // nullptr: no web door
  int nodes_;
  const ServeOptions& options_;
  CallSetup setup_;
  LogonLimits limits_;
  int callPipe_[2] = {-1, -1};
  std::map<pid_t, Child> children_;
  std::vector<Refused> refused_;
  RefusalSummary refusals_;  // what is logged of them
  FailurePenalties penalties_;
  Phase phase_ = Phase::kServing;
  Clock::time_point phaseEnds_{};
};

}  // namespace

// The socket's own address, "127.0.0.1:2323" or "[::1]:2323".
std::string Shown(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  const std::string host = PeerAddressText(bound);
  return (bound.ss_family == AF_INET6 ? "[" + host + "]" : host) + ":" + std::to_string(BoundPort(fd));
}

// Sockets systemd passed on; none when it passed none. The variables are removed,
// so that no door sees them.
std::optional<Listeners> InheritedListeners() {
  char** names = nullptr;
  const int count = sd_listen_fds_with_names(1, &names);
  if (count < 0) throw HostError(std::string("socket activation: ") + std::strerror(-count));
  if (count == 0) return std::nullopt;
  Listeners listeners;
  std::string problem;
  for (int i = 0; i < count; ++i) {
    const int fd = SD_LISTEN_FDS_START + i;
    const std::string name = names != nullptr && names[i] != nullptr ? names[i] : "";
    const std::string kind = name == "ssh" || name == "web" ? name : "telnet";
    int& slot = kind == "ssh" ? listeners.ssh : kind == "web" ? listeners.web : listeners.telnet;
    if (sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0)
      problem = "descriptor " + std::to_string(fd) + " is no listening stream socket";
    else if (slot >= 0)
      problem = "more than one socket named " + kind;
    slot = fd;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  for (int i = 0; names != nullptr && i < count; ++i) std::free(names[i]);
  std::free(names);
  if (!problem.empty()) throw HostError("socket activation: " + problem);
  return listeners;
}

// Whether standard error is the journal's stream (JOURNAL_STREAM names its device and inode).
bool LoggingToJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat st {};
  if (stream == nullptr || fstat(STDERR_FILENO, &st) != 0) return false;
  return std::string(stream) == std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

void UseLogFile(const std::filesystem::path& log) {
  const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) throw HostError("cannot open the log " + log.string() + ": " + std::strerror(errno));
  dup2(fd, STDERR_FILENO);
  close(fd);
}

int Serve(const ServeOptions& options) {
  if (!options.log.empty()) UseLogFile(options.log);
  StampLogLines(options.stampLog && !LoggingToJournal());
  const std::optional<Listeners> inherited = InheritedListeners();
  std::optional<ListenAddress> address, sshAddress;
  if (!inherited) address = CheckedListenAddress(options.listen, options.allowRemote);
  if (!inherited && !options.listenSsh.empty())
    sshAddress = CheckedListenAddress(options.listenSsh, options.allowRemote);
  UseBbsDirectory(options.bbs);
  const int nodes = CheckedNodes(options);
  CallSetup setup;
  setup.nodes = nodes;
  setup.doorDirectory = HostPathOf(kDoorDos);
  if (!std::filesystem::is_directory(setup.doorDirectory))
    throw HostError("no door directory " + setup.doorDirectory.string());
  setup.doorProgram = DoorProgram();
  setup.idleMinutes = options.idleMinutes;
  setup.writeSeconds = options.writeSeconds;
  setup.logonTime = std::chrono::seconds(options.logonSeconds);
  const std::filesystem::path passwords = PasswordFile();
  const PasswordTable table = LoadPasswords(passwords);  // refused here when others may read it
  setup.dummyHash = DummyHash();
  for (int node = 1; node <= nodes; ++node) NodeInUse(node);  // every node's lock file can be made
  std::optional<SshHost> ssh;
  if (sshAddress || (inherited && inherited->ssh >= 0)) ssh.emplace(options.bbs / kSshHostKeyName);
  // The web listener's process is started before the signals are caught and the
  // other sockets are opened: it inherits neither.
  std::optional<WebListener> web;
  WebOptions webOptions = options.web;
  if (inherited) webOptions.inherited = inherited->web;
  if (!webOptions.listen.empty() || webOptions.inherited >= 0) web.emplace(webOptions);
  InstallSignals();
  Listeners listeners;
  if (inherited) {
    listeners = *inherited;
  } else {
    listeners.telnet = ListenOn(*address);
    if (sshAddress) listeners.ssh = ListenOn(*sshAddress);
  }
  const char* given = inherited ? " (from systemd)" : "";
  if (listeners.telnet >= 0)
    node::host::Log("vorli-node", "listening on " + Shown(listeners.telnet) + given + " with " + std::to_string(nodes) +
                                      (nodes == 1 ? " node of " : " nodes of ") + options.bbs.string());
  if (ssh && ssh->Made()) Log("made the SSH host key " + (options.bbs / kSshHostKeyName).string());
  if (ssh) node::host::Log("vorli-node", "SSH on " + Shown(listeners.ssh) + given + ", host key " + ssh->Fingerprint());
  if (web)
    node::host::Log("vorli-node",
                    "the web page on http://" + web->Shown() + "/" + (webOptions.inherited >= 0 ? given : ""));
  sd_notify(0, "READY=1");
  for (const std::string& problem : table.problems) Log(passwords.string() + " " + problem + ": left out");
  if (table.entries.empty()) Log("no caller has a password yet (vorli-node passwd sets one): nobody can log on");
  {
    Server server(listeners, ssh ? &*ssh : nullptr, web ? &*web : nullptr, nodes, options, setup);
    server.Run();
  }
  Log("every call has ended; stopped");
  sd_notify(0, "STOPPING=1");
  return 0;
}

}  // namespace node::host
