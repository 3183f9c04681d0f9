// The local back-end: raw keyboard or piped keys into the BIOS key buffer, and the
// screen drawn on the terminal or copied to standard output as a transcript.
#include "pc/local_console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "pc/bios.h"
#include "pc/host_io.h"
#include "pc/key_decoder.h"
#include "pc/screen.h"
#include "pc/stops.h"
#include "pc/terminal_draw.h"
#include "pc/transcript.h"

namespace pc {
namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr size_t kReadChunk = 256;

constexpr std::string_view kEnterAltScreen = "\x1b[?1049h";
// Default colours, default cursor style, cursor shown, main screen back.
constexpr std::string_view kLeaveAltScreen = "\x1b[0m\x1b[0 q\x1b[?25h\x1b[?1049l";

struct State {
  KeyDecoder decoder;
  int inputId = 0;
  std::optional<Frame> shown;  // what the terminal shows; none: unknown
  Transcript transcript;
  bool transcribing = false;
  bool atExitInstalled = false;
};
State state;

// Read and cleared by the fatal-signal handler, so plain flags and a termios outside the state.
termios savedTermios;
volatile std::sig_atomic_t rawKeyboard = 0;
volatile std::sig_atomic_t altScreen = 0;

// write(2) until done; async-signal-safe.
void WriteAll(std::string_view bytes) {
  const int savedErrno = errno;
  while (!bytes.empty()) {
    const ssize_t n = write(kStdout, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // output gone: nothing better to do with it
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  errno = savedErrno;
}

bool EnterRawKeyboard() {
  if (rawKeyboard) return true;  // kept from an earlier start: the saved state is the original
  if (tcgetattr(kStdin, &savedTermios) != 0) return false;
  termios raw = savedTermios;
  // Keys as they come: no line editing, no echo, Ctrl-C and Ctrl-S as bytes, CR as CR.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(kStdin, TCSANOW, &raw) != 0) return false;
  rawKeyboard = 1;
  return true;
}

void OnFatalSignal(int sig) {
  RestoreLocalTerminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void OnInterrupt(int) { RaiseBreak(); }

// Installs `handler` unless the signal already has a handler or is ignored.
void InstallOverDefault(int sig, void (*handler)(int), int flags) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return;
  if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

void InstallRestoreHandlers() {
  // SA_RESETHAND is the top bit of the int sa_flags, spelled as an unsigned constant.
  const int resetHand = static_cast<int>(SA_RESETHAND);
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) InstallOverDefault(sig, OnFatalSignal, resetHand);
  if (!state.atExitInstalled) std::atexit(RestoreLocalTerminal);
  state.atExitInstalled = true;
}

// Bytes from standard input to the key buffer; Ctrl-C to a break.
void OnKeyboardInput(bool readable) {
  std::vector<bios::Key> keys;
  if (!readable) {
    state.decoder.Flush(keys);  // the ESC deadline passed
  } else {
    uint8_t buffer[kReadChunk];
    const ssize_t n = read(kStdin, buffer, sizeof buffer);
    if (n > 0) {
      state.decoder.Feed(buffer, static_cast<size_t>(n), keys);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      state.decoder.Flush(keys);  // end of input: no more keys will come from here
      RemoveInputSource(state.inputId);
      state.inputId = 0;
    }
  }
  for (bios::Key key : keys) bios::PushKey(key);
  if (state.decoder.TakeBreak()) RaiseBreak();
  if (state.inputId == 0) return;
  if (state.decoder.Pending())
    SetInputDeadline(state.inputId, std::chrono::steady_clock::now() + KeyDecoder::kEscapeWait);
  else
    ClearInputDeadline(state.inputId);
}

void StartKeyboard() {
  state.decoder.Reset();
  state.inputId = AddInputSource(kStdin, OnKeyboardInput);
}

void DrawTerminal() {
  const Frame now = CaptureFrame(TheScreen());
  if (state.shown && *state.shown == now) return;
  WriteAll(RenderFrame(state.shown ? &*state.shown : nullptr, now));
  state.shown = now;
}

void StartTerminalScreen() {
  if (!altScreen) WriteAll(kEnterAltScreen);
  altScreen = 1;
  state.shown.reset();  // the first flush draws every cell
  AddFlushHook(DrawTerminal);
}

void WriteTranscript() { WriteAll(state.transcript.TakeOutput()); }

void StartTranscript() {
  Screen& screen = TheScreen();
  screen.RemoveObserver(&state.transcript);
  state.transcript.Reset();
  screen.AddObserver(&state.transcript);
  state.transcribing = true;
  AddFlushHook(WriteTranscript);
}

void StopConsole() {
  if (state.transcribing) {
    state.transcript.EndLine();  // a prompt left without its line end still shows
    WriteTranscript();
  }
  RestoreLocalTerminal();
}

}  // namespace

void RestoreLocalTerminal() {
  if (altScreen) {
    WriteAll(kLeaveAltScreen);
    altScreen = 0;
  }
  if (rawKeyboard) {
    tcsetattr(kStdin, TCSANOW, &savedTermios);
    rawKeyboard = 0;
  }
}

void StartLocalConsole() {
  const bool keyboardIsTerminal = isatty(kStdin) == 1;
  const bool screenIsTerminal = isatty(kStdout) == 1;
  InstallOverDefault(SIGINT, OnInterrupt, SA_RESTART);

  if (keyboardIsTerminal && screenIsTerminal && EnterRawKeyboard()) {
    StartTerminalScreen();
  } else {
    StartTranscript();
    if (keyboardIsTerminal) EnterRawKeyboard();
  }
  if (rawKeyboard) InstallRestoreHandlers();
  StartKeyboard();
  AddHostCleanup(StopConsole);
}

}  // namespace pc
