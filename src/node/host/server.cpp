// The accept loop: it never waits for a caller, only for poll over its listeners
// (listener.h); signals reach it through a pipe; each admitted connection is a
// child process in a session of its own (its kind's role: the log-on, then the
// call and door), reaped on SIGCHLD. A connection over a limit is answered here,
// without a process. It holds no password hash and no private key.
#include "node/host/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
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
#include <limits>
#include <map>
#include <memory>
#include <systemd/sd-daemon.h>
#include <vector>

#include "node/host/bbs_records.h"
#include "node/host/call_session.h"
#include "node/host/child_process.h"
#include "node/host/door_process.h"
#include "node/host/host_log.h"
#include "node/host/levels.h"
#include "node/host/listen_address.h"
#include "node/host/listener.h"
#include "node/host/logon_limits.h"
#include "node/host/logon_slot.h"
#include "node/host/node_lock.h"
#include "node/host/password_file.h"
#include "node/host/privileges.h"
#include "node/host/roles.h"
#include "node/host/signal_pipe.h"
#include "node/host/ssh_call.h"
#include "node/host/start_checks.h"
#include "node/host/usage.h"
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
// The accept loop frees a silent log-on's slot this long after its name's
// deadline, by which time the log-on has hung up by itself.
constexpr auto kNameGrace = std::chrono::seconds(1);
// Out of descriptors, no listener is polled for this long (then tried again).
constexpr auto kOutOfDescriptorsPause = std::chrono::seconds(1);

// A log-on started ahead that ends is started again at most this often.
constexpr auto kAheadRestart = std::chrono::milliseconds(250);
// The next one is started ahead once the accept loop has had nothing to do for
// this long (its start holds the loop until the exec, and a log-on then waiting
// for its password check would wait with it), or this long after the hand-over
// at the latest.
constexpr auto kAheadQuiet = std::chrono::milliseconds(20);
constexpr auto kAheadLatest = std::chrono::milliseconds(500);
// The settings of a log-on that depend on its connection: handed over to a log-on
// started ahead with the connection, never on its command line.
constexpr std::initializer_list<const char*> kConnectionSettings = {"address", "age-ns", "protocol", "charset",
                                                                    "over",    "key",    "slot"};

// A log-on's slot messages taken at one wake-up at most (its next ones at the next).
constexpr int kMostSlotNotesAtOnce = 16;

constexpr std::initializer_list<int> kServerSignals = {SIGCHLD, SIGTERM, SIGINT};

void Log(const std::string& what) { node::host::Log("server", what); }

int CheckedNodes(const ServeOptions& options) {
  const int found = CountNodes();
  if (found == 0) throw HostError("no node in " + options.bbs.string() + ": " + ConfigProblem(1));
  if (options.nodes > found)
    throw HostError("node " + std::to_string(found + 1) + " of " + std::to_string(options.nodes) +
                    " has no CONFIG.SL2 in " + options.bbs.string());
  return options.nodes > 0 ? options.nodes : found;
}

int Milliseconds(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, 1'000'000));
}

// The log-on slots as OpenSSH's MaxStartups 16:30:128; --max-logons N is its
// "MaxStartups N": at most N, each admitted below it, no early drops.
LogonSlots::Limits SlotLimits(const ServeOptions& options) {
  LogonSlots::Limits limits;
  if (options.maxLogons > 0) limits.start = limits.full = options.maxLogons;
  limits.nameTime += kNameGrace;
  return limits;
}

bool IsOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

const char* WhyRefused(Refusal refusal) {
  switch (refusal) {
    case Refusal::kBusy: return "every node busy";
    case Refusal::kTooMany: return "too many in log-on";
    case Refusal::kTooManyFromAddress: return "too many in log-on from this address";
    case Refusal::kPenalty: return "penalty after failed passwords";
  }
  return "";
}

class Server {
 public:
  Server(std::vector<std::unique_ptr<Listener>> listeners, WebListener* web, int nodes, const ServeOptions& options,
         CallSetup setup, std::filesystem::path hostKey)
      : listeners_(std::move(listeners)),
        web_(web),
        nodes_(nodes),
        options_(options),
        setup_(std::move(setup)),
        hostKey_(std::move(hostKey)),
        limits_(std::numeric_limits<int>::max(), kMostLogonsPerAddress),  // the total is the slots'
        slots_(SlotLimits(options)) {
    setup_.nameTime = LogonSlots::Limits{}.nameTime;
    signals_ = CatchIntoPipe(kServerSignals);  // caught since before the server said it listens
    if (pipe2(callPipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw HostError("cannot make the call pipe");
  }
  ~Server() {
    for (int fd : callPipe_) close(fd);
    for (const Refused& r : refused_) close(r.fd);
    if (ahead_.fd >= 0) close(ahead_.fd);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until stopped; 0, or 1 when it stopped for a failure.
  int Run() {
    while (phase_ == Phase::kServing || !children_.empty() || ahead_.pid > 0 || (web_ != nullptr && web_->Running())) {
      StartAhead();
      std::vector<pollfd> watch{
          {signals_, POLLIN, 0}, {callPipe_[0], POLLIN, 0}, {ahead_.ready ? -1 : ahead_.fd, POLLIN, 0}};
      const size_t firstListener = watch.size();
      const bool taking = phase_ == Phase::kServing && Clock::now() >= pausedUntil_;
      for (const auto& listener : listeners_) watch.push_back({taking ? listener->Fd() : -1, POLLIN, 0});
      const size_t firstRefused = watch.size();
      for (const Refused& r : refused_) watch.push_back({r.fd, POLLIN, 0});
      // Each child's descriptor `fd` that is open, watched; those children in the watch's order.
      const auto watchEach = [&](int Child::*fd) {
        std::vector<pid_t> watched;
        for (const auto& [pid, child] : children_)
          if (child.*fd >= 0) {
            watch.push_back({child.*fd, POLLIN, 0});
            watched.push_back(pid);
          }
        return watched;
      };
      const size_t firstSlot = watch.size();
      const std::vector<pid_t> slotted = watchEach(&Child::slotFd);
      const size_t firstHanded = watch.size();
      const std::vector<pid_t> handed = watchEach(&Child::handOverFd);
      const int ready = poll(watch.data(), watch.size(), NextTimeout(taking));
      if (ready < 0) {
        if (errno == EINTR) continue;
        throw HostError(std::string("poll failed: ") + std::strerror(errno));
      }
      if (ready > 0) PutOffAhead();
      // Notes first: what a child wrote before it ended is read before it is
      // reaped; whether a log-on took its hand-over, before its slot's end is seen.
      if (watch[1].revents & POLLIN) TakeCallNotes();
      for (size_t i = 0; i < handed.size(); ++i)
        if (watch[firstHanded + i].revents != 0) SettleHandOver(handed[i], false);
      for (size_t i = 0; i < slotted.size(); ++i)
        if (watch[firstSlot + i].revents != 0) TakeSlotNotes(slotted[i]);
      if (watch[2].revents != 0) AheadSaidReady();
      if (watch[0].revents & POLLIN) TakeSignals();
      DrainRefused(watch, firstRefused);
      for (size_t i = 0; i < listeners_.size(); ++i)
        if (phase_ == Phase::kServing && watch[firstListener + i].revents != 0) TakeFrom(*listeners_[i]);
      KeepTime();
    }
    for (const std::string& line : refusals_.TakeAll()) Log(line);
    Log("log-on slots: at most " + std::to_string(mostInLogon_) + " in log-on at once, at most " +
        std::to_string(mostChecking_) + " password check" + (mostChecking_ == 1 ? "" : "s") + " at once, " +
        std::to_string(waitedForCheck_) + " waited for one");
    return exitCode_;
  }

 private:
  enum class Phase { kServing, kDraining, kHangingUp };
  struct Child {
    std::string address;
    Clock::time_point logonEnds;
    int node = 0;  // 0: still in log-on
    LogonSlots::Id slot = 0;
    int slotFd = -1;  // this end of the log-on's slot; -1 once its slot is freed
    const ListenerKind* kind = nullptr;
    Clock::time_point started;  // the connection's, for a log-on started again
    // A log-on started ahead that was handed this caller: this end of its
    // hand-over socket and a copy of the connection, kept until it says it took
    // them; one that ends before is replaced by a log-on started for the caller.
    int handOverFd = -1;
    int keptConnection = -1;
  };
  struct Refused {
    int fd;
    Clock::time_point until;
  };
  // The telnet or web log-on started ahead, waiting for its connection.
  struct Ahead {
    pid_t pid = -1;
    int fd = -1;         // this end of its hand-over socket pair
    bool ready = false;  // it said it waits
  };

  // The wait until the next deadline; while the listeners are left alone
  // (`taking` false when this wait began), the end of that pause is one.
  int NextTimeout(bool taking) const {
    std::optional<Clock::time_point> next;
    auto consider = [&next](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
    for (const Refused& r : refused_) consider(r.until);
    for (const auto& [pid, child] : children_)
      if (child.node == 0) consider(child.logonEnds + kLogonGrace);
    if (const auto name = slots_.NextDeadline()) consider(*name);
    if (phase_ != Phase::kServing) consider(phaseEnds_);
    if (phase_ == Phase::kServing && !taking) consider(pausedUntil_);
    if (phase_ == Phase::kServing && ahead_.pid < 0 && TakesLogons()) consider(nextAhead_);
    if (const auto summary = refusals_.NextDue()) consider(*summary);
    return next ? Milliseconds(*next - Clock::now()) : -1;
  }

  void TakeSignals() {
    for (int sig; (sig = NextSignal(signals_)) != 0;) {
      if (sig == SIGCHLD) Reap();
      if (sig == SIGTERM || sig == SIGINT) {
        if (phase_ == Phase::kServing)
          StopTaking(sig == SIGTERM ? "SIGTERM" : "SIGINT");
        else if (phase_ == Phase::kDraining)
          HangUpCalls("a second signal");
      }
    }
  }

  // The log-ons whose calls began tell so through the call pipe.
  void TakeCallNotes() {
    CallNote note{};
    while (read(callPipe_[0], &note, sizeof note) == static_cast<ssize_t>(sizeof note)) {
      const auto found = children_.find(note.logon);
      if (found == children_.end()) continue;
      if (note.node == kPasswordFailedNote) {
        note.account[sizeof note.account - 1] = '\0';
        penalties_.Failed(found->second.address, note.account);
        continue;
      }
      if (note.node == kRefusedNote) {
        note.account[sizeof note.account - 1] = '\0';
        if (const std::optional<std::string> logged = refusals_.Note(found->second.address, note.account)) Log(*logged);
        continue;
      }
      found->second.node = note.node;
      limits_.End(note.logon);
      FreeSlot(found->second);
    }
  }

  // What a log-on tells of its slot: the name given, a check's place asked for
  // or freed; at its end (the process gone), the slot is freed.
  void TakeSlotNotes(pid_t pid) {
    const auto found = children_.find(pid);
    if (found == children_.end()) return;
    Child& child = found->second;
    for (int i = 0; i < kMostSlotNotesAtOnce && child.slotFd >= 0; ++i) {
      const SlotRead read = ReadSlotNote(child.slotFd);
      if (read.kind == SlotRead::Kind::kNone) return;
      if (read.kind == SlotRead::Kind::kGone) return FreeSlot(child);
      switch (read.note) {
        case SlotNote::kNameGiven: slots_.NameGiven(child.slot); break;
        case SlotNote::kCheckWanted:
          if (slots_.RequestCheck(child.slot))
            SendSlotNote(child.slotFd, SlotNote::kCheckGo);
          else
            ++waitedForCheck_;
          break;
        case SlotNote::kCheckOver: GivePlace(slots_.CheckDone(child.slot)); break;
        case SlotNote::kCheckGo: break;  // the loop's own message: not the log-on's to send
      }
      mostChecking_ = std::max(mostChecking_, slots_.Checking());
    }
  }

  // The log-on's slot is over: its place in the checks goes to the next in line.
  void FreeSlot(Child& child) {
    if (child.slotFd < 0) return;
    close(child.slotFd);
    child.slotFd = -1;
    GivePlace(slots_.End(child.slot));
  }

  // The check's place freed goes to log-on `next`, if one waits.
  void GivePlace(std::optional<LogonSlots::Id> next) {
    if (!next) return;
    for (const auto& [pid, child] : children_)
      if (child.slot == *next && child.slotFd >= 0) SendSlotNote(child.slotFd, SlotNote::kCheckGo);
    mostChecking_ = std::max(mostChecking_, slots_.Checking());
  }

  void Reap() {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
      // What it wrote before it ended is in the pipe now, though the pipe was
      // read before this child was reaped.
      TakeCallNotes();
      if (web_ != nullptr && web_->Reaped(pid, status)) {
        if (web_->Failed() && phase_ == Phase::kServing) {
          exitCode_ = 1;
          StopTaking("the web listener failed");
        }
        continue;
      }
      if (pid == ahead_.pid) {
        if (ahead_.fd >= 0) close(ahead_.fd);
        ahead_ = Ahead{};
        continue;
      }
      SettleHandOver(pid, true);
      if (const auto found = children_.find(pid); found != children_.end()) FreeSlot(found->second);
      children_.erase(pid);
      limits_.End(pid);
    }
  }

  void StopTaking(const char* why) {
    phase_ = Phase::kDraining;
    phaseEnds_ = Clock::now() + std::chrono::seconds(options_.drainSeconds);
    for (const auto& listener : listeners_) listener->Close();
    EndAhead();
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
    // A log-on silent past its name's deadline has hung up by itself; its slot is
    // freed now, and its process killed should it still be there after a grace.
    for (const LogonSlots::Id silent : slots_.PastNameDeadline())
      for (auto& [pid, child] : children_)
        if (child.slot == silent) {
          FreeSlot(child);
          child.logonEnds = std::min(child.logonEnds, now);
        }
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

  void DrainRefused(const std::vector<pollfd>& watch, size_t first) {
    const auto now = Clock::now();
    std::vector<Refused> still;
    for (size_t i = 0; i < refused_.size(); ++i) {
      bool done = now >= refused_[i].until;
      if (!done && watch[first + i].revents != 0) {
        char sink[256];
        const ssize_t n = recv(refused_[i].fd, sink, sizeof sink, MSG_DONTWAIT);
        done = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);  // its end, or an error
      }
      if (done)
        close(refused_[i].fd);
      else
        still.push_back(refused_[i]);
    }
    refused_ = std::move(still);
  }

  // Everything the listener has waiting, each admitted or refused; out of
  // descriptors, no listener is polled for a while (logged once, until one is taken again).
  void TakeFrom(Listener& listener) {
    std::vector<Incoming> incoming;
    const Intake intake = listener.Take(incoming);
    const int takeError = errno;
    if (!incoming.empty() && outOfDescriptors_) {
      Log("taking callers again");
      outOfDescriptors_ = false;
    }
    for (Incoming& one : incoming) Admit(listener, one);
    if (intake == Intake::kOutOfDescriptors) OutOfDescriptors(IsOutOfDescriptors(takeError) ? takeError : EMFILE);
  }

  // No listener is polled for a while; said once, until a connection is taken again.
  void OutOfDescriptors(int error) {
    pausedUntil_ = Clock::now() + kOutOfDescriptorsPause;
    if (!outOfDescriptors_)
      Log(std::string("out of descriptors (") + std::strerror(error) +
          "): no connection taken for a second at a time until some are free");
    outOfDescriptors_ = true;
  }

  // The line, then the close, from this process: the connection stays open a
  // moment, so that the line arrives before the close. A listener that tells its
  // callers itself (the web door) is given the refusal instead.
  void Refuse(Listener& listener, Incoming& incoming, Refusal refusal) {
    if (const std::optional<std::string> logged = refusals_.Note(incoming.address, WhyRefused(refusal))) Log(*logged);
    if (listener.RefusesItself()) return listener.Refuse(incoming, refusal);
    const char* line = RefusalLine(refusal);
    send(incoming.fd, line, std::strlen(line), MSG_DONTWAIT | MSG_NOSIGNAL);
    shutdown(incoming.fd, SHUT_WR);
    if (refused_.size() < kMostRefusedOpen)
      refused_.push_back({incoming.fd, Clock::now() + kRefusalDrain});
    else
      close(incoming.fd);
    incoming.fd = -1;
  }

  // A connection from any listener: refused here over a limit, or a process of
  // its own (the listener kind's role) for its log-on and call.
  void Admit(Listener& listener, Incoming& incoming) {
    if (penalties_.AddressRefusedUntil(incoming.address)) return Refuse(listener, incoming, Refusal::kPenalty);
    const LogonSlots::Id slot = ++lastSlot_;
    if (slots_.Admit(slot) != LogonSlots::Admission::kAdmit) return Refuse(listener, incoming, Refusal::kTooMany);
    // Every way out below but a started log-on frees the slot again.
    struct SlotHold {
      LogonSlots& slots;
      LogonSlots::Id id;
      bool kept = false;
      ~SlotHold() {
        if (!kept) slots.End(id);
      }
    } hold{slots_, slot};
    switch (limits_.Check(incoming.address)) {
      case LogonLimits::Verdict::kTooMany: return Refuse(listener, incoming, Refusal::kTooMany);
      case LogonLimits::Verdict::kTooManyFromAddress: return Refuse(listener, incoming, Refusal::kTooManyFromAddress);
      case LogonLimits::Verdict::kAdmit: break;
    }
    int free = 0;
    try {
      free = FreeNodeCount(nodes_);  // opens each node's lock file
    } catch (const HostError& e) {
      const int error = errno;
      Log(incoming.address + ": cannot take the call: " + e.what());
      close(incoming.fd);
      incoming.fd = -1;
      if (IsOutOfDescriptors(error)) OutOfDescriptors(error);
      return;
    }
    if (free == 0) return Refuse(listener, incoming, Refusal::kBusy);
    const auto now = Clock::now();
    Child child{.address = incoming.address,
                .logonEnds = now + setup_.logonTime,
                .slot = slot,
                .kind = &listener.Kind(),
                .started = now};
    const pid_t pid = StartLogon(listener.Kind(), incoming, child, true);
    const int startError = errno;
    close(incoming.fd);
    incoming.fd = -1;
    if (pid < 0) {
      Log(incoming.address + ": cannot take the call: " + std::strerror(startError));
      if (IsOutOfDescriptors(startError)) OutOfDescriptors(startError);
      return;
    }
    children_[pid] = child;
    hold.kept = true;
    mostInLogon_ = std::max(mostInLogon_, slots_.InLogon());
    limits_.Add(pid, incoming.address);
  }

  // Whether any listener's callers log on through the log-on role (telnet, web).
  bool TakesLogons() const {
    for (const auto& listener : listeners_)
      if (std::strcmp(listener->Kind().role, kLogonRole) == 0 && !listener->Kind().hostKey) return true;
    return false;
  }

  // A telnet or web log-on started ahead, when there is none and it is time: a
  // fresh image with the settings that are the same for every caller, the call
  // pipe and its hand-over socket, nothing of any caller. One that ended is
  // started again kAheadRestart after the last start at the soonest.
  void StartAhead() {
    if (phase_ != Phase::kServing || ahead_.pid > 0 || Clock::now() < nextAhead_ || !TakesLogons()) return;
    nextAhead_ = Clock::now() + kAheadRestart;
    RoleSettings settings = SettingsOf(setup_);
    for (const char* key : kConnectionSettings) settings.erase(key);
    settings["waiting"] = "1";
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
    ChildStart start = RoleStart(kLogonRole, settings, {{callPipe_[1], kRoleNotesFd}, {pair[1], kRoleHandOverFd}});
    start.newSession = true;
    const pid_t pid = StartChild(start);
    close(pair[1]);
    if (pid < 0) {
      close(pair[0]);
      return;
    }
    ahead_ = Ahead{pid, pair[0], false};
  }

  // The log-on started ahead said it waits; or it ended before (it is reaped then).
  void AheadSaidReady() {
    const HandOverRead read = ReadHandOverNote(ahead_.fd);
    if (read == HandOverRead::kNothing) return;
    if (read == HandOverRead::kReady) {
      ahead_.ready = true;
      return;
    }
    close(ahead_.fd);
    ahead_.fd = -1;
  }

  // At the stop: the log-on started ahead ends (its socket closed, and SIGTERM).
  void EndAhead() {
    if (ahead_.pid <= 0) return;
    if (ahead_.fd >= 0) close(ahead_.fd);
    ahead_.fd = -1;
    ahead_.ready = false;
    kill(ahead_.pid, SIGTERM);
  }

  // The connection, its penalties' file and slot end and `settings` (those that
  // depend on the connection) to the log-on started ahead; its pid (its end of
  // the hand-over socket into `handOverFd`), or -1 when there is none ready or it
  // could not take them (then it is killed).
  pid_t HandOver(const RoleSettings& settings, int connection, int penalties, int slot, int& handOverFd) {
    if (!ahead_.ready) return -1;
    RoleSettings handed;
    for (const char* key : kConnectionSettings)
      if (const auto found = settings.find(key); found != settings.end()) handed.insert(*found);
    const pid_t pid = ahead_.pid;
    const bool sent = SendHandOver(ahead_.fd, handed, connection, penalties, slot);
    const int fd = ahead_.fd;
    ahead_ = Ahead{};
    const auto now = Clock::now();
    nextAhead_ = now + kAheadQuiet;
    aheadLatest_ = now + kAheadLatest;
    if (sent) {
      handOverFd = fd;
      return pid;
    }
    close(fd);
    kill(pid, SIGKILL);  // reaped as any other child that is no call
    return -1;
  }

  // The accept loop was busy: the next log-on ahead waits until it is quiet.
  void PutOffAhead() {
    if (ahead_.pid < 0) nextAhead_ = std::max(nextAhead_, std::min(Clock::now() + kAheadQuiet, aheadLatest_));
  }

  // Whether log-on `pid` (`reaped`: just reaped) took the connection handed to
  // it. Once it says so, the copy kept here is closed; if it ended first, a
  // log-on is started for the caller, with the caller's slot and deadline.
  void SettleHandOver(pid_t pid, bool reaped) {
    const auto found = children_.find(pid);
    if (found == children_.end() || found->second.handOverFd < 0) return;
    Child& child = found->second;
    const HandOverRead read = ReadHandOverNote(child.handOverFd);
    if (read == HandOverRead::kNothing && !reaped) return;
    close(child.handOverFd);
    child.handOverFd = -1;
    const int connection = std::exchange(child.keptConnection, -1);
    if (read == HandOverRead::kTaken) {
      close(connection);
      return;
    }
    Child again = child;
    if (child.slotFd >= 0) close(child.slotFd);  // its other end went with that log-on; the slot stays the caller's
    child.slotFd = -1;
    if (!reaped) kill(pid, SIGKILL);
    children_.erase(found);
    limits_.End(pid);
    if (phase_ != Phase::kServing || Clock::now() >= again.logonEnds) {
      close(connection);
      return GivePlace(slots_.End(again.slot));
    }
    Incoming incoming{connection, again.address, 0};
    const pid_t fresh = StartLogon(*again.kind, incoming, again, false);
    const int error = errno;
    close(connection);
    if (fresh < 0) {
      Log(again.address + ": cannot take the call: " + std::strerror(error));
      return GivePlace(slots_.End(again.slot));
    }
    Log(again.address + ": the log-on started ahead ended before it took the call; one was started for it");
    children_[fresh] = again;
    limits_.Add(fresh, again.address);
  }

  // The log-on's process: a session of its own (no signal from the server's
  // terminal reaches it or its door), given the connection, the call pipe and its
  // end of its slot's socket pair (the other end into `child.slotFd`). A telnet
  // or web log-on is the one started ahead, when one waits and `mayHandOver`
  // (then `child` also keeps its hand-over socket and a copy of the connection).
  pid_t StartLogon(const ListenerKind& kind, const Incoming& incoming, Child& child, bool mayHandOver) {
    CallSetup setup = setup_;
    setup.address = incoming.address;
    setup.logonStarted = child.started;
    setup.protocol = kind.protocol;
    setup.charset = kind.charset;
    setup.over = kind.over;
    RoleSettings settings = SettingsOf(setup);
    if (kind.hostKey) settings["key"] = hostKey_.string();
    settings["slot"] = "1";
    const bool ahead = mayHandOver && std::strcmp(kind.role, kLogonRole) == 0 && !kind.hostKey;
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    const int penalties = PenaltiesFile();
    if (penalties < 0) {
      const int error = errno;
      for (int end : pair) close(end);
      errno = error;
      return -1;
    }
    const int kept = ahead ? fcntl(incoming.fd, F_DUPFD_CLOEXEC, 0) : -1;
    pid_t pid = kept >= 0 ? HandOver(settings, incoming.fd, penalties, pair[1], child.handOverFd) : -1;
    if (pid >= 0)
      child.keptConnection = kept;
    else if (kept >= 0)
      close(kept);
    if (pid < 0) {
      ChildStart start = RoleStart(kind.role, settings,
                                   {{incoming.fd, kRoleConnectionFd},
                                    {callPipe_[1], kRoleNotesFd},
                                    {penalties, kRolePenaltiesFd},
                                    {pair[1], kRoleSlotFd}});
      start.newSession = true;
      pid = StartChild(start);
    }
    const int error = errno;
    close(penalties);
    close(pair[1]);
    if (pid < 0)
      close(pair[0]);
    else
      child.slotFd = pair[0];
    errno = error;
    return pid;
  }

  // The accounts' penalties as they stand, in a sealed memory file for the
  // log-on (kRolePenaltiesFd): what it must wait before it checks a password.
  int PenaltiesFile() const {
    const int fd = memfd_create("vorli-penalties", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    const std::string bytes = penalties_.AccountsAsBytes();
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fd);
        return -1;
      }
      done += static_cast<size_t>(n);
    }
    fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
    return fd;
  }

  std::vector<std::unique_ptr<Listener>> listeners_;
  WebListener* web_;  // nullptr: no web door; else one of listeners_
  int nodes_;
  const ServeOptions& options_;
  CallSetup setup_;
  std::filesystem::path hostKey_;
  LogonLimits limits_;  // the count per address
  LogonSlots slots_;    // the slots, the name's deadline, the password checks' pool
  LogonSlots::Id lastSlot_ = 0;
  int mostInLogon_ = 0, mostChecking_ = 0, waitedForCheck_ = 0;  // logged at the end
  int signals_ = -1;
  int callPipe_[2] = {-1, -1};
  std::map<pid_t, Child> children_;
  Ahead ahead_;
  Clock::time_point nextAhead_{}, aheadLatest_{};
  std::vector<Refused> refused_;
  RefusalSummary refusals_;  // what is logged of them
  FailurePenalties penalties_;
  Phase phase_ = Phase::kServing;
  Clock::time_point phaseEnds_{};
  Clock::time_point pausedUntil_{};
  int exitCode_ = 0;  // 1 when the server stops for a failure
  bool outOfDescriptors_ = false;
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

// Sockets systemd passed on, each as the listener its name says; none when it
// passed none. The variables are removed, so that no door sees them.
std::vector<std::unique_ptr<Listener>> InheritedListeners(int& web) {
  char** names = nullptr;
  const int count = sd_listen_fds_with_names(1, &names);
  if (count < 0) throw HostError(std::string("socket activation: ") + std::strerror(-count));
  std::vector<std::unique_ptr<Listener>> listeners;
  std::string problem;
  for (int i = 0; i < count; ++i) {
    const int fd = SD_LISTEN_FDS_START + i;
    const ListenerKind& kind = KindNamed(names != nullptr && names[i] != nullptr ? names[i] : "");
    if (sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0)
      problem = "descriptor " + std::to_string(fd) + " is no listening stream socket";
    for (const auto& listener : listeners)
      if (&listener->Kind() == &kind) problem = std::string("more than one socket named ") + kind.name;
    if (&kind == &kWebKind && web >= 0) problem = std::string("more than one socket named ") + kind.name;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (&kind == &kWebKind)
      web = fd;  // the web listener's process takes it over
    else
      listeners.push_back(std::make_unique<SocketListener>(kind, fd));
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

const Listener* Find(const std::vector<std::unique_ptr<Listener>>& listeners, const ListenerKind& kind) {
  for (const auto& listener : listeners)
    if (&listener->Kind() == &kind) return listener.get();
  return nullptr;
}

// The start: the sockets bound (or handed on), root given up for --user, the
// secrets checked apart, the web listener started; then the accept loop, which
// holds no hash and no key.
int Serve(const ServeOptions& options) {
  if (!options.log.empty()) UseLogFile(options.log);
  StampLogLines(options.stampLog && !LoggingToJournal());
  int inheritedWeb = -1;
  std::vector<std::unique_ptr<Listener>> listeners = InheritedListeners(inheritedWeb);
  const bool inherited = !listeners.empty() || inheritedWeb >= 0;
  std::optional<ListenAddress> address, sshAddress;
  if (!inherited) address = CheckedListenAddress(options.listen, options.allowRemote);
  if (!inherited && !options.listenSsh.empty())
    sshAddress = CheckedListenAddress(options.listenSsh, options.allowRemote);
  UseBbsDirectory(options.bbs);
  if (!inherited) {
    listeners.push_back(std::make_unique<SocketListener>(kTelnetKind, ListenOn(*address)));
    if (sshAddress) listeners.push_back(std::make_unique<SocketListener>(kSshKind, ListenOn(*sshAddress)));
  }
  std::unique_ptr<WebListener> web;
  WebOptions webOptions = options.web;
  webOptions.inherited = inheritedWeb;
  if (!webOptions.listen.empty() || webOptions.inherited >= 0) web = std::make_unique<WebListener>(webOptions);
  BecomeUser(options.user);  // before anything a caller sent is read
  const int nodes = CheckedNodes(options);
  CallSetup setup;
  setup.nodes = nodes;
  try {
    setup.levels = LoadLevels(LevelsFile());
  } catch (const LevelsFileError& e) {  // as wrong as a wrong command line: the sysop mends it first
    Log("vorli-node", e.what());
    return kExitUsage;
  }
  setup.doorDirectory = HostPathOf(kDoorDos);
  if (!std::filesystem::is_directory(setup.doorDirectory))
    throw HostError("no door directory " + setup.doorDirectory.string());
  setup.doorProgram = DoorProgram();
  setup.idleMinutes = options.idleMinutes;
  setup.writeSeconds = options.writeSeconds;
  setup.logonTime = std::chrono::seconds(options.logonSeconds);
  const Listener* ssh = Find(listeners, kSshKind);
  const std::filesystem::path hostKey = options.bbs / kSshHostKeyName;
  const std::filesystem::path passwords = PasswordFile();
  const SecretsChecked checked = CheckSecretsApart(passwords, ssh != nullptr ? std::optional(hostKey) : std::nullopt);
  for (int node = 1; node <= nodes; ++node) NodeInUse(node);  // every node's lock file can be made
  // Caught from here, before the server says it listens: a SIGTERM after that
  // line is always an orderly stop.
  CatchIntoPipe(kServerSignals);
  signal(SIGPIPE, SIG_IGN);
  WebListener* webListener = web.get();
  if (web) {
    web->Start();
    listeners.push_back(std::move(web));
  }
  const char* given = inherited ? " (from systemd)" : "";
  if (const Listener* telnet = Find(listeners, kTelnetKind))
    node::host::Log("vorli-node", "listening on " + Shown(telnet->Fd()) + given + " with " + std::to_string(nodes) +
                                      (nodes == 1 ? " node of " : " nodes of ") + options.bbs.string());
  if (checked.keyMade) Log("made the SSH host key " + hostKey.string());
  if (ssh != nullptr)
    node::host::Log("vorli-node", "SSH on " + Shown(ssh->Fd()) + given + ", host key " + checked.fingerprint);
  if (webListener != nullptr)
    node::host::Log("vorli-node",
                    "the web page on http://" + webListener->Shown() + "/" + (webOptions.inherited >= 0 ? given : ""));
  sd_notify(0, "READY=1");
  for (const std::string& problem : checked.passwordProblems) Log(passwords.string() + " " + problem + ": left out");
  if (!setup.levels) Log("no levels file " + LevelsFile().string() + ": the host keeps no time");
  if (checked.passwords == 0) Log("no caller has a password yet (vorli-node passwd sets one): nobody can log on");
  int code = 0;
  {
    Server server(std::move(listeners), webListener, nodes, options, setup, hostKey);
    code = server.Run();
  }
  Log(code == 0 ? "every call has ended; stopped" : "every call has ended; stopped for a failure");
  sd_notify(0, "STOPPING=1");
  return code;
}

}  // namespace node::host
