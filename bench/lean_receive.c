/* The lean receiver of quarn_install_bench.sh's floor: every object of a list fetched over one
 * kept-alive HTTP/1.1 connection, each body read from the socket straight into one reused
 * buffer (but for what came with its head), and nothing done with it. What it costs is what receiving an object costs at
 * the least: a request, a reply head, and the kernel's copy of the body into memory.
 *
 *   lean_receive HOST PORT PATHS
 *
 * PATHS holds one path (beginning with "/") a line. A reply that is not 200 with a
 * Content-Length, or a connection that ends early, ends the run with status 1. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kHead = 16 << 10 };

static void die(const char* what) {
  fprintf(stderr, "lean_receive: %s: %s\n", what, errno != 0 ? strerror(errno) : "bad reply");
  exit(1);
}

static void send_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) die("send");
    p += w;
    n -= (size_t)w;
  }
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: lean_receive HOST PORT PATHS\n");
    return 2;
  }
  FILE* paths = fopen(argv[3], "r");
  if (paths == NULL) die(argv[3]);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) die("socket");
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((unsigned short)atoi(argv[2]));
  if (inet_pton(AF_INET, argv[1], &addr.sin_addr) != 1) die("address");
  if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) die("connect");
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  static char head[kHead];
  size_t have = 0; /* bytes of the next reply already read past the last body */
  unsigned char* body = NULL;
  size_t body_capacity = 0;
  char line[4096];
  char request[4096 + 128];
  while (fgets(line, sizeof line, paths) != NULL) {
    line[strcspn(line, "\r\n")] = '\0';
    if (line[0] == '\0') continue;
    const int n = snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: %s\r\n\r\n", line,
                           argv[1]);
    send_all(fd, request, (size_t)n);
    /* The head, read in pieces until its blank line. */
    char* end = NULL;
    while ((end = memmem(head, have, "\r\n\r\n", 4)) == NULL) {
      if (have == sizeof head) die("head too long");
      const ssize_t r = recv(fd, head + have, sizeof head - have, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) die("recv head");
      have += (size_t)r;
    }
    const size_t head_len = (size_t)(end - head) + 4;
    if (strncmp(head, "HTTP/1.1 200", 12) != 0) die(line);
    size_t length = 0;
    int found = 0;
    for (char* p = head; p < end;) {
      char* eol = memmem(p, (size_t)(end - p) + 2, "\r\n", 2);
      if (strncasecmp(p, "content-length:", 15) == 0) {
        length = strtoull(p + 15, NULL, 10);
        found = 1;
      }
      p = eol + 2;
    }
    if (!found) die("no content-length");
    if (length > body_capacity) {
      free(body);
      body = malloc(length);
      if (body == NULL) die("malloc");
      body_capacity = length;
    }
    /* What came after the head belongs to the body; the rest goes straight into it. */
    size_t got = have - head_len < length ? have - head_len : length;
    memcpy(body, head + head_len, got);
    const size_t extra = have - head_len - got;
    memmove(head, head + head_len + got, extra);
    have = extra;
    while (got < length) {
      const ssize_t r = recv(fd, body + got, length - got, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) die("recv body");
      got += (size_t)r;
    }
  }
  free(body);
  close(fd);
  fclose(paths);
  return 0;
}
