// Whole-file reads with open and read, so that a failure tells the system's reason
// and never a stream library's message; owner and mode checks, and whole-file
// replacement under a lock file, on open-file-description locks and rename(2).
#include "node/host/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "node/host/bbs_records.h"

namespace node::host {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kOwnerOnlyMode = 0600;
constexpr const char* kLockSuffix = ".lock";
constexpr const char* kNewSuffix = ".new";

// An open descriptor closed on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// "WHAT PATH: the system's reason" for the errno of the call that just failed.
std::string Why(const char* what, const fs::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

void Check(const fs::path& file, const struct stat& st, FileGuard guard) {
  if (!S_ISREG(st.st_mode)) throw HostError(file.string() + " is not a plain file");
  if (guard == FileGuard::kNone) return;
  if (st.st_uid != geteuid()) throw HostError(file.string() + " belongs to another user");
  if (guard == FileGuard::kOwnerOnly && (st.st_mode & 077) != 0)
    throw HostError(file.string() + " has mode " + ModeText(st.st_mode) + ": others may read it (chmod 600 it)");
  if (guard == FileGuard::kOwnerWrites && (st.st_mode & 022) != 0)
    throw HostError(file.string() + " has mode " + ModeText(st.st_mode) + ": others may write it (chmod 600 it)");
}

void WriteWhole(int fd, std::string_view text, const fs::path& path) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw HostError(Why("cannot write", path));
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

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

std::vector<TextLine> LinesOf(std::string_view text) {
  std::vector<TextLine> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back({lines.size() + 1, text.substr(0, end), end != std::string_view::npos});
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

std::optional<std::string> ReadHostFile(const fs::path& file, size_t most, FileGuard guard) {
  Fd in{open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (in.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw HostError(Why("cannot read", file));
  }
  struct stat st {};
  if (fstat(in.fd, &st) != 0) throw HostError(Why("cannot read", file));
  Check(file, st, guard);
  if (static_cast<size_t>(st.st_size) > most) throw HostError(file.string() + " is too large");
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(in.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw HostError(Why("cannot read", file));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

WriterLock::WriterLock(const fs::path& file) {
  const fs::path lockPath = file.string() + kLockSuffix;
  fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kOwnerOnlyMode);
  if (fd_ < 0) throw HostError(Why("cannot lock", lockPath));
  struct flock exclusive {};
  exclusive.l_type = F_WRLCK;
  exclusive.l_whence = SEEK_SET;
  while (fcntl(fd_, F_OFD_SETLKW, &exclusive) != 0) {
    if (errno == EINTR) continue;
    const std::string why = Why("cannot lock", lockPath);
    close(fd_);
    throw HostError(why);
  }
}

WriterLock::~WriterLock() { close(fd_); }

void ReplaceHostFile(const fs::path& file, std::string_view text, mode_t mode) {
  const fs::path newPath = file.string() + kNewSuffix;
  unlink(newPath.c_str());
  {
    Fd out{open(newPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode)};
    if (out.fd < 0) throw HostError(Why("cannot make", newPath));
    fchmod(out.fd, mode);  // whatever the umask left
    WriteWhole(out.fd, text, newPath);
    if (fsync(out.fd) != 0) throw HostError(Why("cannot write", newPath));
  }
  if (rename(newPath.c_str(), file.c_str()) != 0) throw HostError(Why("cannot replace", file));
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  Fd directory{open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (directory.fd < 0 || fsync(directory.fd) != 0) throw HostError(Why("cannot write", dir));
}

}  // namespace node::host
