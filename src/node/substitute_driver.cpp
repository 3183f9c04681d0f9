// The driver: calls, hooks, the caller's keys, the ANSI picture on both sides,
// and ending the door when the caller hangs up.
#include "node/substitute_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "drivers/resident_driver.h"
#include "node/charset.h"
#include "node/idle_setting.h"
#include "node/mirror.h"
#include "node/picture_filter.h"
#include "node/terminal.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/host_io.h"
#include "pc/interrupts.h"
#include "pc/key_decoder.h"
#include "pc/memory.h"
#include "pc/screen.h"
#include "pc/stops.h"
#include "pc/vectors.h"

namespace node {
namespace {

using pc::Registers;
namespace kbd = pc::bios::keyboard;

constexpr pc::FarPtr kInfoBlock{0xC800, 0x0000};  // the driver's own memory
constexpr uint16_t kConnected = 1, kGone = 0;

// Written by the signal handlers, so plain variables outside the state; a byte
// down the wake-up descriptor wakes a sleeping wait.
volatile std::sig_atomic_t hangUpSignal = 0;
volatile std::sig_atomic_t terminateSignal = 0;
int wakeFd = -1;

void OnSignal(int sig) {
  (sig == SIGHUP ? hangUpSignal : terminateSignal) = 1;
  const char byte = 1;
  if (wakeFd >= 0) [[maybe_unused]]
    auto ignored = write(wakeFd, &byte, 1);
}

struct Driver {
  std::unique_ptr<Link> link;
  Mirror mirror{[this](std::string_view bytes) { link->Send(bytes); }};
  pc::KeyDecoder decoder;
  // VORLI_CHARSET: what the caller's terminal shows; for UTF-8 the door's output
  // is translated on the way out and typed characters on the way in.
  Charset charset = Charset::kCp437;
  Utf8Keys typed;
  std::deque<pc::bios::Key> callerKeys;
  std::optional<Terminal> picture;                     // the ANSI picture as the caller's terminal shows it
  PictureFilter pictureFilter;                         // what of the picture file reaches either
  std::list<std::unique_ptr<pc::HookedVector>> hooks;  // elements stay put as hooks are added
  int linkSource = -1, wakeSource = -1, flushHook = -1;
  int outputSource = -1;  // room on the caller's line, watched while output is pending
  int wakePipe[2] = {-1, -1};
  uint32_t writesAtLastKey = 0;
  // VORLI_IDLE_MINUTES: a caller who sends nothing this long is hung up (0: never).
  std::chrono::milliseconds idleLimit{0};
  std::string idleText;  // the minutes as set, for the caller's line
  pc::SteadyTime idleEnds{};
  bool idleHungUp = false;

  bool CallerGone() const { return !link->IsOpen() || hangUpSignal || terminateSignal || idleHungUp; }
};

struct State {
  std::unique_ptr<Driver> driver;  // none while no driver is loaded
};
State state;

// The caller is gone (or the BBS asked the door to stop): end the door through its
// exit steps, at a key wait, or in a pause as long as no record has been written
// since the last key, so that no transaction is ever left half written.
void EndIfCallerGone(bool atKeyWait) {
  Driver& d = *state.driver;
  if (!d.CallerGone() || pc::Stopping()) return;
  if (atKeyWait || pc::dos::FileWriteCount() == d.writesAtLastKey) pc::Halt(0);
}

void TakeKey(Registers& r, pc::bios::Key key) {
  r.set_al(key.ch);
  r.set_ah(key.scan);
  state.driver->writesAtLastKey = pc::dos::FileWriteCount();
}

bool LocalKeyWaiting(const pc::HookedVector& hook) {
  Registers q;
  q.set_ah(kbd::kKeyAvailable);
  hook.Chain(q);
  return !q.Flag(pc::flags::kZero);
}

// Keys the caller typed before hanging up are still read; the door ends at the
// first key wait that finds none.
void Keyboard(const pc::HookedVector& hook, Registers& r) {
  Driver& d = *state.driver;
  const uint8_t fn = r.ah();
  if (fn == kbd::kReadKey || fn == kbd::kExtendedReadKey) {
    for (;;) {
      if (!d.callerKeys.empty()) {
        TakeKey(r, d.callerKeys.front());
        d.callerKeys.pop_front();
        return;
      }
      if (LocalKeyWaiting(hook)) {
        hook.Chain(r);
        d.writesAtLastKey = pc::dos::FileWriteCount();
        return;
      }
      pc::WaitForInput(0);  // what the caller typed before any hang-up counts
      if (!d.callerKeys.empty()) continue;
      if (pc::BreakPending()) {  // Ctrl-Break at the local keyboard: the BIOS's empty key
        hook.Chain(r);
        return;
      }
      EndIfCallerGone(true);
      if (!pc::WaitForInput(-1)) pc::Halt(0);  // nothing could ever bring a key
    }
  }
  if (fn == kbd::kKeyAvailable || fn == kbd::kExtendedKeyAvailable) {
    pc::WaitForInput(0);
    if (!d.callerKeys.empty()) {
      const pc::bios::Key key = d.callerKeys.front();
      r.set_al(key.ch);
      r.set_ah(key.scan);
      r.SetFlag(pc::flags::kZero, false);
      return;
    }
    hook.Chain(r);
    if (r.Flag(pc::flags::kZero)) EndIfCallerGone(true);
    return;
  }
  hook.Chain(r);
}

void Video(const pc::HookedVector& hook, Registers& r) {
  const Registers call = r;
  const pc::Position before = pc::TheScreen().cursor();
  hook.Chain(r);
  state.driver->mirror.AfterVideoCall(call, pc::TheScreen(), before);
}

void Release(const pc::HookedVector& hook, Registers& r, bool hostRelease) {
  if (!hostRelease || r.ax == pc::multiplexfn::kReleaseTimeSlice) EndIfCallerGone(false);
  hook.Chain(r);
}

void AnswerDriverCall(Registers& r) {
  Driver& d = *state.driver;
  switch (r.ax) {
    case drivers::driverfn::kCarrier: r.bx = d.CallerGone() ? kGone : kConnected; break;
    case drivers::driverfn::kReadChar:  // does not wait: 0 when the caller typed nothing
      r.bx = 0;
      if (!d.callerKeys.empty()) {
        r.set_bl(d.callerKeys.front().ch);
        d.callerKeys.pop_front();
      }
      break;
    case drivers::driverfn::kWriteChar: {
      const char ch = static_cast<char>(r.bl());
      d.mirror.BeforeOwnBytes(pc::TheScreen());
      d.link->Send(std::string_view(&ch, 1));
      d.mirror.AfterCommandBytes();
      break;
    }
    case drivers::driverfn::kInfoBlock:
      r.cx = drivers::DriverSignature;
      r.ax = kInfoBlock.segment;
      r.bx = kInfoBlock.offset;
      break;
    default: break;
  }
}

// Standard output carries the ANSI picture: what passes the picture filter goes
// to the caller byte for byte, and is rendered on the local screen without
// passing the mirror again.
void StandardOutput(uint16_t, std::string_view file) {
  Driver& d = *state.driver;
  pc::Screen& screen = pc::TheScreen();
  const std::string bytes = d.pictureFilter.Pass(file);
  d.mirror.BeforeOwnBytes(screen);
  d.link->Send(TextFor(d.charset, bytes));
  if (!d.picture) d.picture.emplace();
  d.picture->Feed(bytes);
  // Row by row, from the row's start to its last change, so that a transcript of
  // the local screen reads as the picture's lines, blanks included.
  const auto& picture = d.picture->Cells();
  for (int row = 0; row < pc::kScreenRows; ++row) {
    const pc::Cell* cells = &picture[static_cast<size_t>(row * pc::kScreenCols)];
    int last = -1;
    for (int col = 0; col < pc::kScreenCols; ++col)
      if (!(screen.At({row, col}) == cells[col])) last = col;
    for (int col = 0; col <= last; ++col) screen.Put({row, col}, cells[col]);
  }
  screen.SetCursor(d.picture->Cursor());
  d.mirror.AfterPicture(*d.picture);
}

// After every write to the caller: a line the caller has stopped taking output
// from, or that failed, counts as dropped (its keys come no more, so the door ends
// at its next key wait, or in a pause as long as no file was written since the
// last key); output still pending is written on as the caller takes it, and the
// write timeout ends the call if it takes none.
void AfterWrites(Driver& d) {
  if (!d.link->IsOpen() && d.linkSource >= 0) {
    pc::RemoveInputSource(d.linkSource);
    d.linkSource = -1;
  }
  if (d.outputSource < 0) return;
  pc::SetOutputWanted(d.outputSource, d.link->OutputPending());
  if (const auto deadline = d.link->WriteDeadline())
    pc::SetInputDeadline(d.outputSource, *deadline);
  else
    pc::ClearInputDeadline(d.outputSource);
}

// Room on the line (or the write timeout passed): what is pending goes on out.
void CallerTakesOutput(bool) {
  Driver& d = *state.driver;
  d.link->Flush();
  AfterWrites(d);
}

// The caller sent nothing for the idle limit: one line, then the door ends as
// when the line drops.
void HangUpIdle(Driver& d) {
  d.mirror.BeforeOwnBytes(pc::TheScreen());
  d.link->Send(TextFor(
      d.charset, "\r\nNo key for " + d.idleText + (d.idleText == "1" ? " minute" : " minutes") + ": hanging up.\r\n"));
  d.mirror.AfterOwnText();
  d.link->Flush();
  AfterWrites(d);
  d.idleHungUp = true;
  pc::RemoveInputSource(d.linkSource);
  d.linkSource = -1;
}

void CallerInput(bool readable) {
  Driver& d = *state.driver;
  std::vector<pc::bios::Key> keys;
  bool heard = false;
  if (readable)
    d.link->Receive([&](std::string_view bytes) {
      heard = heard || !bytes.empty();
      if (d.charset == Charset::kCp437) return d.decoder.Feed(bytes, keys);
      std::string cp437;
      d.typed.Feed(bytes, cp437);
      d.decoder.Feed(cp437, keys);
    });
  const pc::SteadyTime now = std::chrono::steady_clock::now();
  if (heard) d.idleEnds = now + d.idleLimit;
  // A deadline passed, or the caller is gone: nothing more will complete what is held.
  if (!readable || !d.link->IsOpen()) {
    d.decoder.Flush(keys);
    d.typed.Drop();
  }
  d.decoder.TakeBreak();  // Ctrl-C from the caller is no Ctrl-Break of the local keyboard
  d.callerKeys.insert(d.callerKeys.end(), keys.begin(), keys.end());
  if (!d.link->IsOpen()) {
    pc::RemoveInputSource(d.linkSource);
    d.linkSource = -1;
    return;
  }
  const bool idleLimited = d.idleLimit.count() > 0;
  if (idleLimited && now >= d.idleEnds) return HangUpIdle(d);
  if (d.decoder.Pending() || d.typed.Pending()) {
    const pc::SteadyTime escapeEnds = now + pc::KeyDecoder::kEscapeWait;
    pc::SetInputDeadline(d.linkSource, idleLimited ? std::min(escapeEnds, d.idleEnds) : escapeEnds);
  } else if (idleLimited) {
    pc::SetInputDeadline(d.linkSource, d.idleEnds);
  } else {
    pc::ClearInputDeadline(d.linkSource);
  }
}

void WakeUp(bool) {
  char drain[64];
  while (read(state.driver->wakePipe[0], drain, sizeof drain) > 0) {}
}

void WriteInfoBlock() {
  const pc::FarPtr video = pc::bios::VideoHandler(), keyboard = pc::bios::KeyboardHandler();
  pc::PokeB({kInfoBlock.segment, static_cast<uint16_t>(kInfoBlock.offset + drivers::infoblock::kLocalSwitchAllowed)},
            1);
  auto far = [](uint16_t field, pc::FarPtr value) {
    const uint16_t at = static_cast<uint16_t>(kInfoBlock.offset + field);
    pc::PokeW({kInfoBlock.segment, at}, value.offset);
    pc::PokeW({kInfoBlock.segment, static_cast<uint16_t>(at + 2)}, value.segment);
  };
  far(drivers::infoblock::kVideoHandler, video);
  far(drivers::infoblock::kKeyboardHandler, keyboard);
}

void InstallSignals(Driver& d) {
  if (pipe(d.wakePipe) != 0) return;
  for (int fd : d.wakePipe) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  wakeFd = d.wakePipe[1];
  d.wakeSource = pc::AddWakeSource(d.wakePipe[0], WakeUp);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

std::optional<std::chrono::milliseconds> WriteTimeoutSetting() {
  const char* text = std::getenv(kWriteVariable);
  if (text == nullptr) return kDefaultWriteTimeout;
  return ParseWriteSeconds(text);
}

void LoadDriver(std::unique_ptr<Link> link) {
  UnloadDriver();
  hangUpSignal = 0;
  terminateSignal = 0;
  state.driver = std::make_unique<Driver>();
  Driver& d = *state.driver;
  d.link = std::move(link);
  if (const char* charset = std::getenv(kCharsetVariable)) d.charset = ParseCharset(charset).value_or(Charset::kCp437);
  d.mirror.SetCharset(d.charset);
  WriteInfoBlock();
  pc::SetIntVec(drivers::kDriverInt, pc::RegisterHandler(AnswerDriverCall));
  pc::SetIntVec(drivers::kSignatureVector, pc::FarPtr{0, drivers::DriverSignature});
  // Each hook chains to whatever the vector held before it.
  auto hookOn = [&d](uint8_t vector, auto body) {
    d.hooks.push_back(nullptr);
    auto& slot = d.hooks.back();
    slot = std::make_unique<pc::HookedVector>(vector, [&slot, body](Registers& r) { body(*slot, r); });
  };
  hookOn(pc::vec::kVideo, Video);
  hookOn(pc::vec::kKeyboard, Keyboard);
  hookOn(pc::vec::kMultiplex, [](const pc::HookedVector& h, Registers& r) { Release(h, r, true); });
  hookOn(pc::vec::kDosIdle, [](const pc::HookedVector& h, Registers& r) { Release(h, r, false); });
  pc::dos::SetDeviceWriter(StandardOutput);
  if (d.link->InputFd() >= 0) d.linkSource = pc::AddInputSource(d.link->InputFd(), CallerInput);
  const char* idle = std::getenv(kIdleVariable);
  if (const auto limit = idle ? ParseIdleMinutes(idle) : std::nullopt; limit && d.linkSource >= 0) {
    d.idleLimit = *limit;
    d.idleText = idle;
    d.idleEnds = std::chrono::steady_clock::now() + *limit;
    if (limit->count() > 0) pc::SetInputDeadline(d.linkSource, d.idleEnds);
  }
  if (d.link->OutputFd() >= 0) d.outputSource = pc::AddOutputSource(d.link->OutputFd(), CallerTakesOutput);
  // Before every wait; when the door stops, everything left goes out as long as
  // the caller takes it. Once the BBS has hung up or stopped the door, nothing
  // more goes out: the door ends at its next wait, never held by its caller.
  d.flushHook = pc::AddFlushHook([] {
    Driver& driver = *state.driver;
    if (hangUpSignal || terminateSignal) return;
    driver.mirror.Flush(pc::TheScreen().cursor());
    if (pc::Stopping())
      driver.link->Drain();
    else
      driver.link->Flush();
    AfterWrites(driver);
  });
  InstallSignals(d);
}

const Link* LoadedLink() { return state.driver ? state.driver->link.get() : nullptr; }

void UnloadDriver() {
  if (!state.driver) return;
  Driver& d = *state.driver;
  if (d.linkSource >= 0) pc::RemoveInputSource(d.linkSource);
  if (d.wakeSource >= 0) pc::RemoveInputSource(d.wakeSource);
  if (d.outputSource >= 0) pc::RemoveInputSource(d.outputSource);
  if (d.flushHook >= 0) pc::RemoveFlushHook(d.flushHook);
  wakeFd = -1;
  for (int fd : d.wakePipe)
    if (fd >= 0) close(fd);
  // Unhook last-first, so that every vector gets back what it had.
  while (!d.hooks.empty()) d.hooks.pop_back();
  state = {};
}

}  // namespace node
