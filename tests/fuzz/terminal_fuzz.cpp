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

// Two faults of libvterm 0.1.4 that this target found, kept out of its way so that
// it looks past them (node::Terminal itself guards against neither):
// - REP (CSI b) repeats the last character printed and loops forever when none has
//   been printed yet: "\x1b[b" alone never returns. Every terminal here prints a
//   blank at the home position first.
// - A CSI with 16 or more ';' or ':' writes its arguments past their array, over
//   the terminal's own fields ("\x1b[" and 19 ';' breaks vterm_free). Such input is
//   not fed at all.
void PrintFirst(node::Terminal& t) { t.Feed(" \r"); }

constexpr uint8_t kCan = 0x18, kSub = 0x1A, kEsc = 0x1B, kDel = 0x7F;

bool OverflowsCsiArguments(std::string_view bytes) {
  constexpr int kMostSeparators = 15;
  for (size_t i = bytes.find("\x1b["); i != std::string_view::npos; i = bytes.find("\x1b[", i + 1)) {
    int separators = 0;
    for (size_t j = i + 2; j < bytes.size(); ++j) {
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
// escape sequence that designates a set (an intermediate of "()*+-./") or shifts
// (a final of "NOno|}~"). Controls inside a sequence act without ending it.
bool MayLeaveAscii(std::string_view bytes) {
  constexpr uint8_t kSo = 0x0E, kSi = 0x0F;
  constexpr std::string_view kDesignating = "()*+-./", kShifting = "NOno|}~";
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b == kSo || b == kSi) return true;
    if (b != kEsc) continue;
    size_t j = i + 1;
    for (; j < bytes.size(); ++j) {  // past the controls and intermediates to the final byte
      const auto c = static_cast<uint8_t>(bytes[j]);
      if (c == kCan || c == kSub || c == kEsc) break;  // these end the sequence
      if (c >= 0x20 && c <= 0x2F && kDesignating.find(static_cast<char>(c)) != std::string_view::npos) return true;
      if (c >= 0x30 && c != kDel) break;
    }
    if (j < bytes.size() && kShifting.find(bytes[j]) != std::string_view::npos) return true;
  }
  return false;
}

bool OnScreen(pc::Position p) { return p.row >= 0 && p.row < pc::kScreenRows && p.col >= 0 && p.col < pc::kScreenCols; }

}  // namespace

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
