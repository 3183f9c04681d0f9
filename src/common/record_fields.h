// Little-endian fields at named offsets of fixed-size records, and the
// length-prefixed texts stored in them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

inline uint16_t GetWord(const uint8_t* record, size_t offset) {
  return static_cast<uint16_t>(record[offset] | record[offset + 1] << 8);
}
inline int16_t GetInt16(const uint8_t* record, size_t offset) { return static_cast<int16_t>(GetWord(record, offset)); }
inline uint32_t GetLong(const uint8_t* record, size_t offset) {
  return GetWord(record, offset) | uint32_t{GetWord(record, offset + 2)} << 16;
}

inline void SetWord(uint8_t* record, size_t offset, uint16_t value) {
  record[offset] = static_cast<uint8_t>(value);
  record[offset + 1] = static_cast<uint8_t>(value >> 8);
}
inline void SetInt16(uint8_t* record, size_t offset, int16_t value) {
  SetWord(record, offset, static_cast<uint16_t>(value));
}
inline void SetLong(uint8_t* record, size_t offset, uint32_t value) {
  SetWord(record, offset, static_cast<uint16_t>(value));
  SetWord(record, offset + 2, static_cast<uint16_t>(value >> 16));
}

// A text stored as a length byte and its characters; at most `maxLength` are kept.
inline std::string GetText(const uint8_t* record, size_t offset, size_t maxLength) {
  const size_t length = std::min<size_t>(record[offset], maxLength);
  const uint8_t* first = record + offset + 1;
  return std::string(first, first + length);
}
inline void SetText(uint8_t* record, size_t offset, std::string_view text, size_t maxLength) {
  const size_t length = std::min(text.size(), maxLength);
  record[offset] = static_cast<uint8_t>(length);
  for (size_t i = 0; i < length; ++i) record[offset + 1 + i] = static_cast<uint8_t>(text[i]);
}

}  // namespace common
