// Reading a whole file with open and read, so that a failure tells the system's
// reason and never a stream library's message.
#include "node/host/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "node/host/bbs_records.h"

namespace node::host {

std::string FileProblem(const char* verb, const std::filesystem::path& path, int error) {
  return std::string("cannot ") + verb + " " + path.string() + ": " + std::strerror(error);
}

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw HostError(FileProblem("read", path, errno));
  std::vector<uint8_t> bytes;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    throw HostError(FileProblem("read", path, EISDIR));
  }
  if (st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  for (;;) {
    uint8_t buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      throw HostError(FileProblem("read", path, error));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  close(fd);
  return bytes;
}

}  // namespace node::host
