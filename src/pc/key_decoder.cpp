// The key decoder's state machine: ground, ESC, CSI / SS3 sequences, UTF-8.
// Sequences cover what xterm, the Linux console, VT100 keypads and PuTTY send.
#include "pc/key_decoder.h"

#include <optional>

#include "pc/cp437.h"

namespace pc {
namespace {

using bios::Key;

constexpr uint8_t kNul = 0x00;
constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCsiIntroducer = '[';
constexpr uint8_t kSs3Introducer = 'O';
constexpr uint8_t kEnter = kCr;

// ECMA-48 byte classes inside a control sequence.
constexpr uint8_t kFirstParameterByte = 0x20;  // intermediates 0x20-0x2F, parameters 0x30-0x3F
constexpr uint8_t kLastParameterByte = 0x3F;
constexpr uint8_t kFirstFinalByte = 0x40;
constexpr uint8_t kLastFinalByte = 0x7E;

// UTF-8 lead bytes and the ranges of the byte after them that keep the encoding
// shortest and below U+10FFFF with no surrogates (RFC 3629).
constexpr uint8_t kFirstLead2 = 0xC2;
constexpr uint8_t kFirstLead3 = 0xE0;
constexpr uint8_t kFirstLead4 = 0xF0;
constexpr uint8_t kLastLead4 = 0xF4;
constexpr uint8_t kLowContinuation = 0x80;
constexpr uint8_t kHighContinuation = 0xBF;
constexpr uint8_t kLead3Overlong = 0xE0;  // needs a second byte from kLead3OverlongFloor
constexpr uint8_t kLead3OverlongFloor = 0xA0;
constexpr uint8_t kLead3Surrogates = 0xED;  // needs a second byte up to kLead3SurrogateCeiling
constexpr uint8_t kLead3SurrogateCeiling = 0x9F;
constexpr uint8_t kLead4Overlong = 0xF0;  // needs a second byte from kLead4OverlongFloor
constexpr uint8_t kLead4OverlongFloor = 0x90;
constexpr uint8_t kLead4Top = 0xF4;  // needs a second byte up to kLead4TopCeiling
constexpr uint8_t kLead4TopCeiling = 0x8F;
constexpr uint8_t kPayload2 = 0x1F;
constexpr uint8_t kPayload3 = 0x0F;
constexpr uint8_t kPayload4 = 0x07;
constexpr uint8_t kPayloadContinuation = 0x3F;

// The key a final byte names on its own: ESC [ A, ESC O A, ESC [ 1;5 A ...
std::optional<uint8_t> ScanForFinal(uint8_t final) {
  switch (final) {
    case 'A': return bios::scan::kUp;
    case 'B': return bios::scan::kDown;
    case 'C': return bios::scan::kRight;
    case 'D': return bios::scan::kLeft;
    case 'H': return bios::scan::kHome;
    case 'F': return bios::scan::kEnd;
    default: return std::nullopt;
  }
}

// The key of ESC [ n ~ (VT220 editing keypad; 1/4 and 7/8 are Home/End on
// different terminals).
std::optional<uint8_t> ScanForTilde(int n) {
  switch (n) {
    case 1:
    case 7: return bios::scan::kHome;
    case 2: return bios::scan::kInsert;
    case 3: return bios::scan::kDelete;
    case 4:
    case 8: return bios::scan::kEnd;
    case 5: return bios::scan::kPageUp;
    case 6: return bios::scan::kPageDown;
    default: return std::nullopt;
  }
}

bool IsParameterByte(uint8_t b) { return b >= kFirstParameterByte && b <= kLastParameterByte; }
bool IsFinalByte(uint8_t b) { return b >= kFirstFinalByte && b <= kLastFinalByte; }
bool IsContinuation(uint8_t b) { return b >= kLowContinuation && b <= kHighContinuation; }

// Whether `b` may follow `lead` as the first continuation byte.
bool SecondByteFits(uint8_t lead, uint8_t b) {
  if (lead == kLead3Overlong) return b >= kLead3OverlongFloor && b <= kHighContinuation;
  if (lead == kLead3Surrogates) return b >= kLowContinuation && b <= kLead3SurrogateCeiling;
  if (lead == kLead4Overlong) return b >= kLead4OverlongFloor && b <= kHighContinuation;
  if (lead == kLead4Top) return b >= kLowContinuation && b <= kLead4TopCeiling;
  return IsContinuation(b);
}

// The first number of a parameter string made only of digits and ';' (a missing
// one counts as 1, as ECMA-48 says); nothing for private or odd forms.
std::optional<int> FirstParameter(const uint8_t* p, size_t n) {
  constexpr int kTooBig = 1000;
  int value = 0;
  bool any = false;
  size_t i = 0;
  for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
    value = value * 10 + (p[i] - '0');
    any = true;
    if (value >= kTooBig) return std::nullopt;
  }
  for (size_t j = i; j < n; ++j)
    if (!(p[j] == ';' || (p[j] >= '0' && p[j] <= '9'))) return std::nullopt;
  return any ? value : 1;
}

}  // namespace

void KeyDecoder::Feed(const uint8_t* bytes, size_t n, std::vector<Key>& out) {
  for (size_t i = 0; i < n; ++i) Step(bytes[i], out);
}

void KeyDecoder::Feed(std::string_view bytes, std::vector<Key>& out) {
  for (char c : bytes) Step(static_cast<uint8_t>(c), out);
}

void KeyDecoder::Flush(std::vector<Key>& out) {
  if (state_ == State::kEscape) {
    out.push_back(Key::Char(kEsc));
    heldCount_ = 0;
    state_ = State::kGround;
    return;
  }
  GiveBack(out);
}

bool KeyDecoder::TakeBreak() {
  const bool was = break_;
  break_ = false;
  return was;
}

void KeyDecoder::Reset() {
  state_ = State::kGround;
  heldCount_ = 0;
  utf8Needed_ = 0;
  afterCr_ = false;
  break_ = false;
}

void KeyDecoder::Step(uint8_t b, std::vector<Key>& out) {
  switch (state_) {
    case State::kGround: Ground(b, out); break;
    case State::kEscape: InEscape(b, out); break;
    case State::kCsi:
    case State::kSs3: InSequence(b, out); break;
    case State::kUtf8: InUtf8(b, out); break;
  }
}

void KeyDecoder::Ground(uint8_t b, std::vector<Key>& out) {
  const bool afterCr = afterCr_;
  afterCr_ = false;
  if (b == kCr) {
    out.push_back(Key::Char(kEnter));
    afterCr_ = true;
  } else if (b == kLf) {
    if (!afterCr) out.push_back(Key::Char(kEnter));
  } else if (b == kNul) {
    // Telnet's CR NUL, or nothing worth a key.
  } else if (b == kCtrlC) {
    break_ = true;
  } else if (b == kEsc) {
    Hold(b, State::kEscape);
  } else if (b >= kLowContinuation && charset_ == Charset::kUtf8) {
    StartUtf8(b, out);
  } else {
    out.push_back(Key::Char(b));
  }
}

void KeyDecoder::InEscape(uint8_t b, std::vector<Key>& out) {
  if (b == kCsiIntroducer || b == kSs3Introducer) {
    Hold(b, b == kCsiIntroducer ? State::kCsi : State::kSs3);
    return;
  }
  Flush(out);  // the ESC was the Escape key
  Ground(b, out);
}

void KeyDecoder::InSequence(uint8_t b, std::vector<Key>& out) {
  if (IsFinalByte(b)) {
    FinishSequence(b, out);
  } else if (IsParameterByte(b) && heldCount_ < kMaxHeld) {
    Hold(b, state_);
  } else {
    GiveBack(out);  // cut short: not a sequence after all
    Ground(b, out);
  }
}

void KeyDecoder::FinishSequence(uint8_t final, std::vector<Key>& out) {
  constexpr size_t kIntroducerBytes = 2;  // ESC and '[' or 'O'
  std::optional<uint8_t> scan;
  if (final == '~' && state_ == State::kCsi) {
    if (auto n = FirstParameter(held_ + kIntroducerBytes, heldCount_ - kIntroducerBytes)) scan = ScanForTilde(*n);
  } else if (FirstParameter(held_ + kIntroducerBytes, heldCount_ - kIntroducerBytes)) {
    scan = ScanForFinal(final);  // any ;modifier parameters are ignored
  }
  if (scan) out.push_back(Key::Extended(*scan));
  heldCount_ = 0;
  state_ = State::kGround;
}

void KeyDecoder::StartUtf8(uint8_t lead, std::vector<Key>& out) {
  if (lead >= kFirstLead2 && lead < kFirstLead3) {
    utf8Needed_ = 1;
  } else if (lead >= kFirstLead3 && lead < kFirstLead4) {
    utf8Needed_ = 2;
  } else if (lead >= kFirstLead4 && lead <= kLastLead4) {
    utf8Needed_ = 3;
  } else {
    out.push_back(Key::Char(lead));  // cannot start UTF-8: a CP437 byte
    return;
  }
  Hold(lead, State::kUtf8);
}

void KeyDecoder::InUtf8(uint8_t b, std::vector<Key>& out) {
  const bool fits = heldCount_ == 1 ? SecondByteFits(held_[0], b) : IsContinuation(b);
  if (!fits) {
    GiveBack(out);
    Ground(b, out);
    return;
  }
  Hold(b, State::kUtf8);
  if (--utf8Needed_ > 0) return;

  const uint8_t payloadMask[] = {0, kPayload2, kPayload3, kPayload4};
  char32_t cp = held_[0] & payloadMask[heldCount_ - 1];
  for (size_t i = 1; i < heldCount_; ++i) cp = (cp << 6) | (held_[i] & kPayloadContinuation);
  if (auto byte = Cp437FromUnicode(cp)) out.push_back(Key::Char(*byte));
  heldCount_ = 0;
  state_ = State::kGround;
}

void KeyDecoder::GiveBack(std::vector<Key>& out) {
  for (size_t i = 0; i < heldCount_; ++i) out.push_back(Key::Char(held_[i]));
  heldCount_ = 0;
  utf8Needed_ = 0;
  state_ = State::kGround;
}

void KeyDecoder::Hold(uint8_t b, State next) {
  held_[heldCount_++] = b;
  state_ = next;
}

}  // namespace pc
