// A log-on's slot, between the accept loop and one log-on's process: a socket
// pair of its own (SOCK_SEQPACKET, kRoleSlotFd in the log-on), one typed
// message per packet. The log-on tells when the caller has given a name and asks
// for a place in the password checks' pool before each check; the accept loop
// (LogonSlots) answers when the place is free. A log-on's process that ends
// closes its end, which frees its slot and any place it held.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "node/host/telnet_line.h"

namespace node::host {

enum class SlotNote : uint8_t {
  kNameGiven = 1,    // log-on to loop: the caller gave a name (its deadline no longer holds)
  kCheckWanted = 2,  // log-on to loop: a password is to be checked
  kCheckOver = 3,    // log-on to loop: the check is over, its place free
  kCheckGo = 4,      // loop to log-on: the place is yours
};

struct SlotMessage {
  SlotNote note;
};

// Sends one message; false when the other end is gone.
bool SendSlotNote(int fd, SlotNote note);

// One message waiting on `fd`, without waiting: kNote with its note, kNone
// when none is there, kGone at the other end's close or an error.
struct SlotRead {
  enum class Kind { kNote, kNone, kGone };
  Kind kind = Kind::kNone;
  SlotNote note{};
};
SlotRead ReadSlotNote(int fd);

// The log-on's side of a check: asks for a place and waits for it, until
// `deadline` (kTimeUp) or until `interruptFd` is readable (kInterrupted, the
// server's stop; the byte is left for the caller's reader). kLine when the
// check may begin: the place was given, or there is no accept loop to ask
// (`fd` -1, or its end is gone).
LineEnd AwaitCheckPlace(int fd, std::chrono::steady_clock::time_point deadline, int interruptFd);

// The log line of a log-on hung up at the name's deadline.
std::string NoNameLine(std::chrono::milliseconds nameTime);

}  // namespace node::host
