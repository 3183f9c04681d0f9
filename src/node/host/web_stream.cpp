// A web client's requests and frames, checked as they come.
#include "node/host/web_stream.h"

#include <algorithm>
#include <cctype>

namespace node::host::web {
std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

bool ClientStream::Feed(std::string_view bytes, std::string& out) {
  for (size_t at = 0; at < bytes.size() && refused_ == nullptr;) {
    if (!frames_) {  // a request's line and headers, passed on once whole
      const size_t before = head_.size();
      const size_t take = std::min(bytes.size() - at, kMostRequestHead + 4 - before);
      head_.append(bytes.substr(at, take));
      const size_t end = head_.find("\r\n\r\n", before < 3 ? 0 : before - 3);
      if (end == std::string::npos) {
        if (head_.size() > kMostRequestHead) refused_ = "a request's headers over 8 KiB";
        at += take;
        continue;
      }
      head_.resize(end + 4);
      at += end + 4 - before;
      EndOfHead();
      if (refused_ == nullptr) out += head_;
      head_.clear();
      continue;
    }
    if (payloadLeft_ > 0) {  // a frame's payload goes as it comes
      const size_t take = static_cast<size_t>(std::min<uint64_t>(payloadLeft_, bytes.size() - at));
      out.append(bytes.substr(at, take));
      payloadLeft_ -= take;
      at += take;
      continue;
    }
    frameHead_ += bytes[at++];  // a frame's header, passed on once its mask is seen
    if (frameHead_.size() < 2) continue;
    const auto second = static_cast<uint8_t>(frameHead_[1]);
    if ((second & 0x80) == 0) {
      refused_ = "a WebSocket frame without the client's mask";
      continue;
    }
    const uint8_t length = second & 0x7F;
    const size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (frameHead_.size() < 2 + extended + 4) continue;
    uint64_t payload = length;
    if (extended > 0) {
      payload = 0;
      for (size_t i = 0; i < extended; ++i) payload = (payload << 8) | static_cast<uint8_t>(frameHead_[2 + i]);
    }
    if ((payload >> 63) != 0) {
      refused_ = "a WebSocket frame of a length no frame has";
      continue;
    }
    payloadLeft_ = payload;
    out += frameHead_;
    frameHead_.clear();
  }
  return refused_ == nullptr;
}

void ClientStream::EndOfHead() {
  const std::string head = Lowered(head_);
  bool upgrade = false;
  for (size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();) {
    const size_t start = at + 2, next = head.find("\r\n", start);
    const std::string line = head.substr(start, next - start);
    at = next;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = Trimmed(line.substr(0, colon)), value = Trimmed(line.substr(colon + 1));
    if (name == "upgrade") upgrade = true;
    if (name == "transfer-encoding" || (name == "content-length" && value != "0")) refused_ = "a request with a body";
  }
  frames_ = upgrade;
}

}  // namespace node::host::web
