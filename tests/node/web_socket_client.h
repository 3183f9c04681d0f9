// Just enough of a WebSocket client for the web listener's tests, on a plain
// socket: the handshake with a chosen Origin and headers, masked frames of any
// kind out, the server's frames in, with bounded waits.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vorli_test::ws {

using Clock = std::chrono::steady_clock;

enum Opcode : uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

struct Frame {
  uint8_t opcode = 0;
  std::string payload;
};

inline bool ReadExactly(int fd, std::string& into, size_t count, Clock::time_point deadline) {
  while (count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char bytes[4096];
    const ssize_t n = read(fd, bytes, count < sizeof bytes ? count : sizeof bytes);
    if (n <= 0) return false;
    into.append(bytes, static_cast<size_t>(n));
    count -= static_cast<size_t>(n);
  }
  return true;
}

// The handshake's request line and headers.
inline std::string HandshakeRequest(const std::string& host, const std::string& origin, const std::string& path,
                                    const std::string& extra) {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         (origin.empty() ? "" : "Origin: " + origin + "\r\n") + extra + "\r\n";
}

// The answer's head (up to the blank line), or what came before the server closed.
inline std::string ReadHead(int fd, Clock::duration patience = std::chrono::seconds(20)) {
  std::string head;
  const auto deadline = Clock::now() + patience;
  while (head.find("\r\n\r\n") == std::string::npos)
    if (!ReadExactly(fd, head, 1, deadline)) break;
  return head;
}

// The request line and headers; the answer's head (up to the blank line), or
// what came before the server closed.
inline std::string Handshake(int fd, const std::string& host, const std::string& origin,
                             const std::string& path = "/ws",
                             const std::string& extra = "Sec-WebSocket-Protocol: vorli\r\n",
                             Clock::duration patience = std::chrono::seconds(20)) {
  const std::string request = HandshakeRequest(host, origin, path, extra);
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
  return ReadHead(fd, patience);
}

// One frame's bytes to the server, masked as a client's must be (unless `masked` is false).
inline std::string FrameBytes(uint8_t opcode, const std::string& payload, bool final = true, bool masked = true) {
  std::string frame(1, static_cast<char>((final ? 0x80 : 0) | opcode));
  const size_t n = payload.size();
  const char maskBit = masked ? static_cast<char>(0x80) : 0;
  if (n < 126) {
    frame += static_cast<char>(maskBit | static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    frame += static_cast<char>(maskBit | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xFF);
  } else {
    frame += static_cast<char>(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
  }
  const char mask[4] = {0x37, 0x5A, 0x11, 0x7E};
  if (masked) frame.append(mask, 4);
  for (size_t i = 0; i < n; ++i) frame += static_cast<char>(masked ? payload[i] ^ mask[i % 4] : payload[i]);
  return frame;
}

inline bool SendBytes(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t k = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (k <= 0) return false;
    sent += static_cast<size_t>(k);
  }
  return true;
}
inline bool SendFrame(int fd, uint8_t opcode, const std::string& payload, bool final = true) {
  return SendBytes(fd, FrameBytes(opcode, payload, final));
}
inline bool SendBinary(int fd, const std::string& bytes) { return SendFrame(fd, kBinary, bytes); }

// The server's next frame; nothing when the line ends or the time is up first.
inline std::optional<Frame> ReadFrame(int fd, Clock::time_point deadline) {
  std::string head;
  if (!ReadExactly(fd, head, 2, deadline)) return std::nullopt;
  Frame frame;
  frame.opcode = static_cast<uint8_t>(head[0] & 0x0F);
  uint64_t length = static_cast<uint8_t>(head[1]) & 0x7F;
  if (length >= 126) {
    std::string more;
    const size_t bytes = length == 126 ? 2 : 8;
    if (!ReadExactly(fd, more, bytes, deadline)) return std::nullopt;
    length = 0;
    for (char c : more) length = (length << 8) | static_cast<uint8_t>(c);
  }
  if (!ReadExactly(fd, frame.payload, length, deadline)) return std::nullopt;
  return frame;
}

// What the server's binary frames carry, read until it holds `wanted`, the
// server closes (`closed` gets the close frame's payload) or the time is up.
struct Received {
  std::string bytes;
  std::optional<std::string> closed;  // the close frame: two bytes of code, then the reason
  int CloseCode() const {
    return closed && closed->size() >= 2
               ? (static_cast<uint8_t>((*closed)[0]) << 8) | static_cast<uint8_t>((*closed)[1])
               : -1;
  }
  std::string CloseReason() const { return closed && closed->size() > 2 ? closed->substr(2) : std::string(); }
};

inline Received ReadUntil(int fd, const std::string& wanted, Clock::duration patience) {
  Received got;
  const auto deadline = Clock::now() + patience;
  while (wanted.empty() || got.bytes.find(wanted) == std::string::npos) {
    const std::optional<Frame> frame = ReadFrame(fd, deadline);
    if (!frame) break;
    if (frame->opcode == kBinary || frame->opcode == kContinuation) got.bytes += frame->payload;
    if (frame->opcode == kClose) {
      got.closed = frame->payload;
      break;
    }
  }
  return got;
}

}  // namespace vorli_test::ws
