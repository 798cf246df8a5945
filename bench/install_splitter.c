/* The splitter of quarn_install_bench.sh's pipeline: reads a stream of files one after another
 * from standard input, writes each under DEST (LIST names a relative path and a size, separated
 * by a tab, a line), and passes every byte on to standard output.
 *
 *   install_splitter LIST DEST
 *   install_splitter --write PIECE LIST DEST
 *
 * With --write it is the plain writer of the bench's floor: the same paths and sizes written from
 * one buffer in writes of PIECE bytes, reading nothing and passing nothing on, so that what it
 * costs is the writing alone.
 *
 * Compiled, with a large buffer and plain read/write, so that the pipeline it stands in costs
 * what a user's small C program would, not what an interpreter adds. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kBuffer = 1 << 20 };

static void die(const char* what, const char* path) {
  fprintf(stderr, "install_splitter: %s %s: %s\n", what, path, strerror(errno));
  exit(1);
}

static void write_all(int fd, const char* p, size_t n, const char* path) {
  while (n > 0) {
    const ssize_t put = write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) die("writing", path);
    p += put;
    n -= (size_t)put;
  }
}

/* mkdir -p of the folders above `path` (which is changed and restored). */
static void make_parents(char* path) {
  for (char* s = strchr(path + 1, '/'); s != NULL; s = strchr(s + 1, '/')) {
    *s = '\0';
    if (mkdir(path, 0755) != 0 && errno != EEXIST) die("creating", path);
    *s = '/';
  }
}

int main(int argc, char** argv) {
  size_t piece = 0; /* --write: the writes' size */
  if (argc > 1 && strcmp(argv[1], "--write") == 0) {
    piece = argc == 5 ? strtoul(argv[2], NULL, 10) : 0;
    if (piece == 0 || piece > kBuffer) argc = 0;
    argv += 2;
    argc -= 2;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: install_splitter [--write PIECE] LIST DEST\n");
    return 2;
  }
  FILE* list = fopen(argv[1], "r");
  if (list == NULL) die("opening", argv[1]);
  char* buf = malloc(kBuffer);
  if (buf == NULL) return 1;
  if (piece != 0) memset(buf, 0x5a, piece);
  char line[8192], path[8192 + 4096];
  while (fgets(line, sizeof line, list) != NULL) {
    char* tab = strrchr(line, '\t');
    if (tab == NULL) continue;
    *tab = '\0';
    unsigned long long left = strtoull(tab + 1, NULL, 10);
    snprintf(path, sizeof path, "%s/%s", argv[2], line);
    make_parents(path);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) die("opening", path);
    while (piece != 0 && left > 0) {
      const size_t n = left < piece ? (size_t)left : piece;
      write_all(fd, buf, n, path);
      left -= n;
    }
    while (left > 0) {
      const size_t want = left < kBuffer ? (size_t)left : kBuffer;
      const ssize_t got = read(0, buf, want);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) die("reading the stream for", path);
      if (got == 0) {
        fprintf(stderr, "install_splitter: the stream ended inside %s\n", line);
        return 1;
      }
      write_all(fd, buf, (size_t)got, path);
      write_all(1, buf, (size_t)got, "standard output");
      left -= (unsigned long long)got;
    }
    if (close(fd) != 0) die("closing", path);
  }
  fclose(list);
  free(buf);
  return 0;
}
