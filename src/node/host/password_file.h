// The node host's password file, beside the BBS's data files: one line per caller,
// "NAME<TAB>HASH", NAME upper-cased as the BBS compares names, HASH a salted slow
// hash from crypto_pwhash_str (Argon2id). No password is ever stored in the clear.
// The file is the owner's alone (mode 0600); a looser one is refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/host/secret.h"

namespace node::host {

constexpr const char* kPasswordFileName = "vorli-node.passwords";
// Larger files are refused unread: the log-on's memory stays bounded.
constexpr size_t kMostPasswordFile = 1 << 20;

struct PasswordEntry {
  std::string name;  // upper-cased, without surrounding blanks
  std::string hash;
  friend bool operator==(const PasswordEntry&, const PasswordEntry&) = default;
};

struct PasswordTable {
  std::vector<PasswordEntry> entries;
  std::vector<std::string> problems;                       // one line each ("line 3: ..."); those lines are left out
  const PasswordEntry* Find(std::string_view name) const;  // by PasswordKey
};

// The key a name is filed under: upper-cased, blanks around it taken off.
std::string PasswordKey(std::string_view name);

// Reads the text of a password file. A line that is not "NAME<TAB>HASH" with an
// Argon2id hash, or names a caller a second time, is a problem and left out.
PasswordTable ParsePasswords(std::string_view text);
std::string FormatPasswords(const std::vector<PasswordEntry>& entries);

// The password file of the BBS whose drive C: is in use: beside USER.SL2.
std::filesystem::path PasswordFile();

// The file's table; empty when there is no file. HostError when it is not a plain
// file of this user's, is readable or writable by anyone else, or is too large.
PasswordTable LoadPasswords(const std::filesystem::path& file);

// The hash of the one caller `name` (by PasswordKey) from `file`, or nothing when
// it has none: the file is checked as LoadPasswords checks it, and its text is
// wiped once that line is found, so that no other caller's hash stays in memory.
// The answer is the caller's to wipe (WipeText) after the check.
std::optional<std::string> FindPasswordHash(const std::filesystem::path& file, std::string_view name);

// The work of a password check against nothing: a hash of `password` with a fresh
// salt at the limits of HashPassword, thrown away. For a name without a hash, so
// that its answer costs what a wrong password costs.
void DummyPasswordCheck(std::string_view password);

// Zeroes the text's bytes (sodium_memzero), then empties it.
void WipeText(std::string& text);

// Hashes `password` (crypto_pwhash_str, interactive limits); HostError when the
// hash cannot be made (out of memory).
std::string HashPassword(std::string_view password);
bool VerifyPassword(const std::string& hash, std::string_view password);

// Sets or replaces the password of `name` in `file`: the new file is written
// beside it with mode 0600 and renamed over it, under a lock against another
// writer. HostError for an empty password or one of control characters.
void StorePassword(const std::filesystem::path& file, std::string_view name, const Secret& password);
// Takes the password of `name` out of `file` the same way; false when it had none.
bool RemovePassword(const std::filesystem::path& file, std::string_view name);

// Empty when `password` may be set; otherwise why not, in one line.
std::string PasswordProblem(std::string_view password);

}  // namespace node::host
