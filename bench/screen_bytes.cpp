// The bytes and write calls of every screen of a whole teller visit and a whole
// maintenance visit, as the caller receives them from build/vorli, beside a plain
// greedy encoder of the same changes in the same ANSI subset (cursor position,
// clear screen and clear to end of line, SGR 0/1/5, 30-37, 40-47), and their ratio.
//
// The door runs on a sequenced-packet socket pair, so each write call arrives as
// one message. A key is typed once the door blocks waiting for one (its system
// call, read from /proc, is a poll without a timeout, and it has slept since the
// last key), so each screen is whole.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/node/process_helpers.h"
#include "door_start.h"
#include "node/sample_bbs.h"
#include "node/terminal.h"

namespace {

namespace fs = std::filesystem;
using Frame = std::array<pc::Cell, 80 * 25>;

constexpr long kPollCall = 7, kPpollCall = 271;  // x86-64 system call numbers
constexpr auto kPatience = std::chrono::seconds(5);

size_t At(int row, int col) { return static_cast<size_t>(row * 80 + col); }

// --- the greedy encoder --------------------------------------------------------

// Cell by cell in reading order: each changed cell reached by writing over up to
// four unchanged ones or by an absolute position, its colours set by the numbers
// that change (or a reset and all of them), a row's blank end by a clear to end of
// line; a screen nothing is known of is cleared first.
bool LooksAlike(pc::Cell shown, pc::Cell wanted) {
  if (shown.ch != wanted.ch || (shown.attr & 0x70) != (wanted.attr & 0x70)) return false;
  return wanted.ch == ' ' || shown.attr == wanted.attr;
}

bool LooksAlike(const Frame& shown, const Frame& wanted) {
  for (size_t i = 0; i < shown.size(); ++i)
    if (!LooksAlike(shown[i], wanted[i])) return false;
  return true;
}

class Greedy {
 public:
  std::string Encode(const std::optional<Frame>& shown, const Frame& next, pc::Position cursor) {
    std::string out;
    Frame have;
    if (shown) {
      have = *shown;
    } else {
      out += "\x1b[0m\x1b[2J";
      pen_ = 0x07;
      have.fill(pc::Cell{' ', 0x07});
      cursorKnown_ = false;
    }
    for (int row = 0; row < 25; ++row)
      for (int col = 0; col < 80; ++col) {
        if (LooksAlike(have[At(row, col)], next[At(row, col)])) continue;
        if (BlankToEnd(next, row, col)) {
          Reach(out, have, next, {row, col});
          Pen(out, next[At(row, col)]);
          out += "\x1b[K";
          break;
        }
        Reach(out, have, next, {row, col});
        Put(out, next[At(row, col)]);
      }
    if (!cursorKnown_ || !(cursor_ == cursor)) Position(out, cursor);
    return out;
  }
  void Forget() {  // bytes of the door's own went out: its pen is not known
    pen_ = -1;
    cursorKnown_ = false;
  }
  void CursorAt(pc::Position p) {
    cursor_ = p;
    cursorKnown_ = true;
  }

 private:
  static bool BlankToEnd(const Frame& next, int row, int col) {
    for (int c = col; c < 80; ++c)
      if (next[At(row, c)].ch != ' ' || (next[At(row, c)].attr & 0x70) != (next[At(row, col)].attr & 0x70))
        return false;
    return true;
  }
  void Position(std::string& out, pc::Position p) {
    out += "\x1b[" + std::to_string(p.row + 1) + ';' + std::to_string(p.col + 1) + 'H';
    CursorAt(p);
  }
  void Reach(std::string& out, const Frame& have, const Frame& next, pc::Position p) {
    if (cursorKnown_ && cursor_ == p) return;
    const int gap = p.col - cursor_.col;
    if (cursorKnown_ && cursor_.row == p.row && gap > 0 && gap <= 4) {
      bool plain = true;
      for (int c = cursor_.col; c < p.col; ++c) plain = plain && next[At(p.row, c)].attr == pen_;
      if (plain) {
        for (int c = cursor_.col; c < p.col; ++c) out += static_cast<char>(have[At(p.row, c)].ch);
        cursor_ = p;
        return;
      }
    }
    Position(out, p);
  }
  void Pen(std::string& out, pc::Cell c) {
    static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const bool blank = c.ch == ' ';
    if (pen_ >= 0 && (blank ? (pen_ & 0x70) == (c.attr & 0x70) : pen_ == c.attr)) return;
    const int bold = c.attr & 8, blink = c.attr & 0x80, fg = c.attr & 7, bg = c.attr >> 4 & 7;
    std::vector<int> p;
    const bool reset = pen_ < 0 || ((pen_ & 8) && !bold) || ((pen_ & 0x80) && !blink);
    if (reset) p.push_back(0);
    const int was = reset ? 0x07 : pen_;
    if (bold && !(was & 8)) p.push_back(1);
    if (blink && !(was & 0x80)) p.push_back(5);
    if (fg != (was & 7)) p.push_back(30 + kAnsi[fg]);
    if (bg != (was >> 4 & 7)) p.push_back(40 + kAnsi[bg]);
    out += "\x1b[";
    for (size_t i = 0; i < p.size(); ++i) out += (i ? ";" : "") + std::to_string(p[i]);
    out += 'm';
    pen_ = c.attr;
  }
  void Put(std::string& out, pc::Cell c) {
    Pen(out, c);
    out += static_cast<char>(c.ch == 27 ? '.' : c.ch);
    if (++cursor_.col == 80) cursorKnown_ = false;
  }

  int pen_ = -1;
  bool cursorKnown_ = false;
  pc::Position cursor_{};
};

// --- the door and its caller ---------------------------------------------------

Frame FrameOf(const node::Terminal& t) {
  Frame f;
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 80; ++col) f[At(row, col)] = t.At({row, col});
  return f;
}

// Whether the process sleeps in poll or ppoll with no timeout: a wait for a key.
bool WaitsForKey(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long call = -1;
  unsigned long a0 = 0, a1 = 0, a2 = 0;
  in >> call >> std::hex >> a0 >> a1 >> a2;
  if (call == kPollCall) return static_cast<long>(a2) < 0 || a2 == 0xffffffffUL;
  if (call == kPpollCall) return a2 == 0;
  return false;
}

// How often the process has gone to sleep so far.
long Sleeps(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

struct Screen {
  std::string key;
  size_t bytes = 0, writes = 0, greedy = 0;
};

class Visit {
 public:
  Visit(const fs::path& bbs, const std::string& picture) : picture_(picture) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) std::exit(1);
    const std::string door = vorli_test::process::DoorProgram().string();
    door_ = vorli_bench::StartOnSocket(fds[1], bbs, bbs / "DOOR", {door.c_str()}, "raw:3");
    fd_ = fds[0];
    Take("(start)");
  }
  ~Visit() {
    close(fd_);
    waitpid(door_, nullptr, 0);
  }

  void Type(const std::string& key) {
    sleepsBefore_ = Sleeps(door_);
    if (send(fd_, key.data(), key.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(key.size())) std::exit(1);
    Take(key);
  }
  const std::vector<Screen>& screens() const { return screens_; }
  bool referenceRight() const { return referenceRight_; }

 private:
  // What the door sent until it waits for the next key (or ended).
  void Take(const std::string& key) {
    Screen s{Printable(key)};
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    bool ended = false;
    for (;;) {
      // Asleep again since the key, in a wait for the next one.
      const bool waiting = Sleeps(door_) > sleepsBefore_ && WaitsForKey(door_);
      ended = ReadWaiting(data, s);
      if (waiting || ended || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (getenv("SCREEN_BYTES_DUMP")) std::fprintf(stderr, "%s: %s\n", s.key.c_str(), Visible(data).c_str());
    screens_.push_back(s);
  }

  // Reads every message waiting, each the greedy encoder's too; true at the end
  // of the stream.
  bool ReadWaiting(std::string& data, Screen& s) {
    char buffer[65536];
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      const std::string message(buffer, static_cast<size_t>(n));
      data += message;
      s.bytes += message.size();
      s.greedy += Reference(message);
      ++s.writes;
    }
    return false;
  }

  static std::string Visible(const std::string& data) {
    std::string v;
    for (char c : data) v += c == 27 ? std::string("^[") : c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    return v;
  }

  // The greedy encoder's bytes for the same change of the caller's screen; a
  // picture the door sent as it stands counts as the same bytes for both.
  size_t Reference(const std::string& data) {
    const size_t picture = picture_.empty() ? std::string::npos : data.find(picture_);
    size_t bytes = 0;
    if (picture != std::string::npos) {
      bytes += Advance(data.substr(0, picture)) + picture_.size();
      caller_.Feed(picture_);
      reference_.Feed(picture_);
      shown_ = FrameOf(caller_);
      greedy_.Forget();
      greedy_.CursorAt(caller_.Cursor());
      bytes += Advance(data.substr(picture + picture_.size()));
    } else {
      bytes += Advance(data);
    }
    return bytes;
  }
  size_t Advance(const std::string& data) {
    caller_.Feed(data);
    const Frame next = FrameOf(caller_);
    const std::string encoded = greedy_.Encode(shown_, next, caller_.Cursor());
    reference_.Feed(encoded);
    if (!LooksAlike(FrameOf(reference_), next) || !(reference_.Cursor() == caller_.Cursor())) referenceRight_ = false;
    shown_ = next;
    return data.empty() ? 0 : encoded.size();
  }
  static std::string Printable(const std::string& key) {
    if (key == "\r") return "Enter";
    if (key == " ") return "Space";
    return key;
  }

  std::string picture_;
  pid_t door_ = -1;
  int fd_ = -1;
  long sleepsBefore_ = -1;
  node::Terminal caller_, reference_;
  std::optional<Frame> shown_;
  Greedy greedy_;
  std::vector<Screen> screens_;
  bool referenceRight_ = true;
};

std::vector<std::string> Keys(const std::string& typed) {
  std::vector<std::string> keys;
  for (char c : typed) keys.emplace_back(1, c);
  return keys;
}

void Report(const char* title, const Visit& visit) {
  std::printf("\n%s\n%-8s %8s %7s %8s %6s\n", title, "key", "bytes", "writes", "greedy", "ratio");
  size_t bytes = 0, greedy = 0, writes = 0;
  double worst = 0;
  for (const Screen& s : visit.screens()) {
    const double ratio = s.greedy ? static_cast<double>(s.bytes) / static_cast<double>(s.greedy) : 0;
    std::printf("%-8s %8zu %7zu %8zu %6.2f\n", s.key.c_str(), s.bytes, s.writes, s.greedy, ratio);
    bytes += s.bytes;
    greedy += s.greedy;
    writes += s.writes;
    worst = std::max(worst, ratio);
  }
  std::printf("%-8s %8zu %7zu %8zu %6.2f   worst screen %.2f%s\n", "whole", bytes, writes, greedy,
              static_cast<double>(bytes) / static_cast<double>(greedy), worst,
              visit.referenceRight() ? "" : "   (the greedy encoder drew a screen wrong!)");
}

}  // namespace

int main() {
  char pattern[] = "/tmp/vorli-screens-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path bbs = fs::path(pattern) / "bbs";
  if (!sample::WriteSampleBbs(bbs.string(), 1)) return 1;
  const std::vector<sample::User> users = sample::SampleUsers();

  {  // the first caller: a deposit, a withdrawal, a deposit refused, quit
    sample::WriteBytes((bbs / "NODE1/CONFIG.SL2").string(), sample::ConfigBytes(sample::SampleConfig(1, 1)));
    Visit visit(bbs, sample::SampleAnsiScreen());
    for (const std::string& k : Keys("d10\rw5\rd999\rq")) visit.Type(k);
    Report("teller visit", visit);
  }
  {  // the system operator: list pages, an edit, a delete, a search that finds nothing, quit
    sample::Bytes accounts;
    for (int i = 1; i <= 40; ++i) {
      const sample::Bytes a = sample::AccountRecordBytes("CALLER " + std::to_string(i), static_cast<int16_t>(i));
      accounts.insert(accounts.end(), a.begin(), a.end());
    }
    sample::WriteBytes((bbs / "DOOR/VORLI.DAT").string(), accounts);
    sample::Config config = sample::SampleConfig(1, 1);
    config.userNumber = static_cast<uint32_t>(users.size());
    sample::WriteBytes((bbs / "NODE1/CONFIG.SL2").string(), sample::ConfigBytes(config));
    Visit visit(bbs, "");
    for (const std::string& k : Keys("l   eCALLER 7\ry\r9\rdCALLER 8\ry\reZ\rq")) visit.Type(k);
    Report("maintenance visit", visit);
  }
  fs::remove_all(pattern);
}
