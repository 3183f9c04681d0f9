// The picture's bytes sorted as a terminal parses them (ECMA-48's text, controls,
// escape sequences, control sequences and control strings), a control sequence
// held until its final byte says whether it passes.
#include "node/picture_filter.h"

#include <string_view>

namespace node {
namespace {

constexpr char kSo = 0x0E, kSi = 0x0F, kCan = 0x18, kSub = 0x1A, kEsc = 0x1B, kBel = 0x07, kDel = 0x7F;
constexpr std::string_view kCsiStart = "\x1b[";
constexpr std::string_view kPlainFinals = "@ABCDEFGHJKLMPSTXZdfmsu";
constexpr std::string_view kStringStarts = "]PX^_";  // OSC, DCS, SOS, PM, APC
constexpr char kRepeat = 'b';

bool IsControl(char ch) { return static_cast<unsigned char>(ch) < 0x20; }
bool IsText(char ch) { return !IsControl(ch) && ch != kDel; }
bool IsIntermediate(char ch) { return ch >= 0x20 && ch <= 0x2F; }
bool IsFinal(char ch) { return ch >= 0x40 && ch <= 0x7E; }
bool IsMarker(char ch) { return ch >= 0x3C && ch <= 0x3F; }  // < = > ?

// The parameters of a held sequence (after its marker), each as a number.
template <typename Check>
bool EveryParameter(std::string_view parameters, Check check) {
  for (;;) {
    const size_t end = parameters.find(';');
    const std::string_view one = parameters.substr(0, end);
    int value = 0;
    for (char digit : one) value = value * 10 + (digit - '0');
    if (one.empty() || !check(value)) return false;
    if (end == std::string_view::npos) return true;
    parameters.remove_prefix(end + 1);
  }
}

}  // namespace

std::string PictureFilter::Pass(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char ch : in) Byte(ch, out);
  return out;
}

void PictureFilter::Byte(char ch, std::string& out) {
  // SO and SI (shifts to another character set) go wherever they stand; CAN and
  // SUB end any sequence and pass, ESC starts a new one; other controls pass where
  // they stand, inside a sequence too.
  if (ch == kSo || ch == kSi) return;
  if (mode_ == Mode::kString || mode_ == Mode::kStringEscape) return StringByte(ch, out);
  if (ch == kCan || ch == kSub) {
    mode_ = Mode::kText;
    out += ch;
    return;
  }
  if (ch == kEsc) {
    mode_ = Mode::kEscape;
    return;
  }
  if (IsControl(ch)) {
    out += ch;
    return;
  }
  switch (mode_) {
    case Mode::kText:
      out += ch;
      printed_ = printed_ || IsText(ch);
      return;
    case Mode::kEscape: return EscapeByte(ch, out);
    case Mode::kEscapeIntermediate:
      if (!IsIntermediate(ch)) mode_ = Mode::kText;  // its final byte (or a stray one): dropped
      return;
    case Mode::kCsi: return CsiByte(ch, out);
    case Mode::kString:
    case Mode::kStringEscape: return;
  }
}

void PictureFilter::EscapeByte(char ch, std::string& out) {
  mode_ = Mode::kText;
  if (ch == '[') {
    mode_ = Mode::kCsi;
    held_ = kCsiStart;
    marker_ = 0;
    parameters_ = 1;
    digits_ = 0;
    malformed_ = false;
  } else if (ch == '7' || ch == '8') {
    out += kEsc;
    out += ch;
  } else if (kStringStarts.find(ch) != std::string_view::npos) {
    mode_ = Mode::kString;
  } else if (IsIntermediate(ch)) {
    mode_ = Mode::kEscapeIntermediate;  // a character set chosen, and the like
  }
}

// A control string's bytes go, controls and all, up to ST (ESC \) or BEL, or CAN
// or SUB, which pass; an ESC that starts anything but ST ends the string and
// starts that sequence.
void PictureFilter::StringByte(char ch, std::string& out) {
  if (mode_ == Mode::kStringEscape) {
    mode_ = ch == '\\' ? Mode::kText : Mode::kEscape;
    if (ch != '\\') Byte(ch, out);
    return;
  }
  if (ch == kEsc) mode_ = Mode::kStringEscape;
  if (ch == kBel) mode_ = Mode::kText;
  if (ch == kCan || ch == kSub) {
    mode_ = Mode::kText;
    out += ch;
  }
}

void PictureFilter::CsiByte(char ch, std::string& out) {
  if (IsFinal(ch)) {
    mode_ = Mode::kText;
    if (!malformed_ && Wanted(ch)) {
      out += held_;
      out += ch;
    }
    return;
  }
  if (ch == kDel || malformed_) return;
  if (ch >= '0' && ch <= '9') {
    malformed_ = ++digits_ > kMostDigits;
  } else if (ch == ';') {
    digits_ = 0;
    malformed_ = ++parameters_ > kMostParameters;
  } else if (IsMarker(ch) && held_.size() == kCsiStart.size()) {
    marker_ = ch;
  } else {
    malformed_ = true;  // ':', intermediates, a late marker, bytes above 0x7F
  }
  if (!malformed_) held_ += ch;
}

bool PictureFilter::Wanted(char final) const {
  const std::string_view parameters = std::string_view(held_).substr(kCsiStart.size() + (marker_ ? 1 : 0));
  switch (marker_) {
    case 0:
      if (final == kRepeat) return printed_;
      return kPlainFinals.find(final) != std::string_view::npos;
    case '?':
      return (final == 'h' || final == 'l') &&
             EveryParameter(parameters, [](int mode) { return mode == 7 || mode == 25; });
    case '=': return (final == 'h' || final == 'l') && EveryParameter(parameters, [](int mode) { return mode == 7; });
    default: return false;
  }
}

}  // namespace node
