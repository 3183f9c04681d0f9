// Which nodes are in a call, for every node host on the same BBS: each node has a
// lock file in its directory, held by an open-file-description lock for the whole
// call. The lock goes with its last holder (the call's process and its door), so
// a node can never be taken twice, nor stay taken after its call has died.
#pragma once

#include <cstdint>
#include <optional>

#include "node/host/bbs_records.h"

namespace node::host {

constexpr const char* kNodeLockName = "vorli-node.lock";

// The BBS-wide log-on lock (vorli-node.lock beside the BBS's data files), held
// while a log-on chooses its node, and while the users tools change a user, so
// that no call starts for that user in between.
class LogOnLock {
 public:
  LogOnLock();
  ~LogOnLock();
  LogOnLock(const LogOnLock&) = delete;
  LogOnLock& operator=(const LogOnLock&) = delete;

 private:
  int fd_;
};

// True when some process holds node `node`'s lock; the test takes no lock.
bool NodeInUse(int node);
int FreeNodeCount(int nodes);
// The node of 1..nodes where user `number` is in a call (as its CONFIG.SL2 says), or 0.
int NodeOfUser(int nodes, uint32_t number);

// A node taken for a call, or why none was.
struct NodeChoice {
  int node = 0;       // 0: none taken
  int lockFd = -1;    // holds the node's lock; closed with the call
  int alreadyOn = 0;  // the node where this caller is in a call already
};

// Under the BBS-wide log-on lock: refuses a caller already in a call on another
// node (as that node's CONFIG.SL2 says), else takes the first free node of
// 1..nodes and writes the call into its CONFIG.SL2 before any other log-on looks.
NodeChoice TakeNodeFor(int nodes, const Call& call);

}  // namespace node::host
