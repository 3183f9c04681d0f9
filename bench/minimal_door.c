/* The floor of the door's start: a plain C program that opens and reads the files the
   door reads before its first screen, opened as the door opens them, and sends the
   bytes of the door's first screen (recorded from the door, in a file) to the caller
   on descriptor 3 in one write. Run in the door's directory:
     minimal_door BBS SCREEN
   BBS is the host directory of drive C:, SCREEN the recorded bytes. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static char buffer[65536];

/* Reads the file whole into the buffer (a file of more than the buffer ends the
   program); answers how many bytes it held. The descriptor stays open, as the door
   keeps its files open. */
static size_t ReadWhole(const char* path, int flags) {
  const int fd = open(path, flags | O_CLOEXEC);
  size_t total = 0;
  ssize_t got;
  if (fd < 0) exit(1);
  while ((got = read(fd, buffer + total, sizeof buffer - total)) > 0) total += (size_t)got;
  if (got < 0 || total == sizeof buffer) exit(1);
  return total;
}

static void ReadBelow(const char* bbs, const char* name, int flags) {
  char path[4096];
  if (snprintf(path, sizeof path, "%s/%s", bbs, name) >= (int)sizeof path) exit(1);
  ReadWhole(path, flags);
}

int main(int argc, char** argv) {
  size_t screen;
  if (argc != 3) return 2;
  ReadBelow(argv[1], "NODE1/CONFIG.SL2", O_RDWR);
  ReadBelow(argv[1], "DATA/NODES.SL2", O_RDWR);
  ReadBelow(argv[1], "DATA/USER.SL2", O_RDWR);
  ReadBelow(argv[1], "DATA/ALIAS.SL2", O_RDWR);
  if (open("VORL0001.JNL", O_RDONLY | O_CLOEXEC) >= 0) return 1; /* the node's journal: none */
  ReadWhole("VORLI.CFG", O_RDONLY);
  ReadWhole("VORLI.DAT", O_RDWR);
  ReadWhole("KIV.ANS", O_RDONLY);
  screen = ReadWhole(argv[2], O_RDONLY);
  return write(3, buffer, screen) == (ssize_t)screen ? 0 : 1;
}
