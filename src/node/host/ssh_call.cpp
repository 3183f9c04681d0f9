// The SSH side of a call (the ssh role): libssh's server callbacks for the log-on,
// the session channel, its pty and shell requests; then the call in a logon role
// of its own on a socket pair, relayed to the channel in libssh's event loop (a
// connector for the caller's keys, the call's output as an event descriptor).
#include "node/host/ssh_call.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>

#include "node/host/bbs_records.h"
#include "node/host/host_log.h"
#include "node/host/logon_slot.h"
#include "node/host/password_file.h"
#include "node/host/roles.h"
#include "node/host/sign_up.h"
#include "node/host/signal_pipe.h"

namespace node::host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr mode_t kOthersBits = 077;
constexpr size_t kRelayChunk = 4096;
constexpr size_t kMostName = 64;  // longer SSH user names are no caller's
constexpr int kMostTerminalType = 40;
constexpr size_t kMostReason = 100;  // of libssh's reason, and of a client's banner
constexpr int kAuthMethods = SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE;
constexpr const char* kSshSignUpLine = "No user has that name: new callers sign up by telnet or on the web page.\r\n";

int MillisecondsTo(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

// Printable ASCII only, at most kMostTerminalType characters: it is logged.
std::string Printable(const char* text) {
  std::string kept;
  for (const char* c = text; c != nullptr && *c != '\0' && kept.size() < kMostTerminalType; ++c)
    if (*c > ' ' && *c < 127) kept += *c;
  return kept;
}

// One SSH connection, from the key exchange to the end of the relay.
struct SshCall {
  explicit SshCall(const CallSetup& s) : setup(s) {}
  const CallSetup& setup;
  ssh_session session = nullptr;
  ssh_event event = nullptr;
  Clock::time_point deadline;
  std::optional<UserEntry> caller;
  int failures = 0;
  bool givenUp = false;
  bool interrupted = false;
  bool named = false;           // a user-authentication request came (the name's deadline no longer holds)
  std::string interactiveUser;  // keyboard-interactive: the name of the request
  ssh_channel channel = nullptr;
  std::string terminalType;
  int width = 0, height = 0;
  bool shell = false;
  std::string declined;  // a request this door does not offer, which ends the log-on
  bool channelEnded = false;
  bool streamEnded = false;
  int relayFd = -1;  // the relay's end of the socket pair
  pid_t callProcess = -1;
  int callCode = 0;
  bool callEnded = false;
  ssh_server_callbacks_struct serverCallbacks{};
  ssh_channel_callbacks_struct channelCallbacks{};
};

SshCall& Of(void* self) { return *static_cast<SshCall*>(self); }

// The accept loop is told of the first user-authentication request: the name is given.
void NameGiven(SshCall& call) {
  if (!call.named && call.setup.slotFd >= 0) SendSlotNote(call.setup.slotFd, SlotNote::kNameGiven);
  call.named = true;
}

// Until the name is given, its deadline; then the log-on's.
Clock::time_point LogonDeadline(const SshCall& call) {
  if (call.named || call.setup.nameTime.count() <= 0) return call.deadline;
  return std::min(call.deadline, call.setup.logonStarted + call.setup.nameTime);
}

bool Authenticate(SshCall& call, const char* user, const char* password) {
  if (call.givenUp || call.caller || user == nullptr || password == nullptr) return false;
  NameGiven(call);
  const std::string name = user;
  const PasswordCheck check =
      name.size() <= kMostName ? CheckPassword(call.setup, UserFileOf(1), name, password) : PasswordCheck{};
  if (check.waitEnded != LineEnd::kLine) {  // no check place before the log-on's end or the stop
    call.interrupted = check.waitEnded == LineEnd::kInterrupted;
    return false;
  }
  if (check.matches) {
    call.caller = check.caller;
    return true;
  }
  ++call.failures;
  PasswordFailed(call.setup, check, name, " over SSH");
  PauseAfterFailure(call.setup);
  if (!check.caller && name.size() <= kMostName && SignUpOn(call.setup.levels)) {
    // One line, as the SSH client shows a banner: new callers sign up where they can choose a password.
    ssh_string line = ssh_string_from_char(kSshSignUpLine);
    if (line != nullptr) ssh_send_issue_banner(call.session, line);
    ssh_string_free(line);
  }
  if (call.failures >= kLogonTries) {
    call.givenUp = true;
    Log(call.setup.address, "three failed log-ons; hung up");
  }
  return false;
}

int OnPassword(ssh_session, const char* user, const char* password, void* self) {
  return Authenticate(Of(self), user, password) ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
}

// Keyboard-interactive, which has no callback of its own: one prompt, unechoed.
int OnMessage(ssh_session session, ssh_message message, void* self) {
  SshCall& call = Of(self);
  if (ssh_message_type(message) == SSH_REQUEST_AUTH) NameGiven(call);
  if (ssh_message_type(message) != SSH_REQUEST_AUTH || ssh_message_subtype(message) != SSH_AUTH_METHOD_INTERACTIVE)
    return 1;  // libssh's own answer
  if (!ssh_message_auth_kbdint_is_response(message)) {
    const char* user = ssh_message_auth_user(message);
    call.interactiveUser = user != nullptr ? user : "";
    const char* prompts[] = {"Password: "};
    char echo[] = {0};
    ssh_message_auth_interactive_request(message, "", "", 1, prompts, echo);
    return 0;
  }
  const bool good = ssh_userauth_kbdint_getnanswers(session) == 1 &&
                    Authenticate(call, call.interactiveUser.c_str(), ssh_userauth_kbdint_getanswer(session, 0));
  if (good) {
    ssh_message_auth_reply_success(message, 0);
  } else {
    ssh_message_auth_set_methods(message, kAuthMethods);
    ssh_message_reply_default(message);
  }
  return 0;
}

int OnPty(ssh_session, ssh_channel, const char* term, int width, int height, int, int, void* self) {
  SshCall& call = Of(self);
  call.terminalType = Printable(term);
  call.width = width;
  call.height = height;
  return 0;
}

int OnWindowChange(ssh_session, ssh_channel, int, int, int, int, void*) { return 0; }

// A command or a subsystem (sftp, ...) is no call: declined, and before a shell
// it ends the log-on (logged by SshLogon). An environment variable is declined
// and the call goes on (OpenSSH's clients send LANG unasked).
int OnExec(ssh_session, ssh_channel, const char*, void* self) {
  SshCall& call = Of(self);
  if (!call.shell) call.declined = "asked to run a command over SSH";
  return 1;
}

int OnSubsystem(ssh_session, ssh_channel, const char* subsystem, void* self) {
  SshCall& call = Of(self);
  if (!call.shell) call.declined = "asked for the SSH subsystem " + Printable(subsystem);
  return 1;
}

int OnEnv(ssh_session, ssh_channel, const char*, const char*, void*) { return 1; }

int OnShell(ssh_session, ssh_channel, void* self) {
  SshCall& call = Of(self);
  if (call.shell) return 1;
  call.shell = true;
  return 0;
}

// What the caller types goes to the call's stream, as much as it takes now; the
// rest stays in libssh's buffer (not consumed, so the channel's window keeps the
// caller in check) and goes with the next data. The relay never waits on the
// door here, so the door's output always gets through.
int OnData(ssh_session, ssh_channel, void* data, uint32_t length, int, void* self) {
  SshCall& call = Of(self);
  if (call.streamEnded) return static_cast<int>(length);
  size_t taken = 0;
  while (taken < length) {
    const ssize_t n =
        send(call.relayFd, static_cast<const char*>(data) + taken, length - taken, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      call.streamEnded = true;
      return static_cast<int>(length);
    }
    taken += static_cast<size_t>(n);
  }
  return static_cast<int>(taken);
}

// The caller sent the end of its input: the call reads it, as from a dropped carrier.
void OnChannelEof(ssh_session, ssh_channel, void* self) {
  SshCall& call = Of(self);
  call.channelEnded = true;
  if (call.relayFd >= 0) shutdown(call.relayFd, SHUT_WR);
}

// The channel or the whole connection is gone: the call's line ends both ways at
// once, so that the door, even one waiting for room to write, ends as at a
// dropped carrier.
void CallerGone(SshCall& call) {
  call.channelEnded = true;
  call.streamEnded = true;
  if (call.relayFd >= 0) shutdown(call.relayFd, SHUT_RDWR);
}

void OnChannelClose(ssh_session, ssh_channel, void* self) { CallerGone(Of(self)); }

ssh_channel OnChannelOpen(ssh_session session, void* self) {
  SshCall& call = Of(self);
  if (!call.caller || call.channel != nullptr) return nullptr;  // one channel, after the log-on
  call.channel = ssh_channel_new(session);
  if (call.channel == nullptr) return nullptr;
  ssh_callbacks_init(&call.channelCallbacks);
  call.channelCallbacks.userdata = &call;
  call.channelCallbacks.channel_data_function = OnData;
  call.channelCallbacks.channel_eof_function = OnChannelEof;
  call.channelCallbacks.channel_close_function = OnChannelClose;
  call.channelCallbacks.channel_pty_request_function = OnPty;
  call.channelCallbacks.channel_pty_window_change_function = OnWindowChange;
  call.channelCallbacks.channel_shell_request_function = OnShell;
  call.channelCallbacks.channel_exec_request_function = OnExec;
  call.channelCallbacks.channel_subsystem_request_function = OnSubsystem;
  call.channelCallbacks.channel_env_request_function = OnEnv;
  ssh_set_channel_callbacks(call.channel, &call.channelCallbacks);
  return call.channel;
}

// The signal pipe: SIGTERM (the server's stop) and SIGCHLD (the call's process).
int OnInterrupt(socket_t fd, int, void* self) {
  SshCall& call = Of(self);
  for (int sig; (sig = NextSignal(fd)) != 0;) {
    if (sig == SIGTERM && call.callProcess < 0) call.interrupted = true;
    if (sig == SIGTERM && call.callProcess > 0 && !call.callEnded) kill(call.callProcess, SIGTERM);
  }
  int status = 0;
  if (call.callProcess > 0 && !call.callEnded && waitpid(call.callProcess, &status, WNOHANG) == call.callProcess) {
    call.callEnded = true;
    call.callCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  return 0;
}

// The door's output goes to the channel, no more than its window takes now; it is
// watched only while libssh holds nothing unsent (CallerTakes), so a caller who
// reads nothing leaves the door's output in the call's socket, where the door's
// own write timeout finds it.
int OnStream(socket_t fd, int, void* self) {
  SshCall& call = Of(self);
  char buffer[kRelayChunk];
  const size_t room = std::min<size_t>(sizeof buffer, ssh_channel_window_size(call.channel));
  if (room == 0) return 0;
  const ssize_t n = recv(fd, buffer, room, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    call.streamEnded = true;
    return 0;
  }
  if (n > 0 && ssh_channel_write(call.channel, buffer, static_cast<uint32_t>(n)) != n) CallerGone(call);
  return 0;
}

// Whether the caller takes the door's output now: the connection is up, the
// channel's window open and nothing left unsent in libssh.
bool CallerTakes(const SshCall& call) {
  return !call.channelEnded && ssh_channel_window_size(call.channel) > 0 &&
         (ssh_get_status(call.session) & SSH_WRITE_PENDING) == 0;
}

// A connection that ends before any log-on (its key exchange failed, or it went
// before a user name was tried) is told to the accept loop, which logs it with its
// own refusals, summed up per address and minute: a client that only ever fails
// its handshakes cannot fill the log.
void Refused(std::string why) {
  CallNote note{getpid(), kRefusedNote};
  why.copy(note.account, sizeof note.account - 1);
  [[maybe_unused]] const ssize_t n = write(kRoleNotesFd, &note, sizeof note);
}

// The key exchange, without blocking: the connection and the signal pipe are
// polled between its steps, so that it ends at the log-on time's end or the
// server's stop, however the client stalls. Empty when it is done; else why not,
// never nothing (libssh's reason, else what is known), with the client's banner
// where it sent one (its own text: Log makes it printable).
std::string KeyExchange(SshCall& call) {
  ssh_set_blocking(call.session, 0);
  int done = SSH_AGAIN;
  std::string why;
  while ((done = ssh_handle_key_exchange(call.session)) == SSH_AGAIN) {
    const int left = MillisecondsTo(LogonDeadline(call));
    if (left == 0) {
      why = LogonDeadline(call) < call.deadline ? "not done within the name's time" : "not done within the log-on time";
      break;
    }
    const short out = (ssh_get_status(call.session) & SSH_WRITE_PENDING) != 0 ? POLLOUT : 0;
    pollfd watch[] = {{ssh_get_fd(call.session), static_cast<short>(POLLIN | out), 0},
                      {call.setup.interruptFd, POLLIN, 0}};
    if (poll(watch, 2, left) < 0 && errno != EINTR) break;
    if ((watch[1].revents & POLLIN) != 0)
      for (int sig; (sig = NextSignal(call.setup.interruptFd)) != 0;)
        if (sig == SIGTERM) why = "cut short: the server stopped";
    if (!why.empty()) break;
  }
  ssh_set_blocking(call.session, 1);
  if (done == SSH_OK) return {};
  if (why.empty()) {
    const char* error = ssh_get_error(call.session);
    why = error != nullptr && *error != '\0' ? std::string(error).substr(0, kMostReason) : "the client ended it";
  }
  const char* banner = ssh_get_clientbanner(call.session);
  if (banner != nullptr && *banner != '\0') why += " (client " + std::string(banner).substr(0, kMostReason) + ")";
  return why;
}

// The line for a log-on that ends without a shell; none for a shell (SshLogon's
// own line) or three failed passwords (Authenticate's).
std::string LogonEnd(const SshCall& call, bool connected) {
  const std::string who = call.caller ? CallerLabel(*call.caller) + " " : "";
  if (call.shell || call.givenUp) return {};
  if (!call.declined.empty()) return who + call.declined + "; hung up";
  if (call.interrupted) return "in log-on when the server stopped; hung up";
  if (call.channelEnded) return who + "closed the SSH channel before a shell; hung up";
  if (!connected) return who + "hung up in the SSH log-on";
  if (!call.named && LogonDeadline(call) < call.deadline) return NoNameLine(call.setup.nameTime);
  return "log-on time up; hung up";
}

// Key exchange, log-on, channel and shell, within the log-on time. True when the
// call may begin.
bool SshLogon(SshCall& call, const SshHost& host, int fd) {
  long seconds = std::max<long>(1, MillisecondsTo(LogonDeadline(call)) / 1000);
  ssh_options_set(call.session, SSH_OPTIONS_TIMEOUT, &seconds);
  if (ssh_bind_accept_fd(host.Bind(), call.session, fd) != SSH_OK) {
    const char* error = ssh_get_error(host.Bind());
    Refused(std::string("SSH: ") + (error != nullptr && *error != '\0' ? error : "libssh took no connection"));
    return false;
  }
  ssh_callbacks_init(&call.serverCallbacks);
  call.serverCallbacks.userdata = &call;
  call.serverCallbacks.auth_password_function = OnPassword;
  call.serverCallbacks.channel_open_request_session_function = OnChannelOpen;
  ssh_set_server_callbacks(call.session, &call.serverCallbacks);
  ssh_set_message_callback(call.session, OnMessage, &call);
  ssh_set_auth_methods(call.session, kAuthMethods);
  if (const std::string failed = KeyExchange(call); !failed.empty()) {
    Refused("SSH key exchange failed: " + failed);
    return false;
  }
  ssh_event_add_session(call.event, call.session);
  if (call.setup.interruptFd >= 0) ssh_event_add_fd(call.event, call.setup.interruptFd, POLLIN, OnInterrupt, &call);
  // Every way this ends is logged: a shell, a declined request, the channel or
  // the connection gone, three failed passwords, the server's stop, the time up.
  bool connected = true;
  while (!call.shell && call.declined.empty() && !call.givenUp && !call.interrupted && !call.channelEnded &&
         connected && Clock::now() < LogonDeadline(call)) {
    connected = ssh_event_dopoll(call.event, std::max(1, MillisecondsTo(LogonDeadline(call)))) != SSH_ERROR &&
                ssh_is_connected(call.session) != 0;
  }
  if (!call.caller && !connected && !call.interrupted && call.failures == 0)
    Refused("SSH connection ended before a log-on");  // summed up, as a failed key exchange
  else if (const std::string line = LogonEnd(call, connected); !line.empty())
    Log(call.setup.address, line);
  if (call.shell)
    Log(call.setup.address, CallerLabel(*call.caller) + " logged on over SSH, terminal type " +
                                (call.terminalType.empty() ? "none" : call.terminalType) + ", " +
                                std::to_string(call.width) + "x" + std::to_string(call.height));
  if (call.setup.interruptFd >= 0) ssh_event_remove_fd(call.event, call.setup.interruptFd);
  return call.shell;
}

// The call's own process (a logon role whose caller is known), on the other end
// of the socket pair; it tells the accept loop of its call as this log-on.
pid_t StartCall(const SshCall& call, int callEnd) {
  CallSetup onStream = call.setup;
  onStream.protocol = TelnetLineReader::Protocol::kRaw;
  onStream.caller = call.caller;
  onStream.terminalType = call.terminalType;
  RoleSettings callSettings = SettingsOf(onStream);
  callSettings["logon"] = std::to_string(getpid());
  return StartChild(RoleStart(kLogonRole, callSettings, {{callEnd, kRoleConnectionFd}, {kRoleNotesFd, kRoleNotesFd}}));
}

// Between the channel and the call until the call's process has ended: the
// caller's keys through a connector (into a descriptor of its own, which it
// closes at the channel's end), the call's output by OnStream. libssh never
// waits here (the session is non-blocking), so the end of the connection is
// seen at once, whatever the caller reads.
void Relay(SshCall& call) {
  ssh_set_blocking(call.session, 0);
  ssh_connector keys = ssh_connector_new(call.session);
  const int keysFd = dup(call.relayFd);
  call.channelCallbacks.channel_data_function = nullptr;  // the connector's now
  if (keys != nullptr && keysFd >= 0) {
    ssh_connector_set_out_fd(keys, keysFd);
    ssh_connector_set_in_channel(keys, call.channel, SSH_CONNECTOR_STDOUT);
    ssh_event_add_connector(call.event, keys);
  }
  bool streamWatched = false;
  auto watchStream = [&](bool watch) {
    if (watch && !streamWatched) ssh_event_add_fd(call.event, call.relayFd, POLLIN, OnStream, &call);
    if (!watch && streamWatched) ssh_event_remove_fd(call.event, call.relayFd);
    streamWatched = watch;
  };
  // One turn of the loop, at most `milliseconds` long.
  auto turn = [&](int milliseconds) {
    watchStream(!call.streamEnded && CallerTakes(call));
    const int polled = ssh_event_dopoll(call.event, std::max(1, milliseconds));
    if (!call.channelEnded && (polled == SSH_ERROR || !ssh_is_connected(call.session) ||
                               (ssh_get_status(call.session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0))
      CallerGone(call);  // the connection is gone: the call sees its end at once
  };
  while (!call.callEnded) turn(1000);
  // What the call sent last (its goodbye) still goes to the caller, then the
  // channel's end; all of it within a bound, for a caller who takes nothing.
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (!call.streamEnded && !call.channelEnded && Clock::now() < until) turn(MillisecondsTo(until));
  watchStream(false);
  if (keys != nullptr) {
    ssh_event_remove_connector(call.event, keys);
    ssh_connector_free(keys);
  }
  if (!call.channelEnded) {
    ssh_channel_request_send_exit_status(call.channel, 0);  // the call ended as it should: ssh exits 0
    ssh_channel_send_eof(call.channel);
    ssh_channel_close(call.channel);
    while (!call.channelEnded && (ssh_get_status(call.session) & SSH_WRITE_PENDING) != 0 && Clock::now() < until)
      turn(MillisecondsTo(until));
  }
}

}  // namespace

SshHost::SshHost(const std::filesystem::path& keyFile) {
  ssh_init();
  struct stat st {};
  if (stat(keyFile.c_str(), &st) != 0) {
    ssh_key made = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &made) != SSH_OK) throw HostError("cannot make an SSH host key");
    const mode_t old = umask(kOthersBits);
    const int exported = ssh_pki_export_privkey_file(made, nullptr, nullptr, nullptr, keyFile.c_str());
    umask(old);
    ssh_key_free(made);
    if (exported != SSH_OK || chmod(keyFile.c_str(), S_IRUSR | S_IWUSR) != 0)
      throw HostError("cannot write the SSH host key " + keyFile.string());
    made_ = true;
  } else if ((st.st_mode & kOthersBits) != 0) {
    throw HostError("the SSH host key " + keyFile.string() + " may be read by others (chmod 600 it)");
  }
  if (ssh_pki_import_privkey_file(keyFile.c_str(), nullptr, nullptr, nullptr, &key_) != SSH_OK)
    throw HostError("cannot read the SSH host key " + keyFile.string());
  unsigned char* hash = nullptr;
  size_t length = 0;
  ssh_key pub = nullptr;
  if (ssh_pki_export_privkey_to_pubkey(key_, &pub) == SSH_OK &&
      ssh_get_publickey_hash(pub, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == SSH_OK) {
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    if (text != nullptr) fingerprint_ = text;
    ssh_string_free_char(text);
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(pub);
  bind_ = ssh_bind_new();
  if (bind_ == nullptr || ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key_) != SSH_OK)
    throw HostError("libssh cannot take the SSH host key");
  key_ = nullptr;  // the bind owns it now
}

SshHost::~SshHost() {
  if (bind_ != nullptr) ssh_bind_free(bind_);
  if (key_ != nullptr) ssh_key_free(key_);
}

int RunSshRole(const RoleSettings& settings) {
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  CallSetup setup = CallSetupOf(settings);
  setup.interruptFd = CatchIntoPipe({SIGTERM, SIGCHLD});
  setup.over = " over SSH";
  FailurePenalties penalties;
  TellFailuresToAcceptLoop(setup, penalties);
  const SshHost host(SettingOf(settings, "key"));
  SshCall call{setup};
  call.deadline = setup.logonStarted + setup.logonTime;
  call.session = ssh_new();
  call.event = ssh_event_new();
  int pair[2] = {-1, -1};
  const int fd = kRoleConnectionFd;
  if (call.session != nullptr && call.event != nullptr &&
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
    call.relayFd = pair[0];
    if (SshLogon(call, host, fd)) {
      call.callProcess = StartCall(call, pair[1]);
      close(pair[1]);
      pair[1] = -1;
      if (call.callProcess < 0) {
        Log(setup.address, "cannot start the call: fork failed");
      } else {
        ssh_event_add_fd(call.event, setup.interruptFd, POLLIN, OnInterrupt, &call);
        Relay(call);
        ssh_event_remove_fd(call.event, setup.interruptFd);
      }
    }
  }
  for (int end : pair)
    if (end >= 0) close(end);
  if (call.event != nullptr) ssh_event_free(call.event);
  if (call.session != nullptr) {
    ssh_disconnect(call.session);
    ssh_free(call.session);
  }
  close(fd);
  std::fflush(stderr);
  return call.callCode;
}

}  // namespace node::host
