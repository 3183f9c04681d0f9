// The typed messages between the accept loop and a log-on, and the log-on's
// wait for a password check's place.
#include "node/host/logon_slot.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace node::host {

bool SendSlotNote(int fd, SlotNote note) {
  const SlotMessage message{note};
  for (;;) {
    const ssize_t n = send(fd, &message, sizeof message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof message)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

SlotRead ReadSlotNote(int fd) {
  SlotMessage message{};
  for (;;) {
    const ssize_t n = recv(fd, &message, sizeof message, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
    if (n != static_cast<ssize_t>(sizeof message)) return {SlotRead::Kind::kGone};
    return {SlotRead::Kind::kNote, message.note};
  }
}

LineEnd AwaitCheckPlace(int fd, std::chrono::steady_clock::time_point deadline, int interruptFd) {
  if (fd < 0 || !SendSlotNote(fd, SlotNote::kCheckWanted)) return LineEnd::kLine;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return LineEnd::kTimeUp;
    pollfd watch[] = {{fd, POLLIN, 0}, {interruptFd, POLLIN, 0}};
    const int ready = poll(watch, interruptFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 1'000'000)));
    if (ready < 0 && errno != EINTR) return LineEnd::kLine;  // no way to wait: the check goes on as without a loop
    if (ready <= 0) continue;
    if (interruptFd >= 0 && (watch[1].revents & POLLIN) != 0) return LineEnd::kInterrupted;
    if (watch[0].revents == 0) continue;
    const SlotRead read = ReadSlotNote(fd);
    if (read.kind == SlotRead::Kind::kGone) return LineEnd::kLine;
    if (read.kind == SlotRead::Kind::kNote && read.note == SlotNote::kCheckGo) return LineEnd::kLine;
  }
}

std::string NoNameLine(std::chrono::milliseconds nameTime) {
  return "no name within " + std::to_string(std::chrono::ceil<std::chrono::seconds>(nameTime).count()) + " s; hung up";
}

}  // namespace node::host
