/* The floor of the load benchmark (bench/load.cpp): N processes, each making the
 * file calls of the door's transaction and nothing else, as a plain C program
 * would: the account's record lock taken by a blocking lock, the account, user and
 * configuration records read, the journal written and synced, the three records
 * written and synced, the journal deleted, the lock given back, and a line
 * appended to the log under the log's blocking lock. The same syncs as the door.
 *
 *   load_floor DIR own|shared N SECONDS
 *
 * DIR holds VORLI.DAT (the own accounts 1..64, the shared one 65, as the benchmark
 * writes it), USER.SL2 (the own accounts' callers 1..64, the shared one's 65..128)
 * and CONFIG.n (node n's configuration record). Prints one
 * line: "transactions T seconds S cpu_ms C min M max X pss_kb P", and writes each
 * worker's commit times in microseconds, one a line, to DIR/latency.n. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum {
  kAccountSize = 34,
  kUserSize = 240,
  kUserOffset = 12,
  kConfigSize = 6858,
  kJournalSize = 97,
  kSharedAccount = 65,
  kSharedCallers = 64, /* the users before the shared account's callers */
};
static const off_t kRecordLockBase = 0x40000000;
static const off_t kLogLock = 0x7FFFFFFF;

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void Die(const char* what) {
  perror(what);
  _exit(1);
}

static void Lock(int fd, off_t at, short type) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  if (fcntl(fd, type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW, &fl) != 0) Die("lock");
}

static void ReadAt(int fd, void* buffer, size_t size, off_t at) {
  if (pread(fd, buffer, size, at) != (ssize_t)size) Die("read");
}

static void WriteAt(int fd, const void* buffer, size_t size, off_t at) {
  if (pwrite(fd, buffer, size, at) != (ssize_t)size) Die("write");
}

static long PssKb(void) {
  FILE* f = fopen("/proc/self/smaps_rollup", "r");
  char line[256];
  long kb = 0;
  if (!f) return 0;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "Pss: %ld kB", &kb) == 1) break;
  fclose(f);
  return kb;
}

/* One caller's transactions until `end`; answers how many. */
static long Worker(const char* dir, int index, int shared, double end, int report) {
  char path[4096];
  const int node = index + 1;
  const int account = shared ? kSharedAccount : index + 1;
  const int user = shared ? kSharedCallers + index + 1 : index + 1;
  snprintf(path, sizeof path, "%s/VORLI.DAT", dir);
  const int accounts = open(path, O_RDWR | O_CLOEXEC);
  snprintf(path, sizeof path, "%s/USER.SL2", dir);
  const int users = open(path, O_RDWR | O_CLOEXEC);
  snprintf(path, sizeof path, "%s/CONFIG.%d", dir, node);
  const int config = open(path, O_RDWR | O_CLOEXEC);
  if (accounts < 0 || users < 0 || config < 0) Die("open");
  char journal[4096], logName[4096], latencies[4096];
  snprintf(journal, sizeof journal, "%s/VORL%04X.JNL", dir, (unsigned)node);
  snprintf(logName, sizeof logName, "%s/VORLI.LOG", dir);
  snprintf(latencies, sizeof latencies, "%s/latency.%d", dir, index);
  FILE* out = fopen(latencies, "w");
  if (!out) Die("latency file");

  unsigned char record[kAccountSize], userRecord[kUserSize], configRecord[kConfigSize], entry[kJournalSize];
  long done = 0;
  while (Now() < end) {
    const double start = Now();
    const off_t at = (off_t)(account - 1) * kAccountSize;
    const off_t userAt = kUserOffset + (off_t)(user - 1) * kUserSize;
    Lock(accounts, kRecordLockBase + account, F_WRLCK);
    ReadAt(accounts, record, sizeof record, at);
    ReadAt(users, userRecord, sizeof userRecord, userAt);
    ReadAt(config, configRecord, sizeof configRecord, 0);
    memset(entry, 0, sizeof entry);
    memcpy(entry, "VORLIJNL", 8);
    memcpy(entry + 12, record, kAccountSize);
    record[26] = (unsigned char)(record[26] + ((done & 1) ? -1 : 1)); /* a minute in, then out */
    memcpy(entry + 46, record, kAccountSize);
    const int j = open(journal, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (j < 0 || write(j, entry, sizeof entry) != (ssize_t)sizeof entry || fdatasync(j) != 0 || close(j) != 0)
      Die("journal");
    WriteAt(accounts, record, sizeof record, at);
    WriteAt(users, userRecord, sizeof userRecord, userAt);
    WriteAt(config, configRecord, sizeof configRecord, 0);
    if (fdatasync(accounts) != 0 || fdatasync(users) != 0 || fdatasync(config) != 0) Die("sync");
    if (unlink(journal) != 0) Die("unlink");
    Lock(accounts, kRecordLockBase + account, F_UNLCK);
    char line[160];
    const int length =
        snprintf(line, sizeof line, "2026-12-26\t12:00:00\t%d\t%s\t%d\tCALLER %d\t1\t1000\t1001\t60\t59\tCALLER %d\r\n",
                 node, (done & 1) ? "withdrawal" : "deposit", account, user, user);
    const int log = open(logName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log < 0) Die("log");
    Lock(log, kLogLock, F_WRLCK);
    if (write(log, line, (size_t)length) != length) Die("log write");
    Lock(log, kLogLock, F_UNLCK);
    close(log);
    const double finish = Now();
    if (finish <= end) {
      fprintf(out, "%.0f\n", (finish - start) * 1e6);
      ++done;
    }
  }
  fclose(out);
  const long pss = PssKb();
  if (write(report, &pss, sizeof pss) != (ssize_t)sizeof pss) Die("report");
  return done;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: load_floor DIR own|shared N SECONDS\n");
    return 2;
  }
  const char* dir = argv[1];
  const int shared = strcmp(argv[2], "shared") == 0;
  const int n = atoi(argv[3]);
  const double seconds = atof(argv[4]);
  int pipes[2];
  if (pipe(pipes) != 0) Die("pipe");
  const double start = Now() + 0.05; /* every worker starts at once */
  const double end = start + seconds;
  for (int i = 0; i < n; ++i) {
    const pid_t child = fork();
    if (child < 0) Die("fork");
    if (child == 0) {
      while (Now() < start) usleep(1000);
      Worker(dir, i, shared, end, pipes[1]);
      _exit(0);
    }
  }
  close(pipes[1]);
  long pssTotal = 0, pss = 0;
  while (read(pipes[0], &pss, sizeof pss) == (ssize_t)sizeof pss) pssTotal += pss;
  for (int i = 0; i < n; ++i) wait(NULL);
  struct rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  const double cpuMs = (double)usage.ru_utime.tv_sec * 1e3 + (double)usage.ru_utime.tv_usec / 1e3 +
                       (double)usage.ru_stime.tv_sec * 1e3 + (double)usage.ru_stime.tv_usec / 1e3;
  /* The counts come from the latency files: one line per transaction. */
  long total = 0, least = -1, most = 0;
  for (int i = 0; i < n; ++i) {
    char path[4096];
    snprintf(path, sizeof path, "%s/latency.%d", dir, i);
    FILE* f = fopen(path, "r");
    long count = 0;
    char line[64];
    while (f && fgets(line, sizeof line, f)) ++count;
    if (f) fclose(f);
    total += count;
    if (least < 0 || count < least) least = count;
    if (count > most) most = count;
  }
  printf("transactions %ld seconds %.3f cpu_ms %.3f min %ld max %ld pss_kb %ld\n", total, seconds, cpuMs, least, most,
         n > 0 ? pssTotal / n : 0);
  return 0;
}
