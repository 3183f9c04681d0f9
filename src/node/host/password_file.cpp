// Reading, checking and rewriting the password file; the hashes through libsodium.
#include "node/host/password_file.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "node/host/bbs_records.h"
#include "node/host/host_file.h"

namespace node::host {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHashPrefix = "$argon2id$";
constexpr size_t kMostName = 30;  // as long as a name in the user record
constexpr mode_t kOwnerOnly = 0600;

void StartSodium() {
  if (sodium_init() < 0) throw HostError("libsodium cannot start");
}

std::string Trimmed(std::string_view s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

bool Printable(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
}

std::string LineProblem(std::string_view line, const PasswordTable& table, std::string& name, std::string& hash) {
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return "no tab between name and hash";
  name = std::string(line.substr(0, tab));
  hash = std::string(line.substr(tab + 1));
  if (name.empty() || name.size() > kMostName || !Printable(name) || name != PasswordKey(name))
    return "not an upper-cased name of 1 to 30 characters";
  if (!hash.starts_with(kHashPrefix) || hash.size() >= crypto_pwhash_STRBYTES || !Printable(hash))
    return "not an Argon2id hash";
  if (table.Find(name) != nullptr) return "a second line for " + name;
  return {};
}

// The table of a file about to be rewritten: a line that would be lost is refused.
PasswordTable LoadSoundPasswords(const fs::path& file) {
  PasswordTable table = LoadPasswords(file);
  if (!table.problems.empty())
    throw HostError(file.string() + " " + table.problems.front() + " (mend or remove that line first)");
  return table;
}

}  // namespace

std::string PasswordKey(std::string_view name) {
  std::string key = Trimmed(name);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

const PasswordEntry* PasswordTable::Find(std::string_view name) const {
  const std::string key = PasswordKey(name);
  for (const PasswordEntry& e : entries)
    if (e.name == key) return &e;
  return nullptr;
}

PasswordTable ParsePasswords(std::string_view text) {
  PasswordTable table;
  for (const TextLine& line : LinesOf(text)) {
    const std::string where = "line " + std::to_string(line.number) + ": ";
    if (!line.ended) {
      table.problems.push_back(where + "no line end");
      continue;
    }
    std::string name, hash;
    const std::string problem = LineProblem(line.text, table, name, hash);
    if (problem.empty())
      table.entries.push_back({name, hash});
    else
      table.problems.push_back(where + problem);
  }
  return table;
}

std::string FormatPasswords(const std::vector<PasswordEntry>& entries) {
  std::string text;
  for (const PasswordEntry& e : entries) text += e.name + "\t" + e.hash + "\n";
  return text;
}

fs::path PasswordFile() { return UserFileOf(1).parent_path() / kPasswordFileName; }

namespace {

// The file's text, after the checks every reader makes; nothing when there is no
// file. Read straight into one buffer, which the caller wipes.
std::optional<std::string> ReadPasswordText(const fs::path& file) {
  return ReadHostFile(file, kMostPasswordFile, FileGuard::kOwnerOnly);
}

}  // namespace

PasswordTable LoadPasswords(const fs::path& file) {
  std::optional<std::string> text = ReadPasswordText(file);
  if (!text) return {};
  PasswordTable table = ParsePasswords(*text);
  WipeText(*text);
  return table;
}

std::optional<std::string> FindPasswordHash(const fs::path& file, std::string_view name) {
  std::optional<std::string> text = ReadPasswordText(file);
  if (!text) return std::nullopt;
  const std::string key = PasswordKey(name);
  std::optional<std::string> found;
  std::string_view rest = *text;
  while (!found && !rest.empty()) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;  // a line without its end is left out
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos || line.substr(0, tab) != key) continue;
    const std::string_view hash = line.substr(tab + 1);
    if (hash.starts_with(kHashPrefix) && hash.size() < crypto_pwhash_STRBYTES && Printable(hash))
      found = std::string(hash);
  }
  WipeText(*text);
  return found;
}

void DummyPasswordCheck(std::string_view password) {
  StartSodium();
  char hash[crypto_pwhash_STRBYTES];
  const int made = crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                     crypto_pwhash_MEMLIMIT_INTERACTIVE);
  sodium_memzero(hash, sizeof hash);
  if (made != 0) throw HostError("cannot check a password: out of memory");
}

void WipeText(std::string& text) {
  sodium_memzero(text.data(), text.size());
  text.clear();
}

std::string HashPassword(std::string_view password) {
  StartSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw HostError("cannot hash a password: out of memory");
  return hash;
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
  StartSodium();
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string PasswordProblem(std::string_view password) {
  if (password.empty()) return "an empty password is refused";
  if (password.size() > kMostPassword) return "a password is at most " + std::to_string(kMostPassword) + " characters";
  if (!Printable(password)) return "a password holds no control characters";
  return {};
}

void StorePassword(const fs::path& file, std::string_view name, const Secret& password) {
  if (const std::string problem = PasswordProblem(password.View()); !problem.empty()) throw HostError(problem);
  const std::string key = PasswordKey(name);
  if (key.empty() || key.size() > kMostName || !Printable(key) || key.find('\t') != std::string::npos)
    throw HostError("\"" + std::string(name) + "\" cannot have a password");
  const WriterLock lock(file);
  PasswordTable table = LoadSoundPasswords(file);
  const std::string hash = HashPassword(password.View());
  auto found = std::find_if(table.entries.begin(), table.entries.end(), [&](auto& e) { return e.name == key; });
  if (found != table.entries.end())
    found->hash = hash;
  else
    table.entries.push_back({key, hash});
  ReplaceHostFile(file, FormatPasswords(table.entries), kOwnerOnly);
}

bool RemovePassword(const fs::path& file, std::string_view name) {
  const std::string key = PasswordKey(name);
  const WriterLock lock(file);
  PasswordTable table = LoadSoundPasswords(file);
  if (std::erase_if(table.entries, [&](const PasswordEntry& e) { return e.name == key; }) == 0) return false;
  ReplaceHostFile(file, FormatPasswords(table.entries), kOwnerOnly);
  return true;
}

}  // namespace node::host
