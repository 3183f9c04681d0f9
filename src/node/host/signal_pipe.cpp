// The self-pipe: one per process, written only by the handler.
#include "node/host/signal_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "node/host/bbs_records.h"

namespace node::host {
namespace {

// Written to by the signal handler, so a plain variable of its own.
int signalPipe[2] = {-1, -1};

void OnSignal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

int CatchIntoPipe(std::initializer_list<int> signals) {
  if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw HostError("cannot make the signal pipe");
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : signals) sigaction(sig, &sa, nullptr);
  return signalPipe[0];
}

int NextSignal(int pipeFd) {
  unsigned char sig = 0;
  return read(pipeFd, &sig, 1) == 1 ? sig : 0;
}

}  // namespace node::host
