// Changing the BBS's user file USER.SL2 and its name index ALIAS.SL2 while nodes
// run, under the BBS's record locks as a DOS BBS with file sharing takes them: a
// write lock of a record's bytes while it is read and rewritten, and of a file's
// 12-byte header while a record is appended to it (USER.SL2's first, then
// ALIAS.SL2's). The door's reads and writes of a locked region wait for it: its DOS
// answers "lock violation" and its shared record layer tries again.
//
// A new user record is the file's record size of zeros with the name, the access
// level and the time left at the door's offsets. An entry of ALIAS.SL2 is one of
// its records: the upper-cased name as a text (a length byte, then at most 25
// characters) at byte 0 and the user number (32 bits) at byte 26, zeros elsewhere;
// the door reads only the block right after the header, which appends never touch.
// A deleted user keeps the record, with an empty name, level 0 and no time (record
// numbers are never reused), and the name of its alias entry is emptied.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "node/host/bbs_records.h"

namespace node::host {

constexpr size_t kMostUserName = 25;  // what the door keeps of a name
constexpr size_t kAliasNameAt = 0, kAliasUserAt = 26, kAliasEntrySize = 30;

// A change the users' rules refuse (a name taken, no such user): one line.
struct UserRefused : HostError {
  using HostError::HostError;
};

// Empty when `name` may be a new user's: 1 to 25 printable ASCII characters, not
// beginning or ending with a blank; otherwise why not, in one line.
std::string UserNameProblem(std::string_view name);

struct NewUser {
  std::string name;
  uint16_t accessLevel = 0;
  int16_t timeLeft = 0;
};

// Appends the user's record to `userFile` and its entry to `aliasFile` (when that
// file exists) under the append locks, both or neither; answers the user number.
// UserRefused for a name not allowed or already a user's in any case; HostError,
// naming the file, when a file cannot be read or written or is no record file.
uint32_t AppendUser(const std::filesystem::path& userFile, const std::filesystem::path& aliasFile, const NewUser& user);

// Under the record's lock: reads user `number`, lets `change` set its name, access
// level and time left, and writes the record back, every other byte as it was.
// Answers the user as written. UserRefused when there is no such user.
UserEntry ChangeUser(const std::filesystem::path& userFile, uint32_t number,
                     const std::function<void(UserEntry&)>& change);

// User `number` as read under its record's lock (no host tool is changing it
// meanwhile). UserRefused when there is no such user.
UserEntry ReadUser(const std::filesystem::path& userFile, uint32_t number);

// Deletes user `number`: the record as above and the name of its alias entry.
void DeleteUser(const std::filesystem::path& userFile, const std::filesystem::path& aliasFile, uint32_t number);

}  // namespace node::host
