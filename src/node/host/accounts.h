// `vorli-node accounts`: the door's account file and transaction log, outside the
// door. list, check, purge, backup and log, over a BBS directory in the layout
// `serve` uses (DIR/DOOR, the user file named by node 1's CONFIG.SL2) or over the
// door's own directory (the user file given, or DIR/../DATA/USER.SL2).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace node::host {

struct AccountFiles {
  std::filesystem::path accounts;              // VORLI.DAT (it need not exist yet)
  std::filesystem::path limits;                // VORLI.CFG
  std::filesystem::path log;                   // VORLI.LOG (it need not exist yet)
  std::optional<std::filesystem::path> users;  // USER.SL2, where one is known
};

AccountFiles LocateAccountFiles(const std::filesystem::path& dir, const std::optional<std::filesystem::path>& users);

enum class ListFormat { kText, kCsv, kJson };

struct AccountsRequest {
  std::string command;  // list, check, purge, backup or log
  std::filesystem::path dir;
  std::optional<std::filesystem::path> users;
  ListFormat format = ListFormat::kText;
  bool dryRun = false;
  std::filesystem::path destination;  // backup
  std::optional<std::string> since;   // log: YYYY-MM-DD
  std::optional<std::string> name;    // log

  bool shared = false;                          // check --shared: the file system, not the accounts
  std::optional<std::filesystem::path> second;  // check --shared: DIR through a second mount
};

// Parses the words after "accounts"; UsageError for a command line it cannot take.
AccountsRequest ParseAccountsCommand(const std::vector<std::string>& args);

// Runs the request and answers the exit code: for check, 0 when every account is
// sound, 1 when it found something, 2 when a file cannot be read; for the others,
// 0 when done. A failure that ends a command is HostError.
int RunAccounts(const AccountsRequest& request, std::ostream& out);

}  // namespace node::host
