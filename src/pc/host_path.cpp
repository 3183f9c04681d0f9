// DOS names to host paths: drive letters through VORLI_DRIVE_X, and a case-blind
// match of every component against the host directory, because the BBS's files
// come from a case-blind system.
#include "pc/host_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "pc/filesystem.h"

namespace pc {
namespace {

constexpr char kDriveVariable[] = "VORLI_DRIVE_";
constexpr char kDriveSeparator = ':';

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsLetter(char c) { return AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z'; }

bool SameBlind(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The entry of `dir` that is `name` but for case: the exact one first, else the first
// case-blind match in name order, else the name as given (a file yet to be made).
std::string MatchComponent(const std::string& dir, const std::string& name) {
  if (name == "." || name == ".." || Exists(Join(dir, name))) return name;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return name;
  std::vector<std::string> matches;
  while (const dirent* entry = readdir(d))
    if (SameBlind(entry->d_name, name)) matches.push_back(entry->d_name);
  closedir(d);
  return matches.empty() ? name : *std::min_element(matches.begin(), matches.end());
}

std::vector<std::string> Components(std::string_view rest) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t end = std::min(rest.find('/', start), rest.size());
    if (end > start) parts.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

HostPath MapDosPath(std::string_view dosName) {
  std::string name(dosName);
  std::replace(name.begin(), name.end(), '\\', '/');

  // The directory the name starts from: a drive's, the root, or the current one ("").
  std::string base;
  std::string_view rest = name;
  if (name.size() >= 2 && IsLetter(name[0]) && name[1] == kDriveSeparator) {
    const std::string variable = kDriveVariable + std::string(1, AsciiUpper(name[0]));
    const char* drive = std::getenv(variable.c_str());
    if (!drive || !*drive) return HostPath{doserr::kPathNotFound, {}};
    base = drive;
    rest.remove_prefix(2);
  } else if (!name.empty() && name[0] == '/') {
    base = "/";
  }

  std::string path = base;
  for (const std::string& part : Components(rest)) path = Join(path, MatchComponent(path, part));
  if (path.empty()) return HostPath{doserr::kOk, "."};
  // "DATA\" names the directory itself, and stays a directory name.
  if (!rest.empty() && rest.back() == '/' && path.back() != '/') path += '/';
  return HostPath{doserr::kOk, path};
}

}  // namespace pc
