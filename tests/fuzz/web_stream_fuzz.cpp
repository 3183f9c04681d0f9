// A web client's bytes as the web listener's gate reads them: whatever comes,
// what passes is a prefix of what was given, and a refused stream takes no more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "node/host/web_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  node::host::web::ClientStream stream;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string out;
  bool taken = true;
  for (size_t at = 0; at < size && taken; at += 7) taken = stream.Feed(bytes.substr(at, 7), out);
  if (!bytes.starts_with(out)) std::abort();
  if (!taken && stream.Refused() == nullptr) std::abort();
  return 0;
}
