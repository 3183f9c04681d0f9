// Files read and written for the node host, every failure one line naming the file
// and what went wrong ("cannot read DIR/VORLI.DAT: Is a directory"); and the host's
// own files beside the BBS's data files (the passwords, the day file), each read
// whole and written whole: a new file beside it, synced, renamed over it, under a
// lock file against another writer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace node::host {

// "cannot VERB PATH: the system's reason", for the errno of the failed call.
std::string FileProblem(const char* verb, const std::filesystem::path& path, int error);

// The bytes of the file at `path`; HostError (FileProblem) when it cannot be read,
// a directory among the reasons.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path);

// A line of a text file, numbered from 1, without its line feed.
struct TextLine {
  size_t number = 0;
  std::string_view text;
  bool ended = true;  // false for a last line without a line feed
};
std::vector<TextLine> LinesOf(std::string_view text);

// What a file's owner and mode must be before it is read.
enum class FileGuard {
  kNone,         // anyone's file, any mode (a file the system operator edits)
  kOwnerWrites,  // this user's, writable by no one else
  kOwnerOnly,    // this user's, neither readable nor writable by anyone else
};

// The whole file; none when it does not exist. HostError, naming the file, when it
// cannot be read, is no plain file, fails `guard`, or is larger than `most` bytes.
std::optional<std::string> ReadHostFile(const std::filesystem::path& file, size_t most, FileGuard guard);

// Held from construction to destruction: the lock of FILE.lock (made mode 0600),
// taken by every writer of FILE. HostError when it cannot be taken.
class WriterLock {
 public:
  explicit WriterLock(const std::filesystem::path& file);
  ~WriterLock();
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  int fd_ = -1;
};

// Makes `text` the content of `file`: FILE.new is written with `mode`, synced and
// renamed over it, and the directory synced, so that the file is the old one or the
// new one whole. The caller holds the file's WriterLock. HostError, naming the file.
void ReplaceHostFile(const std::filesystem::path& file, std::string_view text, mode_t mode);

}  // namespace node::host
