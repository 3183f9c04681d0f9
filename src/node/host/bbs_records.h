// The node host's view of the BBS's files: where a node's CONFIG.SL2 and the user
// file are, the callers in USER.SL2, and the call written into CONFIG.SL2.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace node::host {

// Every failure of the node host that ends a command: one line for the operator.
struct HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Makes `root` drive C: for this process and for every door it starts
// (VORLI_DRIVE_C), so that DOS names map the way the door maps them.
void UseBbsDirectory(const std::filesystem::path& root);
// The door's directory, as a DOS name.
constexpr const char* kDoorDos = "C:\\DOOR";
// "C:\NODEn": the BBS directory of node n, as the door is told it (SLBBS).
std::string NodeDosDirectory(int node);
// The host path of a DOS name below drive C:, matched case-blind; HostError when
// a directory on the way is missing.
std::filesystem::path HostPathOf(const std::string& dosName);
// Nodes 1..n with a CONFIG.SL2, counted from node 1 up to the first one missing.
int CountNodes();

struct UserEntry {
  uint32_t number = 0;  // the record number, 1 for the first record
  std::string name;
  uint16_t accessLevel = 0;
  int16_t timeLeft = 0;  // minutes
};

// The user file named by the data path of node `node`'s CONFIG.SL2.
std::filesystem::path UserFileOf(int node);
// The name index ALIAS.SL2 beside it, by the same data path (it need not exist).
std::filesystem::path AliasFileOf(int node);
// The caller whose name is `name`, compared case-blind and without surrounding blanks.
std::optional<UserEntry> FindCaller(const std::filesystem::path& userFile, const std::string& name);
UserEntry ReadCaller(const std::filesystem::path& userFile, uint32_t number);
// Every caller of a user file, in record order.
std::vector<UserEntry> ReadCallers(const std::filesystem::path& userFile);

// The call in progress, as the BBS writes it into the node's CONFIG.SL2 before the door.
struct Call {
  uint32_t userNumber = 1;
  int16_t callTime = 0;  // minutes
  bool ansi = true;
  bool rip = false;
};

// Reads node `node`'s CONFIG.SL2, sets the call's fields and writes it back whole:
// every other byte stays as it was.
void WriteCall(int node, const Call& call);
// Why node `node`'s CONFIG.SL2 cannot be read, in one line; empty when it can.
std::string ConfigProblem(int node);
// The user number of the call last written into node `node`'s CONFIG.SL2.
uint32_t UserOnNode(int node);

}  // namespace node::host
