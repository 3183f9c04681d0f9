// The accept loop's listeners, one model for every way a caller comes: a record
// of its kind (the socket-activation name, the role its connection becomes, the
// stream that role reads) and its descriptor, polled by the one loop. A telnet or
// SSH listener is a listening socket (SocketListener); the web door's is the
// control socket of the web listener's process (web_listener.*). Another kind is
// an entry in kListenerKinds plus, when it is no plain listening socket, a
// Listener of its own file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/charset.h"
#include "node/host/telnet_line.h"

namespace node::host {

// How a listener's connection becomes a call.
struct ListenerKind {
  const char* name;  // in the log, and as systemd's LISTEN_FDNAMES names its socket
  const char* role;  // the process each connection is started as (roles.h)
  TelnetLineReader::Protocol protocol = TelnetLineReader::Protocol::kTelnet;
  std::optional<Charset> charset;  // known for the kind (the web page's terminal); else found
  bool hostKey = false;            // the role reads the SSH host key
  const char* over = "";           // how the caller came, in the log-on's line: " over SSH"
};

extern const ListenerKind kTelnetKind, kSshKind, kWebKind;
// The kinds a socket handed on by systemd may be, by name; unnamed is telnet. A
// socket named "web" is the web listener's process's to take (WebOptions.inherited).
const ListenerKind& KindNamed(std::string_view name);

// A connection a listener took: its descriptor, the address its limits count,
// and the listener's own number for it (a web caller's relay).
struct Incoming {
  int fd = -1;
  std::string address;
  uint32_t ticket = 0;
};

// Why the accept loop turns a connection away, and the line the caller is told.
enum class Refusal : uint8_t { kBusy, kTooMany, kTooManyFromAddress, kPenalty };
const char* RefusalLine(Refusal refusal);

enum class Intake {
  kTaken,             // everything waiting was taken
  kOutOfDescriptors,  // EMFILE or ENFILE: the loop stops taking for a while
  kEnded,             // the listener will take no more
};

class Listener {
 public:
  explicit Listener(const ListenerKind& kind) : kind_(kind) {}
  virtual ~Listener() = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  const ListenerKind& Kind() const { return kind_; }
  // Polled for POLLIN; -1 when there is nothing to wait for.
  virtual int Fd() const = 0;
  // Takes every connection waiting now into `into`.
  virtual Intake Take(std::vector<Incoming>& into) = 0;
  // True when the listener tells a refused caller itself (Refuse); otherwise the
  // accept loop writes the line on the connection.
  virtual bool RefusesItself() const { return false; }
  // Tells the caller of `incoming` (and closes its descriptor).
  virtual void Refuse(Incoming& incoming, Refusal refusal);
  // Takes no more.
  virtual void Close() = 0;

 private:
  const ListenerKind& kind_;
};

// A listening stream socket: accepted until none is left, each connection with
// TCP_NODELAY.
class SocketListener : public Listener {
 public:
  SocketListener(const ListenerKind& kind, int fd) : Listener(kind), fd_(fd) {}
  ~SocketListener() override { SocketListener::Close(); }
  int Fd() const override { return fd_; }
  Intake Take(std::vector<Incoming>& into) override;
  void Close() override;

 private:
  int fd_;
};

}  // namespace node::host
