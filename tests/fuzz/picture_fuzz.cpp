// libFuzzer target for the ANSI picture: any KIV.ANS shown by the door's own
// teller::ShowAnsiScreenFile, with the node's substitute driver loaded and a caller
// at the far end of a socket pair, as a call shows it. The showing ends (libvterm
// never loops), nothing overruns, the local cursor stays on the screen, and what
// the caller receives is safe for a terminal too: no control string, no CSI with
// more than 16 parameters, no REP before a character, nothing a terminal answers.
//
// The first byte picks the caller's character set (bit 0: UTF-8); the rest is KIV.ANS.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "node/charset.h"
#include "node/link.h"
#include "node/substitute_driver.h"
#include "node/terminal.h"
#include "pc/host_io.h"
#include "pc/screen.h"
#include "pc/stops.h"
#include "support/machine.h"
#include "teller/menus.h"

namespace {

constexpr char kEsc = 0x1B, kCan = 0x18, kSub = 0x1A;
constexpr int kMostSeparators = 15;  // libvterm 0.1.4 keeps 16 parameters
constexpr std::string_view kStringStarts = "]PX^_";

bool OnScreen(pc::Position p) { return p.row >= 0 && p.row < pc::kScreenRows && p.col >= 0 && p.col < pc::kScreenCols; }

// What the caller's terminal was sent, read as a terminal reads it, held against
// what the picture filter promises. Written here on its own, not from the filter.
void CheckWhatTheCallerGot(std::string_view bytes) {
  bool printed = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<uint8_t>(bytes[i]);
    if (c != kEsc) {
      printed = printed || (c >= 0x20 && c != 0x7F);
      continue;
    }
    if (i + 1 >= bytes.size()) std::abort();  // a sequence left unfinished
    if (kStringStarts.find(bytes[i + 1]) != std::string_view::npos) std::abort();
    if (bytes[i + 1] != '[') {
      ++i;  // ESC and one byte
      continue;
    }
    int separators = 0;
    size_t j = i + 2;
    for (; j < bytes.size(); ++j) {
      const auto d = static_cast<uint8_t>(bytes[j]);
      if (d >= 0x40 && d <= 0x7E) break;
      if (d == kEsc || d == kCan || d == kSub) std::abort();  // a sequence cut off
      if (d == ';' || d == ':') ++separators;
    }
    if (j == bytes.size()) std::abort();
    if (separators > kMostSeparators) std::abort();
    if (bytes[j] == 'b' && !printed) std::abort();
    i = j;
  }
}

std::string Drain(int fd) {
  std::string all;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) all.append(buffer, static_cast<size_t>(n));
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const node::Charset charset = (data[0] & 1) ? node::Charset::kUtf8 : node::Charset::kCp437;
  const std::string_view picture(reinterpret_cast<const char*>(data) + 1, size - 1);

  vorli_fuzz::Machine machine;
  vorli_fuzz::WriteFile("KIV.ANS", picture);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  setenv(node::kCharsetVariable, charset == node::Charset::kUtf8 ? "utf8" : "cp437", 1);
  node::LoadDriver(node::MakeLink({node::LinkKind::kRaw, fds[0]}));
  try {
    teller::ShowAnsiScreenFile();
    pc::FlushOutput();
  } catch (const pc::Halted&) {
    std::abort();  // the file is there: showing it never stops the door
  }
  node::UnloadDriver();
  const std::string received = Drain(fds[1]);
  close(fds[0]);
  close(fds[1]);
  if (!OnScreen(pc::TheScreen().cursor())) std::abort();

  CheckWhatTheCallerGot(received);
  node::Terminal caller(charset);
  caller.Feed(received);
  if (!caller.TakeAnswers().empty()) std::abort();
  if (!OnScreen(caller.Cursor())) std::abort();
  return 0;
}
