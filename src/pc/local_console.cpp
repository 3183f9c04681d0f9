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

// Read by the signal handlers, so plain flags and a termios kept aside.
termios g_savedTermios;
volatile std::sig_atomic_t g_rawKeyboard = 0;
volatile std::sig_atomic_t g_altScreen = 0;

KeyDecoder g_decoder;
int g_inputId = 0;

std::optional<Frame> g_shown;  // what the terminal shows; none: unknown
Transcript g_transcript;
bool g_transcribing = false;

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
  if (g_rawKeyboard) return true;  // kept from an earlier start: the saved state is the original
  if (tcgetattr(kStdin, &g_savedTermios) != 0) return false;
  termios raw = g_savedTermios;
  // Keys as they come: no line editing, no echo, Ctrl-C and Ctrl-S as bytes, CR as CR.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(kStdin, TCSANOW, &raw) != 0) return false;
  g_rawKeyboard = 1;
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
  static bool atExitInstalled = false;
  if (!atExitInstalled) std::atexit(RestoreLocalTerminal);
  atExitInstalled = true;
}

// Bytes from standard input to the key buffer; Ctrl-C to a break.
void OnKeyboardInput(bool readable) {
  std::vector<bios::Key> keys;
  if (!readable) {
    g_decoder.Flush(keys);  // the ESC deadline passed
  } else {
    uint8_t buffer[kReadChunk];
    const ssize_t n = read(kStdin, buffer, sizeof buffer);
    if (n > 0) {
      g_decoder.Feed(buffer, static_cast<size_t>(n), keys);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      g_decoder.Flush(keys);  // end of input: no more keys will come from here
      RemoveInputSource(g_inputId);
      g_inputId = 0;
    }
  }
  for (bios::Key key : keys) bios::PushKey(key);
  if (g_decoder.TakeBreak()) RaiseBreak();
  if (g_inputId == 0) return;
  if (g_decoder.Pending())
    SetInputDeadline(g_inputId, std::chrono::steady_clock::now() + KeyDecoder::kEscapeWait);
  else
    ClearInputDeadline(g_inputId);
}

void StartKeyboard() {
  g_decoder.Reset();
  g_inputId = AddInputSource(kStdin, OnKeyboardInput);
}

void DrawTerminal() {
  const Frame now = CaptureFrame(TheScreen());
  if (g_shown && *g_shown == now) return;
  WriteAll(RenderFrame(g_shown ? &*g_shown : nullptr, now));
  g_shown = now;
}

void StartTerminalScreen() {
  if (!g_altScreen) WriteAll(kEnterAltScreen);
  g_altScreen = 1;
  g_shown.reset();  // the first flush draws every cell
  AddFlushHook(DrawTerminal);
}

void WriteTranscript() { WriteAll(g_transcript.TakeOutput()); }

void StartTranscript() {
  Screen& screen = TheScreen();
  screen.RemoveObserver(&g_transcript);
  g_transcript.Reset();
  screen.AddObserver(&g_transcript);
  g_transcribing = true;
  AddFlushHook(WriteTranscript);
}

void StopConsole() {
  if (g_transcribing) {
    g_transcript.EndLine();  // a prompt left without its line end still shows
    WriteTranscript();
  }
  RestoreLocalTerminal();
}

}  // namespace

void RestoreLocalTerminal() {
  if (g_altScreen) {
    WriteAll(kLeaveAltScreen);
    g_altScreen = 0;
  }
  if (g_rawKeyboard) {
    tcsetattr(kStdin, TCSANOW, &g_savedTermios);
    g_rawKeyboard = 0;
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
  if (g_rawKeyboard) InstallRestoreHandlers();
  StartKeyboard();
  AddHostCleanup(StopConsole);
}

}  // namespace pc
