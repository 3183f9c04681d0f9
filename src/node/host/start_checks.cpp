// The start-up check in a forked child (this process holds no secret yet, so the
// fork carries none); its answer as tab-separated lines on a pipe.
#include "node/host/start_checks.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "node/host/bbs_records.h"
#include "node/host/password_file.h"
#include "node/host/ssh_call.h"

namespace node::host {
namespace {

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

[[noreturn]] void Check(int out, const std::filesystem::path& passwordFile,
                        const std::optional<std::filesystem::path>& hostKey) {
  std::string answer;
  try {
    const PasswordTable table = LoadPasswords(passwordFile);
    for (const std::string& problem : table.problems) answer += "P\t" + problem + "\n";
    answer += "N\t" + std::to_string(table.entries.size()) + "\n";
    if (hostKey) {
      const SshHost host(*hostKey);
      answer += "F\t" + host.Fingerprint() + "\n";
      if (host.Made()) answer += "M\t\n";
    }
  } catch (const std::exception& e) {
    answer = std::string("E\t") + e.what() + "\n";
  }
  WriteAll(out, answer);
  _exit(0);
}

}  // namespace

SecretsChecked CheckSecretsApart(const std::filesystem::path& passwordFile,
                                 const std::optional<std::filesystem::path>& hostKey) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw HostError("cannot make a pipe");
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    Check(ends[1], passwordFile, hostKey);
  }
  close(ends[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(ends[0]);
  int status = 0;
  if (pid > 0)
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (pid < 0 || text.empty()) throw HostError("cannot check the password file and the host key");
  SecretsChecked checked;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (line.size() < 2) continue;
    const std::string value = line.substr(2);
    switch (line[0]) {
      case 'E': throw HostError(value);
      case 'P': checked.passwordProblems.push_back(value); break;
      case 'N': checked.passwords = std::stoul(value); break;
      case 'F': checked.fingerprint = value; break;
      case 'M': checked.keyMade = true; break;
      default: break;
    }
  }
  return checked;
}

}  // namespace node::host
