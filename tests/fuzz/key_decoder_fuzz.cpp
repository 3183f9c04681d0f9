// libFuzzer target for the key decoder: any bytes, split anywhere, give the same
// keys as fed whole, and every key is a character or an extended key we know.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pc/bios.h"
#include "pc/key_decoder.h"

namespace {

bool KnownScan(uint8_t s) {
  namespace scan = pc::bios::scan;
  for (uint8_t k : {scan::kHome, scan::kUp, scan::kPageUp, scan::kLeft, scan::kRight, scan::kEnd, scan::kDown,
                    scan::kPageDown, scan::kInsert, scan::kDelete})
    if (s == k) return true;
  return false;
}

std::vector<pc::bios::Key> Decode(const uint8_t* data, size_t size, size_t cut, bool& broke) {
  pc::KeyDecoder decoder;
  std::vector<pc::bios::Key> keys;
  decoder.Feed(data, cut, keys);
  decoder.Feed(data + cut, size - cut, keys);
  decoder.Flush(keys);
  if (decoder.Pending()) std::abort();  // Flush leaves nothing held
  broke = decoder.TakeBreak();
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cut = data[0] % size;  // the first byte picks where the feed is split
  bool brokeWhole = false;
  bool brokeSplit = false;
  const auto whole = Decode(data, size, 0, brokeWhole);
  const auto split = Decode(data, size, cut, brokeSplit);
  if (whole != split || brokeWhole != brokeSplit) std::abort();
  for (pc::bios::Key k : whole) {
    const bool character = k.scan == 0 && k.ch != 0 && k.ch != 3;
    const bool extended = k.ch == 0 && KnownScan(k.scan);
    if (!character && !extended) std::abort();
  }
  return 0;
}
