// The help text of the node host, kept in one place.
#include "node/host/usage.h"

namespace node::host {

namespace {

constexpr const char* kUsage = R"(vorli-node: plays the BBS around the VORLI time-bank door on this host.

Usage:
  vorli-node demo [DIR]
      A local logon in this terminal: makes the sample BBS in DIR (default
      ./demo-bbs) unless DIR exists, writes the call of user 1 into node 1's
      CONFIG.SL2 (call time = the user's time left, ANSI on, RIPscrip off),
      runs the door, then prints "NAME has N minutes left." and exits with
      the door's exit code.
  vorli-node sample DIR [--nodes N]
      Only makes the sample BBS in DIR (4 nodes unless --nodes); DIR must not
      exist.
  vorli-node serve --bbs DIR [--listen HOST:PORT] [--nodes N] [--allow-remote]
      A telnet server, one node per caller. Each caller is asked "Name: " (a
      user of USER.SL2, case-blind, three tries), "ANSI graphics (Y/N)? " and
      "RIPscrip graphics (Y/N)? "; the call (user number, call time = time
      left, ANSI and RIPscrip flags) is written into a free node's CONFIG.SL2,
      every other byte kept; the door runs with the connection; then the
      caller hears "You have N minutes left. Goodbye." and is hung up. When
      every node is busy a caller is told so and hung up; so is a caller who
      types nothing for two minutes at a question. One line per call goes to
      standard error (time, node, user, door exit code).
        --bbs DIR           the BBS directory (required)
        --listen HOST:PORT  numeric address, IPv6 as [::1]:PORT; port 0 picks
                            a free one; the address in use is logged at start
                            (default 127.0.0.1:2323)
        --nodes N           serve nodes 1..N (default: every NODEn from NODE1
                            up that has a CONFIG.SL2)
        --allow-remote      listen on an address other than loopback
                            (127.0.0.0/8, ::1); refused without it
      SIGTERM or SIGINT stops the server: it takes no more callers and exits
      0. Calls in progress go on to their end. (A Ctrl-C typed at the server's
      terminal reaches the doors too, which take it as their Ctrl-Break.)
  vorli-node --help | -h
      This text.

The BBS directory DIR stands for drive C: (names are matched case-blind):
  DIR/NODE1 .. DIR/NODEn/CONFIG.SL2   one per node (C:\NODEn)
  DIR/DATA/NODES.SL2, USER.SL2, ALIAS.SL2
                                      the data path the sample names (C:\DATA\);
                                      the user file is found through each node's
                                      CONFIG.SL2
  DIR/DOOR/VORLI.CFG, KIV.ANS, KIV.RIP
                                      the door's directory (C:\DOOR); the door
                                      makes VORLI.DAT there
The sample callers: Alice Smith (user 1), Bob Jones, Carol White, Sysop.

The door is the program "vorli" in this program's directory. It is started in
DIR/DOOR with:
  VORLI_REMOTE   "local" (demo), or "telnet:3" (serve: the caller's socket is
                 descriptor 3; standard input, output and error are /dev/null;
                 SIGPIPE is ignored)
  SLBBS          the node's BBS directory, C:\NODEn
  VORLI_DRIVE_C  the absolute path of DIR

Exit codes:
  0  done (serve: stopped by a signal)
  1  an error, told in one line on standard error (e.g. no such BBS directory,
     a listen address that is not loopback without --allow-remote)
  2  a wrong command line
  demo exits with the door's exit code (128 + N when signal N ended it).
)";

}  // namespace

void PrintUsage(std::FILE* out) { std::fputs(kUsage, out); }

}  // namespace node::host
