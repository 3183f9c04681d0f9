// libFuzzer target for the caller's terminal: any bytes, split anywhere, leave the
// same cells and cursor as fed whole, and the cursor stays on the 80x25 screen.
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

// libvterm 0.1.4 repeats the last character printed for REP (CSI b) and loops
// forever when none has been printed yet: "\x1b[b" alone never returns. Every
// terminal here prints a blank at the home position first, so that the fuzzer
// looks past that; node::Terminal itself does not.
void PrintFirst(node::Terminal& t) { t.Feed(" \r"); }

bool OnScreen(pc::Position p) { return p.row >= 0 && p.row < pc::kScreenRows && p.col >= 0 && p.col < pc::kScreenCols; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t cut = data[0] % size;  // the first byte picks where the feed is split

  node::Terminal whole;
  PrintFirst(whole);
  whole.Feed(bytes);
  if (!OnScreen(whole.Cursor())) std::abort();

  node::Terminal split;
  PrintFirst(split);
  split.Feed(bytes.substr(0, cut));
  if (!OnScreen(split.Cursor())) std::abort();
  split.Feed(bytes.substr(cut));
  if (!SameScreen(whole, split)) std::abort();

  node::Terminal byByte;
  PrintFirst(byByte);
  for (char ch : bytes) byByte.Feed(std::string_view(&ch, 1));
  if (!SameScreen(whole, byByte)) std::abort();
  return 0;
}
