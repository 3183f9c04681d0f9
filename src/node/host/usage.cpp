// The node host's command tables and help texts, kept in one place: getopt_long
// reads each command's options from its table, and the help prints the same table.
#include "node/host/usage.h"

#include <map>

namespace node::host {
namespace {

using cli::Command;

const Command kHost{
    {"vorli-node --help | -h", "vorli-node --version", "vorli-node COMMAND --help"},
    "--help: this text. --version: the program's version. COMMAND --help: that command's usage alone. Without a "
    "command, vorli-node prints only the usage lines, on standard error, and exits 2.",
    {{kVersion, "version", 0, nullptr, "the program's version"}},
    ""};

const Command kDemo{
    {"vorli-node demo [DIR]"},
    "A local logon in this terminal: makes the sample BBS in DIR (default ./demo-bbs; its parent must exist) "
    "unless DIR exists, and then shows the sample callers' passwords until Enter is pressed (at once when standard "
    "input is no terminal); writes the call of user 1 into node 1's CONFIG.SL2 (call time = the user's time left, "
    "ANSI on, RIPscrip off), runs the door, then prints \"NAME has N minutes left.\" and exits with the door's exit "
    "code (128 + N when signal N ended it).",
    {},
    ""};

const Command kSample{
    {"vorli-node sample DIR [--nodes N]"},
    "Only makes the sample BBS in DIR; DIR must not exist, its parent must. Each sample caller gets a random "
    "password, printed once here.",
    {{kSampleNodeCount, "nodes", 0, "N", "the number of nodes, 1 to 255 (default 4)"}},
    ""};

const Command kPasswd{
    {"vorli-node passwd --bbs DIR NAME"},
    "Sets or changes the password of caller NAME (of USER.SL2; NAME may be several words) for serve. Read from the "
    "terminal without echo, twice, or as one line of standard input when that is no terminal; an empty one is "
    "refused. Stored only as a salted Argon2id hash in DIR/DATA/vorli-node.passwords (beside USER.SL2), mode 0600.",
    {{kPasswdBbs, "bbs", 0, "DIR", "the BBS directory (required)"}},
    ""};

const Command kServe{
    {"vorli-node serve --bbs DIR [options]"},
    "A telnet (and SSH, and web page) server, one node per caller. Each caller is asked \"Name: \" (a user of "
    "USER.SL2, case-blind) and \"Password: \" (nothing echoed); an SSH caller logs on with the SSH user name and the "
    "same password instead. Then the caller's character set is found (a web caller's terminal is UTF-8: nothing is "
    "asked): the terminal type (telnet TERMINAL-TYPE, the SSH pty's TERM: ansi, ansi-bbs, syncterm, pcansi mean "
    "CP437; xterm, screen, tmux, linux, vt100, rxvt UTF-8), a cursor position probe, or else one question showing a "
    "box drawn both ways. A UTF-8 caller gets everything as UTF-8, and typed UTF-8 comes to the door as CP437. Then "
    "\"ANSI graphics (Y/N)? \" and \"RIPscrip graphics (Y/N)? \", one key each; a caller with neither is told the "
    "door needs an ANSI terminal. A wrong name and a wrong password get the same answer; three failures end the "
    "call; a caller without a password is told so and hung up. With a \"new LEVEL\" line in the levels file, a "
    "name that is no user is offered \"Sign up as NAME (Y/N)? \" after that same check; Y and the password again "
    "make the user (at most 3 an hour per address); an SSH caller is told to sign up by telnet or on the web page. "
    "Only then is a node taken: the call (user number, "
    "call time = time left, the two flags) is written into a free node's CONFIG.SL2, every other byte kept; the "
    "door runs with the connection; then \"You have N minutes left. Goodbye.\" and the line is hung up. A caller "
    "already on a node is refused right after the password. Each node is held by a lock (NODEn/vorli-node.lock) for "
    "its whole call, so no "
    "second or restarted server puts a caller on a busy node. A connection over a limit, or when every node is "
    "busy, gets one line and is closed. The log (standard error) has a line per log-on, refusal and door end.",
    {
        {kServeBbs, "bbs", 0, "DIR", "the BBS directory (required)"},
        {kListen, "listen", 0, "HOST:PORT",
         "numeric address, IPv6 as [::1]:PORT; port 0 picks a free one; the address in use is logged at start "
         "(default 127.0.0.1:2323)"},
        {kNodes, "nodes", 0, "N", "serve nodes 1..N (default: every NODEn from NODE1 up that has a CONFIG.SL2)"},
        {kAllowRemote, "allow-remote", 0, nullptr,
         "listen on an address other than loopback (127.0.0.0/8, ::1); refused without it"},
        {kLogonSeconds, "logon-seconds", 0, "N", "the whole log-on must end within N s (default 60)"},
        {kMaxLogons, "max-logons", 0, "N",
         "at most N connections in log-on at once, no early drops (default: OpenSSH's MaxStartups 16:30:128, "
         "from 16 on new ones dropped at random, 30% rising to all at 128); at most 3 from one address"},
        {kIdleMinutes, "idle-minutes", 0, "M",
         "the door hangs up a caller who sends nothing for M minutes (a decimal number; 0: never; default 5)"},
        {kWriteTimeout, "write-timeout", 0, "S",
         "the door hangs up, as a dropped line, a caller who takes none of its output for S seconds (a decimal "
         "number above 0; default 90); its output waits for a slow caller up to a fixed amount"},
        {kDrainSeconds, "drain-seconds", 0, "N",
         "after SIGTERM, calls in the door are hung up after N s (default 600)"},
        {kListenSsh, "listen-ssh", 0, "HOST:PORT",
         "also take SSH callers there (loopback only unless --allow-remote); the host key is made on the first "
         "start, mode 0600, as DIR/vorli-node.ssh_host_ed25519_key; its fingerprint is logged at each start"},
        {kLog, "log", 0, "FILE", "append the log to FILE instead of standard error"},
        {kNoLogTime, "no-log-time", 0, nullptr,
         "log lines without a time stamp (also when standard error is systemd's journal)"},
        {kListenWeb, "listen-web", 0, "HOST:PORT",
         "also serve callers from a web browser: GET / is a page with an 80x25 terminal, the call goes over a "
         "WebSocket at /ws (only from the page's own origin), through the same log-on and limits; loopback only "
         "unless --allow-remote"},
        {kTrustProxy, "trust-proxy", 0, "ADDR",
         "the reverse proxy (a numeric address) whose X-Forwarded-For names the web caller's address for the "
         "limits; from others it is ignored"},
        {kBbsName, "bbs-name", 0, "NAME", "the name the web page shows (default: the BBS directory's name)"},
        {kWebHost, "web-host", 0, "NAME",
         "a host name (or numeric address, IPv6 in brackets) the WebSocket's Host may give, as callers reach the "
         "page; repeatable; none given: localhost, 127.0.0.0/8 and [::1] alone. A page of another site that its DNS "
         "points here (DNS rebinding) gets no call"},
        {kUser, "user", 0, "NAME",
         "started as root (for a port below 1024): bind the sockets, then run as NAME before taking callers"},
    },
    "Telnet carries the password in the clear: on other than a trusted network, let callers in through SSH "
    "(--listen-ssh). So does the web page, which is plain HTTP: for https and wss put a reverse proxy with TLS in "
    "front (docs/sysop.md shows one) and keep --listen-web on loopback.\n"
    "Under systemd's socket activation (LISTEN_FDS, LISTEN_PID) the sockets handed on are the listeners instead of "
    "--listen, --listen-ssh and --listen-web: the one named \"ssh\" in LISTEN_FDNAMES takes SSH, the one named "
    "\"web\" the web page, the others telnet callers.\n"
    "SIGTERM (or SIGINT, Ctrl-C at the server's terminal) stops the server: it takes no more callers, hangs up "
    "those in log-on, lets the calls in the door run to their end, then exits 0. A second signal, or the end of "
    "--drain-seconds, hangs up the calls still in the door (SIGHUP: the door ends at its next wait, its files "
    "whole). Each call is a session of its own: a Ctrl-C at the server's terminal never reaches a door.\n"
    "Time: with DIR/DATA/vorli-node.levels (read once, at start; a wrong line: exit 2) each caller gets the day's "
    "minutes at log-on, is refused without any, and the call is hung up as a dropped carrier when they are used; "
    "without the file no time is kept (logged once). See docs/sysop.md, The clock."};

const cli::Option kUsersOption{kUsers, "users", 0, "FILE",
                               "the user file, for the door's own directory (default DIR/../DATA/USER.SL2)"};

const Command kAccounts{{"vorli-node accounts list [--csv|--json] DIR", "vorli-node accounts check [--shared] DIR",
                         "vorli-node accounts purge [--dry-run] DIR", "vorli-node accounts backup DIR DEST",
                         "vorli-node accounts log [--since YYYY-MM-DD] [--name NAME] DIR"},
                        "The door's accounts outside the door. DIR is a BBS directory (its layout at the end of "
                        "vorli-node --help), or the door's own directory (the user "
                        "file then from --users FILE, which every accounts command takes, or DIR/../DATA/USER.SL2).",
                        {kUsersOption},
                        ""};

// Each sub-command's own options; --users is added to every one.
const std::map<std::string, Command> kAccountsCommands{
    {"list",
     {{"vorli-node accounts list [--csv|--json] DIR"},
      "list: every account (number, name, balance, withdrawn today, last withdrawal, deleted), as text, CSV with a "
      "header or a JSON array.",
      {{kCsv, "csv", 0, nullptr, "as CSV, with a header line"}, {kJson, "json", 0, nullptr, "as a JSON array"}},
      ""}},
    {"check",
     {{"vorli-node accounts check DIR", "vorli-node accounts check --shared DIR [SECOND]"},
      "check: one line for each trailing partial record, live duplicate name, account of no caller in USER.SL2, "
      "balance below 0 or above the maximum of the caller's level in VORLI.CFG, and date that is no date; exits 0 "
      "when it found nothing, 1 when it did, 2 when a file cannot be read.\n"
      "check --shared: whether the file system under DIR keeps up with nodes on several hosts: a probe file in the "
      "door's directory is written through one handle and read under the door's locks through another and a fresh "
      "one, and locked through both (the locks must conflict); SECOND is DIR through a second mount, where the other "
      "handles open. One line when it kept up (exit 0), one per fault when not (exit 1: stale reads, late sizes or "
      "names, a lock that does not conflict, a file system known unfit); exit 2 when the probe cannot be made.",
      {{kShared, "shared", 0, nullptr, "check the file system for nodes on several hosts instead"}},
      ""}},
    {"purge",
     {{"vorli-node accounts purge [--dry-run] DIR"},
      "purge: marks deleted, under the door's record locks, every live account whose name is no caller's, and logs "
      "each.",
      {{kDryRun, "dry-run", 0, nullptr, "only tell which accounts would be marked"}},
      ""}},
    {"backup",
     {{"vorli-node accounts backup DIR DEST"},
      "backup: a copy of VORLI.DAT and VORLI.LOG into the directory DEST (made when its parent exists), taken under "
      "the locks the door's appends take.",
      {},
      ""}},
    {"log",
     {{"vorli-node accounts log [--since YYYY-MM-DD] [--name NAME] DIR"},
      "log: the lines of VORLI.LOG, from a date on and of one name (caller or account) if asked, then each "
      "account's minutes deposited and withdrawn and its last balance.",
      {{kSince, "since", 0, "YYYY-MM-DD", "only the lines from that date on"},
       {kName, "name", 0, "NAME", "only the lines of that caller or account"}},
      ""}},
};

// The sub-commands with --users, made once.
const std::map<std::string, Command>& AccountsTables() {
  static const std::map<std::string, Command> tables = [] {
    std::map<std::string, Command> all = kAccountsCommands;
    for (auto& [name, command] : all) command.options.push_back(kUsersOption);
    return all;
  }();
  return tables;
}

constexpr const char* kAccountsOrder[] = {"list", "check", "purge", "backup", "log"};

const Command kUsersOverview{
    {"vorli-node users list DIR", "vorli-node users add DIR NAME [--level N] [--time-left M]",
     "vorli-node users set DIR NAME [--level N] [--time-left M]", "vorli-node users delete DIR NAME"},
    "The BBS's users in USER.SL2, safe while nodes run. DIR is the BBS directory; NAME may "
    "be several words. Exit codes: 0 done; 1 a file cannot be read or written (one line "
    "naming it); 2 a wrong command line; 3 refused (the name is a user's already, no such "
    "user, the user is in a call, a name not allowed).",
    {},
    ""};

const cli::Option kLevelOption{kUserLevel, "level", 0, "N", "the access level, 0 to 65535"};
const cli::Option kTimeLeftOption{kUserTimeLeft, "time-left", 0, "M", "the minutes left today, 0 to 32767"};

const std::map<std::string, Command> kUsersCommands{
    {"list",
     {{"vorli-node users list DIR"},
      "list: every user of USER.SL2: number, name, level, the minutes the user has on a call now (left today), the "
      "level's minutes per day, and the date of the last call.",
      {},
      ""}},
    {"add",
     {{"vorli-node users add DIR NAME [--level N] [--time-left M]"},
      "add: appends a user to USER.SL2 and ALIAS.SL2 under the BBS's locks. NAME: 1 to 25 printable ASCII "
      "characters, no user's name in any case. The level defaults to the levels file's \"new\" level, the minutes "
      "left today to that level's minutes per day. Set the password with vorli-node passwd.",
      {kLevelOption, kTimeLeftOption},
      ""}},
    {"set",
     {{"vorli-node users set DIR NAME [--level N] [--time-left M]"},
      "set: changes a user's level or minutes left today, under the user record's lock; refused while the user is "
      "in a call.",
      {kLevelOption, kTimeLeftOption},
      ""}},
    {"delete",
     {{"vorli-node users delete DIR NAME"},
      "delete: the record keeps its number with an empty name, level 0 and no time; the alias entry, the day and "
      "the password go. Refused while the user is in a call. Then accounts purge DIR closes the account.",
      {},
      ""}},
};

constexpr const char* kUsersOrder[] = {"list", "add", "set", "delete"};

constexpr const char* kFooter =
    "\nvorli-node --help tells the BBS directory, what the door is given and the exit\ncodes.\n";

constexpr const char* kHostIntro = "vorli-node: plays the BBS around the VORLI time-bank door on this host.\n";

constexpr const char* kHostTrailer = R"(
The BBS directory DIR stands for drive C: (names are matched case-blind):
  DIR/NODE1 .. DIR/NODEn/CONFIG.SL2   one per node (C:\NODEn)
  DIR/DATA/NODES.SL2, USER.SL2, ALIAS.SL2
                                      the data path the sample names (C:\DATA\);
                                      the user file is found through each node's
                                      CONFIG.SL2
  DIR/DATA/vorli-node.levels          minutes per day and per call of each
                                      access level, and sign-up's level
  DIR/DATA/vorli-node.days            per user, the last call's date and the
                                      minutes used on it (the host's own)
  DIR/DATA/vorli-node.signups         the sign-ups of the last hour, per address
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
  VORLI_WRITE_SECONDS (serve) the --write-timeout value
  SLBBS          the node's directory, where its CONFIG.SL2 is: C:\NODEn
  VORLI_DRIVE_C  the absolute path of DIR

Exit codes:
  0  done (serve: stopped by a signal; accounts check: nothing found)
  1  an error, told in one line on standard error (e.g. no such BBS directory,
     a file that cannot be read, a listen address that is not loopback without
     --allow-remote); accounts check: something found
  2  a wrong command line, told in one line on standard error; accounts check:
     a file cannot be read
  3  users: the change was refused (a name taken, no such user, a user in a
     call)
  demo exits with the door's exit code (128 + N when signal N ended it).
)";

// The accounts overview, then each sub-command's text and own options (the
// overview names every usage line and the option they share).
std::string AccountsBlocks() {
  std::string text = cli::Block(kAccounts);
  for (const char* sub : kAccountsOrder) {
    Command own = kAccountsCommands.at(sub);
    own.usage.clear();
    text += cli::Block(own);
  }
  return text;
}

// The users overview, then each sub-command's text and own options.
std::string UsersBlocks() {
  std::string text = cli::Block(kUsersOverview);
  for (const char* sub : kUsersOrder) {
    Command own = kUsersCommands.at(sub);
    own.usage.clear();
    text += cli::Block(own);
  }
  return text;
}

}  // namespace

const Command& HostCommandLine() { return kHost; }
const Command& DemoCommandLine() { return kDemo; }
const Command& SampleCommandLine() { return kSample; }
const Command& PasswdCommandLine() { return kPasswd; }
const Command& ServeCommandLine() { return kServe; }
const Command& AccountsOverview() { return kAccounts; }

const Command& UsersOverview() { return kUsersOverview; }

const Command* UsersCommandLine(const std::string& sub) {
  const auto found = kUsersCommands.find(sub);
  return found == kUsersCommands.end() ? nullptr : &found->second;
}

const Command* AccountsCommandLine(const std::string& sub) {
  const auto found = AccountsTables().find(sub);
  return found == AccountsTables().end() ? nullptr : &found->second;
}

std::string HostHelp() {
  std::string text = std::string(kHostIntro) + "\nUsage:\n";
  for (const Command* c : {&kDemo, &kSample, &kPasswd, &kServe}) text += cli::Block(*c);
  return text + AccountsBlocks() + UsersBlocks() + cli::Block(kHost) + kHostTrailer;
}

std::string AccountsHelp() { return "Usage:\n" + AccountsBlocks() + kFooter; }
std::string UsersHelp() { return "Usage:\n" + UsersBlocks() + kFooter; }

std::string ShortUsage() {
  std::string text = "Usage:\n";
  for (const Command* c : {&kDemo, &kSample, &kPasswd, &kServe, &kAccounts, &kUsersOverview, &kHost})
    for (const std::string& line : c->usage) text += "  " + line + "\n";
  return text;
}

std::string CommandHelp(const Command& c) { return "Usage:\n" + cli::Block(c) + kFooter; }

}  // namespace node::host
