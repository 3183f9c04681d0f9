// For the benchmarks that start a program with a caller on a connected socket as the
// BBS starts the door: a loopback connection, and the program started on its server
// end as descriptor 3.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace vorli_bench {

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A loopback TCP connection: answers the caller's end, `server` gets the other one
// (without Nagle's delay, as the node host hands it to the door).
inline int LoopbackPair(int& server) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0) std::exit(1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  const int caller = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(1);
  server = accept(listener, nullptr, nullptr);
  close(listener);
  const int on = 1;
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return caller;
}

// Forks and runs `argv` in `dir` with the socket `server` as descriptor 3, no other
// descriptor open but standard input, output and error on /dev/null, and the door's
// variables for node 1 of the BBS at `bbs` (drive C:), the socket spoken to as
// `remote` says. Closes `server` here.
inline pid_t StartOnSocket(int server, const std::filesystem::path& bbs, const std::filesystem::path& dir,
                           const std::vector<const char*>& argv, const char* remote = "telnet:3") {
  std::vector<char*> args;
  for (const char* a : argv) args.push_back(const_cast<char*>(a));
  args.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(server, 3);
    close_range(4, ~0U, 0);
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("VORLI_REMOTE", remote, 1);
    setenv("SLBBS", "C:\\NODE1", 1);
    setenv("VORLI_DRIVE_C", bbs.c_str(), 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 3) close(null);
    execv(args[0], args.data());
    _exit(127);
  }
  close(server);
  return child;
}

}  // namespace vorli_bench
