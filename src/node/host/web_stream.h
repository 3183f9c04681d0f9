// What a web client sends, checked as it comes, with no I/O of its own (the web
// listener's gate feeds it each connection's bytes): requests, each passed on only
// once its line and headers are whole, until one asks for the WebSocket; then its
// frames, each header passed on only once its mask bit is seen set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace node::host::web {

constexpr size_t kMostRequestHead = 8192;

// `text` without the spaces and tabs around it; in lower case.
std::string Trimmed(std::string_view text);
std::string Lowered(std::string_view text);

// What the client sends, checked as it comes: requests (GET without a body) until
// one asks for the WebSocket, then its frames, each masked.
class ClientStream {
 public:
  // Appends to `out` what of `bytes` may pass on (a request's head once whole, a
  // frame's header once its mask is seen); false once the stream is refused
  // (Refused() says why), with nothing of the refused request or frame passed.
  bool Feed(std::string_view bytes, std::string& out);
  const char* Refused() const { return refused_; }

 private:
  void EndOfHead();
  bool frames_ = false;
  std::string head_;          // of the request being read
  std::string frameHead_;     // of the frame being read, until its length is known
  uint64_t payloadLeft_ = 0;  // of the frame being read
  const char* refused_ = nullptr;
};

}  // namespace node::host::web
