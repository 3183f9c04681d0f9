// A password while it is held in memory: one buffer, reserved once so that it is
// never copied by a reallocation, and wiped (sodium_memzero) when it goes.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace node::host {

// The longest password taken; what a caller types past it is dropped.
constexpr size_t kMostPassword = 128;

class Secret {
 public:
  Secret() { text_.reserve(kRoom); }
  ~Secret() { Wipe(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  // Appends within the reserved room; false (and nothing appended) past kMostPassword.
  bool Append(char ch) {
    if (text_.size() >= kMostPassword) return false;
    text_ += ch;
    return true;
  }
  void PopBack() {
    if (!text_.empty()) {
      text_.back() = '\0';
      text_.pop_back();
    }
  }
  void Wipe() {
    sodium_memzero(text_.data(), text_.capacity());
    text_.clear();
  }
  std::string_view View() const { return text_; }
  bool Empty() const { return text_.empty(); }
  size_t Size() const { return text_.size(); }
  bool operator==(const Secret& other) const { return text_ == other.text_; }

 private:
  static constexpr size_t kRoom = kMostPassword + 1;
  std::string text_;
};

}  // namespace node::host
