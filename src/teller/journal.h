// All or nothing for a change of the door's records: the account in VORLI.DAT and,
// for a transaction, the caller's time left in USER.SL2 and call time in CONFIG.SL2.
// A node's journal (VORLnnnn.JNL beside VORLI.DAT, nnnn the node in hex) holds each
// record before and after; it is written and committed before the first record is
// touched and deleted after the last, so that the next start of the door on that
// node can put back what a killed run left half done.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "teller/account_file.h"

namespace teller {

struct Change {
  uint16_t AccountNumber = 0;  // from 1
  AccountRecord AccountBefore{};
  AccountRecord AccountAfter{};
  bool CallerTimes = false;  // a transaction: the two time fields change too
  uint32_t UserNumber = 0;
  int16_t TimeLeftBefore = 0, TimeLeftAfter = 0;
  int16_t CallTimeBefore = 0, CallTimeAfter = 0;
};

// The journal's name for a node.
std::string JournalName(uint16_t node);

// Writes the change, all of it or none: a failed write puts back what was already
// written, then stops the door with the message and exit code of that write.
// The caller holds the account's record lock. The caller's records must have been
// read into the BBS files' buffers first; they are changed there too. The journal
// is this node's, as CONFIG.SL2 names it.
void CommitChange(const Change& change);
// A change of account record n alone: under the record's lock, `change` is made
// to the record as the file holds it now (the day's reset applied), and written
// all or nothing. Answers the record as written.
AccountRecord ChangeAccount(uint16_t n, const std::function<void(AccountRecord&)>& change);

// At start-up, before the caller is bound: when this node's journal is left from a
// run that died inside a change, every record still as that run wrote it is put
// back, and one line on the local screen says so. Answers whether it did anything.
bool RecoverInterruptedChange(uint16_t node);

}  // namespace teller
