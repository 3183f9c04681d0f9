// libFuzzer target for the caller's terminal: the cursor stays on the 80x25 screen,
// and split feeds leave the same cells and cursor as one (where libvterm lets them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "node/terminal.h"
#include "pc/screen.h"

namespace {

bool SameScreen(const node::Terminal& a, const node::Terminal& b) {
  if (a.Cursor() != b.Cursor()) return false;
  for (int row = 0; row < pc::kScreenRows; ++row)
    for (int col = 0; col < pc::kScreenCols; ++col)
      if (a.At({row, col}) != b.At({row, col})) return false;
  return true;
}

constexpr uint8_t kSo = 0x0E, kSi = 0x0F, kCan = 0x18, kSub = 0x1A, kEsc = 0x1B;
constexpr std::string_view kDesignating = "()*+-./";  // intermediates that choose a character set
constexpr std::string_view kShifting = "NOno|}~";     // finals that shift to another set
constexpr size_t kNone = std::string_view::npos;

// Where the escape sequence that starts at bytes[esc] ends: at its final byte, or
// nowhere when it is cut off (CAN, SUB, another ESC, the end). libvterm carries out
// the controls met inside it and passes over bytes above 0x7F, so neither ends it.
size_t EscapeFinal(std::string_view bytes, size_t esc, bool& designates) {
  designates = false;
  for (size_t j = esc + 1; j < bytes.size(); ++j) {
    const auto c = static_cast<uint8_t>(bytes[j]);
    if (c == kCan || c == kSub || c == kEsc) return kNone;
    if (c >= 0x30 && c <= 0x7E) return j;
    if (c >= 0x20 && c <= 0x2F) designates = designates || kDesignating.find(static_cast<char>(c)) != kNone;
  }
  return kNone;
}

// Three faults of libvterm 0.1.4 that this target found, kept out of its way so
// that it looks past them (node::Terminal itself guards against none; the door
// feeds it the picture only through node::PictureFilter, which picture_fuzz holds):
// - REP (CSI b) repeats the last character printed and loops forever when none has
//   been printed yet: "\x1b[b" alone never returns. Every terminal here prints a
//   blank at the home position first.
// - A CSI with 16 or more ';' or ':' writes its arguments past their array, over
//   the terminal's own fields ("\x1b[" and 19 ';' breaks vterm_free). Such input is
//   not fed at all.
// - Its answer to a status request it does not know ("\x1bP$qJ\x1b\\") is printed
//   with "%.s" for an int: glibc prints nothing and reads nothing, but ASan's check
//   of printf's arguments takes the int for a string's address. That check is off
//   in this program.
void PrintFirst(node::Terminal& t) { t.Feed(" \r"); }

bool OverflowsCsiArguments(std::string_view bytes) {
  constexpr int kMostSeparators = 15;
  bool designates;
  for (size_t i = bytes.find(kEsc); i != kNone; i = bytes.find(kEsc, i + 1)) {
    const size_t final = EscapeFinal(bytes, i, designates);
    if (final == kNone || bytes[final] != '[') continue;
    int separators = 0;
    for (size_t j = final + 1; j < bytes.size(); ++j) {
      const auto c = static_cast<uint8_t>(bytes[j]);
      if (c == kCan || c == kSub || c == kEsc || (c >= 0x40 && c <= 0x7E)) break;  // the sequence ends
      if ((c == ';' || c == ':') && ++separators > kMostSeparators) return true;
    }
  }
  return false;
}

// libvterm reads a run of text in the character set of the run's first byte: once
// a set other than ASCII is designated or shifted to, the ASCII right after a CP437
// character in the same write is read as UTF-8, so it stays ASCII, while written on
// its own it is the set's ("\x1b(0\xFCm": 'm' fed whole, a corner fed byte by byte).
// Splits are compared only for input that cannot leave ASCII: no SO or SI, and no
// escape sequence that designates a set or shifts.
bool MayLeaveAscii(std::string_view bytes) {
  if (bytes.find(static_cast<char>(kSo)) != kNone || bytes.find(static_cast<char>(kSi)) != kNone) return true;
  bool designates;
  for (size_t i = bytes.find(kEsc); i != kNone; i = bytes.find(kEsc, i + 1)) {
    const size_t final = EscapeFinal(bytes, i, designates);
    if (designates || (final != kNone && kShifting.find(bytes[final]) != kNone)) return true;
  }
  return false;
}

bool OnScreen(pc::Position p) { return p.row >= 0 && p.row < pc::kScreenRows && p.col >= 0 && p.col < pc::kScreenCols; }

}  // namespace

extern "C" const char* __asan_default_options() { return "check_printf=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (OverflowsCsiArguments(bytes)) return 0;
  const size_t cut = data[0] % size;  // the first byte picks where the feed is split

  node::Terminal whole;
  PrintFirst(whole);
  whole.Feed(bytes);
  if (!OnScreen(whole.Cursor())) std::abort();

  const bool compareSplits = !MayLeaveAscii(bytes);
  node::Terminal split;
  PrintFirst(split);
  split.Feed(bytes.substr(0, cut));
  if (!OnScreen(split.Cursor())) std::abort();
  split.Feed(bytes.substr(cut));
  if (compareSplits && !SameScreen(whole, split)) std::abort();

  node::Terminal byByte;
  PrintFirst(byByte);
  for (char ch : bytes) {
    byByte.Feed(std::string_view(&ch, 1));
    if (!OnScreen(byByte.Cursor())) std::abort();
  }
  if (compareSplits && !SameScreen(whole, byByte)) std::abort();
  return 0;
}
