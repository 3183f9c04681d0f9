// The help text of the node host, kept in one place.
#include "node/host/usage.h"

namespace node::host {

namespace {

constexpr const char* kUsage = R"(vorli-node: plays the BBS around the VORLI time-bank door on this host.

Usage:
  vorli-node demo [DIR]
      A local logon in this terminal: makes the sample BBS in DIR (default
      ./demo-bbs; its parent must exist) unless DIR exists, writes the call
      of user 1 into node 1's CONFIG.SL2 (call time = the user's time left,
      ANSI on, RIPscrip off), runs the door, then prints "NAME has N minutes
      left." and exits with the door's exit code.
  vorli-node sample DIR [--nodes N]
      Only makes the sample BBS in DIR (4 nodes unless --nodes); DIR must not
      exist, its parent must. Each sample caller gets a random password,
      printed once here.
  vorli-node passwd --bbs DIR NAME
      Sets or changes the password of caller NAME (of USER.SL2; NAME may be
      several words) for serve. Read from the terminal without echo, twice,
      or as one line of standard input when that is no terminal; an empty
      one is refused. Stored only as a salted Argon2id hash in
      DIR/DATA/vorli-node.passwords (beside USER.SL2), mode 0600.
  vorli-node serve --bbs DIR [options]
      A telnet (and SSH, and web page) server, one node per caller. Each
      caller is asked "Name: " (a user of USER.SL2, case-blind) and
      "Password: " (nothing echoed); an SSH caller logs on with the SSH user
      name and the same password instead. Then the caller's character set is
      found (a web caller's terminal is UTF-8: nothing is asked): the
      terminal type (telnet TERMINAL-TYPE, the SSH pty's TERM: ansi, ansi-bbs,
      syncterm, pcansi mean CP437; xterm, screen, tmux, linux, vt100, rxvt
      UTF-8), a cursor position probe, or else one question showing a box
      drawn both ways. A UTF-8 caller gets everything as UTF-8, and typed
      UTF-8 comes to the door as CP437. Then "ANSI graphics (Y/N)? " and
      "RIPscrip graphics (Y/N)? ", one key each; a caller with neither is told
      the door needs an ANSI terminal. A wrong name and a wrong password get
      the same answer; three failures end the call; a caller without a
      password is told so and hung up. Only then is a node
      taken: the call (user number, call time = time left, the two flags) is
      written into a free node's CONFIG.SL2, every other byte kept; the door
      runs with the connection; then "You have N minutes left. Goodbye." and
      the line is hung up. A caller already on a node is refused. Each node
      is held by a lock (NODEn/vorli-node.lock) for its whole call, so no
      second or restarted server puts a caller on a busy node. A connection
      over a limit, or when every node is busy, gets one line and is closed.
      The log (standard error) has a line per log-on, refusal and door end.
        --bbs DIR           the BBS directory (required)
        --listen HOST:PORT  numeric address, IPv6 as [::1]:PORT; port 0 picks
                            a free one; the address in use is logged at start
                            (default 127.0.0.1:2323)
        --nodes N           serve nodes 1..N (default: every NODEn from NODE1
                            up that has a CONFIG.SL2)
        --allow-remote      listen on an address other than loopback
                            (127.0.0.0/8, ::1); refused without it
        --logon-seconds N   the whole log-on must end within N s (default 60)
        --max-logons N      at most N connections in log-on at once (default
                            twice the nodes); at most 3 from one address
        --idle-minutes M    the door hangs up a caller who sends nothing for
                            M minutes (a decimal number; 0: never; default 5)
        --drain-seconds N   after SIGTERM, calls in the door are hung up
                            after N s (default 600)
        --listen-ssh HOST:PORT
                            also take SSH callers there (loopback only
                            unless --allow-remote); the host key is made on
                            the first start, mode 0600, as
                            DIR/vorli-node.ssh_host_ed25519_key; its
                            fingerprint is logged at each start
        --log FILE          append the log to FILE instead of standard error
        --no-log-time       log lines without a time stamp (also when
                            standard error is systemd's journal)
        --listen-web HOST:PORT
                            also serve callers from a web browser: GET /
                            is a page with an 80x25 terminal, the call goes
                            over a WebSocket at /ws (only from the page's own
                            origin), through the same log-on and limits;
                            loopback only unless --allow-remote
        --trust-proxy ADDR  the reverse proxy (a numeric address) whose
                            X-Forwarded-For names the web caller's address
                            for the limits; from others it is ignored
        --bbs-name NAME     the name the web page shows (default: the BBS
                            directory's name)
      Telnet carries the password in the clear: on other than a trusted
      network, let callers in through SSH (--listen-ssh). So does the web
      page, which is plain HTTP: for https and wss put a reverse proxy with
      TLS in front (README shows one) and keep --listen-web on loopback.
      Under systemd's socket activation (LISTEN_FDS, LISTEN_PID) the sockets
      handed on are the listeners instead of --listen and --listen-ssh: the
      one named "ssh" in LISTEN_FDNAMES takes SSH, the other telnet callers.
      SIGTERM (or SIGINT, Ctrl-C at the server's terminal) stops the server:
      it takes no more callers, hangs up those in log-on, lets the calls in
      the door run to their end, then exits 0. A second signal, or the end of
      --drain-seconds, hangs up the calls still in the door (SIGHUP: the door
      ends at its next wait, its files whole). Each call is a session of its
      own: a Ctrl-C at the server's terminal never reaches a door.
  vorli-node accounts list [--csv|--json] DIR
  vorli-node accounts check DIR
  vorli-node accounts check --shared DIR [SECOND]
  vorli-node accounts purge [--dry-run] DIR
  vorli-node accounts backup DIR DEST
  vorli-node accounts log [--since YYYY-MM-DD] [--name NAME] DIR
      The door's accounts outside the door. DIR is a BBS directory as below,
      or the door's own directory (the user file then from --users FILE,
      which every accounts command takes, or DIR/../DATA/USER.SL2).
      list: every account (number, name, balance, withdrawn today, last
      withdrawal, deleted), as text, CSV with a header or a JSON array.
      check: one line for each trailing partial record, live duplicate name,
      account of no caller in USER.SL2, balance below 0 or above the maximum
      of the caller's level in VORLI.CFG, and date that is no date; exits 0
      when it found nothing, 1 when it did, 2 when a file cannot be read.
      check --shared: whether the file system under DIR keeps up with nodes
      on several hosts: a probe file in the door's directory is written
      through one handle and read under the door's locks through another
      and a fresh one, and locked through both (the locks must conflict);
      SECOND is DIR through a second mount, where the other handles open.
      One line when it kept up (exit 0), one per fault when not (exit 1:
      stale reads, late sizes or names, a lock that does not conflict, a
      file system known unfit); exit 2 when the probe cannot be made.
      purge: marks deleted, under the door's record locks, every live
      account whose name is no caller's, and logs each. backup: a copy of
      VORLI.DAT and VORLI.LOG into the directory DEST, taken under the locks
      the door's appends take. log: the lines of VORLI.LOG, from a date on
      and of one name (caller or account) if asked, then each account's
      minutes deposited and withdrawn and its last balance.
  vorli-node --help | -h
      This text.
  vorli-node --version
      The program's version.

The BBS directory DIR stands for drive C: (names are matched case-blind):
  DIR/NODE1 .. DIR/NODEn/CONFIG.SL2   one per node (C:\NODEn)
  DIR/DATA/NODES.SL2, USER.SL2, ALIAS.SL2
                                      the data path the sample names (C:\DATA\);
                                      the user file is found through each node's
                                      CONFIG.SL2
  DIR/DOOR/VORLI.CFG, KIV.ANS, KIV.RIP
                                      the door's directory (C:\DOOR); the door
                                      makes VORLI.DAT and VORLI.LOG there
The sample callers: Alice Smith (user 1), Bob Jones, Carol White, Sysop.

The door is the program "vorli" in this program's directory. It is started in
DIR/DOOR with:
  VORLI_REMOTE   "local" (demo), or "telnet:3" (serve: the caller's socket is
                 descriptor 3, the node's lock descriptor 4; standard input,
                 output and error are /dev/null; SIGPIPE is ignored); "raw:3"
                 for an SSH caller (a socket pair the log-on's process relays)
                 or a web caller (a socket pair to the web listener)
  VORLI_CHARSET  (serve) cp437 or utf8, the caller's character set
  VORLI_IDLE_MINUTES  (serve) the --idle-minutes value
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
